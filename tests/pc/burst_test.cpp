// A paced line in bursts: the host wakes once per several character
// times and the board runs the character times it slept through back to
// back, each interrupt and each LSR read at its own machine time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/serial.h"
#include "pc/wait.h"
#include "pc/com_fixture.h"

namespace {

constexpr uint16_t kBase = 0x3F8;   // COM1, IRQ 4

// What the program's transmit handler saw at each THRE cause.
struct Seen {
  uint64_t board, host;
  uint8_t lsr;
};

// The handler: one character per THRE cause from text, ETBEI off at its end.
pc::FarPtr savedVector;
std::string text;
size_t next = 0;
std::vector<Seen> seen;

void TransmitIsr() {
  for (uint8_t iir = pc::InPort(kBase + 2); !(iir & 0x01); iir = pc::InPort(kBase + 2)) {
    if ((iir & 0x0E) != 0x02) continue;
    seen.push_back({pc::BoardNanos(), pc::HostNanos(), pc::InPort(kBase + 5)});
    if (next < text.size())
      pc::OutPort(kBase, uint8_t(text[next++]));
    else
      pc::OutPort(kBase + 1, 0x00);
  }
  pc::OutPort(0x20, 0x20);
}

// Starts the handler's output: IRQ 4 open, the FIFO as fcr says, ETBEI on
// (which raises the first cause at once, the holding register being empty).
void StartOutput(const std::string& what, uint8_t fcr) {
  text = what;
  next = 0;
  seen.clear();
  if (pc::GetIntVec(0x0C) != pc::CodeAddress(TransmitIsr)) savedVector = pc::GetIntVec(0x0C);
  pc::SetIntVec(0x0C, pc::CodeAddress(TransmitIsr));
  pc::OutPort(0x21, pc::InPort(0x21) & ~0x10);
  pc::OutPort(kBase + 2, fcr);
  pc::OutPort(kBase + 1, 0x02);
}

// The handler's own bus time before it notes a cause: its first IIR read
// repeats the last read of the handler before (a polling read, a cycle).
constexpr uint64_t kHandlerBusNs = 1000;

// The cause came at its machine time, the handler's bus time after it.
void ExpectAt(const Seen& s, uint64_t due) {
  EXPECT_GE(s.board, due);
  EXPECT_LE(s.board, due + kHandlerBusNs);
}

std::string Text(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + i % 26);
  return s;
}

struct Case {
  const char* name;
  pc::UartType type;
  uint32_t baud;
  uint8_t fcr;
};
const Case kCases[] = {
    {"16450 at 9600", pc::UartType::U16450, 9600, 0x00},
    {"16450 at 38400", pc::UartType::U16450, 38400, 0x00},
    {"16550A, FIFO on, at 38400", pc::UartType::U16550A, 38400, 0x01},
    {"16450 at 115200", pc::UartType::U16450, 115200, 0x00},
};

// The host's clock held by the test: the host "wakes" when the test moves
// it, as after a sleep of a burst's length.
class BurstTest : public ComFixture {
 protected:
  void TearDown() override {
    if (!seen.empty()) pc::SetIntVec(0x0C, savedVector);
    ComFixture::TearDown();
  }
};

// Each cause at its machine time, the first two (ETBEI on an empty
// holding register, then the first character straight into the shift
// register) at the start, then one a character time; LSR at each shows
// THRE with the shift register busy. The board never runs more than a
// burst ahead of the host, and the line carries exactly its rate.
TEST_F(BurstTest, CharacterTimesRunAheadOfASleepingHost) {
  constexpr size_t kChars = 40;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Wire(c.type, c.baud, true);
    uint64_t charNs = pc::UartCharNs(pc::BoardPort(0)->uart);
    StartOutput(Text(kChars), c.fcr);
    ASSERT_EQ(seen.size(), 2u);
    uint64_t t0 = seen[1].board;   // the first character's start
    std::string out;
    for (int wake = 0; wake < 10 && next <= kChars && pc::BoardPort(0)->uart.ier; ++wake) {
      while (pc::BoardRunToNextChar(UINT64_MAX)) {
        pc::ServiceInterrupts();
        EXPECT_LT(pc::BoardNanos(), now + pc::kBoardBurstChars * charNs) << "a burst at most";
      }
      out += line->TakeOutput();
      EXPECT_LE(out.size(), (wake + 1) * size_t(pc::kBoardBurstChars)) << "no faster than the line";
      now += pc::kBoardBurstChars * charNs;   // the host sleeps a burst
    }
    ASSERT_EQ(seen.size(), kChars + 1);
    EXPECT_EQ(seen[0].lsr & 0x60, 0x60);
    for (size_t k = 1; k < seen.size(); ++k) {
      SCOPED_TRACE(k);
      ExpectAt(seen[k], t0 + (k - 1) * charNs);
      EXPECT_EQ(seen[k].lsr & 0x60, 0x20);
    }
    // The host catches up: the last character has left, as the board's
    // time said it would.
    now = t0 + kChars * charNs;
    Step();
    EXPECT_EQ(In(5) & 0x60, 0x60);
    out += line->TakeOutput();
    EXPECT_EQ(out, text);
  }
}

// Nothing but a paced transmitter's character time runs ahead: the
// board's other moments keep their waits.
TEST_F(BurstTest, OnlyAPacedTransmitterRunsAhead) {
  Wire(pc::UartType::U16450, 38400, false);
  Out(0, 'a');
  EXPECT_FALSE(pc::BoardRunToNextChar(UINT64_MAX)) << "unpaced";
  Wire(pc::UartType::U16450, 38400, true);
  Out(4, 0x1B);   // loop-back
  Out(0, 'a');
  EXPECT_FALSE(pc::BoardRunToNextChar(UINT64_MAX)) << "loop-back";
  Wire(pc::UartType::U16450, 38400, true);
  Out(0, 'a');
  uint64_t due = now + pc::UartCharNs(pc::BoardPort(0)->uart);
  EXPECT_FALSE(pc::BoardRunToNextChar(due - 1)) << "past the limit the wait set";
  EXPECT_TRUE(pc::BoardRunToNextChar(due));
  EXPECT_EQ(pc::BoardNanos(), due);
  EXPECT_EQ(line->TakeOutput(), "a");
}

// Through the machine's waits on the host's own clock: the program gives
// its time away while its handler sends, and the host sleeps far fewer
// times than there are characters. Every cause that came while the board
// was ahead of the host came at exactly its machine time, none early.
class BurstWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::MachineReset(); }
  void TearDown() override {
    if (peer >= 0) close(peer);
    pc::SetIntVec(0x0C, savedVector);
    pc::MachineReset();
  }
  int peer = -1;
};

TEST_F(BurstWaitTest, TheHostSleepsOncePerBurst) {
  constexpr size_t kChars = 64;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    if (peer >= 0) close(peer);
    peer = sv[1];
    uint32_t baud = 0;
    std::string error;
    auto l = pc::OpenLine("fd:" + std::to_string(sv[0]) + ",paced,baud=" + std::to_string(c.baud),
                          baud, error);
    ASSERT_TRUE(l) << error;
    pc::SetUartType(c.type);
    pc::WireComPort(0, std::move(l), baud);
    pc::SetUartType(pc::UartType::U16550A);
    uint64_t charNs = pc::UartCharNs(pc::BoardPort(0)->uart);
    StartOutput(Text(kChars), c.fcr);
    int sleeps = 0;
    for (int i = 0; i < 100000 && !(next == kChars && (pc::InPort(kBase + 5) & 0x40)); ++i) {
      pc::WaitIdle();
      if (pc::WaitLastEnd() == pc::WaitEnd::kTime) ++sleeps;
    }
    ASSERT_EQ(seen.size(), kChars + 1);
    EXPECT_LE(sleeps, int(kChars / 4)) << "a sleep per character";
    // A host that wakes late makes the line wait, as on a PC whose handler
    // came late; within a burst (the board ahead of the host by more than
    // the handler's bus time) each cause follows the one before by exactly
    // a character time.
    auto isAhead = [](const Seen& s) { return s.board > s.host + kHandlerBusNs; };
    size_t ahead = 0;
    for (size_t k = 2; k < seen.size(); ++k) {
      SCOPED_TRACE(k);
      if (!isAhead(seen[k]) || !isAhead(seen[k - 1])) continue;
      ++ahead;
      EXPECT_EQ(seen[k].lsr & 0x60, 0x20);
      EXPECT_GE(seen[k].board + kHandlerBusNs, seen[k - 1].board + charNs);
      EXPECT_LE(seen[k].board, seen[k - 1].board + charNs + kHandlerBusNs);
    }
    EXPECT_GE(ahead, kChars / 2);
    pc::UnwireComPort(0);
    std::string got(kChars + 1, '\0');
    ssize_t n = read(peer, got.data(), got.size());
    EXPECT_EQ(got.substr(0, n > 0 ? size_t(n) : 0), text);
  }
}

}  // namespace
