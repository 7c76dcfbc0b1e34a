// Event timers over a scripted tick source, and the small utilities.
#include <gtest/gtest.h>

#include "comm/timers.h"
#include "comm_fixture.h"

namespace {

uint32_t Now = 0;
uint32_t TestTicks() { return Now; }

class TimerTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    TimerTickSource = TestTicks;
    Now = 0;
  }
};

TEST_F(TimerTest, ConvertsBetweenTicksAndSeconds) {
  struct Case { int32_t ticks, secs; } toSecs[] = {{0, 0}, {9, 0}, {10, 1}, {28, 2}, {1573040, 86400}};
  for (auto c : toSecs) EXPECT_EQ(TicksToSecs(c.ticks), c.secs) << c.ticks;
  struct Case2 { int32_t secs, ticks; } toTicks[] = {{0, 0}, {1, 18}, {180, 3277}, {86400, 1573043}};
  for (auto c : toTicks) EXPECT_EQ(SecsToTicks(c.secs), c.ticks) << c.secs;
}

TEST_F(TimerTest, LongestTimerIsOneDay) {
  Now = 1000;
  EventTimer t;
  StartTimer(t, 2000000);
  EXPECT_EQ(t.Start, 1000);
  EXPECT_EQ(t.Expiry, 1000 + TicksPerDay);
  StartTimerSecs(t, 86400);
  EXPECT_EQ(t.Expiry - t.Start, TicksPerDay);
}

TEST_F(TimerTest, RunsOutOnTheTickAfterExpiry) {
  Now = 500;
  EventTimer t;
  StartTimerSecs(t, 10);   // 182 ticks
  Now = 500 + 182;
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(TimerTicksLeft(t), 0);
  Now = 500 + 183;
  EXPECT_TRUE(TimerExpired(t));
  Now = 500 + 100;
  EXPECT_EQ(TimerTicksLeft(t), 82);
  EXPECT_EQ(TimerSecsLeft(t), 4);
}

TEST_F(TimerTest, SurvivesMidnight) {
  Now = 1572990;
  EventTimer t;
  StartTimer(t, 100);
  EXPECT_EQ(t.Expiry, 1573090);
  Now = 20;   // the BIOS count restarted at midnight
  EXPECT_FALSE(TimerExpired(t));
  EXPECT_EQ(TimerTicksLeft(t), 30);
  Now = 60;
  EXPECT_TRUE(TimerExpired(t));
  EXPECT_EQ(TimerTicksLeft(t), 0);
}

// On the library's own tick source the BIOS count runs on past midnight,
// so a timer of a whole day (the 1440-minute cap) ends after exactly
// 1573040 ticks; on a count that restarts, its last tick would look like
// its first and the timer would start over.
TEST_F(TimerTest, ADayLongTimerEndsAfterExactlyADay) {
  static MidnightCounter counter;
  TimerTickSource = [] { return counter.Count(Now); };
  for (uint32_t start : {0u, 1000u, 1572000u}) {
    SCOPED_TRACE(start);
    Now = start;
    EventTimer t;
    StartTimerSecs(t, 1440 * 60);
    for (uint32_t later : {400000u, 800000u, 1200000u, 1573039u}) {
      Now = (start + later) % TicksPerDay;
      EXPECT_FALSE(TimerExpired(t)) << later;
      EXPECT_EQ(TimerTicksLeft(t), int32_t(TicksPerDay - later)) << later;
    }
    Now = start;   // a day later
    EXPECT_FALSE(TimerExpired(t));
    EXPECT_EQ(TimerTicksLeft(t), 0);
    Now = start + 1;
    EXPECT_TRUE(TimerExpired(t));
    EXPECT_EQ(TimerTicksLeft(t), 0);
  }
}

TEST_F(TimerTest, MidnightCounterCountsDaysNotSmallStepsBack) {
  MidnightCounter c;
  EXPECT_EQ(c.Count(1572000), 1572000u);
  EXPECT_EQ(c.Count(5), 5u + TicksPerDay);
  EXPECT_EQ(c.Count(3), 3u + TicksPerDay);   // a clock set back a little
  EXPECT_EQ(c.Count(1572000), 1572000u + TicksPerDay);
  EXPECT_EQ(c.Count(0), 2u * TicksPerDay);
}

TEST_F(TimerTest, ZeroOrNegativeTimerHasExpiredAtOnce) {
  Now = 100;
  EventTimer t;
  for (int32_t ticks : {0, -5}) {
    StartTimer(t, ticks);
    Now = 101;
    EXPECT_TRUE(TimerExpired(t)) << ticks;
    EXPECT_EQ(TimerTicksLeft(t), 0) << ticks;
    Now = 100;
  }
}

TEST(Utilities, AddBackslash) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"", ""}, {"C:", "C:"}, {"C:\\VALE\\", "C:\\VALE\\"}, {"C:\\VALE", "C:\\VALE\\"}, {"vale", "vale\\"}};
  for (auto c : cases) EXPECT_EQ(AddBackslash(c.in), c.out) << c.in;
  EXPECT_EQ(AddBackslash(std::string(255, 'a')).size(), 255u);
}

TEST(Utilities, InRange) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
}

TEST_F(CommTest, FailedAllocationGivesNilInsteadOfStopping) {
  uint32_t before = pc::MemInUse();
  pc::SetHeapLimit(before + 100);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_FALSE(GetMemChecked(p, 200));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(GetMemChecked(p, 50));
  EXPECT_EQ(pc::MemInUse(), before + 50);
  FreeMemChecked(p, 50);
  EXPECT_EQ(p, nullptr);
  FreeMemChecked(p, 50);   // second release of the same variable does nothing
  EXPECT_EQ(pc::MemInUse(), before);
}

}  // namespace
