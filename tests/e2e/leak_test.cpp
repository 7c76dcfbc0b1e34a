// Whole sessions under valgrind's memcheck: no leak of any kind and no
// memory error from the first start-up to the last exit hook, for a caller
// on the UART and on the FOSSIL driver, and for a local session. (The
// sanitizer build checks the same with LeakSanitizer at every program's
// end; valgrind cannot run a sanitized program, so there this is skipped.)
#include <gtest/gtest.h>
#include <cstdlib>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

struct LeakCase {
  const char* name;
  bool remote;
  bool fossil;   // drop file line 12
};

void PrintTo(const LeakCase& c, std::ostream* os) { *os << c.name; }

const LeakCase kCases[] = {
    {"Uart", true, false},
    {"Fossil", true, true},
    {"Local", false, false},
};

class WholeSessionUnderValgrind : public ::testing::TestWithParam<LeakCase> {};

bool HaveValgrind() { return std::system("valgrind --version >/dev/null 2>&1") == 0; }

TEST_P(WholeSessionUnderValgrind, LeavesNoLeakAndNoMemoryError) {
#ifdef OAKVAULT_SANITIZE
  GTEST_SKIP() << "the sanitizer build checks leaks itself";
#endif
  if (!HaveValgrind()) GTEST_SKIP() << "valgrind is not installed";
  const LeakCase& c = GetParam();
  VaultHost host;
  host.SetPlayers({Player{500, 5, 3, 0, 2}});
  host.SetAccount("#Bob.act", {200, 4, 1, 1, 1, 1});   // Monday: no interest
  Session s;
  s.remote = c.remote;
  s.fossil = c.fossil;
  s.clockRate = 20;
  std::string report = host.Path("valgrind.txt");
  s.wrapper = {"/usr/bin/valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=all",
               "--errors-for-leak-kinds=all", "--error-exitcode=99",
               "--suppressions=" SOURCE_DIR "/tests/e2e/leak_test.supp", "--log-file=" + report};
  // Gold and gems in and out, the children to the nursery and back, quit.
  Script script = MovesScript(Moves{false, 100, 50, 2, 2, true});
  if (c.remote) {
    s.caller = [script](Caller& caller) { EXPECT_EQ(Play(caller, script), ""); };
  } else {
    s.keys = ScriptKeys(script);
  }
  Outcome out = RunVault(host, s);
  std::string findings = host.Read("valgrind.txt");
  EXPECT_EQ(out.exitCode, 0) << findings;
  EXPECT_EQ(findings, "") << "valgrind's findings";
  EXPECT_EQ(host.Record(0).gold, 400) << "less the nursery's fee of 50";
  EXPECT_EQ(host.Account("#Bob.act").at(0), 250);
  EXPECT_EQ(host.Record(0).kids, 3) << "the children and the one in the nursery came back";
}

INSTANTIATE_TEST_SUITE_P(Sessions, WholeSessionUnderValgrind, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
