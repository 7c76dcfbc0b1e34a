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

}  // namespace
}  // namespace e2e
