/* The blocking reference for the echo figures: what the caller sends on
   descriptor 3 goes straight back; between keys the program sleeps in
   read(2), as a program written for one connection would. */
#include <errno.h>
#include <unistd.h>

int main(void) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(3, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(3, buf + off, (size_t)(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return 0;
      off += w;
    }
  }
}
