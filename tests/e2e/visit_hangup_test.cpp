// A caller who hangs up at the key pause of the welcome, after the day's
// interest and births: the account keeps them together with today's day,
// so the next visit on the same day pays nothing again.
#include <gtest/gtest.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

TEST(VisitHangup, InterestIsPaidOncePerDay) {
  VaultHost host;
  // 1000 gold cached at 5 per cent, last visit on a Sunday; the sessions
  // run on Monday 2024-01-01 (day 1).
  Session s = RemoteVisit(host, {1000, 0, 0, 0, 0, 0});
  s.clockRate = 50;   // the second a forced exit waits
  std::string received;
  s.caller = [&received](Caller& caller) {
    caller.WaitFor("Press any key");
    received = caller.Received();
    caller.Hangup();
  };
  Outcome first = RunVault(host, s);
  EXPECT_EQ(first.exitCode, 0);
  EXPECT_NE(received.find("You recieved"), std::string::npos);
  EXPECT_NE(first.console.find("Carrier Dropped, returning TO BBS."), std::string::npos);
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{1050, 0, 0, 0, 0, 1}));

  // The same caller again, the same day: only the welcome.
  received.clear();
  Outcome second = RunVault(host, s);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(received.find("You recieved"), std::string::npos);
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{1050, 0, 0, 0, 0, 1}));
}

// Enough fairies for the births to fill more than a screen: a caller who
// hangs up at the <More> pause among them (or, on later visits that day,
// at the first key pause) is paid the day's interest and births once.
TEST(VisitHangup, HangingUpAmongTheBirthsPaysThemOnce) {
  VaultHost host;
  Session s = RemoteVisit(host, {1000, 0, 600, 0, 0, 0});
  s.clockRate = 50;
  bool sawMore = false;
  s.caller = [&sawMore](Caller& caller) {
    const std::string& got = caller.Received();
    while (got.find("<More>") == std::string::npos && got.find("Press any key") == std::string::npos) {
      if (!caller.ReadSome()) return;
    }
    sawMore = got.find("<More>") != std::string::npos;
    caller.Hangup();
  };
  EXPECT_EQ(RunVault(host, s).exitCode, 0);
  EXPECT_TRUE(sawMore) << "600 fairies give more births than a screen holds";
  const std::vector<long> paid = host.Account("#Bob.act");
  ASSERT_EQ(paid.size(), 6u);
  EXPECT_EQ(paid[0], 1050);
  EXPECT_GT(paid[2], 600);
  EXPECT_EQ(paid[5], 1);
  for (int visit = 2; visit <= 3; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit));
    EXPECT_EQ(RunVault(host, s).exitCode, 0);
    EXPECT_FALSE(sawMore);
    EXPECT_EQ(host.Account("#Bob.act"), paid);
  }
}

}  // namespace
}  // namespace e2e
