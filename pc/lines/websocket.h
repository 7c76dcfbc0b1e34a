// WebSocket framing, the server's side of one connection: the frames a
// browser sends are taken apart into the caller's bytes, pings are
// answered, a close frame is answered and ends the connection; what the
// program sends goes out as unmasked binary frames. The opening
// handshake's answer key is made here too.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

enum WsOpcode : uint8_t {
  kWsContinuation = 0x0, kWsText = 0x1, kWsBinary = 0x2,
  kWsClose = 0x8, kWsPing = 0x9, kWsPong = 0xA,
};

// Status codes sent in our close frames.
enum WsCloseCode : uint16_t {
  kWsNormal = 1000, kWsProtocolError = 1002, kWsInvalidData = 1007, kWsTooBig = 1009,
};

// A code a peer may put in its close frame: the defined ones that go on
// the wire (1000-1003, 1007-1014) and those for libraries and programs
// (3000-4999). 1005, 1006 and 1015 only ever stand for a missing code, a
// lost connection and a failed TLS handshake, and are never sent.
bool WsCloseCodeValid(uint16_t code);

struct WsDecoder {
  enum State {
    kHead,       // first byte of a frame: FIN, RSV, opcode
    kLength,     // second byte: MASK bit and the 7-bit length
    kExtLength,  // the 16- or 64-bit length, most significant byte first
    kMask,       // the four masking key bytes
    kPayload,    // payload bytes, unmasked on the way
    kClosed,     // the peer closed (our answer went into the reply); nothing more is read
    kFailed,     // the peer broke the protocol (our close went into the reply)
  };
  State state = kHead;
  uint8_t opcode = 0;       // opcode of the frame being read
  bool fin = false;         // the frame ends its message
  bool inMessage = false;   // a fragmented data message waits for continuations
  bool text = false;        // the data message being read is text (UTF-8)
  // The UTF-8 check of a text message, carried across frames and reads:
  // continuation bytes still due, and the range the next one must be in.
  uint8_t utf8Need = 0, utf8Lo = 0x80, utf8Hi = 0xBF;
  int extLeft = 0;          // length bytes still to come
  uint64_t left = 0;        // payload bytes still to come
  uint8_t mask[4] = {};
  int maskLeft = 0;         // masking key bytes still to come
  uint32_t at = 0;          // position in the payload, for the masking key
  // A control frame's payload (at most 125 bytes), kept whole for the answer.
  uint8_t control[125] = {};
  int controlLen = 0;
  uint16_t closeCode = 0;   // the code of the peer's close frame (0: none given)
  uint32_t pongs = 0;       // pong frames received
};

// Takes n received bytes apart: the payload of text, binary and
// continuation frames goes to out (room for n bytes) and the count is
// returned; answers (pong, close) are appended to reply as whole frames.
// A close frame with an invalid code is answered with 1002, one whose
// reason (or a text message) is not UTF-8 with 1007.
// State carries over, so a frame may be split anywhere between calls.
int WsReceive(WsDecoder& d, const uint8_t* in, int n, uint8_t* out, std::string& reply);

// Writes the head of an unmasked frame with FIN set: 2, 4 or 10 bytes
// (room for kWsMaxHead). Returns its size.
constexpr int kWsMaxHead = 10;
int WsFrameHead(uint8_t opcode, uint64_t length, uint8_t* out);

// Appends a close frame with the status code to out.
void WsAppendClose(uint16_t code, std::string& out);

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key; empty when the
// key is not the base64 form of 16 bytes.
std::string WsAcceptKey(const std::string& key);

}  // namespace pc
