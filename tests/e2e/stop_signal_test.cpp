// A session told to stop by the operating system ends at its next wait the
// way the driver ends sessions itself: SIGTERM and SIGHUP as a loss of
// carrier (the record goes back with both flag bytes cleared), SIGINT as
// the sysop's F10. Either way the gold moved in the session is in
// PLAYER.DAT and in the account, the drop file goes back, and the exit code
// is 0.
#include <gtest/gtest.h>
#include <signal.h>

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

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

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
  Session s;
  s.remote = c.remote;
  // Welcome pause, gold menu, deposit 100, its pause, back to the main menu;
  // then no more keys: the session waits there.
  const Script script = {{"Press any key", " "},
                         {"Oak Vault Menu", "M"},
                         {"Gold Cache Menu", "D"},
                         {"How much would you like to deposit?", "100\r"},
                         {"Press any key", " Q"}};
  if (c.remote) {
    s.caller = [&script](Caller& caller) { EXPECT_EQ(Play(caller, script), ""); };
  } else {
    s.keys = ScriptKeys(script);
  }
  s.running = [&](int pid) {
    // Once the deposit is thanked for and the main menu is drawn again.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ConsoleShows(host, "Thanks for depositing", "Oak Vault Menu") &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, c.signal);
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(ConsoleShows(host, "Thanks for depositing", c.message)) << out.console;
  if (c.remote && !c.flagsCleared) {
    EXPECT_NE(out.remote.find(c.message), std::string::npos) << "F10's words reach the caller";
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
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace e2e
