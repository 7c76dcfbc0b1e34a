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
  Step();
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

TEST_F(UartTest, ThreLatchSetWhenTheHoldingRegisterEmpties) {
  Out(1, 0x02);
  EXPECT_EQ(In(2), 0x02);          // enabling while empty raises it
  EXPECT_EQ(In(2), 0x01);          // the IIR read cleared it
  line->SetWriteRoom(0);
  Out(0, 'a');                     // into the shift register at once: THRE again
  EXPECT_EQ(In(2), 0x02);
  Out(0, 'b');                     // the line takes nothing: both registers full
  Step();
  EXPECT_EQ(In(5) & 0x60, 0x00);
  EXPECT_EQ(In(2), 0x01);
  line->SetWriteRoom(-1);
  Step();
  EXPECT_EQ(In(5) & 0x60, 0x60);
  EXPECT_EQ(In(2), 0x02);
  EXPECT_EQ(line->TakeOutput(), "ab");
  Out(1, 0x00);
  Out(1, 0x02);                    // re-arming IER with THR empty gives a new cause
  EXPECT_EQ(In(2), 0x02);
}

// Enabling the transmitter-empty interrupt raises it only when the holding
// register is empty; while bytes still wait there (one more shifting out)
// it comes once they have moved on.
TEST_F(UartTest, EnablingThreWhileBytesWaitRaisesItOnlyWhenTheyLeave) {
  struct Case { const char* name; uint8_t fcr; std::string bytes; } cases[] = {
      {"holding register", 0x00, "ab"}, {"FIFO", 0x07, "abcd"}};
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
    EXPECT_EQ(In(2) & 0x0F, 0x02);   // the holding register emptied
  }
}

TEST_F(UartTest, PacedTransmitterTakesACharacterTimeEach) {
  for (uint32_t baud : {2400u, 38400u}) {
    SCOPED_TRACE(baud);
    Wire(UartType::U16450, baud, true);
    Out(1, 0x02);
    EXPECT_EQ(In(2), 0x02);
    Out(0, 'a');                   // shifts out at once: THRE, not TEMT
    EXPECT_EQ(In(5) & 0x60, 0x20);
    EXPECT_EQ(In(2), 0x02);
    Out(0, 'b');                   // waits in the holding register
    EXPECT_EQ(In(5) & 0x60, 0x00);
    EXPECT_EQ(In(2), 0x01);
    Pass(0.9);
    EXPECT_EQ(line->TakeOutput(), "");
    EXPECT_EQ(In(5) & 0x60, 0x00);
    Pass(0.2);                     // 'a' is on the line, 'b' in the shift register
    EXPECT_EQ(line->TakeOutput(), "a");
    EXPECT_EQ(In(5) & 0x60, 0x20);
    EXPECT_EQ(In(2), 0x02);
    Pass(0.8);
    EXPECT_EQ(In(5) & 0x60, 0x20);
    Pass(0.2);
    EXPECT_EQ(line->TakeOutput(), "b");
    EXPECT_EQ(In(5) & 0x60, 0x60);
    EXPECT_EQ(In(2), 0x01);        // no new cause: the holding register was empty already
  }
}

// A program polling the status with interrupts off sees the transmitter
// at the machine time of each read, a bus cycle (a microsecond) apart: TEMT
// after a character time, THRE for the next character (in LSR and as the
// IIR cause) after one, however fast the line, within 2 %.
TEST_F(UartTest, PollingReadsSeeTheTransmitterAtTheirMachineTime) {
  struct Case {
    uint32_t baud;
    uint8_t lcr;
  } cases[] = {{300, 0x03}, {9600, 0x03}, {38400, 0x03}, {38400, 0x1E}, {115200, 0x03},
               {115200, 0x1A}};
  // Reads, each a cycle after the one before, until the bits show.
  auto pollUntil = [&](int reg, uint8_t mask, uint8_t want) {
    int reads = 0;
    while ((In(reg) & mask) != want && reads < 100000) ++reads;
    return reads;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.baud << " LCR " << int(c.lcr));
    Wire(UartType::U16550A, c.baud, true);
    Out(3, c.lcr);
    double charNs = double(pc::UartCharNs(pc::BoardPort(0)->uart));
    Out(0, 'a');
    EXPECT_NEAR(pollUntil(5, 0x40, 0x40) * 1000.0, charNs, charNs * 0.02) << "TEMT";
    Out(0, 'b');
    Out(0, 'c');   // waits behind 'b'
    EXPECT_NEAR(pollUntil(5, 0x20, 0x20) * 1000.0, charNs, charNs * 0.02) << "THRE";
    Out(1, 0x02);
    In(2);         // the cause as ETBEI finds it
    Out(0, 'd');   // behind 'c'
    EXPECT_NEAR(pollUntil(2, 0x0F, 0x02) * 1000.0, charNs, charNs * 0.02) << "IIR";
    Out(1, 0x00);
  }
}

// A 16550A in FIFO mode on a paced line: LSR shows the empty FIFO at once,
// but the THRE interrupt for a byte written to an empty FIFO comes a
// character time less its last stop bit later (the first one after FCR
// bit 0 changed at once). A 16450, or a FIFO that still holds bytes, raise
// it as the holding register empties.
TEST_F(UartTest, LoneByteInFifoModeDelaysThre) {
  struct Case {
    const char* name;
    UartType type;
    uint8_t fcr, lcr;
    double at;          // character times after the write
    uint8_t iir;
  } cases[] = {
      {"16550A, 8N1, at once", UartType::U16550A, 0x01, 0x03, 0, 0xC1},
      {"16550A, 8N1, 0.85 characters", UartType::U16550A, 0x01, 0x03, 0.85, 0xC1},
      {"16550A, 8N1, 0.95 characters", UartType::U16550A, 0x01, 0x03, 0.95, 0xC2},
      {"16550A, 7E2, 0.85 characters", UartType::U16550A, 0x01, 0x1E, 0.85, 0xC1},
      {"16550A, 7E2, 0.95 characters", UartType::U16550A, 0x01, 0x1E, 0.95, 0xC2},
      {"16450, at once", UartType::U16450, 0x00, 0x03, 0, 0x02},
      {"16550A, FIFO off, at once", UartType::U16550A, 0x00, 0x03, 0, 0x02},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire(c.type, 2400, true);
    Out(3, c.lcr);
    Out(2, c.fcr);
    Out(1, 0x02);
    EXPECT_EQ(In(2) & 0x0F, 0x02);   // enabling while empty
    Out(0, 'a');                     // the first after FCR bit 0 changed: at once
    EXPECT_EQ(In(2) & 0x0F, 0x02);
    Pass(2);
    EXPECT_EQ(line->TakeOutput(), "a");
    Out(0, 'b');
    EXPECT_EQ(In(5) & 0x60, 0x20);   // the FIFO is empty: LSR says so at once
    if (c.at > 0) Later(c.at);
    EXPECT_EQ(In(2), c.iir);
    if (c.iir & 0x01) {
      EXPECT_GT(pc::BoardNextCharDueNs(), int64_t(now));   // the wait knows when
      Later(0.95 - c.at);
      EXPECT_EQ(In(2), 0xC2);
    }
  }
  // A FIFO that holds more than the byte raises it as it empties.
  Wire(UartType::U16550A, 2400, true);
  Out(2, 0x01);
  Out(1, 0x02);
  In(2);
  Out(0, 'x');
  Pass(2);
  Out(0, 'y');
  Out(0, 'z');                     // 'y' in the shift register, 'z' waits
  EXPECT_EQ(In(2), 0xC1);
  Pass(1);                         // 'z' moves on: the FIFO is empty
  EXPECT_EQ(In(2), 0xC2);
}

TEST_F(UartTest, CharacterTimeFromDivisorAndFrame) {
  // 16 clocks of 1.8432 MHz a bit: start, data, parity and stop bits.
  struct Case { uint16_t divisor; uint8_t lcr; double bits; } cases[] = {
      {3, 0x03, 10},  {48, 0x03, 10}, {12, 0x1A, 10}, {1, 0x07, 11}, {1, 0x1F, 12},
      {6, 0x00, 7},   {6, 0x04, 7.5}, {6, 0x0C, 8.5}, {0, 0x03, 10}};
  pc::Uart u;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.divisor << " " << int(c.lcr));
    u.divisor = c.divisor;
    u.lcr = c.lcr;
    double divisor = c.divisor ? c.divisor : 65536;
    EXPECT_NEAR(double(pc::UartCharNs(u)), c.bits * 16 * divisor / 1843200.0 * 1e9, 2.0);
  }
}

TEST_F(UartTest, ReceivedCharactersComeAtTheLinesPace) {
  for (uint32_t baud : {2400u, 38400u}) {
    SCOPED_TRACE(baud);
    Wire(UartType::U16550A, baud);
    Out(2, 0xC1);
    line->Push("12345");
    Step();                        // the first after a quiet line: at once
    EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 1);
    Pass(0.5);
    EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 1);
    Pass(0.6);
    EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 2);
    Later(3);                      // a late look finds all that came meanwhile
    EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 5);
    EXPECT_EQ(Drain(5), "12345");
    Pass(0.3);                     // quiet line: a lone key is not held back
    line->Push("k");
    Step();
    EXPECT_EQ(In(5) & 0x01, 0x01);
    EXPECT_EQ(In(0), 'k');
  }
}

// Polling a register takes bus time, so that a wait for LSR bits sees a
// character time pass after as many reads as on a PC; the other accesses
// do not, or busy output would run the board ahead of the host clock and
// the next key of a paste would come that much late.
TEST_F(UartTest, OnlyPollingTakesBusTime) {
  Out(2, 0xC1);
  for (int i = 0; i < 100000; ++i) {   // a busy program's mixed accesses
    In(1);
    In(7);
    Out(7, 0x55);
  }
  EXPECT_EQ(pc::BoardNanos(), now) << "no bus time without polling";
  line->Push("ab");
  Step();
  ASSERT_EQ(pc::BoardPort(0)->uart.rx.Count(), 1);
  const int64_t charNs = int64_t(pc::UartCharNs(pc::BoardPort(0)->uart));
  int64_t due = pc::BoardNextCharDueNs();
  EXPECT_GT(due, int64_t(now));
  EXPECT_LE(due, int64_t(now) + charNs);
  now = uint64_t(due);
  EXPECT_EQ(Drain(2), "ab");
  Out(7, 0);                              // a write ends any poll
  for (int i = 0; i < 1001; ++i) In(5);   // a poll of LSR: the first read and 1000 more
  EXPECT_EQ(pc::BoardNanos(), now + 1000 * 1000);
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
      Pass(c.trigger - 1);
      EXPECT_EQ(In(2), 0xC1);      // below the trigger: nothing yet
      EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), c.trigger - 1);
    }
    line->Push("y");
    Pass(1);
    EXPECT_EQ(In(2), 0xC4);
  }
}

TEST_F(UartTest, CharacterTimeoutAfterFourCharacterTimesClearedByARead) {
  Out(2, 0x81);                    // trigger level 8
  Out(1, 0x01);
  line->Push("abc");
  Pass(3);
  EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 3);
  Pass(3.8);                       // almost four character times since 'c'
  EXPECT_EQ(In(2), 0xC1);
  Pass(0.4);
  EXPECT_EQ(In(2), 0xCC);
  line->Push("d");                 // a new character does not clear it...
  Pass(1);
  EXPECT_EQ(In(2), 0xCC);
  EXPECT_EQ(In(0), 'a');           // ...a read does, and restarts the count
  EXPECT_EQ(In(2), 0xC1);
  Pass(3.8);
  EXPECT_EQ(In(2), 0xC1);
  Pass(0.4);
  EXPECT_EQ(In(2), 0xCC);
  EXPECT_EQ(Drain(3), "bcd");
  Pass(5);                         // nothing waits: no time-out
  EXPECT_EQ(In(2), 0xC1);
}

TEST_F(UartTest, FifoHoldsSixteenAndTheLineKeepsTheRest) {
  Out(2, 0x01);
  std::string sent;
  for (int i = 0; i < 40; ++i) sent += char('A' + i % 26);
  line->Push(sent);
  Pass(40);                        // the line holds back what the FIFO has no room for
  EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 16);
  EXPECT_EQ(In(5) & 0x03, 0x01);   // data, no overrun
  EXPECT_EQ(Drain(40), sent);
  EXPECT_EQ(In(5) & 0x02, 0);
}

// Twenty characters sent and nothing read for 25 character times. A line
// with flow control holds them back and nothing is lost; without it they
// come at the line's rate whatever the receiver holds: a 16550A's FIFO
// keeps the first 16, a 16450's holding register only the newest, and LSR
// shows the overrun (with its line status interrupt) once.
TEST_F(UartTest, ReceiverOverrunsOnALineWithoutFlowControl) {
  const std::string sent = "abcdefghijklmnopqrst";
  struct Case {
    const char* name;
    UartType type;
    uint8_t fcr;
    bool flow;
    uint8_t lsr;
    std::string got;   // what the program reads in the end
  } cases[] = {
      {"flow control, 16550A", UartType::U16550A, 0x01, true, 0x61, sent},
      {"flow control, 16450", UartType::U16450, 0x00, true, 0x61, sent},
      {"no flow control, 16550A", UartType::U16550A, 0x01, false, 0x63, sent.substr(0, 16)},
      {"no flow control, 16450", UartType::U16450, 0x00, false, 0x63, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Wire(c.type, 9600, false, c.flow);
    Out(2, c.fcr);
    Out(1, 0x04);                    // line status interrupt only
    Out(4, 0x01);                    // RTS low: a line without flow control ignores it
    Out(4, 0x0B);
    line->Push(sent);
    for (int i = 0; i < 25; ++i) Pass();
    EXPECT_EQ(In(2) & 0x0F, c.flow ? 0x01 : 0x06);
    EXPECT_EQ(In(5), c.lsr);
    EXPECT_EQ(In(5) & 0x02, 0) << "the overrun shows once";
    std::string got;
    while (In(5) & 0x01) got += char(In(0));
    got += Drain(int(c.got.size() - got.size()));
    EXPECT_EQ(got, c.got);
    EXPECT_FALSE(line->InputWaiting());
  }
}

// A line that keeps what it was sent where the test can see it after the
// board has let the line go.
class KeptLine : public pc::MemoryLine {
 public:
  explicit KeptLine(std::string& sent) : sent_(sent) { SetPaced(true); }
  int Write(const uint8_t* buf, int count) override {
    sent_.append(reinterpret_cast<const char*>(buf), size_t(count));
    return count;
  }

 private:
  std::string& sent_;
};

// At the end (the port unwired, or DTR dropped) a UART on a paced line
// still finishes the character in its shift register and what its holding
// register or FIFO holds; before that only what has had its time is sent.
TEST_F(UartTest, TheEndStillSendsWhatTheTransmitterHolds) {
  struct Case {
    const char* name;
    UartType type;
    uint8_t fcr;
    bool dtrDrop;
    std::string sent;
  } cases[] = {
      {"16550A FIFO, unwired", UartType::U16550A, 0x01, false, "abcdefgh"},
      {"16450, unwired: the holding register kept the last", UartType::U16450, 0x00, false, "ah"},
      {"16550A FIFO, DTR dropped", UartType::U16550A, 0x01, true, "abcdefgh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    pc::SetUartType(c.type);
    pc::WireComPort(0, std::make_unique<KeptLine>(sent), 2400);
    pc::SetUartType(UartType::U16550A);
    Out(2, c.fcr);
    for (char ch : std::string("abcdefgh")) Out(0, uint8_t(ch));
    Step();
    EXPECT_EQ(sent, "") << "nothing has had its character time";
    if (c.dtrDrop) Out(4, 0x0A);
    else pc::UnwireComPort(0);
    EXPECT_EQ(sent, c.sent);
    pc::UnwireComPort(0);
  }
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
    Pass(20);
    EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), c.holds);
    EXPECT_EQ(Drain(20).size(), 20u);
    Out(2, 0x00);
    EXPECT_EQ(In(2), 0x01);
  }
}

TEST_F(UartTest, InjectedLineErrorsShowOnceInLsr) {
  for (uint8_t bits : {0x02, 0x04, 0x08, 0x10}) {
    SCOPED_TRACE(int(bits));
    pc::UartInjectLineStatus(0, bits);
    line->Push("q");
    Pass();
    EXPECT_EQ(In(5), 0x61 | bits);
    EXPECT_EQ(In(5), 0x61);        // cleared by the read
    EXPECT_EQ(In(0), 'q');         // the byte arrives all the same
  }
}

TEST_F(UartTest, FifoErrorFlagWhileABadByteWaits) {
  Out(2, 0x01);
  line->Push("ab");
  pc::UartInjectLineStatus(0, 0x08);
  Pass(2);
  EXPECT_EQ(In(5), 0xE9);          // framing error on the top byte, FIFO error flag
  EXPECT_EQ(In(5), 0x61);
  EXPECT_EQ(Drain(2), "ab");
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

TEST_F(UartTest, LoopBackTakesTheShiftRegistersCharacterOnAPacedLine) {
  Wire(UartType::U16550A, 9600, true);
  Out(4, 0x1B);
  Out(0, 'p');
  EXPECT_EQ(In(5) & 0x01, 0x00);   // still shifting
  Pass(1.1);
  EXPECT_EQ(In(5) & 0x61, 0x61);
  EXPECT_EQ(In(0), 'p');
  Out(4, 0x0B);
  Step();
  EXPECT_EQ(line->TakeOutput(), "");
}

TEST_F(UartTest, WordLengthMasksBothWays) {
  struct Case { uint8_t lcr; uint8_t mask; } cases[] = {
      {0x00, 0x1F}, {0x01, 0x3F}, {0x02, 0x7F}, {0x1A, 0x7F}, {0x03, 0xFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.lcr));
    Wire();
    Out(3, c.lcr);
    line->Push("\xE5");
    Step();
    EXPECT_EQ(In(0), 0xE5 & c.mask);
    Out(0, 0xB6);
    Step();
    EXPECT_EQ(line->TakeOutput(), std::string(1, char(0xB6 & c.mask)));
  }
}

// An unpaced transmitter holds its newest character back a few steps, for
// a break that would swallow it, but a program that only polls and never
// waits still sees it go: TEMT comes within a bounded number of LSR reads.
TEST_F(UartTest, AHeldCharacterGoesWhileTheProgramOnlyPolls) {
  Out(0, 'a');
  EXPECT_EQ(In(5) & 0x60, 0x20) << "THRE: in the shift register";
  EXPECT_EQ(line->TakeOutput(), "") << "held back";
  int reads = 1;
  while (!(In(5) & 0x40) && reads < 1000) ++reads;
  EXPECT_LT(reads, 1000) << "TEMT never came";
  EXPECT_EQ(line->TakeOutput(), "a");
}

TEST_F(UartTest, BreakBothWays) {
  const std::string brk = pc::MemoryLine::kBreak, brkEnd = pc::MemoryLine::kBreakEnd;
  for (bool paced : {false, true}) {
    SCOPED_TRACE(paced);
    Wire(UartType::U16550A, 38400, paced);
    // Sent as the serial library does it: a NUL, the break bit while it
    // shifts out, then the bit cleared once the transmitter is empty.
    Out(0, 'x');
    Pass(1.1);
    Out(0, 0x00);
    Out(3, 0x43);
    for (int i = 0; i < 4 && !(In(5) & 0x40); ++i) Pass(0.5);
    EXPECT_EQ(In(5) & 0x40, 0x40);
    EXPECT_EQ(line->TakeOutput(), "x" + brk);
    // The break lasts while the bit is set, whatever else LCR changes.
    Out(3, 0x5A);
    Pass(20);
    EXPECT_EQ(line->TakeOutput(), "");
    Out(3, 0x03);
    Out(0, 'y');
    Pass(1.1);
    EXPECT_EQ(line->TakeOutput(), brkEnd + "y");
  }
  // Received: a NUL with BI, between the characters around it.
  Wire();
  Out(1, 0x05);
  line->Push("a");
  line->PushBreak();
  line->Push("b");
  Pass();
  EXPECT_EQ(In(2), 0x04);
  EXPECT_EQ(In(0), 'a');
  Pass();
  EXPECT_EQ(In(2), 0x06);
  EXPECT_EQ(In(5), 0x71);
  EXPECT_EQ(In(0), 0x00);
  Pass();
  EXPECT_EQ(In(5), 0x61);
  EXPECT_EQ(In(0), 'b');
}

TEST_F(UartTest, LowRtsHoldsTheCallersBytesBack) {
  Out(4, 0x09);                    // RTS off
  line->Push("r");
  Pass(3);
  EXPECT_EQ(In(5) & 0x01, 0x00);
  Out(4, 0x0B);
  Pass();
  EXPECT_EQ(Drain(), "r");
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

TEST_F(UartTest, AnIrqGivenAtTheWiringAndIrq2OnTheSlave) {
  struct Case { int irq; uint8_t wired; } cases[] = {{-1, 4}, {5, 5}, {10, 10}, {2, 9}, {16, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.irq);
    pc::WireComPort(0, std::make_unique<pc::MemoryLine>(), 38400, c.irq);
    EXPECT_EQ(pc::BoardPort(0)->irq, c.wired);
  }
}

TEST_F(UartTest, PortsSharingAnIrqHoldItHighWhileEitherDrivesIt) {
  // COM1 and COM3 share IRQ 4. IRQ 4 stays masked, so its request bit in
  // the 8259 follows the line: set as it rises, gone as it falls.
  constexpr uint16_t kCom3 = 0x3E8;
  pc::WireComPort(2, std::make_unique<pc::MemoryLine>());
  struct Step { uint16_t base; uint8_t ier; bool high; } steps[] = {
      {kBase, 0x02, true},    // COM1's THRE cause
      {kCom3, 0x02, true},    // COM3's too
      {kBase, 0x00, true},    // COM1 lets go: COM3 still drives the line
      {kCom3, 0x00, false},
      {kCom3, 0x02, true},
  };
  for (const Step& s : steps) {
    pc::OutPort(s.base + 1, s.ier);
    EXPECT_EQ((pc::PicRequests(0) >> 4) & 1, s.high ? 1 : 0) << std::hex << s.base << " " << int(s.ier);
  }
  pc::UnwireComPort(2);   // the port's output leaves the line with it
  EXPECT_EQ((pc::PicRequests(0) >> 4) & 1, 0);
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
  for (int i = 0; i < 10; ++i) Pass();
  EXPECT_GE(served, 3);
  EXPECT_EQ(In(5) & 0x01, 0);      // the handler took every byte
}

}  // namespace
