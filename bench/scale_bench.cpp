// Benchmark of many remote sessions at once (nodes 1..N, one host
// directory, one PLAYER.DAT): with all of them waiting at the main menu,
//   1. the CPU they use together over 10 seconds;
//   2. the resident memory of one session (median and largest);
//   3. the key-to-echo time of a few sessions while all are connected,
//      each key sent after the session has been quiet for a while.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench.h"

namespace bench {
namespace {

constexpr double kCpuTarget = 5.0;       // % of one core, all sessions together
constexpr double kRssTargetKb = 4096;    // per session
constexpr double kEchoTargetMs = 20.0;


// Waits until every session shows text after its mark; false on time-out.
bool WaitAll(std::vector<Session>& all, const std::string& text, const std::vector<size_t>& from,
             int timeoutMs) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int missing = 0;
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].seen.find(text, from[i]) == std::string::npos) ++missing;
    if (missing == 0) return true;
    if (Clock::now() > end || interrupted) {
      std::fprintf(stderr, "%d sessions did not show \"%s\"\n", missing, text.c_str());
      return false;
    }
    PumpAll(all, 50);
  }
}

// Keeps reading every line for a while (nothing should arrive).
void Idle(std::vector<Session>& all, std::chrono::milliseconds d) {
  auto end = Clock::now() + d;
  while (Clock::now() < end && !interrupted) PumpAll(all, 100);
}

struct Figures {
  double cpuPct = 0;
  std::vector<double> rss, unshared;
  std::vector<double> lat;
};

bool Measure(std::vector<Session>& all, const std::string& dir, Figures& f) {
  for (size_t i = 0; i < all.size(); ++i)
    if (!StartSession(all[i], dir, int(i + 1))) {
      std::fprintf(stderr, "could not start session %zu\n", i + 1);
      return false;
    }
  std::vector<size_t> marks(all.size(), 0);
  if (!WaitAll(all, "Welcome back", marks, 120000)) return false;
  for (Session& s : all) Send(s, " ");
  if (!WaitAll(all, "Quit", marks, 60000)) return false;
  // Settle: every session goes quiet at its prompt.
  Idle(all, std::chrono::milliseconds(2000));

  // 1. CPU of all sessions over 10 s.
  std::vector<uint64_t> cpu0;
  for (Session& s : all) cpu0.push_back(CpuNs(s.pid));
  auto t0 = Clock::now();
  Idle(all, std::chrono::seconds(10));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  uint64_t used = 0;
  for (size_t i = 0; i < all.size(); ++i) used += CpuNs(all[i].pid) - cpu0[i];
  f.cpuPct = double(used) / 1e9 / secs * 100.0;

  // 2. Resident memory of each session.
  for (Session& s : all) {
    f.rss.push_back(double(RssKb(s.pid)));
    f.unshared.push_back(double(PrivateKb(s.pid)));
  }

  // 3. Key to echo at the deposit prompt of a few sessions spread over
  // the nodes. The sessions take turns, so each one has been quiet for
  // over a second when its key arrives; the backspace follows at once.
  std::vector<Session*> probes;
  size_t count = std::min<size_t>(8, all.size());
  for (size_t k = 0; k < count; ++k) probes.push_back(&all[k * all.size() / count]);
  for (Session* s : probes) {
    size_t mark = s->seen.size();
    Send(*s, "M");
    if (!WaitFor(*s, "Quit", mark)) return false;
    mark = s->seen.size();
    Send(*s, "D");
    if (!WaitFor(*s, "(1 for All)", mark)) return false;
  }
  Idle(all, std::chrono::milliseconds(1500));
  for (int round = 0; round < 8; ++round)
    for (Session* s : probes) {
      for (const char* key : {"7", "\b"}) {
        size_t mark = s->seen.size();
        auto sent = Clock::now();
        Send(*s, key);
        if (!WaitFor(*s, key[0] == '7' ? "7" : "\b \b", mark)) return false;
        f.lat.push_back(Milliseconds(Clock::now() - sent));
      }
      Idle(all, std::chrono::milliseconds(200));
    }
  return !interrupted;
}

}  // namespace

int RunScaleBench(int sessions) {
  if (!RaiseFileLimit(sessions)) {
    std::fprintf(stderr, "cannot open %d descriptors\n", sessions * 2 + 64);
    return 1;
  }
  Figures f;
  bool ok = WithSessions(sessions, [&](std::vector<Session>& all, const std::string& dir) {
    return Measure(all, dir, f);
  });
  if (!ok) {
    std::fprintf(stderr, "scale benchmark failed\n");
    return 1;
  }
  double rssMedian = Median(f.rss), rssMax = f.rss.back();
  double latMedian = Median(f.lat), latWorst = f.lat.back();
  std::printf("Scale benchmark: %d remote sessions waiting at the main menu\n", sessions);
  std::printf("  CPU of all sessions over 10 s: %.2f %% of one core (%.4f %% each; target <= %.0f %%:"
              " %s)\n",
              f.cpuPct, f.cpuPct / sessions, kCpuTarget, Verdict(f.cpuPct <= kCpuTarget));
  std::printf("  resident memory of one session: median %.0f kB, largest %.0f kB (target < %.0f kB:"
              " %s)\n",
              rssMedian, rssMax, kRssTargetKb, Verdict(rssMax < kRssTargetKb));
  std::printf("    of which its own (not shared with the other sessions): median %.0f kB\n",
              Median(f.unshared));
  std::printf("  key to echo with all connected: median %.3f ms, worst %.3f ms (%zu keys; target"
              " < %.0f ms: %s)\n",
              latMedian, latWorst, f.lat.size(), kEchoTargetMs, Verdict(latWorst < kEchoTargetMs));
  return 0;
}

}  // namespace bench
