// The UTF-8 codec and the chain that stacks codecs: data up and down in
// order, replies through the levels below only, events in their place in
// the data, codecs switched off, and the wire's room respected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/codec_rig.h"
#include "pc/line_utf8.h"
#include "pc/telnet.h"

namespace {

std::unique_ptr<pc::Codec> Utf8() { return std::make_unique<pc::Utf8Codec>(); }

TEST(Utf8CodecTest, CallerTextToCodePage437) {
  // Broken input costs one '?' for each bad sequence, and the byte that cut it short is then
  // judged afresh: C3 C3 A9 gives '?' and then 82h for the complete pair. Some literals are split
  // in two, as in "\xC3" "A", because a hex escape would otherwise swallow the letter after it.
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string data;
  } cases[] = {
      {"ASCII unchanged", {"abc\r\x1b"}, "abc\r\x1b"},
      {"two-byte sequence", {"\u00e9"}, "\x82"},
      {"three-byte sequence", {"\u2554\u2550"}, "\xC9\xCD"},
      {"sequence split over reads", {"x\xE2", "\x95", "\x94y"}, "x\xC9y"},
      {"a glyph the code page lacks", {"\u20ac!"}, "?!"},
      {"four-byte sequence the code page lacks", {"\xF0\x9F\x98\x80" "a"}, "?a"},
      {"cut short by ASCII", {"\xC3" "A"}, "?A"},
      {"cut short by ASCII in the next read", {"\xE2\x95", "A"}, "?A"},
      {"cut short by a new sequence", {"\xC3\xC3\xA9"}, "?\x82"},
      {"continuation without a start", {"\x80" "b"}, "?b"},
      {"byte that starts nothing", {"\xFF" "c"}, "?c"},
  };
  for (const Case& c : cases) {
    // A new rig for each row, since the codec carries an unfinished sequence from one read to the
    // next and a rig's captured text only grows.
    CodecRig rig;
    EXPECT_EQ(rig.With(Utf8()).Decode(c.reads), c.data) << c.what;
  }
}

TEST(Utf8CodecTest, ProgramTextToUtf8) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string wire;
  } cases[] = {
      {"ASCII and controls unchanged", {"A\x1b[1m\r\n"}, "A\x1b[1m\r\n"},
      {"box drawing", {"\xC9\xCD\xBB"}, "\u2554\u2550\u2557"},
      {"accents across two writes", {"\x82", "\x87"}, "\u00e9\u00e7"},
      {"the blank at FFh", {"\xFF"}, "\u00a0"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    EXPECT_EQ(rig.With(Utf8()).Encode(c.writes), c.wire) << c.what;
  }
}

// A codec for the chain's tests: encodes each byte followed by its tag,
// and on input answers its trigger byte with "ok" to the peer and turns
// '!' into an event.
class Probe : public pc::Codec {
 public:
  explicit Probe(char tag = '.', char trigger = '?') : tag_(tag), trigger_(trigger) {}
  const char* Name() const override { return "probe"; }
  // The most bytes that Encode makes of one. It must agree with Encode, which writes the byte and
  // its tag, as the chain relies on it to judge what fits on the wire.
  int Growth() const override { return 2; }
  int Decode(const uint8_t* in, int n, pc::CodecOut& out) override {
    for (int i = 0; i < n; ++i) {
      if (in[i] == trigger_) {
        // The answer does not go into out, which leads up to the program; Reply sends it back
        // towards the peer.
        Reply(reinterpret_cast<const uint8_t*>("ok"), 2);
      } else if (in[i] == '!') {
        Raise(pc::LineEvent{});
        // Stops right after the event's byte and reports how much was used. The chain can then
        // pass on the data before the event and call again for the rest, which keeps the event in
        // its place.
        return i + 1;
      } else {
        out.Put(in[i]);
      }
    }
    return n;
  }
  void Encode(const uint8_t* in, int n, pc::CodecOut& out) override {
    for (int i = 0; i < n; ++i) {
      out.Put(in[i]);
      out.Put(tag_);
    }
  }
  bool EncodeEvent(const pc::LineEvent& e, pc::CodecOut& out) override {
    // False means that this codec does not carry the event, so it is still to be offered
    // elsewhere.
    if (e.kind != pc::LineEvent::kBreak) return false;
    out.Put('#');
    return true;
  }

 private:
  char tag_, trigger_;
};

TEST(CodecChainTest, LevelsInOrderBothWays) {
  CodecRig rig;
  // The codec added first is nearest the wire. Telnet therefore takes the negotiation FF FD 18 out
  // and drops the LF after CR before UTF-8 sees the data and turns C3 A9 into 82h.
  rig.With(std::make_unique<pc::TelnetCodec>()).With(Utf8());
  // Up: telnet first, so its IAC IAC is a literal byte for UTF-8 to judge.
  EXPECT_EQ(rig.Decode({"\xC3\xA9\xFF\xFD\x18" "a\r\n"}), "\x82" "a\r");
  EXPECT_EQ(rig.wire, "\xFF\xFC\x18") << "the refusal went out unchanged by UTF-8";
  rig.wire.clear();
  // Down: UTF-8 first; telnet doubles only the IACs that are left.
  EXPECT_EQ(rig.Encode({"\xC9\xFF"}), "\u2554\u00a0");
}

TEST(CodecChainTest, RepliesPassOnlyTheLevelsBelow) {
  CodecRig rig;
  // Levels 0 and 2 listen for '%', so the '?' in the input is answered by level 1 alone.
  rig.With(std::make_unique<Probe>('0', '%')).With(std::make_unique<Probe>('1', '?'));
  rig.With(std::make_unique<Probe>('2', '%'));
  EXPECT_EQ(rig.Decode({"a?b"}), "ab");
  EXPECT_EQ(rig.wire, "o0k0") << "the level-1 answer, encoded by level 0 alone";
  rig.wire.clear();
  // Level 2 makes "x2", level 1 turns that into "x121", and level 0 adds a 0 after each of these
  // four bytes.
  EXPECT_EQ(rig.Encode({"x"}), "x0102010") << "data passes every level, top first";
}

TEST(CodecChainTest, EventsKeepTheirPlaceInTheData) {
  CodecRig rig;
  rig.With(Utf8()).With(std::make_unique<Probe>());
  // In the second read both events follow the d with no data between them, so they share position
  // 4 and must still arrive as two.
  EXPECT_EQ(rig.Decode({"ab!c", "d!!"}), "abcd");
  ASSERT_EQ(rig.events.size(), 3u);
  EXPECT_EQ(rig.events[0].at, 2u);
  EXPECT_EQ(rig.events[1].at, 4u);
  EXPECT_EQ(rig.events[2].at, 4u);
}

TEST(CodecChainTest, EventsForTheCaller) {
  CodecRig rig;
  rig.With(std::make_unique<Probe>()).With(Utf8());
  // A default LineEvent is a break, which the probe writes as '#'. UTF-8, nearer the program, has
  // no form for it and lets it pass down.
  rig.chain.SendEvent(pc::LineEvent{});
  EXPECT_EQ(rig.wire, "#") << "the probe carries a break";
  EXPECT_TRUE(rig.wireEvents.empty());
  pc::LineEvent size;
  size.kind = pc::LineEvent::kWindowSize;
  rig.chain.SendEvent(size);
  EXPECT_EQ(rig.wireEvents.size(), 1u) << "no codec carries it: the transport gets it";
}

TEST(CodecChainTest, SwitchedOffCodecPassesDataUnchanged) {
  CodecRig rig;
  rig.With(Utf8());
  rig.chain.Find("utf8")->SetActive(false);
  EXPECT_EQ(rig.Decode({"\xC3\xA9"}), "\xC3\xA9");
  EXPECT_EQ(rig.Encode({"\xC9"}), "\xC9");
  rig.chain.Find("utf8")->SetActive(true);
  // The wire still holds the raw C9h from the call before, so the new text comes after it.
  EXPECT_EQ(rig.Encode({"\xC9"}), "\xC9\u2554");
  EXPECT_EQ(rig.chain.Find("telnet"), nullptr);
}

TEST(CodecChainTest, EncodeTakesOnlyWhatSurelyFits) {
  CodecRig rig;
  rig.With(std::make_unique<pc::TelnetCodec>()).With(Utf8());   // up to 6 bytes each
  rig.wireRoom = 20;
  std::string text(10, 'x');
  // Calls the chain directly because the rig's Encode drops the count of bytes taken, which a
  // caller needs in order to offer the rest again later.
  int taken = rig.chain.Encode(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
  EXPECT_GT(taken, 0);
  EXPECT_LE(rig.wire.size(), 20u);
  EXPECT_EQ(rig.wire, std::string(taken, 'x'));
  // wireRoom limits the total length of wire, so adding 5 to the present length leaves room for
  // exactly 5 bytes. The worst case is 3 bytes from UTF-8, each doubled by telnet, so even a plain
  // 'y' has to wait.
  rig.wireRoom = rig.wire.size() + 5;
  EXPECT_EQ(rig.chain.Encode(reinterpret_cast<const uint8_t*>("y"), 1), 0)
      << "5 bytes of room cannot hold a byte that may grow to 6";
}

}  // namespace
