// The driver's colour-code writer (PutText, WriteLine) over any text, in a
// remote session on a stand-in port or in a local one. Input: a set-up
// byte, the starting cursor column and row, then the text.
//
// Checked, against a reading of the codes written here from the code
// table: the caller receives exactly the text's characters, the colour
// sequences of the colours it selects (each one a sequence of FgTable,
// none repeated while skipping is on, none in plain-text mode) and a
// cursor move for each column code (row within the window, the column the
// code gives); a local session sends nothing; colours stay in their
// tables and the console's colour is the last one set; the cursor stays
// in the window and the line count in 1..23; and the local screen of a
// remote ANSI session is the local session's screen.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "door/session.h"
#include "pc/console.h"
#include "pc/textfile.h"
#include "support/streams_support.h"

namespace {

using fuzz::Check;

constexpr int kRows = 23;   // the session's window once the status line is up

struct Event {
  enum Kind { kPut, kColor, kMove } kind;
  int value;
  bool operator==(const Event& o) const { return kind == o.kind && value == o.value; }
};

int CodeColor(char c) {
  static const char kCodes[] = "1234567890!@#$%";
  for (int i = 0; kCodes[i]; ++i)
    if (kCodes[i] == c) return i + 1;
  return -1;
}

// A column code's one or two characters as the run-time's number
// conversion reads them; -1 when they are not a number or a negative one.
int ColumnNumber(const std::string& t) {
  int32_t v = 0;
  return pc::ParseNumber(t, v) && v >= 0 ? int(v) : -1;
}

// What the codes of a text ask for, in order.
std::vector<Event> ReadCodes(const std::string& s) {
  std::vector<Event> ev;
  size_t i = 0, n = s.size();
  while (i < n) {
    if (s[i] != '`' || i + 1 == n) {
      ev.push_back({Event::kPut, uint8_t(s[i])});
      ++i;
      continue;
    }
    char c = char(std::toupper(static_cast<unsigned char>(s[i + 1])));
    if (CodeColor(c) > 0) {
      ev.push_back({Event::kColor, CodeColor(c)});
      i += 2;
    } else if (c == '*') {
      int col = ColumnNumber(s.substr(i + 2 < n ? i + 2 : n, 2));
      if (col >= 0) ev.push_back({Event::kMove, col});
      i += 4;
    } else if (c == 'B') {
      i += 2;
    } else {
      ev.push_back({Event::kPut, '`'});
      ++i;
    }
  }
  return ev;
}

// The colour a sequence "0;3X" or "1;3X" selects, by FgTable; -1 otherwise.
int SequenceColor(const std::string& params) {
  static const int kFgTable[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                                   130, 134, 132, 136, 131, 135, 133, 137};
  if (params.size() != 4 || (params[0] != '0' && params[0] != '1') || params[1] != ';' ||
      params[2] != '3' || params[3] < '0' || params[3] > '7')
    return -1;
  int v = (params[0] == '1' ? 100 : 0) + 30 + (params[3] - '0');
  for (int c = 0; c < 16; ++c)
    if (kFgTable[c] == v) return c;
  return -1;
}

// The caller's stream read back as events; every ESC in it starts a
// sequence the writer made (the text's own ESC bytes were replaced).
std::vector<Event> ReadStream(const std::string& s) {
  std::vector<Event> ev;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      ev.push_back({Event::kPut, uint8_t(s[i++])});
      continue;
    }
    Check(i + 1 < s.size() && s[i + 1] == '[');
    size_t j = i + 2;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
    Check(j < s.size());
    std::string params = s.substr(i + 2, j - i - 2);
    if (s[j] == 'm') {
      int color = SequenceColor(params);
      Check(color >= 1);
      ev.push_back({Event::kColor, color});
    } else {
      Check(s[j] == 'f');
      size_t semi = params.find(';');
      Check(semi != std::string::npos && semi > 0 && semi + 1 < params.size() &&
            params.find(';', semi + 1) == std::string::npos && params.size() <= 7);
      int row = std::stoi(params.substr(0, semi)), col = std::stoi(params.substr(semi + 1));
      Check(row >= 1 && row <= kRows && col >= 0 && col <= 255);
      ev.push_back({Event::kMove, col});
    }
    i = j + 1;
  }
  return ev;
}

struct Setup {
  bool remote, plain, line, skip, localColors;
  int col, row;
};

// The text written in a fresh session; returns what the caller received.
std::string Run(const Setup& s, const std::string& text) {
  fuzz::StartDriverSession(s.remote, s.plain ? 1 : 3);
  SkipRepeatedColor = s.skip;
  LocalColorsOn = s.localColors;
  fuzz::ResetScreen(1, 1, 80, kRows, 0x07);
  pc::GotoXY(s.col, s.row);
  if (s.line) WriteLine(text);
  else PutText(text);
  Check(fuzz::CursorInWindow() && fuzz::OutsideWindowUntouched());
  Check(LineCount >= 1 && LineCount <= kRows);
  Check(CurrentForeground >= 0 && CurrentForeground <= 15 && CurrentBackground == 0);
  return fuzz::TakeSent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  uint8_t flags = in.Byte();
  Setup s{bool(flags & 1), bool(flags & 2), bool(flags & 4), !(flags & 8), !(flags & 16), 0, 0};
  s.col = 1 + in.Byte() % 80;
  s.row = 1 + in.Byte() % kRows;
  std::string text = in.Rest(300);
  for (char& ch : text)
    if (ch == '\x1b') ch = '?';
  std::string written = s.line ? (text + "\r\n").substr(0, 255) : text;

  // The codes' events as the caller must get them: colours filtered by the
  // session's rules.
  std::vector<Event> want;
  int last = 99;
  for (const Event& e : ReadCodes(written)) {
    if (e.kind == Event::kColor) {
      if (s.plain || (s.skip && e.value == last)) continue;
      last = e.value;
    }
    want.push_back(e);
  }

  std::string sent = Run(s, text);
  Check(LastColor == last);
  if (last != 99 && s.localColors) Check((pc::TextAttr & 0x0F) == last);
  if (s.remote) Check(ReadStream(sent) == want);
  else Check(sent.empty());

  // A remote ANSI session shows the local session's screen when the local
  // console takes the colours too, unless a column code of 0 moved the
  // cursor to column 1 (the emulator raises it) where the local cursor
  // stayed put.
  bool columnZero = false;
  for (const Event& e : want) columnZero |= e.kind == Event::kMove && e.value == 0;
  if (s.remote && !s.plain && s.localColors && !columnZero) {
    const fuzz::ScreenShot remote = fuzz::TakeShot();
    Setup local = s;
    local.remote = false;
    Run(local, text);
    Check(fuzz::TakeShot() == remote);
  }
  return 0;
}
