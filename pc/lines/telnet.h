// The telnet codec of a line: the options offered at the start, every
// telnet command taken out of the caller's input and option requests
// answered, IAC doubled in the output.
#pragma once
#include <cstdint>
#include <string>

#include "pc/line_codec.h"

namespace pc {

constexpr uint8_t kTelnetIac = 0xFF;

// Telnet's command and option bytes.
namespace telnet {
constexpr uint8_t kSe = 240, kBrk = 243, kSb = 250, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr uint8_t kEcho = 1, kSga = 3, kTerminalType = 24, kWindowSize = 31;
}  // namespace telnet

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO SUPPRESS-GO-AHEAD.
std::string TelnetOffer();

class TelnetCodec : public Codec {
 public:
  // With askTerminal the codec also asks the caller's terminal type
  // (TERMINAL-TYPE, every name the terminal cycles through) and window
  // size (NAWS), raises both as events, and chooses the profile: a BBS
  // terminal keeps the exact bytes, any other switches on the xterm
  // profile's codecs (added switched off above it); a refusal keeps the
  // exact bytes. DEL from the caller arrives as BS whatever was chosen.
  explicit TelnetCodec(bool askTerminal = false) : ask_(askTerminal) {}
  const char* Name() const override { return "telnet"; }
  int Growth() const override { return 2; }   // IAC IAC
  void Start() override;
  int Decode(const uint8_t* in, int n, CodecOut& out) override;
  void Encode(const uint8_t* in, int n, CodecOut& out) override;
  // A break of the program's side goes to the caller as IAC BRK.
  bool EncodeEvent(const LineEvent& e, CodecOut& out) override;

 // The profile is chosen (always, when nothing was asked).
  bool TerminalDecided() const { return !ask_ || asked_ == kDecided; }
  // Chooses now with the names that have come: the wait is over.
  void DecideTerminal();
  // What was chosen and why, in one line.
  const char* TerminalChoice() const { return choice_; }

 private:
  void Negotiate(uint8_t verb, uint8_t opt);
  void Send(uint8_t verb, uint8_t opt);
  // telnet_terminal.cpp
  void AskTerminal();
  bool TerminalOption(uint8_t verb, uint8_t opt);   // true when it was one of ours
  bool Subnegotiation();   // true when it raised an event
  void TerminalName(const char* name);
  void SendTypeRequest();
  void Decide(const char* reason);

  enum State { kData, kAfterCr, kIac, kOption, kSub, kSubIac };
  State state_ = kData;
  uint8_t verb_ = 0;   // WILL / WONT / DO / DONT waiting for its option byte
  // Options in force. We offer to echo and to suppress go-ahead, and ask the
  // caller to suppress go-ahead; everything else is refused.
  bool weEcho_ = true, weSga_ = true, theySga_ = true;
  // The subnegotiation being received (its option byte first).
  uint8_t sub_[48];
  int subLen_ = 0;

  // Asking the terminal: the names so far, the first and the latest, since
  // a terminal ends its list by sending the last name twice and then
  // starts again.
  bool ask_;
  enum Asked { kWaiting, kCycling, kDecided };
  Asked asked_ = kWaiting;
  bool theyType_ = false, theySize_ = false;
  static constexpr int kMaxNames = 8;
  int names_ = 0;
  bool sawBbs_ = false;
  char first_[40] = {}, last_[40] = {};
  char list_[100] = {};   // the names, for the choice's line
  char choice_[200] = {};
};

}  // namespace pc
