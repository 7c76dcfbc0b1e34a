// The paced line benchmark: a session on a paced 38400-baud line
// (fd:3,paced,baud=38400), beside reference programs in the same window
// and on the same core:
//   1. the CPU while the line streams the main menu's redraws, beside a
//      writer that sends a 16550A FIFO's worth (16 characters) per wake at
//      the line's rate, as a driver that keeps the FIFO filled would;
//   2. key to echo at the deposit prompt, beside the blocking echo: what
//      the pacing adds to the echo's own time on the line must stay within
//      one character time.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

constexpr int kBaud = 38400, kBurst = 16;
constexpr double kCharUs = 10.0 * 1e6 / kBaud;   // 8N1: ten bits a character
constexpr auto kWindow = std::chrono::seconds(5);
constexpr int kEchoKeys = 500;

const char* const kPacedLine = "fd:3,paced,baud=38400";

// CPU in % of one core and characters a second of one program over a window.
struct Use {
  double cpuPct = 0, rate = 0;
};

// Reads from every session for the window, typing a key to the first every
// 50 ms so that its menu redraws keep its output streaming; the use of
// each over the window.
std::vector<Use> Stream(std::vector<Session*> all, Clock::duration window) {
  std::vector<uint64_t> cpu0;
  std::vector<size_t> seen0;
  for (Session* s : all) {
    cpu0.push_back(CpuNs(s->pid));
    seen0.push_back(s->seen.size());
  }
  auto start = Clock::now(), key = start;
  while (Clock::now() - start < window && !interrupted) {
    if (Clock::now() >= key) {
      Send(*all[0], "X");
      key += std::chrono::milliseconds(50);
    }
    for (Session* s : all) Pump(*s, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<Use> use;
  for (size_t i = 0; i < all.size(); ++i)
    use.push_back({double(CpuNs(all[i]->pid) - cpu0[i]) / 1e9 / secs * 100.0,
                   double(all[i]->seen.size() - seen0[i]) / secs});
  return use;
}

bool Streaming(const Placement& where) {
  return WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    Launch how;
    how.line = kPacedLine;
    if (!StartSession(s[0], dir, 1, how) ||
        !StartReference(s[1], PACED_WRITER_BIN, Wire::kSocketPair,
                        {std::to_string(kBaud), std::to_string(kBurst)}) ||
        !WaitFor(s[0], "Welcome back", 0, 30000))
      return false;
    Send(s[0], " ");
    if (!WaitFor(s[0], "Quit", 0, 30000) || !Place(where, {s[0].pid, s[1].pid})) return false;
    Stream({&s[0], &s[1]}, std::chrono::seconds(1));   // the stream settles
    std::vector<Use> use = Stream({&s[0], &s[1]}, kWindow);
    double r = Ratio(use[0].cpuPct, use[1].cpuPct);
    std::printf("  CPU while streaming: OakVault %.2f %% of one core at %.0f characters/s, a writer"
                " of %d characters per wake %.2f %% at %.0f: %.2fx (target <= 2x: %s)\n",
                use[0].cpuPct, use[0].rate, kBurst, use[1].cpuPct, use[1].rate, r, Verdict(r <= 2.0));
    return true;
  }, 1);
}

bool Echo(const Placement& where) {
  return WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    Launch how;
    how.line = kPacedLine;
    if (!StartSession(s[0], dir, 1, how) ||
        !StartReference(s[1], ECHO_BLOCKING_BIN, Wire::kSocketPair) || !ToDepositPrompt(s[0]) ||
        !Place(where, {s[0].pid, s[1].pid}))
      return false;
    Pump(s[0], 100);
    std::vector<Subject> pair = {{&s[0], true}, {&s[1], false}};
    // A key a little over a character time after the one before, as the
    // line delivers them.
    auto pause = std::chrono::microseconds(int(kCharUs * 1.2));
    if (!DealKeys(pair, kEchoKeys, pause, {})) return false;
    // Each key's echo less its own time on the line, a character time for
    // each of its characters: what the line's pacing adds to the answer.
    std::vector<double> digit, rubout, beyond;
    for (size_t i = 0; i < pair[0].ms.size(); ++i) {
      double us = pair[0].ms[i] * 1e3;
      (i % 2 == 0 ? digit : rubout).push_back(us);
      beyond.push_back(us - double(TypedEcho(int(i), true).size()) * kCharUs);
    }
    double late = Median(beyond);
    std::printf("  key to echo (%d keys each, dealt in turn), median: OakVault %.1f us for a digit,"
                " %.1f us for a backspace (three characters); blocking echo %.1f us\n",
                kEchoKeys, Median(digit), Median(rubout), Median(pair[1].ms) * 1e3);
    std::printf("    OakVault's echo after its own time on the line: median %.1f us, p99 %.1f us"
                " (target: median within a character time, %.1f us: %s)\n",
                late, Percentile(beyond, 0.99), kCharUs, Verdict(late <= kCharUs));
    return true;
  }, 1);
}

}  // namespace

int RunPacedBench() {
  Placement where = QuietPlacement();
  std::printf("Paced line benchmark: %d baud 8N1 beside references in the same window (%s)\n", kBaud,
              PlacementName(where).c_str());
  bool ok = Streaming(where) && Echo(where);
  Unpin();
  if (!ok) std::fprintf(stderr, "paced line benchmark failed\n");
  return ok ? 0 : 1;
}

}  // namespace bench
