// The wait engine's memory from one wait to the next, as the machine
// holds it: what the passes changed, how many waits found bytes in flight
// or a caller's bytes unread, and which clock tick the program watches.
// wait.cpp makes the decisions.
#pragma once
#include <cstdint>

#include "pc/wait.h"

namespace pc {

// Waits the program's clock reads are remembered for.
constexpr int kClockMemory = 2 * kWaitSpinPasses;

struct WaitEngine {
  uint32_t changes = 0;         // WaitNoteChange calls
  uint32_t changesAtPass = 0;   // their count at the previous pass
  int quietPasses = 0;
  int inFlightWaits = 0;
  uint32_t arrivalsSeen = 0;    // SerialArrivals as the last wait found it
  int waitsSinceArrival = kWaitArrivalWaits;   // waits ended since it changed
  // Waits since the program last read a clock: it depends on the clock
  // while it reads it every few waits (a time slice may follow a keyboard
  // test with no read between them).
  int waitsSinceClockRead = kClockMemory + 1;
  WaitClock clock;
  uint32_t changesAtClock = 0;  // changes at the previous look at the clock
  WaitEnd lastEnd = WaitEnd::kLooked;
};

}  // namespace pc
