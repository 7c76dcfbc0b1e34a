/* The busy-polling reference for the echo figures: descriptor 3 made
   non-blocking and read in a loop that never sleeps, as a DOS door polls
   its port; what comes goes straight back. The fastest possible answer,
   at the cost of a whole core. */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

int main(void) {
  char buf[4096];
  fcntl(3, F_SETFL, fcntl(3, F_GETFL) | O_NONBLOCK);
  for (;;) {
    ssize_t n = read(3, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return 0;
    }
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(3, buf + off, (size_t)(n - off));
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (w <= 0) return 0;
      off += w;
    }
  }
}
