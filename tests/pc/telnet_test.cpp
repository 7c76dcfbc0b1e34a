// The telnet codec: what reaches the program from the bytes a telnet
// client sends, what it answers, and what it makes of the program's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/codec_rig.h"
#include "pc/telnet.h"

namespace {

// Drives the telnet codec through a rig and compares both directions as byte strings: the data the
// program receives, and the bytes put on the wire as answers or output. The protocol bytes are
// one-character strings, so a case can spell out a command by joining them with +. Each table row
// gets a fresh rig and codec, while the pieces within a row pass through the same one, which has
// to remember an unfinished sequence between them.
const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0";
const std::string ECHO_ = "\x01", SGA = "\x03", NAWS = "\x1F", TTYPE = "\x18";

std::unique_ptr<pc::Codec> Telnet() { return std::make_unique<pc::TelnetCodec>(); }

TEST(TelnetTest, OffersEchoAndSuppressGoAheadAtTheStart) {
  CodecRig rig;
  rig.With(Telnet()).chain.Start();
  // The codec speaks first: it offers to echo and to suppress go-ahead, and asks the client to
  // suppress it too. TelnetOffer must return the same nine bytes.
  EXPECT_EQ(rig.wire, IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + SGA);
  EXPECT_EQ(pc::TelnetOffer(), rig.wire);
}

TEST(TelnetTest, InputFilter) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string data;
  } cases[] = {
      {"plain text", {"hello"}, "hello"},
      {"IAC IAC is a literal FFh", {"a" + IAC + IAC + "b"}, "a\xFF" "b"},
      {"IAC IAC split", {"a" + IAC, IAC + "b"}, "a\xFF" "b"},
      {"CR NUL", {std::string("x\r\0y", 4)}, "x\ry"},
      {"CR LF", {"x\r\ny"}, "x\ry"},
      {"CR LF split", {"x\r", "\ny"}, "x\ry"},
      {"CR NUL split", {"x\r", std::string("\0y", 2)}, "x\ry"},
      {"CR then text", {"\rq"}, "\rq"},
      {"CR CR LF", {"\r\r\n"}, "\r\r"},
      {"commands dropped", {"a" + IAC + "\xF1" + "b" + IAC + "\xF9" + "c"}, "abc"},
      {"negotiation dropped", {"a" + IAC + DO + ECHO_ + "b" + IAC + WILL + NAWS + "c"}, "abc"},
      {"command split over reads", {"a" + IAC, WILL, NAWS + "b"}, "ab"},
      {"subnegotiation dropped", {"a" + IAC + SB + NAWS + "\x00\x50\x00\x19" + IAC + SE + "b"}, "ab"},
      {"IAC IAC inside subnegotiation", {IAC + SB + TTYPE + IAC + IAC + "x" + IAC + SE + "z"}, "z"},
      {"subnegotiation split", {"a" + IAC + SB + NAWS + "\x01", "\x02" + IAC, SE + "b"}, "ab"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    // A CR is passed on at once and a following LF or NUL is swallowed, even when it opens the
    // next read: "x\r" then "\ny" gives "x\ry".
    EXPECT_EQ(rig.With(Telnet()).Decode(c.reads), c.data) << c.what;
  }
}

// A DO is refused with WONT and a WILL with DONT. Agreement to something already offered gets no
// answer, which keeps the two sides from acknowledging each other endlessly.
TEST(TelnetTest, AnswersOptionRequests) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string reply;
  } cases[] = {
      {"client agrees to our offers", {IAC + DO + ECHO_ + IAC + DO + SGA + IAC + WILL + SGA}, ""},
      {"other options refused", {IAC + DO + NAWS + IAC + WILL + TTYPE}, IAC + WONT + NAWS + IAC + DONT + TTYPE},
      {"a request split before its option", {IAC + DO, NAWS}, IAC + WONT + NAWS},
      {"refusals of what we never had need no answer", {IAC + DONT + NAWS + IAC + WONT + TTYPE}, ""},
      {"client turns our echo off", {IAC + DONT + ECHO_}, IAC + WONT + ECHO_},
      {"and on again", {IAC + DONT + ECHO_ + IAC + DO + ECHO_}, IAC + WONT + ECHO_ + IAC + WILL + ECHO_},
      {"client stops suppressing go-ahead", {IAC + WONT + SGA}, IAC + DONT + SGA},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    // These reads hold negotiation only, so no data may come through. The wire is then compared
    // whole, so a needless answer fails the case as well.
    EXPECT_EQ(rig.With(Telnet()).Decode(c.reads), "") << c.what;
    EXPECT_EQ(rig.wire, c.reply) << c.what;
  }
}

TEST(TelnetTest, OutputDoublesIac) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string wire;
  } cases[] = {
      {"text unchanged", {"a\r\nb"}, "a\r\nb"},
      {"FFh doubled", {"x\xFFy"}, "x\xFF\xFFy"},
      {"FFh at the end of one write", {"x\xFF", "\xFF"}, "x\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    // Doubling works byte by byte, with no memory of the last write: two writes that each contain
    // one FFh put four on the wire.
    EXPECT_EQ(rig.With(Telnet()).Encode(c.writes), c.wire) << c.what;
  }
}

}  // namespace
