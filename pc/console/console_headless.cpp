// Keys without a terminal: the bytes of the PC_KEYBOARD file or FIFO are
// key presses (00h then a scan code for an extended key). A regular file
// runs out at its end; a FIFO keeps delivering whatever is written to it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pc/console_front.h"

namespace pc::con {
namespace {

int keyFd = -1;
// Our own write end of a FIFO: while it is open, a writer closing its end
// does not turn the FIFO into a permanent end of file (which would make
// every poll return at once).
int fifoKeepFd = -1;

}  // namespace

void KeyboardOpen(const char* path) {
  KeyboardClose();
  if (!path || !*path) return;
  keyFd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (keyFd < 0) return;
  struct stat st {};
  if (fstat(keyFd, &st) == 0 && S_ISFIFO(st.st_mode))
    fifoKeepFd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

void KeyboardClose() {
  if (keyFd >= 0) close(keyFd);
  if (fifoKeepFd >= 0) close(fifoKeepFd);
  keyFd = fifoKeepFd = -1;
}

void KeyboardPoll() {
  if (keyFd < 0) return;
  int room = KeyRoom();
  if (room == 0) return;
  uint8_t buf[kKeyQueueSize];
  ssize_t n = read(keyFd, buf, size_t(room));
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) PushKey(buf[i]);
  } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
    // End of the keys: from now on none are pressed.
    KeyboardClose();
  }
}

int KeyboardFd() { return keyFd; }

}  // namespace pc::con
