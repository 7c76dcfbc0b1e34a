// Lines on terminals in raw mode: no echo, no line discipline, no signals
// from keys, 8-bit characters, no output processing and no flow control,
// so that the caller's bytes reach the program as typed and the program's
// bytes leave as written. The settings as they were are kept and put
// back when the line closes, or by LineRestoreTerminals on an emergency.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "pc/line_fd.h"

namespace pc {
namespace {

struct Saved {
  int fd = -1;
  dev_t device = 0;                     // the terminal, shared by its descriptors
  termios settings{};
  volatile std::sig_atomic_t raw = 0;   // settings still to be put back
};
Saved saved[16];

}  // namespace

int LineMakeRaw(int fd) {
  termios t;
  struct stat st;
  if (!isatty(fd) || tcgetattr(fd, &t) != 0 || fstat(fd, &st) != 0) return -1;
  // Standard input and output are often one terminal: its settings are
  // kept once, as they were before either was made raw.
  for (const Saved& s : saved)
    if (s.raw && s.device == st.st_rdev) return -1;
  int slot = 0;
  while (slot < int(std::size(saved)) && saved[slot].raw) ++slot;
  if (slot == int(std::size(saved))) return -1;
  saved[slot].fd = fd;
  saved[slot].device = st.st_rdev;
  saved[slot].settings = t;
  saved[slot].raw = 1;
  t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
  t.c_oflag &= ~tcflag_t(OPOST);
  t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
  return slot;
}

void LineRestoreTerminal(int slot) {
  if (slot < 0 || slot >= int(std::size(saved)) || !saved[slot].raw) return;
  tcsetattr(saved[slot].fd, TCSANOW, &saved[slot].settings);
  saved[slot].raw = 0;
}

void LineRestoreTerminals() {
  for (int slot = 0; slot < int(std::size(saved)); ++slot) LineRestoreTerminal(slot);
}

}  // namespace pc
