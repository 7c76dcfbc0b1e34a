// Host directory, session start and stop, and the line's reading and
// writing for the benchmarks.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <thread>

#include "bench/bench.h"

namespace bench {

// Runs OakVault or a reference program as a child process at the far end of a socket and measures
// it from this end. Spawn makes the wire, forks, and leaves the pid and the near socket in a
// Session. Pump then appends what arrives to its seen string, and WaitFor searches that string
// from a mark taken before the keys were sent. The key and menu helpers are built on Send and
// WaitFor; the /proc readers and core pinning supply the rest of the figures. The interrupted flag
// is shared by the waiting loops, which give up once a signal sets it, so that WithSessions can
// still stop the children and remove the directory.
volatile std::sig_atomic_t interrupted = 0;

namespace {

// Only stores a flag, which is what a signal handler may do at any moment; the loops look at it
// between their short waits.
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
  // With SIGPIPE ignored, writing to a session that has ended returns an error instead of killing
  // the benchmark before its cleanup.
  signal(SIGPIPE, SIG_IGN);
}

std::string MakeHostDir(int players) {
  char tmpl[] = "/tmp/oakvault-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  std::string dir = std::string(tmpl) + "/";
  // Records are 236 bytes, and node n owns the one at 236 * (n - 1); one zeroed record more than
  // there are players follows the last.
  std::string rec(236 * size_t(players + 1), '\0');
  bool ok = true;
  for (int n = 1; n <= players; ++n) {
    size_t at = 236 * size_t(n - 1);
    // Stores 1000 as four bytes, lowest first: 0x3E8 becomes E8 03 00 00.
    for (int i = 0; i < 4; ++i) rec[at + 109 + i] = char((1000u >> (8 * i)) & 0xFF);   // gold
    rec[at + 127] = 5;   // level
    // Names that stay distinct in the eight characters a DOS file name
    // keeps of them (the account's lock file is named so).
    std::string name = "Ben" + std::to_string(n);
    ok &= WriteFile(dir + "#" + name + ".act", "0\r\n0\r\n0\r\n0\r\n0\r\n9\r\n");
    // The first line holds n - 1, the same zero-based index that placed this node's record in rec,
    // so the two must change together.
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

// Accepts the empty name that MakeHostDir returns on failure. Errors land in ec and are dropped,
// so cleanup does not throw.
void RemoveDir(const std::string& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

const char* WireName(Wire w) { return w == Wire::kTcp ? "TCP" : "socket pair"; }

// On failure both descriptors are -1 and nothing stays open; on success the caller owns both.
bool MakeWire(Wire w, int& mine, int& theirs) {
  mine = theirs = -1;
  if (w == Wire::kSocketPair) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    mine = sv[0];
    theirs = sv[1];
  } else {
    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The address has port 0, so bind lets the kernel pick a free port and getsockname writes it
    // back into a for the connect below.
    bool ok = lfd >= 0 && bind(lfd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
              listen(lfd, 1) == 0 && getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (ok) {
      mine = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // One thread can connect and then accept, because the kernel completes the connection into
      // the listener's backlog without waiting for accept4.
      ok = mine >= 0 && connect(mine, reinterpret_cast<sockaddr*>(&a), len) == 0;
      if (ok) theirs = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      ok = ok && theirs >= 0;
    }
    if (lfd >= 0) close(lfd);
    if (!ok) {
      if (mine >= 0) close(mine);
      if (theirs >= 0) close(theirs);
      mine = theirs = -1;
      return false;
    }
    int one = 1;
    setsockopt(mine, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(theirs, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Only the benchmark's end becomes non-blocking, which Send relies on to get control back when
  // the line is full. The program's end stays blocking.
  fcntl(mine, F_SETFL, O_NONBLOCK);
  return true;
}

namespace {

// Forks and runs argv in dir with theirs as fd 3 (and tty, when given, as
// its standard input, output and error).
bool Spawn(Session& s, Wire wire, const std::vector<std::string>& argv, const std::string& dir,
           const std::vector<std::pair<std::string, std::string>>& env, int tty) {
  int mine, theirs;
  if (!MakeWire(wire, mine, theirs)) return false;
  pid_t pid = fork();
  if (pid < 0) {
    close(mine);
    close(theirs);
    return false;
  }
  if (pid == 0) {
    // Both ends are close-on-exec. dup2 gives a copy without that flag, but does nothing when the
    // descriptor is already 3, so there the flag must be cleared by hand or the program would
    // start without its line.
    if (theirs == 3) fcntl(3, F_SETFD, 0);
    else if (dup2(theirs, 3) < 0) _exit(127);
    if (tty >= 0) {
      // A process can take a controlling terminal only as leader of a session that has none, so
      // setsid must come before TIOCSCTTY.
      setsid();
      ioctl(tty, TIOCSCTTY, 0);
      for (int fd = 0; fd <= 2; ++fd) dup2(tty, fd);
    }
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit rather than exit, so that the child does not flush stdio buffers copied from the
    // parent and print their text twice.
    _exit(127);
  }
  // The parent must drop its copy of the child's end; otherwise the line would not read as closed
  // when the program ends.
  close(theirs);
  s.pid = pid;
  s.sock = mine;
  return true;
}

}  // namespace

bool StartSession(Session& s, const std::string& dir, int node, const Launch& how) {
  std::vector<std::pair<std::string, std::string>> env = {{"PC_COM1", how.line}};
  if (how.tty < 0) env.push_back({"PC_CONSOLE", "none"});
  else env.push_back({"TERM", "xterm"});
  // BENCH_OAKVAULT runs another build (or a profiler's wrapper) instead.
  const char* program = getenv("BENCH_OAKVAULT");
  // An empty BENCH_OAKVAULT counts as unset.
  if (!program || !*program) program = OAKVAULT_BIN;
  return Spawn(s, how.wire, {program, std::to_string(node), dir}, dir, env, how.tty);
}

bool StartReference(Session& s, const char* path, Wire wire, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(s, wire, argv, "", {}, -1);
}

// Closes every line first, so that the sessions wind down side by side and share one grace period
// instead of each having its own. Slots that were never started hold -1 in both fields and are
// passed over.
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
      // A reaped pid is set to -1 at once, so that neither a later pass nor the SIGKILL below can
      // reach a process that has since been given the same number.
      if (waitpid(s.pid, &status, WNOHANG) == s.pid) s.pid = -1;
      else waiting = true;
    }
    if (!waiting || Clock::now() > end) break;
    usleep(20000);
  }
  for (Session& s : sessions)
    if (s.pid > 0) {
      kill(s.pid, SIGKILL);
      // Blocks without a time limit, after SIGKILL, so that no zombie is left.
      waitpid(s.pid, nullptr, 0);
      s.pid = -1;
    }
}

bool WithSessions(int n, const SessionBody& body, int references) {
  std::string dir = MakeHostDir(n);
  if (dir.empty()) return false;
  std::vector<Session> sessions(static_cast<size_t>(n + references));
  // An interrupt makes the run fail even when the body returned true; the cleanup below happens
  // either way.
  bool ok = body(sessions, dir) && !interrupted;
  StopSessions(sessions, 10000);
  RemoveDir(dir);
  return ok;
}

// A result of 0 stands for a time-out, a closed line and a read error alike, so callers cannot
// tell them apart. One call makes a single read of at most 64 kB.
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
  // fds and sessions share their indices. A slot without a line has descriptor -1, which poll
  // skips.
  for (Session& s : sessions) fds.push_back(pollfd{s.sock, POLLIN, 0});
  if (poll(fds.data(), fds.size(), timeoutMs) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i)
    if (fds[i].revents & POLLIN) Pump(sessions[i], 0);
}

// Searches before it looks at the clock, so text already received after from counts at once. The
// search restarts at from after each read, so text split over two reads is still found.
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
    // Short waits keep the interrupt flag and the deadline checked about every 50 ms, even on a
    // silent line.
    Pump(s, 50);
  }
  return true;
}

// Gives up after 30 seconds or on an interrupt without telling the caller; the missing answer then
// shows up in the WaitFor that follows.
void Send(Session& s, const std::string& keys) {
  size_t off = 0;
  auto end = Clock::now() + std::chrono::seconds(30);
  while (off < keys.size() && Clock::now() < end && !interrupted) {
    ssize_t n = write(s.sock, keys.data() + off, keys.size() - off);
    if (n > 0) off += size_t(n);
    else Pump(s, 5);   // let the session drain its output so it can read ours
  }
}

bool RaiseFileLimit(int sessions) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  // Two descriptors a session plus 64 spare: 255 sessions ask for 574.
  rlim_t need = rlim_t(sessions) * 2 + 64;
  if (rl.rlim_cur >= need) return true;
  rl.rlim_cur = std::min(need, rl.rlim_max);
  return setrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur >= need;
}

namespace {

cpu_set_t allowedCores;
bool allowedKept = false;

}  // namespace

std::vector<int> Cores() {
  std::vector<int> cores;
  // The mask is read once and kept, since after Pin the kernel would report only the pinned core.
  // Cores must therefore run before the first Pin, or Unpin has nothing right to restore.
  if (!allowedKept) {
    if (sched_getaffinity(0, sizeof allowedCores, &allowedCores) != 0) return cores;
    allowedKept = true;
  }
  for (int core = 0; core < CPU_SETSIZE; ++core)
    if (CPU_ISSET(core, &allowedCores)) cores.push_back(core);
  return cores;
}

bool Pin(pid_t pid, int core) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(core, &one);
  return sched_setaffinity(pid, sizeof one, &one) == 0;
}

void Unpin() {
  if (allowedKept) sched_setaffinity(0, sizeof allowedCores, &allowedCores);
}

namespace {

// Idle time of each core so far, in the units of /proc/stat.
std::vector<uint64_t> IdleTicks() {
  std::ifstream f("/proc/stat");
  std::vector<uint64_t> idle;
  std::string line;
  while (std::getline(f, line)) {
    unsigned core;
    unsigned long long user, nice, sys, idl;
    if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu", &core, &user, &nice, &sys, &idl) != 5)
      continue;
    if (idle.size() <= core) idle.resize(core + 1, 0);
    idle[core] = idl;
  }
  return idle;
}

}  // namespace

// Takes two readings of the idle counters 300 ms apart and ranks the cores by how much each one
// grew. The stable sort leaves ties in core order. With a single core the benchmark and the
// programs share it, and the spinner stays -1.
Placement QuietPlacement() {
  std::vector<int> cores = Cores();
  std::vector<uint64_t> before = IdleTicks();
  usleep(300000);
  std::vector<uint64_t> after = IdleTicks();
  auto idleOf = [&](int core) {
    size_t c = size_t(core);
    return c < before.size() && c < after.size() ? after[c] - before[c] : 0;
  };
  std::stable_sort(cores.begin(), cores.end(), [&](int a, int b) { return idleOf(a) > idleOf(b); });
  Placement p;
  if (cores.empty()) return p;
  p.bench = cores[0];
  p.programs = cores.size() > 1 ? cores[1] : cores[0];
  if (cores.size() > 2) p.spinner = cores[2];
  return p;
}

// A spinner with no core to go to is left unpinned, and that does not count as failure.
bool Place(const Placement& p, const std::vector<pid_t>& programs, pid_t spinner) {
  if (p.bench < 0) return false;
  bool ok = Pin(0, p.bench);
  for (pid_t pid : programs) ok &= Pin(pid, p.programs);
  if (spinner > 0 && p.spinner >= 0) ok &= Pin(spinner, p.spinner);
  return ok;
}

std::string PlacementName(const Placement& p) {
  if (p.bench < 0) return "unpinned";
  if (p.bench == p.programs) return "all on core " + std::to_string(p.bench);
  return "benchmark on core " + std::to_string(p.bench) + ", programs on core " +
         std::to_string(p.programs);
}

uint64_t CpuNs(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/schedstat");
  uint64_t ns = 0;
  // The first figure in schedstat is the time spent on the CPU. A process that is gone reads as 0,
  // so take the figure before it is reaped.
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

double Median(std::vector<double>& v) { return Percentile(v, 0.5); }

// Sorts the caller's vector in place, so its arrival order is lost; RunLineBench relies on this to
// read the worst value from the back. With p = 0.5, five values give index 2 and four also give
// index 2, the upper of the middle pair. The clamp covers p = 1.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = size_t(p * double(v.size()));
  return v[i < v.size() ? i : v.size() - 1];
}

// The mark is taken before sending, so only later output can match. Output still on its way from
// earlier could match too, so drain the line before the first key.
double EchoMs(Session& s, const std::string& key, const std::string& echo) {
  size_t mark = s.seen.size();
  auto sent = Clock::now();
  Send(s, key);
  if (!WaitFor(s, echo, mark)) return -1;
  return Milliseconds(Clock::now() - sent);
}

std::string TypedKey(int i) { return i % 2 == 0 ? "7" : "\b"; }

// OakVault rubs out with backspace, space, backspace, while an echo program returns the single
// backspace it got.
std::string TypedEcho(int i, bool oak) { return i % 2 == 0 || !oak ? TypedKey(i) : "\b \b"; }

bool DealKeys(std::vector<Subject>& subjects, int rounds, Clock::duration pause,
              Clock::duration period) {
  size_t n = subjects.size();
  std::vector<uint64_t> cpu0;
  for (Subject& x : subjects) cpu0.push_back(CpuNs(x.s->pid));
  auto roundAt = Clock::now(), keyAt = roundAt;
  for (int r = 0; r < rounds && !interrupted; ++r) {
    std::this_thread::sleep_until(roundAt);
    // Counted from the actual start, not from the planned one, so a late round pushes the next
    // ones back instead of making them bunch up.
    roundAt = Clock::now() + period;
    for (size_t k = 0; k < n; ++k) {
      // With three subjects, round 0 goes 0, 1, 2 and round 1 goes 1, 2, 0. All get the same key
      // within a round, since the key depends on r alone.
      Subject& x = subjects[(size_t(r) + k) % n];
      std::this_thread::sleep_until(keyAt);
      keyAt = Clock::now() + pause;
      double ms = EchoMs(*x.s, TypedKey(r), TypedEcho(r, x.oak));
      if (ms < 0) return false;
      x.ms.push_back(ms);
    }
  }
  for (size_t k = 0; k < n; ++k) subjects[k].cpuNs = CpuNs(subjects[k].s->pid) - cpu0[k];
  return !interrupted;
}

bool ToDepositPrompt(Session& s) {
  // Searches from 0, because the greeting may have been received before this call.
  if (!WaitFor(s, "Welcome back", 0)) return false;
  size_t mark = s.seen.size();
  Send(s, " ");
  return WaitFor(s, "Quit", mark) && MenuToDepositPrompt(s);
}

bool MenuToDepositPrompt(Session& s) {
  // The mark skips the "Quit" of the menu already on screen, which would otherwise end the wait
  // before the next menu is drawn.
  size_t mark = s.seen.size();
  Send(s, "M");
  if (!WaitFor(s, "Quit", mark)) return false;
  mark = s.seen.size();
  Send(s, "D");
  return WaitFor(s, "(1 for All)", mark);
}

bool RedrawMenus(Session& s, int count, int timeoutMs) {
  size_t at = s.seen.size();
  Send(s, std::string(size_t(count), 'X'));
  for (int menus = 0; menus < count;) {
    size_t hit = s.seen.find("Oak Vault Menu", at);
    if (hit == std::string::npos) {
      // The time limit applies to each silence, not to the whole run, so a slow but steady stream
      // of menus is read to its end.
      if (Pump(s, timeoutMs) == 0) return false;
      continue;
    }
    ++menus;
    // Steps one past the start of this title, so that the next search cannot count it again.
    at = hit + 1;
  }
  return true;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace bench
