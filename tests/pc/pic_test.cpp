// The 8259 pair and the CPU's delivery of hardware interrupts to the
// program's routines.
#include <gtest/gtest.h>

#include <string>

#include "pc/cpu.h"
#include "pc/pic.h"

namespace {

std::string taken;          // IRQs taken, in order, as letters from 'a' (IRQ 0)
bool flagInside = true;     // the interrupt flag seen inside the last routine
bool sendEoi = true;

void Serve(int irq) {
  taken += char('a' + irq);
  flagInside = pc::InterruptsEnabled();
  pc::PicSetRequest(irq, false);   // the device's cause is served
  if (!sendEoi) return;
  if (irq >= 8) pc::OutPort(0xA0, 0x20);
  pc::OutPort(0x20, 0x20);
}
void Irq3() { Serve(3); }
void Irq4() { Serve(4); }
void Irq10() { Serve(10); }

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::PicReset();
    pc::EnableInterrupts();
    taken.clear();
    sendEoi = true;
    for (int v : {0x0B, 0x0C, 0x0D, 0x72}) saved[v] = pc::GetIntVec(v);
    pc::SetIntVec(0x0B, pc::CodeAddress(Irq3));
    pc::SetIntVec(0x0C, pc::CodeAddress(Irq4));
    pc::SetIntVec(0x72, pc::CodeAddress(Irq10));
  }
  void TearDown() override {
    for (int v : {0x0B, 0x0C, 0x0D, 0x72}) pc::SetIntVec(v, saved[v]);
    for (int irq = 0; irq < 16; ++irq) pc::PicSetRequest(irq, false);
    pc::PicReset();
    pc::EnableInterrupts();
  }
  pc::FarPtr saved[256] = {};
};

TEST_F(PicTest, StartsAsTheBiosLeftIt) {
  EXPECT_EQ(pc::InPort(0x21), 0xF8);   // timer, keyboard and cascade open
  EXPECT_EQ(pc::InPort(0xA1), 0xFF);
  EXPECT_TRUE(pc::InterruptsEnabled());
  // Every vector points somewhere in the BIOS, each at its own handler.
  EXPECT_EQ(pc::FarSeg(saved[0x0C]), 0xF000);
  EXPECT_NE(saved[0x0B], saved[0x0C]);
}

TEST_F(PicTest, CodeAddressIsStablePerRoutine) {
  EXPECT_EQ(pc::CodeAddress(Irq3), pc::CodeAddress(Irq3));
  EXPECT_NE(pc::CodeAddress(Irq3), pc::CodeAddress(Irq4));
  EXPECT_NE(pc::FarSeg(pc::CodeAddress(Irq3)), 0xF000);
}

TEST_F(PicTest, MaskedRequestsWaitForTheUnmask) {
  pc::PicSetRequest(4, true);
  pc::ServiceInterrupts();
  EXPECT_EQ(taken, "");
  pc::OutPort(0x21, 0xE8);             // unmask IRQ 4: taken right after the OUT
  EXPECT_EQ(taken, "e");
  EXPECT_FALSE(flagInside);            // the routine runs with IF clear
  EXPECT_TRUE(pc::InterruptsEnabled());
  EXPECT_EQ(pc::PicInService(0), 0);
}

TEST_F(PicTest, HigherPriorityFirstAndInServiceBlocksLower) {
  pc::OutPort(0x21, 0xE0);             // IRQ 3 and 4 open
  pc::DisableInterrupts();
  pc::PicSetRequest(4, true);
  pc::PicSetRequest(3, true);
  pc::ServiceInterrupts();
  EXPECT_EQ(taken, "");                // IF clear: nothing is taken
  pc::EnableInterrupts();
  EXPECT_EQ(taken, "de");

  taken.clear();
  sendEoi = false;                     // IRQ 3 stays in service
  pc::PicSetRequest(3, true);
  pc::ServiceInterrupts();
  pc::PicSetRequest(4, true);
  pc::ServiceInterrupts();
  EXPECT_EQ(taken, "d");
  EXPECT_EQ(pc::PicInService(0), 0x08);
  pc::OutPort(0x20, 0x20);             // the late EOI lets IRQ 4 through
  EXPECT_EQ(taken, "de");
}

TEST_F(PicTest, SlaveIrqNeedsTheCascadeAndBothEois) {
  pc::OutPort(0xA1, 0xFB);             // IRQ 10 open on the slave
  pc::OutPort(0x21, 0xFC);             // but the cascade masked
  pc::PicSetRequest(10, true);
  pc::ServiceInterrupts();
  EXPECT_EQ(taken, "");
  sendEoi = false;
  pc::OutPort(0x21, 0xF8);
  EXPECT_EQ(taken, "k");
  EXPECT_EQ(pc::PicInService(0), 0x04);
  EXPECT_EQ(pc::PicInService(1), 0x04);
  pc::OutPort(0xA0, 0x20);
  pc::OutPort(0x20, 0x20);
  EXPECT_EQ(pc::PicInService(0), 0);
  EXPECT_EQ(pc::PicInService(1), 0);
}

TEST_F(PicTest, BiosDefaultHandlerOnlyAcknowledges) {
  pc::OutPort(0x21, 0xD8);             // IRQ 5, vector 0Dh left to the BIOS
  pc::PicSetRequest(5, true);
  pc::ServiceInterrupts();
  EXPECT_EQ(pc::PicInService(0), 0);
  EXPECT_EQ(taken, "");
}

TEST_F(PicTest, FlagsSaveAndRestore) {
  uint16_t on = pc::SaveFlags();
  EXPECT_TRUE(on & pc::kInterruptFlag);
  pc::DisableInterrupts();
  uint16_t off = pc::SaveFlags();
  EXPECT_FALSE(off & pc::kInterruptFlag);
  pc::OutPort(0x21, 0xE8);
  pc::PicSetRequest(4, true);
  pc::RestoreFlags(off);
  EXPECT_EQ(taken, "");
  pc::RestoreFlags(on);                // back on: the waiting request is taken
  EXPECT_EQ(taken, "e");
}

TEST_F(PicTest, RegisterReadSelection) {
  pc::PicSetRequest(6, true);
  pc::OutPort(0x20, 0x0A);             // OCW3: read IRR
  EXPECT_EQ(pc::InPort(0x20) & 0x40, 0x40);
  pc::OutPort(0x20, 0x0B);             // OCW3: read ISR
  EXPECT_EQ(pc::InPort(0x20), 0x00);
}

}  // namespace
