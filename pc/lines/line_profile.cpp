// The profile codecs and the names of the BBS terminals.
#include "pc/line_profile.h"

#include <poll.h>
#include <strings.h>

#include <cstdio>

#include "pc/clock.h"
#include "pc/line_fd.h"
#include "pc/telnet.h"

namespace pc {

// Rewrites the byte stream between program and caller for terminals that differ from a BBS one,
// and sorts terminals by name. Encode handles bytes going out to the caller, Decode those coming
// in, and each codec changes one direction and copies the other. The background codec alone keeps
// state between calls. The wait at the end drives the line itself until the telnet codec has
// settled on a terminal.
int FormFeedClearCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  out.Put(in, n);
  return n;
}

void FormFeedClearCodec::Encode(const uint8_t* in, int n, CodecOut& out) {
  static const uint8_t kClear[] = {0x1B, '[', 'H', 0x1B, '[', '2', 'J'};
  for (int i = 0; i < n; ++i) {
    // Home comes before the erase because ESC [2J by itself need not move the cursor.
    if (in[i] == 0x0C) out.Put(kClear, sizeof kClear);
    else out.Put(in[i]);
  }
}

int DelAsBackspaceCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) out.Put(in[i] == 0x7F ? 0x08 : in[i]);
  return n;
}

void DelAsBackspaceCodec::Encode(const uint8_t* in, int n, CodecOut& out) { out.Put(in, n); }

int BlackBackgroundCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  out.Put(in, n);
  return n;
}

// A parameter of an SGR sequence: 0 (or none) resets, 40-47 set a
// background, 49 is the terminal's default, which for the PC is black.
void BlackBackgroundCodec::EndParameter() {
  // An empty parameter counts as 0, so ESC [m resets like ESC [0m. A value of -1 matches nothing
  // and leaves the background as it was.
  int v = empty_ ? 0 : value_;
  if (v == 0 || v == 49) background_ = 0;
  else if (v >= 40 && v <= 47) background_ = uint8_t(v - 40);
  value_ = 0;
  empty_ = true;
}

// The state outlives the call, so a sequence split over two writes is still recognised. ESC [1;44m
// leaves as ESC [1;44;44m, and ESC [0m as ESC [0;40m.
void BlackBackgroundCodec::Encode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state_) {
      case kText:
        if (b == 0x1B) state_ = kEscape;
        break;
      case kEscape:
        state_ = b == '[' ? kCsi : b == 0x1B ? kEscape : kText;
        value_ = 0;
        empty_ = true;
        private_ = false;
        break;
      case kCsi:
        if (b >= '0' && b <= '9') {
          // A fifth significant digit turns the value into -1, which sticks until the parameter
          // ends, so a long run of digits cannot overflow.
          if (value_ >= 0) value_ = value_ > 999 ? -1 : value_ * 10 + (b - '0');
          empty_ = false;
        } else if (b == ';') {
          EndParameter();
        } else if (b >= 0x3C && b <= 0x3F) {
          private_ = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = kText;
          if (b == 'm' && !private_) {
            // The last parameter has no semicolon after it, so it is closed here, before the
            // background is read.
            EndParameter();
            const uint8_t keep[] = {';', '4', uint8_t('0' + background_)};
            out.Put(keep, sizeof keep);
          }
        } else if (b == 0x1B) {
          state_ = kEscape;
        } else if (b < 0x20 || b > 0x3F) {
          state_ = kText;   // not a sequence after all
        }
        break;
    }
    // Put after the switch, so the m follows the inserted parameter.
    out.Put(b);
  }
}

TerminalKind KindOfTerminal(const char* name) {
  if (!name || !*name) return TerminalKind::Unknown;
  // Terminals of the ANSI-BBS family: code page 437, a form feed clears
  // the screen, Backspace sends BS.
  static const char* const kBbs[] = {"ansi",    "ansi-bbs", "ansi.sys", "ansisys",
                                     "pc-ansi", "pcansi",   "scoansi",  "syncterm",
                                     "cterm",   "netrunner"};
  // Whole names are compared: "ANSI" matches, "ansi-256" is Other.
  for (const char* b : kBbs)
    if (strcasecmp(name, b) == 0) return TerminalKind::Bbs;
  return TerminalKind::Other;
}

void AwaitTerminalType(Line& line, const std::string& setting) {
  auto* stream = dynamic_cast<StreamLine*>(&line);
  auto* telnet = stream ? dynamic_cast<TelnetCodec*>(stream->Codecs().Find("telnet")) : nullptr;
  if (!telnet) return;
  constexpr uint64_t kWaitNs = 1000000000;
  uint64_t end = HostMonotonicNanos() + kWaitNs;
  for (;;) {
    line.Poll();
    uint64_t now = HostMonotonicNanos();
    if (telnet->TerminalDecided() || !line.Connected() || now >= end) break;
    // Rounded up, so a remainder under a millisecond still sleeps instead of spinning.
    uint64_t left = (end - now) / 1000000 + 1;
    pollfd p[4];
    int n = line.WaitFds(p, 4);
    poll(p, nfds_t(n > 0 ? n : 0), int(left < 20 ? left : 20));
  }
  // Reached on a timeout or lost connection too.
  telnet->DecideTerminal();
  line.Poll();
  std::fprintf(stderr, "%s: %s\n", setting.c_str(), telnet->TerminalChoice());
}

}  // namespace pc
