// Host directory, session start and stop, and the line's reading and
// writing for the benchmarks.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include "bench/bench.h"

namespace bench {

volatile std::sig_atomic_t interrupted = 0;

namespace {

void OnInterrupt(int) { interrupted = 1; }

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  return bool(f);
}

}  // namespace

void InstallInterruptHandler() {
  struct sigaction sa {};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

std::string MakeHostDir(int players) {
  char tmpl[] = "/tmp/oakvault-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  std::string dir = std::string(tmpl) + "/";
  std::string rec(236 * size_t(players + 1), '\0');
  bool ok = true;
  for (int n = 1; n <= players; ++n) {
    size_t at = 236 * size_t(n - 1);
    for (int i = 0; i < 4; ++i) rec[at + 109 + i] = char((1000u >> (8 * i)) & 0xFF);   // gold
    rec[at + 127] = 5;   // level
    std::string name = "Bench" + std::to_string(n);
    ok &= WriteFile(dir + "#" + name + ".act", "0\r\n0\r\n0\r\n0\r\n0\r\n9\r\n");
    ok &= WriteFile(dir + "INFO." + std::to_string(n),
                    std::to_string(n - 1) + "\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\n" + name +
                        "\r\nBen\r\nCh\r\n1\r\n38400\r\n0\r\nINTERNAL\r\nBench edition\r\n"
                        "CLEAN MODE OFF\r\n");
  }
  ok &= WriteFile(dir + "PLAYER.DAT", rec);
  ok &= WriteFile(dir + "OV.cfg", dir + "\r\n" + dir + "\r\n");
  ok &= WriteFile(dir + "Int.dat", "5\r\n");
  if (!ok) {
    RemoveDir(dir);
    return "";
  }
  return dir;
}

void RemoveDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

bool StartSession(Session& s, const std::string& dir, int node) {
  int sv[2];
  // Close-on-exec on both ends: no session inherits another one's line,
  // so each sees its caller hang up when the benchmark closes it.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(sv[0]);
    close(sv[1]);
    return false;
  }
  if (pid == 0) {
    if (sv[1] == 3) fcntl(3, F_SETFD, 0);
    else if (dup2(sv[1], 3) < 0) _exit(127);
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("PC_COM1", "fd:3", 1);
    setenv("PC_CONSOLE", "none", 1);
    std::string nodeText = std::to_string(node);
    execl(OAKVAULT_BIN, "OakVault", nodeText.c_str(), dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(sv[1]);
  s.pid = pid;
  s.sock = sv[0];
  fcntl(s.sock, F_SETFL, O_NONBLOCK);
  return true;
}

void StopSessions(std::vector<Session>& sessions, int graceMs) {
  for (Session& s : sessions)
    if (s.sock >= 0) {
      close(s.sock);
      s.sock = -1;
    }
  auto end = Clock::now() + std::chrono::milliseconds(graceMs);
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (Session& s : sessions) {
      if (s.pid <= 0) continue;
      int status;
      if (waitpid(s.pid, &status, WNOHANG) == s.pid) s.pid = -1;
      else waiting = true;
    }
    if (!waiting || Clock::now() > end) break;
    usleep(20000);
  }
  for (Session& s : sessions)
    if (s.pid > 0) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, nullptr, 0);
      s.pid = -1;
    }
}

bool WithSessions(int n, const SessionBody& body) {
  std::string dir = MakeHostDir(n);
  if (dir.empty()) return false;
  std::vector<Session> sessions(static_cast<size_t>(n));
  bool ok = body(sessions, dir) && !interrupted;
  StopSessions(sessions, 10000);
  RemoveDir(dir);
  return ok;
}

size_t Pump(Session& s, int timeoutMs) {
  pollfd p{s.sock, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return 0;
  char buf[65536];
  ssize_t n = read(s.sock, buf, sizeof buf);
  if (n <= 0) return 0;
  s.seen.append(buf, size_t(n));
  return size_t(n);
}

void PumpAll(std::vector<Session>& sessions, int timeoutMs) {
  std::vector<pollfd> fds;
  for (Session& s : sessions) fds.push_back(pollfd{s.sock, POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents & POLLIN) Pump(sessions[i], 0);
}

bool WaitFor(Session& s, const std::string& text, size_t from, int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (s.seen.find(text, from) == std::string::npos) {
    if (interrupted) return false;
    if (Clock::now() > end) {
      std::string esc;
      for (char c : text) esc += c == '\b' ? std::string("\\b") : std::string(1, c);
      std::fprintf(stderr, "no \"%s\" from session %d within %d ms\n", esc.c_str(), int(s.pid),
                   timeoutMs);
      if (getenv("BENCH_DEBUG")) {
        std::string tail = s.seen.substr(s.seen.size() > 400 ? s.seen.size() - 400 : 0);
        for (char& c : tail)
          if (c == 27) c = '^';
        std::fprintf(stderr, "---\n%s\n---\n", tail.c_str());
      }
      return false;
    }
    Pump(s, 50);
  }
  return true;
}

void Send(Session& s, const std::string& keys) {
  size_t off = 0;
  auto end = Clock::now() + std::chrono::seconds(30);
  while (off < keys.size() && Clock::now() < end && !interrupted) {
    ssize_t n = write(s.sock, keys.data() + off, keys.size() - off);
    if (n > 0) off += size_t(n);
    else Pump(s, 5);   // let the session drain its output so it can read ours
  }
}

uint64_t CpuNs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  f >> ns;
  return ns;
}

namespace {

// The sum of the kB figures of the lines that start with one of the names.
long ProcKb(pid_t pid, const char* file, std::initializer_list<const char*> names) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  long kb = 0;
  while (std::getline(f, line))
    for (const char* name : names)
      if (line.rfind(name, 0) == 0) kb += std::atol(line.c_str() + std::strlen(name));
  return kb;
}

}  // namespace

long RssKb(pid_t pid) { return ProcKb(pid, "status", {"VmRSS:"}); }

long PrivateKb(pid_t pid) { return ProcKb(pid, "smaps_rollup", {"Private_Clean:", "Private_Dirty:"}); }

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace bench
