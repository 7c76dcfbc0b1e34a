// The machine's waits: the facts gathered at each one, the decision how
// long to sleep, the one poll on every descriptor that can wake the
// machine, and the pass of the hardware after it.
#include "pc/wait.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <cerrno>

#include "pc/board.h"
#include "pc/clock.h"
#include "pc/console_front.h"
#include "pc/console_machine.h"
#include "pc/machine.h"
#include "pc/wait_engine.h"
#include "pc/runtime_machine.h"
#include "pc/stop.h"

namespace pc {

int64_t WaitSleepNs(const WaitFacts& f) {
  if (f.pending) return 0;
  if (f.inFlight && f.inFlightWaits < kWaitInFlightWaits) return 0;
  if (!f.gaveTime && f.quietPasses < kWaitSpinPasses) return 0;
  int64_t until = -1;
  for (int64_t at : {f.nextCharAt, f.clockAt, f.redrawAt, f.deadline})
    if (at >= 0 && (until < 0 || at < until)) until = at;
  int64_t ns = until < 0 ? kWaitLongestNs : until > f.now ? until - f.now : 0;
  // Input nothing announces (or bytes that stay in flight) is looked for
  // again soon.
  if ((f.blind || f.inFlight) && ns > kWaitBlindNs) ns = kWaitBlindNs;
  return ns;
}

bool WaitPollsDescriptors(const WaitFacts& f, int64_t sleepNs) {
  bool quietSpin = !f.gaveTime && f.quietPasses > 0 && f.quietPasses < kWaitSpinPasses;
  return sleepNs > 0 || f.pending || f.inFlight || f.keyboard || !quietSpin;
}

uint32_t WaitClock::Next(uint32_t now, bool changed) {
  uint32_t since = now - anchor_;   // wraps at midnight: then very large
  if (changed && mode_ != kHeartbeat) {
    // The display moved at this tick: the next second is 18 or 19 ticks on.
    mode_ = kLocked;
    anchor_ = now;
    return now + kTicksPerSecondLow;
  }
  switch (mode_) {
    case kLocked:
      if (since < kTicksPerSecondLow) return anchor_ + kTicksPerSecondLow;
      if (since < kTicksPerSecondHigh) return now + 1;
      break;   // the display did not move when it should have: learn again
    case kLearning:
      if (since < kTicksPerSecondHigh) return now + 1;
      mode_ = kHeartbeat;   // no display moves: once a second will do
      anchor_ = now;
      return now + kTicksPerSecondLow;
    case kHeartbeat:
      if (!changed && since < kTicksPerSecondLow) return anchor_ + kTicksPerSecondLow;
      if (!changed) {
        anchor_ = now;
        return now + kTicksPerSecondLow;
      }
      break;   // something moved, at a tick the heartbeat did not see: learn
    case kStart:
      break;
  }
  mode_ = kLearning;
  anchor_ = now;
  return now + 1;
}

namespace {

// A redraw of the sysop's terminal is throttled; one that is due comes
// within this time.
constexpr int64_t kRedrawNs = 30000000;
constexpr int kMaxFds = 1 + 2 * kComPorts + 1;

// The self-pipe that a signal handler writes to end a sleep at once, even
// when the signal comes between the look at the facts and the poll.
int wakeFds[2] = {-1, -1};
bool forkHandled = false;   // the child's handler is registered

// The machine's wait engine.
constexpr WaitEngine& engine = theMachine.wait;

// A forked child gets a pipe of its own at its first wait, or its signals
// would wake its parent.
void ForgetWakePipeInChild() {
  if (wakeFds[0] >= 0) {
    close(wakeFds[0]);
    close(wakeFds[1]);
  }
  wakeFds[0] = wakeFds[1] = -1;
}

void EnsureWakePipe() {
  if (wakeFds[0] >= 0) return;
  if (!forkHandled) {
    pthread_atfork(nullptr, nullptr, ForgetWakePipeInChild);
    forkHandled = true;
  }
  if (pipe2(wakeFds, O_NONBLOCK | O_CLOEXEC) != 0) wakeFds[0] = wakeFds[1] = -1;
}

void DrainWakePipe() {
  char buf[64];
  while (read(wakeFds[0], buf, sizeof buf) > 0) {
  }
}

// The host time of the next tick the program's clock use may notice.
int64_t ClockAt() {
  bool changed = engine.changes != engine.changesAtClock && engine.lastEnd == WaitEnd::kTime;
  engine.changesAtClock = engine.changes;
  return ClockTickHostNs(engine.clock.Next(ClockTickNow(), changed));
}

// Whether the caller's bytes came in since the last look, which starts the
// count of waits the program may take before it looks at them.
void NoteArrivals() {
  uint32_t arrivals = SerialArrivals();
  if (arrivals == engine.arrivalsSeen) return;
  engine.arrivalsSeen = arrivals;
  engine.waitsSinceArrival = 0;
}

// programLooks: the program tests for input when the wait returns (a
// keyboard test, a time slice), as it does not during a Delay.
WaitFacts Gather(bool gaveTime, bool programLooks, int64_t deadline) {
  WaitFacts f;
  f.gaveTime = gaveTime;
  f.quietPasses = engine.quietPasses;
  NoteArrivals();
  f.pending = con::gDumpRequested || StopRequested() ||
              (programLooks &&
               (con::KeyQueued() || engine.waitsSinceArrival < kWaitArrivalWaits));
  f.inFlight = SerialInFlight();
  engine.inFlightWaits = f.inFlight ? engine.inFlightWaits + 1 : 0;
  f.inFlightWaits = engine.inFlightWaits;
  f.blind = SerialBlind();
  f.keyboard = ConsoleWaitFd() >= 0;
  f.now = int64_t(HostMonotonicNanos());
  f.nextCharAt = BoardNextCharDueNs();
  f.clockAt = engine.waitsSinceClockRead <= kClockMemory ? ClockAt() : -1;
  ++engine.waitsSinceClockRead;
  f.redrawAt = con::TerminalActive() && con::TakeDirty(false) ? f.now + kRedrawNs : -1;
  f.deadline = deadline;
  return f;
}

// One wait: the decision, the poll, and what the ready descriptors bring.
// Returns true when the console's keys may have come (or a signal did).
bool Block(const WaitFacts& f) {
  int64_t ns = WaitSleepNs(f);
  EnsureWakePipe();
  // What the program sent goes out before the machine sleeps or looks.
  SerialBeforeSleep();
  if (!WaitPollsDescriptors(f, ns)) {
    engine.lastEnd = WaitEnd::kLooked;
    return false;
  }
  pollfd fds[kMaxFds];
  int n = 0;
  fds[n++] = pollfd{wakeFds[0], POLLIN, 0};
  int keys = ConsoleWaitFd();
  int keysAt = keys >= 0 ? n : -1;
  if (keys >= 0) fds[n++] = pollfd{keys, POLLIN, 0};
  int linesAt = n;
  n += SerialWaitFds(fds + n, kMaxFds - n);
  timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
  int ready = ppoll(fds, nfds_t(n), &ts, nullptr);
  if (ns > 0) ClockWoke();
  if (ready < 0) {
    engine.lastEnd = WaitEnd::kSignal;
    for (int i = 0; i < n; ++i) fds[i].revents = 0;
    return errno == EINTR;
  }
  bool signalled = fds[0].revents != 0;
  if (signalled) DrainWakePipe();
  engine.lastEnd = signalled ? WaitEnd::kSignal
                   : ready > 0 ? WaitEnd::kDescriptor
                   : ns == 0   ? WaitEnd::kLooked
                               : WaitEnd::kTime;
  SerialWoken(fds + linesAt);
  return signalled || (keysAt >= 0 && fds[keysAt].revents != 0);
}

// Instead of a sleep until a paced line's next character time, the board
// runs ahead of the host to it, and on through the character times after
// it, each pass and each interrupt at its own machine time, until it is a
// burst ahead (BoardRunToNextChar), a caller's byte comes in, or something
// else would fall due: the next tick of the BIOS clock (so that the count
// the program reads is the one of the board's time), a redraw, the waiting
// call's end. The sleep after the burst lasts until the host has caught
// up. A burst begins at a sleep's end, or in place of a sleep while the
// board is less than half a burst ahead (an echo on a quiet line: at
// once), so that a burst's tail does not run on as bursts of one.
// True if it ran.
bool RunAhead(const WaitFacts& f, int firstChars) {
  if (f.nextCharAt < 0) return false;
  int64_t now = int64_t(HostMonotonicNanos());
  int64_t until = ClockTickHostNs(ClockTickNow() + 1);
  for (int64_t at : {f.clockAt, f.redrawAt, f.deadline})
    if (at >= 0 && at < until) until = at;
  if (until - now <= 1) return false;
  uint64_t limit = HostNanos() + uint64_t(until - now - 1);
  uint32_t arrivals = SerialArrivals();
  bool ran = false;
  // Two steps a character at most: the shift register, a delayed THRE.
  for (int i = 0; i < 2 * kBoardBurstChars &&
                  BoardRunToNextChar(limit, i == 0 ? firstChars : kBoardBurstChars);
       ++i) {
    ServiceInterrupts();
    ran = true;
    if (SerialArrivals() != arrivals) break;   // the program sees the caller's byte now
  }
  return ran;
}

// The machine's pass after a wait: keys, bytes between the lines and the
// UARTs, interrupts, and the console's chores.
void Pass(bool keysMayHaveCome) {
  CheckStopRequest();
  if (keysMayHaveCome) {
    if (con::TerminalActive())
      con::TerminalPoll();
    else
      con::KeyboardPoll();
  }
  BoardTransfer(true);
  ServiceInterrupts();
  con::LogFlush();
  con::Housekeeping();
}

void Wait(bool gaveTime, bool programLooks, int64_t deadline) {
  WaitFacts f = Gather(gaveTime, programLooks, deadline);
  bool keys;
  bool ranAhead = WaitSleepNs(f) > 0 && RunAhead(f, kBoardBurstChars / 2);
  if (ranAhead) {
    engine.lastEnd = WaitEnd::kLooked;
    keys = f.keyboard;   // the next keyboard test still sees a key typed now
  } else {
    keys = Block(f);
    // A sleep that ran out at a paced line's character time: the burst
    // starts with it.
    ranAhead = engine.lastEnd == WaitEnd::kTime && RunAhead(f, kBoardBurstChars);
  }
  Pass(keys);
  // What the burst moved is the machine's own doing, not a change the
  // program's next pass has to answer: that pass may count as quiet.
  if (ranAhead) engine.changesAtPass = engine.changes;
  NoteArrivals();
  if (engine.waitsSinceArrival < kWaitArrivalWaits) ++engine.waitsSinceArrival;
}

}  // namespace

void WaitIdle() {
  engine.quietPasses = 0;
  engine.changesAtPass = engine.changes;
  Wait(true, true, -1);
}

void WaitPolled() {
  if (engine.changes != engine.changesAtPass || con::KeyQueued())
    engine.quietPasses = 0;
  else if (engine.quietPasses < kWaitSpinPasses)
    ++engine.quietPasses;
  engine.changesAtPass = engine.changes;
  Wait(false, true, -1);
  if (engine.quietPasses >= kWaitSpinPasses) engine.quietPasses = 0;   // it slept: spin afresh
}

void WaitUntil(int64_t deadline) { Wait(true, false, deadline); }

void WaitNoteChange() { ++engine.changes; }

WaitEnd WaitLastEnd() { return engine.lastEnd; }

void WaitNoteClockRead() { engine.waitsSinceClockRead = 0; }

void WaitWakeFromSignal() {
  int saved = errno;
  if (wakeFds[1] >= 0) {
    char c = 0;
    ssize_t ignored = write(wakeFds[1], &c, 1);
    (void)ignored;
  }
  errno = saved;
}

}  // namespace pc
