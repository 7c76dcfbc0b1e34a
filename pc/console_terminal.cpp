// The sysop's terminal through ncursesw: the screen cells drawn with their
// code page 437 glyphs and PC colours, the terminal's keys turned into PC
// keys, and the terminal put back at every end of the program.
#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/cp437.h"
#include "pc/internal.h"

namespace pc::con {
namespace {

SCREEN* term = nullptr;
bool active = false;
bool fullColour = false;   // 16 foregrounds as colours; else bright = bold
bool anyColour = false;
// What curses was last given for each cell: character in the low byte, attribute in the high byte.
// TerminalDraw compares against it so that only cells that differ are drawn again.
uint16_t drawn[kScreenCols * kScreenRows];
int drawnCol = -1, drawnRow = -1;
// False makes the next TerminalDraw repaint every cell, as after a start or a resize.
bool drawnValid = false;
uint64_t lastDrawMs = 0;
constexpr uint64_t kDrawIntervalMs = 30;

// PC colour number to curses colour number.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// SIGINT and SIGTERM first ask the program to stop (stop.cpp).
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGABRT};

uint64_t NowMs() { return HostMonotonicNanos() / 1000000; }

// Gives the terminal back, then raises the signal again under its default action, so the process
// still ends by that signal.
void OnFatalSignal(int sig) {
  if (active) endwin();
  active = false;
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallFatalSignals(bool install) {
  for (int sig : kFatalSignals) {
    struct sigaction sa {};
    sa.sa_handler = install ? OnFatalSignal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = install ? int(SA_RESETHAND) : 0;
    sigaction(sig, &sa, nullptr);
  }
}

// Pairs are numbered from 1 because curses keeps pair 0 for the default colours. Eight backgrounds
// by 16 foregrounds therefore need 129 pairs, and by 8 foregrounds 65; with fewer than that the
// screen is drawn without colour.
void SetUpColours() {
  anyColour = has_colors() && start_color() == OK;
  if (!anyColour) return;
  fullColour = COLORS >= 16 && COLOR_PAIRS >= 129;
  if (!fullColour && COLOR_PAIRS < 65) {
    anyColour = false;
    return;
  }
  int fgs = fullColour ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < fgs; ++fg) {
      short cfg = short(kCursesColour[fg & 7] + ((fg & 8) ? 8 : 0));
      init_pair(short(1 + bg * fgs + fg), cfg, kCursesColour[bg]);
    }
}

// The pair must follow SetUpColours' numbering. Attribute 1Eh is foreground 14 on background 1:
// pair 1 + 16 + 14 = 31 with 16 foregrounds, or 1 + 8 + 6 = 15 plus bold with 8. Bit 7 is blink,
// which leaves three bits for the background.
void DrawCell(int index, uint16_t cell) {
  uint8_t ch = uint8_t(cell);
  uint8_t attr = uint8_t(cell >> 8);
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  attr_t a = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (anyColour) {
    if (fullColour) {
      pair = short(1 + bg * 16 + fg);
    } else {
      pair = short(1 + bg * 8 + (fg & 7));
      if (fg & 8) a |= A_BOLD;
    }
  } else {
    if (bg != 0) a |= A_REVERSE;
    if (fg & 8) a |= A_BOLD;
  }
  wchar_t wc[2] = {wchar_t(Cp437ToUnicode(ch)), 0};
  cchar_t cc;
  setcchar(&cc, wc, a, pair, nullptr);
  int row = index / kScreenCols, col = index % kScreenCols;
  // The bottom-right cell is written without advancing, so the terminal
  // does not scroll.
  if (row == kScreenRows - 1 && col == kScreenCols - 1)
    mvins_wch(row, col, &cc);
  else
    mvadd_wch(row, col, &cc);
}

// Both bytes go in or neither: after a lone 0, ConReadLine would swallow the next real key as its
// scan code.
void PushExtended(uint8_t scan) {
  if (KeyRoom() < 2) return;
  PushKey(0);
  PushKey(scan);
}

// Terminal key codes to PC scan codes.
struct KeyMap {
  int code;
  uint8_t scan;
};
const KeyMap kKeys[] = {
    {KEY_UP, 0x48},   {KEY_DOWN, 0x50},  {KEY_LEFT, 0x4B}, {KEY_RIGHT, 0x4D},
    {KEY_HOME, 0x47}, {KEY_END, 0x4F},   {KEY_PPAGE, 0x49}, {KEY_NPAGE, 0x51},
    {KEY_IC, 0x52},   {KEY_DC, 0x53},    {KEY_F(11), 0x85}, {KEY_F(12), 0x86},
};

void TakeKeyCode(int code) {
  // F1 gives 3Bh and F10 gives 44h; F11 and F12 do not continue that run and stand in kKeys.
  if (code >= KEY_F(1) && code <= KEY_F(10)) return PushExtended(uint8_t(0x3B + code - KEY_F(1)));
  if (code == KEY_BACKSPACE) return PushKey(8);
  if (code == KEY_ENTER) return PushKey(13);
  if (code == KEY_RESIZE) {
    drawnValid = false;
    return;
  }
  for (const KeyMap& k : kKeys)
    if (k.code == code) return PushExtended(k.scan);
}

void TakeChar(wint_t wc) {
  if (wc == '\n' || wc == '\r') return PushKey(13);
  if (wc == 127) return PushKey(8);
  // A character without a code page 437 byte gives a negative result and is dropped.
  int b = Cp437FromUnicode(uint32_t(wc));
  if (b >= 0) PushKey(uint8_t(b));
}

}  // namespace

bool TerminalStart() {
  if (active) return true;
  std::setlocale(LC_CTYPE, "");
  // The glyphs go out as wide characters, so the character set must be settled before newterm.
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  term = newterm(nullptr, stdout, stdin);
  if (!term) return false;
  set_term(term);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // Without this get_wch would block, and TerminalPoll relies on ERR to end its loop.
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  // Home and End as terminals send them whatever their description says.
  for (const char* seq : {"\033[1~", "\033[H", "\033OH", "\033[7~"}) define_key(seq, KEY_HOME);
  for (const char* seq : {"\033[4~", "\033[F", "\033OF", "\033[8~"}) define_key(seq, KEY_END);
  SetUpColours();
  // Must precede the TerminalDraw below, which does nothing while inactive.
  active = true;
  drawnValid = false;
  InstallFatalSignals(true);
  TerminalDraw(true);
  return true;
}

void TerminalStop() {
  if (!active) return;
  // The last changes are shown before endwin, since a refresh after it would switch the terminal
  // back to curses mode.
  TerminalDraw(true);
  endwin();
  delscreen(term);
  term = nullptr;
  active = false;
  InstallFatalSignals(false);
  std::fflush(stdout);
}

bool TerminalActive() { return active; }

// Clearing the flag makes a later TerminalStop return at once, so endwin is not called twice.
void TerminalEmergencyStop() {
  if (active) endwin();
  active = false;
}

// Force skips only the 30 ms spacing; an unchanged screen is still not drawn.
void TerminalDraw(bool force) {
  if (!active) return;
  bool changed = TakeDirty(false) || !drawnValid;
  if (!changed) return;
  uint64_t now = NowMs();
  // Returns before TakeDirty(true), so a change that comes too soon stays pending for a later
  // call.
  if (!force && now - lastDrawMs < kDrawIntervalMs) return;
  TakeDirty(true);
  lastDrawMs = now;
  if (!drawnValid) clearok(stdscr, TRUE);
  const uint16_t* cells = ScreenCells();
  for (int i = 0; i < kScreenCols * kScreenRows; ++i)
    if (!drawnValid || drawn[i] != cells[i]) {
      DrawCell(i, cells[i]);
      drawn[i] = cells[i];
    }
  drawnValid = true;
  drawnCol = CursorCol();
  drawnRow = CursorRow();
  // The console counts rows and columns from 1, curses from 0.
  move(drawnRow - 1, drawnCol - 1);
  refresh();
}

void TerminalPoll() {
  if (!active) return;
  wint_t wc;
  // One key may need two bytes; with less room, input stays unread until the program takes keys.
  while (KeyRoom() >= 2) {
    int r = get_wch(&wc);
    if (r == ERR) break;
    if (r == KEY_CODE_YES)
      TakeKeyCode(int(wc));
    else
      TakeChar(wc);
  }
}

void TerminalBeep() {
  if (active) beep();
}

int TerminalFd() { return active ? STDIN_FILENO : -1; }

}  // namespace pc::con

namespace pc {

void ConsoleEmergencyRestore() { con::TerminalEmergencyStop(); }

}  // namespace pc
