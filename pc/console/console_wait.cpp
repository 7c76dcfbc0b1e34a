// Start-up and shutdown of the console, and the console's calls that
// wait: KeyPressed, ReadKey, ConReadLine, Delay, IdleWait. How long each
// may block is the machine's wait engine's decision (wait.h); a SIGUSR1
// screen-dump request is answered at once (the signal ends a sleep).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/console_machine.h"
#include "pc/settings.h"
#include "pc/stop.h"
#include "pc/wait.h"

namespace pc {

namespace con {

volatile sig_atomic_t gDumpRequested = 0;

namespace {

bool started = false;
unsigned soundHz = 0;
constexpr size_t kLineMax = 255;

void OnDumpSignal(int) {
  gDumpRequested = 1;
  WaitWakeFromSignal();
}

void InstallDumpSignal() {
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

// A forked child must not write the parent's pending log bytes a second time.
void FlushBeforeFork() { LogFlush(); }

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

void ConsoleSignalsStartup() { con::InstallDumpSignal(); }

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

  // Keys that were meant to come from a file that cannot be read would
  // leave a headless session waiting for ever.
  if (const char* keys = SettingValue(Setting::kKeyboard)) {
    int fd = open(keys, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) SettingError(std::string("PC_KEYBOARD: cannot open ") + keys + ": " + std::strerror(errno));
    close(fd);
  }
  const char* mode = SettingValue(Setting::kConsole);
  bool headless = (mode && std::strcmp(mode, "none") == 0) || !isatty(STDIN_FILENO) ||
                  !isatty(STDOUT_FILENO) || SerialUsesStdio();
  std::string refusal;
  if (headless || !con::TerminalStart(refusal)) {
    // The sysop learns why the screen stays empty; the session goes on
    // with a headless console.
    if (!refusal.empty()) std::fprintf(stderr, "%s\n", refusal.c_str());
    con::TerminalStop();
    con::KeyboardOpen(SettingValue(Setting::kKeyboard));
  }
  con::FilesOpen(SettingValue(Setting::kScreen), SettingValue(Setting::kConsoleLog));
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

int ConsoleWaitFd() {
  if (con::KeyRoom() < 2) return -1;   // no room for a key: the keys wait
  return con::TerminalActive() ? con::TerminalFd() : con::KeyboardFd();
}

bool KeyboardPresent() { return con::TerminalActive() || con::KeyboardFd() >= 0 || con::KeyQueued(); }

bool KeyPressed() {
  WaitPolled();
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
  for (uint64_t now = MachineMillis(); now < end; now = MachineMillis()) {
    double rate = ClockRate() > 0 ? ClockRate() : 1.0;
    WaitUntil(int64_t(HostMonotonicNanos()) + int64_t(double(end - now) * 1e6 / rate) + 1);
  }
}

void Sound(unsigned hz) {
  if (hz != 0 && con::soundHz == 0) con::TerminalBeep();
  con::soundHz = hz;
}

void NoSound() { con::soundHz = 0; }

void IdleWait() { WaitIdle(); }

void FlushConsole() {
  con::LogFlush();
  con::DumpScreen();
  if (con::TerminalActive()) con::TerminalDraw(true);
}

}  // namespace pc
