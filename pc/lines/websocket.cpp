// WebSocket frames from a browser: every frame masked, no extensions (so
// no RSV bits), control frames whole and short, data messages possibly
// in fragments with control frames between them. Anything else is a
// protocol error, answered with a close frame.
#include "pc/websocket.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstring>

namespace pc {
namespace {

bool IsControl(uint8_t op) { return op & 0x8; }

// One byte of UTF-8 through the check: false when it cannot stand there
// (an overlong form, a surrogate, beyond U+10FFFF, a stray continuation).
bool Utf8Step(uint8_t& need, uint8_t& lo, uint8_t& hi, uint8_t b) {
  if (need > 0) {
    if (b < lo || b > hi) return false;
    --need;
    lo = 0x80;
    hi = 0xBF;
    return true;
  }
  if (b < 0x80) return true;
  if (b >= 0xC2 && b <= 0xDF) need = 1;
  else if (b >= 0xE0 && b <= 0xEF) need = 2;
  else if (b >= 0xF0 && b <= 0xF4) need = 3;
  else return false;
  if (b == 0xE0) lo = 0xA0;        // no overlong three-byte forms
  else if (b == 0xED) hi = 0x9F;   // no surrogates
  else if (b == 0xF0) lo = 0x90;   // no overlong four-byte forms
  else if (b == 0xF4) hi = 0x8F;   // nothing beyond U+10FFFF
  return true;
}

// Whole UTF-8 text: every sequence complete.
bool Utf8Whole(const uint8_t* p, int n) {
  uint8_t need = 0, lo = 0x80, hi = 0xBF;
  for (int i = 0; i < n; ++i)
    if (!Utf8Step(need, lo, hi, p[i])) return false;
  return need == 0;
}

void Fail(WsDecoder& d, uint16_t code, std::string& reply) {
  WsAppendClose(code, reply);
  d.state = WsDecoder::kFailed;
}

void AppendFrame(uint8_t opcode, const uint8_t* data, int n, std::string& out) {
  uint8_t head[kWsMaxHead];
  out.append(reinterpret_cast<const char*>(head), WsFrameHead(opcode, n, head));
  out.append(reinterpret_cast<const char*>(data), n);
}

// The last payload byte of a frame has been read.
void FrameEnd(WsDecoder& d, std::string& reply) {
  d.state = WsDecoder::kHead;
  switch (d.opcode) {
    case kWsPing:
      AppendFrame(kWsPong, d.control, d.controlLen, reply);
      break;
    case kWsPong:
      ++d.pongs;
      break;
    case kWsClose:
      if (d.controlLen == 1) return Fail(d, kWsProtocolError, reply);
      // The answer repeats the peer's code, or carries none when it gave none.
      if (d.controlLen >= 2) {
        d.closeCode = uint16_t(d.control[0] << 8 | d.control[1]);
        if (!WsCloseCodeValid(d.closeCode)) return Fail(d, kWsProtocolError, reply);
        if (!Utf8Whole(d.control + 2, d.controlLen - 2)) return Fail(d, kWsInvalidData, reply);
        WsAppendClose(d.closeCode, reply);
      } else {
        AppendFrame(kWsClose, nullptr, 0, reply);
      }
      d.state = WsDecoder::kClosed;
      break;
    default:
      d.inMessage = !d.fin;
      if (d.fin && d.text && d.utf8Need) Fail(d, kWsInvalidData, reply);   // text cut in a sequence
  }
}

// The payload length is known: on to the masking key.
void LengthKnown(WsDecoder& d) {
  d.state = WsDecoder::kMask;
  d.maskLeft = 4;
}

}  // namespace

int WsReceive(WsDecoder& d, const uint8_t* in, int n, uint8_t* out, std::string& reply) {
  int count = 0;
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    switch (d.state) {
      case WsDecoder::kHead: {
        d.fin = b & 0x80;
        d.opcode = b & 0x0F;
        bool known = d.opcode <= kWsBinary || (d.opcode >= kWsClose && d.opcode <= kWsPong);
        if ((b & 0x70) || !known) return Fail(d, kWsProtocolError, reply), count;
        if (IsControl(d.opcode) && !d.fin) return Fail(d, kWsProtocolError, reply), count;
        // A continuation needs an open message; a new message needs none open.
        if (!IsControl(d.opcode) && (d.opcode == kWsContinuation) != d.inMessage)
          return Fail(d, kWsProtocolError, reply), count;
        if (d.opcode == kWsText || d.opcode == kWsBinary) {
          d.text = d.opcode == kWsText;
          d.utf8Need = 0;
          d.utf8Lo = 0x80;
          d.utf8Hi = 0xBF;
        }
        d.state = WsDecoder::kLength;
        break;
      }
      case WsDecoder::kLength: {
        if (!(b & 0x80)) return Fail(d, kWsProtocolError, reply), count;   // a client masks
        uint8_t len = b & 0x7F;
        if (IsControl(d.opcode) && len > 125) return Fail(d, kWsProtocolError, reply), count;
        d.left = 0;
        d.controlLen = 0;
        if (len >= 126) {
          d.extLeft = len == 126 ? 2 : 8;
          d.state = WsDecoder::kExtLength;
        } else {
          d.left = len;
          LengthKnown(d);
        }
        break;
      }
      case WsDecoder::kExtLength:
        d.left = d.left << 8 | b;
        if (--d.extLeft == 0) {
          if (d.left >> 63) return Fail(d, kWsProtocolError, reply), count;
          LengthKnown(d);
        }
        break;
      case WsDecoder::kMask:
        d.mask[4 - d.maskLeft] = b;
        if (--d.maskLeft == 0) {
          d.at = 0;
          d.state = WsDecoder::kPayload;
          if (d.left == 0) FrameEnd(d, reply);
        }
        break;
      case WsDecoder::kPayload: {
        // The rest of this read that belongs to the frame, in one go.
        uint64_t k = uint64_t(n - i) < d.left ? uint64_t(n - i) : d.left;
        uint8_t* to = IsControl(d.opcode) ? d.control + d.controlLen : out + count;
        for (uint64_t j = 0; j < k; ++j, ++d.at) to[j] = in[i + j] ^ d.mask[d.at & 3];
        if (!IsControl(d.opcode) && d.text)
          for (uint64_t j = 0; j < k; ++j)
            if (!Utf8Step(d.utf8Need, d.utf8Lo, d.utf8Hi, to[j]))
              return Fail(d, kWsInvalidData, reply), count + int(j);
        if (IsControl(d.opcode)) d.controlLen += int(k);
        else count += int(k);
        d.left -= k;
        i += int(k) - 1;
        if (d.left == 0) FrameEnd(d, reply);
        break;
      }
      case WsDecoder::kClosed:
      case WsDecoder::kFailed:
        return count;
    }
  }
  return count;
}

int WsFrameHead(uint8_t opcode, uint64_t length, uint8_t* out) {
  out[0] = 0x80 | opcode;
  if (length < 126) {
    out[1] = uint8_t(length);
    return 2;
  }
  if (length <= 0xFFFF) {
    out[1] = 126;
    out[2] = uint8_t(length >> 8);
    out[3] = uint8_t(length);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = uint8_t(length >> (56 - 8 * i));
  return 10;
}

bool WsCloseCodeValid(uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

void WsAppendClose(uint16_t code, std::string& out) {
  uint8_t body[2] = {uint8_t(code >> 8), uint8_t(code)};
  AppendFrame(kWsClose, body, 2, out);
}

std::string WsAcceptKey(const std::string& key) {
  // The key must be 16 bytes in base64: 24 characters ending in "==".
  if (key.size() != 24) return "";
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  uint8_t raw[BASE64_DECODE_LENGTH(24)];
  size_t rawLen = sizeof raw;
  if (!base64_decode_update(&ctx, &rawLen, raw, key.size(), key.data()) ||
      !base64_decode_final(&ctx) || rawLen != 16)
    return "";
  static const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
  sha1_update(&sha, sizeof kGuid - 1, reinterpret_cast<const uint8_t*>(kGuid));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&sha, sizeof digest, digest);
  char text[BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE)];
  base64_encode_raw(text, sizeof digest, digest);
  return std::string(text, sizeof text);
}

}  // namespace pc
