// Stop requests from outside the program: SIGTERM and SIGINT, and SIGHUP
// when no COM port is wired (the sysop's terminal went away; with a caller
// on a line, SIGHUP is loss of carrier instead). The first request ends the
// program at its next wait through the exit chain, so the player record,
// the account and the drop file go back to the host game as on any other
// orderly end; a second request ends the process at once.
#include <signal.h>

#include "pc/internal.h"
#include "pc/runtime.h"
#include "pc/serial.h"

namespace pc {

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStopSignal(int sig) {
  if (stopRequested) {
    ConsoleEmergencyRestore();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  stopRequested = 1;
}

void Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void StopSignalsStartup() {
  stopRequested = 0;
  Install(SIGTERM);
  Install(SIGINT);
  bool anyLine = false;
  for (int i = 0; i < 8; ++i) anyLine = anyLine || ComPortWired(i);
  if (!anyLine) Install(SIGHUP);
}

void CheckStopRequest() {
  if (!stopRequested || Halting()) return;
  stopRequested = 0;
  Halt(0);
}

}  // namespace pc
