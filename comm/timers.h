// Event timers over the BIOS tick count (1573040 ticks a day, restarting
// at midnight) and the library's small utilities.
#pragma once
#include <cstdint>
#include <string>

struct EventTimer {
  int32_t Start = 0;    // tick count when started
  int32_t Expiry = 0;   // tick count at which it runs out
};

constexpr int32_t TicksPerDay = 1573040;

// The tick source; start-up points it at the BIOS count (0040h:006Ch).
using TickSource = uint32_t (*)();
extern TickSource TimerTickSource;
// The count at 0040h:006Ch, carried on past midnight instead of restarting
// (MidnightCounter), so that a timer of a whole day ends after exactly
// 1573040 ticks: on a count that restarts, its last tick reads as its first.
uint32_t BiosTickSource();
// A count of ticks since midnight made into one that runs on: each time
// the count goes back (midnight passed) a day's ticks are added. It must
// be read at least once a day, which the driver's polling does.
struct MidnightCounter {
  uint32_t last = 0;
  uint32_t days = 0;
  uint32_t Count(uint32_t ticksSinceMidnight);
};
int32_t CurrentTicks();

int32_t TicksToSecs(int32_t ticks);
int32_t SecsToTicks(int32_t secs);
void StartTimer(EventTimer& t, int32_t ticks);
void StartTimerSecs(EventTimer& t, int32_t secs);
bool TimerExpired(const EventTimer& t);
int32_t TimerTicksLeft(const EventTimer& t);
int32_t TimerSecsLeft(const EventTimer& t);

std::string AddBackslash(const std::string& s);
bool GetMemChecked(void*& p, uint16_t size);
void FreeMemChecked(void*& p, uint16_t size);
bool InRange(uint16_t value, uint16_t low, uint16_t high);
int HeapErrorNil(uint16_t size);

// Utility start-up: makes HeapErrorNil the heap's error function.
void InitUtilities();
