// Program start-up: every room of the machine in its order, the signals
// first, so that none of them can kill the program while it starts.
#include "pc/console_machine.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/runtime_machine.h"

namespace pc {

void StartProgram(int argc, char** argv) {
  SignalsStartup();
  RuntimeStartup(argc, argv, SerialShutdown);
  FileFaultStartup();
  HeapStartup();
  BiosStartup();
  ClockStartup();
  ConsoleStartup();
  SerialStartup();
  RuntimeStarted();
}

}  // namespace pc
