// Whole sessions under valgrind's memcheck: no leak of any kind and no
// memory error from the first start-up to the last exit hook, for a caller
// on the UART and on the FOSSIL driver, and for a local session. (The
// sanitizer build checks the same with LeakSanitizer at every program's
// end; valgrind cannot run a sanitized program, so there this is skipped.)
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

struct LeakCase {
  const char* name;
  bool remote;
  const char* port;   // drop file line 12
};

const LeakCase kCases[] = {
    {"Uart", true, "INTERNAL"},
    {"Fossil", true, "FOSSIL"},
    {"Local", false, "INTERNAL"},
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
  host.SetAccount("#Bob.act", {200, 4, 1, 1, 1, 1});
  host.Write("INFO.1", std::string("0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\nBob\r\nTest\r\nCaller\r\n") +
                           (c.remote ? "1" : "0") + "\r\n38400\r\n7\r\n" + c.port +
                           "\r\nVale test edition\r\nCLEAN MODE OFF\r\n");
  // Deposit and withdraw gold, look at the gems and the nursery, quit.
  const std::string keys = " MD100\r W50\r QGQNQQ";
  host.Write("keys", c.remote ? "" : Typed(keys));
  int sv[2] = {-1, -1};
  if (c.remote) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  }
  std::string report = host.Path("valgrind.txt");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(host.Dir().c_str()) != 0) _exit(126);
    if (c.remote) {
      close(sv[0]);
      if (dup2(sv[1], 3) < 0) _exit(126);
      setenv("PC_COM1", "fd:3", 1);
    }
    setenv("PC_CONSOLE", "none", 1);
    setenv("PC_KEYBOARD", host.Path("keys").c_str(), 1);
    setenv("PC_DATE", "2024-01-01", 1);   // a Monday: no interest
    setenv("PC_CLOCK_RATE", "20", 1);
    std::string log = "--log-file=" + report;
    execlp("valgrind", "valgrind", "--quiet", "--leak-check=full", "--show-leak-kinds=all",
           "--errors-for-leak-kinds=all", "--error-exitcode=99", "--child-silent-after-fork=yes",
           log.c_str(), OAKVAULT_BIN, "1", host.Dir().c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  if (c.remote) {
    close(sv[1]);
    Caller caller(sv[0]);
    EXPECT_EQ(Play(caller, {{"Press any key", " "},
                            {"Oak Vault Menu", "M"},
                            {"Quit", "D"},
                            {"(1 for All)", "100\r"},
                            {"Press any key", " "},
                            {"Quit", "W"},
                            {"(1 for All)", "50\r"},
                            {"Press any key", " Q"},
                            {"Oak Vault Menu", "G"},
                            {"Quit", "Q"},
                            {"Oak Vault Menu", "N"},
                            {"Quit", "Q"},
                            {"Oak Vault Menu", "Q"}}),
              "");
    caller.Drain();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (c.remote) close(sv[0]);
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << text;
  EXPECT_EQ(text, "") << "valgrind's findings";
  EXPECT_EQ(host.Record(0).gold, 450);
  EXPECT_EQ(host.Account("#Bob.act").at(0), 250);
}

INSTANTIATE_TEST_SUITE_P(Sessions, WholeSessionUnderValgrind, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
