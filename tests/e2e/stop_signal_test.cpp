// A session told to stop by the operating system ends at its next wait the
// way the driver ends sessions itself: SIGTERM and SIGHUP as a loss of
// carrier (the record goes back with both flag bytes cleared), SIGINT as
// the sysop's F10. Either way the gold moved in the session is in
// PLAYER.DAT and in the account, the drop file goes back, and the exit code
// is 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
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
  bool remote;
  const char* message;    // what the local screen shows at the end
  bool flagsCleared;      // the record's flag bytes 155 and 170
};

const StopCase kCases[] = {
    {"LocalTerm", SIGTERM, false, "Carrier Dropped, returning TO BBS.", true},
    {"LocalHangup", SIGHUP, false, "Carrier Dropped, returning TO BBS.", true},
    {"LocalInterrupt", SIGINT, false, "Returning TO BBS, please stAND-by....", false},
    {"RemoteTerm", SIGTERM, true, "Carrier Dropped, returning TO BBS.", true},
    {"RemoteHangup", SIGHUP, true, "Carrier Dropped, returning TO BBS.", true},
    {"RemoteInterrupt", SIGINT, true, "Returning TO BBS, please stAND-by....", false},
};

class StopSignal : public ::testing::TestWithParam<StopCase> {};

bool ConsoleShows(const VaultHost& host, const std::string& after, const std::string& text) {
  std::string shown = host.Exists("console.log") ? host.Read("console.log") : "";
  size_t at = shown.find(after);
  return at != std::string::npos && shown.find(text, at) != std::string::npos;
}

TEST_P(StopSignal, EndsTheSessionWithTheFilesInStep) {
  const StopCase& c = GetParam();
  VaultHost host;
  host.SetPlayers({Player{500, 5, 0, 0, 0}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});   // Monday: no interest
  host.Write("INFO.1", std::string("0\r\n3\r\nRIP NO\r\nFAIRY NO\r\n60\r\nBob\r\nTest\r\nCaller\r\n") +
                           (c.remote ? "1" : "0") +
                           "\r\n0\r\n0\r\nINTERNAL\r\nVale test edition\r\nCLEAN MODE OFF\r\n");
  // Welcome pause, gold menu, deposit 100, its pause, back to the main menu;
  // then no more keys: the session waits there.
  host.Write("keys", c.remote ? "" : Typed(" MD100\r Q"));
  int sv[2] = {-1, -1};
  if (c.remote) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  }
  std::string log = host.Path("console.log");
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
    setenv("PC_CONSOLE_LOG", log.c_str(), 1);
    setenv("PC_DATE", "2024-01-01", 1);
    execl(OAKVAULT_BIN, "OakVault", "1", host.Dir().c_str(), (char*)nullptr);
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  Caller caller(sv[0]);
  if (c.remote) {
    close(sv[1]);
    EXPECT_EQ(Play(caller, {{"Press any key", " "},
                            {"Oak Vault Menu", "M"},
                            {"Quit", "D"},
                            {"(1 for All)", "100\r"},
                            {"Press any key", " Q"}}),
              "");
  }
  // Wait until the deposit is thanked for and the main menu is drawn again.
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ready = false;
  while (!ready && std::chrono::steady_clock::now() < giveUp) {
    ready = ConsoleShows(host, "Thanks for depositing", "Oak Vault Menu");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(ready) << host.Read("console.log");
  kill(pid, c.signal);
  if (c.remote) caller.Drain();
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (c.remote) close(sv[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(ConsoleShows(host, "Thanks for depositing", c.message)) << host.Read("console.log");
  if (c.remote && !c.flagsCleared) {
    EXPECT_NE(caller.Received().find(c.message), std::string::npos) << "F10's words reach the caller";
  }
  EXPECT_EQ(host.Record(0).gold, 400);
  EXPECT_EQ(host.RecordByte(0, 155), c.flagsCleared ? 0 : 1);
  EXPECT_EQ(host.RecordByte(0, 170), c.flagsCleared ? 0 : 1);
  EXPECT_EQ(host.Account("#Bob.act").at(0), 300);
  std::vector<std::string> drop = DropLines(host);
  ASSERT_GE(drop.size(), 5u);
  EXPECT_EQ(drop[5 - 1], "59") << "minutes left written back";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
