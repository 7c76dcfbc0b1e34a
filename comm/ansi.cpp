// The local ANSI emulator: a small parser over the output stream that
// turns cursor, erase, colour and save/restore sequences into console
// operations and writes everything else as text. One global instance with
// fixed-size state; nothing is allocated per character.
#include "comm/ansi.h"

#include "comm/comport.h"
#include "pc/console.h"

namespace {

// Bytes enter one at a time through AnsiWriteChar, and Feed steps the state machine kept in em.
// Plain text goes straight to the console through WriteText, while ESC [ opens a sequence whose
// digits are collected until a final byte makes ExecuteFinal act on them. AnsiReset then returns
// the parser to text, and Replay shows the bytes of a sequence that could not be used. Colour and
// cursor live in the pc console, so only the attribute flags and the saved position outlast a
// sequence.
enum class AnsiState : uint8_t { Text, Escape, Introducer, Separator, Digits };

constexpr int kMaxHeld = 10;
constexpr int kMaxParams = 5;
constexpr int kMaxDigits = 5;
constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

struct Emulator {
  AnsiState state = AnsiState::Text;
  // Bytes of the sequence in progress, kept for Replay; those past the tenth are not kept. ESC is
  // absent because WriteText empties the store after it, so ESC[5z is shown as [5z.
  uint8_t held[kMaxHeld] = {};
  uint8_t heldCount = 0;
  char paramText[kMaxParams][kMaxDigits] = {};
  uint8_t paramLen[kMaxParams] = {};
  int16_t paramValue[kMaxParams] = {};
  bool defaulted[kMaxParams] = {};
  // Counts from 1, since a sequence without digits still has one parameter, an omitted one.
  uint8_t paramIndex = 1;
  // These survive AnsiReset because a colour chosen by a later sequence has to be combined with
  // them.
  bool reverse = false, bold = false, blink = false;
  uint8_t savedCol = 1, savedRow = 1;
};

Emulator em;

void SwapNibbles() { pc::TextAttr = uint8_t((pc::TextAttr << 4) | (pc::TextAttr >> 4)); }

int WindowWidth() { return pc::WindMaxX() - pc::WindMinX() + 1; }

// A null hook simply drops the event.
void CallHook(AnsiHook hook) {
  if (hook) hook();
}

// Moves the cursor with coordinates below 1 raised to 1; a target outside
// the window is ignored by the console.
void ClampedGoto(int x, int y) { pc::GotoXY(x < 1 ? 1 : x, y < 1 ? 1 : y); }

// With hooks, a form feed or bell that ended an unknown sequence still acts as one; without them
// every held byte is written as text.
void Replay(bool withHooks) {
  for (int i = 0; i < em.heldCount; ++i) {
    uint8_t ch = em.held[i];
    if (withHooks && ch == 12)
      CallHook(AnsiClearHook);
    else if (withHooks && ch == 7)
      CallHook(AnsiBellHook);
    else
      pc::ConWrite(char(ch));
  }
  em.heldCount = 0;
}

void WriteText(uint8_t ch) {
  switch (ch) {
    case 27:
      em.state = AnsiState::Escape;
      break;
    case 10: {
      // A scroll caused by the line feed fills the new row with black.
      uint8_t saved = pc::TextAttr;
      pc::TextAttr &= 0x0F;
      pc::ConWrite('\n');
      pc::TextAttr = saved;
      break;
    }
    case 12:
      CallHook(AnsiClearHook);
      break;
    case 7:
      CallHook(AnsiBellHook);
      break;
    default: {
      // A glyph in the last column leaves the cursor on that cell, as the
      // caller's terminal does, instead of on the next row.
      bool lastColumn = pc::WhereX() == WindowWidth();
      pc::ConWrite(char(ch));
      // The write wrapped the cursor, so the glyph is one row up, also after a scroll on the
      // bottom row. A carriage return does not wrap and must not be pulled back.
      if (lastColumn && ch != 13) ClampedGoto(WindowWidth(), pc::WhereY() - 1);
      break;
    }
  }
  em.heldCount = 0;
}

void EraseSpan(int a, int b) {
  pc::GotoXY(a, pc::WhereY());
  // Writing a blank in column 80 would wrap the cursor, and on the bottom row scroll the screen.
  if (b == kScreenWidth) {
    pc::ClrEol();
  } else {
    for (int c = a; c <= b; ++c) pc::ConWrite(' ');
  }
}

// Rows below the window cannot be reached; their spans fall on the row
// the cursor is on, the window's last.
void EraseRegion(int x1, int y1, int x2, int y2) {
  int col = pc::WhereX(), row = pc::WhereY();
  pc::GotoXY(x1, y1);
  // In reverse, TextAttr holds swapped colours; the blanks are drawn with the nibbles swapped
  // back, and the second swap below restores the attribute.
  if (em.reverse) SwapNibbles();
  if (y1 == y2) {
    EraseSpan(x1, x2);
  } else {
    EraseSpan(x1, kScreenWidth);
    for (int r = y1 + 1; r <= y2 - 1; ++r) {
      pc::GotoXY(1, r);
      EraseSpan(1, kScreenWidth);
    }
    pc::GotoXY(1, y2);
    EraseSpan(1, x2);
  }
  pc::GotoXY(col, row);
  if (em.reverse) SwapNibbles();
}

// ANSI colour order to the PC's colour numbers.
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Each parameter is applied to the unreversed attribute, then reverse, bold and blink are put back
// on top. From 0x07, ESC[7;31m gives 0x70 for the 7; the 31 swaps back to 0x07, sets 0x04 and
// swaps to 0x40.
void SelectGraphicRendition() {
  for (int i = 0; i < em.paramIndex; ++i) {
    int v = em.paramValue[i];
    if (em.reverse) SwapNibbles();
    uint8_t fg = pc::TextAttr & 0x0F, bg = pc::TextAttr & 0xF0;
    if (v == 0) {
      pc::TextAttr = 0x07;
      em.reverse = em.bold = em.blink = false;
    } else if (v == 1 || v == 4) {
      em.bold = true;
    } else if (v == 5 || v == 6) {
      em.blink = true;
    } else if (v == 7) {
      em.reverse = true;
    } else if (v == 8) {
      pc::TextAttr = 0;
    } else if (v == 27) {
      em.reverse = false;
    } else if (v >= 30 && v <= 37) {
      pc::TextAttr = uint8_t(bg | kPcColour[v - 30]);
    } else if (v >= 40 && v <= 47) {
      pc::TextAttr = uint8_t(fg | (kPcColour[v - 40] << 4));
    }
    if (em.reverse) {
      SwapNibbles();
      // The swap moves the foreground's intensity bit to the blink position, so it is cleared
      // before em.blink decides.
      pc::TextAttr &= 0x7F;
    }
    if (em.bold) pc::TextAttr |= 0x08;
    if (em.blink) pc::TextAttr |= 0x80;
  }
}

// Numbers are cut to three digits, so the longest reply is 10 characters and fits text.
void DeviceStatusReport() {
  if (!ReplyPort || !ReplyHook) return;
  char text[12];
  int n = 0;
  auto addNumber = [&](int v) {
    char digits[4];
    int k = 0;
    do digits[k++] = char('0' + v % 10), v /= 10;
    while (v > 0 && k < 3);
    while (k > 0) text[n++] = digits[--k];
  };
  text[n++] = 27;
  text[n++] = '[';
  addNumber(pc::WhereX());
  text[n++] = ';';
  addNumber(pc::WhereY());
  text[n++] = 'R';
  // Cleared first so that an older error does not stop the reply; an error set while sending ends
  // it.
  ComStatus = 0;
  for (int i = 0; i < n && ComStatus == 0; ++i) ReplyHook(ReplyPort, text[i]);
}

// An omitted parameter becomes 1 and is marked, so that ExecuteFinal can give some finals another
// default. Five digits can exceed 16 bits: 65537 becomes 1, and 40000 becomes -25536.
void ComputeParameters() {
  for (int i = 0; i < kMaxParams; ++i) {
    if (em.paramLen[i] == 0) {
      em.paramValue[i] = 1;
      em.defaulted[i] = true;
      continue;
    }
    int32_t v = 0;
    for (int k = 0; k < em.paramLen[i]; ++k) v = v * 10 + (em.paramText[i][k] - '0');
    em.paramValue[i] = int16_t(uint16_t(v));   // the low 16 bits count
  }
}

void ExecuteFinal(uint8_t final) {
  ComputeParameters();
  // A reference, so that the 0 stored for a bare ESC[m is what SelectGraphicRendition reads.
  int16_t& p1 = em.paramValue[0];
  if ((final == 'J' || final == 'K') && em.defaulted[0]) p1 = 2;
  if (final >= 'A' && final <= 'D' && p1 == 0) p1 = 1;
  if (final == 'm' && em.defaulted[0]) p1 = 0;
  int n = p1, p2 = em.paramValue[1];
  int col = pc::WhereX(), row = pc::WhereY();
  switch (final) {
    case 'A': ClampedGoto(col, row - n); break;
    case 'B': ClampedGoto(col, row + n); break;
    case 'C': ClampedGoto(col + n, row); break;
    case 'D': ClampedGoto(col - n, row); break;
    case 'H':
    case 'f': ClampedGoto(p2, p1); break;
    case 'J':
      if (p1 == 0) EraseRegion(col, row, kScreenWidth, kScreenHeight);
      else if (p1 == 1) EraseRegion(1, 1, col, row);
      else if (p1 == 2) CallHook(AnsiClearHook);
      break;
    case 'K':
      if (p1 == 0) {
        if (em.reverse) SwapNibbles();
        pc::ClrEol();
        if (em.reverse) SwapNibbles();
      } else if (p1 == 1) {
        EraseRegion(1, row, col, row);
      } else if (p1 == 2) {
        EraseRegion(1, row, kScreenWidth, row);
      }
      break;
    case 'm': SelectGraphicRendition(); break;
    case 'n':
      if (p1 == 6) DeviceStatusReport();
      break;
    case 's':
      em.savedCol = uint8_t(col);
      em.savedRow = uint8_t(row);
      break;
    case 'u': pc::GotoXY(em.savedCol, em.savedRow); break;
    // Mode changes such as ESC[?7h are swallowed here; the default case would print them.
    case 'h':
    case 'l': break;
    default: Replay(true); break;
  }
}

void Feed(uint8_t ch) {
  if (em.heldCount < kMaxHeld) em.held[em.heldCount++] = ch;
  switch (em.state) {
    case AnsiState::Text:
      WriteText(ch);
      break;
    case AnsiState::Escape:
      if (ch == '[') {
        em.state = AnsiState::Introducer;
      } else {
        Replay(false);
        AnsiReset();
      }
      break;
    case AnsiState::Introducer:
    case AnsiState::Separator:
    case AnsiState::Digits:
      if (ch >= '0' && ch <= '9') {
        int i = em.paramIndex - 1;
        if (em.paramLen[i] < kMaxDigits) em.paramText[i][em.paramLen[i]++] = char(ch);
        em.state = AnsiState::Digits;
      } else if (ch == '=' || ch == '?') {
        // accepted and ignored
      } else if (ch == ';') {
        // A run of semicolons counts as one separator. The fifth separator would open a sixth
        // parameter, so the sequence is given up and shown as text.
        if (em.state != AnsiState::Separator) {
          em.state = AnsiState::Separator;
          if (++em.paramIndex > kMaxParams) {
            Replay(false);
            AnsiReset();
          }
        }
      } else {
        ExecuteFinal(ch);
        AnsiReset();
      }
      break;
  }
}

}  // namespace

AnsiHook AnsiClearHook = AnsiDefaultClear;
AnsiHook AnsiBellHook = AnsiDefaultBell;
AnsiReplyHook ReplyHook = nullptr;
ComPort* ReplyPort = nullptr;

void AnsiWriteChar(ComPort* port, char ch) {
  // Set before Feed, because this very character may complete a status request that is answered
  // through the port.
  ReplyPort = port;
  Feed(uint8_t(ch));
}

void SetReplyPort(ComPort* port) { ReplyPort = port; }

// Runs after each sequence, so it leaves colours and the saved cursor alone. Old digits may stay
// in paramText, as a zero paramLen keeps them from being read.
void AnsiReset() {
  em.heldCount = 0;
  em.paramIndex = 1;
  for (int i = 0; i < kMaxParams; ++i) {
    em.paramLen[i] = 0;
    em.defaulted[i] = false;
  }
  em.state = AnsiState::Text;
}

void AnsiDefaultClear() { pc::ClrScr(); }

void AnsiDefaultBell() {
  pc::Sound(220);
  pc::Delay(200);
  pc::NoSound();
}
