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
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/console_machine.h"
#include "pc/cp437.h"

namespace pc::con {
namespace {

SCREEN* term = nullptr;
bool active = false;
uint16_t drawn[kScreenCols * kScreenRows];
int drawnCol = -1, drawnRow = -1;
bool drawnValid = false;
uint64_t lastDrawMs = 0;
constexpr uint64_t kDrawIntervalMs = 30;

// How the terminal shows PC colours: not at all (bold and reverse), 8
// colours with bright foregrounds as bold, or all 16.
enum class Colours { None, Eight, Sixteen };
Colours colours = Colours::None;

// PC colour number to curses colour number.
constexpr short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Colour pairs are given out as combinations of foreground and background
// appear, so that a terminal with few pairs still shows every combination
// on the screen at once where it can: once the pairs run out, one that no
// cell shows any more is taken again.
constexpr int kCombos = 8 * 16;        // background * 16 + foreground
constexpr int kPlainCombo = 7;         // light grey on black
constexpr int kMaxPairs = kCombos + 1;
short pairOfCombo[kCombos];            // 0: none yet (or the plain combination)
short comboOfPair[kMaxPairs];
int pairLimit = 0, pairsGiven = 0;
bool plainIsDefault = false;

int CombosShown() { return colours == Colours::Sixteen ? 8 * 16 : 8 * 8; }

// What each byte is drawn as: a wide character the terminal's character
// set has, else a glyph of its line-drawing set or plain ASCII.
wchar_t wideGlyphs[256];     // 0: drawn from narrowGlyphs
chtype narrowGlyphs[256];

// SIGINT and SIGTERM first ask the program to stop (stop.cpp).
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGABRT};

uint64_t NowMs() { return HostMonotonicNanos() / 1000000; }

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

void SetUpColours() {
  colours = Colours::None;
  if (!has_colors() || start_color() != OK || COLORS < 8 || COLOR_PAIRS < 2) return;
  colours = COLORS >= 16 ? Colours::Sixteen : Colours::Eight;
  pairLimit = COLOR_PAIRS < kMaxPairs ? COLOR_PAIRS : kMaxPairs;
  // One pair short of every combination: light grey on black is left to
  // pair 0, the terminal's own default colours.
  plainIsDefault = pairLimit <= CombosShown() && use_default_colors() == OK;
  pairsGiven = 1;
  for (short& p : pairOfCombo) p = 0;
  for (short& c : comboOfPair) c = -1;
}

int ComboOf(uint16_t cell) {
  uint8_t attr = uint8_t(cell >> 8);
  int fg = colours == Colours::Sixteen ? attr & 0x0F : attr & 7;
  return ((attr >> 4) & 7) * 16 + fg;
}

void GivePair(short pair, int combo) {
  int fg = combo & 15;
  short cfg = short(kCursesColour[fg & 7] + ((fg & 8) ? 8 : 0));
  init_pair(pair, cfg, kCursesColour[combo >> 4]);
  if (comboOfPair[pair] >= 0) pairOfCombo[comboOfPair[pair]] = 0;
  comboOfPair[pair] = short(combo);
  pairOfCombo[combo] = pair;
}

// A pair showing the combination, or -1 when every pair is on the screen.
short PairFor(int combo) {
  if (combo == kPlainCombo && plainIsDefault) return 0;
  if (pairOfCombo[combo]) return pairOfCombo[combo];
  if (pairsGiven < pairLimit) {
    GivePair(short(pairsGiven), combo);
    return short(pairsGiven++);
  }
  bool shown[kCombos] = {};
  for (uint16_t cell : drawn) shown[ComboOf(cell)] = true;
  for (short p = 1; p < pairLimit; ++p)
    if (!shown[comboOfPair[p]]) {
      GivePair(p, combo);
      return p;
    }
  return -1;
}

void SetUpGlyphs() {
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  for (int b = 0; b < 256; ++b) {
    uint32_t u = Cp437ToUnicode(uint8_t(b));
    char mb[MB_LEN_MAX];
    std::mbstate_t st{};
    bool wide = utf8 || (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && wcrtomb(mb, wchar_t(u), &st) == 1);
    wideGlyphs[b] = wide ? wchar_t(u) : 0;
    if (wide) continue;
    static const struct { LineGlyph g; chtype* acs; } kAcs[] = {
        {LineGlyph::HLine, &ACS_HLINE},       {LineGlyph::VLine, &ACS_VLINE},
        {LineGlyph::ULCorner, &ACS_ULCORNER}, {LineGlyph::URCorner, &ACS_URCORNER},
        {LineGlyph::LLCorner, &ACS_LLCORNER}, {LineGlyph::LRCorner, &ACS_LRCORNER},
        {LineGlyph::LTee, &ACS_LTEE},         {LineGlyph::RTee, &ACS_RTEE},
        {LineGlyph::TTee, &ACS_TTEE},         {LineGlyph::BTee, &ACS_BTEE},
        {LineGlyph::Plus, &ACS_PLUS},         {LineGlyph::Block, &ACS_BLOCK},
        {LineGlyph::Board, &ACS_BOARD},       {LineGlyph::Checker, &ACS_CKBOARD},
        {LineGlyph::Bullet, &ACS_BULLET},     {LineGlyph::Diamond, &ACS_DIAMOND},
        {LineGlyph::Degree, &ACS_DEGREE},     {LineGlyph::PlusMinus, &ACS_PLMINUS},
        {LineGlyph::LessEqual, &ACS_LEQUAL},  {LineGlyph::GreaterEqual, &ACS_GEQUAL},
        {LineGlyph::Pi, &ACS_PI},             {LineGlyph::Sterling, &ACS_STERLING},
        {LineGlyph::LArrow, &ACS_LARROW},     {LineGlyph::RArrow, &ACS_RARROW},
        {LineGlyph::UArrow, &ACS_UARROW},     {LineGlyph::DArrow, &ACS_DARROW},
    };
    narrowGlyphs[b] = chtype(uint8_t(Cp437Ascii(uint8_t(b))));
    LineGlyph g = Cp437LineGlyph(uint8_t(b));
    for (const auto& a : kAcs)
      if (a.g == g) narrowGlyphs[b] = *a.acs;
  }
}

// How the screen fits the window. A window of the whole screen shows it
// as it is. One a row short (80x24, the commonest) leaves out the screen's
// row 24, the row between the caller's screen and the status line, so the
// status line stays on the window's last row. A smaller window shows what
// fits above its last line, which carries the notice.
constexpr int kShortRows = kScreenRows - 1;
constexpr int kLeftOutRow = kScreenRows - 2;   // 0-based: screen row 24
bool SmallWindow() { return LINES < kShortRows || COLS < kScreenCols; }
bool ShortWindow() { return !SmallWindow() && LINES < kScreenRows; }
int ShownRows() { return SmallWindow() ? (LINES - 1 < kScreenRows ? LINES - 1 : kScreenRows) : kScreenRows; }
int ShownCols() { return COLS < kScreenCols ? COLS : kScreenCols; }
// The window's row for a screen row (0-based), -1 when it is not shown.
int WindowRow(int row) {
  if (ShortWindow()) return row == kLeftOutRow ? -1 : row > kLeftOutRow ? row - 1 : row;
  return row < ShownRows() ? row : -1;
}
// Where the cursor is drawn: on its row, or the nearest row shown above.
int CursorWindowRow(int row) {
  if (ShortWindow() && row >= kLeftOutRow) return row == kLeftOutRow ? kLeftOutRow - 1 : row - 1;
  return row >= ShownRows() ? ShownRows() - 1 : row;
}

void DrawCell(int index, uint16_t cell) {
  int row = WindowRow(index / kScreenCols), col = index % kScreenCols;
  if (row < 0 || col >= ShownCols()) return;
  uint8_t ch = uint8_t(cell);
  uint8_t attr = uint8_t(cell >> 8);
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  attr_t a = (attr & 0x80) ? A_BLINK : A_NORMAL;
  short pair = colours == Colours::None ? -1 : PairFor(ComboOf(cell));
  if (pair < 0) {
    pair = 0;
    if (bg != 0) a |= A_REVERSE;
    if (fg & 8) a |= A_BOLD;
  } else if (colours == Colours::Eight && (fg & 8)) {
    a |= A_BOLD;   // the terminal's bright colours
  }
  // The window's bottom-right cell is written without advancing, so the
  // terminal does not scroll.
  bool last = row == LINES - 1 && col == COLS - 1;
  if (wideGlyphs[ch]) {
    wchar_t wc[2] = {wideGlyphs[ch], 0};
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    if (last) mvins_wch(row, col, &cc);
    else mvadd_wch(row, col, &cc);
  } else {
    chtype c = narrowGlyphs[ch] | a | COLOR_PAIR(pair);
    if (last) mvinsch(row, col, c);
    else mvaddch(row, col, c);
  }
}

void DrawNotice() {
  if (!SmallWindow() || LINES < 1) return;
  std::string text = SmallWindowNotice(COLS, LINES);
  if (int(text.size()) > COLS - 1) text.resize(COLS > 1 ? COLS - 1 : 0);
  attrset(A_REVERSE);
  mvaddstr(LINES - 1, 0, text.c_str());
  attrset(A_NORMAL);
  clrtoeol();
}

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
  int b = Cp437FromUnicode(uint32_t(wc));
  if (b >= 0) PushKey(uint8_t(b));
}

}  // namespace

std::string SmallWindowNotice(int cols, int rows) {
  return "Window " + std::to_string(cols) + "x" + std::to_string(rows) + ": the console needs " +
         std::to_string(kScreenCols) + "x" + std::to_string(kShortRows);
}

namespace {

// Why the terminal cannot be drawn on, and what to do (two lines, each
// short enough for the terminal).
std::string TerminalRefusal(const char* termName, bool known) {
  std::string name = termName && *termName ? std::string("TERM=") + termName : "TERM (not set)";
  return "Console not drawn: " + name +
         (known ? " cannot move the cursor." : " is not a known terminal type.") +
         "\nRun it in a terminal such as TERM=xterm, or with PC_CONSOLE=none.";
}

}  // namespace

bool TerminalStart(std::string& refusal) {
  if (active) return true;
  // The locale says which characters the terminal shows.
  std::setlocale(LC_CTYPE, "");
  const char* termName = std::getenv("TERM");
  term = newterm(nullptr, stdout, stdin);
  if (!term) {
    refusal = TerminalRefusal(termName, false);
    return false;
  }
  set_term(term);
  // A terminal without cursor addressing (TERM=dumb) could show no more
  // than a line at a time.
  const char* cup = tigetstr("cup");
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    endwin();
    delscreen(term);
    term = nullptr;
    refusal = TerminalRefusal(termName, true);
    return false;
  }
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(25);
  // Home and End as terminals send them whatever their description says.
  for (const char* seq : {"\033[1~", "\033[H", "\033OH", "\033[7~"}) define_key(seq, KEY_HOME);
  for (const char* seq : {"\033[4~", "\033[F", "\033OF", "\033[8~"}) define_key(seq, KEY_END);
  // The sysop's function keys as xterm-like terminals send them, also on
  // a terminal whose description gives others (TERM=ansi in PuTTY, say).
  static const char* const kFunctionKeys[10][2] = {
      {"\033OP", "\033[11~"},  {"\033OQ", "\033[12~"},  {"\033OR", "\033[13~"},
      {"\033OS", "\033[14~"},  {"\033[15~", nullptr},    {"\033[17~", nullptr},
      {"\033[18~", nullptr},   {"\033[19~", nullptr},    {"\033[20~", nullptr},
      {"\033[21~", nullptr}};
  for (int f = 0; f < 10; ++f)
    for (const char* seq : kFunctionKeys[f])
      if (seq && key_defined(seq) == 0) define_key(seq, KEY_F(f + 1));
  SetUpColours();
  SetUpGlyphs();
  active = true;
  drawnValid = false;
  InstallFatalSignals(true);
  TerminalDraw(true);
  return true;
}

void TerminalStop() {
  if (!active) return;
  TerminalDraw(true);
  endwin();
  delscreen(term);
  term = nullptr;
  active = false;
  InstallFatalSignals(false);
  std::fflush(stdout);
}

bool TerminalActive() { return active; }

void TerminalEmergencyStop() {
  if (active) endwin();
  active = false;
}

void TerminalDraw(bool force) {
  if (!active) return;
  bool changed = TakeDirty(false) || !drawnValid;
  if (!changed) return;
  uint64_t now = NowMs();
  if (!force && now - lastDrawMs < kDrawIntervalMs) return;
  TakeDirty(true);
  lastDrawMs = now;
  if (!drawnValid) {
    erase();
    clearok(stdscr, TRUE);
    DrawNotice();
  }
  const uint16_t* cells = ScreenCells();
  for (int i = 0; i < kScreenCols * kScreenRows; ++i)
    if (!drawnValid || drawn[i] != cells[i]) {
      DrawCell(i, cells[i]);
      drawn[i] = cells[i];
    }
  drawnValid = true;
  drawnCol = CursorCol();
  drawnRow = CursorRow();
  int row = CursorWindowRow(drawnRow - 1), col = drawnCol - 1;
  if (col >= ShownCols()) col = ShownCols() - 1;
  move(row < 0 ? 0 : row, col < 0 ? 0 : col);
  refresh();
}

void TerminalPoll() {
  if (!active) return;
  wint_t wc;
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

void ConsoleEmergencyRestore() {
  con::TerminalEmergencyStop();
}

}  // namespace pc
