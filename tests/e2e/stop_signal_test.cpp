// A session told to stop from outside (SIGTERM from a BBS or the system,
// SIGHUP when the sysop's terminal of a local session goes away) ends at
// its next wait through the exit hooks: the gold moved in the session is
// in PLAYER.DAT and in the account, and the drop file goes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

struct StopCase {
  const char* name;
  int signal;
};

class StopSignal : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsTheSessionWithTheFilesInStep) {
  VaultHost host;
  host.SetPlayers({Player{500, 5, 0, 0, 0}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});   // Monday: no interest
  host.Write("INFO.1",
             "0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\nBob\r\nTest\r\nCaller\r\n0\r\n0\r\n0\r\n"
             "INTERNAL\r\nVale test edition\r\nCLEAN MODE OFF\r\n");
  // Welcome pause, gold menu, deposit 100, its pause, back to the main menu;
  // then no more keys: the session waits there.
  host.Write("keys", Typed(" MD100\r Q"));
  std::string log = host.Path("console.log");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(host.Dir().c_str()) != 0) _exit(126);
    setenv("PC_CONSOLE", "none", 1);
    setenv("PC_KEYBOARD", host.Path("keys").c_str(), 1);
    setenv("PC_CONSOLE_LOG", log.c_str(), 1);
    setenv("PC_DATE", "2024-01-01", 1);
    execl(OAKVAULT_BIN, "OakVault", "1", host.Dir().c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Wait until the deposit is thanked for and the main menu is drawn again.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < giveUp) {
    std::string shown = host.Exists("console.log") ? host.Read("console.log") : "";
    size_t thanks = shown.find("Thanks for depositing");
    ready = thanks != std::string::npos && shown.find("Oak Vault Menu", thanks) != std::string::npos;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << host.Read("console.log");
  kill(pid, GetParam().signal);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(host.Record(0).gold, 400);
  EXPECT_EQ(host.Account("#Bob.act").at(0), 300);
  std::vector<std::string> drop = DropLines(host);
  ASSERT_GE(drop.size(), 5u);
  EXPECT_EQ(drop[5 - 1], "59") << "minutes left written back";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Hangup", SIGHUP},
                                           StopCase{"Interrupt", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
