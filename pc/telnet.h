// The telnet side of a connection: the options offered at the start, the
// filter that takes every telnet command out of the caller's input and
// answers option requests, and the escaping of output.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

constexpr uint8_t kTelnetIac = 0xFF;

struct TelnetFilter {
  enum State { kData, kAfterCr, kIac, kOption, kSub, kSubIac };
  State state = kData;
  uint8_t verb = 0;        // WILL / WONT / DO / DONT waiting for its option byte
  // Options in force. We offer to echo and to suppress go-ahead, and ask the
  // caller to suppress go-ahead; everything else is refused.
  bool weEcho = true, weSga = true, theySga = true;
};

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO SUPPRESS-GO-AHEAD.
std::string TelnetOffer();

// Filters n received bytes into out (room for n bytes) and returns the
// count of data bytes; replies to the caller's requests are appended to
// reply. State carries over between calls, so a command may be split.
int TelnetReceive(TelnetFilter& t, const uint8_t* in, int n, uint8_t* out, std::string& reply);

}  // namespace pc
