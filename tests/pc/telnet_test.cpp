// The telnet filter: what reaches the program from the bytes a telnet
// client sends, and what the filter answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/telnet.h"

namespace {

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0";
const std::string ECHO_ = "\x01", SGA = "\x03", NAWS = "\x1F", TTYPE = "\x18";

// Feeds the reads one after the other; returns the data, collects replies.
std::string Filter(const std::vector<std::string>& reads, std::string* reply = nullptr) {
  pc::TelnetFilter t;
  std::string data, answers;
  for (const std::string& r : reads) {
    std::vector<uint8_t> out(r.size() + 1);
    int n = pc::TelnetReceive(t, reinterpret_cast<const uint8_t*>(r.data()), r.size(), out.data(), answers);
    data.append(reinterpret_cast<const char*>(out.data()), n);
  }
  if (reply) *reply = answers;
  return data;
}

TEST(TelnetTest, OffersEchoAndSuppressGoAhead) {
  EXPECT_EQ(pc::TelnetOffer(), IAC + WILL + ECHO_ + IAC + WILL + SGA + IAC + DO + SGA);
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
      {"CR then text", {"\rq"}, "\rq"},
      {"commands dropped", {"a" + IAC + "\xF1" + "b" + IAC + "\xF9" + "c"}, "abc"},
      {"negotiation dropped", {"a" + IAC + DO + ECHO_ + "b" + IAC + WILL + NAWS + "c"}, "abc"},
      {"command split over reads", {"a" + IAC, WILL, NAWS + "b"}, "ab"},
      {"subnegotiation dropped", {"a" + IAC + SB + NAWS + "\x00\x50\x00\x19" + IAC + SE + "b"}, "ab"},
      {"IAC IAC inside subnegotiation", {IAC + SB + TTYPE + IAC + IAC + "x" + IAC + SE + "z"}, "z"},
      {"subnegotiation split", {"a" + IAC + SB + NAWS + "\x01", "\x02" + IAC, SE + "b"}, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(Filter(c.reads), c.data) << c.what;
}

TEST(TelnetTest, AnswersOptionRequests) {
  struct Case {
    const char* what;
    std::string in;
    std::string reply;
  } cases[] = {
      {"client agrees to our offers", IAC + DO + ECHO_ + IAC + DO + SGA + IAC + WILL + SGA, ""},
      {"other options refused", IAC + DO + NAWS + IAC + WILL + TTYPE, IAC + WONT + NAWS + IAC + DONT + TTYPE},
      {"refusals of what we never had need no answer", IAC + DONT + NAWS + IAC + WONT + TTYPE, ""},
      {"client turns our echo off", IAC + DONT + ECHO_, IAC + WONT + ECHO_},
      {"and on again", IAC + DONT + ECHO_ + IAC + DO + ECHO_, IAC + WONT + ECHO_ + IAC + WILL + ECHO_},
      {"client stops suppressing go-ahead", IAC + WONT + SGA, IAC + DONT + SGA},
  };
  for (const Case& c : cases) {
    std::string reply;
    EXPECT_EQ(Filter({c.in}, &reply), "") << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

}  // namespace
