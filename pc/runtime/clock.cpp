// Machine time: a date and time of day that start at the host's local
// time (or at PC_DATE / PC_TIME) and run on at PC_CLOCK_RATE times the
// host's speed. The BIOS tick count, Delay's milliseconds and the DOS
// date and time are all read from it, so they always agree. Its state is
// the machine's clock (clock_state.h), reached through TheClock.
#include <sys/time.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "pc/clock.h"
#include "pc/clock_state.h"
#include "pc/dos.h"
#include "pc/runtime_machine.h"
#include "pc/stop.h"
#include "pc/wait.h"
#include "pc/settings.h"

namespace pc {

namespace {

constexpr uint64_t kMicrosPerDay = 86400ull * 1000000ull;

// Reads of the count between looks at the host clock.
constexpr int kReadsPerLook = 8;
// The clock rates a machine can run at.
constexpr double kMinRate = 0.001, kMaxRate = 100000;

uint64_t HostNow(const ClockState& c) {
  if (c.hostClock) return c.hostClock();
  return HostMonotonicNanos();
}

// The kernel's coarse clock: the host clock as of the last scheduler tick,
// read without the cost of the hardware clock.
uint64_t CoarseNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// Whether the host clock is surely still before t, by the coarse clock.
bool SurelyBefore(const ClockState& c, uint64_t t) {
  return c.coarseLag && CoarseNanos() + c.coarseLag < t;
}

// Days since 1970-01-01 for a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = int64_t(yoe) + era * 400 + (m <= 2);
}

bool ParseDate(const char* s, int64_t& day) {
  int y, m, d;
  char tail;
  if (!s || std::sscanf(s, "%d-%d-%d%c", &y, &m, &d, &tail) != 3) return false;
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1 || d > 31) return false;
  day = DaysFromCivil(y, m, d);
  int64_t cy;
  unsigned cm, cd;
  CivilFromDays(day, cy, cm, cd);
  return cy == y && int(cm) == m && int(cd) == d;   // rejects 2026-02-30
}

bool ParseTime(const char* s, uint64_t& micros) {
  int h, m, sec = 0;
  char tail;
  if (!s) return false;
  int n = std::sscanf(s, "%d:%d:%d%c", &h, &m, &sec, &tail);
  if (n != 2 && n != 3) return false;
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return false;
  micros = (uint64_t(h) * 3600 + uint64_t(m) * 60 + uint64_t(sec)) * 1000000ull;
  return true;
}

// The machine's clock, started if it was not yet.
ClockState& StartedClock() {
  ClockState& c = TheClock();
  if (!c.started) ClockStartup();
  return c;
}

// Machine microseconds since start-up, at a host clock reading.
uint64_t ElapsedMicros(const ClockState& c, uint64_t hostNow) {
  uint64_t ns = hostNow > c.hostStart ? hostNow - c.hostStart : 0;
  if (c.rate == 1.0) return ns / 1000;
  return uint64_t((long double)ns * c.rate / 1000.0L);
}

// The machine's date and time of day at a host clock reading.
void MachineAt(const ClockState& c, uint64_t hostNow, int64_t& day, uint64_t& microsOfDay) {
  uint64_t total = c.startMicros + ElapsedMicros(c, hostNow);
  day = c.startDay + int64_t(total / kMicrosPerDay);
  microsOfDay = total % kMicrosPerDay;
}

void MachineNow(int64_t& day, uint64_t& microsOfDay) {
  const ClockState& c = StartedClock();
  MachineAt(c, HostNow(c), day, microsOfDay);
}

}  // namespace

uint64_t HostMonotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t HostNanos() { return HostNow(TheClock()); }

void SetHostClock(HostClock clock) {
  ClockState& c = TheClock();
  c.hostClock = clock;
  c.ticks.valid = false;
}

void ClockStartup() {
  ClockState& c = TheClock();
  c.started = true;
  c.ticks.valid = false;
  c.rate = 1.0;
  // A rate the clock's arithmetic cannot carry (infinite, not a number,
  // or so large or small that times overflow) stops the start, as an
  // unusable date does.
  if (const char* r = SettingValue(Setting::kClockRate)) {
    char* end = nullptr;
    double v = std::strtod(r, &end);
    if (end == r || *end != '\0' || !(v >= kMinRate && v <= kMaxRate))
      SettingError(std::string("PC_CLOCK_RATE: \"") + r + "\" is not a rate from 0.001 to 100000");
    c.rate = v;
  }
  c.hostStart = HostNow(c);
  timespec res;
  bool coarseOk = clock_getres(CLOCK_MONOTONIC_COARSE, &res) == 0 && res.tv_sec == 0 &&
                  res.tv_nsec <= 10000000;
  c.coarseLag = coarseOk ? 2 * uint64_t(res.tv_nsec) : 0;

  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  c.startDay = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  c.startMicros = (uint64_t(local.tm_hour) * 3600 + uint64_t(local.tm_min) * 60 +
                 uint64_t(local.tm_sec)) * 1000000ull + uint64_t(tv.tv_usec);

  // A date or time that was given but cannot be used stops the program
  // before it starts: a session on the wrong day would pay the wrong interest.
  int64_t day = 0;
  const char* date = SettingValue(Setting::kDate);
  if (date && *date && !ParseDate(date, day))
    SettingError(std::string("PC_DATE: \"") + date +
                 "\" is not a date from 1980-01-01 to 2099-12-31 (YYYY-MM-DD)");
  if (date && *date) c.startDay = day;
  uint64_t micros = 0;
  const char* time = SettingValue(Setting::kTime);
  if (time && *time && !ParseTime(time, micros))
    SettingError(std::string("PC_TIME: \"") + time + "\" is not a time of day (HH:MM or HH:MM:SS)");
  if (time && *time) c.startMicros = micros;
}

double ClockRate() { return StartedClock().rate; }

uint64_t MachineMillis() {
  WaitNoteClockRead();
  const ClockState& c = StartedClock();
  return ElapsedMicros(c, HostNow(c)) / 1000;
}

uint32_t ClockTickNow() {
  int64_t day;
  uint64_t micros;
  MachineNow(day, micros);
  return uint32_t(micros * kTicksPerDay / kMicrosPerDay);
}

int64_t ClockTickHostNs(uint32_t tick) {
  const ClockState& c = StartedClock();
  // On a test's clock machine time moves only when the test says: look
  // again soon rather than at a moment the host never reaches.
  if (c.hostClock) return int64_t(HostMonotonicNanos()) + 1000000;
  uint64_t now = HostNow(c);
  int64_t day;
  uint64_t micros;
  MachineAt(c, now, day, micros);
  // The first microsecond of the tick (the tick count rounds down); a
  // count past the day's last tick is a tick of the next day.
  uint64_t at = (uint64_t(tick % kTicksPerDay) * kMicrosPerDay + kTicksPerDay - 1) / kTicksPerDay +
                uint64_t(tick / kTicksPerDay) * kMicrosPerDay;
  if (at < micros) at = micros;   // already begun
  uint64_t ns = (at - micros) * 1000;
  if (c.rate != 1.0) ns = uint64_t((long double)ns / c.rate) + 1;
  return int64_t(now + ns);
}

void ClockWoke() { TheClock().ticks.readsBeforeLook = 0; }

namespace {

// The look at the clocks behind a tick read, out of line: the read that
// finds the count still current stays small enough to need no frame.
[[gnu::noinline]] uint32_t LookForTheNextTick(ClockState& c) {
  ClockTicks& t = c.ticks;
  t.readsBeforeLook = kReadsPerLook;
  if (t.valid && !c.hostClock && SurelyBefore(c, t.nextAt)) return t.count;
  uint64_t now = HostNow(c);
  if (t.valid && now < t.nextAt) return t.count;
  int64_t day;
  uint64_t micros;
  MachineAt(c, now, day, micros);
  t.count = uint32_t(micros * kTicksPerDay / kMicrosPerDay);
  uint64_t next = (uint64_t(t.count + 1) * kMicrosPerDay + kTicksPerDay - 1) / kTicksPerDay;
  uint64_t ns = (next - micros) * 1000;
  t.nextAt = now + (c.rate == 1.0 ? ns : uint64_t((long double)ns / c.rate));
  t.valid = true;
  return t.count;
}

}  // namespace

uint32_t BiosTicks() {
  WaitNoteClockRead();
  ServiceInterrupts();
  ClockState& c = StartedClock();
  // Programs read the count many times a tick, a few times for each
  // character they write. The host clock is read again only every few
  // reads, which take far less than a tick, and after every wait of the
  // machine (a test's clock: at every read), and not while the kernel's
  // coarse clock shows the next tick still far; the count is worked out
  // again only once the next tick has begun.
  if (c.ticks.valid && !c.hostClock && --c.ticks.readsBeforeLook > 0) return c.ticks.count;
  return LookForTheNextTick(c);
}

void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek) {
  int64_t d;
  uint64_t micros;
  MachineNow(d, micros);
  int64_t y;
  unsigned m, dd;
  CivilFromDays(d, y, m, dd);
  year = uint16_t(y);
  month = uint16_t(m);
  day = uint16_t(dd);
  dayOfWeek = uint16_t(((d % 7) + 7 + 4) % 7);   // 1970-01-01 was a Thursday
}

void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  WaitNoteClockRead();
  int64_t d;
  uint64_t micros;
  MachineNow(d, micros);
  uint64_t secs = micros / 1000000;
  hour = uint16_t(secs / 3600);
  minute = uint16_t(secs / 60 % 60);
  second = uint16_t(secs % 60);
  hundredths = uint16_t(micros / 10000 % 100);
}

}  // namespace pc
