// The telnet codec of a line: the options offered at the start, every
// telnet command taken out of the caller's input and option requests
// answered, IAC doubled in the output.
#pragma once
#include <cstdint>
#include <string>

#include "pc/line_codec.h"

namespace pc {

constexpr uint8_t kTelnetIac = 0xFF;

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO SUPPRESS-GO-AHEAD.
std::string TelnetOffer();

class TelnetCodec : public Codec {
 public:
  const char* Name() const override { return "telnet"; }
  int Growth() const override { return 2; }   // IAC IAC
  void Start() override;
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;

 private:
  void Negotiate(uint8_t verb, uint8_t opt);
  void Send(uint8_t verb, uint8_t opt);

  enum State { kData, kAfterCr, kIac, kOption, kSub, kSubIac };
  State state_ = kData;
  uint8_t verb_ = 0;   // WILL / WONT / DO / DONT waiting for its option byte
  // Options in force. We offer to echo and to suppress go-ahead, and ask the
  // caller to suppress go-ahead; everything else is refused.
  bool weEcho_ = true, weSga_ = true, theySga_ = true;
};

}  // namespace pc
