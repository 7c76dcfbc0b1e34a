// WebSocket framing: what reaches the program from the frames a browser
// sends, what the decoder answers, and the frames and keys it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/websocket.h"

namespace {

using pc::WsDecoder;

// A client frame: masked with the key 37 FA 21 3D, as browsers mask.
std::string Frame(uint8_t first, const std::string& payload, bool masked = true) {
  static const uint8_t kMask[4] = {0x37, 0xFA, 0x21, 0x3D};
  std::string f(1, char(first));
  uint8_t maskBit = masked ? 0x80 : 0;
  size_t n = payload.size();
  if (n < 126) {
    // A length below 126 fits beside the mask bit in one byte: a masked two-byte payload gives
    // 0x82.
    f += char(maskBit | n);
  } else if (n <= 0xFFFF) {
    // 126 in the length field announces a 16-bit length, high byte first. A masked payload of 126
    // bytes therefore gives FE 00 7E.
    f += char(maskBit | 126);
    f += char(n >> 8);
    f += char(n);
  } else {
    // 127 announces a 64-bit length: 65536 becomes FF, then 00 00 00 00 00 01 00 00.
    f += char(maskBit | 127);
    // Widening to 64 bits first keeps the shift by 56 defined even where size_t has only 32 bits.
    for (int i = 7; i >= 0; --i) f += char(uint64_t(n) >> (8 * i));
  }
  // The length is passed because the key is four raw bytes without a terminator.
  if (masked) f.append(reinterpret_cast<const char*>(kMask), 4);
  // The key index starts at 0 in every frame and wraps after four bytes. "hi" goes out as 5F 93
  // (68^37, 69^FA); XOR with 0 leaves an unmasked payload as it is.
  for (size_t i = 0; i < n; ++i) f += char(payload[i] ^ (masked ? kMask[i & 3] : 0));
  return f;
}

// Leaving FIN out keeps a message open: Frame(2, ..) starts one, Frame(0, ..) continues it and
// Frame(FIN | 0, ..) ends it.
constexpr uint8_t FIN = 0x80;
// 1001 is 0x03E9; a close code travels high byte first.
const std::string kCode1001("\x03\xE9", 2);

// A server frame, as WsReceive answers: unmasked, FIN set.
std::string Answer(uint8_t opcode, const std::string& payload) {
  // Holds for payloads up to 125 bytes only. A size of 126 or 127 would read as the marker of a
  // longer length field, and 128 or more would set the mask bit.
  return std::string(1, char(0x80 | opcode)) + char(payload.size()) + payload;
}

struct Decoded {
  std::string data, reply;
  WsDecoder::State state;
};

// Feeds the reads in order to a single decoder, so a head, key position or UTF-8 sequence cut by a
// read boundary has to survive in its state. Reads after a close or an error are still passed in,
// which shows whether they add data or a second answer.
Decoded Decode(const std::vector<std::string>& reads) {
  WsDecoder d;
  Decoded r;
  for (const std::string& in : reads) {
    // WsReceive is given no output size, so the buffer must hold whatever one read can yield, at
    // most its own length. The extra byte gives it storage for an empty read too.
    std::vector<uint8_t> out(in.size() + 1);
    // The same reply string goes into each call; a split after a ping passes only if later calls
    // keep the answer already there.
    int n = pc::WsReceive(d, reinterpret_cast<const uint8_t*>(in.data()), int(in.size()), out.data(), r.reply);
    r.data.append(reinterpret_cast<const char*>(out.data()), n);
  }
  r.state = d.state;
  return r;
}

// Bytes in, what the decoder hands out, answers and ends in; the same
// bytes split across two reads at every point give the same.
struct DecodeCase {
  const char* what;
  std::string in;
  std::string data, reply;
  WsDecoder::State state;
};

void ExpectDecodes(const DecodeCase& c) {
  Decoded whole = Decode({c.in});
  EXPECT_EQ(whole.data, c.data) << c.what;
  EXPECT_EQ(whole.reply, c.reply) << c.what;
  EXPECT_EQ(whole.state, c.state) << c.what;
  // Trying every split costs the square of the length: the 65550-byte frame would mean decoding
  // over four billion bytes. The 125- and 126-byte payloads stay below the limit.
  if (c.in.size() > 300) return;
  // Both parts hold at least one byte; a split at 1 falls between the two fixed head bytes.
  for (size_t at = 1; at < c.in.size(); ++at) {
    Decoded split = Decode({c.in.substr(0, at), c.in.substr(at)});
    EXPECT_EQ(split.data, c.data) << c.what << ", split at " << at;
    EXPECT_EQ(split.reply, c.reply) << c.what << ", split at " << at;
    EXPECT_EQ(split.state, c.state) << c.what << ", split at " << at;
  }
}

TEST(WebSocketTest, FramesTakenApart) {
  // 125 is the last 7-bit length, 126 the first 16-bit one and 65536 the first that needs 64 bits.
  const std::string big125(125, 'a'), big126(126, 'b'), big65536(65536, 'c');
  const DecodeCase cases[] = {
      {"binary frame", Frame(FIN | 2, "hi\r"), "hi\r", "", WsDecoder::kHead},
      {"text frame", Frame(FIN | 1, "\xE2\x94\x80"), "\xE2\x94\x80", "", WsDecoder::kHead},
      {"empty frame", Frame(FIN | 2, ""), "", "", WsDecoder::kHead},
      {"125 bytes, the longest 7-bit length", Frame(FIN | 2, big125), big125, "", WsDecoder::kHead},
      {"126 bytes, a 16-bit length", Frame(FIN | 2, big126), big126, "", WsDecoder::kHead},
      {"65536 bytes, a 64-bit length", Frame(FIN | 2, big65536), big65536, "", WsDecoder::kHead},
      {"two frames in one read", Frame(FIN | 2, "ab") + Frame(FIN | 2, "cd"), "abcd", "", WsDecoder::kHead},
      {"fragments with a ping between them",
       Frame(2, "ab") + Frame(FIN | 9, "p!") + Frame(0, "cd") + Frame(FIN | 0, "ef"), "abcdef",
       Answer(0xA, "p!"), WsDecoder::kHead},
      {"pong ignored", Frame(FIN | 0xA, "x") + Frame(FIN | 2, "y"), "y", "", WsDecoder::kHead},
      {"close with a code is answered with it",
       Frame(FIN | 2, "q") + Frame(FIN | 8, kCode1001 + "bye") + Frame(FIN | 2, "late"), "q",
       Answer(8, kCode1001), WsDecoder::kClosed},
      {"close without a code", Frame(FIN | 8, ""), "", Answer(8, ""), WsDecoder::kClosed},
      {"close in the middle of a fragmented message", Frame(2, "ab") + Frame(FIN | 8, kCode1001) + Frame(FIN, "cd"),
       "ab", Answer(8, kCode1001), WsDecoder::kClosed},
      {"connection ends in the middle of a frame", Frame(FIN | 2, "abcdef").substr(0, 9), "abc", "",
       WsDecoder::kPayload},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
}

TEST(WebSocketTest, LongFramesSplitAcrossReads) {
  const std::string payload(65536 + 7, 'z');
  std::string in = Frame(FIN | 2, payload);
  std::vector<std::string> reads;
  // The 65557 bytes make 17 reads. The first holds 14 head bytes and 4079 of payload, so the
  // second starts at key index 3; as 4093 is odd, each later read starts at a different index from
  // the one before.
  for (size_t at = 0; at < in.size(); at += 4093) reads.push_back(in.substr(at, 4093));
  Decoded r = Decode(reads);
  EXPECT_EQ(r.data, payload);
  EXPECT_EQ(r.state, WsDecoder::kHead);
}

TEST(WebSocketTest, ProtocolErrorsCloseTheConnection) {
  const std::string kProtocolError = Answer(8, "\x03\xEA");
  // Written by hand because Frame takes the length from a real payload. FF is the mask bit with
  // 127, and the eight bytes from 80 to 01 are the length. The explicit 14 keeps the zero bytes
  // from ending the string early.
  const std::string hugeLength("\x82\xFF\x80\x00\x00\x00\x00\x00\x00\x01\0\0\0\0", 14);
  struct Case {
    const char* what;
    std::string in;
    std::string data;
  } cases[] = {
      {"unmasked frame", Frame(FIN | 2, "hi", false), ""},
      {"reserved bit set", Frame(FIN | 0x40 | 2, "hi"), ""},
      {"unknown opcode", Frame(FIN | 3, "hi"), ""},
      {"unknown control opcode", Frame(FIN | 0xB, ""), ""},
      {"fragmented ping", Frame(9, "p"), ""},
      {"ping longer than 125 bytes", Frame(FIN | 9, std::string(126, 'p')), ""},
      {"continuation without a message", Frame(FIN | 0, "x"), ""},
      {"new message inside a fragmented one", Frame(2, "ab") + Frame(FIN | 2, "cd"), "ab"},
      {"close with a one-byte body", Frame(FIN | 8, "\x03"), ""},
      {"64-bit length with its top bit set", hugeLength, ""},
      {"data after the error is not taken", Frame(FIN | 2, "ok") + Frame(FIN | 3, "") + Frame(FIN | 2, "no"), "ok"},
  };
  for (const Case& c : cases) {
    Decoded r = Decode({c.in});
    EXPECT_EQ(r.data, c.data) << c.what;
    // Exact equality also demands a single close frame, even when more frames follow the error.
    EXPECT_EQ(r.reply, kProtocolError) << c.what;
    EXPECT_EQ(r.state, WsDecoder::kFailed) << c.what;
  }
}

// The braces build a string of exactly two characters, so Code(0) is two zero bytes, not an empty
// body. 1000 gives 03 E8.
std::string Code(uint16_t code) { return {char(code >> 8), char(code & 0xFF)}; }

// A close code the peer may send is answered with itself; any other with
// 1002, so that a code that only stands for "none", "lost" or "TLS" never
// goes on the wire. Text and close reasons must be UTF-8 (else 1007),
// checked across fragments and reads.
TEST(WebSocketTest, CloseCodesAndUtf8) {
  const std::string kInvalid = Answer(8, Code(1007));
  // Text is handed out up to the byte that makes it invalid: ED may still start a valid sequence
  // and gets through, the A0 after it fails. C0 can start none, so only the "x" before it appears.
  // A sequence left incomplete shows only at the end of the message, when its bytes are already
  // out.
  const DecodeCase cases[] = {
      {"1000", Frame(FIN | 8, Code(1000)), "", Answer(8, Code(1000)), WsDecoder::kClosed},
      {"1003", Frame(FIN | 8, Code(1003)), "", Answer(8, Code(1003)), WsDecoder::kClosed},
      {"1007", Frame(FIN | 8, Code(1007)), "", Answer(8, Code(1007)), WsDecoder::kClosed},
      {"1014", Frame(FIN | 8, Code(1014)), "", Answer(8, Code(1014)), WsDecoder::kClosed},
      {"3000", Frame(FIN | 8, Code(3000)), "", Answer(8, Code(3000)), WsDecoder::kClosed},
      {"4999", Frame(FIN | 8, Code(4999)), "", Answer(8, Code(4999)), WsDecoder::kClosed},
      {"a UTF-8 reason", Frame(FIN | 8, Code(1000) + "\xC3\xA9t\xC3\xA9"), "", Answer(8, Code(1000)),
       WsDecoder::kClosed},
      {"a reason that is not UTF-8", Frame(FIN | 8, Code(1000) + "\xFF"), "", kInvalid, WsDecoder::kFailed},
      {"a reason cut in a sequence", Frame(FIN | 8, Code(1000) + "\xE2\x94"), "", kInvalid, WsDecoder::kFailed},
      {"text split inside a sequence across fragments", Frame(1, "a\xE2") + Frame(FIN | 0, "\x94\x80"),
       "a\xE2\x94\x80", "", WsDecoder::kHead},
      {"binary need not be UTF-8", Frame(FIN | 2, "\xFF\xC0"), "\xFF\xC0", "", WsDecoder::kHead},
      {"an overlong form", Frame(FIN | 1, "x\xC0\xAF"), "x", kInvalid, WsDecoder::kFailed},
      {"a surrogate", Frame(FIN | 1, "\xED\xA0\x80"), "\xED", kInvalid, WsDecoder::kFailed},
      {"beyond U+10FFFF", Frame(FIN | 1, "\xF4\x90\x80\x80"), "\xF4", kInvalid, WsDecoder::kFailed},
      {"a stray continuation", Frame(FIN | 1, "\x80"), "", kInvalid, WsDecoder::kFailed},
      {"text ending inside a sequence", Frame(FIN | 1, "ok\xE2\x94"), "ok\xE2\x94", kInvalid, WsDecoder::kFailed},
  };
  for (const DecodeCase& c : cases) ExpectDecodes(c);
  // 999 and 5000 lie just outside the accepted codes; 1016 and 2999 lie in the gap between 1014
  // and 3000.
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    Decoded r = Decode({Frame(FIN | 8, Code(uint16_t(code)))});
    EXPECT_EQ(r.reply, Answer(8, Code(1002))) << code;
    EXPECT_EQ(r.state, WsDecoder::kFailed) << code;
  }
}

TEST(WebSocketTest, ServerFrameHeads) {
  struct Case {
    uint8_t opcode;
    uint64_t length;
    std::string head;
  } cases[] = {
      {2, 0, std::string("\x82\x00", 2)},
      {2, 125, "\x82\x7D"},
      {2, 126, std::string("\x82\x7E\x00\x7E", 4)},
      {2, 65535, "\x82\x7E\xFF\xFF"},
      {2, 65536, std::string("\x82\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
      {8, 2, "\x88\x02"},
  };
  for (const Case& c : cases) {
    uint8_t out[pc::kWsMaxHead];
    int n = pc::WsFrameHead(c.opcode, c.length, out);
    // Building the string from n bytes compares the zero bytes too, and a wrong head length fails
    // as well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.head) << c.length;
  }
  std::string close;
  pc::WsAppendClose(pc::kWsNormal, close);
  EXPECT_EQ(close, "\x88\x02\x03\xE8");
}

TEST(WebSocketTest, HandshakeAcceptKey) {
  struct Case {
    const char* key;
    const char* accept;
  } cases[] = {
      {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},
      {"AQIDBAUGBwgJCgsMDQ4PEA==", "C/0nmHhBztSRGR1CwL6Tf4ZjwpY="},
      {"", ""},
      {"dGhlIHNhbXBsZSBub25jZQ=", ""},                 // one character short
      {"dGhlIHNhbXBsZSBub25jZQ===", ""},               // one too many
      {"AAAAAAAAAAAAAAAAAAAAAAAA", ""},                // 18 bytes, not 16
      {"dGhlIHNhbXBsZSBub25j!Q==", ""},                // not base64
  };
  // A usable key is 24 base64 characters ending in "==", which decode to 16 bytes (6 groups of 3,
  // less 2). An empty result means the key was refused.
  for (const Case& c : cases) EXPECT_EQ(pc::WsAcceptKey(c.key), c.accept) << c.key;
}

}  // namespace
