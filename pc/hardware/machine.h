// The machine on top of the rooms: the machine's state in one object,
// the serial hardware's start-up and its share of the machine's waits,
// the signals, the BIOS and the software interrupts' buffer.
#pragma once
#include <poll.h>

#include <cstdint>

#include "pc/board_state.h"
#include "pc/clock_state.h"
#include "pc/cpu.h"
#include "pc/pic_state.h"
#include "pc/wait_engine.h"

namespace pc {

// The PC's hardware state: the 8259 pair, the COM ports and their wiring,
// the wait engine's memory from one wait to the next, and the clock. Each
// piece's behaviour lives in its own file (pic.cpp; board.cpp and
// board_hot.cpp; wait.cpp; the run-time's clock.cpp, which reaches the
// clock through TheClock), which reaches its part of the one machine;
// MachineReset puts the whole back as the program starts.
struct Machine {
  PicPair pics;
  Board board;
  WaitEngine wait;
  ClockState clock;
};

// The program's machine, built before any code runs (it holds no
// constructor that could run in the wrong order).
extern Machine theMachine;

// Serial hardware (interrupts.cpp, pic.cpp, uart.cpp, board.cpp,
// fossil.cpp): PC_COM1..8, PC_UART, PC_FOSSIL; SIGHUP and SIGPIPE.
void SerialStartup();
void SerialShutdown();
// The wired lines' descriptors for a wait, at most max; returns the count.
int SerialWaitFds(pollfd* fds, int max);
// After the wait: every line with a descriptor found ready exchanges its
// bytes (fds as SerialWaitFds filled them, with the poll's answers).
void SerialWoken(const pollfd* fds);
// True when some wired line can receive input that no descriptor announces.
bool SerialBlind();
// True while the next pass of the machine would move bytes that no
// descriptor announces: an interrupt waits for the CPU, a UART holds bytes
// to send, its receive FIFO holds bytes below the trigger level and counts
// the polls to its character time-out, or a line holds input that its
// receiver has room for. An idle wait must not sleep then, or a key's echo
// would wait for the end of the sleep.
bool SerialInFlight();
// A count that grows whenever a caller's bytes come in or a carrier changes. A wait that finds
// it changed since the end of the previous wait must not sleep: the bytes
// came in a pass after the program last looked for input, so it has not
// seen them yet.
uint32_t SerialArrivals();
// Sends what the lines hold back before the machine sleeps.
void SerialBeforeSleep();
// Moves bytes between the lines and the UARTs / the FOSSIL buffers.
void SerialPoll();
// INT 14h: the resident FOSSIL driver (function 04h gets no 1954h answer
// when none is resident).
void FossilInt14(Registers& r);
// INT 14h function A0h (serial.h): the caller's window size.
void CallerWindowInt14(Registers& r);

// stop.cpp: SIGTERM, SIGINT and SIGHUP become stop requests, taken at the
// program's next wait by StopProc or Halt(0) (CheckStopRequest).
void StopSignalsStartup();
// True while a stop request waits to be taken.
bool StopRequested();
// Catches every signal the program uses (the stop signals, SIGHUP's loss
// of carrier, SIGUSR1's screen dump, SIGPIPE), first thing at start-up, so
// that none of them can kill the program while it starts.
void SignalsStartup();

// bios.cpp: the software interrupts other than 14h (10h, 11h, 15h, 21h,
// 28h, 2Fh) and the PC_DOS_VERSION, PC_TRUE_DOS_VERSION, PC_DESQVIEW,
// PC_WINDOWS answers.
void BiosInt(uint8_t intNo, Registers& r);
// Reads those four settings again (StartProgram; tests after setenv).
void BiosStartup();
// The cursor shape last set through INT 10h AH=01h: start line in the
// high byte, end line in the low byte.
uint16_t BiosCursorShape();

// machine.cpp: back to the machine as it starts, for the next run of a
// test or a fuzz target: no COM port wired, the 8259s as the BIOS leaves
// them (still wired to the CPU), the wait engine with nothing seen, the
// clock's tick count worked out afresh at its next read, interrupts
// enabled. Machine time runs on from its start (PC_DATE, PC_TIME,
// PC_CLOCK_RATE and a test's host clock stay). Tests and fuzz targets call
// it and nothing else.
void MachineReset();

// softint.cpp: the buffer given with SetIntrBuffer, for the INT 14h
// functions that take an ES:DI buffer (nil and 0 when none was given).
void* IntrBuffer();
uint16_t IntrBufferSize();

}  // namespace pc
