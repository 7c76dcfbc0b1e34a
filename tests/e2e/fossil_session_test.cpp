// Remote sessions of the built OakVault through the resident FOSSIL
// driver on INT 14h ("FOSSIL" in the drop file), over a socket pair on
// COM1: the menus, the sysop's status views, a hang-up, and a machine
// without a FOSSIL driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

// The caller deposits 40 gold and hangs up at the gold menu; the sysop
// presses F1 (or nothing) at the local keyboard.
TEST(FossilSession, MenusStatusViewsAndAHangUp) {
  struct Case {
    const char* what;
    std::string localKeys;
    std::vector<std::string> statusShows;
  } cases[] = {
      {"first view", "", {"Test Caller", "Vale's Oak Vault 1.5", "Node 1 38400"}},
      {"F1: the sysop's view", std::string("\0\x3B", 2),
       {"F1 Help", "F2 Chat", "F10 Kick Off", ".ANS", "Fossil"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    Session s = RemoteVisit(host, {10, 0, 0, 0, 0, 1});
    s.fossil = true;
    s.keys = c.localKeys;
    s.caller = [](Caller& caller) {
      ASSERT_EQ(Play(caller, {{"Welcome back", ""},
                              {"Press any key", " "},
                              {"Oak Vault Menu", "M"},
                              {"Gold Cache Menu", "D"},
                              {"How much would you like to deposit?", "40\r"},
                              {"Press any key", " "},
                              {"Gold Cache Menu", ""}}),
                "");
      caller.Hangup();
    };
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    const std::string esc = "\x1b";
    EXPECT_EQ(out.remote.find(esc + "[0;37m" + esc + "[40m\x0C" + esc + "[0;30;41m\r\n" + esc +
                              "[1;22f\xDA"),
              0u);
    EXPECT_NE(out.remote.find(esc + "[1;32mGold Cache Menu"), std::string::npos);
    EXPECT_NE(out.remote.find("You have " + esc + "[1;32m10 "), std::string::npos);
    EXPECT_NE(out.remote.find("Thanks for depositing " + esc + "[1;32m40 "), std::string::npos);
    EXPECT_NE(out.console.find("Carrier Dropped, returning TO BBS."), std::string::npos);

    std::string status = StatusRow(host);
    for (const std::string& piece : c.statusShows)
      EXPECT_NE(status.find(piece), std::string::npos) << piece << " in: " << status;
    // The time left at columns 70-78 in yellow on magenta: minutes to a
    // width of 6, a colon, two digits of seconds. (A row drawn anew after
    // F1 shows the time again once it changes; only the first view, drawn
    // at start-up, is looked at.)
    if (c.localKeys.empty()) {
      ASSERT_GE(status.size(), 11u);
      std::string time = status.substr(status.size() - 11, 9);
      EXPECT_EQ(time.substr(0, 4), "    ") << time;
      EXPECT_TRUE(time.substr(4, 3) == "59:" || time.substr(4, 3) == "60:") << time;
      EXPECT_EQ(StatusRow(host, true).substr(69 * 2, 18), "5E5E5E5E5E5E5E5E5E");
    }

    EXPECT_EQ(host.Record(0).gold, 260);
    EXPECT_EQ(host.RecordByte(0, 155), 0);
    EXPECT_EQ(host.RecordByte(0, 170), 0);
    EXPECT_EQ(host.Account("#Bob.act").at(0), 50);
    std::vector<std::string> drop = DropLines(host);
    ASSERT_EQ(drop.size(), 14u);
    EXPECT_EQ(drop[11], "FOSSIL");
  }
}

// On a paced line the driver's output reaches the caller at the line's
// speed: never more than the line could have carried since the first byte.
TEST(FossilSession, PacedLineCarriesTheOutputAtItsSpeed) {
  VaultHost host;
  Session s = RemoteVisit(host, {10, 0, 0, 0, 0, 1});
  s.fossil = true;
  s.line = ",paced,baud=2400";
  s.clockRate = 10;   // machine time ten times faster: a character in 41.7 us
  const double charUs = 10 * 1e6 / 2400 / s.clockRate;
  double worst = 0;   // the most bytes beyond what the line could carry
  size_t seen = 0;
  s.caller = [&](Caller& caller) {
    auto first = std::chrono::steady_clock::time_point{};
    while (caller.Received().find("Welcome back") == std::string::npos && caller.ReadSome()) {
      auto at = std::chrono::steady_clock::now();
      if (seen == 0) first = at;
      seen = caller.Raw().size();
      double us = std::chrono::duration<double, std::micro>(at - first).count();
      worst = std::max(worst, double(seen) - (1 + us / charUs));
    }
    caller.Hangup();
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_GT(seen, 100u);
  EXPECT_LE(worst, 2.0) << "bytes ahead of the line's speed";
}

// No FOSSIL driver answers: the session cannot start; the caller hears
// nothing, the drop file goes back and the record is not touched.
TEST(FossilSession, NoDriverResident) {
  VaultHost host;
  Session s = RemoteVisit(host, {10, 0, 0, 0, 0, 1});
  const std::string players = host.Read("PLAYER.DAT");
  s.fossil = true;
  s.env = {"PC_FOSSIL=0"};
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("Async Structure was NOT initialized properly!"), std::string::npos);
  EXPECT_EQ(out.remote, "");
  EXPECT_EQ(host.Read("PLAYER.DAT"), players);
  std::vector<std::string> drop = DropLines(host);
  ASSERT_EQ(drop.size(), 14u);
  EXPECT_TRUE(drop[4] == "59" || drop[4] == "60") << drop[4];
  EXPECT_EQ(drop[11], "FOSSIL");
}

}  // namespace
}  // namespace e2e
