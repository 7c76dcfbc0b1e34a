// Colour-coded output to the caller and the local screen, with the
// session checks made for every character.
#include <array>
#include <cctype>
#include "comm/ansi.h"
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/hostfiles.h"
#include "door/session.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

uint8_t LastColor = 99;
bool SkipRepeatedColor = true;
bool LocalColorsOn = true;
int CurrentForeground = 7;
int CurrentBackground = 0;
uint8_t LineCount = 1;
bool MoreEnabled = true;

namespace {

constexpr uint8_t kNoColor = 99;
constexpr uint8_t kMorePauseAt = 24;

// ANSI code per console foreground colour; above 100 means bold.
constexpr uint8_t FgTable[16] = {30, 34, 32, 36, 31, 35, 33, 37,
                                 130, 134, 132, 136, 131, 135, 133, 137};
constexpr uint8_t BgTable[8] = {40, 44, 42, 46, 41, 45, 43, 47};

// The colour a code character selects, or -1.
int CodeColor(char c) {
  static constexpr char kCodes[] = "1234567890!@#$%";
  for (int i = 0; kCodes[i] != 0; ++i) {
    if (kCodes[i] == c) return i + 1;
  }
  return -1;
}

// The start of every ANSI sequence sent to the caller.
const std::string kCsi = "\x1b[";

// "ESC [1;" or "ESC [0;" and the code of a foreground colour.
std::string FgSequence(int color) {
  int v = FgTable[color & 15];
  return v > 100 ? kCsi + "1;" + IntToText(v - 100) : kCsi + "0;" + IntToText(v);
}

// FgSequence and the final "m" of each colour, built once: a menu changes
// colour every few words.
const std::string& SelectForeground(int color) {
  static const std::array<std::string, 16> kSelect = [] {
    std::array<std::string, 16> t;
    for (int c = 0; c < 16; ++c) t[c] = FgSequence(c) + "m";
    return t;
  }();
  return kSelect[color & 15];
}

int BackgroundIndex(int b) { return (b > 7 ? b - 8 : b) & 7; }

}  // namespace

std::string IntToText(int32_t n) { return std::to_string(n); }

int32_t NumberOrZero(const std::string& text) {
  int32_t value = 0;
  return pc::ParseNumber(text, value) ? value : 0;
}

void PutChar(char ch) {
  if (StatusOn) TimeLeftDisplay();
  if (Remote() && TimerExpired(KeyboardTimeout)) KeyboardTimeoutExit();
  if (TimerExpired(TimeLimit)) TimeLimitExit();
  if (Remote() && !ComCarrier(Port)) CarrierLostExit();
  if (StatusOn) StatusLine();
  if (Remote() && ComProcs.ComTransmitReady(Port)) {
    // A character the port cannot take now is dropped for the caller.
    ComProcs.ComPutChar(Port, ch);
    if (ComStatus != 0) {
      LocalLine("");
      StopLine("Failed TO PutChar!");
      pc::Halt(0);
    }
  }
  if (DropInfo.GraphicsMode == 3) {
    AnsiWriteChar(Remote() ? Port : nullptr, ch);
  } else {
    pc::ConWrite(ch);
  }
}

void PutText(const std::string& text) {
  const std::string s = text;  // the writer may be handed a text it changes
  const size_t n = s.size();
  if (n == 0) return;
  // i is 1-based, as the codes count characters from the first.
  size_t i = 1;
  for (;;) {
    if (s[i - 1] != '`') {
      PutChar(s[i - 1]);
    } else {
      char c = i < n ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : 0;
      int color = CodeColor(c);
      bool code = true;
      if (color >= 0) {
        SetForeground(color);
        i += 1;
      } else if (c == '*') {
        std::string digits = s.substr(std::min(i + 1, n), 2);
        int32_t column = 0;
        // A negative number is no column: nothing moves, and the caller is
        // not sent a sequence with a minus sign in it.
        if (pc::ParseNumber(digits, column) && column >= 0) MoveCursor(column, pc::WhereY());
        i += 3;
      } else if (c == 'B') {
        i += 1;
      } else {
        PutChar('`');
        code = false;
      }
      if (code && i >= n) return;
    }
    if (i == n) return;
    ++i;
  }
}

void WriteText(const std::string& s) { PutText(s); }

uint8_t MorePauseLine(uint16_t callerRows) {
  if (callerRows == 0 || callerRows >= kMorePauseAt) return kMorePauseAt;
  return callerRows < 2 ? 2 : uint8_t(callerRows);
}

void WriteLine(const std::string& s) {
  std::string line = s + "\r\n";
  if (line.size() > 255) line.resize(255);
  PutText(line);
  ++LineCount;
  // The caller's terminal may have said how many rows it shows.
  uint8_t pauseAt = kMorePauseAt;
  if (Remote()) {
    uint16_t cols = 0, rows = 0;
    ComProcs.ComWindowSize(Port, cols, rows);
    if (ComStatus == ecOk) pauseAt = MorePauseLine(rows);
  }
  // A count from a cursor move below a short window's last row pauses at
  // once; one below the screen's row 24 goes on as before.
  if (LineCount >= pauseAt && LineCount <= kMorePauseAt) {
    LineCount = 1;
    if (MoreEnabled) MorePrompt();
  }
}

void MorePrompt() {
  WriteText("<More>");
  GetKey();
  WriteText("\b\b\b\b\b\b      \b\b\b\b\b\b");
  ClearScreen();
}

void ClearScreen() {
  if (Remote()) PutChar(12);
  pc::ClrScr();
  LineCount = 1;
  LastColor = kNoColor;
}

void ClearToEol() {
  if (Remote()) PutText(kCsi + "K");
  pc::ClrEol();
}

void MoveCursor(int x, int y) {
  pc::GotoXY(x, y);
  LineCount = static_cast<uint8_t>(y);
  if (Remote()) PutText(kCsi + IntToText(y) + ";" + IntToText(x) + "f");
}

void LocalForeground(int color) {
  if (LocalColorsOn) pc::TextColor(color);
  CurrentForeground = color;
}

void LocalBackground(int color) {
  if (LocalColorsOn) pc::TextBackground(color);
  CurrentBackground = color;
}

void SetForeground(int color) {
  if (!ColorsOn) return;
  if (SkipRepeatedColor && color == LastColor) return;
  LastColor = static_cast<uint8_t>(color);
  LocalForeground(color);
  if (!Remote()) return;
  PutText(SelectForeground(color));
}

void SetBackground(int color) {
  if (!ColorsOn) return;
  int b = BackgroundIndex(color);
  LocalBackground(b);
  if (Remote()) PutText(kCsi + IntToText(BgTable[b]) + "m");
}

void SetColors(int fg, int bg) {
  if (!ColorsOn) return;
  LocalForeground(fg);
  LastColor = static_cast<uint8_t>(fg);
  int b = BackgroundIndex(bg);
  LocalBackground(b);
  if (Remote()) PutText(FgSequence(fg) + ";" + IntToText(BgTable[b]) + "m");
}
