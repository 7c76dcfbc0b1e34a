// Helpers shared by the fuzz targets of the output and line streams: a
// reader over the fuzz input, the local screen set up afresh per input and
// checked, the ANSI emulator put back to its start, and a stand-in
// caller's port that records what the driver sends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct ComPort;

namespace fuzz {

// Stops the run on a broken invariant (libFuzzer reports it as a crash).
inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Takes bytes from the front of the fuzz input; 0 once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  bool Empty() const { return size == 0; }
  std::string Rest(size_t limit) {
    size_t n = size < limit ? size : limit;
    std::string s(reinterpret_cast<const char*>(data), n);
    data += n;
    size -= n;
    return s;
  }
};

// ---- The local screen -------------------------------------------------------

// What a run leaves on the console: every cell, the window, the cursor
// (screen coordinates) and the text attribute.
struct ScreenShot {
  uint16_t cells[80 * 25];
  int x1, y1, x2, y2, col, row;
  uint8_t attr;
  bool operator==(const ScreenShot& o) const;
};
ScreenShot TakeShot();

// Screen to its start (attribute 07h, full window, cursor 1,1), every cell
// then filled with a pattern that tells each one apart, and the window
// set to x1,y1-x2,y2 (a window the console refuses leaves the full screen).
void ResetScreen(int x1, int y1, int x2, int y2, uint8_t attr);
// The pattern ResetScreen leaves in a cell.
uint16_t PatternCell(int index);
// The cursor is inside the window and the window inside the screen.
bool CursorInWindow();
// No cell outside the current window differs from the pattern.
bool OutsideWindowUntouched();

// ---- The ANSI emulator ------------------------------------------------------

// Counts of the emulator's hooks since the last ResetEmulator, and the
// device status reports it gave, character by character.
struct EmulatorLog {
  int bells = 0;
  int clears = 0;
  std::string replies;
};
extern EmulatorLog Emulator;
// A port record for ReplyPort; nothing is ever sent to it.
extern ComPort ReplyRecord;

// Parser empty, SGR flags off, saved position 1,1, hooks that count (the
// clear hook clears the window as the library's own does), a reply hook
// that records. Leaves the cursor at 1,1 and the attribute at 07h: call
// before ResetScreen's window is set, or set the screen again afterwards.
void ResetEmulator();
void Feed(const std::string& bytes, ComPort* port);

// ---- A caller's port for the driver ----------------------------------------

// Fills ComProcs with a port that always has carrier and room, records
// every character put, and makes the driver's session a remote one on it
// (or a local one). Timers frozen far from expiry, status line off, the
// More pause off, the emulator reset (ResetEmulator).
void StartDriverSession(bool remote, int graphicsMode);
std::string TakeSent();

}  // namespace fuzz
