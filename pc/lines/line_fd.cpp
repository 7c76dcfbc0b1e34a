// The descriptor transport: non-blocking reads and writes on the handed
// descriptors, their flags put back when they are given up, and the
// signals that concern every line (SIGHUP as loss of carrier, SIGPIPE).
#include "pc/line_fd.h"

#include "pc/wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pc {

volatile std::sig_atomic_t lineHangupSignal = 0;

namespace {

int stdioFlags[2] = {-1, -1};   // original flags of descriptors 0 and 1

struct sigaction previousHup;

void OnHangup(int sig) {
  lineHangupSignal = 1;
  WaitWakeFromSignal();
  if (!(previousHup.sa_flags & SA_SIGINFO) && previousHup.sa_handler != SIG_DFL &&
      previousHup.sa_handler != SIG_IGN)
    previousHup.sa_handler(sig);
}

}  // namespace

void LineInstallSignals() {
  static bool installed = false;
  std::signal(SIGPIPE, SIG_IGN);
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_handler = OnHangup;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGHUP, &sa, &previousHup);
}

int LineSetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if (fd <= 1 && stdioFlags[fd] < 0) stdioFlags[fd] = flags;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void LineRestoreStdio() {
  for (int fd = 0; fd <= 1; ++fd)
    if (stdioFlags[fd] >= 0) {
      fcntl(fd, F_SETFL, stdioFlags[fd]);
      stdioFlags[fd] = -1;
    }
}

bool Transport::PeerGone() const {
  int fd = HangupFd();
  if (fd < 0) return false;
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

FdTransport::FdTransport(int inFd, int outFd, bool ownsFds)
    : inFd_(inFd), outFd_(outFd), owns_(ownsFds) {
  struct stat st;
  isSocket_ = fstat(outFd_, &st) == 0 && S_ISSOCK(st.st_mode);
  inFlags_ = LineSetNonBlocking(inFd_);
  if (outFd_ != inFd_) outFlags_ = LineSetNonBlocking(outFd_);
  rawIn_ = LineMakeRaw(inFd_);
  if (outFd_ != inFd_) rawOut_ = LineMakeRaw(outFd_);
}

FdTransport::~FdTransport() {
  LineRestoreTerminal(rawIn_);
  LineRestoreTerminal(rawOut_);
  // A bulletin-board program that handed over its socket goes on using it
  // after the door: it gets it back blocking, as it gave it.
  if (inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
  if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
  if (owns_) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
}

int FdTransport::Receive(uint8_t* buf, int max) {
  for (;;) {
    ssize_t n = read(inFd_, buf, size_t(max));
    if (n > 0) return int(n);
    if (n == 0) return -1;   // the caller closed the connection
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

int FdTransport::Send(const uint8_t* buf, int n) {
  for (;;) {
    ssize_t w = isSocket_ ? send(outFd_, buf, size_t(n), MSG_NOSIGNAL) : write(outFd_, buf, size_t(n));
    if (w >= 0) return int(w);
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;   // a failed write: the caller is gone
  }
}

void FdTransport::Hangup() {
  if (isSocket_) shutdown(outFd_, SHUT_RDWR);
}

std::unique_ptr<Line> OpenFdLine(int inFd, int outFd, bool ownsFds, const LineOptions& opt) {
  return std::make_unique<StreamLine>(std::make_unique<FdTransport>(inFd, outFd, ownsFds), opt);
}

}  // namespace pc
