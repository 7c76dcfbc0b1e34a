// Links between the console's own modules: the screen and key queue
// (console.cpp), the waits and start-up (console_wait.cpp), the dump and
// log files (console_files.cpp) and the two front ends
// (console_headless.cpp, console_terminal.cpp).
#pragma once
#include <csignal>
#include <cstdint>
#include <string>

namespace pc::con {

// Key queue, filled by the front ends. Extended keys take two bytes.
constexpr int kKeyQueueSize = 256;
int KeyRoom();
void PushKey(uint8_t b);
bool KeyQueued();
uint8_t PopKey();    // only when KeyQueued()
void ClearKeys();

// Puts the screen, window, cursor and attribute back to their start:
// blanks with attribute 07h, the whole screen as window, cursor at 1,1.
void ResetScreen();
// Absolute cursor position on the screen, from 1.
int CursorCol();
int CursorRow();
// True when the cells changed since the last call that cleared it.
bool TakeDirty(bool clear);

// Checks for a pending screen-dump request and writes the dump; flushes
// the console log; redraws the terminal when due. Cheap when idle.
void Housekeeping();
extern volatile sig_atomic_t gDumpRequested;

// console_files.cpp
void FilesOpen(const char* screenPath, const char* logPath);
void FilesClose();             // flushes and closes the log
void LogChar(uint8_t ch);
void LogFlush();
// Writes the screen dump to the PC_SCREEN file now (no-op without one).
void DumpScreen();
// Writes the dump of the current screen to path, replacing it atomically.
bool WriteScreenDump(const std::string& path);

// console_headless.cpp: keys from PC_KEYBOARD.
void KeyboardOpen(const char* path);
void KeyboardClose();
void KeyboardPoll();
int KeyboardFd();

// console_terminal.cpp: the sysop's terminal through ncursesw. A terminal
// that cannot be drawn on (an unknown TERM, or one without cursor
// addressing such as TERM=dumb) is refused, with the line that says why
// and what to do in refusal.
bool TerminalStart(std::string& refusal);
void TerminalStop();
bool TerminalActive();
void TerminalEmergencyStop();   // from a signal handler
void TerminalPoll();
void TerminalDraw(bool force);
void TerminalBeep();
int TerminalFd();

// console_glyphs.cpp: code page 437 on terminals without UTF-8.
enum class LineGlyph : uint8_t {
  None, HLine, VLine, ULCorner, URCorner, LLCorner, LRCorner, LTee, RTee, TTee, BTee, Plus,
  Block, Board, Checker, Bullet, Diamond, Degree, PlusMinus, LessEqual, GreaterEqual, Pi,
  Sterling, LArrow, RArrow, UArrow, DArrow,
};
// The line-drawing set's glyph for byte b (double lines as single ones).
LineGlyph Cp437LineGlyph(uint8_t b);
// The nearest plain ASCII character to byte b's glyph.
char Cp437Ascii(uint8_t b);

// The line the console keeps for itself in a window smaller than 80x24,
// e.g. "Window 80x20: the console needs 80x24". A window of 80x24 shows
// the status line on its last row and leaves out the screen's row 24.
std::string SmallWindowNotice(int cols, int rows);

}  // namespace pc::con
