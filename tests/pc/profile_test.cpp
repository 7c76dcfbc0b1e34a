// Terminal profiles of a line: the form feed rewritten to an ANSI clear,
// DEL arriving as BS, the xterm profile as a whole chain, and the telnet
// codec asking the caller's terminal which profile to use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/codec_rig.h"
#include "pc/line_profile.h"
#include "pc/line_utf8.h"
#include "pc/telnet.h"

namespace {

using pc::Codec;

const std::string IAC = "\xFF", WILL = "\xFB", WONT = "\xFC", DO = "\xFD", DONT = "\xFE",
                  SB = "\xFA", SE = "\xF0";
const std::string TTYPE = "\x18", NAWS = "\x1F";
const std::string SEND = IAC + SB + TTYPE + "\x01" + IAC + SE;
const std::string CLEAR = "\x1b[H\x1b[2J";

std::unique_ptr<Codec> FfClear() { return std::make_unique<pc::FormFeedClearCodec>(); }
std::unique_ptr<Codec> DelBs() { return std::make_unique<pc::DelAsBackspaceCodec>(); }

TEST(ProfileCodecTest, FormFeedBecomesAnAnsiClear) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string wire;
  } cases[] = {
      {"text unchanged", {"a\r\n\x1b[1;33mb\x08\x7F"}, "a\r\n\x1b[1;33mb\x08\x7F"},
      {"form feed", {"\x0CMenu"}, CLEAR + "Menu"},
      {"two in a row", {"\x0C\x0C"}, CLEAR + CLEAR},
      {"at the end of one write and the start of the next", {"x\x0C", "\x0Cy"}, "x" + CLEAR + CLEAR + "y"},
      {"code page 437 bytes untouched", {"\xC9\xCD\xBB"}, "\xC9\xCD\xBB"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    EXPECT_EQ(rig.With(FfClear()).Encode(c.writes), c.wire) << c.what;
  }
  CodecRig rig;
  EXPECT_EQ(rig.With(FfClear()).Decode({"a\x0C\x7F"}), "a\x0C\x7F") << "input unchanged";
}

TEST(ProfileCodecTest, DelArrivesAsBackspace) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    std::string data;
  } cases[] = {
      {"text unchanged", {"12\r"}, "12\r"},
      {"DEL", {"5\x7F" "7\r"}, "5\x08" "7\r"},
      {"BS stays BS", {"5\x08" "7"}, "5\x08" "7"},
      {"split over reads", {"5\x7F", "\x7F" "7"}, "5\x08\x08" "7"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    EXPECT_EQ(rig.With(DelBs()).Decode(c.reads), c.data) << c.what;
  }
  CodecRig rig;
  EXPECT_EQ(rig.With(DelBs()).Encode({"\x7F\x08"}), "\x7F\x08") << "output unchanged";
}

// Every colour change names the background: a reset alone would give the
// terminal's own, white on a light theme.
TEST(ProfileCodecTest, ColourChangesKeepTheBlackBackground) {
  struct Case {
    const char* what;
    std::vector<std::string> writes;
    std::string wire;
  } cases[] = {
      {"reset and a colour", {"\x1b[0;37mtext"}, "\x1b[0;37;40mtext"},
      {"bold colour", {"\x1b[1;33m"}, "\x1b[1;33;40m"},
      {"a bare reset", {"\x1b[m"}, "\x1b[;40m"},
      {"a background stays until a reset",
       {"\x1b[44m", "\x1b[1;37m", "\x1b[0;32m"}, "\x1b[44;44m\x1b[1;37;44m\x1b[0;32;40m"},
      {"the default background is black", {"\x1b[41m\x1b[49m"}, "\x1b[41;41m\x1b[49;40m"},
      {"a sequence cut between writes", {"\x1b", "[0;3", "1m"}, "\x1b[0;31;40m"},
      {"other sequences unchanged", {"\x1b[2;5f\x1b[K\x1b[?25h\x1b[H"}, "\x1b[2;5f\x1b[K\x1b[?25h\x1b[H"},
      {"a private m is no colour", {"\x1b[?1m"}, "\x1b[?1m"},
      {"text and form feed unchanged", {"a\x0C\xC9m[0m"}, "a\x0C\xC9m[0m"},
      {"a huge number is no background", {"\x1b[44m\x1b[100000000040m"},
       "\x1b[44;44m\x1b[100000000040;44m"},
  };
  for (const Case& c : cases) {
    CodecRig rig;
    EXPECT_EQ(rig.With(std::make_unique<pc::BlackBackgroundCodec>()).Encode(c.writes), c.wire) << c.what;
  }
  CodecRig rig;
  EXPECT_EQ(rig.With(std::make_unique<pc::BlackBackgroundCodec>()).Decode({"\x1b[0m\x7F"}), "\x1b[0m\x7F")
      << "input unchanged";
}

// The xterm profile on a telnet line, as the line builds it.
CodecRig& XtermChain(CodecRig& rig, bool ask, bool on) {
  rig.With(std::make_unique<pc::TelnetCodec>(ask));
  std::unique_ptr<Codec> profile[] = {std::make_unique<pc::Utf8Codec>(), FfClear(), DelBs(),
                                      std::make_unique<pc::BlackBackgroundCodec>()};
  for (auto& c : profile) {
    c->SetActive(on);
    rig.With(std::move(c));
  }
  return rig;
}

TEST(ProfileCodecTest, XtermProfileOnTelnet) {
  CodecRig rig;
  XtermChain(rig, false, true);
  EXPECT_EQ(rig.Encode({"\x0C\xC9\xCD", "\xBB\xFF\x1b[0;37m"}), CLEAR + "╔═╗\u00a0\x1b[0;37;40m");
  EXPECT_EQ(rig.Decode({"5\x7F" "7\r\n", "\xE2\x95", "\x94\xC3\xA9"}), "5\x08" "7\r\xC9\x82");
}

// A telnet client's terminal: answers our DO TERMINAL-TYPE (or refuses it,
// or never answers), then each request for a name with the next one.
struct Terminal {
  const char* what;
  std::string answer;             // to DO TERMINAL-TYPE: WILL, WONT or nothing
  std::vector<std::string> names; // the names it sends in turn
  bool cycles;                    // after the last: the first again, else the last again
  bool xterm;                     // the xterm profile chosen, else exact bytes
  bool decidedAtOnce;             // decided without the wait running out
  int requests;                   // requests for a name sent
};

// Plays the terminal's side against the codec; returns the requests seen.
int Play(CodecRig& rig, const Terminal& t) {
  rig.chain.Start();
  rig.Decode({IAC + t.answer + TTYPE});
  int answered = 0;
  for (size_t at; (at = rig.wire.find(SEND)) != std::string::npos && answered < 20; ++answered) {
    rig.wire.erase(0, at + SEND.size());
    size_t n = t.names.size();
    const std::string& name = t.names.empty()   ? std::string()
                              : t.cycles        ? t.names[size_t(answered) % n]
                              : t.names[std::min(size_t(answered), n - 1)];
    if (!t.names.empty()) rig.Decode({IAC + SB + TTYPE + std::string(1, '\0') + name + IAC + SE});
  }
  return answered;
}

TEST(TerminalNegotiationTest, TheTerminalTypeChoosesTheProfile) {
  const Terminal cases[] = {
      {"xterm-256color", WILL, {"xterm-256color"}, false, true, true, 2},
      {"upper case, as telnet sends it", WILL, {"XTERM-256COLOR"}, false, true, true, 2},
      {"linux", WILL, {"linux"}, false, true, true, 2},
      {"screen", WILL, {"screen"}, false, true, true, 2},
      {"tmux-256color", WILL, {"tmux-256color"}, false, true, true, 2},
      {"vt100", WILL, {"vt100"}, false, true, true, 2},
      {"vt220", WILL, {"vt220"}, false, true, true, 2},
      {"rxvt-unicode", WILL, {"rxvt-unicode"}, false, true, true, 2},
      {"putty", WILL, {"PuTTY"}, false, true, true, 2},
      {"dumb", WILL, {"dumb"}, false, true, true, 2},
      {"a list of names", WILL, {"xterm-256color", "xterm", "vt100"}, false, true, true, 4},
      {"a list that starts again", WILL, {"xterm", "vt220"}, true, true, true, 3},
      {"SyncTERM", WILL, {"syncterm"}, false, false, true, 1},
      {"ANSI", WILL, {"ANSI"}, false, false, true, 1},
      {"ansi-bbs", WILL, {"ansi-bbs"}, false, false, true, 1},
      {"pc-ansi", WILL, {"pc-ansi"}, false, false, true, 1},
      {"pcansi", WILL, {"PCANSI"}, false, false, true, 1},
      {"scoansi", WILL, {"scoansi"}, false, false, true, 1},
      {"CTerm", WILL, {"CTerm"}, false, false, true, 1},
      {"NetRunner", WILL, {"NetRunner"}, false, false, true, 1},
      {"a BBS name later in the list", WILL, {"vt100", "ansi"}, false, false, true, 2},
      {"refuses TERMINAL-TYPE", WONT, {}, false, false, true, 0},
      {"never answers", "", {}, false, false, false, 0},
      {"agrees but never sends a name", WILL, {}, false, false, false, 1},
      {"endless different names", WILL, {"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "b1"},
       false, true, true, 8},
  };
  for (const Terminal& t : cases) {
    CodecRig rig;
    XtermChain(rig, true, false);
    EXPECT_EQ(Play(rig, t), t.requests) << t.what;
    auto* telnet = static_cast<pc::TelnetCodec*>(rig.chain.Find("telnet"));
    EXPECT_EQ(telnet->TerminalDecided(), t.decidedAtOnce) << t.what;
    telnet->DecideTerminal();   // the second is over
    EXPECT_TRUE(telnet->TerminalDecided()) << t.what;
    // DEL arrives as BS on every choice; the rest is the xterm profile's.
    for (const char* name : pc::kXtermProfile)
      EXPECT_EQ(rig.chain.Find(name)->Active(), t.xterm || std::string(name) == "delbs")
          << t.what << ": " << name;
    EXPECT_NE(std::string(telnet->TerminalChoice()).find(t.xterm ? "xterm profile" : "exact bytes"),
              std::string::npos)
        << t.what << ": " << telnet->TerminalChoice();
  }
}

TEST(TerminalNegotiationTest, AsksOnceAndReportsWhatCame) {
  CodecRig rig;
  XtermChain(rig, true, false);
  rig.chain.Start();
  EXPECT_EQ(rig.wire, pc::TelnetOffer() + IAC + DO + TTYPE + IAC + DO + NAWS);
  rig.wire.clear();
  // Agreement twice gets one request; NAWS needs no reply; the size and
  // the name come to the program's side as events in their place.
  rig.Decode({IAC + WILL + TTYPE + IAC + WILL + TTYPE + IAC + WILL + NAWS});
  EXPECT_EQ(rig.wire, SEND);
  std::string data = rig.Decode({"a" + IAC + SB + NAWS + std::string("\x00\x50\x00", 3), "\x19" + IAC + SE +
                                 "b" + IAC + SB + TTYPE + std::string(1, '\0') + "vt100" + IAC + SE + "c"});
  EXPECT_EQ(data, "abc");
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].at, 1u);
  EXPECT_EQ(rig.events[0].event.kind, pc::LineEvent::kWindowSize);
  EXPECT_EQ(rig.events[0].event.cols, 80);
  EXPECT_EQ(rig.events[0].event.rows, 25);
  EXPECT_EQ(rig.events[1].at, 2u);
  EXPECT_EQ(rig.events[1].event.kind, pc::LineEvent::kTerminalType);
  EXPECT_STREQ(rig.events[1].event.name, "vt100");
  // A width of 255 comes doubled.
  rig.Decode({IAC + SB + NAWS + std::string(1, '\0') + IAC + IAC + std::string(1, '\0') + "\x18" + IAC + SE});
  ASSERT_EQ(rig.events.size(), 3u);
  EXPECT_EQ(rig.events[2].event.cols, 255);
  EXPECT_EQ(rig.events[2].event.rows, 24);
  // Without asking, both options are refused as before.
  CodecRig plain;
  XtermChain(plain, false, false);
  plain.Decode({IAC + WILL + TTYPE + IAC + WILL + NAWS});
  EXPECT_EQ(plain.wire, IAC + DONT + TTYPE + IAC + DONT + NAWS);
}

TEST(TerminalNegotiationTest, KindsOfTerminalNames) {
  EXPECT_EQ(pc::KindOfTerminal(""), pc::TerminalKind::Unknown);
  EXPECT_EQ(pc::KindOfTerminal("SyncTERM"), pc::TerminalKind::Bbs);
  EXPECT_EQ(pc::KindOfTerminal("ansi-256color"), pc::TerminalKind::Other);
  EXPECT_EQ(pc::KindOfTerminal("xterm"), pc::TerminalKind::Other);
}

}  // namespace
