// The clock's state, as the machine holds it: where machine time starts,
// how fast it runs, and the tick count the BIOS reads last worked out.
// clock.cpp works on it; the one instance is the Machine's (machine.h).
#pragma once
#include <cstdint>

#include "pc/clock.h"

namespace pc {

// The tick count last worked out, kept between reads: a program reads the
// count a few times for each character it writes.
struct ClockTicks {
  bool valid = false;
  uint32_t count = 0;
  uint64_t nextAt = 0;       // host clock at which the next tick begins
  int readsBeforeLook = 0;   // reads of the count left before the host clock is read again
};

struct ClockState {
  // The host clock machine time is measured against: nil for the host's
  // monotonic clock, else a test's (SetHostClock). A setting, not state.
  HostClock hostClock = nullptr;
  bool started = false;
  uint64_t hostStart = 0;    // host clock at start-up, ns
  double rate = 1.0;         // PC_CLOCK_RATE
  int64_t startDay = 0;      // machine date at start-up, days since 1970-01-01
  uint64_t startMicros = 0;  // machine time of day at start-up, us since midnight
  // How far the kernel's coarse clock may lag the host clock (twice its
  // resolution), or 0 when it is no use for telling that a tick is still far.
  uint64_t coarseLag = 0;
  ClockTicks ticks;
};

// The machine's clock (machine.cpp): the run-time sits below the machine
// and reaches the instance it holds only through this.
ClockState& TheClock();

}  // namespace pc
