// Benchmark of a remote session over a socket (run by `make bench`):
//   1. CPU used by a session that waits 10 seconds at the main menu;
//   2. the time from a key sent by the caller to its echo;
//   3. the output rate a session delivers to the caller, and CPU per character.
// The caller is this program, on the other end of a socketpair handed to
// OakVault as PC_COM1=fd:3.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string g_seen;   // everything the caller has received
int g_sock = -1;
pid_t g_child = -1;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
}

// Reads what is there within timeoutMs; returns the number of bytes read.
size_t Pump(int timeoutMs) {
  pollfd p{g_sock, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  char buf[65536];
  ssize_t n = read(g_sock, buf, sizeof buf);
  if (n <= 0) return 0;
  g_seen.append(buf, size_t(n));
  return size_t(n);
}

bool WaitFor(const std::string& text, size_t from, int timeoutMs = 10000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (g_seen.find(text, from) == std::string::npos) {
    if (Clock::now() > end) return false;
    Pump(50);
  }
  return true;
}

void Send(const std::string& keys) {
  size_t off = 0;
  while (off < keys.size()) {
    ssize_t n = write(g_sock, keys.data() + off, keys.size() - off);
    if (n > 0) {
      off += size_t(n);
    } else {
      Pump(5);  // let the session drain its output so it can read ours
    }
  }
}

// CPU time of the session process in nanoseconds.
uint64_t ChildCpuNs() {
  std::ifstream f("/proc/" + std::to_string(g_child) + "/schedstat");
  uint64_t ns = 0;
  f >> ns;
  return ns;
}

std::string MakeHostDir() {
  char tmpl[] = "/tmp/oakvault-bench-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  dir += "/";
  std::string rec(236 * 2, '\0');
  auto put32 = [&](size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) rec[at + i] = char((uint32_t(v) >> (8 * i)) & 0xFF);
  };
  put32(109, 1000);   // gold
  rec[127] = 5;       // level
  WriteFile(dir + "PLAYER.DAT", rec);
  WriteFile(dir + "OV.cfg", dir + "\r\n" + dir + "\r\n");
  WriteFile(dir + "Int.dat", "5\r\n");
  WriteFile(dir + "#Bench.act", "0\r\n0\r\n0\r\n0\r\n0\r\n9\r\n");
  WriteFile(dir + "INFO.1",
            "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\nBench\r\nBen\r\nCh\r\n1\r\n38400\r\n"
            "0\r\nINTERNAL\r\nBench edition\r\nCLEAN MODE OFF\r\n");
  return dir;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  std::string dir = MakeHostDir();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 1;
  g_child = fork();
  if (g_child == 0) {
    close(sv[0]);
    if (sv[1] != 3) {
      dup2(sv[1], 3);
      close(sv[1]);
    }
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("PC_COM1", "fd:3", 1);
    setenv("PC_CONSOLE", "none", 1);
    execl(OAKVAULT_BIN, "OakVault", "1", dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(sv[1]);
  g_sock = sv[0];
  fcntl(g_sock, F_SETFL, O_NONBLOCK);

  if (!WaitFor("Welcome back", 0)) {
    std::fprintf(stderr, "session did not start\n");
    return 1;
  }
  Send(" ");
  if (!WaitFor("Quit", 0)) return 1;
  Pump(200);

  // 1. Idle CPU at the main menu prompt.
  uint64_t cpu0 = ChildCpuNs();
  auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(10)) Pump(100);
  double idleCpu = double(ChildCpuNs() - cpu0) / 1e9 / 10.0 * 100.0;

  // 2. Key-to-echo latency at the deposit prompt (ReadLine echoes).
  size_t mark = g_seen.size();
  Send("M");
  if (!WaitFor("Quit", mark)) return 1;
  mark = g_seen.size();
  Send("D");
  if (!WaitFor("(1 for All)", mark)) return 1;
  Pump(100);
  std::vector<double> lat;
  for (int i = 0; i < 50; ++i) {
    mark = g_seen.size();
    auto s = Clock::now();
    Send("7");
    while (g_seen.find('7', mark) == std::string::npos) Pump(1000);
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    mark = g_seen.size();
    Send("\b");
    WaitFor("\b \b", mark);
  }
  std::sort(lat.begin(), lat.end());
  mark = g_seen.size();
  Send("\r");
  if (!WaitFor("Press any key", mark)) return 1;
  mark = g_seen.size();
  Send(" Q");
  Pump(300);

  // 3. Output rate: every unknown key redraws the main menu. Keys go in
  // batches that fit the session's 2048-byte input ring (no flow control).
  const int batches = 6, perBatch = 1000;
  size_t before = g_seen.size();
  uint64_t cpu0b = ChildCpuNs();
  auto s = Clock::now();
  for (int b = 0; b < batches; ++b) {
    size_t from = g_seen.size();
    Send(std::string(perBatch, 'X'));
    size_t menus = 0, at = from;
    while (menus < size_t(perBatch)) {
      size_t hit = g_seen.find("Oak Vault Menu", at);
      if (hit == std::string::npos) {
        if (Pump(2000) == 0) break;
        continue;
      }
      ++menus;
      at = hit + 1;
    }
  }
  while (Pump(20) > 0) {
  }
  double secs = std::chrono::duration<double>(Clock::now() - s).count();
  size_t bytes = g_seen.size() - before;
  double cpuNs = double(ChildCpuNs() - cpu0b);

  if (getenv("BENCH_DEBUG")) {
    std::string tail = g_seen.substr(before > 600 ? before - 600 : 0);
    for (char& c : tail) if (c == 27) c = '^';
    std::fprintf(stderr, "---\n%s\n---\n", tail.c_str());
  }
  Send("Q");
  int status = 0;
  for (int i = 0; i < 100 && waitpid(g_child, &status, WNOHANG) == 0; ++i) Pump(50);

  std::printf("Remote session benchmark (socket, UART back-end)\n");
  std::printf("  CPU while waiting 10 s at a key prompt: %.3f %% of one core\n", idleCpu);
  std::printf("  key to echo: median %.3f ms, worst %.3f ms (50 keys)\n", lat[lat.size() / 2],
              lat.back());
  std::printf("  output: %zu characters in %.3f s = %.0f characters/s (%.1fx a 115200-baud line)\n",
              bytes, secs, double(bytes) / secs, double(bytes) / secs / 11520.0);
  std::printf("  CPU per character: %.0f ns\n", cpuNs / double(bytes));
  std::string cleanup = "rm -rf '" + dir + "'";
  if (std::system(cleanup.c_str()) != 0) return 1;
  return 0;
}
