// A real serial port: raw mode at the line's speed; the device's DCD is the
// carrier and hanging up lowers its DTR.
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "pc/line_fd.h"

namespace pc {
namespace {

speed_t SpeedOf(uint32_t baud) {
  static const struct { uint32_t baud; speed_t speed; } kSpeeds[] = {
      {300, B300}, {600, B600}, {1200, B1200}, {2400, B2400}, {4800, B4800},
      {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
  for (const auto& s : kSpeeds)
    if (s.baud == baud) return s.speed;
  return B38400;
}

class TtyTransport : public FdTransport {
 public:
  explicit TtyTransport(int fd) : FdTransport(fd, fd, true), fd_(fd) {}

  bool Carrier() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) return true;   // no modem lines (a pty)
    return bits & TIOCM_CAR;
  }
  void Hangup() override {
    int bits = TIOCM_DTR;
    ioctl(fd_, TIOCMBIC, &bits);
  }

 private:
  int fd_;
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
  return std::make_unique<StreamLine>(std::move(transport), opt);
}

}  // namespace pc
