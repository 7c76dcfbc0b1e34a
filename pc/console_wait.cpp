// Start-up and shutdown of the console, the keyboard and every wait:
// KeyPressed, ReadKey, ConReadLine, Delay, IdleWait. Waits keep the
// caller's line moving (SerialPoll, ServiceInterrupts) and answer a
// SIGUSR1 screen-dump request at once (the signal ends a sleep).
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/cpu.h"
#include "pc/internal.h"

namespace pc {

namespace con {

volatile sig_atomic_t gDumpRequested = 0;

namespace {

bool started = false;
unsigned soundHz = 0;
constexpr int kIdleMs = 5;
constexpr size_t kLineMax = 255;

void OnDumpSignal(int) { gDumpRequested = 1; }

void InstallDumpSignal() {
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

// A forked child must not write the parent's pending log bytes a second time.
void FlushBeforeFork() { LogFlush(); }

void PollKeys() {
  if (TerminalActive())
    TerminalPoll();
  else
    KeyboardPoll();
}

// One pass of the machine while the program waits.
void WaitPass() {
  CheckStopRequest();
  PollKeys();
  SerialPoll();
  ServiceInterrupts();
  LogFlush();
  Housekeeping();
}

void SleepMs(double ms) {
  if (ms <= 0) return;
  timespec ts{time_t(ms / 1000), long((ms - double(time_t(ms / 1000)) * 1000) * 1e6)};
  nanosleep(&ts, nullptr);
}

}  // namespace

void Housekeeping() {
  if (gDumpRequested) {
    gDumpRequested = 0;
    LogFlush();
    DumpScreen();
  }
  if (TerminalActive()) TerminalDraw(false);
}

}  // namespace con

void ConsoleStartup() {
  static bool atforkDone = false;
  if (!atforkDone) {
    pthread_atfork(con::FlushBeforeFork, nullptr, nullptr);
    atforkDone = true;
  }
  // A second start-up in the same process (tests) begins afresh.
  con::KeyboardClose();
  con::FilesClose();
  con::ClearKeys();
  con::ResetScreen();
  con::soundHz = 0;

  const char* mode = std::getenv("PC_CONSOLE");
  bool headless = (mode && std::strcmp(mode, "none") == 0) || !isatty(STDIN_FILENO) ||
                  !isatty(STDOUT_FILENO) || SerialUsesStdio();
  if (headless || !con::TerminalStart()) {
    con::TerminalStop();
    con::KeyboardOpen(std::getenv("PC_KEYBOARD"));
  }
  con::FilesOpen(std::getenv("PC_SCREEN"), std::getenv("PC_CONSOLE_LOG"));
  con::InstallDumpSignal();
  con::started = true;
}

void ConsoleShutdown() {
  if (!con::started) return;
  con::started = false;
  con::LogFlush();
  con::DumpScreen();
  con::TerminalStop();
  con::KeyboardClose();
  con::FilesClose();
}

int ConsoleWaitFd() { return con::TerminalActive() ? con::TerminalFd() : con::KeyboardFd(); }

bool KeyPressed() {
  con::WaitPass();
  return con::KeyQueued();
}

char ReadKey() {
  // IdleWait ends with a pass of the machine: after it the queue is current.
  for (bool ready = KeyPressed(); !ready; ready = con::KeyQueued()) IdleWait();
  return char(con::PopKey());
}

std::string ConReadLine() {
  std::string line;
  for (;;) {
    uint8_t k = uint8_t(ReadKey());
    if (k == 0) {
      ReadKey();   // an extended key's scan code: no place in a line
    } else if (k == 13) {
      ConWrite("\r\n");
      return line;
    } else if (k == 8) {
      if (!line.empty()) {
        line.pop_back();
        ConWrite("\b \b");
      }
    } else if (k >= 32 && line.size() < con::kLineMax) {
      line += char(k);
      ConWrite(char(k));
    }
  }
}

void Delay(unsigned ms) {
  uint64_t end = MachineMillis() + ms;
  for (;;) {
    uint64_t now = MachineMillis();
    if (now >= end) break;
    double rate = ClockRate() > 0 ? ClockRate() : 1.0;
    double realMs = double(end - now) / rate;
    con::SleepMs(realMs < con::kIdleMs ? realMs : con::kIdleMs);
    SerialPoll();
    ServiceInterrupts();
    con::Housekeeping();
    CheckStopRequest();
  }
}

void Sound(unsigned hz) {
  if (hz != 0 && con::soundHz == 0) con::TerminalBeep();
  con::soundHz = hz;
}

void NoSound() { con::soundHz = 0; }

// How long an idle wait sleeps when nothing wakes it. Right after activity
// it sleeps briefly, so that a program idling between bursts of work keeps
// its pace; after about 100 ms of quiet somewhat longer; and once the
// machine has been quiet for about a second, up to a quarter of a second.
// Input on a line or the keyboard, or a signal, ends any sleep at once, so
// keys are answered as fast as ever; a quarter of a second is the most a
// timer or the once-a-second time display can fall behind. With the clock
// running fast, a quarter of a second would be many machine seconds: the
// sleeps stay short. So they do while the hardware has bytes in flight or
// the terminal a redraw pending, which no descriptor would announce.
constexpr int kShortIdleMs = con::kIdleMs, kShortWaits = 20;
constexpr int kMediumIdleMs = 20, kMediumWaits = 60;
constexpr int kLongIdleMs = 250;
constexpr int kMaxPassesInFlight = 64;

static int IdleSleepMs(int emptyWaits) {
  if (emptyWaits < kShortWaits) return kShortIdleMs;
  if (emptyWaits < kMediumWaits || ClockRate() > 1.0 || !SerialQuiet() ||
      (con::TerminalActive() && con::TakeDirty(false)))
    return kMediumIdleMs;
  return kLongIdleMs;
}

void IdleWait() {
  // Input that came in after the end of the previous wait came in a pass
  // the program made after it last looked: it has not seen it yet.
  static uint32_t arrivalsSeen = 0;
  if (!con::KeyQueued()) {
    static std::vector<int> fds;
    SerialWaitFds(fds);   // starts the list afresh
    int kb = ConsoleWaitFd();
    if (kb >= 0) fds.push_back(kb);
    pollfd pfds[16];
    nfds_t n = 0;
    for (int fd : fds)
      if (fd >= 0 && n < 16) pfds[n++] = pollfd{fd, POLLIN, 0};
    static int emptyWaits = 0;
    int ms = IdleSleepMs(emptyWaits);
    // Passes without a sleep while bytes are in flight, but only a bounded
    // number in a row: an interrupt the program keeps masked must not make
    // the wait spin.
    static int passesInFlight = 0;
    bool inFlight = SerialInFlight();
    passesInFlight = inFlight ? passesInFlight + 1 : 0;
    bool unseenInput = SerialArrivals() != arrivalsSeen;
    if (con::gDumpRequested || unseenInput || (inFlight && passesInFlight <= kMaxPassesInFlight))
      ms = 0;
    if (ms > 0) SerialBeforeSleep();
    if (poll(pfds, n, ms) != 0)
      emptyWaits = 0;   // input, or a signal
    else if (emptyWaits < kMediumWaits)
      ++emptyWaits;
  }
  con::WaitPass();
  arrivalsSeen = SerialArrivals();
}

void FlushConsole() {
  con::LogFlush();
  con::DumpScreen();
  if (con::TerminalActive()) con::TerminalDraw(true);
}

}  // namespace pc
