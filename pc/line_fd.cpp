// The descriptor line: block reads through the telnet filter and the UTF-8
// decoder, buffered writes with IAC doubling and UTF-8 encoding, and the
// loss of carrier on end of file, a reset, a failed write or SIGHUP.
#include "pc/line_fd.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "pc/cp437.h"
#include "pc/internal.h"

namespace pc {

volatile std::sig_atomic_t lineHangupSignal = 0;

namespace {

constexpr int kQuietReads = 1024;  // empty reads between system calls while quiet
constexpr int kFlushAt = 8192;     // buffered output that goes out without waiting
constexpr int kBusyPolls = 64;     // polls between reads while the program writes

int stdioFlags[2] = {-1, -1};   // original flags of descriptors 0 and 1

struct sigaction previousHup;

void OnHangup(int sig) {
  lineHangupSignal = 1;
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

FdLine::FdLine(int inFd, int outFd, const LineOptions& options, bool ownsFds)
    : inFd_(inFd), outFd_(outFd), owns_(ownsFds), opt_(options) {
  struct stat st;
  isSocket_ = fstat(outFd_, &st) == 0 && S_ISSOCK(st.st_mode);
  inFlags_ = LineSetNonBlocking(inFd_);
  if (outFd_ != inFd_) outFlags_ = LineSetNonBlocking(outFd_);
  if (opt_.telnet) {
    std::string offer = TelnetOffer();
    std::memcpy(out_, offer.data(), offer.size());
    outLen_ = offer.size();
    Flush();
  }
}

FdLine::~FdLine() {
  FlushFor(2000);
  // A bulletin-board program that handed over its socket goes on using it
  // after the door: it gets it back blocking, as it gave it.
  if (inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
  if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
  if (owns_) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
}

bool FdLine::Connected() const {
  return (connected_ && !lineHangupSignal) || inPos_ < inLen_;
}

void FdLine::Lost() {
  connected_ = false;
  outPos_ = outLen_ = 0;
}

void FdLine::Decode(const uint8_t* in, int n) {
  for (int i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (!opt_.utf8 || (b < 0x80 && utfMore_ == 0)) {
      in_[inLen_++] = b;
      continue;
    }
    if (b >= 0x80 && b < 0xC0 && utfMore_ > 0) {
      utfCode_ = utfCode_ << 6 | (b & 0x3F);
      if (--utfMore_ == 0) {
        int c = Cp437FromUnicode(utfCode_);
        in_[inLen_++] = c < 0 ? '?' : c;
      }
      continue;
    }
    if (utfMore_ > 0) in_[inLen_++] = '?';   // a sequence cut short
    utfMore_ = 0;
    if (b < 0x80) in_[inLen_++] = b;
    else if (b >= 0xF0) { utfCode_ = b & 0x07; utfMore_ = 3; }
    else if (b >= 0xE0) { utfCode_ = b & 0x0F; utfMore_ = 2; }
    else if (b >= 0xC0) { utfCode_ = b & 0x1F; utfMore_ = 1; }
    else in_[inLen_++] = '?';
  }
}

void FdLine::Fill() {
  readCountdown_ = kQuietReads;
  if (!connected_) return;
  // After a read found nothing, the next one waits a moment: a program
  // polling its keyboard in a tight loop would otherwise spend its time in
  // empty reads. A quarter of a millisecond is far below what a caller notices.
  uint64_t now = HostMonotonicNanos();
  if (now < quietUntilNs_) return;
  if (lineHangupSignal || !CarrierPresent()) {
    Lost();
    return;
  }
  // One byte less than in_ holds: a UTF-8 sequence cut short by this
  // block after starting in the previous one gives its '?' as well.
  uint8_t raw[sizeof in_ - 1];
  ssize_t n = read(inFd_, raw, sizeof raw);
  if (n == 0) {
    Lost();   // the caller closed the connection
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Lost();
    else quietUntilNs_ = now + kQuietNs;
    return;
  }
  inPos_ = inLen_ = 0;
  if (opt_.telnet) {
    std::string reply;
    uint8_t data[sizeof in_];
    int count = TelnetReceive(telnet_, raw, n, data, reply);
    Decode(data, count);
    if (!reply.empty() && outLen_ + int(reply.size()) <= kOutSize) {
      std::memcpy(out_ + outLen_, reply.data(), reply.size());
      outLen_ += reply.size();
    }
  } else {
    Decode(raw, n);
  }
  readCountdown_ = 1;   // more may follow at once
}

bool FdLine::Flush() {
  while (outPos_ < outLen_ && connected_) {
    ssize_t n = isSocket_ ? send(outFd_, out_ + outPos_, outLen_ - outPos_, MSG_NOSIGNAL)
                          : write(outFd_, out_ + outPos_, outLen_ - outPos_);
    if (n > 0) {
      outPos_ += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      Lost();   // a failed write: the caller is gone
    }
  }
  if (outPos_ == outLen_) {
    outPos_ = outLen_ = 0;
    return true;
  }
  if (outPos_ > kOutSize / 2) {
    std::memmove(out_, out_ + outPos_, outLen_ - outPos_);
    outLen_ -= outPos_;
    outPos_ = 0;
  }
  return false;
}

// Waits a bounded time for the connection to take what is buffered.
void FdLine::FlushFor(int ms) {
  for (int waited = 0; !Flush() && waited < ms; waited += 20) {
    pollfd p{outFd_, POLLOUT, 0};
    poll(&p, 1, 20);
  }
}

// While the program keeps writing, output gathers into large writes and
// input is looked for now and then; once a poll finds the program quiet
// (nothing written since the last one), everything goes out at once.
void FdLine::Poll() {
  if (wroteSincePoll_) {
    wroteSincePoll_ = false;
    if (outLen_ - outPos_ >= kFlushAt) Flush();
    if (--busyPolls_ > 0) return;
    busyPolls_ = kBusyPolls;
  } else {
    Flush();
  }
  if (inPos_ == inLen_) Fill();
  Flush();   // telnet replies
}

int FdLine::Read(uint8_t* buf, int max) {
  if (inPos_ == inLen_) {
    if (--readCountdown_ > 0) return 0;
    // A program that went quiet without polling still gets its output out.
    if (!wroteSinceRead_ && outLen_ > outPos_) Flush();
    wroteSinceRead_ = false;
    Fill();
  }
  int n = inLen_ - inPos_;
  if (n > max) n = max;
  std::memcpy(buf, in_ + inPos_, n);
  inPos_ += n;
  return n;
}

int FdLine::Write(const uint8_t* buf, int count) {
  if (!connected_ || lineHangupSignal) return count;   // nobody listens: the bytes vanish
  int i = 0;
  for (; i < count; ++i) {
    if (outLen_ + 3 > kOutSize && (Flush(), outLen_ + 3 > kOutSize)) break;
    uint8_t b = buf[i];
    if (opt_.utf8 && b >= 0x80) {
      for (const char* s = Cp437ToUtf8(b); *s; ++s) out_[outLen_++] = *s;
    } else {
      out_[outLen_++] = b;
      if (opt_.telnet && b == kTelnetIac) out_[outLen_++] = b;
    }
  }
  wroteSincePoll_ = wroteSinceRead_ = true;
  if (outLen_ - outPos_ >= kFlushAt) Flush();
  return i;
}

void FdLine::Hangup() {
  if (!connected_) return;
  FlushFor(1000);   // the caller still sees the last words
  DropCarrier();
  connected_ = false;
  inPos_ = inLen_ = 0;
  outPos_ = outLen_ = 0;
}

void FdLine::DropCarrier() {
  if (isSocket_) shutdown(outFd_, SHUT_RDWR);
}

}  // namespace pc
