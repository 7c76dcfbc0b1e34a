// Stop requests from outside the program: SIGTERM, SIGINT and SIGHUP. A
// request is taken at the program's next wait: by StopProc when the program
// has one (the door ends the session through its own exits, so the player
// record, the account and the drop file go back to the host game), else by
// Halt(0) through the exit chain. SIGHUP also drops the carrier of every
// line, as a modem's hang-up does. A second request while the first is
// still waiting or being dealt with ends the process at once.
#include <signal.h>

#include "pc/console_machine.h"
#include "pc/line_fd.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/runtime_machine.h"
#include "pc/stop.h"
#include "pc/wait.h"

namespace pc {

StopHandler StopProc = nullptr;

namespace {

// 0: none; 1 + the signal's StopRequest: waiting; -1: being dealt with.
volatile sig_atomic_t stopState = 0;

void OnStopSignal(int sig) {
  if (stopState != 0) {
    ConsoleEmergencyRestore();
    LineRestoreTerminals();
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  StopRequest r = sig == SIGHUP  ? StopRequest::Hangup
                  : sig == SIGINT ? StopRequest::Interrupt
                                  : StopRequest::Terminate;
  if (sig == SIGHUP) lineHangupSignal = 1;
  stopState = 1 + int(r);
  WaitWakeFromSignal();
}

void Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

void StopSignalsStartup() {
  stopState = 0;
  StopProc = nullptr;
  Install(SIGTERM);
  Install(SIGINT);
  Install(SIGHUP);
}

bool StopRequested() { return stopState > 0; }

void SignalsStartup() {
  LineInstallSignals();
  StopSignalsStartup();
  ConsoleSignalsStartup();
}

void CheckStopRequest() {
  if (stopState <= 0 || Halting()) return;
  StopRequest r = StopRequest(stopState - 1);
  stopState = -1;
  StopHandler handler = StopProc;
  if (!handler) Halt(0);
  handler(r);
  stopState = 0;   // the program chose to carry on
}

}  // namespace pc
