// Benchmark of one remote session over a socket, on a 115200-baud line (a
// slower one would make each redraw of item 3 wait for its key):
//   1. CPU used by a session that waits 10 seconds at the main menu;
//   2. the time from a key sent by the caller to its echo;
//   3. the output rate a session delivers to the caller, and CPU per character;
//   4. the output rate on paced lines (,paced) at 2400 and 38400 baud 8N1,
//      which must be the line's own: 240 and 3840 characters a second;
//   5. CPU used by a session whose caller stops reading while output waits
//      (the socket full), which must be no more than its idle figure's order.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

struct Figures {
  double idleCpu = 0;
  std::vector<double> lat;
  size_t bytes = 0;
  double secs = 0;
  std::vector<double> batchNs;   // CPU per character of each batch
  int core = -1;                 // the core the session ran on (-1: not pinned)
  double stalledCpu = 0;         // % of a core while the caller does not read
};

// 5. The caller stops reading: menus drawn for a batch of keys fill the
// socket, and the session must sleep until it takes bytes again.
bool Stalled(Session& s, Figures& f) {
  Send(s, std::string(1500, 'X'));
  std::this_thread::sleep_for(std::chrono::seconds(1));   // the socket fills
  uint64_t cpu0 = CpuNs(s.pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  f.stalledCpu = double(CpuNs(s.pid) - cpu0) / 1e9 / 5.0 * 100.0;
  while (Pump(s, 200) > 0) {
  }
  return !interrupted;
}

bool Measure(Session& s, Figures& f) {
  if (!WaitFor(s, "Welcome back", 0)) {
    std::fprintf(stderr, "session did not start\n");
    return false;
  }
  Send(s, " ");
  if (!WaitFor(s, "Quit", 0)) return false;
  Pump(s, 200);

  // 1. Idle CPU at the main menu prompt.
  uint64_t cpu0 = CpuNs(s.pid);
  auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::seconds(10) && !interrupted) Pump(s, 100);
  f.idleCpu = double(CpuNs(s.pid) - cpu0) / 1e9 / 10.0 * 100.0;

  // 2. Key-to-echo latency at the deposit prompt (ReadLine echoes).
  if (!MenuToDepositPrompt(s)) return false;
  Pump(s, 100);
  size_t mark;
  for (int i = 0; i < 50; ++i) {
    mark = s.seen.size();
    auto sent = Clock::now();
    Send(s, "7");
    if (!WaitFor(s, "7", mark)) return false;
    f.lat.push_back(Milliseconds(Clock::now() - sent));
    mark = s.seen.size();
    Send(s, "\b");
    WaitFor(s, "\b \b", mark);
  }
  mark = s.seen.size();
  Send(s, "\r");
  if (!WaitFor(s, "Press any key", mark)) return false;
  Send(s, " Q");
  Pump(s, 300);

  // 3. Output rate: every unknown key redraws the main menu. Keys go in
  // batches that fit the session's 2048-byte input ring (no flow control).
  // The cores of a shared host are not equally quick (the same loop can
  // take half as long again on a core whose neighbours are busy): the
  // session draws a few hundred menus on each core, and the measurement
  // runs on the quickest, the benchmark on another. The CPU per character
  // is the best batch's, as the host's other load only ever adds to it.
  const int batches = 6, perBatch = 1000, trial = 300;
  // The CPU per character of count redraws; false when they stopped coming.
  auto redraw = [&s](int count, double& perChar) {
    size_t at = s.seen.size();
    uint64_t cpu = CpuNs(s.pid);
    if (!RedrawMenus(s, count, 2000)) return false;
    perChar = double(CpuNs(s.pid) - cpu) / double(s.seen.size() - at);
    return true;
  };
  std::vector<int> cores = Cores();
  // The session on a core, the benchmark on another.
  auto pinTo = [&](int core) {
    return Pin(s.pid, core) && Pin(0, core == cores[0] ? cores[1] : cores[0]);
  };
  double quickest = 0;
  if (cores.size() > 1) {
    for (int core : cores) {
      double perChar;
      if (!pinTo(core)) continue;
      if (!redraw(trial, perChar)) return false;
      if (f.core < 0 || perChar < quickest) {
        quickest = perChar;
        f.core = core;
      }
    }
    if (f.core >= 0) pinTo(f.core);
  }
  while (Pump(s, 20) > 0) {
  }
  size_t before = s.seen.size();
  auto start = Clock::now();
  for (int b = 0; b < batches && !interrupted; ++b) {
    double perChar;
    if (!redraw(perBatch, perChar)) break;
    f.batchNs.push_back(perChar);
  }
  while (Pump(s, 20) > 0) {
  }
  f.secs = std::chrono::duration<double>(Clock::now() - start).count();
  f.bytes = s.seen.size() - before;
  Unpin();
  if (!Stalled(s, f)) return false;
  if (getenv("BENCH_DEBUG")) {
    std::string tail = s.seen.substr(before > 600 ? before - 600 : 0);
    for (char& c : tail)
      if (c == 27) c = '^';
    std::fprintf(stderr, "---\n%s\n---\n", tail.c_str());
  }
  Send(s, "Q");
  return !interrupted;
}

// The rate a paced line delivers the main menu's redraws at, measured
// over a window once the output streams. The caller keeps typing, so that
// the output ring never runs dry (what does not fit is dropped by the
// driver, as on a real line).
bool PacedRate(Session& s, double& rate) {
  if (!WaitFor(s, "Welcome back", 0)) return false;
  Send(s, " ");
  if (!WaitFor(s, "Quit", 0, 30000)) return false;
  auto typeAndPump = [&](int ms) {
    Send(s, "X");
    Pump(s, ms);
  };
  for (int i = 0; i < 10; ++i) typeAndPump(50);   // the stream settles
  size_t before = s.seen.size();
  auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(4) && !interrupted) typeAndPump(50);
  rate = double(s.seen.size() - before) / std::chrono::duration<double>(Clock::now() - start).count();
  return !interrupted;
}

}  // namespace

int RunSessionBench() {
  Figures f;
  bool ok = WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
    Launch how;
    how.line = "fd:3,baud=115200";
    return StartSession(s[0], dir, 1, how) && Measure(s[0], f);
  });
  if (!ok) {
    std::fprintf(stderr, "session benchmark failed\n");
    return 1;
  }
  double median = Median(f.lat), worst = f.lat.back();
  double rate = double(f.bytes) / f.secs;
  std::printf("Remote session benchmark (socket, UART back-end, 115200 baud)\n");
  std::printf("  CPU while waiting 10 s at a key prompt: %.4f %% of one core (target <= 0.05 %%: %s)\n",
              f.idleCpu, Verdict(f.idleCpu <= 0.05));
  std::printf("  key to echo: median %.3f ms, worst %.3f ms (50 keys; target < 5 ms: %s)\n", median,
              worst, Verdict(worst < 5.0));
  std::printf("  output: %zu characters in %.3f s = %.0f characters/s (%.1fx a 115200-baud line;"
              " target >= 100x: %s)\n",
              f.bytes, f.secs, rate, rate / 11520.0, Verdict(rate / 11520.0 >= 100.0));
  if (f.batchNs.empty()) {
    std::fprintf(stderr, "no batch of redraws came back\n");
    return 1;
  }
  double best = *std::min_element(f.batchNs.begin(), f.batchNs.end());
  double typical = Median(f.batchNs);
  std::string where = f.core >= 0 ? ", on core " + std::to_string(f.core) : "";
  std::printf("  CPU per character: %.0f ns, best of %zu batches (median %.0f ns%s; target <= 200 ns:"
              " %s)\n",
              best, f.batchNs.size(), typical, where.c_str(), Verdict(best <= 200));
  std::printf("  CPU while the caller stops reading for 5 s (output waiting): %.4f %% of one core"
              " (target <= 0.5 %%: %s)\n",
              f.stalledCpu, Verdict(f.stalledCpu <= 0.5));

  for (int baud : {2400, 38400}) {
    double paced = 0, want = baud / 10.0;
    Launch how;
    how.line = "fd:3,paced,baud=" + std::to_string(baud);
    bool done = WithSessions(1, [&](std::vector<Session>& s, const std::string& dir) {
      return StartSession(s[0], dir, 1, how) && PacedRate(s[0], paced);
    });
    if (!done) {
      std::fprintf(stderr, "paced session benchmark failed\n");
      return 1;
    }
    std::printf("  output on a paced %d-baud line (8N1): %.1f characters/s (target %.0f within 2 %%:"
                " %s), against %.0f unpaced\n",
                baud, paced, want, Verdict(paced > want * 0.98 && paced < want * 1.02), rate);
  }
  return 0;
}

}  // namespace bench
