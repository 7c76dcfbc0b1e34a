// The training run of OakVault's profile-guided build: one remote session
// (BENCH_OAKVAULT names the instrumented program) that does what callers do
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
  using bench::Send;
  using bench::WaitFor;
  if (!WaitFor(s, "Welcome back", 0)) return false;
  Send(s, " ");
  if (!WaitFor(s, "Quit", 0)) return false;
  if (!bench::MenuToDepositPrompt(s)) return false;
  for (int i = 0; i < 100; ++i) {
    size_t mark = s.seen.size();
    Send(s, "7");
    if (!WaitFor(s, "7", mark)) return false;
    mark = s.seen.size();
    Send(s, "\b");
    if (!WaitFor(s, "\b \b", mark)) return false;
  }
  size_t mark = s.seen.size();
  Send(s, "\r");
  if (!WaitFor(s, "Press any key", mark)) return false;
  Send(s, " Q");   // on, and out of the money menu
  bench::Pump(s, 300);
  // Keys in batches that fit the session's input ring; each unknown key
  // redraws the menu.
  for (int batch = 0; batch < 3; ++batch) {
    size_t at = s.seen.size();
    Send(s, std::string(500, 'X'));
    for (int menus = 0; menus < 500;) {
      size_t hit = s.seen.find("Oak Vault Menu", at);
      if (hit == std::string::npos) {
        if (bench::Pump(s, 5000) == 0) return false;
        continue;
      }
      ++menus;
      at = hit + 1;
    }
  }
  Send(s, "Q");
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
