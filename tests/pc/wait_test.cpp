// The machine's waits: the decision how long to sleep, the facts the
// hardware gives it, and the engine woken by a key, a signal or its time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/console_machine.h"
#include "pc/machine.h"
#include "pc/line.h"
#include "pc/pic.h"
#include "pc/serial.h"
#include "pc/wait.h"

namespace {

constexpr uint16_t kBase = 0x3F8;   // COM1, IRQ 4
constexpr int64_t kNow = 1000000000, kMs = 1000000;

// The facts of a wait at kNow with nothing else to tell.
pc::WaitFacts FactsAt(bool gaveTime, int quietPasses) {
  pc::WaitFacts f;
  f.gaveTime = gaveTime;
  f.quietPasses = quietPasses;
  f.now = kNow;
  return f;
}

TEST(WaitDecisionTest, HowLongTheMachineMaySleep) {
  auto gave = [] { return FactsAt(true, 0); };
  struct Case {
    const char* what;
    pc::WaitFacts f;
    int64_t ns;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto change, int64_t ns) {
    pc::WaitFacts f = gave();
    change(f);
    cases.push_back({what, f, ns});
  };
  add("nothing due: until a descriptor wakes it, or the longest sleep",
      [](pc::WaitFacts&) {}, pc::kWaitLongestNs);
  add("a tick due later than that",
      [](pc::WaitFacts& f) { f.clockAt = kNow + 10 * pc::kWaitLongestNs; }, 10 * pc::kWaitLongestNs);
  add("a key arrived while asleep: the program sees it now",
      [](pc::WaitFacts& f) { f.pending = true; f.clockAt = kNow + 40 * kMs; }, 0);
  add("a key arrived while spinning",
      [](pc::WaitFacts& f) { f.gaveTime = false; f.quietPasses = 2; f.pending = true; }, 0);
  add("spinning, a few quiet passes: spin on",
      [](pc::WaitFacts& f) { f.gaveTime = false; f.quietPasses = pc::kWaitSpinPasses - 1; }, 0);
  add("spinning, quiet long enough: sleep as after a time slice",
      [](pc::WaitFacts& f) {
        f.gaveTime = false;
        f.quietPasses = pc::kWaitSpinPasses;
        f.clockAt = kNow + 30 * kMs;
      }, 30 * kMs);
  add("a More pause: the prompt went out, the program reads the clock",
      [](pc::WaitFacts& f) { f.clockAt = kNow + 55 * kMs; }, 55 * kMs);
  add("a chat, the sysop typed a key",
      [](pc::WaitFacts& f) { f.pending = true; f.redrawAt = kNow + 30 * kMs; }, 0);
  add("a chat, both sides quiet: the next redraw of the sysop's screen",
      [](pc::WaitFacts& f) { f.redrawAt = kNow + 30 * kMs; f.clockAt = kNow + 50 * kMs; }, 30 * kMs);
  add("a signal's request waits", [](pc::WaitFacts& f) { f.pending = true; }, 0);
  add("a hang-up changed the carrier",
      [](pc::WaitFacts& f) { f.pending = true; f.deadline = kNow + 500 * kMs; }, 0);
  add("a Delay's end falls due",
      [](pc::WaitFacts& f) { f.deadline = kNow + 7 * kMs; f.clockAt = kNow + 20 * kMs; }, 7 * kMs);
  add("a Delay's end already passed", [](pc::WaitFacts& f) { f.deadline = kNow - 1; }, 0);
  add("the time display's next second (the next tick the program reads)",
      [](pc::WaitFacts& f) { f.clockAt = kNow + 12 * kMs; }, 12 * kMs);
  add("a paced line's next character comes first",
      [](pc::WaitFacts& f) { f.nextCharAt = kNow + 260000; f.clockAt = kNow + 12 * kMs; }, 260000);
  add("bytes in flight: pass again at once",
      [](pc::WaitFacts& f) { f.inFlight = true; f.inFlightWaits = 3; }, 0);
  add("bytes that stay in flight: short sleeps only",
      [](pc::WaitFacts& f) { f.inFlight = true; f.inFlightWaits = pc::kWaitInFlightWaits; },
      pc::kWaitBlindNs);
  add("a line no descriptor announces: short sleeps only",
      [](pc::WaitFacts& f) { f.blind = true; f.clockAt = kNow + 50 * kMs; }, pc::kWaitBlindNs);
  add("a line no descriptor announces, a tick sooner than that",
      [](pc::WaitFacts& f) { f.blind = true; f.clockAt = kNow + kMs; }, kMs);
  for (const Case& c : cases) EXPECT_EQ(pc::WaitSleepNs(c.f), c.ns) << c.what;
}

TEST(WaitDecisionTest, WhichWaitsPollTheDescriptors) {
  auto spin = [](int quiet) { return FactsAt(false, quiet); };
  struct Case {
    const char* what;
    pc::WaitFacts f;
    bool polls;
  };
  std::vector<Case> cases = {
      {"a pass that changed something", spin(0), true},
      {"the first quiet pass", spin(1), false},
      {"the last quiet pass before the sleep", spin(pc::kWaitSpinPasses - 1), false},
      {"quiet long enough: the sleep", spin(pc::kWaitSpinPasses), true},
  };
  auto add = [&](const char* what, auto change, bool polls) {
    pc::WaitFacts f = spin(3);
    change(f);
    cases.push_back({what, f, polls});
  };
  add("a time slice", [](pc::WaitFacts& f) { f.gaveTime = true; }, true);
  add("a key arrived", [](pc::WaitFacts& f) { f.pending = true; }, true);
  add("bytes in flight", [](pc::WaitFacts& f) { f.inFlight = true; }, true);
  add("the console's keys come through a descriptor", [](pc::WaitFacts& f) { f.keyboard = true; },
      true);
  for (const Case& c : cases)
    EXPECT_EQ(pc::WaitPollsDescriptors(c.f, pc::WaitSleepNs(c.f)), c.polls) << c.what;
  // A quiet pass whose sleep is already due (a tick that has come) polls.
  pc::WaitFacts due = spin(pc::kWaitSpinPasses);
  due.clockAt = kNow - 1;
  EXPECT_EQ(pc::WaitSleepNs(due), 0);
  EXPECT_TRUE(pc::WaitPollsDescriptors(due, 0));
}

// COM1 wired to one end of a socket pair; the test is the caller.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::MachineReset();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    peer = sv[1];
    uint32_t baud = 0;
    std::string error;
    auto line = pc::OpenLine("fd:" + std::to_string(sv[0]), baud, error);
    ASSERT_TRUE(line) << error;
    pc::WireComPort(0, std::move(line), baud);
  }
  void TearDown() override {
    if (peer >= 0) close(peer);
    pc::MachineReset();
  }
  // Polls the machine until the caller's bytes have reached the UART.
  bool ArriveInUart() {
    for (int i = 0; i < 2000; ++i) {
      pc::SerialPoll();
      if (pc::BoardPort(0)->uart.rx.Count() > 0) return true;
      pollfd p{peer, 0, 0};
      poll(&p, 1, 1);
    }
    return false;
  }

  int peer = -1;
};

TEST_F(WaitTest, ArrivalsAndBytesInFlight) {
  pc::SerialPoll();
  EXPECT_FALSE(pc::SerialInFlight()) << "an idle line";
  EXPECT_FALSE(pc::SerialBlind()) << "its input has a descriptor";
  uint32_t arrivals = pc::SerialArrivals();
  ASSERT_EQ(write(peer, "k", 1), 1);
  ASSERT_TRUE(ArriveInUart());
  EXPECT_NE(pc::SerialArrivals(), arrivals) << "the next wait must not sleep";
  EXPECT_EQ(pc::InPort(kBase), 'k');

  pc::OutPort(kBase, 'x');   // taken by the line, sent before the next sleep
  pc::WaitIdle();
  char got = 0;
  EXPECT_EQ(read(peer, &got, 1), 1);
  EXPECT_EQ(got, 'x');
}

// A byte below the FIFO's trigger level is announced only by the character
// time-out, four character times later: the wait knows when it falls due.
TEST_F(WaitTest, CharacterTimeOutFallsDueAfterFourCharacterTimes) {
  pc::OutPort(kBase + 2, 0xC1);   // FIFO on, trigger level 14
  pc::OutPort(kBase + 1, 0x01);   // received-data interrupt (OUT2 stays off)
  EXPECT_EQ(pc::BoardNextCharDueNs(), -1);
  ASSERT_EQ(write(peer, "k", 1), 1);
  ASSERT_TRUE(ArriveInUart());
  int64_t due = pc::BoardNextCharDueNs();
  int64_t charNs = int64_t(pc::UartCharNs(pc::BoardPort(0)->uart));
  EXPECT_GT(due, int64_t(pc::HostNanos()));
  EXPECT_LE(due, int64_t(pc::HostNanos()) + 4 * charNs);
  EXPECT_FALSE(pc::SerialInFlight()) << "nothing moves before then";
  while (int64_t(pc::HostNanos()) < due) {
    pollfd p{peer, 0, 0};
    poll(&p, 1, 1);
  }
  pc::SerialPoll();
  EXPECT_EQ(pc::InPort(kBase + 2) & 0x0F, 0x0C) << "IIR: character time-out";
  EXPECT_EQ(pc::BoardNextCharDueNs(), -1) << "raised: nothing more to count";
  EXPECT_EQ(pc::InPort(kBase), 'k');
  EXPECT_FALSE(pc::SerialInFlight());
  pc::OutPort(kBase + 1, 0x00);
  pc::OutPort(kBase + 2, 0x00);
}

TEST_F(WaitTest, InterruptWaitingForTheCpu) {
  pc::DisableInterrupts();
  pc::OutPort(0x21, pc::PicMask(0) & ~0x10);   // IRQ 4 open
  pc::PicSetRequest(4, true);
  EXPECT_TRUE(pc::SerialInFlight());
  pc::PicSetRequest(4, false);
  EXPECT_FALSE(pc::SerialInFlight());
}

// Input the line holds stays put (nothing in flight) while the receiver is
// full, and moves on as soon as the program makes room.
TEST_F(WaitTest, LineInputHeldBackByAFullReceiver) {
  std::string many(20, 'a');
  ASSERT_EQ(write(peer, many.data(), many.size()), ssize_t(many.size()));
  for (int i = 0; i < 2000 && pc::BoardPort(0)->uart.rx.Count() == 0; ++i) {
    pc::SerialPoll();
    pollfd p{peer, 0, 0};
    poll(&p, 1, 1);
  }
  ASSERT_TRUE(pc::BoardPort(0)->line->InputWaiting()) << "the UART without FIFO holds one byte";
  EXPECT_FALSE(pc::SerialInFlight()) << "no room: nothing moves until the program reads";
  EXPECT_EQ(pc::InPort(kBase), 'a');
  // The next byte follows a character time after the one before it.
  for (int i = 0; i < 2000 && pc::BoardPort(0)->uart.rx.Count() == 0; ++i) {
    pollfd p{peer, 0, 0};
    poll(&p, 1, 1);
    pc::ServiceInterrupts();
  }
  EXPECT_EQ(pc::BoardPort(0)->uart.rx.Count(), 1) << "the next byte moved in after the read";
}

TEST_F(WaitTest, FossilPortInputHeldByTheLine) {
  pc::SetFossilResident(true);
  pc::Registers r;
  r.ax = 0x0400;
  r.dx = 0;
  pc::Intr(0x14, r);
  ASSERT_EQ(r.ax, 0x1954);
  EXPECT_TRUE(pc::FossilHasInput(0));
  EXPECT_GT(pc::FossilInputDue(0, pc::HostNanos()), 0) << "a quiet line: a key comes at once";
  EXPECT_FALSE(pc::FossilHasInput(1)) << "not initialised";
  r.ax = 0x0500;
  r.dx = 0;
  pc::Intr(0x14, r);
  EXPECT_FALSE(pc::FossilHasInput(0));
}

TEST_F(WaitTest, LineWithoutDescriptorIsBlind) {
  pc::WireComPort(1, std::make_unique<pc::MemoryLine>(), 38400);
  EXPECT_TRUE(pc::SerialBlind()) << "nothing could wake a sleep for its input";
  pc::UnwireComPort(1);
  EXPECT_FALSE(pc::SerialBlind());
}

// With nothing due, the machine sleeps until a descriptor or a signal
// wakes it, or its longest sleep has passed. Whenever the key or the
// signal comes (during a sleep, or just before one), the wait that sees it
// is ended by it, not by its time.
TEST_F(WaitTest, AKeyFromTheCallerEndsASleep) {
  pc::SerialPoll();
  pc::WaitIdle();   // takes in what the start left
  std::thread caller([this] {
    usleep(20000);
    ASSERT_EQ(write(peer, "k", 1), 1);
  });
  for (int i = 0; i < 1000 && pc::BoardPort(0)->uart.rx.Count() == 0; ++i) pc::WaitIdle();
  caller.join();
  EXPECT_EQ(pc::WaitLastEnd(), pc::WaitEnd::kDescriptor);
  EXPECT_EQ(pc::InPort(kBase + 5) & 0x01, 0x01) << "the key is in the UART after the wait";
  EXPECT_EQ(pc::InPort(kBase), 'k');
}

// The program looks at what its serial port received once a pass of its
// key wait, and a pass may wait three times before that look (a keyboard
// test, then a time slice of two calls under OS/2). A key that came in,
// during a wait or between two, keeps the machine awake until three waits
// have ended: the time slice after the keyboard test that brought the key
// must not sleep with it unread.
TEST_F(WaitTest, AKeyThatCameInKeepsTheNextWaitsAwake) {
  pc::SerialPoll();
  pc::WaitIdle();   // takes in what the start left
  pc::WaitIdle();
  struct Case {
    const char* what;
    bool byWait;   // brought in by the keyboard test's wait, else by a pass between waits
  };
  for (const Case& c : {Case{"brought in by a wait", true}, Case{"between two waits", false}}) {
    ASSERT_EQ(write(peer, "k", 1), 1);
    if (c.byWait) {
      for (int i = 0; i < 1000 && pc::BoardPort(0)->uart.rx.Count() == 0; ++i) pc::WaitPolled();
      ASSERT_EQ(pc::BoardPort(0)->uart.rx.Count(), 1) << c.what;
    } else {
      ASSERT_TRUE(ArriveInUart()) << c.what;
      pc::WaitPolled();
      EXPECT_EQ(pc::WaitLastEnd(), pc::WaitEnd::kLooked) << c.what << ": the keyboard test";
    }
    for (const char* call : {"INT 2Fh AX=1680h", "INT 28h"}) {
      pc::WaitIdle();
      EXPECT_EQ(pc::WaitLastEnd(), pc::WaitEnd::kLooked) << c.what << ": the time slice, " << call;
    }
    EXPECT_EQ(pc::InPort(kBase), 'k') << c.what;
    pc::WaitIdle();
    pc::WaitIdle();
    EXPECT_EQ(pc::WaitLastEnd(), pc::WaitEnd::kTime) << c.what << ": read, the machine sleeps again";
  }
}

TEST_F(WaitTest, ASignalEndsASleep) {
  pc::ConsoleStartup();   // the dump signal's handler
  pc::WaitIdle();
  std::thread sysop([] {
    usleep(20000);
    kill(getpid(), SIGUSR1);
  });
  for (int i = 0; i < 1000 && pc::WaitLastEnd() != pc::WaitEnd::kSignal; ++i) pc::WaitIdle();
  sysop.join();
  EXPECT_EQ(pc::WaitLastEnd(), pc::WaitEnd::kSignal);
  pc::ConsoleShutdown();
}

TEST_F(WaitTest, ATimedWaitEndsAtItsTime) {
  int64_t start = int64_t(pc::HostMonotonicNanos());
  int64_t deadline = start + 30 * kMs;
  while (int64_t(pc::HostMonotonicNanos()) < deadline) pc::WaitUntil(deadline);
  EXPECT_GE(int64_t(pc::HostMonotonicNanos()), deadline);
}

}  // namespace

namespace {

// The tick the machine wakes at while the program reads the clock: each
// step is a call at a tick, with whether the passes since the previous
// wake changed something.
TEST(WaitClockTest, FollowsTheTimeDisplaysSecond) {
  struct Step {
    uint32_t now;
    bool changed;
    uint32_t wake;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"learns tick by tick until the display moves, then sleeps to its next second",
       {{100, false, 101}, {101, false, 102}, {102, true, 120}}},
      {"the display's next second at 18 ticks, or at 19",
       {{100, true, 118}, {105, false, 118}, {118, false, 119}, {119, true, 137}}},
      {"locked: a display that did not move by 19 ticks is learnt again",
       {{100, true, 118}, {118, false, 119}, {119, false, 120}, {120, false, 121}}},
      {"no display moves: once a second",
       {{0, false, 1}, {10, false, 11}, {19, false, 37}, {37, false, 55}, {40, false, 55}}},
      {"a heartbeat that finds a change learns the phase again",
       {{0, false, 1}, {19, false, 37}, {37, true, 38}, {38, true, 56}}},
      {"an early wake (a key) keeps the display's second",
       {{100, true, 118}, {104, false, 118}}},
      {"the count restarting at midnight",
       {{1573030, true, 1573048}, {3, false, 4}}},
  };
  for (const Case& c : cases) {
    pc::WaitClock clock;
    for (const Step& s : c.steps) EXPECT_EQ(clock.Next(s.now, s.changed), s.wake) << c.what << " at " << s.now;
  }
}

}  // namespace
