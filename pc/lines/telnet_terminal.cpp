// The telnet codec asking the caller's terminal: TERMINAL-TYPE through
// every name the terminal cycles through, NAWS, and the profile chosen
// from the names.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "pc/line_profile.h"
#include "pc/telnet.h"

namespace pc {

using namespace telnet;

namespace {

constexpr uint8_t kIs = 0, kSend = 1;

}  // namespace

void TelnetCodec::AskTerminal() {
  Send(kDo, kTerminalType);
  Send(kDo, kWindowSize);
}

void TelnetCodec::SendTypeRequest() {
  const uint8_t cmd[] = {kTelnetIac, kSb, kTerminalType, kSend, kTelnetIac, kSe};
  Reply(cmd, sizeof cmd);
}

// Answers to our DO TERMINAL-TYPE and DO NAWS. Only a change of state
// gets a reply, so that the two ends never loop.
bool TelnetCodec::TerminalOption(uint8_t verb, uint8_t opt) {
  if (opt != kTerminalType && opt != kWindowSize) return false;
  if (verb != kWill && verb != kWont) return false;   // DO / DONT: our own type, refused
  bool will = verb == kWill;
  if (opt == kWindowSize) {
    theySize_ = will;   // the size follows in a subnegotiation
    return true;
  }
  if (will && !theyType_) {
    theyType_ = true;
    if (asked_ == kWaiting) {
      asked_ = kCycling;
      SendTypeRequest();
    }
  } else if (!will) {
    theyType_ = false;
    if (asked_ != kDecided) Decide("refused");
  }
  return true;
}

bool TelnetCodec::Subnegotiation() {
  if (subLen_ >= 5 && sub_[0] == kWindowSize) {
    LineEvent e;
    e.kind = LineEvent::kWindowSize;
    e.cols = uint16_t(sub_[1] << 8 | sub_[2]);
    e.rows = uint16_t(sub_[3] << 8 | sub_[4]);
    Raise(e);
    return true;
  }
  if (subLen_ >= 2 && sub_[0] == kTerminalType && sub_[1] == kIs) {
    char name[sizeof LineEvent::name];
    int n = 0;
    for (int i = 2; i < subLen_ && n < int(sizeof name) - 1; ++i)
      if (sub_[i] > 32 && sub_[i] < 127) name[n++] = char(sub_[i]);
    name[n] = 0;
    TerminalName(name);
    return true;
  }
  return false;
}

void TelnetCodec::TerminalName(const char* name) {
  LineEvent e;
  e.kind = LineEvent::kTerminalType;
  std::snprintf(e.name, sizeof e.name, "%s", name);
  Raise(e);
  if (asked_ != kCycling || !*name) return;
  // The end of the list: the last name again, or the first once more.
  bool repeated = names_ > 0 && (strcasecmp(name, last_) == 0 || strcasecmp(name, first_) == 0);
  if (!repeated) {
    if (names_ == 0) std::snprintf(first_, sizeof first_, "%s", name);
    std::snprintf(last_, sizeof last_, "%s", name);
    size_t used = std::strlen(list_);
    std::snprintf(list_ + used, sizeof list_ - used, "%s%s", used ? ", " : "", name);
    ++names_;
    if (KindOfTerminal(name) == TerminalKind::Bbs) sawBbs_ = true;
  }
  if (repeated || sawBbs_ || names_ == kMaxNames) Decide("");
  else SendTypeRequest();
}

void TelnetCodec::DecideTerminal() {
  if (!TerminalDecided()) Decide(names_ ? "" : "no answer within a second");
}

// Whatever the terminal turns out to be, a DEL from it is Backspace: no
// caller means the house glyph, and many BBS terminals' Backspace sends it.
void TelnetCodec::Decide(const char* reason) {
  asked_ = kDecided;
  bool xterm = names_ > 0 && !sawBbs_;
  if (Chain())
    for (const char* codec : kXtermProfile)
      if (Codec* c = Chain()->Find(codec); c && (xterm || std::strcmp(codec, "delbs") == 0))
        c->SetActive(true);
  if (names_ == 0)
    std::snprintf(choice_, sizeof choice_, "no terminal type (%s): exact bytes, DEL as BS", reason);
  else if (xterm)
    std::snprintf(choice_, sizeof choice_,
                  "terminal %s: the xterm profile (utf8, ffclear, delbs, blackbg)", list_);
  else
    std::snprintf(choice_, sizeof choice_, "terminal %s: a BBS terminal, exact bytes, DEL as BS",
                  list_);
}

}  // namespace pc
