// The board's state, as the machine holds it, and the steps its two
// files share: board.cpp
// wires the ports and answers the machine's waits, board_hot.cpp runs the
// register accesses and the passes over the lines, the path every
// character takes.
#pragma once
#include <cstdint>

#include "pc/board.h"

namespace pc {

struct Board {
  ComWire* ports[kComPorts] = {};
  ComWire* wired[kComPorts] = {};   // the wired ports, packed, for the per-access loops
  int wiredCount = 0;
  int wiredIndex[kComPorts] = {};
  UartType uartType = UartType::U16550A;
  int wiredFds[kComPorts] = {};     // descriptors each wired line put in the last wait
  // The board's time: the host clock as the last step of the hardware read
  // it, plus a cycle of the I/O bus for every read that polled a register
  // since, where those have run ahead of the host. A read takes about a
  // microsecond of machine time on a PC's bus however fast the host runs
  // the program's loop, so a program polling LSR with interrupts off sees
  // a character time pass after as many reads as on a PC. Only polling
  // counts: the other accesses would run the board ahead of the host
  // whenever the program is busy (a menu redraw: milliseconds), and
  // characters it then receives would come that much late. Register reads
  // use it, so that an access costs no clock read of its own.
  uint64_t now = 0;
  uint64_t busCycleNs = 1000;       // one access in host time (PC_CLOCK_RATE shortens it)
  // The UART register the last access read, if nothing was written since:
  // a read of it again is a poll.
  uint16_t polledPort = 0;          // 0: none
  // The wired port the last register access was for: the program talks
  // to one port at a time, so it is looked at first.
  ComWire* lastWire = nullptr;
  // The steps of the hardware, counted: steps counts down to the next
  // look at the lines, from what it was set to (stepsArmed), and the steps
  // made before that setting are kept, so that a held character knows how
  // long it has been held.
  int steps = 0;
  int stepsArmed = 0;
  uint32_t stepsBefore = 0;
  // The board's wire from the UARTs' interrupt outputs to the 8259: ports
  // sharing an IRQ share the line, which is high while any of them drives
  // it. Each line keeps the count of the outputs driving it, so that an
  // output's change costs the same however many ports are wired.
  int irqDrivers[16] = {};
  // Counted by BoardNoteArrival, for SerialArrivals.
  uint32_t arrivals = 0;
};

// The host clock, or the board's time where the bus has run ahead of it:
// the board's time never goes back.
uint64_t BoardClock();

// Characters that have left the shift register go to the connection, as
// fast as it takes them; release: an unpaced transmitter's held character
// goes now.
void Transmit(ComWire& w, uint64_t now, bool release);
// The end of the line's use (DTR drops, the program ends): the UART still
// finishes the character in its shift register and what its holding
// register or FIFO holds, at once however the line is paced.
void FinishTransmitter(ComWire& w, uint64_t now);

inline uint8_t CarrierLevels(bool connected) { return connected ? kMsrDcd | kMsrDsr | kMsrCts : 0; }

// The divisor and LCR set the device's speed and frame (tty:).
void PassFrame(ComWire& w);

}  // namespace pc
