// Terminal profiles of a line: codecs that fit the system's PC bytes to a
// caller's terminal that is not a BBS terminal, and what a terminal's
// name says about it.
//   ffclear  a form feed to the caller becomes ESC "[H" ESC "[2J"
//   delbs    DEL (7Fh) from the caller arrives as BS (08h)
//   blackbg  every colour change to the caller names the background, so
//            a reset (SGR 0) keeps the PC's black instead of the
//            terminal's own (white on a light theme)
//   xterm    utf8, ffclear, delbs and blackbg together
#pragma once
#include <string>

#include "pc/line_codec.h"

namespace pc {

class FormFeedClearCodec : public Codec {
 public:
  const char* Name() const override { return "ffclear"; }
  int Growth() const override { return 7; }   // ESC [ H ESC [ 2 J
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;
};

class DelAsBackspaceCodec : public Codec {
 public:
  const char* Name() const override { return "delbs"; }
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;
};

// Appends the background in force (";40" for the PC's black) to every
// SGR sequence (ESC [ ... m) the program sends; a reset or the default
// background (49) is black again. Other sequences pass unchanged.
class BlackBackgroundCodec : public Codec {
 public:
  const char* Name() const override { return "blackbg"; }
  int Growth() const override { return 4; }   // ; 4 N before the m
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;

 private:
  void EndParameter();
  enum State : uint8_t { kText, kEscape, kCsi };
  State state_ = kText;
  int value_ = 0;          // the parameter being read (-1: too long to matter)
  bool empty_ = true;      // no digit of it yet
  bool private_ = false;   // ESC [ ? ...: not a colour
  uint8_t background_ = 0;
};

// The codecs of the xterm profile, from the wire up.
constexpr const char* kXtermProfile[] = {"utf8", "ffclear", "delbs", "blackbg"};

// What a terminal type's name (any letter case) says: a CP437 BBS
// terminal that takes the PC bytes as they are, another terminal, or
// nothing (an empty name).
enum class TerminalKind { Unknown, Bbs, Other };
TerminalKind KindOfTerminal(const char* name);

// A telnet line with ",auto": waits up to a second for the caller's
// terminal to say what it is, then writes the choice to standard error
// in one line ("<setting>: terminal xterm-256color: the xterm profile ...").
class Line;
void AwaitTerminalType(Line& line, const std::string& setting);

}  // namespace pc
