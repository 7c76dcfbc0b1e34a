// Every way a session ends, after gold has moved: the gold carried in
// PLAYER.DAT and the gold in the account must still add up, with the move
// counted on both sides.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

// IoError: the account cannot be saved at the end (its temporary file's
// name is taken by a directory), a run-time error stop with DOS error 5.
enum class Way { Normal, TimeLimit, SysopF10, CarrierLost, KeyboardTimeout, IoError };

constexpr int kAccessDenied = 5;

struct Case {
  const char* what;
  Way way;
  bool deposit;
};

const char* Message(Way way) {
  switch (way) {
    case Way::Normal: return "De-initializing Async Handler!";
    case Way::TimeLimit: return "(*** Time limit exceeded ***)";
    case Way::SysopF10: return "Returning TO BBS, please stAND-by....";
    case Way::CarrierLost: return "Carrier Dropped, returning TO BBS.";
    case Way::KeyboardTimeout: return "Keyboard Timeout!";
    case Way::IoError: return "Runtime error 5";
  }
  return "";
}

bool Forced(Way way) {
  return way == Way::TimeLimit || way == Way::CarrierLost || way == Way::KeyboardTimeout;
}

void CheckWayOut(const Case& c) {
  SCOPED_TRACE(c.what);
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  const std::string move = c.deposit ? "MD100\r" : "MW100\r";
  const std::string thanks = c.deposit ? "Thanks for depositing" : "Thanks for your business!";
  Session s;
  switch (c.way) {
    case Way::Normal:
      s.keys = Typed(" " + move + " QQ");
      break;
    case Way::IoError:   // nothing moved reaches either file
      std::filesystem::create_directory(host.Path("#Bob.t1"));
      s.keys = Typed(" " + move + " QQ");
      break;
    case Way::TimeLimit:      // the keys run out; the minute passes quickly
      s.minutes = 1;
      s.clockRate = 30;
      s.keys = Typed(" " + move + " ");
      break;
    case Way::SysopF10:
      s.keys = Typed(" " + move + " ") + std::string("\0\x44", 2);
      break;
    case Way::CarrierLost:
      s.remote = true;
      s.caller = [&](Caller& caller) {
        ASSERT_TRUE(caller.WaitFor("Press any key"));   // the welcome
        caller.Send(" " + move);
        ASSERT_TRUE(caller.WaitFor(thanks));
        ASSERT_TRUE(caller.WaitFor("Press any key"));
        caller.Hangup();
      };
      break;
    case Way::KeyboardTimeout:   // the caller stops typing
      s.remote = true;
      s.clockRate = 60;
      s.caller = [&](Caller& caller) {
        ASSERT_TRUE(caller.WaitFor("Press any key"));
        caller.Send(" " + move + " ");
        ASSERT_TRUE(caller.WaitFor(thanks));
      };
      break;
  }
  const bool moved = c.way != Way::IoError;
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, moved ? 0 : kAccessDenied);
  EXPECT_NE(out.console.find(Message(c.way)), std::string::npos) << out.console;
  std::vector<long> account = host.Account("#Bob.act");
  ASSERT_EQ(account.size(), 6u);
  EXPECT_EQ(host.Record(0).gold, !moved ? 300 : c.deposit ? 200 : 400);
  EXPECT_EQ(account[0], !moved ? 200 : c.deposit ? 300 : 100);
  EXPECT_EQ(host.Record(0).gold + account[0], 500);
  EXPECT_EQ(host.RecordByte(0, 155), Forced(c.way) ? 0 : 1);
  EXPECT_EQ(host.RecordByte(0, 170), Forced(c.way) ? 0 : 1);
  EXPECT_EQ(DropLines(host).size(), 14u);
}

TEST(Endings, LocalWaysOut) {
  const Case cases[] = {
      {"normal end, deposit", Way::Normal, true},
      {"normal end, withdrawal", Way::Normal, false},
      {"time limit, deposit", Way::TimeLimit, true},
      {"time limit, withdrawal", Way::TimeLimit, false},
      {"F10, deposit", Way::SysopF10, true},
      {"F10, withdrawal", Way::SysopF10, false},
      {"I/O error, deposit", Way::IoError, true},
      {"I/O error, withdrawal", Way::IoError, false},
  };
  for (const Case& c : cases) CheckWayOut(c);
}

TEST(Endings, RemoteWaysOut) {
  const Case cases[] = {
      {"carrier lost, deposit", Way::CarrierLost, true},
      {"carrier lost, withdrawal", Way::CarrierLost, false},
      {"keyboard time-out, deposit", Way::KeyboardTimeout, true},
      {"keyboard time-out, withdrawal", Way::KeyboardTimeout, false},
  };
  for (const Case& c : cases) CheckWayOut(c);
}

// The longest time a session can be given, 1440 minutes, runs out after
// one day of machine time, however the day falls across midnight.
TEST(Endings, ADayLongSessionEndsByItsTimeLimitAfterADay) {
  constexpr double kRate = 8000;   // a day in about 11 seconds
  for (const char* time : {"00:00:00", "13:30:00"}) {
    SCOPED_TRACE(time);
    VaultHost host;
    host.SetPlayers({{300, 5}});
    host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
    Session s;
    s.minutes = 1440;
    s.clockRate = kRate;
    s.env = {std::string("PC_TIME=") + time};
    s.keys = Typed(" ");   // past the welcome, then waiting at the main menu
    auto started = std::chrono::steady_clock::now();
    Outcome out = RunVault(host, s);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.console.find("(*** Time limit exceeded ***)"), std::string::npos);
    EXPECT_GE(seconds * kRate, 86400 * 0.99) << "ended before a day had passed";
  }
}

// The new account cannot be written (its temporary file's name is taken by
// a directory): the fee goes back with the record.
TEST(Endings, AnAccountThatCannotBeOpenedCostsNothing) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  std::filesystem::create_directory(host.Path("#Bob.t1"));
  Session s;
  s.keys = Typed("Y Q");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, kAccessDenied);
  EXPECT_NE(out.console.find("You hand over the 50 gold"), std::string::npos);
  EXPECT_EQ(host.Record(0).gold, 300);
  EXPECT_EQ(DropLines(host).size(), 14u);
}

TEST(Endings, RemoteSessionSeesTheMenusInColour) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {0, 0, 0, 0, 0, 1});
  Session s;
  s.remote = true;
  s.caller = [](Caller& caller) {
    ASSERT_TRUE(caller.WaitFor("Press any key"));
    caller.Send(" mQq");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.remote.find("Gold Cache Menu"), std::string::npos);
  EXPECT_NE(out.remote.find("\x1b[1;32mGold Cache Menu"), std::string::npos);   // `0: light green
  EXPECT_NE(out.remote.find("Present interest rate is "), std::string::npos);
  EXPECT_NE(out.console.find("De-initializing Async Handler!"), std::string::npos);
}

}  // namespace
}  // namespace e2e
