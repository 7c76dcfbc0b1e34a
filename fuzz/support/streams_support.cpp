/*
 * Puts the console, the ANSI parser and the driver session into a known state before an input,
 * then reads back what the run did to them. All of it is process-wide state, so one input's
 * leftovers reach the next unless a reset comes between. ResetEmulator and StartDriverSession
 * switch the text mode, so ResetScreen has to follow them for its pattern and window to last.
 */
#include "support/streams_support.h"

#include <cstring>

#include "comm/ansi.h"
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/session.h"
#include "door/driver_defaults.h"
#include "door/hostfiles.h"
#include "pc/console.h"

namespace fuzz {

// ---- The local screen -------------------------------------------------------

bool ScreenShot::operator==(const ScreenShot& o) const {
  // The cells are compared as one block but the rest by member, since the padding after attr may
  // hold anything.
  return std::memcmp(cells, o.cells, sizeof cells) == 0 && x1 == o.x1 && y1 == o.y1 && x2 == o.x2 &&
         y2 == o.y2 && col == o.col && row == o.row && attr == o.attr;
}

ScreenShot TakeShot() {
  ScreenShot s;
  std::memcpy(s.cells, pc::ScreenCells(), sizeof s.cells);
  s.x1 = pc::WindMinX(), s.y1 = pc::WindMinY(), s.x2 = pc::WindMaxX(), s.y2 = pc::WindMaxY();
  // WhereX and WhereY count from the window's corner: a window starting at column 10 with WhereX 3
  // gives screen column 12.
  s.col = s.x1 + pc::WhereX() - 1, s.row = s.y1 + pc::WhereY() - 1;
  s.attr = pc::TextAttr;
  return s;
}

// Attribute in the high byte, character in the low: index 81 gives (81 * 37 + 11) & FFh = C0h and
// 51h, so C051h.
uint16_t PatternCell(int index) { return uint16_t(((index * 37 + 11) & 0xFF) << 8 | (index & 0xFF)); }

void ResetScreen(int x1, int y1, int x2, int y2, uint8_t attr) {
  pc::TextMode(3);
  uint16_t* cells = pc::ScreenCells();
  for (int i = 0; i < pc::kScreenCols * pc::kScreenRows; ++i) cells[i] = PatternCell(i);
  pc::ScreenChanged();
  pc::Window(x1, y1, x2, y2);
  pc::TextAttr = attr;
}

bool CursorInWindow() {
  int x1 = pc::WindMinX(), y1 = pc::WindMinY(), x2 = pc::WindMaxX(), y2 = pc::WindMaxY();
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > pc::kScreenCols || y2 > pc::kScreenRows) return false;
  int x = pc::WhereX(), y = pc::WhereY();
  return x >= 1 && y >= 1 && x <= x2 - x1 + 1 && y <= y2 - y1 + 1;
}

bool OutsideWindowUntouched() {
  const uint16_t* cells = pc::ScreenCells();
  for (int r = 1; r <= pc::kScreenRows; ++r) {
    for (int c = 1; c <= pc::kScreenCols; ++c) {
      // Judged by the window as it is now, not as ResetScreen set it.
      bool inside = c >= pc::WindMinX() && c <= pc::WindMaxX() && r >= pc::WindMinY() && r <= pc::WindMaxY();
      int i = (r - 1) * pc::kScreenCols + (c - 1);
      if (!inside && cells[i] != PatternCell(i)) return false;
    }
  }
  return true;
}

// ---- The ANSI emulator ------------------------------------------------------

EmulatorLog Emulator;
ComPort ReplyRecord{};

namespace {

void CountBell() { ++Emulator.bells; }
void CountClear() {
  ++Emulator.clears;
  pc::ClrScr();
}
void RecordReply(ComPort* port, char ch) {
  Check(port == &ReplyRecord);
  Emulator.replies += ch;
  ComStatus = 0;
}

}  // namespace

void ResetEmulator() {
  AnsiClearHook = CountClear;
  AnsiBellHook = CountBell;
  ReplyHook = RecordReply;
  ReplyPort = nullptr;
  AnsiReset();
  // SGR 0 clears the flags that outlive a sequence; the saved position
  // goes back to 1,1 through a move there and a save.
  pc::TextMode(3);
  Feed("\x1b[0m\x1b[H\x1b[s", nullptr);
  // Cleared after the feed, so that nothing the setup sequences set off is counted.
  Emulator = EmulatorLog();
  ComStatus = 0;
}

void Feed(const std::string& bytes, ComPort* port) {
  for (char ch : bytes) AnsiWriteChar(port, ch);
}

// ---- A caller's port for the driver ----------------------------------------

namespace {

std::string sent;
uint32_t FrozenTicks() { return 1000; }

void PutChar(ComPort*, char ch) {
  sent += ch;
  ComStatus = 0;
}
bool TransmitReady(ComPort*) { return true; }
uint8_t ModemStatus(ComPort*) { return 0x80; }   // carrier

}  // namespace

void StartDriverSession(bool remote, int graphicsMode) {
  InitComLibrary();
  ComProcs.ComPutChar = PutChar;
  ComProcs.ComTransmitReady = TransmitReady;
  ComProcs.ComModemStatus = ModemStatus;
  ResetEmulator();
  sent.clear();
  LocalMode = !remote;
  Port = remote ? &ReplyRecord : nullptr;
  ResetDriverDefaults(graphicsMode);
  MoreEnabled = false;   // the More pause waits for a key
  CurrentForeground = 7;
  CurrentBackground = 0;
  // The frozen clock goes in before the timers start, so that their start and later checks read
  // the same tick.
  TimerTickSource = FrozenTicks;
  StartTimerSecs(TimeLimit, 3600);
  StartTimerSecs(ReportTimer, 3600);
  StartTimerSecs(KeyboardTimeout, 3600);
}

std::string TakeSent() {
  std::string s;
  // The swap leaves the buffer empty, so each call returns only what was put since the last.
  s.swap(sent);
  return s;
}

}  // namespace fuzz
