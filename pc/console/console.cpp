// The text screen: the 80x25 cells, the window, the cursor and the text
// attribute, and writing characters into them. The key queue the front
// ends fill lives here too.
#include "pc/console.h"

#include "pc/console_front.h"
#include "pc/ring.h"
#include "pc/wait.h"

namespace pc {

// Holds the screen as one array of 16-bit cells, with the window and cursor beside it in absolute
// coordinates. ConWrite turns each byte into a cell, a beep or a cursor move, scrolling inside the
// window only, then marks the screen dirty and calls con::Housekeeping. The terminal's drawing
// code reads the cells through ScreenCells and learns from TakeDirty whether to redraw. Key bytes
// wait in a separate ring until PopKey.
uint8_t TextAttr = 0x07;

namespace {

constexpr uint16_t kBlank = 0x0720;

struct Screen {
  uint16_t cells[kScreenCols * kScreenRows];
  // Window corners and the cursor, in screen coordinates from 1.
  int x1 = 1, y1 = 1, x2 = kScreenCols, y2 = kScreenRows;
  int col = 1, row = 1;
  bool dirty = true;
};

constexpr Screen MakeScreen() {
  Screen s{};
  for (uint16_t& c : s.cells) c = kBlank;
  return s;
}

Screen scr = MakeScreen();

Ring<uint8_t, con::kKeyQueueSize> keys;

// Both arguments must already be on the screen: (80, 25) gives 24 * 80 + 79 = 1999, the last cell.
uint16_t& Cell(int col, int row) { return scr.cells[(row - 1) * kScreenCols + (col - 1)]; }

void FillSpan(int row, int from, int to) {
  uint16_t blank = uint16_t(TextAttr << 8) | ' ';
  for (int c = from; c <= to; ++c) Cell(c, row) = blank;
  scr.dirty = true;
}

// Moves the window's rows up by one and blanks the last with TextAttr.
void ScrollUp() {
  // Top to bottom, so each row is copied before it is overwritten. A one-row window skips the loop
  // and is just blanked.
  for (int r = scr.y1; r < scr.y2; ++r)
    for (int c = scr.x1; c <= scr.x2; ++c) Cell(c, r) = Cell(c, r + 1);
  FillSpan(scr.y2, scr.x1, scr.x2);
}

void LineFeed() {
  if (scr.row < scr.y2)
    ++scr.row;
  else
    ScrollUp();
}

}  // namespace

namespace con {

int KeyRoom() { return keys.Free(); }

void PushKey(uint8_t b) {
  // A byte that finds the queue full is dropped, so two-byte keys need KeyRoom() >= 2 first or
  // they could be split.
  if (!keys.Full()) keys.Put(b);
}

bool KeyQueued() { return !keys.Empty(); }

void ClearKeys() { keys.Clear(); }

uint8_t PopKey() { return keys.Take(); }

void ResetScreen() {
  scr = MakeScreen();
  TextAttr = 0x07;
}

int CursorCol() { return scr.col; }
int CursorRow() { return scr.row; }

bool TakeDirty(bool clear) {
  bool d = scr.dirty;
  // TerminalDraw peeks without clearing, so a redraw put off by its interval stays pending.
  if (clear) scr.dirty = false;
  return d;
}

}  // namespace con

int LastMode() { return 3; }

void TextMode(int) {
  scr.x1 = 1, scr.y1 = 1, scr.x2 = kScreenCols, scr.y2 = kScreenRows;
  TextAttr = 0x07;
  ClrScr();
}

void Window(int x1, int y1, int x2, int y2) {
  // A bad rectangle leaves the old window and cursor in force.
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > kScreenCols || y2 > kScreenRows) return;
  scr.x1 = x1, scr.y1 = y1, scr.x2 = x2, scr.y2 = y2;
  scr.col = x1, scr.row = y1;
  scr.dirty = true;
}

int WindMinX() { return scr.x1; }
int WindMinY() { return scr.y1; }
int WindMaxX() { return scr.x2; }
int WindMaxY() { return scr.y2; }
int WhereX() { return scr.col - scr.x1 + 1; }
int WhereY() { return scr.row - scr.y1 + 1; }

void GotoXY(int x, int y) {
  // 257 counts as 1, while 256 becomes 0 and is ignored.
  x &= 0xFF;
  y &= 0xFF;
  if (x < 1 || y < 1 || x > scr.x2 - scr.x1 + 1 || y > scr.y2 - scr.y1 + 1) return;
  scr.col = scr.x1 + x - 1;
  scr.row = scr.y1 + y - 1;
  scr.dirty = true;
}

void TextColor(int color) {
  // Any bit in color's high nibble sets blink: 0x1E over attribute 0x17 gives 0x9E, background
  // kept.
  TextAttr = uint8_t((TextAttr & 0x70) | (color & 0x0F) | ((color & 0xF0) ? 0x80 : 0));
}

void TextBackground(int color) { TextAttr = uint8_t((TextAttr & 0x8F) | ((color & 0x07) << 4)); }

void ClrScr() {
  for (int r = scr.y1; r <= scr.y2; ++r) FillSpan(r, scr.x1, scr.x2);
  scr.col = scr.x1, scr.row = scr.y1;
  con::Housekeeping();
}

void ClrEol() {
  FillSpan(scr.row, scr.col, scr.x2);
  con::Housekeeping();
}

void ConWrite(char ch) {
  uint8_t b = uint8_t(ch);
  con::LogChar(b);
  switch (b) {
    case 7:
      con::TerminalBeep();
      break;
    case 8:
      if (scr.col > scr.x1) --scr.col;
      break;
    case 13:
      scr.col = scr.x1;
      break;
    case 10:
      LineFeed();
      break;
    default:
      Cell(scr.col, scr.row) = uint16_t(TextAttr << 8) | b;
      // Wraps at once, so filling the window's bottom-right cell scrolls immediately.
      if (++scr.col > scr.x2) {
        scr.col = scr.x1;
        LineFeed();
      }
      break;
  }
  scr.dirty = true;
  WaitNoteChange();
  con::Housekeeping();
}

void ConWrite(const std::string& s) {
  for (char ch : s) ConWrite(ch);
}

void ConWriteLine(const std::string& s) {
  ConWrite(s);
  ConWrite('\r');
  ConWrite('\n');
}

uint16_t* ScreenCells() { return scr.cells; }

void ScreenChanged() {
  scr.dirty = true;
  WaitNoteChange();
}

}  // namespace pc
