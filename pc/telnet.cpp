// Telnet: commands out of the input, IAC IAC as a literal FFh, CR NUL and
// CR LF as CR, and polite refusals of every option but ECHO and SGA.
#include "pc/telnet.h"

namespace pc {
namespace {

constexpr uint8_t kSe = 240, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kEcho = 1, kSga = 3;

void Send(std::string& reply, uint8_t verb, uint8_t opt) {
  reply += char(kTelnetIac);
  reply += char(verb);
  reply += char(opt);
}

// A reply only when the state changes, so that two ends never loop.
void Negotiate(TelnetFilter& t, uint8_t verb, uint8_t opt, std::string& reply) {
  bool* ours = opt == kEcho ? &t.weEcho : opt == kSga ? &t.weSga : nullptr;
  switch (verb) {
    case kDo:
      if (!ours) Send(reply, kWont, opt);
      else if (!*ours) { *ours = true; Send(reply, kWill, opt); }
      break;
    case kDont:
      if (ours && *ours) { *ours = false; Send(reply, kWont, opt); }
      break;
    case kWill:
      if (opt != kSga) Send(reply, kDont, opt);
      else if (!t.theySga) { t.theySga = true; Send(reply, kDo, opt); }
      break;
    case kWont:
      if (opt == kSga && t.theySga) { t.theySga = false; Send(reply, kDont, opt); }
      break;
  }
}

}  // namespace

std::string TelnetOffer() {
  std::string s;
  Send(s, kWill, kEcho);
  Send(s, kWill, kSga);
  Send(s, kDo, kSga);
  return s;
}

int TelnetReceive(TelnetFilter& t, const uint8_t* in, int n, uint8_t* out, std::string& reply) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (t.state) {
      case TelnetFilter::kAfterCr:
        t.state = TelnetFilter::kData;
        if (b == 0 || b == '\n') break;   // CR NUL and CR LF are a CR
        [[fallthrough]];
      case TelnetFilter::kData:
        if (b == kTelnetIac) {
          t.state = TelnetFilter::kIac;
        } else {
          out[count++] = b;
          if (b == '\r') t.state = TelnetFilter::kAfterCr;
        }
        break;
      case TelnetFilter::kIac:
        if (b == kTelnetIac) {
          out[count++] = b;
          t.state = TelnetFilter::kData;
        } else if (b >= kWill) {
          t.verb = b;
          t.state = TelnetFilter::kOption;
        } else if (b == kSb) {
          t.state = TelnetFilter::kSub;
        } else {
          t.state = TelnetFilter::kData;   // NOP, GA, AYT, ...: dropped
        }
        break;
      case TelnetFilter::kOption:
        Negotiate(t, t.verb, b, reply);
        t.state = TelnetFilter::kData;
        break;
      case TelnetFilter::kSub:
        if (b == kTelnetIac) t.state = TelnetFilter::kSubIac;
        break;
      case TelnetFilter::kSubIac:
        t.state = b == kSe ? TelnetFilter::kData : TelnetFilter::kSub;
        break;
    }
  }
  return count;
}

}  // namespace pc
