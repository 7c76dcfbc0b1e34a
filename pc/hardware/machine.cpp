// Program start-up, every room of the machine in its order (the signals
// first, so that none of them can kill the program while it starts), and
// the machine's reset between the runs of tests and fuzz targets.
#include "pc/board.h"
#include "pc/console_machine.h"
#include "pc/cpu.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/runtime.h"
#include "pc/runtime_machine.h"
#include "pc/serial.h"

namespace pc {

constinit Machine theMachine;

ClockState& TheClock() { return theMachine.clock; }

void MachineReset() {
  for (int i = 0; i < kComPorts; ++i) UnwireComPort(i);
  UartType type = theMachine.board.uartType;   // a setting (PC_UART), not state
  theMachine.board = Board();
  theMachine.board.uartType = type;
  theMachine.wait = WaitEngine();
  theMachine.clock.ticks = ClockTicks();
  PicReset();
  EnableInterrupts();
}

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
