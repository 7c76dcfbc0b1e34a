// The status line's views, the time-left display and the sysop's time keys.
#include <gtest/gtest.h>

#include "comm/timers.h"
#include "door/session.h"
#include "fake_port.h"
#include "harness.h"
#include "pc/console.h"
#include "pc/cpu.h"

namespace {

// Fixes a known caller, program and node on top of a fresh remote session, so each test can
// compare row 25 of the local screen cell by cell. Tests then set timers or counters by hand and
// call the display routines directly. The view in force starts as StatusMode 1, the caller's.
class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::ResetSession(true);
    ProgramName = "Vale's Oak Vault";
    ProgramVersion = "1.5";
    DropInfo.FirstName = "FIRST";
    DropInfo.LastName = "LAST";
    DropInfo.BaudRate = 14400;
    NodeNumber = 2;
    PortDriverName = "UART";
    InOs2 = InDesqview = InWindows = false;
  }
  // The substring counts from 0, so offset 69 with length 9 is columns 70 to 78.
  static std::string TimeCells() { return harness::ScreenRow(25).substr(69, 9); }
  static void Draw() {
    // StatusLine counts up before it tests for 1, so starting from 0 makes this one call draw.
    PollCount = 0;
    StatusLine();
  }
};

TEST_F(Status, TimeLeftShowsMinutesAndSeconds) {
  struct Case { int secs; const char* shown; };
  for (Case c : {Case{61, "     1:01"}, Case{60, "     1:00"}, Case{59, "     0:59"},
                 Case{3599, "    59:59"}}) {
    SCOPED_TRACE(c.secs);
    StartTimerSecs(TimeLimit, c.secs);
    // The call in the previous round leaves the countdown running; at 0 the next call looks at the
    // timer at once.
    RefreshCountdown = 0;
    TimeLeftDisplay();
    EXPECT_EQ(TimeCells(), c.shown);
    for (int col = 70; col <= 78; ++col) EXPECT_EQ(harness::ScreenAttr(col, 25), 0x5E);
  }
}

TEST_F(Status, TimeLeftIsRewrittenOnlyWhenItChanges) {
  StartTimerSecs(TimeLimit, 61);
  TimeLeftDisplay();
  // A cell is two bytes, character then attribute, so this replaces the blank in column 70. The Z
  // survives as long as the unchanged time isn't written again.
  pc::PokeB(0xB800, (24 * 80 + 69) * 2, 'Z');
  for (int i = 0; i < 30; ++i) TimeLeftDisplay();
  EXPECT_EQ(TimeCells(), "Z    1:01");
  // The PC clock ticks about 18.2 times a second, so 19 is the first whole count past one second:
  // 61 becomes 60.
  harness::Ticks += 19;   // a second later
  for (int i = 0; i < 11; ++i) TimeLeftDisplay();
  EXPECT_EQ(TimeCells(), "     1:00");
}

TEST_F(Status, TimeLeftDoesNotMoveTheCursorOrChangeColours) {
  pc::GotoXY(7, 5);
  pc::TextAttr = 0x1E;
  TimeLeftDisplay();
  EXPECT_EQ(pc::WhereX(), 7);
  EXPECT_EQ(pc::WhereY(), 5);
  EXPECT_EQ(pc::TextAttr, 0x1E);
}

TEST_F(Status, CallerViewNamesTheCallerProgramAndNode) {
  pc::GotoXY(7, 5);
  // Yellow 14 on blue 1 gives 1 * 16 + 14 = 0x1E, which must be back in TextAttr after the draw.
  LocalForeground(14);
  LocalBackground(1);
  Draw();
  const std::string row = harness::ScreenRow(25);
  const std::string view = "FIRST LAST \x10Vale's Oak Vault 1.5 \x10Node 2 14400";
  // The extra blank proves that nothing trails the baud rate.
  EXPECT_EQ(row.substr(0, view.size() + 1), view + " ");
  EXPECT_EQ(harness::ScreenAttr(1, 25), 0x5F);
  // "FIRST LAST " fills 11 columns, so column 12 holds the first separator, in its own colour.
  EXPECT_EQ(harness::ScreenAttr(12, 25), 0x5B);
  EXPECT_EQ(harness::ScreenAttr(60, 25), 0x5B);   // the row is cleared in the status colours
  EXPECT_EQ(pc::WhereX(), 7);
  EXPECT_EQ(pc::WhereY(), 5);
  EXPECT_EQ(pc::WindMaxY(), 23);
  EXPECT_EQ(pc::TextAttr, 0x1E);
  EXPECT_EQ(fake::TakeSent(), "");
}

TEST_F(Status, LocalSessionEndsTheCallerViewWithLocal) {
  harness::ResetSession(false);
  NodeNumber = 0;   // still 0 while start-up draws it: shown as 1
  Draw();
  EXPECT_NE(harness::ScreenRow(25).find("\x10Node 1 Local "), std::string::npos);
}

TEST_F(Status, F1SwitchesToTheSysopViewAndBack) {
  struct Case { bool os2, dv, win; int graphics; const char* driver; std::string tail; };
  const Case cases[] = {
      {false, false, true, 3, "UART", "\x10WIN \x10.ANS \x10UART "},
      {true, false, false, 1, "Fossil", "\x10OS/2 \x10.ASC \x10""Fossil "},
      {false, true, false, 3, "UART", "\x10""DV \x10.ANS \x10UART "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    // Clears the platform flags that the previous case set.
    SetUp();
    InOs2 = c.os2;
    InDesqview = c.dv;
    InWindows = c.win;
    DropInfo.GraphicsMode = uint8_t(c.graphics);
    PortDriverName = c.driver;
    EXPECT_EQ(SysopKey(1), 0);
    EXPECT_EQ(StatusMode, 2);
    // The literals are split after \x10 where the next letter is a hex digit, as F or D would
    // otherwise be read into the escape. The key itself redraws the row; no StatusLine call is
    // needed.
    std::string expected =
        "F1 Help \x10""F2 Chat \x10""F7 +2 \x10""F8 -2 \x10""F10 Kick Off" + c.tail;
    EXPECT_EQ(harness::ScreenRow(25).substr(0, expected.size()), expected);
    EXPECT_EQ(harness::ScreenRow(25)[expected.size()], ' ');
    SysopKey(1);
    EXPECT_EQ(harness::ScreenRow(25).substr(0, 5), "FIRST");
  }
}

TEST_F(Status, ViewIsDrawnOnlyWhenTheCountComesRoundTo1) {
  // A pending redraw alone isn't enough: 5 counts to 6 and the row stays blank.
  StatusRedraw = true;
  PollCount = 5;
  StatusLine();
  EXPECT_EQ(harness::ScreenRow(25).substr(0, 5), "     ");
  PollCount = 1000;
  StatusLine();   // 1001: back to 0
  EXPECT_EQ(PollCount, 0);
  StatusLine();
  EXPECT_EQ(harness::ScreenRow(25).substr(0, 5), "FIRST");
  EXPECT_FALSE(StatusRedraw);
}

TEST_F(Status, LongNamesDoNotScrollTheScreen) {
  // Text running through column 80 of the bottom row would scroll the screen and push "top" off
  // row 1.
  DropInfo.FirstName = std::string(200, 'N');
  pc::GotoXY(1, 1);
  pc::ConWrite("top");
  Draw();
  EXPECT_EQ(harness::ScreenRow(1).substr(0, 3), "top");
  EXPECT_EQ(harness::ScreenRow(25).substr(0, 79), std::string(79, 'N'));
}

TEST_F(Status, F7AndF8MoveOnlyTheTimeLimit) {
  StartTimerSecs(TimeLimit, 600);
  StartTimerSecs(ReportTimer, 600);
  SysopKey(7);
  SysopKey(7);
  // Each F7 adds 120 seconds: 600 + 2 * 120 = 840, and F8 takes 120 off again.
  EXPECT_EQ(TimerSecsLeft(TimeLimit), 840);
  SysopKey(8);
  EXPECT_EQ(TimerSecsLeft(TimeLimit), 720);
  EXPECT_EQ(TimerSecsLeft(ReportTimer), 600);
}

TEST_F(Status, F8WithLessThanTwoMinutesLeftRunsTheTimerOut) {
  StartTimerSecs(TimeLimit, 100);
  // 100 - 120 falls below zero, which must count as expired and not wrap to a long time.
  SysopKey(8);
  EXPECT_TRUE(TimerExpired(TimeLimit));
}

TEST_F(Status, UnusedFunctionKeysDoNothing) {
  for (int n : {3, 4, 5, 6, 9}) {
    EXPECT_EQ(SysopKey(n), 0);
    EXPECT_EQ(StatusMode, 1);
    // 3600 is the limit the session reset leaves, so no key has moved it.
    EXPECT_EQ(TimerSecsLeft(TimeLimit), 3600);
  }
  EXPECT_EQ(fake::TakeSent(), "");
}

}  // namespace
