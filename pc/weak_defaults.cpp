// Stand-ins for services of the console and the serial hardware, so that
// the machine layer links on its own (for example in a test that needs
// neither). The console and serial modules define the real ones, which
// take precedence over these weak definitions.
#include <time.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/cpu.h"
#include "pc/internal.h"

namespace pc {

__attribute__((weak)) void ConsoleStartup() {}
__attribute__((weak)) void ConsoleShutdown() {}
__attribute__((weak)) int ConsoleWaitFd() { return -1; }
__attribute__((weak)) void SerialStartup() {}
__attribute__((weak)) bool SerialUsesStdio() { return false; }
__attribute__((weak)) void SerialShutdown() {}
__attribute__((weak)) void SerialWaitFds(std::vector<int>& fds) { fds.clear(); }
__attribute__((weak)) void SerialPoll() {}
// No resident FOSSIL driver: registers come back unchanged.
__attribute__((weak)) void FossilInt14(Registers&) {}
__attribute__((weak)) void ServiceInterrupts() {}

__attribute__((weak)) void IdleWait() {
  timespec ts{0, 5 * 1000 * 1000};
  nanosleep(&ts, nullptr);
}

// Without a console the local screen is standard output.
__attribute__((weak)) void ConWriteLine(const std::string& s) {
  std::fputs(s.c_str(), stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

__attribute__((weak)) uint16_t* ScreenCells() {
  static uint16_t cells[kScreenCols * kScreenRows] = {};
  return cells;
}
__attribute__((weak)) void ScreenChanged() {}

}  // namespace pc
