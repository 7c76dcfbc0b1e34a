// UTF-8 both ways over code page 437.
#include "pc/line_utf8.h"

#include "pc/cp437.h"

namespace pc {

// A character split between two calls still decodes, since code_ and more_ carry the unfinished
// sequence over.
int Utf8Codec::Decode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (b < 0x80 && more_ == 0) {
      out.Put(b);
    } else if (b >= 0x80 && b < 0xC0 && more_ > 0) {
      // Each continuation byte adds six bits: E2h 94h 80h gives 2h, 94h, then 2500h, which is
      // looked up once more_ reaches 0.
      code_ = code_ << 6 | (b & 0x3F);
      if (--more_ == 0) {
        int c = Cp437FromUnicode(code_);
        out.Put(c < 0 ? '?' : uint8_t(c));
      }
    } else {
      // The byte that cut it short is then handled afresh: E2h 41h gives "?A".
      if (more_ > 0) out.Put('?');   // a sequence cut short
      more_ = 0;
      if (b < 0x80) out.Put(b);
      else if (b >= 0xF8) out.Put('?');
      else if (b >= 0xF0) { code_ = b & 0x07; more_ = 3; }
      else if (b >= 0xE0) { code_ = b & 0x0F; more_ = 2; }
      else if (b >= 0xC0) { code_ = b & 0x1F; more_ = 1; }
      else out.Put('?');   // a continuation byte without a start
    }
  }
  return n;
}

void Utf8Codec::Encode(const uint8_t* in, int n, CodecOut& out) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (b < 0x80) {
      out.Put(b);
      continue;
    }
    // Bytes from 80h up become several, within Growth()'s three.
    for (const char* s = Cp437ToUtf8(b); *s; ++s) out.Put(uint8_t(*s));
  }
}

}  // namespace pc
