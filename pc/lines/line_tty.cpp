// A real serial port: raw mode at the line's speed; the device's DCD is the
// carrier and hanging up lowers its DTR. Its modem lines are the UART's
// (CTS, DSR, RI and DCD in, DTR and RTS out), the UART's divisor and LCR
// set its speed and frame, and a break lasts as long as LCR's break bit is
// set (TIOCSBRK when it begins, TIOCCBRK when it ends). A pseudo-terminal
// has no modem lines (TIOCMGET fails): the UART's modem inputs then follow
// the carrier.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "pc/clock.h"
#include "pc/line_fd.h"

namespace pc {
namespace {

// The nearest speed the device knows at or below baud (50 at the least).
speed_t SpeedOf(uint32_t baud) {
  static const struct { uint32_t baud; speed_t speed; } kSpeeds[] = {
      {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
      {4800, B4800}, {2400, B2400}, {1800, B1800}, {1200, B1200}, {600, B600}, {300, B300},
      {200, B200}, {150, B150}, {134, B134}, {110, B110}, {75, B75}, {50, B50}};
  for (const auto& s : kSpeeds)
    if (baud >= s.baud) return s.speed;
  return B50;
}

class TtyTransport : public FdTransport {
 public:
  explicit TtyTransport(int fd) : FdTransport(fd, fd, true), fd_(fd) {}
  // A break still held when the line goes does not outlive it.
  ~TtyTransport() override { SetBreak(false, 0); }

  bool Carrier() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;   // no modem lines (a pty)
    return bits & TIOCM_CAR;
  }
  void Hangup() override {
    SetBreak(false, 0);
    int bits = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &bits);
  }
  // The characters still queued go out first, as they would from a UART
  // before its line is held in the spacing state. The break lasts on the
  // device at least as long as the program held it: a program that polls
  // the UART runs faster than a PC's bus, and its machine time ahead of
  // the host's, so the end waits for the host to catch up (a second at
  // the most).
  void SetBreak(bool on, uint64_t heldNs) override {
    if (on == breakOn_) return;
    breakOn_ = on;
    if (on) {
      tcdrain(fd_);
      breakSince_ = HostMonotonicNanos();
    } else {
      uint64_t wall = HostMonotonicNanos() - breakSince_;
      uint64_t wait = heldNs > wall ? std::min<uint64_t>(heldNs - wall, 1000000000) : 0;
      if (wait) {
        timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
      }
    }
    ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
  }
  int ModemInputs() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return -1;
    return ((bits & TIOCM_CTS) ? 0x10 : 0) | ((bits & TIOCM_DSR) ? 0x20 : 0) |
           ((bits & TIOCM_RNG) ? 0x40 : 0) | ((bits & TIOCM_CAR) ? 0x80 : 0);
  }
  void SetModemOutputs(bool dtr, bool rts) override {
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
    if (on) ioctl(fd_, TIOCMBIS, &on);
    if (off) ioctl(fd_, TIOCMBIC, &off);
  }
  void SetFrame(uint32_t baud, int dataBits, bool parity, bool even, int stopBits) override {
    termios t;
    if (tcgetattr(fd_, &t) != 0) return;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    t.c_cflag |= kSizes[(dataBits - 5) & 3];
    if (parity) t.c_cflag |= even ? PARENB : PARENB | PARODD;
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    cfsetspeed(&t, SpeedOf(baud));
    tcsetattr(fd_, TCSANOW, &t);
  }

 private:
  int fd_;
  bool breakOn_ = false;      // the device's line held in the spacing state
  uint64_t breakSince_ = 0;   // host time the break began
};

}  // namespace

std::unique_ptr<Line> OpenTtyLine(const std::string& device, const LineOptions& opt,
                                  std::string& error) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + device + ": " + std::strerror(errno);
    return nullptr;
  }
  termios t;
  if (tcgetattr(fd, &t) != 0) {
    error = device + " is not a terminal";
    close(fd);
    return nullptr;
  }
  // The transport makes it raw and puts its settings back at the end.
  auto transport = std::make_unique<TtyTransport>(fd);
  tcgetattr(fd, &t);
  t.c_cflag |= CLOCAL | CREAD;   // carrier is watched through TIOCMGET instead
  cfsetspeed(&t, SpeedOf(opt.baud));
  tcsetattr(fd, TCSANOW, &t);
  // A device without hardware flow control does not hold the caller back.
  LineOptions lineOpt = opt;
  if (!(t.c_cflag & CRTSCTS)) lineOpt.noflow = true;
  return std::make_unique<StreamLine>(std::move(transport), lineOpt);
}

}  // namespace pc
