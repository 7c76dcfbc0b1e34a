// The UTF-8 codec of a line: code page 437 goes to the caller as UTF-8,
// and UTF-8 from the caller comes back as code page 437 ("?" for a
// character the code page lacks or a sequence cut short).
#pragma once
#include "pc/line_codec.h"

namespace pc {

class Utf8Codec : public Codec {
 public:
  const char* Name() const override { return "utf8"; }
  int Growth() const override { return 3; }   // the widest glyph
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;

 private:
  uint32_t code_ = 0;   // the sequence being assembled
  int more_ = 0;        // continuation bytes still expected
};

}  // namespace pc
