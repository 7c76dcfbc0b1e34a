/* The reference for a paced line's CPU: writes on descriptor 3 at a
   line's rate, a burst of a 16550A FIFO's worth of characters per wake,
   and sleeps to the next burst's time in between, as a driver that keeps
   a FIFO filled would. Arguments: the baud rate and the characters per
   wake (10 bits a character, 8N1). Ends when the caller hangs up. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  long baud = argc > 1 ? atol(argv[1]) : 38400;
  long burst = argc > 2 ? atol(argv[2]) : 16;
  char buf[4096];
  if (baud <= 0 || burst <= 0 || burst > (long)sizeof buf) return 2;
  memset(buf, 'x', (size_t)burst);
  signal(SIGPIPE, SIG_IGN);
  const long long step = 10LL * 1000000000LL * burst / baud;   /* ns a burst takes */
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  for (;;) {
    for (long off = 0; off < burst;) {
      ssize_t w = write(3, buf + off, (size_t)(burst - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      off += w;
    }
    long long ns = at.tv_nsec + step;
    at.tv_sec += ns / 1000000000LL;
    at.tv_nsec = ns % 1000000000LL;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, NULL) == EINTR) {
    }
  }
}
