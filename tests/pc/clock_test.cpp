// Machine time: start from PC_DATE / PC_TIME, speed-up with PC_CLOCK_RATE,
// the midnight restart of the tick count, and the date that goes with it.
// The host clock is stepped by hand, so nothing here waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pc/clock.h"
#include "pc/cpu.h"
#include "pc/dos.h"
#include "pc/runtime_machine.h"
#include "support/tmpdir.h"

namespace {

uint64_t fakeNanos = 0;
uint64_t FakeClock() { return fakeNanos; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakeNanos = 1000000000ull;
    pc::SetHostClock(FakeClock);
  }
  void TearDown() override {
    pc::SetHostClock(nullptr);
    pc::ClockStartup();
  }
  static void Advance(double seconds) { fakeNanos += uint64_t(seconds * 1e9); }
  static uint32_t TicksAt(int h, int m, int s) {
    return uint32_t(uint64_t(h * 3600 + m * 60 + s) * pc::kTicksPerDay / 86400);
  }
};

TEST_F(ClockTest, TimeStartsAtPcTime) {
  ScopedEnv t("PC_TIME", "12:00:00");
  ScopedEnv r("PC_CLOCK_RATE", nullptr);
  pc::ClockStartup();
  EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay / 2);
  EXPECT_EQ(pc::PeekL(0x0040, 0x006C), pc::kTicksPerDay / 2);
  uint16_t h, m, s, hs;
  pc::GetTime(h, m, s, hs);
  EXPECT_EQ(h * 10000 + m * 100 + s, 120000);
  EXPECT_EQ(hs, 0);

  Advance(90.5);
  pc::GetTime(h, m, s, hs);
  EXPECT_EQ(h * 10000 + m * 100 + s, 120130);
  EXPECT_EQ(hs, 50);
  EXPECT_EQ(pc::BiosTicks(), TicksAt(12, 1, 30) + 9);   // 0.5 s is 9.1 ticks
  EXPECT_EQ(pc::MachineMillis(), 90500u);
}

// The count is worked out again after a start-up even when the host clock
// reads the same as before.
TEST_F(ClockTest, StartupRestartsTheCountAtTheSameHostTime) {
  ScopedEnv r("PC_CLOCK_RATE", nullptr);
  {
    ScopedEnv t("PC_TIME", "12:00:00");
    pc::ClockStartup();
    EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay / 2);
  }
  ScopedEnv t("PC_TIME", "06:00:00");
  pc::ClockStartup();
  EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay / 4);
  Advance(0.055);
  EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay / 4 + 1);
}

TEST_F(ClockTest, RateSpeedsUpTicksDelayAndTimeOfDay) {
  ScopedEnv t("PC_TIME", "08:00:00");
  ScopedEnv r("PC_CLOCK_RATE", "60");
  pc::ClockStartup();
  EXPECT_DOUBLE_EQ(pc::ClockRate(), 60.0);
  uint32_t start = pc::BiosTicks();
  Advance(10);   // ten host seconds are ten machine minutes
  EXPECT_EQ(pc::BiosTicks() - start, TicksAt(8, 10, 0) - TicksAt(8, 0, 0));
  EXPECT_EQ(pc::MachineMillis(), 600000u);
  uint16_t h, m, s, hs;
  pc::GetTime(h, m, s, hs);
  EXPECT_EQ(h * 100 + m, 810);
}

// A rate the clock cannot run at ends the program with code 1 before it
// starts, instead of overflowing the clock's arithmetic later.
TEST_F(ClockTest, AnUnusableRateStopsTheStart) {
  for (const char* bad : {"fast", "inf", "-inf", "nan", "1e30", "1e308", "1e-308", "0", "-2", "3x"}) {
    ScopedEnv r("PC_CLOCK_RATE", bad);
    EXPECT_EXIT(pc::ClockStartup(), ::testing::ExitedWithCode(1),
                std::string("PC_CLOCK_RATE: \"") + bad + "\" is not a rate")
        << bad;
  }
  // The edges of the range run, and an empty value is no setting.
  for (const char* good : {"0.001", "100000", ""}) {
    ScopedEnv r("PC_CLOCK_RATE", good);
    pc::ClockStartup();
    EXPECT_DOUBLE_EQ(pc::ClockRate(), *good ? std::strtod(good, nullptr) : 1.0) << good;
    EXPECT_LT(pc::BiosTicks(), pc::kTicksPerDay);
  }
}

// A date or time that was given but cannot be used ends the program with
// code 1 before it starts; the DOS clock holds only 1980 to 2099.
TEST_F(ClockTest, UnusableDateOrTimeStopsTheStart) {
  struct Case {
    const char* date;
    const char* time;
    const char* message;
  } cases[] = {
      {"1979-12-31", nullptr, "PC_DATE: \"1979-12-31\" is not a date from 1980-01-01 to 2099-12-31"},
      {"2100-01-01", nullptr, "PC_DATE: \"2100-01-01\""},
      {"2026-02-30", nullptr, "PC_DATE: \"2026-02-30\""},
      {"26-12-21", nullptr, "PC_DATE: \"26-12-21\""},
      {"2026-12-21x", nullptr, "PC_DATE"},
      {"2025-02-29", nullptr, "PC_DATE"},
      {"2026-04-31", nullptr, "PC_DATE"},
      {"2026-13-01", nullptr, "PC_DATE"},
      {"20260101", nullptr, "PC_DATE"},
      {nullptr, "25:00:00", "PC_TIME: \"25:00:00\" is not a time of day"},
      {nullptr, "12:60", "PC_TIME: \"12:60\""},
      {nullptr, "noon", "PC_TIME: \"noon\""},
  };
  for (const Case& c : cases) {
    ScopedEnv d("PC_DATE", c.date);
    ScopedEnv t("PC_TIME", c.time);
    EXPECT_EXIT(pc::ClockStartup(), ::testing::ExitedWithCode(1), c.message) << c.message;
  }
  // The edges of the range are dates.
  for (const char* date : {"1980-01-01", "2099-12-31"}) {
    ScopedEnv d("PC_DATE", date);
    pc::ClockStartup();
  }
}

TEST_F(ClockTest, MidnightRestartsTicksAndTurnsTheDate) {
  ScopedEnv d("PC_DATE", "2026-12-31");
  ScopedEnv t("PC_TIME", "23:59:59");
  ScopedEnv r("PC_CLOCK_RATE", nullptr);
  pc::ClockStartup();
  EXPECT_EQ(pc::BiosTicks(), TicksAt(23, 59, 59));
  uint16_t y, mo, dd, dow;
  pc::GetDate(y, mo, dd, dow);
  EXPECT_EQ(y * 10000 + mo * 100 + dd, 20261231);
  EXPECT_EQ(dow, 4);   // Thursday

  Advance(0.99);
  EXPECT_EQ(pc::BiosTicks(), pc::kTicksPerDay - 1);
  Advance(0.02);
  EXPECT_EQ(pc::BiosTicks(), 0u);
  Advance(2);
  EXPECT_EQ(pc::BiosTicks(), TicksAt(0, 0, 2));
  pc::GetDate(y, mo, dd, dow);
  EXPECT_EQ(y * 10000 + mo * 100 + dd, 20270101);
  EXPECT_EQ(dow, 5);   // Friday
}

TEST_F(ClockTest, DayOfWeekCountsFromSunday) {
  struct Case {
    const char* date;
    uint16_t dow;
  };
  const Case cases[] = {
      {"1980-01-06", 0}, {"2000-01-01", 6}, {"2024-02-29", 4},
      {"2026-12-21", 1}, {"2099-12-31", 4},
  };
  for (const auto& c : cases) {
    ScopedEnv d("PC_DATE", c.date);
    pc::ClockStartup();
    uint16_t y, m, dd, dow;
    pc::GetDate(y, m, dd, dow);
    EXPECT_EQ(dow, c.dow) << c.date;
  }
}

// The host's local date as YYYYMMDD.
int HostDate() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

TEST_F(ClockTest, AnEmptyDateIsTheHostDate) {
  ScopedEnv t("PC_TIME", nullptr);
  ScopedEnv d("PC_DATE", "");
  int before = HostDate();
  pc::ClockStartup();
  uint16_t y, m, dd, dow;
  pc::GetDate(y, m, dd, dow);
  int after = HostDate();   // the host's date may turn over meanwhile
  int got = y * 10000 + m * 100 + dd;
  EXPECT_TRUE(got == before || got == after) << got << ", the host's date " << before;
}

}  // namespace
