// The UART model, register by register, as the serial library programs it.
#include <memory>
#include <string>

#include "pc/board.h"
#include "pc/com_fixture.h"

namespace {

using pc::UartType;

class UartTest : public ComFixture {};

TEST_F(UartTest, StartsAsTheHostLeftTheLine) {
  struct Case { uint32_t baud; uint16_t divisor; } cases[] = {
      {38400, 3}, {9600, 12}, {2400, 48}, {115200, 1}, {57600, 2}, {300, 384}};
  for (const Case& c : cases) {
    Wire(UartType::U16550A, c.baud);
    Out(3, 0x83);
    uint16_t divisor = In(0) | In(1) << 8;
    Out(3, 0x03);
    EXPECT_EQ(divisor, c.divisor) << c.baud;
  }
  EXPECT_EQ(In(1), 0x00);          // IER
  EXPECT_EQ(In(2), 0x01);          // nothing pending, FIFO off
  EXPECT_EQ(In(3), 0x03);          // 8N1
  EXPECT_EQ(In(4), 0x0B);          // DTR, RTS, OUT2
  EXPECT_EQ(In(5), 0x60);          // transmitter empty
  EXPECT_EQ(In(6), 0xB0);          // DCD, DSR, CTS; no deltas
}

TEST_F(UartTest, DivisorLatchSharesOffsetsZeroAndOne) {
  Out(1, 0x05);
  Out(3, 0x80);
  Out(0, 0x0C);                    // divisor low, not a transmitted byte
  Out(1, 0x00);                    // divisor high, not IER
  EXPECT_EQ(In(0), 0x0C);
  EXPECT_EQ(In(1), 0x00);
  Out(3, 0x1A);
  EXPECT_EQ(In(1), 0x05);          // IER kept
  EXPECT_EQ(In(3), 0x1A);
  EXPECT_EQ(line->TakeOutput(), "");
  Out(0, 'x');
  EXPECT_EQ(line->TakeOutput(), "x");
}

TEST_F(UartTest, UnusedRegisterBitsReadZero) {
  Out(1, 0xFF);
  EXPECT_EQ(In(1), 0x0F);
  Out(4, 0xEB);
  EXPECT_EQ(In(4), 0x0B);
  EXPECT_EQ(In(2) & 0x30, 0);
}

TEST_F(UartTest, InterruptIdentificationFollowsPriority) {
  line->Push("A");
  pc::UartInjectLineStatus(0, 0x04);
  Step();                          // the byte arrives with a parity error
  line->Drop();
  Step();                          // carrier falls: modem status deltas
  Out(1, 0x0F);                    // every cause enabled; THRE latch set
  EXPECT_EQ(In(2), 0x06);          // line status first
  EXPECT_EQ(In(5) & 0x05, 0x05);   // reading LSR clears it
  EXPECT_EQ(In(2), 0x04);          // received data
  EXPECT_EQ(In(0), 'A');
  EXPECT_EQ(In(2), 0x02);          // transmitter empty; this read clears it
  EXPECT_EQ(In(2), 0x00);          // modem status
  EXPECT_EQ(In(6), 0x0B);          // DCTS, DDSR, DDCD; lines low
  EXPECT_EQ(In(2), 0x01);
}

TEST_F(UartTest, ThreLatchSetWhenTransmitterEmpties) {
  Out(1, 0x02);
  EXPECT_EQ(In(2), 0x02);          // enabling while empty raises it
  EXPECT_EQ(In(2), 0x01);          // the IIR read cleared it
  line->SetWriteRoom(0);
  Out(0, 'a');                     // the line takes nothing: THR stays full
  EXPECT_EQ(In(5) & 0x60, 0x00);
  EXPECT_EQ(In(2), 0x01);
  line->SetWriteRoom(-1);
  Step();
  EXPECT_EQ(In(5) & 0x60, 0x60);
  EXPECT_EQ(In(2), 0x02);
  EXPECT_EQ(line->TakeOutput(), "a");
  Out(0, 'b');                     // writing THR clears the latch, emptying sets it again
  EXPECT_EQ(In(2), 0x02);
  Out(1, 0x00);
  Out(1, 0x02);                    // re-arming IER with THR empty gives a new cause
  EXPECT_EQ(In(2), 0x02);
}

// Enabling the transmitter-empty interrupt raises it only when the
// transmitter is empty; while bytes still wait it comes once they leave.
TEST_F(UartTest, EnablingThreWhileBytesWaitRaisesItOnlyWhenTheyLeave) {
  struct Case { const char* name; uint8_t fcr; std::string bytes; } cases[] = {
      {"holding register", 0x00, "a"}, {"FIFO", 0x07, "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire();
    Out(2, c.fcr);
    line->SetWriteRoom(0);
    for (char ch : c.bytes) Out(0, uint8_t(ch));
    Out(1, 0x02);
    EXPECT_EQ(In(5) & 0x60, 0x00);   // still holding bytes
    EXPECT_EQ(In(2) & 0x0F, 0x01);   // so no transmitter-empty cause
    Step();
    EXPECT_EQ(In(2) & 0x0F, 0x01);
    line->SetWriteRoom(-1);
    Step();
    EXPECT_EQ(line->TakeOutput(), c.bytes);
    EXPECT_EQ(In(2) & 0x0F, 0x02);   // the transmitter emptied
  }
}

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
  struct Case { uint8_t fcr; int trigger; } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    Wire();
    Out(2, c.fcr);
    Out(1, 0x01);
    if (c.trigger > 1) {
      line->Push(std::string(c.trigger - 1, 'x'));
      Step();
      EXPECT_EQ(In(2), 0xC1);      // below the trigger: nothing yet
      for (int i = 0; i < pc::kUartTimeoutPolls; ++i) Step();
      EXPECT_EQ(In(2), 0xCC);      // the character time-out
      EXPECT_EQ(In(0), 'x');
      EXPECT_EQ(In(2), 0xC1);      // a read restarts the time-out
      line->Push("x");
    }
    line->Push("y");
    Step();
    EXPECT_EQ(In(2), 0xC4);
  }
}

TEST_F(UartTest, FifoHoldsSixteenAndTheLineKeepsTheRest) {
  Out(2, 0x01);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += char('A' + i % 26);
  line->Push(sent);
  Step();
  EXPECT_EQ(In(5) & 0x03, 0x01);   // data, no overrun
  EXPECT_EQ(Drain(), sent);
  EXPECT_EQ(In(5) & 0x02, 0);
}

TEST_F(UartTest, EachTypeAnswersTheDetectionSteps) {
  struct Case {
    UartType type;
    uint8_t iirFifoOn;   // IIR after FCR := C1h
    bool scratch;
    int holds;           // bytes the receiver takes in before one is read
  } cases[] = {
      {UartType::U16550A, 0xC1, true, 16},
      {UartType::U16550, 0x81, true, 1},
      {UartType::U16450, 0x01, true, 1},
      {UartType::U8250B, 0x01, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    Wire(c.type);
    Out(7, 0xF0);
    EXPECT_EQ(In(7) == 0xF0, c.scratch);
    Out(2, 0xC1);
    EXPECT_EQ(In(2), c.iirFifoOn);
    line->Push(std::string(20, 'z'));
    Step();
    EXPECT_EQ(pc::BoardPort(0)->uart.rxCount, c.holds);
    EXPECT_EQ(Drain().size(), 20u);
    Out(2, 0x00);
    EXPECT_EQ(In(2), 0x01);
  }
}

TEST_F(UartTest, InjectedLineErrorsShowOnceInLsr) {
  for (uint8_t bits : {0x02, 0x04, 0x08, 0x10}) {
    SCOPED_TRACE(int(bits));
    pc::UartInjectLineStatus(0, bits);
    line->Push("q");
    Step();
    EXPECT_EQ(In(5), 0x61 | bits);
    EXPECT_EQ(In(5), 0x61);        // cleared by the read
    EXPECT_EQ(In(0), 'q');         // the byte arrives all the same
  }
}

TEST_F(UartTest, FifoErrorFlagWhileABadByteWaits) {
  Out(2, 0x01);
  line->Push("ab");
  pc::UartInjectLineStatus(0, 0x08);
  Step();
  EXPECT_EQ(In(5), 0xE9);          // framing error on the top byte, FIFO error flag
  EXPECT_EQ(In(5), 0x61);
  EXPECT_EQ(Drain(), "ab");
}

TEST_F(UartTest, CarrierLossRaisesDeltasAndModemStatusInterrupt) {
  Out(1, 0x08);
  EXPECT_EQ(In(2), 0x01);
  line->Drop();
  Step();
  EXPECT_EQ(In(2), 0x00);
  EXPECT_EQ(In(6), 0x0B);
  EXPECT_EQ(In(6), 0x00);          // deltas cleared by the read
  EXPECT_EQ(In(2), 0x01);
}

TEST_F(UartTest, LoweringDtrHangsUp) {
  Out(4, 0x0A);
  EXPECT_TRUE(line->HungUp());
  EXPECT_EQ(In(6) & 0x80, 0);
}

TEST_F(UartTest, LoopBackTurnsTheOutputsRound) {
  line->Push("L");                 // not seen while looped back
  Out(4, 0x1F);
  Step();
  EXPECT_EQ(In(6), 0xF0);          // RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD; only RI rose
  Out(0, 'r');
  EXPECT_EQ(In(5) & 0x61, 0x61);
  EXPECT_EQ(In(0), 'r');
  EXPECT_EQ(line->TakeOutput(), "");
  Out(4, 0x1B);                    // OUT1 off: RI falls, trailing edge
  EXPECT_EQ(In(6) & 0x44, 0x04);
  Out(4, 0x0B);
  Step();
  EXPECT_EQ(In(0), 'L');
}

TEST_F(UartTest, LoopBackWriteBehindAWaitingByteIsNoTransmitterEmpty) {
  Out(1, 0x02);
  EXPECT_EQ(In(2), 0x02);
  line->SetWriteRoom(0);
  Out(0, 'a');                     // waits: the line takes nothing
  Out(4, 0x1F);
  Out(0, 'b');                     // goes round inside the chip
  EXPECT_EQ(In(0), 'b');
  EXPECT_EQ(In(5) & 0x20, 0x00);   // 'a' still holds the transmitter...
  EXPECT_EQ(In(2), 0x01);          // ...so no transmitter-empty cause
  line->SetWriteRoom(-1);
  Out(4, 0x0B);
  Step();
  EXPECT_EQ(line->TakeOutput(), "a");
  EXPECT_EQ(In(2), 0x02);
}

TEST_F(UartTest, EachComPortAtItsStandardAddressAndIrq) {
  struct Case { int index; uint16_t base; uint8_t irq; } cases[] = {
      {0, 0x3F8, 4}, {1, 0x2F8, 3}, {2, 0x3E8, 4}, {3, 0x2E8, 3},
      {4, 0x4220, 3}, {5, 0x4228, 3}, {6, 0x5220, 3}, {7, 0x5228, 3}};
  pc::UnwireComPort(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index + 1);
    pc::WireComPort(c.index, std::make_unique<pc::MemoryLine>());
    pc::OutPort(c.base + 7, 0x5A);
    EXPECT_EQ(pc::InPort(c.base + 7), 0x5A);
    EXPECT_EQ(pc::InPort(c.base + 4), 0x0B);   // DTR, RTS, OUT2 as the host left them
    EXPECT_EQ(pc::BoardPort(c.index)->irq, c.irq);
    pc::UnwireComPort(c.index);
    EXPECT_EQ(pc::InPort(c.base + 7), 0xFF);
  }
}

TEST_F(UartTest, UnwiredPortReadsAllOnes) {
  for (int reg = 0; reg < 8; ++reg) EXPECT_EQ(pc::InPort(0x2F8 + reg), 0xFF);
  pc::OutPort(0x2F9, 0x00);
  EXPECT_EQ(pc::InPort(0x2F9), 0xFF);
}

}  // namespace

namespace {

int served = 0;

// A minimal handler: serve every cause, then end the interrupt.
void Com1Handler() {
  ++served;
  for (int i = 0; i < 8 && !(pc::InPort(0x3FA) & 0x01); ++i) {
    pc::InPort(0x3FD);
    pc::InPort(0x3F8);
    pc::InPort(0x3FE);
    pc::OutPort(0x3F9, pc::InPort(0x3F9) & ~0x02);   // THRE served: transmit interrupt off
  }
  pc::OutPort(0x20, 0x20);
}

class UartIrqTest : public ComFixture {
 protected:
  void SetUp() override {
    ComFixture::SetUp();
    saved = pc::GetIntVec(0x0C);
    pc::SetIntVec(0x0C, pc::CodeAddress(Com1Handler));
    served = 0;
  }
  void TearDown() override {
    pc::SetIntVec(0x0C, saved);
    ComFixture::TearDown();
  }
  pc::FarPtr saved = 0;
};

TEST_F(UartIrqTest, Out2GatesTheInterruptLine) {
  Out(4, 0x03);                    // OUT2 off
  pc::OutPort(0x21, 0xE8);         // IRQ 4 open
  Out(1, 0x02);                    // a THRE cause is pending...
  Step();
  EXPECT_EQ(served, 0);            // ...but never reaches the 8259
  EXPECT_EQ(In(2), 0x02);
  Out(1, 0x00);
  Out(4, 0x0B);
  Out(1, 0x02);
  EXPECT_EQ(served, 1);
  EXPECT_EQ(In(2), 0x01);
  Out(4, 0x1B);                    // loop-back cuts the line off too
  Out(1, 0x02);
  EXPECT_EQ(In(2), 0x02);
  EXPECT_EQ(served, 1);
}

TEST_F(UartIrqTest, ReceivedBytesInterruptAsTheyArrive) {
  pc::OutPort(0x21, 0xE8);
  Out(1, 0x01);
  line->Push("abc");
  for (int i = 0; i < 10; ++i) Step();
  EXPECT_GE(served, 1);
  EXPECT_EQ(In(5) & 0x01, 0);      // the handler took every byte
}

}  // namespace
