// The local ANSI emulator over any byte stream, in any window of the
// screen. Input: a set-up byte (window choice, reply port), for a window
// of its own four bytes of corners, the starting attribute, a split point
// (two bytes), then the stream.
//
// Checked: after every byte the cursor is inside the window and the window
// inside the screen; no cell outside the window ever changes; every device
// status report is ESC [ column ; row R with a position inside the window,
// and only with a reply port; the same stream fed in two parts leaves the
// same screen; and afterwards the emulator still obeys plain sequences
// (SGR 0, a status report of the cursor, save, home and restore).
#include <cstdint>
#include <string>

#include "comm/ansi.h"
#include "comm/comport.h"
#include "pc/console.h"
#include "support/streams_support.h"

namespace {

using fuzz::Check;

struct Setup {
  int x1 = 1, y1 = 1, x2 = 80, y2 = 23;
  bool withPort = false;
  uint8_t attr = 7;
};

void Start(const Setup& s) {
  fuzz::ResetEmulator();
  fuzz::ResetScreen(s.x1, s.y1, s.x2, s.y2, s.attr);
}

// Feeds bytes one at a time, checking the cursor after each.
void FeedChecked(const std::string& bytes, const Setup& s) {
  ComPort* port = s.withPort ? &fuzz::ReplyRecord : nullptr;
  for (char ch : bytes) {
    AnsiWriteChar(port, ch);
    Check(fuzz::CursorInWindow());
    Check(ReplyPort == port);
  }
}

// Parses one number of a status report at replies[i]; -1 when there is none.
int ReportNumber(const std::string& r, size_t& i) {
  int v = 0, digits = 0;
  while (i < r.size() && r[i] >= '0' && r[i] <= '9' && digits < 4) v = v * 10 + (r[i++] - '0'), ++digits;
  return digits ? v : -1;
}

// Every report: ESC [ column ; row R, inside the window.
void CheckReplies(const std::string& r) {
  int width = pc::WindMaxX() - pc::WindMinX() + 1, height = pc::WindMaxY() - pc::WindMinY() + 1;
  size_t i = 0;
  while (i < r.size()) {
    Check(r.compare(i, 2, "\x1b[") == 0);
    i += 2;
    int col = ReportNumber(r, i);
    Check(i < r.size() && r[i++] == ';');
    int row = ReportNumber(r, i);
    Check(i < r.size() && r[i++] == 'R');
    Check(col >= 1 && col <= width && row >= 1 && row <= height);
  }
}

// Plain sequences behave as they should whatever came before.
void CheckStillObeys() {
  AnsiReset();
  fuzz::Feed("\x1b[0m", &fuzz::ReplyRecord);
  Check(pc::TextAttr == 0x07);
  int col = pc::WhereX(), row = pc::WhereY();
  fuzz::Emulator.replies.clear();
  fuzz::Feed("\x1b[6n", &fuzz::ReplyRecord);
  Check(fuzz::Emulator.replies ==
        "\x1b[" + std::to_string(col) + ";" + std::to_string(row) + "R");
  fuzz::Feed("\x1b[s\x1b[H", nullptr);
  Check(pc::WhereX() == 1 && pc::WhereY() == 1);
  fuzz::Feed("\x1b[u", nullptr);
  Check(pc::WhereX() == col && pc::WhereY() == row);
  Check(fuzz::OutsideWindowUntouched());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  Setup s;
  uint8_t setup = in.Byte();
  switch (setup & 3) {
    case 0: break;                 // the session's window, rows 1-23
    case 1: s.y2 = 24; break;      // before the status line is drawn
    case 2: s.y2 = 25; break;
    case 3:
      s.x1 = 1 + in.Byte() % 80;
      s.y1 = 1 + in.Byte() % 25;
      s.x2 = s.x1 + in.Byte() % (81 - s.x1);
      s.y2 = s.y1 + in.Byte() % (26 - s.y1);
      break;
  }
  s.withPort = setup & 4;
  s.attr = in.Byte();
  size_t split = in.Word();
  const std::string stream = in.Rest(4096);
  split %= stream.size() + 1;

  Start(s);
  FeedChecked(stream, s);
  Check(fuzz::OutsideWindowUntouched());
  if (!s.withPort) Check(fuzz::Emulator.replies.empty());
  CheckReplies(fuzz::Emulator.replies);
  const fuzz::ScreenShot whole = fuzz::TakeShot();
  const fuzz::EmulatorLog wholeLog = fuzz::Emulator;
  CheckStillObeys();

  Start(s);
  FeedChecked(stream.substr(0, split), s);
  FeedChecked(stream.substr(split), s);
  Check(fuzz::TakeShot() == whole);
  Check(fuzz::Emulator.bells == wholeLog.bells && fuzz::Emulator.clears == wholeLog.clears &&
        fuzz::Emulator.replies == wholeLog.replies);
  return 0;
}
