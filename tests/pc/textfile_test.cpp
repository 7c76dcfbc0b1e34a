// Text files: line ends, Ctrl-Z, long lines, number tokens, writing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/textfile.h"
#include "support/tmpdir.h"

namespace {

// Checks text files by writing raw bytes into a temporary directory and reading them back through
// the text routines, or the other way round. ReadLines opens the file, reads a fixed number of
// lines and closes it, expecting result 0 even for reads past the end. Number and token reads
// share the same end rules, and ParseNumber is also tested alone on strings. The last tests cover
// output and the error results, where a file variable must be opened in the right direction before
// use.
std::vector<std::string> ReadLines(const TempDir& dir, const std::string& content, int count) {
  dir.Write("t.txt", content);
  pc::TextFile f;
  EXPECT_EQ(pc::TextReset(f, dir.Path("t.txt")), 0);
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    // Filled beforehand so that a read past the end has to clear the string: leaving it untouched
    // would show up as "junk".
    std::string line = "junk";
    EXPECT_EQ(pc::TextReadLine(f, line), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(pc::TextClose(f), 0);
  return lines;
}

// The length of lines also sets how many reads are made, so trailing empty entries test reads past
// the end.
struct LineCase {
  const char* name;
  std::string content;
  std::vector<std::string> lines;   // read in this order; later ones past the end
};

// CR, LF or the pair CR LF ends a line, so CR CR LF gives one extra empty line. Ctrl-Z ends the
// data wherever it stands. Of the 300-character line the first 255 are kept and the other 45
// dropped, so the next read starts on the following line.
TEST(TextFile, LineRules) {
  const std::string longLine(300, 'x');
  const std::vector<LineCase> cases = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two", "", ""}},
      {"lone CR", "one\rtwo\r\n", {"one", "two", ""}},
      {"CR without LF at end", "one\r", {"one", ""}},
      {"no line end at all", "one", {"one", ""}},
      {"lone LF", "one\ntwo", {"one", "two", ""}},
      {"empty line between", "a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"Ctrl-Z mid-file", "ab\x1a" "cd\r\nef\r\n", {"ab", "", ""}},
      {"Ctrl-Z mid-line ends the line", "one\r\ntw\x1ao\r\n", {"one", "tw", ""}},
      {"255-character cut", longLine + "\r\nnext\r\n", {std::string(255, 'x'), "next"}},
      {"empty file", "", {"", ""}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLines(dir, c.content, int(c.lines.size())), c.lines);
  }
}

TEST(TextFile, EofFollowsTheData) {
  TempDir dir;
  dir.Write("t.txt", "a\r\n\x1a" "b");
  pc::TextFile f;
  ASSERT_EQ(pc::TextReset(f, dir.Path("t.txt")), 0);
  EXPECT_FALSE(pc::TextEof(f));
  std::string line;
  pc::TextReadLine(f, line);
  // Two bytes are still unread here, but the first is Ctrl-Z, so the file counts as ended.
  EXPECT_TRUE(pc::TextEof(f));
  pc::TextClose(f);
}

// The value is compared only when err is 0.
struct NumberRead {
  int32_t value;
  int err;
};

struct NumberCase {
  const char* name;
  std::string content;
  std::vector<NumberRead> reads;
};

// A read skips blanks and line ends, takes one token and drops the rest of its line: "1 2 3"
// followed by "4" yields 1, then 4. At the end of the data it gives 0 without an error, while a
// malformed or overflowing token gives 106.
TEST(TextFile, NumberTokens) {
  const std::vector<NumberCase> cases = {
      {"hex, signs, leading blank", "$1F\r\n+5\r\n-5\r\n 42\r\n", {{31, 0}, {5, 0}, {-5, 0}, {42, 0}, {0, 0}}},
      {"blank lines before a number are skipped", "\r\n  \r\n\t7\r\n", {{7, 0}, {0, 0}}},
      {"rest of the line is skipped", "1 2 3\r\n4\r\n", {{1, 0}, {4, 0}}},
      {"no line end after the last number", "9", {{9, 0}, {0, 0}}},
      {"letters after digits", "12abc\r\n", {{0, 106}}},
      {"a word", "gold\r\n", {{0, 106}}},
      {"overflow", "2147483648\r\n", {{0, 106}}},
      {"bad character far into a long token", std::string(300, '0') + "x\r\n", {{0, 106}}},
      {"long token of zeros", std::string(300, '0') + "7\r\n", {{7, 0}}},
      {"empty file", "", {{0, 0}, {0, 0}}},
      {"only a Ctrl-Z", "\x1a" "5\r\n", {{0, 0}}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("n.txt", c.content);
    pc::TextFile f;
    ASSERT_EQ(pc::TextReset(f, dir.Path("n.txt")), 0);
    for (const auto& r : c.reads) {
      // No case expects 12345, so a read that reports success without storing a value fails.
      int32_t v = 12345;
      EXPECT_EQ(pc::TextReadNumber(f, v), r.err);
      if (r.err == 0) {
        EXPECT_EQ(v, r.value);
      }
    }
    pc::TextClose(f);
  }
}

TEST(TextFile, TokensKeepTheirText) {
  TempDir dir;
  dir.Write("i.txt", "  7.5 per cent\r\n-3\r\n");
  pc::TextFile f;
  ASSERT_EQ(pc::TextReset(f, dir.Path("i.txt")), 0);
  std::string tok;
  // The token stops at the blank, and "per cent" goes with the rest of the line, so the next token
  // is "-3". Past the end the token is empty and the result still 0.
  EXPECT_EQ(pc::TextReadToken(f, tok), 0);
  EXPECT_EQ(tok, "7.5");
  EXPECT_EQ(pc::TextReadToken(f, tok), 0);
  EXPECT_EQ(tok, "-3");
  EXPECT_EQ(pc::TextReadToken(f, tok), 0);
  EXPECT_EQ(tok, "");
  pc::TextClose(f);
}

// Leading spaces are accepted, but tabs and trailing blanks are not, although TextReadNumber
// itself skips a tab before a number. The range is that of a signed 32-bit integer for hex too:
// $7FFFFFFF passes and $80000000 fails instead of turning negative.
TEST(ParseNumber, Syntax) {
  struct Case {
    std::string text;
    bool ok;
    int32_t value;
  };
  const std::vector<Case> cases = {
      {"0", true, 0},
      {"42", true, 42},
      {"  42", true, 42},
      {"+5", true, 5},
      {"-5", true, -5},
      {"$1F", true, 31},
      {"$ff", true, 255},
      {"-$10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"$7FFFFFFF", true, 2147483647},
      {"", false, 0},
      {"   ", false, 0},
      {"+", false, 0},
      {"$", false, 0},
      {"12abc", false, 0},
      {"12 ", false, 0},
      {"1 2", false, 0},
      {"--5", false, 0},
      {"\t42", false, 0},
      {" \t42", false, 0},
      {"1F", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"$80000000", false, 0},
      {"99999999999999999999", false, 0},
      {"7.5", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    int32_t v = 777;
    EXPECT_EQ(pc::ParseNumber(c.text, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(TextFile, WritesCrLfAndReplacesOldContent) {
  TempDir dir;
  dir.Write("w.txt", "old content that is longer\r\n");
  pc::TextFile f;
  ASSERT_EQ(pc::TextRewrite(f, dir.Path("w.txt")), 0);
  EXPECT_EQ(pc::TextWriteLine(f, "12"), 0);
  // TextWrite adds no line end; the empty TextWriteLine after it completes the line. The 8 bytes
  // written must replace all 28 old ones.
  EXPECT_EQ(pc::TextWrite(f, "-3"), 0);
  EXPECT_EQ(pc::TextWriteLine(f, ""), 0);
  EXPECT_EQ(pc::TextClose(f), 0);
  EXPECT_EQ(dir.Read("w.txt"), "12\r\n-3\r\n");
}

// The 3000 lines come to 16890 bytes, 10890 digits and 6000 for the line ends. The content is
// compared only after the close, then read back as numbers through the same file variable.
TEST(TextFile, LongOutputArrivesWhole) {
  TempDir dir;
  pc::TextFile f;
  ASSERT_EQ(pc::TextRewrite(f, dir.Path("big.txt")), 0);
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string line = std::to_string(i);
    ASSERT_EQ(pc::TextWriteLine(f, line), 0);
    expected += line + "\r\n";
  }
  ASSERT_EQ(pc::TextClose(f), 0);
  EXPECT_EQ(dir.Read("big.txt"), expected);

  ASSERT_EQ(pc::TextReset(f, dir.Path("big.txt")), 0);
  int32_t v = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(pc::TextReadNumber(f, v), 0);
    ASSERT_EQ(v, i);
  }
  pc::TextClose(f);
}

// The opens tell a missing file (2) from a missing directory (3) and from a directory given as the
// file (5). After these failures the variable must still count as closed, which the next two
// checks rely on.
TEST(TextFile, Errors) {
  TempDir dir;
  pc::TextFile f;
  EXPECT_EQ(pc::TextReset(f, dir.Path("missing.txt")), 2);
  EXPECT_EQ(pc::TextReset(f, dir.Path("nodir/x.txt")), 3);
  EXPECT_EQ(pc::TextRewrite(f, dir.Path("nodir/x.txt")), 3);
  dir.MakeDir("sub");
  EXPECT_EQ(pc::TextReset(f, dir.Path("sub")), 5);   // a directory is no file

  std::string line;
  EXPECT_NE(pc::TextReadLine(f, line), 0);           // not open
  EXPECT_NE(pc::TextClose(f), 0);

  // Reading a file open for output, or writing one open for input, must fail; which nonzero result
  // comes back is left open.
  ASSERT_EQ(pc::TextRewrite(f, dir.Path("out.txt")), 0);
  EXPECT_NE(pc::TextReadLine(f, line), 0);           // open for output
  pc::TextClose(f);
  ASSERT_EQ(pc::TextReset(f, dir.Path("out.txt")), 0);
  EXPECT_NE(pc::TextWrite(f, "x"), 0);               // open for input
  pc::TextClose(f);
}

}  // namespace
