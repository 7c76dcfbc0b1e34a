// The console's files: PC_SCREEN, a dump of the screen (characters as
// UTF-8, then the attributes in hex), and PC_CONSOLE_LOG, every character
// written to the console.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/cp437.h"

namespace pc::con {
namespace {

std::string screenPath;
int logFd = -1;
char logBuf[4096];
size_t logLen = 0;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t k = write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

void FilesOpen(const char* screen, const char* log) {
  screenPath = screen ? screen : "";
  if (log && *log) logFd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void FilesClose() {
  LogFlush();
  if (logFd >= 0) close(logFd);
  logFd = -1;
  screenPath.clear();
}

void LogChar(uint8_t ch) {
  if (logFd < 0) return;
  const char* text;
  char raw[2] = {char(ch), 0};
  if (ch == 7 || ch == 8 || ch == 10 || ch == 13)
    text = raw;
  else
    text = Cp437ToUtf8(ch);
  while (*text) {
    if (logLen == sizeof logBuf) LogFlush();
    logBuf[logLen++] = *text++;
  }
}

void LogFlush() {
  if (logFd >= 0 && logLen > 0) WriteAll(logFd, logBuf, logLen);
  logLen = 0;
}

bool WriteScreenDump(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  const uint16_t* cells = ScreenCells();
  std::string out;
  out.reserve(kScreenCols * kScreenRows * 6);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) out += Cp437ToUtf8(uint8_t(cells[r * kScreenCols + c]));
    out += '\n';
  }
  out += '\n';
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      uint8_t a = uint8_t(cells[r * kScreenCols + c] >> 8);
      out += kHex[a >> 4];
      out += kHex[a & 15];
    }
    out += '\n';
  }
  // Written beside the target and renamed over it, so a reader never
  // sees half a dump. The temporary file is always a new one: whatever
  // lies at its name (a stale dump, a planted link) is removed, not
  // written through, and one that appears again in between is refused.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, out.data(), out.size());
  ok = close(fd) == 0 && ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

void DumpScreen() {
  if (!screenPath.empty()) WriteScreenDump(screenPath);
}

}  // namespace pc::con
