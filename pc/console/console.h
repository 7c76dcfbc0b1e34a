// The local console: an 80x25 colour text screen (the buffer at B800h),
// a window with the cursor relative to it, the text attribute, the
// keyboard, Delay and the PC speaker. Front ends: the sysop's terminal
// (ncursesw) or headless (PC_CONSOLE=none, or when standard input/output
// are not a terminal); headless keys come from PC_KEYBOARD. PC_SCREEN
// receives a dump of the screen at the end and on SIGUSR1; PC_CONSOLE_LOG
// receives every character written.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;

extern uint8_t TextAttr;   // bits 0-3 foreground, 4-6 background, 7 blink

int LastMode();                 // the text mode at program start (3)
void TextMode(int mode);        // 2 or 3: 80x25; clears, full window, attribute 7
void Window(int x1, int y1, int x2, int y2);   // 1-based screen coordinates
int WindMinX(); int WindMinY(); int WindMaxX(); int WindMaxY();   // screen coordinates
int WhereX();                   // cursor column within the window, from 1
int WhereY();                   // cursor row within the window, from 1
void GotoXY(int x, int y);      // low 8 bits count; outside the window: ignored
void TextColor(int color);      // foreground 0-15 (+16 blink)
void TextBackground(int color); // background 0-7
void ClrScr();                  // clear window, cursor 1,1
void ClrEol();                  // clear to the end of the row within the window
// Writes one character with TextAttr: BEL beeps, BS moves left (not past
// the window's first column), CR to column 1, LF down (scrolling the
// window), everything else drawn as a glyph with wrap at the right edge.
void ConWrite(char ch);
void ConWrite(const std::string& s);
void ConWriteLine(const std::string& s);   // s then CR LF
bool KeyPressed();
// Keys can come at all: the sysop's terminal or a PC_KEYBOARD file.
bool KeyboardPresent();
char ReadKey();                 // waits; extended keys as 0 then the scan code
std::string ConReadLine();      // typed line with echo; Enter ends it
void Delay(unsigned ms);        // machine time (PC_CLOCK_RATE)
void Sound(unsigned hz);
void NoSound();

// The screen cells: character in the low byte, attribute in the high byte.
uint16_t* ScreenCells();        // kScreenCols * kScreenRows cells
void ScreenChanged();           // a direct write to the cells happened
void FlushConsole();            // draw / dump now (end of program)

// Idle: sleeps until a key or a caller's character arrives or a few
// milliseconds pass. The DOS idle interrupt, Windows' release time slice
// and the DESQview pause all come here.
void IdleWait();

}  // namespace pc
