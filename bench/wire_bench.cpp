// The wire benchmark: each figure of one session beside the same figure of
// the reference programs from the same run, as a ratio.
//   1. key to echo, keys back to back (1000 keys each), over a socket
//      pair, TCP and TCP with telnet, beside a blocking and a busy-polling
//      C echo;
//   2. CPU per typed key, a key every 50 ms, beside the blocking echo.
// The ratios' programs run in the same window with the keys dealt to them
// in turn, and on the same core, so that a wake costs them the same.
// Besides:
//   3. start-up to the first byte to the caller, beside /bin/true, in turn;
//   4. CPU while waiting at the main menu with the console on a
//      pseudo-terminal (the sysop's screen drawn and its clock running);
//   5. CPU of a session whose caller stopped reading (its socket full),
//      beside a session waiting at the main menu in the same window and on
//      the same core: neither has anything to do.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

constexpr int kEchoKeys = 1000, kTypedKeys = 100;
constexpr auto kTypingGap = std::chrono::milliseconds(50);

// The median, p99 and largest key to echo of a subject, in ms.
struct Echo {
  double median = 0, p99 = 0, max = 0;
  explicit Echo(std::vector<double> ms)
      : median(Median(ms)), p99(Percentile(ms, 0.99)), max(ms.empty() ? 0 : ms.back()) {}
};

// Key to echo with keys back to back: OakVault at its deposit prompt and
// both reference echoes, started together and pinned alike, get the keys
// dealt in turn. Each key goes a character time of the session's
// 38400-baud line after the one before: the UART delivers no faster, so a
// key sent sooner would measure the line's speed instead of the machine's
// answer.
constexpr auto kCharTime = std::chrono::microseconds(300);

// Starts OakVault on line over wire as s[0], the blocking echo as s[1] and
// the busy-polling echo as s[2], with OakVault at its deposit prompt, and
// places them.
bool StartTrio(std::vector<Session>& s, const std::string& dir, Wire wire, const char* line,
               const Placement& where) {
  Launch how;
  how.wire = wire;
  how.line = line;
  return StartSession(s[0], dir, 1, how) && StartReference(s[1], ECHO_BLOCKING_BIN, wire) &&
         StartReference(s[2], ECHO_POLLING_BIN, wire) && ToDepositPrompt(s[0]) &&
         Place(where, {s[0].pid, s[1].pid}, s[2].pid);
}

void PrintEcho(const char* what, const Echo& oak, const Echo& block, const Echo& spin) {
  std::printf("  key to echo, %s (%d keys each, dealt in turn, a character time apart), median /"
              " p99 / max in us:\n",
              what, kEchoKeys);
  std::printf("    OakVault %.1f / %.1f / %.1f; blocking echo %.1f / %.1f / %.1f;"
              " busy-polling echo %.1f / %.1f / %.1f\n",
              oak.median * 1e3, oak.p99 * 1e3, oak.max * 1e3, block.median * 1e3, block.p99 * 1e3,
              block.max * 1e3, spin.median * 1e3, spin.p99 * 1e3, spin.max * 1e3);
  double rm = Ratio(oak.median, block.median), rp = Ratio(oak.p99, block.p99);
  std::printf("    median %.2fx the blocking echo (target <= 2x: %s), p99 %.2fx (target <= 3x: %s)\n",
              rm, Verdict(rm <= 2.0), rp, Verdict(rp <= 3.0));
}

// Echo figures of OakVault on one kind of line and of both references on
// the same kind of socket, in the same window.
bool EchoOnWire(Wire wire, const char* line, const char* what, const Placement& where) {
  bool ok = WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    if (!StartTrio(s, dir, wire, line, where)) return false;
    std::vector<Subject> trio = {{&s[0], true}, {&s[1], false}, {&s[2], false}};
    if (!DealKeys(trio, kEchoKeys, kCharTime, {})) return false;
    PrintEcho(what, Echo(trio[0].ms), Echo(trio[1].ms), Echo(trio[2].ms));
    return true;
  }, 2);
  Unpin();
  return ok;
}

// CPU per key, a key every kTypingGap to OakVault and then to the blocking
// echo, both on the same core.
bool TypingCpu(const Placement& where) {
  bool ok = WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    if (!StartSession(s[0], dir, 1) || !StartReference(s[1], ECHO_BLOCKING_BIN, Wire::kSocketPair) ||
        !ToDepositPrompt(s[0]) || !Place(where, {s[0].pid, s[1].pid}))
      return false;
    std::vector<Subject> pair = {{&s[0], true}, {&s[1], false}};
    if (!DealKeys(pair, kTypedKeys, {}, kTypingGap)) return false;
    double oak = double(pair[0].cpuNs) / kTypedKeys, ref = double(pair[1].cpuNs) / kTypedKeys;
    double r = Ratio(oak, ref);
    std::printf("  CPU per typed key (a key every 50 ms to each, dealt in turn, %d keys): OakVault"
                " %.1f us, blocking echo %.1f us: %.2fx (target <= 3x: %s)\n",
                kTypedKeys, oak / 1e3, ref / 1e3, r, Verdict(r <= 3.0));
    return true;
  }, 1);
  Unpin();
  return ok;
}

// From fork to the first byte the caller receives, and from fork to the
// exit of /bin/true, median of a few runs each.
bool StartUp() {
  std::string dir = MakeHostDir(1);
  if (dir.empty()) return false;
  std::vector<double> oak, ref;
  for (int run = 0; run < 15 && !interrupted; ++run) {
    std::vector<Session> s(1);
    auto t0 = Clock::now();
    if (!StartSession(s[0], dir, 1) || Pump(s[0], 10000) == 0) {
      StopSessions(s, 2000);
      break;
    }
    oak.push_back(Milliseconds(Clock::now() - t0));
    StopSessions(s, 2000);
    t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      execl("/bin/true", "true", (char*)nullptr);
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
    ref.push_back(Milliseconds(Clock::now() - t0));
  }
  RemoveDir(dir);
  if (oak.size() < 15) return false;
  double o = Median(oak), r = Median(ref);
  std::printf("  start-up to the first byte to the caller: %.2f ms (/bin/true from fork to exit:"
              " %.2f ms; target <= 3 ms: %s)\n",
              o, r, Verdict(o <= 3.0));
  return true;
}

// Reads what the sysop's terminal is sent, so that drawing never blocks.
void DrainTty(int master) {
  char buf[65536];
  while (read(master, buf, sizeof buf) > 0) {
  }
}

bool IdleOnPty() {
  int master, slave;
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
  fcntl(master, F_SETFL, O_NONBLOCK);
  double pct = 0;
  bool ok = WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    Launch how;
    how.tty = slave;
    if (!StartSession(s[0], dir, 1, how)) return false;
    close(slave);
    slave = -1;
    auto pump = [&](const std::string& text, size_t from) {
      auto end = Clock::now() + std::chrono::seconds(10);
      while (s[0].seen.find(text, from) == std::string::npos && Clock::now() < end && !interrupted) {
        DrainTty(master);
        Pump(s[0], 20);
      }
      return s[0].seen.find(text, from) != std::string::npos;
    };
    if (!pump("Welcome back", 0)) return false;
    size_t mark = s[0].seen.size();
    Send(s[0], " ");
    if (!pump("Quit", mark)) return false;
    auto settle = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settle) {
      DrainTty(master);
      Pump(s[0], 20);
    }
    uint64_t cpu0 = CpuNs(s[0].pid);
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(10) && !interrupted) {
      DrainTty(master);
      Pump(s[0], 50);
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    pct = double(CpuNs(s[0].pid) - cpu0) / 1e9 / secs * 100.0;
    return true;
  });
  if (slave >= 0) close(slave);
  close(master);
  if (!ok) return false;
  std::printf("  CPU while waiting 10 s at the main menu, console on a pseudo-terminal:"
              " %.4f %% of one core (target <= 0.05 %%: %s)\n",
              pct, Verdict(pct <= 0.05));
  return true;
}

// Two sessions at the main menu: the caller of the first sends it keys for
// far more redraws than its socket holds and stops reading; the second
// waits. Their CPU over 5 s once the first's socket is full.
bool StoppedReader(const Placement& where) {
  return WithSessions(2, [&](std::vector<Session>& s, const std::string& dir) {
    for (int i = 0; i < 2; ++i)
      if (!StartSession(s[size_t(i)], dir, i + 1)) return false;
    for (Session& x : s) {
      if (!WaitFor(x, "Welcome back", 0)) return false;
      Send(x, " ");
      if (!WaitFor(x, "Quit", 0)) return false;
    }
    if (!Place(where, {s[0].pid, s[1].pid})) return false;
    Send(s[0], std::string(1500, 'X'));   // within its input ring
    auto full = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < full && !interrupted) Pump(s[1], 50);
    uint64_t stopped0 = CpuNs(s[0].pid), idle0 = CpuNs(s[1].pid);
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(5) && !interrupted) Pump(s[1], 50);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    double stopped = double(CpuNs(s[0].pid) - stopped0) / 1e9 / secs * 100.0;
    double idle = double(CpuNs(s[1].pid) - idle0) / 1e9 / secs * 100.0;
    std::printf("  CPU of a session whose caller stopped reading, its socket full: %.4f %% of one"
                " core, a session waiting beside it %.4f %% (target <= 0.05 %%: %s)\n",
                stopped, idle, Verdict(stopped <= 0.05));
    return !interrupted;
  });
}

}  // namespace

int RunWireBench() {
  Placement where = QuietPlacement();
  std::printf("Wire benchmark: OakVault beside reference programs in the same window (%s)\n",
              PlacementName(where).c_str());
  bool ok = EchoOnWire(Wire::kSocketPair, "fd:3", "socket pair", where) &&
            EchoOnWire(Wire::kTcp, "fd:3", "TCP", where) &&
            EchoOnWire(Wire::kTcp, "fd:3,telnet", "TCP, telnet line", where) && TypingCpu(where) &&
            StartUp() && IdleOnPty() && StoppedReader(where);
  Unpin();
  if (!ok) std::fprintf(stderr, "wire benchmark failed\n");
  return ok ? 0 : 1;
}

}  // namespace bench
