// The profile codecs and the names of the BBS terminals.
#include "pc/line_profile.h"

#include <poll.h>
#include <strings.h>

#include <cstdio>

#include "pc/clock.h"
#include "pc/line_fd.h"
#include "pc/telnet.h"

namespace pc {

int FormFeedClearCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  out.Put(in, n);
  return n;
}

void FormFeedClearCodec::Encode(const uint8_t* in, int n, CodecOut& out) {
  static const uint8_t kClear[] = {0x1B, '[', 'H', 0x1B, '[', '2', 'J'};
  for (int i = 0; i < n; ++i) {
    if (in[i] == 0x0C) out.Put(kClear, sizeof kClear);
    else out.Put(in[i]);
  }
}

int DelAsBackspaceCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) out.Put(in[i] == 0x7F ? 0x08 : in[i]);
  return n;
}

void DelAsBackspaceCodec::Encode(const uint8_t* in, int n, CodecOut& out) { out.Put(in, n); }

TerminalKind KindOfTerminal(const char* name) {
  if (!name || !*name) return TerminalKind::Unknown;
  // Terminals of the ANSI-BBS family: code page 437, a form feed clears
  // the screen, Backspace sends BS.
  static const char* const kBbs[] = {"ansi",    "ansi-bbs", "ansi.sys", "ansisys",
                                     "pc-ansi", "pcansi",   "scoansi",  "syncterm",
                                     "cterm",   "netrunner"};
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
    uint64_t left = (end - now) / 1000000 + 1;
    pollfd p[4];
    int n = line.WaitFds(p, 4);
    poll(p, nfds_t(n > 0 ? n : 0), int(left < 20 ? left : 20));
  }
  telnet->DecideTerminal();
  line.Poll();
  std::fprintf(stderr, "%s: %s\n", setting.c_str(), telnet->TerminalChoice());
}

}  // namespace pc
