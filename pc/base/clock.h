// The BIOS clock: timer ticks since midnight, 1573040 a day, restarting at
// midnight. PC_TIME sets where it starts; PC_CLOCK_RATE=R runs the
// machine's clock (ticks, Delay, the time of day) R times faster.
#pragma once
#include <cstdint>

namespace pc {

constexpr uint32_t kTicksPerDay = 1573040;

uint32_t BiosTicks();         // the 32-bit count at 0040h:006Ch
double ClockRate();
// Milliseconds of machine time since start-up (for Delay).
uint64_t MachineMillis();

// The host's monotonic clock in nanoseconds that machine time is measured
// against. Tests put their own here to step time by hand; nil restores the
// host's. Takes effect at the next clock start-up.
// That host clock now, precise to the nanosecond (a test's own clock when
// one is set): the time the UARTs' character times are counted in.
uint64_t HostNanos();
// The host's monotonic clock in nanoseconds, for the machine's own real-time
// waits and rate limits (never the clock a test set with SetHostClock).
uint64_t HostMonotonicNanos();
using HostClock = uint64_t (*)();
void SetHostClock(HostClock clock);

}  // namespace pc
