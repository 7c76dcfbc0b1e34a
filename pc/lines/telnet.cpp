// Telnet: commands out of the input, IAC IAC as a literal FFh, CR NUL and
// CR LF as CR, and polite refusals of every option but ECHO and SGA.
#include "pc/telnet.h"

namespace pc {
using namespace telnet;

std::string TelnetOffer() {
  const uint8_t offer[] = {kTelnetIac, kWill, kEcho, kTelnetIac, kWill, kSga, kTelnetIac, kDo, kSga};
  return std::string(reinterpret_cast<const char*>(offer), sizeof offer);
}

void TelnetCodec::Start() {
  std::string offer = TelnetOffer();
  Reply(reinterpret_cast<const uint8_t*>(offer.data()), int(offer.size()));
  if (ask_) AskTerminal();
}

void TelnetCodec::Send(uint8_t verb, uint8_t opt) {
  const uint8_t cmd[] = {kTelnetIac, verb, opt};
  Reply(cmd, sizeof cmd);
}

// A reply only when the state changes, so that two ends never loop.
void TelnetCodec::Negotiate(uint8_t verb, uint8_t opt) {
  if (ask_ && TerminalOption(verb, opt)) return;
  bool* ours = opt == kEcho ? &weEcho_ : opt == kSga ? &weSga_ : nullptr;
  switch (verb) {
    case kDo:
      if (!ours) Send(kWont, opt);
      else if (!*ours) { *ours = true; Send(kWill, opt); }
      break;
    case kDont:
      if (ours && *ours) { *ours = false; Send(kWont, opt); }
      break;
    case kWill:
      if (opt != kSga) Send(kDont, opt);
      else if (!theySga_) { theySga_ = true; Send(kDo, opt); }
      break;
    case kWont:
      if (opt == kSga && theySga_) { theySga_ = false; Send(kDont, opt); }
      break;
  }
}

int TelnetCodec::Decode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (state_) {
      case kAfterCr:
        state_ = kData;
        if (b == 0 || b == '\n') break;   // CR NUL and CR LF are a CR
        [[fallthrough]];
      case kData:
        if (b == kTelnetIac) {
          state_ = kIac;
        } else {
          out.Put(b);
          if (b == '\r') state_ = kAfterCr;
        }
        break;
      case kIac:
        if (b == kTelnetIac) {
          out.Put(b);
          state_ = kData;
        } else if (b >= kWill) {
          verb_ = b;
          state_ = kOption;
        } else if (b == kSb) {
          subLen_ = 0;
          state_ = kSub;
        } else if (b == kBrk) {
          // The caller's break, at its place among the data.
          state_ = kData;
          LineEvent e;
          e.kind = LineEvent::kBreak;
          Raise(e);
          return i + 1;
        } else {
          state_ = kData;   // NOP, GA, AYT, ...: dropped
        }
        break;
      case kOption:
        Negotiate(verb_, b);
        state_ = kData;
        break;
      case kSub:
        if (b == kTelnetIac) state_ = kSubIac;
        else if (subLen_ < int(sizeof sub_)) sub_[subLen_++] = b;
        break;
      case kSubIac:
        if (b == kSe) {
          state_ = kData;
          // An event raised here keeps its place: the chain hands out
          // the data before it first.
          if (ask_ && Subnegotiation()) return i + 1;
        } else {
          if (b == kTelnetIac && subLen_ < int(sizeof sub_)) sub_[subLen_++] = b;
          state_ = kSub;
        }
        break;
    }
  }
  return n;
}

// A break is one command, sent when it begins; its end has none.
bool TelnetCodec::EncodeEvent(const LineEvent& e, CodecOut& out) {
  if (e.kind == LineEvent::kBreakEnd) return true;
  if (e.kind != LineEvent::kBreak) return false;
  out.Put(kTelnetIac);
  out.Put(kBrk);
  return true;
}

void TelnetCodec::Encode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) {
    out.Put(in[i]);
    if (in[i] == kTelnetIac) out.Put(kTelnetIac);
  }
}

}  // namespace pc
