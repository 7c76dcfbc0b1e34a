// The local console run headless: window-relative cursor, writing with
// wrap and scroll, clearing, keys from PC_KEYBOARD, typed lines, the
// PC_SCREEN dump and the PC_CONSOLE_LOG.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <vector>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cp437.h"
#include "pc/console_machine.h"
#include "pc/runtime_machine.h"
#include "support/tmpdir.h"

namespace {

using namespace pc;

uint8_t CharAt(int col, int row) { return uint8_t(ScreenCells()[(row - 1) * kScreenCols + col - 1]); }
uint8_t AttrAt(int col, int row) { return uint8_t(ScreenCells()[(row - 1) * kScreenCols + col - 1] >> 8); }

// Characters of screen row `row`, columns from..to.
std::string Text(int row, int from, int to) {
  std::string s;
  for (int c = from; c <= to; ++c) s += char(CharAt(c, row));
  return s;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> lines;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Starts the console headless with the given files (empty: none).
  void Start(const std::string& keyboard = "", const std::string& screen = "",
             const std::string& log = "") {
    ScopedEnv c("PC_CONSOLE", "none");
    ScopedEnv k("PC_KEYBOARD", keyboard.empty() ? nullptr : keyboard.c_str());
    ScopedEnv s("PC_SCREEN", screen.empty() ? nullptr : screen.c_str());
    ScopedEnv l("PC_CONSOLE_LOG", log.empty() ? nullptr : log.c_str());
    ConsoleStartup();
  }
  void SetUp() override { Start(); }
  void TearDown() override { ConsoleShutdown(); }

  // Makes the window (3,2)-(7,4), blank, with its surroundings marked '#'.
  void FrameSmallWindow() {
    for (int r = 1; r <= 5; ++r)
      for (int c = 2; c <= 8; ++c) ScreenCells()[(r - 1) * kScreenCols + c - 1] = 0x0700 | '#';
    Window(3, 2, 7, 4);
    ClrScr();
  }
  void ExpectFrameIntact() {
    EXPECT_EQ(Text(1, 2, 8), "#######");
    EXPECT_EQ(Text(5, 2, 8), "#######");
    for (int r = 2; r <= 4; ++r) {
      EXPECT_EQ(CharAt(2, r), '#') << "row " << r;
      EXPECT_EQ(CharAt(8, r), '#') << "row " << r;
    }
  }

  TempDir dir;
};

TEST_F(ConsoleTest, StartsAsAClearColourScreen) {
  EXPECT_EQ(LastMode(), 3);
  EXPECT_EQ(TextAttr, 0x07);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(Text(25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(AttrAt(80, 25), 0x07);
}

TEST_F(ConsoleTest, CursorIsRelativeToTheWindow) {
  Window(11, 6, 30, 10);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(WindMinX(), 11);
  EXPECT_EQ(WindMaxY(), 10);
  GotoXY(3, 2);
  ConWrite('Z');
  EXPECT_EQ(CharAt(13, 7), 'Z');
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 2);
  // Only the low 8 bits of a coordinate count.
  GotoXY(256 + 5, 512 + 3);
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowIsIgnored) {
  Window(11, 6, 30, 10);   // 20 columns, 5 rows
  const int outside[][2] = {{0, 1}, {21, 1}, {1, 0}, {1, 6}, {-1, 2}, {255, 255}, {256, 3}};
  for (auto& p : outside) {
    GotoXY(4, 2);
    GotoXY(p[0], p[1]);
    EXPECT_EQ(WhereX(), 4) << p[0] << "," << p[1];
    EXPECT_EQ(WhereY(), 2) << p[0] << "," << p[1];
  }
}

TEST_F(ConsoleTest, InvalidWindowIsIgnored) {
  Window(1, 1, 80, 23);
  const int bad[][4] = {{0, 1, 80, 23}, {5, 1, 4, 23}, {1, 1, 81, 23}, {1, 1, 80, 26}, {1, 9, 80, 8}};
  for (auto& w : bad) {
    Window(w[0], w[1], w[2], w[3]);
    EXPECT_EQ(WindMaxX(), 80);
    EXPECT_EQ(WindMaxY(), 23);
  }
}

TEST_F(ConsoleTest, WritingWrapsAndScrollsInsideTheWindow) {
  FrameSmallWindow();
  TextAttr = 0x1E;
  ConWrite("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(Text(2, 3, 7), "FGHIJ");
  EXPECT_EQ(Text(3, 3, 7), "KLMNO");
  EXPECT_EQ(Text(4, 3, 7), "P    ");
  EXPECT_EQ(AttrAt(7, 4), 0x1E);   // the new row has the current attribute
  EXPECT_EQ(WhereX(), 2);
  EXPECT_EQ(WhereY(), 3);
  ExpectFrameIntact();
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
  struct Case {
    const char* text;
    int x, y;
  } cases[] = {
      {"\b", 2, 2},          // one left
      {"\b\b\b\b", 1, 2},    // not past the first column
      {"\r", 1, 2},          // column 1, same row
      {"\n", 3, 3},          // down, same column
      {"\n\n\n", 3, 3},      // the last row scrolls instead
      {"\a", 3, 2},          // the beep moves nothing
  };
  for (const Case& c : cases) {
    FrameSmallWindow();
    GotoXY(3, 2);
    ConWrite(c.text);
    EXPECT_EQ(WhereX(), c.x) << testing::PrintToString(c.text);
    EXPECT_EQ(WhereY(), c.y) << testing::PrintToString(c.text);
  }
  // The glyphs of ESC and form feed are drawn like any other byte.
  GotoXY(1, 1);
  ConWrite("\x1b\x0c");
  EXPECT_EQ(Text(2, 3, 4), "\x1b\x0c");
}

TEST_F(ConsoleTest, LineFeedOnTheLastRowScrollsWithTheCurrentAttribute) {
  FrameSmallWindow();
  ConWrite("one\r\ntwo\r\nsix");
  TextAttr = 0x40;
  ConWrite('\n');
  EXPECT_EQ(Text(2, 3, 7), "two  ");
  EXPECT_EQ(Text(3, 3, 7), "six  ");
  EXPECT_EQ(Text(4, 3, 7), "     ");
  EXPECT_EQ(AttrAt(3, 4), 0x40);
  EXPECT_EQ(AttrAt(3, 3), 0x07);
  ExpectFrameIntact();
}

TEST_F(ConsoleTest, ClearingStaysInsideTheWindow) {
  FrameSmallWindow();
  ConWrite("ABCDE");
  GotoXY(3, 1);
  TextAttr = 0x4F;
  ClrEol();
  EXPECT_EQ(Text(2, 3, 7), "AB   ");
  EXPECT_EQ(AttrAt(4, 2), 0x07);
  EXPECT_EQ(AttrAt(5, 2), 0x4F);
  EXPECT_EQ(AttrAt(7, 2), 0x4F);
  EXPECT_EQ(WhereX(), 3);   // the cursor does not move
  ExpectFrameIntact();

  GotoXY(4, 3);
  TextAttr = 0x2A;
  ClrScr();
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  for (int r = 2; r <= 4; ++r) {
    EXPECT_EQ(Text(r, 3, 7), "     ");
    EXPECT_EQ(AttrAt(3, r), 0x2A);
  }
  ExpectFrameIntact();
}

TEST_F(ConsoleTest, ColoursChangeTheirPartOfTheAttribute) {
  struct Step {
    bool foreground;
    int colour;
    uint8_t attr;
  } steps[] = {
      {true, 14, 0x0E},
      {true, 14 + 16, 0x8E},   // 16 added: blink
      {false, 4, 0xCE},
      {false, 11, 0xBE},       // backgrounds count modulo 8
      {true, 2, 0x32},         // blink goes with a plain foreground
  };
  TextAttr = 0x07;
  for (const Step& s : steps) {
    if (s.foreground)
      TextColor(s.colour);
    else
      TextBackground(s.colour);
    EXPECT_EQ(TextAttr, s.attr) << (s.foreground ? "fg " : "bg ") << s.colour;
  }
}

TEST_F(ConsoleTest, TextModeResetsWindowAndAttribute) {
  Window(5, 5, 10, 10);
  TextAttr = 0x1F;
  ConWrite("x");
  TextMode(3);
  EXPECT_EQ(WindMinX(), 1);
  EXPECT_EQ(WindMaxY(), 25);
  EXPECT_EQ(TextAttr, 0x07);
  EXPECT_EQ(CharAt(5, 5), ' ');
  EXPECT_EQ(AttrAt(5, 5), 0x07);
}

TEST_F(ConsoleTest, KeysComeFromTheKeyboardFile) {
  ConsoleShutdown();
  dir.Write("keys", std::string("a\x00\x3B\r\x1b", 5));
  Start(dir.Path("keys"));
  const uint8_t expected[] = {'a', 0x00, 0x3B, 0x0D, 0x1B};
  for (uint8_t k : expected) {
    ASSERT_TRUE(KeyPressed());
    EXPECT_EQ(uint8_t(ReadKey()), k);
  }
  // The end of the file: no more keys, now or later.
  EXPECT_FALSE(KeyPressed());
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ConsoleWaitFd(), -1);
}

TEST_F(ConsoleTest, NoKeyboardMeansNoKeys) {
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ConsoleWaitFd(), -1);
}

// A keyboard file that was named but cannot be opened would leave the
// session waiting for keys for ever: the start stops with code 1.
TEST_F(ConsoleTest, AKeyboardThatCannotBeOpenedStopsTheStart) {
  ConsoleShutdown();
  dir.Write("locked", "x");
  chmod(dir.Path("locked").c_str(), 0);
  for (const std::string& path : {dir.Path("missing"), dir.Path("no/such/dir/keys")}) {
    EXPECT_EXIT(Start(path), ::testing::ExitedWithCode(1), "PC_KEYBOARD: cannot open " + path) << path;
  }
  if (geteuid() != 0) {   // root opens it anyway
    EXPECT_EXIT(Start(dir.Path("locked")), ::testing::ExitedWithCode(1), "PC_KEYBOARD");
  }
  chmod(dir.Path("locked").c_str(), 0600);
  Start();
}

TEST_F(ConsoleTest, KeysFromAFifoKeepComingAfterAWriterLeaves) {
  ConsoleShutdown();
  std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Start(fifo);   // must not wait for a writer
  EXPECT_FALSE(KeyPressed());
  for (const char* batch : {"xy", "z"}) {
    int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, batch, strlen(batch)), ssize_t(strlen(batch)));
    close(w);
    for (const char* p = batch; *p; ++p) EXPECT_EQ(ReadKey(), *p);
    EXPECT_FALSE(KeyPressed());
    EXPECT_GE(ConsoleWaitFd(), 0);
  }
}

TEST_F(ConsoleTest, ReadLineEchoesAndEditsUntilEnter) {
  ConsoleShutdown();
  // Backspace removes 'b'; an extended key (up arrow) and a control
  // character are left out; a backspace on an empty line does nothing.
  dir.Write("keys", std::string("\b" "ab\bc\x00\x48\x01" "d\rnext\r", 15));
  Start(dir.Path("keys"));
  GotoXY(1, 3);
  EXPECT_EQ(ConReadLine(), "acd");
  EXPECT_EQ(Text(3, 1, 5), "acd  ");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 4);
  EXPECT_EQ(ConReadLine(), "next");
}

TEST_F(ConsoleTest, ReadLineKeepsAtMost255Characters) {
  ConsoleShutdown();
  dir.Write("keys", std::string(300, 'q') + "\r");
  Start(dir.Path("keys"));
  EXPECT_EQ(ConReadLine(), std::string(255, 'q'));
}

TEST_F(ConsoleTest, ScreenDumpShowsCharactersAndAttributes) {
  ConsoleShutdown();
  std::string path = dir.Path("screen.txt");
  Start("", path);
  TextAttr = 0x1E;
  ConWrite("Hi\xC9\x01");
  ScreenCells()[24 * kScreenCols + 79] = 0x4F00 | 'Z';
  ScreenChanged();
  ConsoleShutdown();

  std::vector<std::string> lines = Lines(dir.Read("screen.txt"));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0], "Hi\u2554\u263A" + std::string(76, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "Z");
  EXPECT_EQ(lines[25], "");
  EXPECT_EQ(lines[26], "1E1E1E1E" + [] {
    std::string s;
    for (int i = 0; i < 76; ++i) s += "07";
    return s;
  }());
  for (int i = 26; i < 51; ++i) EXPECT_EQ(lines[i].size(), 160u) << i;
  EXPECT_EQ(lines[50].substr(156), "074F");
  EXPECT_EQ(dir.List(), std::set<std::string>{"screen.txt"});
}

TEST_F(ConsoleTest, SigUsr1WritesTheDumpAtTheNextWait) {
  ConsoleShutdown();
  Start("", dir.Path("screen.txt"));
  ConWrite("before");
  raise(SIGUSR1);
  ConWrite('!');
  EXPECT_TRUE(dir.Exists("screen.txt"));
  EXPECT_EQ(Lines(dir.Read("screen.txt"))[0].substr(0, 7), "before!");

  // Replaced, not appended to, by the next request.
  GotoXY(1, 1);
  ConWrite("AFTER");
  raise(SIGUSR1);
  KeyPressed();
  std::vector<std::string> lines = Lines(dir.Read("screen.txt"));
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[0].substr(0, 7), "AFTERe!");
}

// The dump's temporary file beside the target is made new: a link planted
// at its name (another user's file behind it) is replaced, never written
// through, and so is a stale file left there.
TEST_F(ConsoleTest, ScreenDumpNeverWritesThroughAPlantedFile) {
  ConsoleShutdown();
  std::string path = dir.Path("screen.txt");
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  dir.Write("victim", "precious");
  for (bool link : {true, false}) {
    if (link) ASSERT_EQ(symlink(dir.Path("victim").c_str(), tmp.c_str()), 0);
    else dir.Write("screen.txt.tmp" + std::to_string(getpid()), "stale");
    Start("", path);
    ConWrite(link ? "linked" : "staled");
    raise(SIGUSR1);
    KeyPressed();
    ConsoleShutdown();
    EXPECT_EQ(dir.Read("victim"), "precious");
    EXPECT_EQ(Lines(dir.Read("screen.txt"))[0].substr(0, 6), link ? "linked" : "staled");
    EXPECT_EQ(dir.List(), (std::set<std::string>{"screen.txt", "victim"}));
  }
}

TEST_F(ConsoleTest, ConsoleLogReceivesEveryCharacter) {
  ConsoleShutdown();
  dir.Write("log", "earlier|");
  Start("", "", dir.Path("log"));
  ConWriteLine("A");
  ConWrite("\a\b\xC4\x1b\x0c");
  ClrScr();   // clearing writes no characters
  ConsoleShutdown();
  EXPECT_EQ(dir.Read("log"), "earlier|A\r\n\a\b\u2500\u2190\u2640");
}

// A host clock that moves on 1 ms at every reading, so that the machine
// time a wait takes depends on the wait alone, not on how busy the host is.
uint64_t steppedNanos = 0;
uint64_t SteppedClock() { return steppedNanos += 1000000; }

TEST_F(ConsoleTest, DelayWaitsInMachineTime) {
  {
    ScopedEnv rate("PC_CLOCK_RATE", "100");   // a reading: 100 machine ms
    SetHostClock(SteppedClock);
    ClockStartup();
    for (unsigned ms : {0u, 1u, 250u, 2000u, 5000u}) {
      uint64_t start = MachineMillis();
      Delay(ms);
      uint64_t waited = MachineMillis() - start;
      EXPECT_GE(waited, ms);
      EXPECT_LE(waited, ms + 1000) << "a few readings of the clock at most";
    }
  }
  SetHostClock(nullptr);
  ClockStartup();
}

}  // namespace

namespace {

uint32_t DecodeUtf8(const char* s) {
  auto b = [&](int i) { return uint32_t(uint8_t(s[i])); };
  if (b(0) < 0x80) return b(0);
  if (b(0) < 0xE0) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

TEST(Cp437, KnownGlyphs) {
  const std::pair<uint8_t, const char*> glyphs[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x10, "\u25BA"}, {0x1B, "\u2190"}, {'A', "A"},
      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xC4, "\u2500"},
      {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFA, "\u00B7"}, {0xFF, "\u00A0"},
  };
  for (auto& [byte, text] : glyphs) EXPECT_STREQ(pc::Cp437ToUtf8(byte), text) << int(byte);
}

TEST(Cp437, EveryByteComesBackFromItsGlyph) {
  for (int b = 1; b < 256; ++b) {
    uint32_t cp = pc::Cp437ToUnicode(uint8_t(b));
    EXPECT_EQ(DecodeUtf8(pc::Cp437ToUtf8(uint8_t(b))), cp) << b;
    EXPECT_EQ(pc::Cp437FromUnicode(cp), b) << b;
  }
  // Controls sent as themselves come back as themselves.
  for (uint32_t c : {0u, 7u, 10u, 13u, 27u}) EXPECT_EQ(pc::Cp437FromUnicode(c), int(c));
  EXPECT_EQ(pc::Cp437FromUnicode(0x20AC), -1);   // the euro sign has no byte
  EXPECT_EQ(pc::Cp437FromUnicode(0x1F600), -1);
}

}  // namespace
