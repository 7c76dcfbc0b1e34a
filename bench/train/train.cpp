// The training run of OakVault's profile-guided build: one remote session
// of the instrumented program (OAKVAULT_BIN, built in; tools/pgo-train.sh
// clears BENCH_OAKVAULT so that nothing else is run) that does what callers do
// most, and what costs most per character: it echoes typed digits at the
// deposit prompt and redraws the main menu for a stream of keys. The
// program writes its profile when the session ends. Exits 0 when the
// session went through.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace {

bool Train(bench::Session& s) {
  if (!bench::ToDepositPrompt(s)) return false;
  for (int i = 0; i < 100; ++i)
    if (bench::EchoMs(s, "7", "7") < 0 || bench::EchoMs(s, "\b", "\b \b") < 0) return false;
  size_t mark = s.seen.size();
  bench::Send(s, "\r");
  if (!bench::WaitFor(s, "Press any key", mark)) return false;
  bench::Send(s, " Q");   // on, and out of the money menu
  bench::Pump(s, 300);
  // Keys in batches that fit the session's input ring.
  for (int batch = 0; batch < 3; ++batch)
    if (!bench::RedrawMenus(s, 500, 5000)) return false;
  bench::Send(s, "Q");
  return true;
}

}  // namespace

int main() {
  bench::InstallInterruptHandler();
  bool ok = bench::WithSessions(1, [](std::vector<bench::Session>& s, const std::string& dir) {
    return bench::StartSession(s[0], dir, 1) && Train(s[0]);
  });
  if (!ok) std::fprintf(stderr, "oakvault_train: the training session did not go through\n");
  return ok ? 0 : 1;
}
