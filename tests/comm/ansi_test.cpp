// The local ANSI emulator against the console: tables of input bytes and
// the screen cells, cursor and attribute they must leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/ansi.h"
#include "comm/comport.h"
#include "pc/console.h"

namespace {

constexpr int kRows = 23;   // the session's window: rows 1-23

int bells = 0;
std::string reply;
uint16_t replyStatus = 0;
void CountBell() { ++bells; }
void RecordReply(ComPort*, char ch) {
  reply += ch;
  ComStatus = replyStatus;
}

uint8_t CharAt(int col, int row) { return uint8_t(pc::ScreenCells()[(row - 1) * 80 + col - 1]); }
uint8_t AttrAt(int col, int row) { return uint8_t(pc::ScreenCells()[(row - 1) * 80 + col - 1] >> 8); }
std::string Row(int row) {
  std::string s;
  for (int c = 1; c <= 80; ++c) s += char(CharAt(c, row));
  return s;
}

void Feed(const std::string& bytes, ComPort* port = nullptr) {
  for (char ch : bytes) AnsiWriteChar(port, ch);
}

// Rows 1-25 filled with a letter each ('a' for row 1, 'b' for row 2...).
void FillScreen() {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) pc::ScreenCells()[(r - 1) * 80 + c - 1] = uint16_t(0x0700 | ('a' + r - 1));
}
std::string Filled(int row, int count) { return std::string(count, char('a' + row - 1)); }

class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::TextMode(3);
    pc::Window(1, 1, 80, kRows);
    AnsiClearHook = AnsiDefaultClear;
    AnsiBellHook = CountBell;
    ReplyHook = nullptr;
    ReplyPort = nullptr;
    AnsiReset();
    Feed("\x1b[0m");   // the SGR flags outlive a sequence
    bells = 0;
    reply.clear();
  }
  void At(int col, int row) { pc::GotoXY(col, row); }
  void ExpectCursor(int col, int row) {
    EXPECT_EQ(pc::WhereX(), col);
    EXPECT_EQ(pc::WhereY(), row);
  }
};

struct MoveCase {
  const char* input;
  int col, row;           // start
  int wantCol, wantRow;
};

TEST_F(AnsiTest, CursorMovesAreClamped) {
  const MoveCase cases[] = {
      {"\x1b[0A", 5, 5, 5, 4},        // 0 counts as 1
      {"\x1b[A", 5, 5, 5, 4},
      {"\x1b[50A", 5, 3, 5, 1},       // up stops at the top
      {"\x1b[50B", 5, 3, 5, 3},       // down past the window: ignored
      {"\x1b[2B", 5, 3, 5, 5},
      {"\x1b[5C", 10, 5, 15, 5},
      {"\x1b[100C", 10, 5, 10, 5},
      {"\x1b[20D", 10, 5, 1, 5},
      {"\x1b[H", 10, 5, 1, 1},
      {"\x1b[;5H", 10, 5, 5, 1},      // empty row parameter counts as 1
      {"\x1b[5;;7H", 10, 5, 7, 5},    // the doubled ';' is ignored
      {"\x1b[3;12f", 10, 5, 12, 3},
      {"\x1b[24;1H", 10, 5, 10, 5},   // row 24 is outside the window
      {"\x1b[3;300H", 10, 5, 44, 3},  // only the low 8 bits count
      {"\x1b[40000C", 10, 5, 1, 5},   // wraps to a negative count
      {"\x1b[123456C", 10, 5, 67, 5}, // 12345 + 10: low 8 bits 67
      {"\x1b[?7h\x1b[=3l", 10, 5, 10, 5},
  };
  for (const MoveCase& c : cases) {
    At(c.col, c.row);
    Feed(c.input);
    EXPECT_EQ(pc::WhereX(), c.wantCol) << testing::PrintToString(c.input);
    EXPECT_EQ(pc::WhereY(), c.wantRow) << testing::PrintToString(c.input);
  }
  EXPECT_EQ(Row(5), std::string(80, ' '));   // nothing was written
}

TEST_F(AnsiTest, SaveAndRestorePosition) {
  At(10, 5);
  Feed("\x1b[s\x1b[20;30Hxyz\x1b[u");
  ExpectCursor(10, 5);
}

struct SgrCase {
  const char* input;
  uint8_t start;
  uint8_t want;
};

TEST_F(AnsiTest, SelectGraphicRendition) {
  const SgrCase cases[] = {
      {"\x1b[1;5;44;31m\x1b[m", 0x07, 0x07},   // empty: reset, flags off
      {"\x1b[31;m", 0x07, 0x0C},                // empty second parameter is 1: bold
      {"\x1b[1;31m", 0x07, 0x0C},
      {"\x1b[31;1m", 0x07, 0x0C},
      {"\x1b[4m\x1b[34m", 0x07, 0x09},          // underline shows as bold, kept across sequences
      {"\x1b[5;42;30m", 0x07, 0xA0},
      {"\x1b[7m", 0x07, 0x70},
      {"\x1b[7m", 0x0F, 0x70},                 // a bright foreground does not blink as background
      {"\x1b[7m\x1b[27m", 0x07, 0x07},
      {"\x1b[5;7m", 0x17, 0xF9},                // reversed, then blink put back
      {"\x1b[7;33m", 0x07, 0x60},               // colour set on the unreversed attribute
      {"\x1b[8m", 0x1F, 0x00},
      {"\x1b[47;3;99m", 0x0E, 0x7E},            // unknown values change nothing
      {"\x1b[46m", 0x8F, 0x3F},                 // a background drops blink
      {"\x1b[36m", 0x1E, 0x13},                 // a foreground drops bright
  };
  for (const SgrCase& c : cases) {
    Feed("\x1b[0m");
    pc::TextAttr = c.start;
    Feed(c.input);
    EXPECT_EQ(pc::TextAttr, c.want) << testing::PrintToString(c.input);
  }
  // Flags in force at the end stay for the next sequence.
  Feed("\x1b[0m\x1b[1m");
  Feed("\x1b[32m");
  EXPECT_EQ(pc::TextAttr, 0x0A);
  Feed("\x1b[m\x1b[32m");
  EXPECT_EQ(pc::TextAttr, 0x02);
}

TEST_F(AnsiTest, SequenceSplitAcrossTwoWrites) {
  Feed("\x1b[1;");
  EXPECT_EQ(pc::TextAttr, 0x07);
  Feed("31mR");
  EXPECT_EQ(pc::TextAttr, 0x0C);
  EXPECT_EQ(CharAt(1, 1), 'R');
  EXPECT_EQ(AttrAt(1, 1), 0x0C);
  ExpectCursor(2, 1);
}

struct EraseCase {
  const char* input;
  int col, row;
  // Rows that change: one row with its text, and a range of blank rows.
  int changedRow;
  std::string changedText;
  int blankFrom, blankTo;
};

TEST_F(AnsiTest, EraseLineAndDisplay) {
  const std::string blank(80, ' ');
  const EraseCase cases[] = {
      {"\x1b[K", 10, 5, 5, blank, 0, -1},     // no parameter: the whole row
      {"\x1b[0K", 10, 5, 5, Filled(5, 9) + std::string(71, ' '), 0, -1},
      {"\x1b[1K", 10, 5, 5, std::string(10, ' ') + Filled(5, 70), 0, -1},
      {"\x1b[2K", 10, 5, 5, blank, 0, -1},
      {"\x1b[3K", 10, 5, 0, "", 0, -1},
      {"\x1b[1K", 80, 5, 5, blank, 0, -1},
      {"\x1b[0J", 5, 10, 10, Filled(10, 4) + std::string(76, ' '), 11, kRows},
      // On the window's last row the whole row goes, left part included.
      {"\x1b[0J", 5, kRows, kRows, blank, 0, -1},
      {"\x1b[1J", 5, 3, 3, std::string(5, ' ') + Filled(3, 75), 1, 2},
      {"\x1b[5J", 5, 3, 0, "", 0, -1},
  };
  for (const EraseCase& c : cases) {
    FillScreen();
    At(c.col, c.row);
    Feed(c.input);
    for (int r = 1; r <= 25; ++r) {
      std::string want = Filled(r, 80);
      if (r >= c.blankFrom && r <= c.blankTo) want = blank;
      if (r == c.changedRow) want = c.changedText;
      EXPECT_EQ(Row(r), want) << testing::PrintToString(c.input) << " at " << c.col << ","
                              << c.row << ": row " << r;
    }
    // Erasing never moves the cursor.
    EXPECT_EQ(pc::WhereX(), c.col) << testing::PrintToString(c.input);
    EXPECT_EQ(pc::WhereY(), c.row) << testing::PrintToString(c.input);
  }
}

TEST_F(AnsiTest, ClearDisplayCallsTheClearHook) {
  for (const char* input : {"\x1b[J", "\x1b[2J", "\x0c"}) {
    FillScreen();
    pc::TextAttr = 0x1F;
    At(7, 7);
    Feed(input);
    ExpectCursor(1, 1);
    EXPECT_EQ(Row(1), std::string(80, ' ')) << testing::PrintToString(input);
    EXPECT_EQ(Row(23), std::string(80, ' '));
    EXPECT_EQ(AttrAt(80, 23), 0x1F);
    EXPECT_EQ(Row(24), Filled(24, 80));   // outside the window
  }
}

TEST_F(AnsiTest, ErasingUsesTheAttributeWithoutReverse) {
  FillScreen();
  Feed("\x1b[44m\x1b[7m");
  EXPECT_EQ(pc::TextAttr, 0x71);
  At(3, 4);
  Feed("\x1b[2K");
  EXPECT_EQ(AttrAt(1, 4), 0x17);
  EXPECT_EQ(AttrAt(80, 4), 0x17);
  At(3, 6);
  Feed("\x1b[K\x1b[0K");
  EXPECT_EQ(AttrAt(3, 6), 0x17);
  EXPECT_EQ(pc::TextAttr, 0x71);
}

struct TextCase {
  const char* input;
  const char* row1;   // what row 1 shows afterwards
  int wantCol, wantRow;
  int bells;
};

TEST_F(AnsiTest, UnknownSequencesShowAsText) {
  const TextCase cases[] = {
      {"\x1bX", "X", 2, 1, 0},
      {"\x1b[5Z", "[5Z", 4, 1, 0},
      // A sixth parameter: the ten held characters, then plain text; the
      // separator after the 5 is lost.
      {"\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m", 13, 1, 0},
      // An unknown final is replayed with the hooks: BEL rings.
      {"\x1b[2\x07", "[2", 3, 1, 1},
      // A malformed start is replayed plainly: form feed shows its glyph.
      {"\x1b\x0c", "\x0c", 2, 1, 0},
      {"a\x1b\x1b" "b", "a\x1b" "b", 4, 1, 0},
      // A second ESC inside a sequence is an unknown final.
      {"\x1b[1\x1b[31m", "[1\x1b[31m", 8, 1, 0},
      {"\x07", "", 1, 1, 1},
  };
  for (const TextCase& c : cases) {
    pc::ClrScr();
    Feed("\x1b[0m");
    bells = 0;
    Feed(c.input);
    std::string want = c.row1;
    want += std::string(80 - want.size(), ' ');
    EXPECT_EQ(Row(1), want) << testing::PrintToString(c.input);
    EXPECT_EQ(bells, c.bells) << testing::PrintToString(c.input);
    EXPECT_EQ(pc::WhereX(), c.wantCol) << testing::PrintToString(c.input);
    EXPECT_EQ(pc::WhereY(), c.wantRow) << testing::PrintToString(c.input);
  }
  EXPECT_EQ(pc::TextAttr, 0x07);   // the six-parameter SGR changed nothing
}

TEST_F(AnsiTest, TheLastColumnKeepsTheCursor) {
  // 80 characters then CR LF advance by one row, not two.
  Feed(std::string(80, 'a') + "\r\nb");
  EXPECT_EQ(Row(1), std::string(80, 'a'));
  EXPECT_EQ(CharAt(1, 2), 'b');
  ExpectCursor(2, 2);

  // The 81st character overwrites column 80.
  pc::ClrScr();
  Feed(std::string(80, 'a') + "Z");
  EXPECT_EQ(CharAt(80, 1), 'Z');
  EXPECT_EQ(CharAt(1, 2), ' ');
  ExpectCursor(80, 1);

  // On the last row the screen scrolls once and the cursor stays on the
  // character.
  pc::ClrScr();
  At(1, 23);
  Feed("q");
  At(80, 23);
  Feed("x");
  EXPECT_EQ(CharAt(1, 22), 'q');
  EXPECT_EQ(CharAt(80, 22), 'x');
  ExpectCursor(80, 22);
}

TEST_F(AnsiTest, LineFeedScrollsInWithABlackBackground) {
  FillScreen();
  Feed("\x1b[44;33m");
  uint8_t attr = pc::TextAttr;
  ASSERT_EQ(attr, 0x16);
  At(4, kRows);
  Feed("\n");
  EXPECT_EQ(Row(22), Filled(23, 80));
  EXPECT_EQ(Row(23), std::string(80, ' '));
  EXPECT_EQ(AttrAt(1, 23), 0x06);
  EXPECT_EQ(Row(24), Filled(24, 80));   // below the window: untouched
  EXPECT_EQ(pc::TextAttr, attr);
  ExpectCursor(4, kRows);
}

TEST_F(AnsiTest, DeviceStatusReport) {
  ComPort port{};
  // No port: nothing at all, ComStatus untouched.
  ReplyHook = RecordReply;
  ComStatus = 77;
  At(10, 5);
  Feed("\x1b[6n");
  EXPECT_EQ(reply, "");
  EXPECT_EQ(ComStatus, 77);

  // A port but no hook: nothing either.
  ReplyHook = nullptr;
  Feed("\x1b[6n", &port);
  EXPECT_EQ(ReplyPort, &port);
  EXPECT_EQ(ComStatus, 77);

  // A hook that succeeds gets the whole report, column first.
  ReplyHook = RecordReply;
  replyStatus = 0;
  Feed("\x1b[6n", &port);
  EXPECT_EQ(reply, "\x1b[10;5R");
  EXPECT_EQ(ComStatus, 0);

  // A hook that fails (as the library's default entry does) stops it at
  // the first character and its code stays.
  reply.clear();
  replyStatus = ecNotAvailable;
  Feed("\x1b[6n", &port);
  EXPECT_EQ(reply, "\x1b");
  EXPECT_EQ(ComStatus, ecNotAvailable);

  // Other values of the parameter report nothing.
  reply.clear();
  Feed("\x1b[5n\x1b[n", &port);
  EXPECT_EQ(reply, "");
  ExpectCursor(10, 5);
}

}  // namespace
