// The sysop's status line in row 25, the time-left display, the function
// keys and the chat.
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/hostfiles.h"
#include "door/session.h"
#include "pc/console.h"
#include "pc/cpu.h"

bool StatusOn = true;
uint8_t StatusMode = 1;
bool StatusRedraw = true;
bool InChat = false;
int16_t RefreshCountdown = 0;
std::string LastTimeShown;

namespace {

constexpr int kStatusFg = 11;
constexpr int kStatusBg = 5;
constexpr int kStatusRow = 25;
constexpr int kTimeColumn = 70;
constexpr uint8_t kTimeAttr = 0x5E;
constexpr char kSep = 0x10;        // right-pointing triangle
constexpr char kPromptMark = static_cast<char>(0xAF);
constexpr int kBonusSecs = 120;
constexpr char kEsc = 27;

// Writes a piece of the status line in a colour. The row ends in column
// 79: a character in column 80 of the last row would scroll the screen.
void StatusPiece(int color, const std::string& s) {
  LocalForeground(color);
  for (char c : s) {
    if (pc::WhereX() >= pc::kScreenCols) return;
    pc::ConWrite(c);
  }
}

void DrawCallerView() {
  StatusPiece(15, DropInfo.FirstName + " " + DropInfo.LastName);
  int node = NodeNumber == 0 ? 1 : NodeNumber;   // node 0 is shown as 1
  std::string tail = LocalMode ? " Local" : " " + IntToText(DropInfo.BaudRate);
  StatusPiece(kStatusFg, std::string(" ") + kSep + ProgramName + " " + ProgramVersion + " " +
                             kSep + "Node " + IntToText(node) + tail);
}

void DrawSysopView() {
  std::string s = std::string("F1 Help ") + kSep + "F2 Chat " + kSep + "F7 +2 " + kSep +
                  "F8 -2 " + kSep + "F10 Kick Off";
  if (InDesqview) s += std::string(1, kSep) + "DV ";
  if (InOs2) s += std::string(1, kSep) + "OS/2 ";
  if (InWindows) s += std::string(1, kSep) + "WIN ";
  s += std::string(1, kSep) + (DropInfo.GraphicsMode == 1 ? ".ASC" : ".ANS") + " " + kSep +
       PortDriverName + " ";
  StatusPiece(kStatusFg, s);
}

void DrawStatusView() {
  pc::Window(1, 1, pc::kScreenCols, pc::kScreenRows);
  pc::GotoXY(1, kStatusRow);
  pc::ClrEol();
  if (StatusMode == 1) {
    DrawCallerView();
  } else {
    DrawSysopView();
  }
}

std::string PadLeft(const std::string& s, size_t width, char fill) {
  return s.size() >= width ? s : std::string(width - s.size(), fill) + s;
}

}  // namespace

void StatusLine() {
  ++PollCount;
  if (TimerExpired(TimeLimit)) TimeLimitExit();
  if (Remote() && !ComCarrier(Port)) CarrierLostExit();
  if (PollCount > 1000) PollCount = 0;
  if (PollCount != 1) return;

  int x = pc::WhereX(), y = pc::WhereY();
  int fg = CurrentForeground, bg = CurrentBackground;
  LocalForeground(kStatusFg);
  LocalBackground(kStatusBg);
  if (StatusRedraw) {
    StatusRedraw = false;
    DrawStatusView();
  }
  LocalForeground(fg);
  LocalBackground(bg);
  pc::Window(1, 1, pc::kScreenCols, 23);
  pc::GotoXY(x, y);
}

void TimeLeftDisplay() {
  if (RefreshCountdown > 0) {
    --RefreshCountdown;
    return;
  }
  // The text is built again only when the seconds change: every character
  // written and the key wait come here. LastTimeShown is only ever this
  // text or cleared, so the same seconds with it set are already shown.
  static int32_t textSecs = 0;
  static std::string text;
  int32_t s = TimerSecsLeft(TimeLimit);
  if (s == textSecs && !text.empty() && !LastTimeShown.empty()) return;
  if (text.empty() || s != textSecs) {
    textSecs = s;
    text = PadLeft(IntToText(s / 60), 6, ' ') + ":" + PadLeft(IntToText(s % 60), 2, '0');
  }
  if (text == LastTimeShown) return;
  // Straight into the screen buffer: neither the cursor, the window nor the
  // colours change.
  for (size_t i = 0; i < text.size() && kTimeColumn + i <= pc::kScreenCols; ++i) {
    uint16_t ofs =
        static_cast<uint16_t>(((kStatusRow - 1) * pc::kScreenCols + (kTimeColumn - 1 + i)) * 2);
    pc::PokeB(0xB800, ofs, static_cast<uint8_t>(text[i]));
    pc::PokeB(0xB800, ofs + 1, kTimeAttr);
  }
  pc::ScreenChanged();
  RefreshCountdown = StatusRefreshInterval;
  LastTimeShown = text;
}

char SysopKey(int n) {
  switch (n) {
    case 1:
      StatusMode = StatusMode == 1 ? 2 : 1;
      PollCount = 0;
      StatusRedraw = true;
      StatusLine();
      return 0;
    case 2:
      if (InChat) return 0;
      InChat = true;
      SysopChat();
      InChat = false;
      return 3;
    case 7:
      StartTimerSecs(TimeLimit, TimerSecsLeft(TimeLimit) + kBonusSecs);
      return 0;
    case 8:
      StartTimerSecs(TimeLimit, TimerSecsLeft(TimeLimit) - kBonusSecs);
      return 0;
    case 10:
      KickOff();
    default:
      return 0;
  }
}

void ClearRows(int column, int first, int last) {
  for (int row = first; row <= last; ++row) {
    MoveCursor(column, row);
    ClearToEol();
  }
}

void ChatNewLine(bool newLine) {
  if (pc::WhereY() == 24) {
    ClearRows(1, 19, 21);
    MoveCursor(1, 19);
    PutChar(kPromptMark);
  } else if (newLine) {
    WriteLine("");
  }
  if (pc::WhereY() == 22) {
    ClearRows(1, 22, 24);
    MoveCursor(1, 22);
  }
}

void SysopChat() {
  MoveCursor(1, 19);
  SetColors(0, 11);
  WriteText(" With a blinding FLASH! A higher power appears before you!");
  pc::ConWrite("[ESC] to exit.");
  ClearToEol();
  SetColors(7, 0);
  ClearRows(1, 20, 24);
  MoveCursor(1, 20);
  PutChar(kPromptMark);
  SetForeground(11);

  bool lastRemote = false;
  int wrapColumn = 0;
  std::string word;
  char ch = 0;
  do {
    ch = GetKey();
    if (KeyFromRemote != lastRemote) {
      SetForeground(KeyFromRemote ? 14 : 11);   // caller yellow, sysop light cyan
      lastRemote = KeyFromRemote;
    }
    PutChar(ch);
    if (ch == '\b') {
      WriteText(" \b");
      if (!word.empty()) word.pop_back();
    }
    if (ch == '\r') {
      if (pc::WhereY() > 23) {
        ChatNewLine(false);
      } else {
        PutChar('\n');
        if (pc::WhereY() == 22) ChatNewLine(false);
        PutChar(kPromptMark);
      }
      wrapColumn = 0;
      word.clear();
    }
    if (ch != ' ' && ch != '\b' && ch != '\r' && word.size() < 255) word += ch;
    if (ch == ' ') {
      wrapColumn = pc::WhereX();
      word.clear();
    }
    if (pc::WhereX() > 75) {
      if (wrapColumn == 0) {
        ChatNewLine(true);
      } else {
        // Erase the unfinished word and carry it to the next line; stop
        // should the cursor not move back.
        int x = pc::WhereX();
        while (x > wrapColumn) {
          WriteText("\b \b");
          int now = pc::WhereX();
          if (now >= x) break;
          x = now;
        }
        ChatNewLine(true);
        WriteText(word);
      }
    }
  } while (ch != kEsc);
  SetColors(7, 0);
  ClearRows(1, 19, 24);
}
