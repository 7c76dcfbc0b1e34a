// The run-time as the machine that starts it sees it: the start-ups of its
// parts, the clock's tick count for the machine's waits, and the end of
// the program.
#pragma once
#include <cstdint>

namespace pc {

// The command line, and what the end of the program shuts down after the
// console (the machine's lines): called first at start-up.
void RuntimeStartup(int argc, char** argv, void (*shutdownMachine)());
// Start-up is done: returning from main now ends like Halt(0).
void RuntimeStarted();
// The program is ending (the exit chain or the shutdowns run).
bool Halting();

// clock.cpp: PC_TIME, PC_DATE, PC_CLOCK_RATE.
void ClockStartup();
// The BIOS tick count now (as BiosTicks, without its side effects), and
// the host's monotonic time (ns) at which the count reaches tick (at the
// next such moment; a test's host clock: a millisecond from now).
uint32_t ClockTickNow();
// The machine waited: the next read of the tick count reads the host's clock.
void ClockWoke();
int64_t ClockTickHostNs(uint32_t tick);

// filefaults.cpp: PC_FAULT_AT, PC_FAULT_TRACE (see FileCallProc in dos.h).
void FileFaultStartup();

// heap.cpp: PC_HEAP.
void HeapStartup();

}  // namespace pc
