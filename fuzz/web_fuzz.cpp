// The web line's readers over any byte stream: the HTTP front reads it as
// a request and answers, and the WebSocket decoder takes it apart as
// frames. Input: two split points (two bytes each), a byte telling
// whether the session is still free, then the bytes a browser sends.
//
// Checked, for the request: every feed takes no more than it was given
// and the request ends at the same byte whatever the reads; every answer
// is a known status with a whole head, a Content-Length that matches its
// body, the framing guard, and an upgrade only of /session with a key,
// the run's token and a served Host. For the frames: no
// call returns more data than it was given (the output buffer is exactly
// as large as the input); three reads give the same data, answers and
// state as one; the answers are whole unmasked server frames, pongs and
// at most one close, which comes last and only once the decoder stops,
// and whose code is one that may go on the wire.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "pc/http_front.h"
#include "pc/websocket.h"
#include "support/streams_support.h"

namespace {

using fuzz::Check;

const pc::WebFiles kFiles = {
    {"index.html", {"text/html; charset=utf-8", "<p>page</p>"}},
    {"xterm.js", {"text/javascript; charset=utf-8", "x"}},
};

// Served names "h" and "bbs.example", and the run's token.
const pc::WebGate kGate = {{"h", "bbs.example"}, "fuzz-token"};

struct Asked {
  int result = pc::HttpRequest::kMore;
  size_t end = 0;   // where the head ended in the stream
  pc::HttpAnswer answer;
};

Asked Ask(const std::string& stream, size_t a, bool sessionFree) {
  pc::HttpRequest req;
  Asked r;
  const std::string parts[] = {stream.substr(0, a), stream.substr(a)};
  size_t at = 0;
  for (const std::string& p : parts) {
    int used = -1;
    std::unique_ptr<uint8_t[]> in(new uint8_t[p.size() + 1]);
    std::copy(p.begin(), p.end(), in.get());
    r.result = req.Feed(in.get(), int(p.size()), used);
    Check(used >= 0 && size_t(used) <= p.size());
    r.end = at + used;
    at += p.size();
    if (r.result != pc::HttpRequest::kMore) break;
  }
  if (r.result == pc::HttpRequest::kDone) {
    r.answer = pc::HttpRoute(req, kFiles, sessionFree, kGate);
    // Only the token opens the session, and only through a served name.
    Check(r.answer.status != 101 || (req.path == "/session" && !req.key.empty() && sessionFree &&
                                     kGate.TokenMatches(req.query) && kGate.ServesHost(req.host)));
  } else if (r.result != pc::HttpRequest::kMore) {
    r.answer = pc::HttpRefusal(pc::HttpRequest::Result(r.result));
  }
  return r;
}

void CheckAnswer(const pc::HttpAnswer& a) {
  static const int kKnown[] = {101, 200, 400, 403, 404, 405, 426, 431, 501, 503};
  bool known = false;
  for (int s : kKnown) known |= a.status == s;
  Check(known && a.upgrade == (a.status == 101));
  Check(a.head.rfind("HTTP/1.1 " + std::to_string(a.status) + " ", 0) == 0);
  Check(a.head.size() >= 4 && a.head.compare(a.head.size() - 4, 4, "\r\n\r\n") == 0);
  Check(a.head.find("\r\n\r\n") == a.head.size() - 4);
  // Every answer but the upgrade keeps other sites from framing the page.
  if (a.status != 101) Check(a.head.find("X-Frame-Options: DENY\r\n") != std::string::npos);
  size_t cl = a.head.find("Content-Length: ");
  if (a.status == 101) Check(cl == std::string::npos && a.body.empty());
  else if (!a.body.empty()) Check(a.head.find("Content-Length: " + std::to_string(a.body.size()) + "\r\n") == cl);
}

struct Frames {
  std::string data, reply;
  pc::WsDecoder::State state;
};

void Receive(pc::WsDecoder& d, const std::string& part, Frames& f) {
  size_t n = part.size();
  std::unique_ptr<uint8_t[]> in(new uint8_t[n ? n : 1]), out(new uint8_t[n ? n : 1]);
  std::copy(part.begin(), part.end(), in.get());
  int count = pc::WsReceive(d, in.get(), int(n), out.get(), f.reply);
  Check(count >= 0 && size_t(count) <= n);
  f.data.append(reinterpret_cast<const char*>(out.get()), size_t(count));
  f.state = d.state;
}

// Our answers: whole frames with FIN set, unmasked, 125 bytes at most.
void CheckReplies(const std::string& reply, pc::WsDecoder::State state) {
  bool closed = false;
  for (size_t i = 0; i < reply.size();) {
    Check(!closed && i + 2 <= reply.size());
    uint8_t op = uint8_t(reply[i]), len = uint8_t(reply[i + 1]);
    Check(op == (0x80 | pc::kWsPong) || op == (0x80 | pc::kWsClose));
    Check(len <= 125 && i + 2 + len <= reply.size());
    closed = op == (0x80 | pc::kWsClose);
    if (closed) Check(len == 0 || len == 2);
    // A code that stands for "none", "lost" or "TLS" never goes out.
    if (closed && len == 2) Check(pc::WsCloseCodeValid(uint16_t(uint8_t(reply[i + 2]) << 8 | uint8_t(reply[i + 3]))));
    i += 2 + len;
  }
  Check(closed == (state == pc::WsDecoder::kClosed || state == pc::WsDecoder::kFailed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  size_t a = in.Word(), b = in.Word();
  bool sessionFree = in.Byte() & 1;
  const std::string stream = in.Rest(1 << 16);
  a %= stream.size() + 1;
  b %= stream.size() + 1;
  if (a > b) std::swap(a, b);

  Asked whole = Ask(stream, stream.size(), sessionFree), parted = Ask(stream, a, sessionFree);
  Check(whole.result == parted.result);
  if (whole.result == pc::HttpRequest::kDone) Check(whole.end == parted.end);
  if (whole.result != pc::HttpRequest::kMore) {
    CheckAnswer(whole.answer);
    Check(parted.answer.status == whole.answer.status && parted.answer.head == whole.answer.head);
  }

  pc::WsDecoder one, three;
  Frames f1, f3;
  Receive(one, stream, f1);
  Receive(three, stream.substr(0, a), f3);
  Receive(three, stream.substr(a, b - a), f3);
  Receive(three, stream.substr(b), f3);
  Check(f1.data == f3.data && f1.reply == f3.reply && f1.state == f3.state);
  CheckReplies(f1.reply, f1.state);
  return 0;
}
