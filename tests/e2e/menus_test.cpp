// Sessions of the built OakVault in the menus: caches, stables, nursery.
// Every run starts with a returning player on the same day, so the welcome
// needs one key and nothing else happens before the main menu.
#include <gtest/gtest.h>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

using Values = std::vector<long>;

// The search covers everything the session wrote to the console, so a match proves the text
// appeared at some point but not on which screen or how often.
bool Has(const Outcome& out, const std::string& text) {
  return out.console.find(text) != std::string::npos;
}

// Every run begins with the key for the welcome's pause.
Outcome Play(VaultHost& host, Visit v) {
  // The visit is taken by value, so the key put in front stays out of the caller's own case data.
  v.keys = " " + v.keys;
  return PlayVisit(host, v);
}

// A typed 1 stands for the whole amount: with 300 carried, both "1" and "300" leave 0 carried and
// 300 cached. One more than is carried (301) is refused outright, while 0 and text without a
// number count as a deposit of nothing and still get thanks.
TEST(GoldCache, Deposits) {
  struct Case {
    std::string typed;
    int32_t carried;
    long cached;
    const char* message;   // nullptr: no thanks at all
  } cases[] = {
      {"1", 0, 300, "Thanks for depositing 300 gold!"},
      {"300", 0, 300, "Thanks for depositing 300 gold!"},
      {"120", 180, 120, "Thanks for depositing 120 gold!"},
      {"301", 300, 0, nullptr},
      {"0", 300, 0, "Thanks for depositing 0 gold!"},
      {"lots", 300, 0, "Thanks for depositing 0 gold!"},
      {"-5", 300, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("deposit " + c.typed);
    // A new host for each case keeps the gold and account of one row from reaching the next.
    VaultHost host;
    std::string after = c.message ? " Q" : "Q";   // key pause after thanks
    if (c.typed == "-5") after = "";               // straight back to the main menu
    // M opens the gold cache, D asks for the amount and Enter ends it. For "120" the session reads
    // " MD120", Enter, a space for the pause, Q out of the gold menu and Q out of the main menu.
    Outcome out = Play(host, {{300, 5}, {0, 0, 0, 0, 0, 1}, "MD" + c.typed + "\r" + after + "Q"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(host.Record(0).gold, c.carried);
    // The whole account is compared, so a deposit that touched one of the other five values would
    // fail here too.
    EXPECT_EQ(host.Account("#Bob.act"), (Values{c.cached, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Has(out, "Thanks for depositing"), c.message != nullptr);
    // The guard is needed because building a std::string from a null pointer is undefined.
    if (c.message) { EXPECT_TRUE(Has(out, c.message)); }
  }
}

// As with deposits, 1 means all: an empty cache gives 0 with thanks. Asking for more than is
// cached moves nothing, and neither does a withdrawal whose sum, here 10 + 2147483647, passes the
// 32-bit limit; it is not cut down to what would fit.
TEST(GoldCache, Withdrawals) {
  struct Case {
    long cached;
    std::string typed;
    int32_t carried;
    long left;
    const char* message;
  } cases[] = {
      {1, "1", 11, 0, "You have withdrawn 1 gold!"},
      {0, "1", 10, 0, "You have withdrawn 0 gold!"},
      {500, "200", 210, 300, "You have withdrawn 200 gold!"},
      {500, "501", 10, 500, nullptr},
      {2147483647, "2147483647", 10, 2147483647, nullptr},   // carried gold would wrap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("withdraw " + c.typed + " of " + std::to_string(c.cached));
    VaultHost host;
    // Only a withdrawal that is thanked for waits for a key, so the space is sent just for those
    // rows. The two Qs then leave the gold menu and the main menu.
    Outcome out = Play(host, {{10, 5}, {c.cached, 0, 0, 0, 0, 1},
                              "MW" + c.typed + "\r" + (c.message ? " " : "") + "QQ"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(host.Record(0).gold, c.carried);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{c.left, 0, 0, 0, 0, 1}));
    EXPECT_EQ(Has(out, "Thanks for your business!"), c.message != nullptr);
    if (c.message) { EXPECT_TRUE(Has(out, c.message)); }
  }
}

TEST(GoldCache, RateLineOnlyInTheGoldMenu) {
  // The rate is shown as a rounded whole number: 7.5 gives 8%, where cutting off the fraction
  // would give 7%.
  struct Case { const char* rate; const char* shown; } cases[] = {{"5", "5%"}, {"7.5", "8%"}};
  for (const Case& c : cases) {
    VaultHost host;
    // The rate has to be in the file before the session starts.
    host.Write("Int.dat", std::string(c.rate) + "\r\n");
    Outcome out = Play(host, {{10, 5}, {0, 0, 0, 0, 0, 1}, "MQQ"});
    EXPECT_TRUE(Has(out, std::string("Present interest rate is ") + c.shown));
  }
  VaultHost host;
  // The typed 1 means all here as well: the 12 gems carried join the 3 cached and make 15.
  Outcome out = Play(host, {{10, 5, 12}, {0, 3, 0, 0, 0, 1}, "GD1\r QQ"});
  EXPECT_TRUE(Has(out, "Gem Cache Menu"));
  EXPECT_FALSE(Has(out, "Present interest rate"));
  EXPECT_TRUE(Has(out, "Thanks for depositing 12 gems!"));
  EXPECT_EQ(host.Record(0).gems, 0);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 15, 0, 0, 0, 1}));
}

// Taking all 1000 would make 33000 gems, above the signed 16-bit limit of 32767, so it is refused.
// The 767 asked for next reaches the limit exactly and leaves 233. No space stands between the two
// tries, because a refusal goes back to the menu without a pause.
TEST(GemCache, NeverAboveWhatTheRecordHolds) {
  VaultHost host;
  Outcome out = Play(host, {{10, 5, 32000}, {0, 1000, 0, 0, 0, 1}, "GW1\rW767\r QQ"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(Has(out, "You have withdrawn 1000 gems!"));
  EXPECT_TRUE(Has(out, "You have withdrawn 767 gems!"));
  EXPECT_EQ(host.Record(0).gems, 32767);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 233, 0, 0, 0, 1}));
}

TEST(Stables, Fairy) {
  struct Case {
    bool along;
    long stabled;
    std::string keys;
    bool alongAfter;
    long stabledAfter;
  } cases[] = {
      {true, 0, "FD D QQ", false, 1},     // the second D does nothing
      {true, 0, "FD W QQ", true, 0},
      {false, 0, "FWQQ", false, 0},
      {true, 3, "FWQQ", true, 3},         // one along at most
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    VaultHost host;
    // The fairy is passed beside the player, not as part of the record.
    Visit v{{10, 5}, {0, 0, c.stabled, 0, 0, 1}, c.keys, c.along};
    Outcome out = Play(host, v);
    EXPECT_EQ(out.exitCode, 0);
    // Whether the fairy is along is written back in the drop file's fourth line, index 3. With
    // at(), a file that is too short throws instead of being read past its end.
    EXPECT_EQ(DropLines(host).at(3), c.alongAfter ? "FAIRY YES" : "FAIRY NO");
    EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 0, c.stabledAfter, 0, 0, 1}));
  }
}

// D and W pause for a key only when a horse really moves, so the rows with field 2 have no space
// in their keys. That value must come back as 2, not be turned into 0 or 1.
TEST(Stables, Horse) {
  struct Case {
    uint16_t field;
    long stabled;
    std::string keys;
    uint16_t fieldAfter;
    long stabledAfter;
  } cases[] = {
      {1, 0, "HD QQ", 0, 1},
      {0, 2, "HW QQ", 1, 1},
      {2, 0, "HDWQQ", 2, 0},     // neither a horse along nor room for one
      {2, 5, "HDWQQ", 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " with field " + std::to_string(c.field));
    VaultHost host;
    Outcome out = Play(host, {{10, 5, 0, c.field}, {0, 0, 0, c.stabled, 0, 1}, c.keys});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(host.Record(0).horse, c.fieldAfter);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 0, 0, c.stabledAfter, 0, 1}));
    if (c.field == 2) { EXPECT_TRUE(Has(out, "You do not have a Horse with you!")); }
  }
}

// The fee is 5 gold for each child and level: 2 children at level 6 cost 60, which 60 gold just
// covers and 59 does not. Taking children out is free. In 16 bits the fee of 327670 would wrap to
// -10 and pay the player. The full nursery refuses because 32760 + 10 exceeds 32767, and no gold
// is taken.
TEST(Nursery, FeesAndChildren) {
  struct Case {
    Player player;
    long inNursery;
    std::string keys;
    int32_t goldAfter;
    int16_t kidsAfter;
    long nurseryAfter;
    const char* message;
  } cases[] = {
      {{60, 6, 0, 0, 2}, 0, "ND QQ", 0, 0, 2, "We will take good care of your children"},
      {{59, 6, 0, 0, 2}, 0, "ND QQ", 59, 2, 0, "You don't have enough Gold!"},
      {{10, 6, 0, 0, 0}, 0, "NDQQ", 10, 0, 0, "For you it will be 0 Gold!"},
      {{100, 2, 0, 0, 3}, 2, "ND QQ", 70, 0, 5, "For you it will be 30 Gold!"},
      {{10, 2, 0, 0, 1}, 4, "NW QQ", 10, 5, 0, "There are your children safe and sound!"},
      {{10, 2, 0, 0, 1}, 0, "NWQQ", 10, 1, 0, nullptr},
      // 32767 children at level 2: the fee is 327670, never a negative number
      {{1000, 2, 0, 0, 32767}, 0, "ND QQ", 1000, 32767, 0, "For you it will be 327670 Gold!"},
      {{1000000, 2, 0, 0, 10}, 32760, "NDQQ", 1000000, 10, 32760, nullptr},   // nursery full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " kids " + std::to_string(c.player.kids));
    VaultHost host;
    Outcome out = Play(host, {c.player, {0, 0, 0, 0, c.inNursery, 1}, c.keys});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_EQ(host.Record(0).gold, c.goldAfter);
    EXPECT_EQ(host.Record(0).kids, c.kidsAfter);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 0, 0, 0, c.nurseryAfter, 1}));
    if (c.message) { EXPECT_TRUE(Has(out, c.message)); }
  }
}

// Lower-case d and w act in every sub-menu, and a negative amount leaves
// either cache menu at once (the Q after it ends the session) with nothing
// moved.
TEST(SubMenus, LowerCaseKeysAndNegativeAmounts) {
  // Each row gives the state before and after. Player members left out count as zero, so {10, 5}
  // also expects no gems, horse or children.
  struct Case {
    std::string keys;
    Player player;
    Values account;
    bool fairy;
    Player playerAfter;
    Values accountAfter;
    bool fairyAfter;
  } cases[] = {
      {"md10\r QQ", {300, 5}, {0, 0, 0, 0, 0, 1}, false, {290, 5}, {10, 0, 0, 0, 0, 1}, false},
      {"mw10\r QQ", {300, 5}, {50, 0, 0, 0, 0, 1}, false, {310, 5}, {40, 0, 0, 0, 0, 1}, false},
      {"mW-5\rQ", {300, 5}, {50, 0, 0, 0, 0, 1}, false, {300, 5}, {50, 0, 0, 0, 0, 1}, false},
      {"gd5\r QQ", {10, 5, 12}, {0, 0, 0, 0, 0, 1}, false, {10, 5, 7}, {0, 5, 0, 0, 0, 1}, false},
      {"gw5\r QQ", {10, 5, 1}, {0, 9, 0, 0, 0, 1}, false, {10, 5, 6}, {0, 4, 0, 0, 0, 1}, false},
      {"gD-5\rQ", {10, 5, 12}, {0, 9, 0, 0, 0, 1}, false, {10, 5, 12}, {0, 9, 0, 0, 0, 1}, false},
      {"gW-5\rQ", {10, 5, 12}, {0, 9, 0, 0, 0, 1}, false, {10, 5, 12}, {0, 9, 0, 0, 0, 1}, false},
      {"fd QQ", {10, 5}, {0, 0, 0, 0, 0, 1}, true, {10, 5}, {0, 0, 1, 0, 0, 1}, false},
      {"fw QQ", {10, 5}, {0, 0, 2, 0, 0, 1}, false, {10, 5}, {0, 0, 1, 0, 0, 1}, true},
      {"hd QQ", {10, 5, 0, 1}, {0, 0, 0, 0, 0, 1}, false, {10, 5}, {0, 0, 0, 1, 0, 1}, false},
      {"hw QQ", {10, 5}, {0, 0, 0, 1, 0, 1}, false, {10, 5, 0, 1}, {0, 0, 0, 0, 0, 1}, false},
      {"nd QQ", {300, 5, 0, 0, 2}, {0, 0, 0, 0, 0, 1}, false, {250, 5}, {0, 0, 0, 0, 2, 1}, false},
      {"nw QQ", {10, 5}, {0, 0, 0, 0, 3, 1}, false, {10, 5, 0, 0, 3}, {0, 0, 0, 0, 0, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    VaultHost host;
    Outcome out = Play(host, {c.player, c.account, c.keys, c.fairy});
    EXPECT_EQ(out.exitCode, 0);
    Player after = host.Record(0);
    // The level is not compared; it stands in the expected rows only because it comes before the
    // gems.
    EXPECT_EQ(after.gold, c.playerAfter.gold);
    EXPECT_EQ(after.gems, c.playerAfter.gems);
    EXPECT_EQ(after.horse, c.playerAfter.horse);
    EXPECT_EQ(after.kids, c.playerAfter.kids);
    EXPECT_EQ(host.Account("#Bob.act"), c.accountAfter);
    EXPECT_EQ(DropLines(host).at(3), c.fairyAfter ? "FAIRY YES" : "FAIRY NO");
  }
}

TEST(MainMenu, LowerCaseKeysAndEnterEverywhere) {
  VaultHost host;
  // Enter leaves each of the five sub-menus. The further Enter, the x and the 7 at the main menu
  // must neither end the session nor swallow the i that follows; the space then answers the
  // information screen's pause.
  Outcome out = Play(host, {{10, 5}, {0, 0, 0, 0, 0, 1}, "m\rg\rf\rh\rn\r\rx7i q"});
  EXPECT_EQ(out.exitCode, 0);
  for (const char* title : {"Gold Cache Menu", "Gem Cache Menu", "Fairy Stables Menu",
                            "Horse Stables Menu", "Nursery Menu", "Your character's name is how"}) {
    EXPECT_TRUE(Has(out, title)) << title;
  }
  EXPECT_TRUE(Has(out, "De-initializing Async Handler!"));
}

TEST(MainMenu, LevelOneCannotReachTheGoldCache) {
  VaultHost host;
  // M is pressed once but the notice must appear twice, so one showing comes without that key. The
  // gem cache stays open to level 1: D1 stores all 4 gems.
  Outcome out = Play(host, {{10, 1, 4}, {0, 0, 0, 0, 0, 1}, " M GD1\r QQ"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(Has(out, "Gold Cache Menu"));
  size_t first = out.console.find("We only store gold for those above Level 1");
  // This has to stop the test, since npos + 1 wraps to 0 and the second search would start from
  // the beginning again.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.console.find("We only store gold for those above Level 1", first + 1),
            std::string::npos);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{0, 4, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace e2e
