// Stopping a run inside any file call, for the tests of what survives a
// crash: PC_FAULT_AT=N kills the process with SIGKILL at its N-th file
// call, before the call does anything; PC_FAULT_TRACE=path appends one line
// per file call ("N call name") to path, so that a test can find the calls
// of the step it wants to interrupt.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/dos.h"
#include "pc/runtime_machine.h"
#include "pc/settings.h"

namespace pc {

namespace {

unsigned long callCount = 0;
unsigned long killAt = 0;    // 0: never
int traceFd = -1;

int CountCall(const char* call, const std::string& dosName) {
  ++callCount;
  if (traceFd >= 0) {
    std::string line = std::to_string(callCount) + " " + call + " " + dosName + "\n";
    ssize_t n = write(traceFd, line.data(), line.size());
    (void)n;
  }
  if (killAt != 0 && callCount == killAt) raise(SIGKILL);
  return 0;
}

}  // namespace

void FileFaultStartup() {
  const char* at = SettingValue(Setting::kFaultAt);
  const char* trace = SettingValue(Setting::kFaultTrace);
  if (at && *at) killAt = std::strtoul(at, nullptr, 10);
  if (trace && *trace) {
    traceFd = open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  }
  if (killAt != 0 || traceFd >= 0) FileCallProc = CountCall;
}

}  // namespace pc
