// The web line: a listener that serves the page and its files over HTTP
// for as long as the program runs, and takes the first WebSocket caller
// of /session as the session's caller. The listener, the page's
// connections and the session's socket are all in one epoll set, whose
// descriptor is the line's descriptor to wait on: the machine's single
// wait wakes for a page request as for a key. Nothing here blocks.
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/timerfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <memory>

#include "pc/clock.h"
#include "pc/http_front.h"
#include "pc/line_fd.h"
#include "pc/ring.h"
#include "pc/websocket.h"

namespace pc {
namespace {

constexpr int kMaxClients = 16;              // page connections at once
constexpr uint64_t kRequestNs = 10'000'000'000;   // to send a request's head
constexpr uint64_t kAnswerNs = 30'000'000'000;    // to take more of the answer
constexpr uint64_t kLingerNs = 2'000'000'000;     // to close after the answer
constexpr uint64_t kListenTag = 1000, kSessionTag = 1001, kTimerTag = 1002;
constexpr int kMaxPayload = 16384;           // the program's bytes per frame
// After the close handshake (or our close for a broken frame) the caller
// has this long to take our close frame before the connection ends.
constexpr int kCloseMs = 1000;
constexpr int kReadsPerServe = 16;   // reads of the caller's bytes between looks at the page's connections

class WebTransport : public Transport {
 public:
  // A quiet session is pinged every pingNs, so that proxies between the
  // page and the line do not take it for a dead connection; a ping not
  // answered by the next one's time is a loss of carrier.
  WebTransport(int listenFd, int epollFd, int timerFd, WebFiles files, WebGate gate, uint64_t pingNs)
      : listen_(listenFd), epoll_(epollFd), timer_(timerFd), files_(std::move(files)),
        gate_(std::move(gate)), pingNs_(pingNs) {}
  ~WebTransport() override;

  // Serves the page until a caller opens the session; false (with a
  // message) when SIGHUP came first.
  bool WaitForCaller(const std::string& address, std::string& error);
  const std::string& Token() const { return gate_.token; }

  int Receive(uint8_t* buf, int max) override;
  int Send(const uint8_t* buf, int n) override;
  bool Carrier() override { return !lost_; }
  bool SendHeld() override { return FlushFrames(); }
  void Hangup() override;
  int InFd() const override { return epoll_; }
  int OutFd() const override { return session_; }
  int HangupFd() const override { return session_; }

 private:
  struct Client {
    enum Phase { kFree, kReading, kWriting, kClosing };
    Phase phase = kFree;
    int fd = -1;
    uint64_t since = 0, deadline = 0;
    std::unique_ptr<HttpRequest> request;
    HttpAnswer answer;
    size_t sent = 0;   // of head and body
  };

  void Serve(int timeoutMs);
  void Accept();
  void Readable(Client& c);
  void Writable(Client& c);
  void Answer(Client& c, HttpAnswer a);
  void Close(Client& c);
  void Watch(int fd, uint64_t tag, uint32_t events, int op);
  void TakeSession(Client& c, const uint8_t* extra, int n);
  void Queue(const void* p, int n);
  bool FlushFrames();
  void Finish();
  void Liveness();
  void ArmTimer(uint64_t at);

  int listen_, epoll_, timer_, session_ = -1;
  WebFiles files_;
  WebGate gate_;
  uint64_t pingNs_;
  uint64_t pingSentNs_ = 0;   // when an unanswered ping went out (0: none)
  uint32_t pongsAtPing_ = 0;  // the decoder's pong count then
  Client clients_[kMaxClients];
  bool lost_ = false;
  WsDecoder ws_;
  uint64_t lastSentNs_ = 0;   // when the caller was last sent a frame
  int readsSinceServe_ = 0;
  // Bytes that came right behind the upgrade request, before any read.
  uint8_t early_[4096];
  int earlyLen_ = 0, earlyPos_ = 0;
  // Frames for the caller that the socket has not taken yet.
  Ring<uint8_t, 32768> frames_;
};

WebTransport::~WebTransport() {
  Hangup();   // a session still open at the program's end: the page learns it is over
  for (Client& c : clients_) Close(c);
  if (session_ >= 0) close(session_);
  close(listen_);
  close(timer_);
  close(epoll_);
}

void WebTransport::Watch(int fd, uint64_t tag, uint32_t events, int op) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  epoll_ctl(epoll_, op, fd, &ev);
}

bool WebTransport::WaitForCaller(const std::string& address, std::string& error) {
  return AwaitCaller(address, [this](int ms) {
    Serve(ms);
    return session_ >= 0;
  }, error);
}

void WebTransport::ArmTimer(uint64_t at) {
  uint64_t now = HostMonotonicNanos();
  uint64_t in = at > now ? at - now : 1;
  itimerspec t{};
  t.it_value = {time_t(in / 1000000000), long(in % 1000000000)};
  timerfd_settime(timer_, 0, &t, nullptr);
}

// The ping timer rang: a ping that went unanswered is a dead peer; a
// quiet session gets a ping; otherwise the timer waits for the next quiet
// moment. Sending frames does not touch the timer, so that output costs
// no system call of its own.
void WebTransport::Liveness() {
  uint64_t expired;
  while (read(timer_, &expired, sizeof expired) > 0) {
  }
  if (lost_ || session_ < 0) return;
  uint64_t now = HostMonotonicNanos();
  if (pingSentNs_ && ws_.pongs == pongsAtPing_) {
    if (now - pingSentNs_ >= pingNs_) {
      lost_ = true;   // no answer within a ping's interval
      shutdown(session_, SHUT_RDWR);
      return;
    }
    return ArmTimer(pingSentNs_ + pingNs_);
  }
  pingSentNs_ = 0;
  if (now - lastSentNs_ < pingNs_) return ArmTimer(lastSentNs_ + pingNs_);
  static const uint8_t kPing[] = {0x80 | kWsPing, 0};
  Queue(kPing, sizeof kPing);
  FlushFrames();
  pingSentNs_ = now;
  pongsAtPing_ = ws_.pongs;
  ArmTimer(now + pingNs_);
}

// The WebSocket is closed (either side's close, or our close for a
// broken frame): our close frame goes out, then the connection ends. The
// session sees the carrier drop at once.
void WebTransport::Finish() {
  for (int waited = 0; !FlushFrames() && !lost_ && waited < kCloseMs; waited += 20) {
    pollfd p{session_, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  shutdown(session_, SHUT_RDWR);
  lost_ = true;
}

// One round of the listener and the page's connections; waits up to
// timeoutMs for something to happen (0: only what is there now).
void WebTransport::Serve(int timeoutMs) {
  epoll_event evs[kMaxClients + 2];
  int n = epoll_wait(epoll_, evs, kMaxClients + 2, timeoutMs);
  for (int i = 0; i < n; ++i) {
    uint64_t tag = evs[i].data.u64;
    if (tag == kListenTag) {
      Accept();
    } else if (tag == kTimerTag) {
      Liveness();
    } else if (tag < kMaxClients) {
      Client& c = clients_[tag];
      if (c.phase == Client::kWriting && (evs[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) Writable(c);
      else if (c.phase == Client::kReading || c.phase == Client::kClosing) Readable(c);
    }
  }
  uint64_t now = HostMonotonicNanos();
  for (Client& c : clients_)
    if (c.phase != Client::kFree && now > c.deadline) Close(c);
}

void WebTransport::Accept() {
  for (;;) {
    int fd = accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;   // none left (or the caller gave up in between)
    // A full house makes room: the connection waiting longest goes, so
    // that idle connections cannot keep the page from a caller.
    Client* slot = nullptr;
    for (Client& c : clients_)
      if (c.phase == Client::kFree) { slot = &c; break; }
    if (!slot) {
      slot = &clients_[0];
      for (Client& c : clients_)
        if (c.since < slot->since) slot = &c;
      Close(*slot);
    }
    uint64_t now = HostMonotonicNanos();
    slot->fd = fd;
    slot->phase = Client::kReading;
    slot->since = now;
    slot->deadline = now + kRequestNs;
    slot->request = std::make_unique<HttpRequest>();
    Watch(fd, uint64_t(slot - clients_), EPOLLIN, EPOLL_CTL_ADD);
  }
}

void WebTransport::Readable(Client& c) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(c.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return Close(c);   // gone, or done with our answer
    if (c.phase == Client::kClosing) continue;   // what follows the answer is not read
    int used = 0;
    HttpRequest::Result result = c.request->Feed(buf, int(n), used);
    if (result == HttpRequest::kMore) continue;
    if (result != HttpRequest::kDone) return Answer(c, HttpRefusal(result));
    HttpAnswer a = HttpRoute(*c.request, files_, session_ < 0 && !lost_, gate_);
    if (a.upgrade) {
      Queue(a.head.data(), int(a.head.size()));
      return TakeSession(c, buf + used, int(n) - used);
    }
    return Answer(c, std::move(a));
  }
}

void WebTransport::Answer(Client& c, HttpAnswer a) {
  c.answer = std::move(a);
  c.request.reset();
  c.sent = 0;
  c.phase = Client::kWriting;
  c.deadline = HostMonotonicNanos() + kAnswerNs;
  Watch(c.fd, uint64_t(&c - clients_), EPOLLOUT, EPOLL_CTL_MOD);
  Writable(c);
}

void WebTransport::Writable(Client& c) {
  const std::string& head = c.answer.head;
  std::string_view body = c.answer.body;
  while (c.sent < head.size() + body.size()) {
    iovec iov[2];
    int count = 0;
    if (c.sent < head.size()) iov[count++] = {const_cast<char*>(head.data()) + c.sent, head.size() - c.sent};
    size_t inBody = c.sent > head.size() ? c.sent - head.size() : 0;
    if (inBody < body.size()) iov[count++] = {const_cast<char*>(body.data()) + inBody, body.size() - inBody};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t w = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (w <= 0) return Close(c);
    c.sent += size_t(w);
    c.deadline = HostMonotonicNanos() + kAnswerNs;   // a slow browser that keeps taking may go on
  }
  // All sent: our side ends; the browser's end is awaited briefly, so
  // that closing does not reset a connection whose answer is still in flight.
  shutdown(c.fd, SHUT_WR);
  c.phase = Client::kClosing;
  c.deadline = HostMonotonicNanos() + kLingerNs;
  Watch(c.fd, uint64_t(&c - clients_), EPOLLIN, EPOLL_CTL_MOD);
}

void WebTransport::Close(Client& c) {
  if (c.phase == Client::kFree) return;
  if (c.fd >= 0) close(c.fd);   // leaves the epoll set with it
  c = Client{};
}

void WebTransport::TakeSession(Client& c, const uint8_t* extra, int n) {
  session_ = c.fd;
  c.fd = -1;
  Close(c);
  int one = 1;
  setsockopt(session_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Watch(session_, kSessionTag, EPOLLIN, EPOLL_CTL_MOD);
  earlyLen_ = n < int(sizeof early_) ? n : int(sizeof early_);
  std::memcpy(early_, extra, earlyLen_);
  FlushFrames();
  Watch(timer_, kTimerTag, EPOLLIN, EPOLL_CTL_ADD);
  ArmTimer(lastSentNs_ + pingNs_);
}

void WebTransport::Queue(const void* p, int n) {
  // Our answers to pings and closes are small; one that does not fit
  // behind a backlog of output is dropped (the browser pings again).
  if (n <= frames_.Free()) frames_.Write(static_cast<const uint8_t*>(p), n);
}

bool WebTransport::FlushFrames() {
  while (!frames_.Empty() && !lost_) {
    int n;
    const uint8_t* p = frames_.Front(n);
    ssize_t w = send(session_, p, size_t(n), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (w <= 0) {
      lost_ = true;
    } else {
      frames_.Drop(int(w));
      lastSentNs_ = HostMonotonicNanos();
    }
  }
  return frames_.Empty();
}

int WebTransport::Receive(uint8_t* buf, int max) {
  // The caller's bytes come first, so that a key costs the line one read;
  // the page's connections are looked after when the caller is quiet, and
  // now and then while the caller types on.
  if (++readsSinceServe_ >= kReadsPerServe) {
    readsSinceServe_ = 0;
    Serve(0);
  }
  if (lost_ || session_ < 0) return -1;
  uint8_t raw[CodecChain::kBlock];
  if (max > int(sizeof raw)) max = sizeof raw;
  int n;
  if (earlyPos_ < earlyLen_) {
    n = earlyLen_ - earlyPos_ < max ? earlyLen_ - earlyPos_ : max;
    std::memcpy(raw, early_ + earlyPos_, n);
    earlyPos_ += n;
  } else {
    ssize_t r = read(session_, raw, size_t(max));
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      readsSinceServe_ = 0;
      Serve(0);
      return 0;
    }
    if (r <= 0) {
      lost_ = true;   // the browser went away without a close frame
      return -1;
    }
    n = int(r);
  }
  std::string reply;
  int count = WsReceive(ws_, raw, n, buf, reply);
  if (!reply.empty()) {
    Queue(reply.data(), int(reply.size()));
    FlushFrames();
  }
  if (ws_.state == WsDecoder::kClosed || ws_.state == WsDecoder::kFailed) Finish();
  return count;
}

int WebTransport::Send(const uint8_t* buf, int n) {
  if (lost_ || session_ < 0) return -1;
  // A frame goes into the queue only whole, so that answers to pings
  // fall between frames.
  if (!FlushFrames()) return lost_ ? -1 : 0;
  int k = n < kMaxPayload ? n : kMaxPayload;
  uint8_t head[kWsMaxHead];
  Queue(head, WsFrameHead(kWsBinary, uint64_t(k), head));
  Queue(buf, k);
  FlushFrames();
  return k;
}

void WebTransport::Hangup() {
  if (lost_ || session_ < 0) return;
  // The page learns that the session is over, then the connection ends.
  if (ws_.state != WsDecoder::kClosed && ws_.state != WsDecoder::kFailed) {
    std::string close;
    WsAppendClose(kWsNormal, close);
    Queue(close.data(), int(close.size()));
  }
  for (int waited = 0; !FlushFrames() && !lost_ && waited < 1000; waited += 20) {
    pollfd p{session_, POLLOUT, 0};
    poll(&p, 1, 20);
  }
  shutdown(session_, SHUT_RDWR);
  lost_ = true;
}

// A token for this run: 128 bits from the kernel's random source, in hex
// (empty when there is none to be had).
std::string NewToken() {
  uint8_t raw[16];
  if (getrandom(raw, sizeof raw, 0) != ssize_t(sizeof raw)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string t;
  for (uint8_t b : raw) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

}  // namespace

std::unique_ptr<Line> OpenWebLine(const std::string& host, const std::string& port,
                                  const LineOptions& opt, std::string& error) {
  WebFiles files;
  if (!LoadWebFiles(WebFilesDir(), files, error)) return nullptr;
  int lfd = ListenSocket(host, port, kMaxClients, error);
  if (lfd < 0) return nullptr;
  fcntl(lfd, F_SETFL, fcntl(lfd, F_GETFL) | O_NONBLOCK);
  int efd = epoll_create1(EPOLL_CLOEXEC);
  int tfd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  WebGate gate;
  gate.token = opt.token.empty() ? NewToken() : opt.token;
  gate.hosts = opt.hosts;
  gate.hosts.push_back(host.find(':') != std::string::npos ? "[" + host + "]" : host);
  if (efd < 0 || tfd < 0 || gate.token.empty()) {
    error = "cannot set up the web line: " + std::string(std::strerror(errno));
    for (int fd : {lfd, efd, tfd})
      if (fd >= 0) close(fd);
    return nullptr;
  }
  auto web = std::make_unique<WebTransport>(lfd, efd, tfd, std::move(files), std::move(gate),
                                            uint64_t(opt.pingSeconds) * 1000000000);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  epoll_ctl(efd, EPOLL_CTL_ADD, lfd, &ev);
  if (!web->WaitForCaller(CallerAddress(host, port, opt, web->Token()), error)) return nullptr;
  // The page is an xterm: UTF-8 glyphs, a form feed clears its screen,
  // its Backspace key's DEL arrives as BS and the background stays the
  // PC's black (the xterm profile).
  LineOptions webOpt = opt;
  webOpt.utf8 = webOpt.ffclear = webOpt.delbs = webOpt.blackbg = true;
  return std::make_unique<StreamLine>(std::move(web), webOpt);
}

}  // namespace pc
