// The codecs of a line: small units stacked between the transport (the
// descriptor, socket or terminal the bytes travel on) and the program.
//
//   wire <-> transport <-> codec 0 <-> codec 1 <-> ... <-> codec n-1 <-> program
//
// Level 0 is nearest to the wire. Bytes from the caller are decoded
// upwards, level 0 first (telnet takes out its commands, then UTF-8 turns
// sequences into code page 437, then a terminal profile maps keys); bytes
// from the program are encoded downwards, the top level first (a profile
// rewrites a form feed, UTF-8 widens, telnet doubles IAC last). A line
// built with ",telnet,utf8" holds a telnet codec at level 0 and a UTF-8
// codec at level 1; a transport that frames its bytes (a WebSocket) puts
// its codec at level 0, below telnet.
//
// A codec is an enum of states and one switch over each byte, with fixed
// buffers: it allocates nothing per character and keeps its state across
// calls, so a sequence may be split anywhere between two reads or writes.
// Besides its data a codec may
//   - answer the peer (option negotiation): Reply() sends bytes that pass
//     through the codecs below it only, straight onto the wire;
//   - tell the program's side of an event (a break, a window size, a
//     terminal type): Raise() queues it at its place in the data, so the
//     line hands it out between the bytes before and after it;
//   - carry an event of the program's side to the caller (a break):
//     EncodeEvent(); an event no codec carries goes to the transport.
// A codec can be switched off (SetActive(false)): the chain then passes
// data by it unchanged. A negotiating codec that learns what the caller's
// terminal is may switch profile codecs that were added switched off
// (Find() reaches them by name).
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

namespace pc {

// What travels beside the data, either way.
struct LineEvent {
  // kBreak: a break begins (from the caller, a break is over at once);
  // kBreakEnd: the program's break ends, the line leaves the spacing state.
  enum Kind : uint8_t { kBreak, kWindowSize, kTerminalType, kBreakEnd };
  Kind kind = kBreak;
  uint64_t heldNs = 0;           // kBreakEnd: how long the program held the break
                                 // (host ns of machine time)
  uint16_t cols = 0, rows = 0;   // kWindowSize
  char name[40] = {};            // kTerminalType, NUL-terminated
};

// A codec's output: a buffer with bounded room.
struct CodecOut {
  uint8_t* data;
  int cap;
  int len = 0;
  int Room() const { return cap - len; }
  void Put(uint8_t b) { data[len++] = b; }
  void Put(const uint8_t* p, int n) {
    std::memcpy(data + len, p, n);
    len += n;
  }
};

// Extra bytes a Decode call may write beyond the bytes it was given (a
// sequence of an earlier call cut short, replaced by a character).
constexpr int kCodecSlack = 4;

class CodecChain;

class Codec {
 public:
  virtual ~Codec() = default;
  // The codec's name in line settings ("telnet", "utf8", ...).
  virtual const char* Name() const = 0;
  // The most bytes Encode writes for one byte it is given.
  virtual int Growth() const { return 1; }
  // The connection begins: options are offered here, through Reply.
  virtual void Start() {}
  // Caller to program: decodes in[0..n) into out, which has room for
  // n + kCodecSlack bytes, and returns how many input bytes it used. That
  // is all of them, except right after a Raise: the codec then returns so
  // that the event keeps its place in the data.
  virtual int Decode(const uint8_t* in, int n, CodecOut& out) = 0;
  // Program to caller: encodes all n bytes into out (room for n * Growth()).
  virtual void Encode(const uint8_t* in, int n, CodecOut& out) = 0;
  // An event of the program's side for the caller: true when this codec
  // wrote it into out (room for 16 bytes) as bytes for the wire.
  virtual bool EncodeEvent(const LineEvent&, CodecOut&) { return false; }

  bool Active() const { return active_; }
  void SetActive(bool on) { active_ = on; }

 protected:
  // Bytes for the peer, encoded by the codecs below this one only.
  void Reply(const uint8_t* p, int n);
  // An event for the program, placed after the data decoded so far.
  void Raise(const LineEvent& e);
  CodecChain* Chain() const { return chain_; }

 private:
  friend class CodecChain;
  CodecChain* chain_ = nullptr;
  int level_ = 0;
  bool active_ = true;
};

// The two ends the chain delivers to: the line's buffers and transport.
class CodecEnds {
 public:
  virtual ~CodecEnds() = default;
  // Encoded bytes for the wire, never more than WireRoom() says fit.
  virtual void ToWire(const uint8_t* p, int n) = 0;
  virtual int WireRoom() const = 0;
  // Decoded bytes for the program, and an event at this place among them.
  virtual void ToProgram(const uint8_t* p, int n) = 0;
  virtual void ProgramEvent(const LineEvent& e) = 0;
  // An event for the caller that no codec carried.
  virtual void WireEvent(const LineEvent&) {}
};

class CodecChain {
 public:
  static constexpr int kMaxCodecs = 6;
  // The most bytes Decode takes at once from the transport.
  static constexpr int kBlock = 2048;
  // The most decoded bytes one Decode call hands to ToProgram in all.
  static constexpr int kMaxDecoded = kBlock + kMaxCodecs * kCodecSlack;

  explicit CodecChain(CodecEnds& ends) : ends_(ends) {}
  // Puts a codec on top (nearest the program); false when the chain is full.
  bool Add(std::unique_ptr<Codec> codec);
  Codec* Find(const char* name) const;
  int Size() const { return count_; }

  // Start of the connection: every codec, from the wire up, offers what
  // it offers.
  void Start();
  // Bytes from the wire (n at most kBlock), decoded up to the program.
  void Decode(const uint8_t* in, int n);
  // Bytes of the program, encoded down to the wire, as many as the wire's
  // room surely holds once encoded; returns that count.
  int Encode(const uint8_t* in, int n);
  // An event for the caller: the topmost codec that carries it does.
  void SendEvent(const LineEvent& e);

 private:
  friend class Codec;
  void DecodeAt(int level, const uint8_t* in, int n);
  // Encodes through levels below `level` and hands the result to the wire.
  void EncodeBelow(int level, const uint8_t* in, int n);
  // The most bytes the levels below `level` make of one byte.
  int GrowthBelow(int level) const;
  void Replied(int level, const uint8_t* p, int n);
  void Raised(int level, const LineEvent& e);

  CodecEnds& ends_;
  std::unique_ptr<Codec> codecs_[kMaxCodecs];
  int count_ = 0;
  // Events raised during the current Decode call of each level.
  static constexpr int kMaxRaised = 4;
  LineEvent raised_[kMaxCodecs][kMaxRaised];
  int raisedCount_[kMaxCodecs] = {};
  // Decoded bytes of each level, on their way up.
  uint8_t up_[kMaxCodecs][kMaxDecoded];
  // Encoded bytes, on their way down (two buffers used in turn).
  static constexpr int kScratch = 4096;
  uint8_t down_[2][kScratch];
};

}  // namespace pc
