// TCP lines: an outgoing connection, or one caller accepted on a port.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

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

std::unique_ptr<Line> OpenListenLine(const std::string& host, const std::string& port,
                                     const LineOptions& opt, std::string& error) {
  int lfd = ListenSocket(host, port, 1, error);
  if (lfd < 0) return nullptr;
  // The program goes on only once a caller is there.
  int fd = -1;
  while (fd < 0) {
    if (lineHangupSignal) {
      error = "hung up while waiting for a caller on " + host + ":" + port;
      break;
    }
    CheckStopRequest();   // SIGTERM or SIGINT: the program ends here
    pollfd p{lfd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0 && errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
      error = "accept on " + host + ":" + port + ": " + std::strerror(errno);
      break;
    }
  }
  close(lfd);
  if (fd < 0) return nullptr;
  return MakeLine(fd, opt);
}

}  // namespace pc
