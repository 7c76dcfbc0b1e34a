// Input from the caller and the local keyboard: the key wait with its
// session checks and idle time slicing, lines and numbers.
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/session.h"
#include "pc/console.h"

int16_t PollCount = 0;
bool KeyFromRemote = false;

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr uint8_t kFirstFunctionKey = 0x3B;   // scan code of F1
constexpr uint8_t kLastFunctionKey = 0x44;    // scan code of F10
constexpr size_t kMaxLine = 255;

bool Printable(uint8_t c) {
  return c == 8 || c == 9 || c == 13 || (c >= 32 && c <= 126);
}

}  // namespace

bool ReadCallerChar(char& ch) {
  ++PollCount;
  if (StatusOn) {
    TimeLeftDisplay();
    StatusLine();
  }
  if (!ComCarrier(Port)) CarrierLostExit();
  if (TimerExpired(TimeLimit)) TimeLimitExit();
  bool got = false;
  if (ComProcs.ComCharReady(Port)) {
    ComProcs.ComGetChar(Port, ch);
    if (ComStatus != 0) {
      // The character just taken still counts; what waits behind it is
      // thrown away.
      LocalLine("");
      LocalLine("\r\nLineError");
      ComFlushInput(Port);
    }
    got = true;
    StartTimerSecs(KeyboardTimeout, KeyboardTimeoutSecs);
  }
  if (TimerExpired(KeyboardTimeout)) KeyboardTimeoutExit();
  return got;
}

char ReadLocalKey() {
  char ch = pc::ReadKey();
  if (ch != 0) return ch;
  if (!pc::KeyPressed()) return 0;
  uint8_t scan = static_cast<uint8_t>(pc::ReadKey());
  if (scan >= kFirstFunctionKey && scan <= kLastFunctionKey) {
    return SysopKey(scan - kFirstFunctionKey + 1);
  }
  return 0;  // arrows, Alt combinations and the like
}

char WaitKey() {
  PollCount = 0;
  char result = 0;
  KeyFromRemote = false;
  do {
    char ch = 0;
    bool fromRemote = false;
    if (Remote()) {
      char c = 0;
      if (ReadCallerChar(c)) {
        ch = c;
        fromRemote = true;
      }
    }
    // A local key read in the same pass replaces the caller's character.
    if (pc::KeyPressed()) {
      ch = ReadLocalKey();
      fromRemote = false;
    }
    if (ch != 0) {
      result = ch;
      KeyFromRemote = fromRemote;
    } else if (PollCount % 100 == 99) {
      GiveTimeSlice();
    }
    if (StatusOn) {
      StatusLine();
      TimeLeftDisplay();
    }
  } while (result == 0);
  return result;
}

char GetKey() {
  if (Remote() && TimerExpired(KeyboardTimeout)) KeyboardTimeoutExit();
  LineCount = 1;
  char ch = 0;
  do {
    ch = WaitKey();
    // The local keyboard takes precedence: a key typed ahead replaces it.
    if (pc::KeyPressed()) {
      ch = ReadLocalKey();
      KeyFromRemote = false;
    }
  } while (ch == 0);
  return ch;
}

char GetPrintable() {
  char ch = GetKey();
  return Printable(static_cast<uint8_t>(ch)) ? ch : '.';
}

std::string ReadLine() {
  LineCount = 1;
  std::string s;
  char ch = 0;
  do {
    ch = GetPrintable();
    if (ch != kBackspace && ch != kEnter) {
      if (s.size() < kMaxLine) s += ch;
      PutChar(ch);
    }
    if (ch == kBackspace && !s.empty()) {
      s.pop_back();
      WriteText("\b \b");
    }
  } while (ch != kEnter);
  WriteLine("");
  return s;
}

int32_t ReadNumber() { return NumberOrZero(ReadLine()); }

void PressAnyKey() {
  static const std::string kPrompt = "Press any key to continue.  ";
  SetForeground(15);
  int x = pc::WhereX();
  int y = pc::WhereY();
  WriteText(kPrompt);
  GetKey();
  MoveCursor(x, y);
  WriteText(std::string(kPrompt.size(), ' '));
  WriteText(std::string(kPrompt.size(), '\b'));
}

void OptionPrompt(char key, int bracketColor, int keyColor) {
  SetForeground(bracketColor);
  PutChar('<');
  SetForeground(keyColor);
  PutChar(key);
  SetForeground(bracketColor);
  PutChar('>');
}
