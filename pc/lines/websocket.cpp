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
      break;
    case kWsClose:
      if (d.controlLen == 1) return Fail(d, kWsProtocolError, reply);
      // The answer repeats the peer's code, or carries none when it gave none.
      if (d.controlLen >= 2) {
        d.closeCode = uint16_t(d.control[0] << 8 | d.control[1]);
        WsAppendClose(d.closeCode, reply);
      } else {
        AppendFrame(kWsClose, nullptr, 0, reply);
      }
      d.state = WsDecoder::kClosed;
      break;
    default:
      d.inMessage = !d.fin;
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
