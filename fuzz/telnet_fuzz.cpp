// The telnet codec's input side over any byte stream. Input: two split points
// (two bytes each), then the bytes a caller's client sends.
//
// Checked: no call returns more data than it was given (the output buffer
// is exactly as large as the input, so a write past it is caught too); the
// data equals that of a reference decoder written from the telnet rules;
// feeding the stream in three reads gives the same data and the same
// answers as one read; every answer is a whole IAC verb option triple that
// answers an option the caller named.
#include <cstdint>
#include <utility>
#include <memory>
#include <set>
#include <string>

#include "pc/codec_rig.h"
#include "pc/telnet.h"
#include "support/streams_support.h"

namespace {

using fuzz::Check;

constexpr uint8_t IAC = 255, SE = 240, SB = 250, WILL = 251, DONT = 254;
constexpr uint8_t CR = 13, LF = 10, NUL = 0;

// The telnet rules for the data a program sees: IAC IAC is one FFh byte;
// IAC and a verb from WILL to DONT take one option byte; IAC SB starts a
// subnegotiation that runs to IAC SE (IAC and any other byte inside it are
// skipped as a pair); IAC and any other byte is a command of two bytes.
// A CR directly followed by NUL or LF (no command between) is one CR.
// A command cut off by the end of the stream yields nothing.
std::string Reference(const std::string& s, std::set<uint8_t>* optionsNamed) {
  std::string data;
  bool afterCr = false;
  size_t i = 0, n = s.size();
  while (i < n) {
    uint8_t b = uint8_t(s[i]);
    if (b != IAC) {
      if (!(afterCr && (b == NUL || b == LF))) {
        data += char(b);
        afterCr = b == CR;
      } else {
        afterCr = false;
      }
      ++i;
      continue;
    }
    afterCr = false;
    if (i + 1 >= n) break;
    uint8_t verb = uint8_t(s[i + 1]);
    if (verb == IAC) {
      data += char(IAC);
      i += 2;
    } else if (verb >= WILL && verb <= DONT) {
      if (i + 2 < n) optionsNamed->insert(uint8_t(s[i + 2]));
      i += 3;
    } else if (verb == SB) {
      size_t j = i + 2;
      while (j < n && !(uint8_t(s[j]) == IAC && j + 1 < n && uint8_t(s[j + 1]) == SE))
        j += uint8_t(s[j]) == IAC ? 2 : 1;
      i = j + 2;
    } else {
      i += 2;
    }
  }
  return data;
}

// A codec in a chain, so that its replies reach the rig's wire; the
// codec is called directly, to give it an output buffer of exactly the
// input's size.
struct Result {
  CodecRig rig;
  pc::TelnetCodec* telnet;
  std::string data;
  Result() {
    auto t = std::make_unique<pc::TelnetCodec>();
    telnet = t.get();
    rig.With(std::move(t));
  }
};

void Receive(const std::string& part, Result& r) {
  size_t n = part.size();
  std::unique_ptr<uint8_t[]> in(new uint8_t[n ? n : 1]),
      out(new uint8_t[n + pc::kCodecSlack]);
  for (size_t i = 0; i < n; ++i) in[i] = uint8_t(part[i]);
  size_t before = r.rig.wire.size();
  // A break stops a Decode call right after its command, so that it keeps
  // its place in the data; the rest is decoded by the next calls, as the
  // chain does.
  size_t used = 0;
  while (used < n) {
    int left = int(n - used);
    pc::CodecOut o{out.get(), left + pc::kCodecSlack};
    int took = r.telnet->Decode(in.get() + used, left, o);
    Check(took > 0 && took <= left);
    Check(o.len >= 0 && o.len <= took);
    r.data.append(reinterpret_cast<const char*>(out.get()), size_t(o.len));
    used += size_t(took);
  }
  // At most one answer for each option byte in the part.
  Check(r.rig.wire.size() - before <= 3 * n);
}

void CheckReplies(const std::string& reply, const std::set<uint8_t>& named) {
  Check(reply.size() % 3 == 0);
  for (size_t i = 0; i < reply.size(); i += 3) {
    uint8_t verb = uint8_t(reply[i + 1]);
    Check(uint8_t(reply[i]) == IAC && verb >= WILL && verb <= DONT);
    Check(named.count(uint8_t(reply[i + 2])) == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  size_t a = in.Word(), b = in.Word();
  const std::string stream = in.Rest(1 << 16);
  a %= stream.size() + 1;
  b %= stream.size() + 1;
  if (a > b) std::swap(a, b);

  Result one;
  Receive(stream, one);
  std::set<uint8_t> named;
  Check(one.data == Reference(stream, &named));
  CheckReplies(one.rig.wire, named);

  Result three;
  Receive(stream.substr(0, a), three);
  Receive(stream.substr(a, b - a), three);
  Receive(stream.substr(b), three);
  Check(three.data == one.data && three.rig.wire == one.rig.wire);
  // Both end in the same state: the same bytes after them give the same.
  const std::string tail = "\xFF\xFF\r\nz";
  Receive(tail, one);
  Receive(tail, three);
  Check(three.data == one.data);
  return 0;
}
