// TCP lines: an outgoing connection, or one caller accepted on a port,
// and the wait for a listener's caller that tells the sysop where to connect.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/caller_wait.h"
#include "pc/line_fd.h"
#include "pc/stop.h"

namespace pc {
namespace {

addrinfo* Resolve(const std::string& host, const std::string& port, bool passive,
                  std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    error = host + ":" + port + ": " + gai_strerror(rc);
    return nullptr;
  }
  return res;
}

std::unique_ptr<Line> MakeLine(int fd, const LineOptions& opt) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return OpenFdLine(fd, fd, true, opt);
}

// A connection that ends before it has said anything (a port probe, a
// load balancer's health check) is not the caller. A caller that sends
// nothing yet is waiting for the program: a short look tells them apart.
constexpr int kProbeMs = 250;

bool GoneUnheard(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int ready;
  while ((ready = poll(&p, 1, kProbeMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP)) return true;
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

}  // namespace

std::unique_ptr<Line> OpenTcpLine(const std::string& host, const std::string& port,
                                  const LineOptions& opt, std::string& error) {
  addrinfo* res = Resolve(host, port, false, error);
  if (!res) return nullptr;
  int fd = -1;
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      error = "cannot connect to " + host + ":" + port + ": " + std::strerror(errno);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(res);
  if (fd < 0) return nullptr;
  return MakeLine(fd, opt);
}

int ListenSocket(const std::string& host, const std::string& port, int backlog, std::string& error) {
  addrinfo* res = Resolve(host, port, true, error);
  if (!res) return -1;
  int lfd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  int one = 1;
  if (lfd >= 0) setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (lfd < 0 || bind(lfd, res->ai_addr, res->ai_addrlen) != 0 || listen(lfd, backlog) != 0) {
    error = "cannot listen on " + host + ":" + port + ": " + std::strerror(errno);
    if (lfd >= 0) close(lfd);
    lfd = -1;
  }
  freeaddrinfo(res);
  return lfd;
}

std::string CallerAddress(const std::string& host, const std::string& port, const LineOptions& opt,
                          const std::string& token) {
  std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (opt.web) return "http://" + name + ":" + port + "/?token=" + token;
  if (opt.telnet) return "telnet " + host + " " + port;
  return name + ":" + port + " (a plain TCP connection)";
}

bool AwaitCaller(const std::string& address, const std::function<bool(int ms)>& step,
                 std::string& error) {
  CallerWaitBegin(address);
  struct End {
    ~End() { CallerWaitEnd(); }
  } end;
  for (;;) {
    if (lineHangupSignal) {
      error = "hung up while waiting for the caller at " + address;
      return false;
    }
    CheckStopRequest();   // SIGTERM or SIGINT: the program ends here
    CallerWaitPass();     // the sysop's screen dumps and redraws go on
    if (step(200)) return true;
  }
}

std::unique_ptr<Line> OpenListenLine(const std::string& host, const std::string& port,
                                     const LineOptions& opt, std::string& error) {
  int lfd = ListenSocket(host, port, 1, error);
  if (lfd < 0) return nullptr;
  // The program goes on only once a caller is there.
  int fd = -1;
  AwaitCaller(CallerAddress(host, port, opt), [&](int ms) {
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      error = "accept on " + host + ":" + port + ": " + std::strerror(errno);
      return true;
    }
    if (fd >= 0 && GoneUnheard(fd)) {
      close(fd);
      fd = -1;
    }
    return fd >= 0;
  }, error);
  close(lfd);
  if (fd < 0) return nullptr;
  return MakeLine(fd, opt);
}

}  // namespace pc
