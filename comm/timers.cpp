// Event timers over the BIOS tick count, and the library's small utilities.
#include "comm/timers.h"

#include "pc/cpu.h"
#include "pc/heap.h"

uint32_t MidnightCounter::Count(uint32_t ticks) {
  // Only a step back of more than half a day is midnight; a clock set back
  // a little (a test's restart) is not.
  if (ticks < last && last - ticks > uint32_t(TicksPerDay) / 2) ++days;
  last = ticks;
  return ticks + days * uint32_t(TicksPerDay);
}

// The BIOS keeps the ticks since midnight at 0040h:006Ch.
uint32_t BiosTickSource() {
  static MidnightCounter counter;
  return counter.Count(pc::PeekL(0x0040, 0x006C));
}

namespace {

// Multiply and divide with the 32-bit signed wrap-around of the original
// arithmetic, without relying on undefined signed overflow.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

}  // namespace

TickSource TimerTickSource = BiosTickSource;

int32_t CurrentTicks() { return static_cast<int32_t>(TimerTickSource()); }

int32_t TicksToSecs(int32_t ticks) {
  return Wrap32((int64_t(ticks) + 9) * 92) / 1675;
}

int32_t SecsToTicks(int32_t secs) { return Wrap32(int64_t(secs) * 1675) / 92; }

void StartTimer(EventTimer& t, int32_t ticks) {
  // A timer can cross midnight at most once, so a day is the longest.
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  t.Start = CurrentTicks();
  t.Expiry = Wrap32(int64_t(t.Start) + ticks);
}

void StartTimerSecs(EventTimer& t, int32_t secs) { StartTimer(t, SecsToTicks(secs)); }

bool TimerExpired(const EventTimer& t) {
  int32_t now = CurrentTicks();
  if (now > t.Expiry) return true;
  if (now < t.Start) return int64_t(now) + TicksPerDay > t.Expiry;   // past midnight
  return false;
}

int32_t TimerTicksLeft(const EventTimer& t) {
  int32_t now = CurrentTicks();
  int64_t left = now >= t.Start ? int64_t(t.Expiry) - now
                                : int64_t(t.Expiry) - TicksPerDay - now;
  return left < 0 ? 0 : static_cast<int32_t>(left);
}

int32_t TimerSecsLeft(const EventTimer& t) { return TicksToSecs(TimerTicksLeft(t)); }

std::string AddBackslash(const std::string& s) {
  if (s.empty() || s.back() == '\\' || s.back() == ':') return s;
  std::string r = s + '\\';
  if (r.size() > 255) r.resize(255);
  return r;
}

bool GetMemChecked(void*& p, uint16_t size) {
  p = pc::GetMem(size);
  return p != nullptr;
}

void FreeMemChecked(void*& p, uint16_t size) {
  if (p != nullptr) pc::FreeMem(p, size);
  p = nullptr;
}

bool InRange(uint16_t value, uint16_t low, uint16_t high) { return low <= value && value <= high; }

int HeapErrorNil(uint16_t) { return 1; }

void InitUtilities() { pc::HeapError = HeapErrorNil; }
