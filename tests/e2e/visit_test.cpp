// Sessions of the built OakVault: opening an account, the daily visit, the
// refusals at start-up.
#include <gtest/gtest.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

using Values = std::vector<long>;

// A fresh host for each key keeps one case's account file from turning the next case into a
// returning visit. Y, y and Enter accept the fee; N, n, Escape and an unrelated key such as x all
// decline.
TEST(Opening, AnswersAtTheFeePrompt) {
  struct Case { std::string key; bool opens; } cases[] = {
      {"Y", true}, {"y", true}, {"\r", true}, {"N", false}, {"n", false}, {"\x1b", false}, {"x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("key " + std::to_string(int(c.key[0])));
    VaultHost host;
    host.SetPlayers({{300, 5, 12, 1, 2}});
    Session s;
    // The space answers the key pause after either outcome. Only an opened account reaches the
    // menu, so only then is a Q needed to leave.
    s.keys = Typed(c.key + " " + (c.opens ? "Q" : ""));
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    if (c.opens) {
      // A new account holds nothing, and its sixth value is already today's day, 1 for Monday, so
      // a second visit that day counts as the same day.
      EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 0, 0, 0, 0, 1}));
      EXPECT_EQ(host.Record(0).gold, 250);
      EXPECT_NE(out.console.find("You hand over the 50 gold"), std::string::npos);
    } else {
      EXPECT_FALSE(host.Exists("#Bob.act"));
      EXPECT_EQ(host.Record(0).gold, 300);
      EXPECT_NE(out.console.find("Sorry we could not help you please come again"),
                std::string::npos);
    }
  }
}

TEST(Opening, TheFeeComesFromTheGoldCarried) {
  // The boundary of the fee: exactly 50 gold opens the account and leaves 0, while 49 is refused
  // and stays untouched.
  struct Case { int32_t gold; bool opens; } cases[] = {{50, true}, {49, false}};
  for (const Case& c : cases) {
    VaultHost host;
    host.SetPlayers({{c.gold, 5}});
    Session s;
    s.keys = Typed(std::string("Y ") + (c.opens ? "Q" : ""));
    Outcome out = RunVault(host, s);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(host.Record(0).gold, c.opens ? 0 : c.gold);
    EXPECT_EQ(host.Exists("#Bob.act"), c.opens);
    // Both sides are truth values, so one line checks that the refusal appears at 49 gold and is
    // absent at 50.
    EXPECT_EQ(out.console.find("You don't have enough for the fee!") != std::string::npos,
              !c.opens);
  }
}

TEST(Opening, LevelOnePlayerIsToldAfterTheOpeningPause) {
  VaultHost host;
  host.SetPlayers({{300, 1}});
  Session s;
  // Two spaces here: one for the pause after opening, one for the pause after the level rule, then
  // Q at the menu.
  s.keys = Typed("Y  Q");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  size_t fee = out.console.find("You hand over the 50 gold");
  size_t rule = out.console.find("We only store gold for those above Level 1");
  ASSERT_NE(rule, std::string::npos);
  // A missing fee message would make fee npos, the largest size_t, so this comparison also fails
  // when the text never appeared.
  EXPECT_LT(fee, rule);
}

TEST(DailyVisit, InterestOnANewDay) {
  // Halves round away from zero: 10 at 5 gives 0.5, paid as 1, and 50 at 29 gives 14.5, paid as
  // 15, where rounding to even would give 14. Below a half nothing is paid: 5 at 5 is 0.25, so 0.
  // A negative rate takes gold away.
  struct Case { long gold; const char* rate; long interest; } cases[] = {
      {1000, "5", 50}, {5, "5", 0}, {10, "5", 1}, {50, "29", 15}, {90, "35", 32}, {1000, "-5", -50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.gold) + " at " + c.rate);
    VaultHost host;
    // Replaces the rate of 5 that the host starts with.
    host.Write("Int.dat", std::string(c.rate) + "\r\n");
    // Last seen on a Sunday.
    Outcome out = PlayVisit(host, {{10, 5}, {c.gold, 0, 0, 0, 0, 0}, " Q"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.console.find("You recieved " + std::to_string(c.interest) + " interest!"),
              std::string::npos);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{c.gold + c.interest, 0, 0, 0, 0, 1}));
  }
}

TEST(DailyVisit, NothingOnTheSameDayOrWithAnEmptyVault) {
  // The first case has gold but was already seen on day 1. The other two come on a new day with
  // zero or negative gold, which earns nothing, yet their last day still moves from 0 to 1.
  struct Case { long gold; long lastDay; } cases[] = {{1000, 1}, {0, 0}, {-20, 0}};
  for (const Case& c : cases) {
    VaultHost host;
    Outcome out = PlayVisit(host, {{10, 5}, {c.gold, 0, 0, 0, 0, c.lastDay}, " Q"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_NE(out.console.find("Welcome back to the Oak Vault!"), std::string::npos);
    // The search leaves out the amount, so even a line announcing 0 interest would fail.
    EXPECT_EQ(out.console.find("interest!"), std::string::npos);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{c.gold, 0, 0, 0, 0, 1}));
  }
}

TEST(DailyVisit, BirthsAreShownOnePerLine) {
  VaultHost host;
  // No gold, so no interest line; last seen on day 6, so Monday counts as a new day.
  Outcome out = PlayVisit(host, {{10, 5}, {0, 0, 12, 9, 0, 6}, " Q"});
  EXPECT_EQ(out.exitCode, 0);
  Values after = host.Account("#Bob.act");
  ASSERT_EQ(after.size(), 6u);
  // The number of births is not fixed here: the growth of each stock must equal the number of its
  // lines shown, and the limits below allow at most a doubling, 12 to 24 and 9 to 18.
  EXPECT_EQ(after[2] - 12, Count(out.console, "Through breeding you gained a fairy!"));
  EXPECT_EQ(after[3] - 9, Count(out.console, "Through breeding you have gained a colt!"));
  EXPECT_LE(after[2], 24);
  EXPECT_LE(after[3], 18);
}

TEST(DailyVisit, LevelOneLosesCachedGoldAfterInterest) {
  VaultHost host;
  // 500 gold at 5 per cent earns 25, and then the whole 525 is dropped because the player is at
  // level 1. The 4 gems and 3 children stay.
  Outcome out = PlayVisit(host, {{10, 1}, {500, 4, 0, 0, 3, 0}, "  Q"});
  EXPECT_EQ(out.exitCode, 0);
  size_t paid = out.console.find("You recieved 25 interest!");
  size_t rule = out.console.find("We only store gold for those above Level 1");
  ASSERT_NE(paid, std::string::npos);
  ASSERT_NE(rule, std::string::npos);
  EXPECT_LT(paid, rule);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 4, 0, 0, 3, 1}));
}

TEST(StartUp, WithoutConfigurationNothingIsTouched) {
  VaultHost host;
  host.SetPlayers({{300, 5}, {7, 2}});
  host.Remove("OV.cfg");
  std::string before = host.Read("PLAYER.DAT");
  Session s;
  // Keeps the session from writing its own drop file over the mixed-case one below, whose changed
  // lines show what the driver rewrites.
  s.writeDrop = false;
  host.Write("INFO.1", "1\r\n3\r\nRIP NO\r\nfairy yes\r\n30\r\nBob\r\nA\r\nB\r\n0\r\n0\r\n0\r\n"
                       "Fossil\r\nEd\r\nCLEAN MODE OFF\r\n");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("Sysop must configure this program before use"), std::string::npos);
  EXPECT_EQ(host.Read("PLAYER.DAT"), before);
  std::vector<std::string> drop = DropLines(host);
  ASSERT_EQ(drop.size(), 14u);
  EXPECT_EQ(drop[3], "FAIRY NO");      // written back by the driver
  EXPECT_EQ(drop[11], "INTERNAL");
  EXPECT_FALSE(host.Exists("#Bob.act"));
}

TEST(StartUp, WithoutARateTheRecordGoesBackUnchanged) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.Remove("Int.dat");
  host.SetAccount("#Bob.act", {100, 0, 0, 0, 0, 0});
  std::string before = host.Read("PLAYER.DAT");
  Session s;
  // One key is enough, for the run ends before any menu.
  s.keys = Typed(" ");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("Sysop Must Set Up Interest Before Playing"), std::string::npos);
  EXPECT_EQ(out.console.find("Welcome back"), std::string::npos);
  EXPECT_EQ(host.Read("PLAYER.DAT"), before);
  // The last day stays 0, so the failed start does not use up the day's interest.
  EXPECT_EQ(host.Account("#Bob.act"), (Values{100, 0, 0, 0, 0, 0}));
}

TEST(StartUp, AnAccountThatIsNotNumbersStopsWithAnIoError) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.Write("#Bob.act", "plenty\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  std::string before = host.Read("PLAYER.DAT");
  Session s;
  s.keys = Typed(" Q");
  Outcome out = RunVault(host, s);
  // 106 is the run-time error for text that is not a number. The stop comes before anything is
  // saved, so the player record and the account keep their bytes.
  EXPECT_EQ(out.exitCode, 106);
  EXPECT_EQ(host.Read("PLAYER.DAT"), before);
  EXPECT_EQ(host.Read("#Bob.act"), "plenty\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(DropLines(host).size(), 14u);
}

TEST(StartUp, ASessionThatChangesNothingLeavesPlayerDatAsItWas) {
  VaultHost host;
  host.SetPlayers({{300, 5, 12, 1, 2}, {40, 3}});
  // The last day is already 1, so neither interest nor a new date can alter the account.
  host.SetAccount("#Bob.act", {100, 2, 0, 0, 1, 1});
  std::string before = host.Read("PLAYER.DAT");
  Session s;
  s.keys = Typed(" IXQ");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  // Comparing the whole file also covers the second player's record and the pattern bytes the
  // module does not know.
  EXPECT_EQ(host.Read("PLAYER.DAT"), before);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{100, 2, 0, 0, 1, 1}));
}

TEST(StartUp, NamesSharingSevenLettersShareAnAccount) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Barbari.act", {77, 0, 0, 0, 0, 1});
  Session s;
  // The file name keeps seven letters after the #, so Barbaric opens the account that Barbarian
  // would also use.
  s.name = "Barbaric";
  s.keys = Typed(" MQQ");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("You have 77 Gold cached here."), std::string::npos);
}

}  // namespace
}  // namespace e2e
