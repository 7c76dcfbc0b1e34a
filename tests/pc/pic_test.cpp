// The 8259 pair and the CPU's delivery of hardware interrupts to the
// program's routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"

namespace {

std::string taken;          // IRQs taken, in order, as letters from 'a' (IRQ 0)
bool flagInside = true;     // the interrupt flag seen inside the last routine
bool sendEoi = true;
// For the table: which ends of interrupt the routines send ("M" master,
// "S" slave, "" none), and whether they leave the device's request high.
std::string eoiTo = "SM";
bool leaveHigh = false;
int lowerAfter = 0;         // with leaveHigh: the entry that finally serves the cause

void Serve(int irq) {
  taken += char('a' + irq);
  flagInside = pc::InterruptsEnabled();
  if (!leaveHigh || --lowerAfter == 0) pc::PicSetRequest(irq, false);   // the cause is served
  if (!sendEoi) return;
  if (irq >= 8 && eoiTo.find('S') != std::string::npos) pc::OutPort(0xA0, 0x20);
  if (eoiTo.find('M') != std::string::npos) pc::OutPort(0x20, 0x20);
}
void Irq3() { Serve(3); }
void Irq4() { Serve(4); }
void Irq10() { Serve(10); }
void Irq11() { Serve(11); }
// A handler written for IRQ 2, as on an XT: it ends the interrupt on the
// master only. On an AT its card's request comes in as IRQ 9.
void Irq2() {
  taken += 'c';
  pc::PicSetRequest(9, false);
  pc::OutPort(0x20, 0x20);
}
void Irq9() { Serve(9); }

class PicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineReset();
    taken.clear();
    sendEoi = true;
    eoiTo = "SM";
    leaveHigh = false;
    for (int v : kVectors) saved[v] = pc::GetIntVec(v);
    pc::SetIntVec(0x0B, pc::CodeAddress(Irq3));
    pc::SetIntVec(0x0C, pc::CodeAddress(Irq4));
    pc::SetIntVec(0x72, pc::CodeAddress(Irq10));
    pc::SetIntVec(0x73, pc::CodeAddress(Irq11));
    pc::SetIntVec(0x54, pc::CodeAddress(Irq4));
  }
  void TearDown() override {
    for (int v : kVectors) pc::SetIntVec(v, saved[v]);
    pc::MachineReset();
  }
  static constexpr int kVectors[] = {0x0A, 0x0B, 0x0C, 0x0D, 0x54, 0x71, 0x72, 0x73};
  pc::FarPtr saved[256] = {};
};

TEST_F(PicTest, StartsAsTheBiosLeftIt) {
  EXPECT_EQ(pc::InPort(0x21), 0xF8);   // timer, keyboard and cascade open
  EXPECT_EQ(pc::InPort(0xA1), 0xFD);   // IRQ 9, sent on to IRQ 2's vector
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

// One step of a case: an input line driven ('L' irq level), a port written
// ('O' port value), interrupts taken ('T', with the flag set).
struct Op {
  char kind;
  int a, b;
};

TEST_F(PicTest, EdgesMasksInServiceEndsOfInterruptAndCascade) {
  struct Case {
    const char* name;
    std::string eoi;          // what the routines send
    bool leaveHigh;           // the routine leaves the device's request up
    std::vector<Op> ops;
    std::string taken;
    uint8_t isrMaster, isrSlave, irrMaster;
  };
  const Op open34{'O', 0x21, 0xE0}, open10{'O', 0xA1, 0xF3}, take{'T', 0, 0};
  // The master set up again as the BIOS does (ICW1 11h, ICW2 08h, ICW3 04h),
  // with ICW4 = 11h: 8086 mode, special fully nested.
  const Op icw1{'O', 0x20, 0x11}, icw2{'O', 0x21, 0x08}, icw3{'O', 0x21, 0x04},
      icw4sfnm{'O', 0x21, 0x11};
  const Case cases[] = {
      {"edge: a request that stays high is taken once", "SM", true,
       {open34, {'L', 4, 1}, take, take}, "e", 0, 0, 0},
      {"edge: it falls and rises again", "SM", true,
       {open34, {'L', 4, 1}, take, {'L', 4, 0}, {'L', 4, 1}, take}, "ee", 0, 0, 0},
      {"edge: a request gone before the acknowledge is lost", "SM", false,
       {{'O', 0x21, 0xFF}, {'L', 4, 1}, {'L', 4, 0}, open34, take}, "", 0, 0, 0},
      {"edge: latched while masked, taken at the unmask", "SM", true,
       {{'L', 4, 1}, take, open34}, "e", 0, 0, 0},
      {"level (ICW1 LTIM): taken while it stays high", "SM", true,
       {{'O', 0x20, 0x19}, {'O', 0x21, 0x08}, {'O', 0x21, 0x04}, {'O', 0x21, 0x01}, open34,
        {'L', 4, 1}, take}, "eee", 0, 0, 0},
      {"in service blocks its own level and the lower ones", "", false,
       {open34, {'L', 4, 1}, take, {'L', 4, 1}, take}, "e", 0x10, 0, 0x10},
      {"a higher level nests over one in service", "", false,
       {open34, {'L', 4, 1}, take, {'L', 3, 1}, take}, "ed", 0x18, 0, 0},
      {"non-specific EOI ends the highest in service", "", false,
       {open34, {'L', 4, 1}, take, {'L', 3, 1}, take, {'O', 0x20, 0x20}}, "ed", 0x10, 0, 0},
      {"specific EOI ends the one named", "", false,
       {open34, {'L', 4, 1}, take, {'L', 3, 1}, take, {'O', 0x20, 0x64}}, "ed", 0x08, 0, 0},
      {"the lower request follows the EOI", "", false,
       {open34, {'O', 0x21, 0xE0}, {'L', 3, 1}, take, {'L', 4, 1}, take, {'O', 0x20, 0x20}},
       "de", 0x10, 0, 0},
      {"priority rotated: IRQ 4 before IRQ 3", "SM", false,
       {open34, {'O', 0x20, 0xC3}, {'T', 0, 0}, {'O', 0x21, 0xFF}, {'L', 3, 1}, {'L', 4, 1},
        open34}, "ed", 0, 0, 0},
      {"automatic EOI (ICW4 AEOI): nothing stays in service", "", false,
       {{'O', 0x20, 0x11}, {'O', 0x21, 0x08}, {'O', 0x21, 0x04}, {'O', 0x21, 0x03}, open34,
        {'L', 4, 1}, take, {'L', 4, 1}, take}, "ee", 0, 0, 0},
      {"vector base from ICW2", "SM", false,
       {{'O', 0x20, 0x11}, {'O', 0x21, 0x50}, {'O', 0x21, 0x04}, {'O', 0x21, 0x01}, open34,
        {'L', 4, 1}, take}, "e", 0, 0, 0},
      {"cascade: both EOIs, the next request comes", "SM", false,
       {open10, {'L', 10, 1}, take, {'L', 10, 1}, take}, "kk", 0, 0, 0},
      {"cascade: no EOI to the slave stops IRQ 10 and 11", "M", false,
       {open10, {'L', 10, 1}, take, {'L', 10, 1}, {'L', 11, 1}, take}, "k", 0, 0x04, 0},
      {"cascade: no EOI to the master stops the slave and IRQ 3", "S", false,
       {open10, open34, {'L', 10, 1}, take, {'L', 11, 1}, {'L', 3, 1}, take}, "k", 0x04, 0,
       0x0C},
      {"cascade: masked on the master, the slave's request waits", "SM", false,
       {open10, {'O', 0x21, 0xFC}, {'L', 10, 1}, take, {'O', 0x21, 0xF8}}, "k", 0, 0, 0},
      {"special fully nested (ICW4 SFNM): a higher slave request nests", "", false,
       {icw1, icw2, icw3, icw4sfnm, open10, {'O', 0x21, 0xDB}, {'L', 11, 1}, take, {'L', 10, 1}, take}, "lk", 0x04,
       0x0C, 0},
      {"special fully nested: the slave in service still blocks IRQ 5", "", false,
       {icw1, icw2, icw3, icw4sfnm, open10, {'O', 0x21, 0xDB}, {'L', 10, 1}, take, {'L', 5, 1}, take}, "k", 0x04,
       0x04, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineReset();
    taken.clear();
    eoiTo = c.eoi;
    sendEoi = !c.eoi.empty();
    leaveHigh = c.leaveHigh;
    lowerAfter = 3;
    for (const Op& op : c.ops) {
      if (op.kind == 'L') pc::PicSetRequest(op.a, op.b != 0);
      if (op.kind == 'O') pc::OutPort(uint16_t(op.a), uint8_t(op.b));
      if (op.kind == 'T') pc::ServiceInterrupts();
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(pc::PicInService(0), c.isrMaster);
    EXPECT_EQ(pc::PicInService(1), c.isrSlave);
    EXPECT_EQ(pc::PicRequests(0), c.irrMaster);
  }
}

TEST_F(PicTest, Irq9ReachesTheIrq2HandlerThroughTheBios) {
  struct Case {
    const char* name;
    pc::IsrProc at0A, at71;   // nil: the vector as the BIOS left it
    std::string taken;
  };
  const Case cases[] = {
      {"the BIOS's INT 71h ends it on the slave and issues INT 0Ah", Irq2, nullptr, "cc"},
      {"no IRQ 2 handler: the BIOS ends it on both", nullptr, nullptr, ""},
      {"a handler of its own on INT 71h comes first", Irq2, Irq9, "jj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taken.clear();
    pc::SetIntVec(0x0A, c.at0A ? pc::CodeAddress(c.at0A) : saved[0x0A]);
    pc::SetIntVec(0x71, c.at71 ? pc::CodeAddress(c.at71) : saved[0x71]);
    for (int i = 0; i < 2; ++i) {   // the second comes as well: nothing stays in service
      pc::PicSetRequest(9, true);
      pc::ServiceInterrupts();
      pc::PicSetRequest(9, false);
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(pc::PicInService(0), 0);
    EXPECT_EQ(pc::PicInService(1), 0);
  }
}

TEST_F(PicTest, PollCommandAcknowledgesWithoutTheCpu) {
  pc::DisableInterrupts();
  pc::OutPort(0x21, 0xE0);
  pc::PicSetRequest(4, true);
  pc::OutPort(0x20, 0x0C);             // OCW3: poll
  EXPECT_EQ(pc::InPort(0x20), 0x84);   // IRQ 4, now in service
  EXPECT_EQ(pc::PicInService(0), 0x10);
  pc::OutPort(0x20, 0x0C);
  EXPECT_EQ(pc::InPort(0x20), 0x00);   // nothing more
  pc::OutPort(0x20, 0x20);
  pc::EnableInterrupts();
  EXPECT_EQ(taken, "");
}

}  // namespace
