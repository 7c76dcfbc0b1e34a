// The typing benchmark: N sessions at their deposit prompt, each typing a
// key every 50 ms (a digit and a backspace in turn, the sessions' keys
// spread over the 50 ms), beside N blocking reference echo programs typed
// at the same way in the same run: the CPU of all of them together, and
// the key-to-echo time of one probe session among them.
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


// Every session types for kTyping; session 0 is the probe, whose every
// key is timed to its echo.
bool Type(std::vector<Session>& all, bool oak, Figures& f) {
  size_t n = all.size();
  std::vector<Clock::time_point> due(n);
  std::vector<int> typed(n, 0);
  auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) due[i] = start + kGap * i / n;
  std::vector<uint64_t> cpu0;
  for (Session& s : all) cpu0.push_back(CpuNs(s.pid));
  bool probeWaiting = false;
  Clock::time_point probeSent;
  size_t probeMark = 0;
  std::string probeEcho;
  std::vector<pollfd> fds(n);
  while (Clock::now() - start < kTyping && !interrupted) {
    auto now = Clock::now();
    for (size_t i = 0; i < n; ++i) {
      if (now < due[i] || (i == 0 && probeWaiting)) continue;
      bool digit = typed[i]++ % 2 == 0;
      std::string key = digit ? "7" : "\b";
      if (i == 0) {
        probeWaiting = true;
        probeSent = Clock::now();
        probeMark = all[0].seen.size();
        probeEcho = digit || !oak ? key : "\b \b";
      }
      Send(all[i], key);
      due[i] += kGap;
    }
    for (size_t i = 0; i < n; ++i) fds[i] = pollfd{all[i].sock, POLLIN, 0};
    if (poll(fds.data(), fds.size(), 1) > 0)
      for (size_t i = 0; i < n; ++i)
        if (fds[i].revents & POLLIN) Pump(all[i], 0);
    if (probeWaiting && all[0].seen.find(probeEcho, probeMark) != std::string::npos) {
      f.probe.push_back(Milliseconds(Clock::now() - probeSent));
      probeWaiting = false;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t used = 0;
  for (size_t i = 0; i < n; ++i) used += CpuNs(all[i].pid) - cpu0[i];
  f.cpuPct = double(used) / 1e9 / secs * 100.0;
  return !interrupted && f.probe.size() > 10;
}

bool Sessions(int n, Figures& f) {
  return WithSessions(n, [&](std::vector<Session>& all, const std::string& dir) {
    for (size_t i = 0; i < all.size(); ++i)
      if (!StartSession(all[i], dir, int(i + 1))) return false;
    for (Session& s : all)
      if (!ToDepositPrompt(s)) return false;
    auto settle = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < settle) PumpAll(all, 50);
    return Type(all, true, f);
  });
}

bool References(int n, Figures& f) {
  return WithSessions(n, [&](std::vector<Session>& all, const std::string&) {
    for (Session& s : all)
      if (!StartReference(s, ECHO_BLOCKING_BIN, Wire::kSocketPair)) return false;
    return Type(all, false, f);
  });
}

}  // namespace

int RunTypingBench(int sessions) {
  if (!RaiseFileLimit(sessions)) {
    std::fprintf(stderr, "cannot open %d descriptors\n", sessions * 2 + 64);
    return 1;
  }
  Figures oak, ref;
  if (!Sessions(sessions, oak) || !References(sessions, ref)) {
    std::fprintf(stderr, "typing benchmark failed\n");
    return 1;
  }
  double cpuRatio = Ratio(oak.cpuPct, ref.cpuPct);
  double oakMedian = Median(oak.probe), refMedian = Median(ref.probe);
  double echoRatio = Ratio(oakMedian, refMedian);
  std::printf("Typing benchmark: %d sessions, each typing a key every 50 ms for 10 s\n", sessions);
  std::printf("  CPU of all together: OakVault %.2f %% of one core, %d blocking echo programs"
              " %.2f %%: %.2fx (target <= 4x: %s)\n",
              oak.cpuPct, sessions, ref.cpuPct, cpuRatio, Verdict(cpuRatio <= 4.0));
  std::printf("  key to echo of a probe session among them: median %.1f us, p99 %.1f us;"
              " blocking echo %.1f us, p99 %.1f us: median %.2fx (target <= 3x: %s)\n",
              oakMedian * 1e3, Percentile(oak.probe, 0.99) * 1e3, refMedian * 1e3,
              Percentile(ref.probe, 0.99) * 1e3, echoRatio, Verdict(echoRatio <= 3.0));
  return 0;
}

}  // namespace bench
