// Key to echo through the lines a caller reaches over the network: the
// telnet line (listen:PORT,telnet) and the web line (listen:PORT,web,
// where the caller's keys and the echoes travel in WebSocket frames), at
// the deposit prompt as in the session benchmark.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

// Times single keys over a real TCP connection to a program that listens by itself, first as
// telnet, then as web. Start launches it, connects and, for web, completes the upgrade; KeyToEcho
// then walks to the deposit prompt and times each digit. The Net functions hide the framing, so
// the same dialogue serves both lines and searches plain text in seen. Each kind gets its own
// directory and process, which are cleaned up even when a step fails.
constexpr int kKeys = 50;

struct NetCaller {
  Session s;         // seen holds what the program sent, without framing
  bool web = false;
  std::string raw;   // web: received bytes not yet taken apart into frames
};

// A loopback port free now: the kernel's pick, given up for the program.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// The server's frames are unmasked: their payloads go to seen.
void Unframe(NetCaller& c) {
  for (;;) {
    if (c.raw.size() < 2) return;
    // Lengths up to 125 sit in the second byte itself. 126 means that two more bytes hold the
    // length, high byte first: 01 2C is 300, with a head of 4 bytes. 127 means eight more bytes.
    size_t len = uint8_t(c.raw[1]) & 0x7F, head = 2;
    if (len == 126) {
      if (c.raw.size() < 4) return;
      len = size_t(uint8_t(c.raw[2])) << 8 | uint8_t(c.raw[3]);
      head = 4;
    } else if (len == 127) {
      if (c.raw.size() < 10) return;
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | uint8_t(c.raw[i]);
      head = 10;
    }
    if (c.raw.size() < head + len) return;
    // The low four bits are the frame's opcode. Only binary frames (2) reach seen; others are
    // dropped whole.
    if ((uint8_t(c.raw[0]) & 0x0F) == 2) c.s.seen.append(c.raw, head, len);
    c.raw.erase(0, head + len);
  }
}

// The socket is blocking here, so read is called only after poll has reported something. For web
// the result counts raw bytes, so it can be above 0 while seen has not grown.
size_t PumpNet(NetCaller& c, int timeoutMs) {
  if (!c.web) return Pump(c.s, timeoutMs);
  pollfd p{c.s.sock, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  char buf[65536];
  ssize_t n = read(c.s.sock, buf, sizeof buf);
  if (n <= 0) return 0;
  c.raw.append(buf, size_t(n));
  Unframe(c);
  return size_t(n);
}

bool WaitNet(NetCaller& c, const std::string& text, size_t from, int timeoutMs = 10000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (c.s.seen.find(text, from) == std::string::npos) {
    if (interrupted || Clock::now() > end) {
      std::fprintf(stderr, "no \"%s\" through the %s line\n", text.c_str(), c.web ? "web" : "telnet");
      return false;
    }
    PumpNet(c, 50);
  }
  return true;
}

void SendNet(NetCaller& c, const std::string& keys) {
  std::string out = keys;
  if (c.web) {   // one masked binary frame
    const char mask[4] = {0x5A, 0x21, 0x7E, 0x03};
    // The length shares its byte with the mask bit, so keys must stay below 126 characters. For
    // "7" the frame is 82 81, the four mask bytes, then 37 ^ 5A = 6D.
    out = {char(0x82), char(0x80 | keys.size())};
    out.append(mask, 4);
    for (size_t i = 0; i < keys.size(); ++i) out += char(keys[i] ^ mask[i & 3]);
  }
  // An incomplete write raises the shared interrupt flag, so the wait that follows gives up
  // instead of running to its time-out.
  if (write(c.s.sock, out.data(), out.size()) != ssize_t(out.size())) interrupted = 1;
}

// Starts OakVault on the line and connects to it as the caller.
bool Start(NetCaller& c, const std::string& dir, const std::string& kind) {
  int port = FreePort();
  if (port == 0) return false;
  // The web line gives its session only to the caller with the run's token.
  const std::string token = "bench-caller-token";
  std::string setting = "listen:127.0.0.1:" + std::to_string(port) + "," + kind;
  if (kind == "web") setting += ",token=" + token;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("PC_COM1", setting.c_str(), 1);
    setenv("PC_CONSOLE", "none", 1);
    execl(OAKVAULT_BIN, "OakVault", "1", dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  c.s.pid = pid;
  c.web = kind == "web";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  auto end = Clock::now() + std::chrono::seconds(10);
  while (c.s.sock < 0 && Clock::now() < end && !interrupted) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      c.s.sock = fd;
    } else {
      close(fd);
      usleep(10000);
    }
  }
  if (c.s.sock < 0) return false;
  int one = 1;
  setsockopt(c.s.sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!c.web) return true;
  std::string upgrade = "GET /session?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
  if (write(c.s.sock, upgrade.data(), upgrade.size()) != ssize_t(upgrade.size())) return false;
  // The answer's head arrives as plain bytes; frames follow it.
  while (c.raw.find("\r\n\r\n") == std::string::npos) {
    pollfd p{c.s.sock, POLLIN, 0};
    char buf[4096];
    if (poll(&p, 1, 10000) <= 0) return false;
    ssize_t n = read(c.s.sock, buf, sizeof buf);
    if (n <= 0) return false;
    c.raw.append(buf, size_t(n));
  }
  if (c.raw.rfind("HTTP/1.1 101", 0) != 0) return false;
  c.raw.erase(0, c.raw.find("\r\n\r\n") + 4);
  Unframe(c);
  return true;
}

bool KeyToEcho(NetCaller& c, std::vector<double>& lat) {
  if (!WaitNet(c, "Welcome back", 0)) return false;
  SendNet(c, " ");
  if (!WaitNet(c, "Quit", 0)) return false;
  size_t mark = c.s.seen.size();
  SendNet(c, "M");
  if (!WaitNet(c, "Quit", mark)) return false;
  mark = c.s.seen.size();
  SendNet(c, "D");
  if (!WaitNet(c, "(1 for All)", mark)) return false;
  // Takes in whatever still follows the prompt, so that it does not land after the first mark and
  // pass for an echo.
  PumpNet(c, 100);
  for (int i = 0; i < kKeys; ++i) {
    mark = c.s.seen.size();
    auto sent = Clock::now();
    SendNet(c, "7");
    if (!WaitNet(c, "7", mark)) return false;
    lat.push_back(Milliseconds(Clock::now() - sent));
    mark = c.s.seen.size();
    // The backspace, which is not timed, takes the digit away again, so each of the 50 keys meets
    // an empty field.
    SendNet(c, "\b");
    if (!WaitNet(c, "\b \b", mark)) return false;
  }
  mark = c.s.seen.size();
  SendNet(c, "\r");
  return WaitNet(c, "Press any key", mark);
}

}  // namespace

int RunLineBench() {
  std::printf("Key to echo through the network lines (%d keys at the deposit prompt)\n", kKeys);
  int rc = 0;
  for (const char* kind : {"telnet", "web"}) {
    std::string dir = MakeHostDir(1);
    std::vector<Session> sessions(1);
    NetCaller c;
    std::vector<double> lat;
    bool ok = !dir.empty() && Start(c, dir, kind) && KeyToEcho(c, lat);
    // Copied on failure too: StopSessions takes a vector, and it needs the pid and socket however
    // far Start came.
    sessions[0] = c.s;
    StopSessions(sessions, 10000);
    RemoveDir(dir);
    if (!ok || lat.empty()) {
      std::fprintf(stderr, "line benchmark failed on the %s line\n", kind);
      rc = 1;
      continue;
    }
    // Median has to run first: it sorts lat, which makes the last element the worst.
    double median = Median(lat), worst = lat.back();
    std::printf("  %-6s line: median %.3f ms, worst %.3f ms\n", kind, median, worst);
  }
  return rc;
}

}  // namespace bench
