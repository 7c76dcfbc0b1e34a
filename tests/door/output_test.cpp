// What the caller receives for colour codes, colours, cursor moves and
// clears, and what the local screen shows.
#include <functional>

#include <gtest/gtest.h>

#include "door/session.h"
#include "fake_port.h"
#include "harness.h"
#include "pc/console.h"

namespace {

const std::string E = "\x1b";

class RemoteOutput : public ::testing::Test {
 protected:
  void SetUp() override { harness::ResetSession(true); }
};

TEST_F(RemoteOutput, ColourCodesBecomeAnsiSequences) {
  struct Case { const char* text; std::string sent; };
  // PC colours have blue in bit 0 and red in bit 2, ANSI the other way round, so `1 sends 34 and
  // `4 sends 31. Colours 8 to 15 send the same digits with 1 in front instead of 0: `0 is colour
  // 10 and gives 1;32. The code `* takes the next two characters as a column in row 1, so 05 moves
  // to column 5 and the text goes on with "ab".
  const Case cases[] = {
      {"`2You`0have", E + "[0;32mYou" + E + "[1;32mhave"},
      {"`7`8`9`!`@`#`$`%", E + "[0;37m" + E + "[1;30m" + E + "[1;34m" + E + "[1;36m" + E +
                               "[1;31m" + E + "[1;35m" + E + "[1;33m" + E + "[1;37m"},
      {"`1`3`4`5`6", E + "[0;34m" + E + "[0;36m" + E + "[0;31m" + E + "[0;35m" + E + "[0;33m"},
      {"`$a`$b", E + "[1;33mab"},             // a repeated colour is sent once
      {"a`Bb`bc", "abc"},                     // `B does nothing
      {"`*4x!", "!"},                         // not a number: no move, nothing written
      {"`*05ab", E + "[1;5fab"},
      {"`*9", E + "[1;9f"},                   // one character left is the column
      {"`*-5x", "x"},                         // a negative number is no column
      {"`*-0x", E + "[1;0fx"},
      {"end`", "end`"},                       // a final backtick is written
      {"``2x", "`" + E + "[0;32mx"},          // the second backtick starts a code
      {"`zq", "`zq"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A colour equal to the current one is not sent again, so a colour left over from the previous
    // case would swallow an expected sequence.
    harness::ResetSession(true);
    PutText(c.text);
    EXPECT_EQ(fake::TakeSent(), c.sent);
  }
}

TEST_F(RemoteOutput, ColourOperationsSendTheirSequences) {
  struct Case { const char* what; std::function<void()> act; std::string sent; };
  // Only the low three bits of a background count: 12 acts as 4 (red, 41) and 9 as 1 (blue, 44).
  // Clearing the screen makes the driver forget the colour sent, so the same foreground goes out
  // again. MoveCursor takes the column first, while the sequence has the row first.
  const Case cases[] = {
      {"fg 10", [] { SetForeground(10); }, E + "[1;32m"},
      {"fg 7", [] { SetForeground(7); }, E + "[0;37m"},
      {"fg 0", [] { SetForeground(0); }, E + "[0;30m"},
      {"bg 4", [] { SetBackground(4); }, E + "[41m"},
      {"bg 12 acts as 4", [] { SetBackground(12); }, E + "[41m"},
      {"colors 0,4", [] { SetColors(0, 4); }, E + "[0;30;41m"},
      {"colors 14,9", [] { SetColors(14, 9); }, E + "[1;33;44m"},
      {"colors then same fg", [] { SetColors(7, 0); SetForeground(7); }, E + "[0;37;40m"},
      {"fg 14 twice", [] { SetForeground(14); SetForeground(14); }, E + "[1;33m"},
      {"fg 14, clear, fg 14", [] { SetForeground(14); ClearScreen(); SetForeground(14); },
       E + "[1;33m\x0c" + E + "[1;33m"},
      {"move", [] { MoveCursor(22, 1); }, E + "[1;22f"},
      {"clear to end", [] { ClearToEol(); }, E + "[K"},
      {"line", [] { WriteLine("hi"); }, "hi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::ResetSession(true);
    c.act();
    EXPECT_EQ(fake::TakeSent(), c.sent);
  }
}

TEST_F(RemoteOutput, ColourSetsTheLocalAttributeToo) {
  SetColors(14, 12);
  // The background goes into the high four bits: 12 is reduced to 4, and 4 * 16 + 14 is 4Eh.
  EXPECT_EQ(pc::TextAttr, 0x4E);
  EXPECT_EQ(CurrentForeground, 14);
  EXPECT_EQ(CurrentBackground, 4);
}

TEST_F(RemoteOutput, PlainTextModeSendsNoColourButStillMovesAndClears) {
  harness::ResetSession(true, 1);
  pc::TextAttr = 0x07;
  PutText("`2a`%b");
  SetColors(0, 4);
  SetBackground(3);
  // The colour codes are still taken out of the text, even though no sequence replaces them.
  EXPECT_EQ(fake::TakeSent(), "ab");
  EXPECT_EQ(pc::TextAttr, 0x07);
  MoveCursor(5, 3);
  ClearToEol();
  EXPECT_EQ(fake::TakeSent(), E + "[3;5f" + E + "[K");
  // Written straight to the console, the sequence shows as glyphs.
  EXPECT_EQ(harness::ScreenRow(3).substr(4, 6), E + "[3;5f");
}

TEST_F(RemoteOutput, LongLineLosesItsLineEnd) {
  WriteLine(std::string(254, 'a'));
  // The line is cut at 255 characters, so after 254 letters only the carriage return fits and the
  // line feed is lost.
  EXPECT_EQ(fake::TakeSent(), std::string(254, 'a') + "\r");
}

TEST_F(RemoteOutput, PortThatCannotTakeACharacterDropsItForTheCallerOnly) {
  fake::State.transmitReady = false;
  pc::GotoXY(1, 1);
  PutText("zq");
  EXPECT_EQ(fake::TakeSent(), "");
  EXPECT_EQ(harness::ScreenRow(1).substr(0, 2), "zq");
}

TEST_F(RemoteOutput, MorePauseComesOnThe23rdLine) {
  for (int i = 0; i < 22; ++i) WriteLine("x");
  // TakeSent also empties the record, so the comparison below sees the 23rd line alone.
  EXPECT_EQ(fake::TakeSent().find("<More>"), std::string::npos);
  // The key is queued beforehand because the pause waits for one inside WriteLine.
  fake::CallerTypes(" ");
  WriteLine("x");
  // Six backspaces, six blanks and six backspaces wipe the prompt before the form feed clears the
  // caller's screen.
  EXPECT_EQ(fake::TakeSent(), "x\r\n<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c");
  EXPECT_EQ(LineCount, 1);
  EXPECT_TRUE(fake::State.incoming.empty());
}

TEST(MorePause, ComesWhereThePromptIsOnTheCallersLastRow) {
  const struct {
    uint16_t rows;
    uint8_t pauseAt;
  } kCases[] = {
      {0, 24},  {25, 24}, {50, 24}, {24, 24},   // not said, or room for 23 lines
      {23, 23}, {20, 20}, {3, 3},  {2, 2},  {1, 2},
  };
  for (const auto& c : kCases) EXPECT_EQ(MorePauseLine(c.rows), c.pauseAt) << c.rows;
}

TEST_F(RemoteOutput, MorePauseComesBeforeAShortWindowScrolls) {
  fake::State.windowRows = 20;
  for (int i = 0; i < 18; ++i) WriteLine("x");
  EXPECT_EQ(fake::TakeSent().find("<More>"), std::string::npos);
  fake::CallerTypes(" ");
  WriteLine("x");
  EXPECT_EQ(fake::TakeSent(), "x\r\n<More>\b\b\b\b\b\b      \b\b\b\b\b\b\x0c");
  // A cursor move below the window's last row pauses at the next line.
  MoveCursor(1, 22);
  fake::TakeSent();
  fake::CallerTypes(" ");
  WriteLine("x");
  EXPECT_NE(fake::TakeSent().find("<More>"), std::string::npos);
}

TEST_F(RemoteOutput, MoreEnabledOffNeverPauses) {
  MoreEnabled = false;
  for (int i = 0; i < 30; ++i) WriteLine("");
  EXPECT_EQ(fake::TakeSent().find("<More>"), std::string::npos);
}

TEST_F(RemoteOutput, CursorMoveRestartsTheLineCount) {
  // The count continues from the row moved to: three lines take it from 20 to 23 without a pause,
  // and the fourth brings it to 24, the same point that 23 lines reach from a count of 1.
  MoveCursor(1, 20);
  fake::TakeSent();
  for (int i = 0; i < 3; ++i) WriteLine("x");
  EXPECT_EQ(fake::TakeSent().find("<More>"), std::string::npos);
  fake::CallerTypes(" ");
  WriteLine("x");
  EXPECT_NE(fake::TakeSent().find("<More>"), std::string::npos);
}

TEST(LocalOutput, NothingIsSentAndColoursReachTheConsole) {
  harness::ResetSession(false);
  int putChars = 0;
  // The lambda put into the port table captures nothing, so it reaches the local counter through
  // this static pointer. It stays in the table until the next remote ResetSession installs the
  // fake operations again.
  static int* counter;
  counter = &putChars;
  ComProcs.ComPutChar = [](ComPort*, char) { ++*counter; };
  pc::TextAttr = 0x07;
  PutText("`4Hi");
  SetBackground(1);
  MoveCursor(3, 2);
  ClearToEol();
  ClearScreen();
  WriteLine("ok");
  EXPECT_EQ(putChars, 0);
  // Background 1 from SetBackground over foreground 4 from the `4 code; the cursor moves and
  // clears leave both alone.
  EXPECT_EQ(pc::TextAttr, 0x14);
  EXPECT_EQ(harness::ScreenRow(1).substr(0, 2), "ok");
}

TEST(IntToTextTest, DecimalWithMinusAndNoBlanks) {
  EXPECT_EQ(IntToText(0), "0");
  // The lowest 32-bit value is written as a difference because 2147483648 does not fit an int
  // before the minus is applied.
  EXPECT_EQ(IntToText(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToText(14400), "14400");
}

}  // namespace
