// Links between the machine layer's own modules. Nothing outside pc/
// includes this header.
#pragma once
#include <cstdint>
#include <vector>
#include "pc/cpu.h"

namespace pc {

// clock.cpp / dos.cpp: PC_TIME, PC_DATE, PC_CLOCK_RATE.
void ClockStartup();
// The host's monotonic clock in nanoseconds, for the layer's own real-time
// waits and rate limits (never the clock a test set with SetHostClock).
uint64_t HostMonotonicNanos();

// filefaults.cpp: PC_FAULT_AT, PC_FAULT_TRACE (see FileCallProc in dos.h).
void FileFaultStartup();

// heap.cpp: PC_HEAP.
void HeapStartup();

// console*.cpp: PC_CONSOLE, PC_KEYBOARD, PC_SCREEN, PC_CONSOLE_LOG; the
// terminal front end and its signal handling. Shutdown restores the
// terminal and writes the screen dump; it is safe to call more than once.
void ConsoleStartup();
void ConsoleShutdown();
// Descriptor the keyboard's input arrives on (-1 when none), for idle waits.
int ConsoleWaitFd();

// Serial hardware (interrupts.cpp, pic.cpp, uart.cpp, board.cpp, line*.cpp,
// fossil.cpp): PC_COM1..8, PC_UART, PC_FOSSIL; SIGHUP and SIGPIPE.
void SerialStartup();
// True when a PC_COMn setting makes standard input/output the caller's
// line (the console is then headless). Reads the settings directly.
bool SerialUsesStdio();
void SerialShutdown();
// Descriptors of wired lines to wait on in an idle pass.
void SerialWaitFds(std::vector<int>& fds);
// True when the serial hardware has nothing in flight: every wired line
// has a descriptor to wait on and nothing buffered, no UART holds bytes,
// no FOSSIL port is busy and no interrupt waits for the CPU. Only then
// may an idle wait sleep until a descriptor wakes it.
bool SerialQuiet();
// True while the next pass of the machine would move bytes that no
// descriptor announces: an interrupt waits for the CPU, a UART holds bytes
// to send, or its receive FIFO holds bytes below the trigger level and
// counts the polls to its character time-out. An idle wait must not sleep
// then, or a key's echo would wait for the end of the sleep.
bool SerialInFlight();
// A count that grows whenever a caller's bytes come in. A wait that finds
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

// stop.cpp: SIGTERM, SIGINT and SIGHUP become stop requests, taken at the
// program's next wait by StopProc or Halt(0). Installed after the serial
// lines are wired; the console's waits call CheckStopRequest.
void StopSignalsStartup();
void CheckStopRequest();
// runtime.cpp: the program is ending (the exit chain or the shutdowns run).
bool Halting();
// console_terminal.cpp: puts the terminal back from a signal handler.
void ConsoleEmergencyRestore();

// bios.cpp: the software interrupts other than 14h (10h, 11h, 15h, 21h,
// 28h, 2Fh) and the PC_DOS_VERSION, PC_TRUE_DOS_VERSION, PC_DESQVIEW,
// PC_WINDOWS answers.
void BiosInt(uint8_t intNo, Registers& r);
// Reads those four settings again (StartProgram; tests after setenv).
void BiosStartup();
// The cursor shape last set through INT 10h AH=01h: start line in the
// high byte, end line in the low byte.
uint16_t BiosCursorShape();

// softint.cpp: the buffer given with SetIntrBuffer, for the INT 14h
// functions that take an ES:DI buffer (nil and 0 when none was given).
void* IntrBuffer();
uint16_t IntrBufferSize();

}  // namespace pc
