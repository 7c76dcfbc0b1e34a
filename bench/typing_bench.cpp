// The typing benchmark: N sessions at their deposit prompt and N blocking
// reference echo programs beside them in the same window, each typing a
// key every 50 ms (a digit and a backspace in turn; the keys dealt in
// turn to a session and a reference, spread over the 50 ms): the CPU of
// each kind together, and the key-to-echo time of one probe of each kind
// among them, the two probes on the same core.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

constexpr auto kGap = std::chrono::milliseconds(50);
constexpr auto kTyping = std::chrono::seconds(10);

struct Figures {
  double cpuPct = 0;
  std::vector<double> probe;   // ms
};

// One program typed at: its session, the figures of its kind, and when it
// is a probe, the key it waits for the echo of.
struct Typist {
  Session* s;
  bool oak;
  Figures* kind;               // takes its CPU and, of a probe, its times
  bool probe;
  Clock::time_point due, sent;
  int typed = 0;
  bool waiting = false;        // a probe whose key has not been echoed yet
  size_t mark = 0;
  std::string echo;
  Typist(Session* session, bool isOak, Figures* figures, bool isProbe)
      : s(session), oak(isOak), kind(figures), probe(isProbe) {}
};

// Every typist types for kTyping, a key every kGap, the typists' keys
// spread evenly over each gap in the order given. A probe's key is timed
// to its echo, and its next waits for that echo.
bool Type(std::vector<Typist>& all) {
  size_t n = all.size();
  auto start = Clock::now();
  std::vector<uint64_t> cpu0;
  for (size_t i = 0; i < n; ++i) {
    all[i].due = start + kGap * i / n;
    cpu0.push_back(CpuNs(all[i].s->pid));
  }
  std::vector<pollfd> fds(n);
  while (Clock::now() - start < kTyping && !interrupted) {
    auto now = Clock::now();
    for (Typist& t : all) {
      if (now < t.due || t.waiting) continue;
      if (t.probe) {
        t.waiting = true;
        t.sent = Clock::now();
        t.mark = t.s->seen.size();
        t.echo = TypedEcho(t.typed, t.oak);
      }
      Send(*t.s, TypedKey(t.typed++));
      t.due += kGap;
    }
    for (size_t i = 0; i < n; ++i) fds[i] = pollfd{all[i].s->sock, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 1) > 0)
      for (size_t i = 0; i < n; ++i)
        if (fds[i].revents & POLLIN) Pump(*all[i].s, 0);
    for (Typist& t : all)
      if (t.waiting && t.s->seen.find(t.echo, t.mark) != std::string::npos) {
        t.kind->probe.push_back(Milliseconds(Clock::now() - t.sent));
        t.waiting = false;
      }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < n; ++i)
    all[i].kind->cpuPct += double(CpuNs(all[i].s->pid) - cpu0[i]) / 1e9 / secs * 100.0;
  return !interrupted;
}

// n sessions as all[0..n) and n references as all[n..2n), typed at in
// turn: session i, then reference i.
bool Measure(int n, Figures& oak, Figures& ref) {
  return WithSessions(n, [&](std::vector<Session>& all, const std::string& dir) {
    size_t count = size_t(n);
    for (size_t i = 0; i < count; ++i)
      if (!StartSession(all[i], dir, int(i + 1)) ||
          !StartReference(all[count + i], ECHO_BLOCKING_BIN, Wire::kSocketPair))
        return false;
    for (size_t i = 0; i < count; ++i)
      if (!ToDepositPrompt(all[i])) return false;
    auto settle = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settle) PumpAll(all, 50);
    if (!Place(QuietPlacement(), {all[0].pid, all[count].pid})) return false;
    std::vector<Typist> typists;
    for (size_t i = 0; i < count; ++i) {
      typists.emplace_back(&all[i], true, &oak, i == 0);
      typists.emplace_back(&all[count + i], false, &ref, i == 0);
    }
    bool ok = Type(typists);
    Unpin();
    return ok && oak.probe.size() > 10 && ref.probe.size() > 10;
  }, n);
}

}  // namespace

int RunTypingBench(int sessions) {
  if (!RaiseFileLimit(2 * sessions)) {
    std::fprintf(stderr, "cannot open %d descriptors\n", sessions * 4 + 64);
    return 1;
  }
  Figures oak, ref;
  if (!Measure(sessions, oak, ref)) {
    std::fprintf(stderr, "typing benchmark failed\n");
    return 1;
  }
  double cpuRatio = Ratio(oak.cpuPct, ref.cpuPct);
  double oakMedian = Median(oak.probe), refMedian = Median(ref.probe);
  double echoRatio = Ratio(oakMedian, refMedian);
  std::printf("Typing benchmark: %d sessions and %d blocking echo programs, each typed at every"
              " 50 ms for 10 s, in turn\n",
              sessions, sessions);
  std::printf("  CPU of each kind together: OakVault %.2f %% of one core, the echo programs"
              " %.2f %%: %.2fx (target <= 4x: %s)\n",
              oak.cpuPct, ref.cpuPct, cpuRatio, Verdict(cpuRatio <= 4.0));
  std::printf("  key to echo of a probe of each kind, on one core: OakVault median %.1f us,"
              " p99 %.1f us; blocking echo %.1f us, p99 %.1f us: median %.2fx (target <= 3x: %s)\n",
              oakMedian * 1e3, Percentile(oak.probe, 0.99) * 1e3, refMedian * 1e3,
              Percentile(ref.probe, 0.99) * 1e3, echoRatio, Verdict(echoRatio <= 3.0));
  return 0;
}

}  // namespace bench
