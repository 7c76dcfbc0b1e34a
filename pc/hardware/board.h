// The serial side of the PC's board: which COM ports have a UART, at which
// address and IRQ, and the connection behind each. Shared by the port bus
// (interrupts.cpp), the board itself and the FOSSIL driver.
#pragma once
#include <cstdint>
#include <memory>

#include "pc/line.h"
#include "pc/uart.h"

namespace pc {

constexpr int kComPorts = 8;

struct ComWire {
  std::unique_ptr<Line> line;
  Uart uart;
  uint16_t base = 0;
  uint8_t irq = 0;
  uint32_t baud = 38400;   // the speed the host left the line at
  bool carrier = false;    // carrier as last passed to the UART's modem inputs
  int modemInputs = -1;    // the device's own modem inputs as last passed (-1: none)
  uint32_t frame = 0;      // divisor and LCR as last passed to the line (SetFrame)
  bool holding = false;    // an unpaced transmitter's newest character is held back,
  uint32_t heldAt = 0;     // since this step of the hardware
  bool refused = false;    // the connection refused the shift register's character:
                           // it goes when the connection has room
  uint64_t breakSince = 0; // the board's time when LCR's break bit was set
  bool drivesIrq = false;  // the UART's interrupt output as counted on its IRQ line
};

ComWire* BoardPort(int index);   // nil when the port is not wired

// UART register access through the bus; false when no UART answers there.
bool BoardRead(uint16_t port, uint8_t& value);
bool BoardWrite(uint16_t port, uint8_t value);
// One step of the hardware: time passes in the UARTs, carrier changes,
// transmitted bytes out to the lines, received bytes into the UARTs (or
// the FOSSIL's buffers). fromWait: the program waits, so an unpaced
// transmitter's held character goes out now, however short its hold
// (until then a break set in LCR may still swallow it).
void BoardTransfer(bool fromWait = false);
// The same at a port access, when it is due: at once when something
// changed that the lines or UARTs must answer (BoardNoteChange), otherwise
// every few accesses, which keeps the cost of a register access small. A
// step with nothing to do is a decrement and a test.
void BoardStep();
// Something changed that the lines or UARTs must answer: the next step looks.
void BoardNoteChange();

// Takes the events whose place in the line's input has come (Read stops
// before each) and drops them: for the FOSSIL driver, which has no break
// to report. A UART takes a break as a received character (BI).
void BoardLineEvents(ComWire& w);

// The host CLOCK_MONOTONIC time in ns at which some UART's next character
// time ends (a received character becomes available, a transmitted one
// leaves the shift register, a character time-out falls due) or the
// FOSSIL driver's next received character comes (or, paced, its next sent
// one leaves), or -1 when nothing is counting.
int64_t BoardNextCharDueNs();

// A paced line's character times run in bursts: rather than sleep until
// each, the wait engine runs the board ahead of the host to it, and sleeps
// only once the board is this many character times ahead. The caller gets
// the line's rate, a FIFO's worth at a time.
constexpr int kBoardBurstChars = 16;
// When the next thing any port has due (BoardNextCharDueNs) is a paced
// transmitter's character time (a character leaves the shift register, a
// delayed THRE interrupt comes), no later than limit (host ns) and less
// than chars of its line's character times ahead of the host: the board's
// time moves on to it and the board makes its pass there, as a wait's
// pass at that moment would. False (nothing done) otherwise.
bool BoardRunToNextChar(uint64_t limit, int chars = kBoardBurstChars);

// The board's time (host ns) as of the last register access or step of
// the hardware: the host clock, or ahead of it by the bus cycles of a run
// of accesses faster than the PC's bus could make them.
uint64_t BoardNanos();

// A read brought a caller's bytes in (to a UART or to the FOSSIL driver's
// buffer) or a carrier changed: counted for SerialArrivals.
void BoardNoteArrival();

// fossil.cpp: the resident driver's share of a port. FossilTransfer moves
// the port's bytes when the driver has the port initialised and answers
// true, so that the UART gets no input meanwhile.
bool FossilTransfer(int index, ComWire& wire, uint64_t now);
// Ports on which the driver has work (initialised, or output still queued),
// one bit each: only these need FossilTransfer, which keeps the per-access
// cost small.
uint8_t FossilBusyPorts();
// The driver has the port initialised: the port's input goes to it, not
// to the UART.
bool FossilHasInput(int index);
// Of such a port: how many characters the line can bring into the
// driver's buffer now (as fast as the line carries them, and as far as
// there is room), and when the next can come (0: never, the buffer is full).
int FossilInputDue(int index, uint64_t now);
uint64_t FossilInputDueNs(int index);
// On a paced line: when the next character of the driver's output buffer
// leaves for the line (0: none waits).
uint64_t FossilOutputDueNs(int index);
void FossilPortReset(int index);
// The port is unwired (the program ends): the resident driver still sends
// what its output buffer holds.
void FossilPortEnd(int index, ComWire& wire);

}  // namespace pc
