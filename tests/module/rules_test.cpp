// The vault's rules: moves that must never wrap, the nursery fee, interest,
// breeding draws and the level-1 rule.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "door/door.h"
#include "module/vault_internal.h"

namespace {

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
// Held in 32 bits because CacheMove takes the destination's limit as an int32_t, even when the
// field behind it is narrower.
constexpr int32_t kMax16 = std::numeric_limits<int16_t>::max();

// The level is two raw bytes at offset 127 of the player record. The offset is odd, so the bytes
// are copied instead of written through an int16_t pointer.
void SetLevel(int16_t level) { std::memcpy(PlayerRec.Bytes + 127, &level, 2); }

Real6 Rate(const char* text) {
  Real6 r;
  EXPECT_TRUE(RateFromText(text, r));
  return r;
}

TEST(CacheMove, MovesOnlyWhatIsThereAndWhatFits) {
  struct Case {
    int32_t amount, source, dest, destMax;
    bool ok;
  } cases[] = {
      {300, 300, 0, kMax32, true},
      {301, 300, 0, kMax32, false},
      {0, 300, 7, kMax32, true},
      {0, -5, 7, kMax32, false},               // less than nothing carried
      {-1, 300, 0, kMax32, false},
      {10, 100, kMax32 - 5, kMax32, false},    // the vault would wrap
      {5, 100, kMax32 - 5, kMax32, true},
      {6, 100, 32762, kMax16, false},          // carried gems above 32767
      {5, 100, 32762, kMax16, true},
      {kMax32, kMax32, 1, kMax32, false},
  };
  for (const Case& c : cases) {
    // CacheMove changes both balances in place, so it works on copies and the row keeps the
    // starting values for the checks below.
    int32_t source = c.source, dest = c.dest;
    EXPECT_EQ(CacheMove(c.amount, source, dest, c.destMax), c.ok)
        << c.amount << " from " << c.source << " to " << c.dest;
    // A refused move must leave both sides as they were. Moving 5 gems onto 32762 reaches 32767
    // and leaves 95 behind; moving 6 would need 32768 and changes nothing.
    EXPECT_EQ(source, c.ok ? c.source - c.amount : c.source);
    EXPECT_EQ(dest, c.ok ? c.dest + c.amount : c.dest);
  }
}

TEST(Nursery, FeeIsFiveGoldPerChildPerLevelWithoutWrapping) {
  // The last row is 5 * 32767 * 32767, which is past 32 bits, so the product has to be formed in
  // 64.
  struct Case { int16_t kids, level; int64_t fee; } cases[] = {
      {2, 6, 60}, {0, 50, 0}, {1, 1, 5}, {300, 30000, 45000000}, {32767, 32767, 5368381445},
  };
  for (const Case& c : cases) {
    PlayerRec.SetKids(c.kids);
    SetLevel(c.level);
    EXPECT_EQ(NurseryFee(), c.fee) << c.kids << " kids at level " << c.level;
  }
}

TEST(Interest, PaidOnPositiveBalancesWithinRange) {
  struct Case {
    int32_t gold;
    const char* rate;
    bool paid;
    int32_t interest, after;
  } cases[] = {
      {1000, "5", true, 50, 1050},
      {5, "5", true, 0, 5},
      {10, "5", true, 1, 11},
      {50, "29", true, 15, 65},
      {90, "35", true, 32, 122},
      {1000, "-5", true, -50, 950},
      {0, "5", false, 0, 0},
      {-100, "5", false, 0, -100},
      {kMax32 - 10, "5", false, 0, kMax32 - 10},      // the balance would wrap
      {1000000000, "300", false, 0, 1000000000},     // interest beyond 32 bits
      {2000000000, "-100", true, -2000000000, 0},
  };
  for (const Case& c : cases) {
    // Account and InterestRate are globals that PayInterest reads, so each row sets both afresh.
    Account = AccountRec{};
    Account.CachedGold = c.gold;
    InterestRate = Rate(c.rate);
    int32_t interest = -1;
    EXPECT_EQ(PayInterest(interest), c.paid) << c.gold << " at " << c.rate;
    // The interest is checked only when it was paid; for a refusal the test asks just that the
    // balance stays put.
    if (c.paid) { EXPECT_EQ(interest, c.interest) << c.gold << " at " << c.rate; }
    EXPECT_EQ(Account.CachedGold, c.after) << c.gold << " at " << c.rate;
  }
}

TEST(Breeding, OneDrawPerAnimalStabledBeforeTheDraws) {
  for (int32_t stabled : {0, 1, 3, 40}) {
    RandSeed = 20240101;
    uint64_t replay = RandSeed;
    int32_t expected = 0;
    for (int32_t i = 0; i < stabled; ++i) {
      // The replay keeps its own seed and makes the draws BreedAnimals should make. A birth is a
      // draw of 0 to 4 out of 0 to 99, five in a hundred.
      RandSeed = replay;
      if (Random(100) + 1 < 6) ++expected;
      replay = RandSeed;
    }
    RandSeed = 20240101;
    int32_t count = stabled;
    int32_t births = BreedAnimals(count);
    EXPECT_EQ(births, expected) << stabled;
    EXPECT_EQ(count, stabled + births);
    // Newborn animals must not draw in the same call; if they did, the seed would have moved past
    // the replay's.
    EXPECT_EQ(RandSeed, replay) << "exactly one draw per animal";
  }
}

TEST(Breeding, FiveInAHundred) {
  RandSeed = 7;
  int32_t count = 20000;
  int32_t births = BreedAnimals(count);
  // The mean is 1000 births with a standard deviation near 31, so the bounds are wide, and the
  // fixed seed makes the count repeatable.
  EXPECT_GT(births, 800);
  EXPECT_LT(births, 1200);
}

TEST(Random, StaysInRange) {
  RandSeed = 1;
  for (int i = 0; i < 1000; ++i) {
    int32_t r = Random(100);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 100);
  }
  // An empty range yields 0.
  EXPECT_EQ(Random(0), 0);
}

TEST(LevelOne, GoldGoesAfterInterestOtherCachesStay) {
  for (int16_t level : {1, 2}) {
    Account = AccountRec{500, 7, 3, 2, 4, 1};
    InterestRate = Rate("5");
    SetLevel(level);
    int32_t interest;
    // Interest comes first: 500 grows to 525, and only then does the rule clear the gold at level
    // 1. The 25 is still reported as paid.
    ASSERT_TRUE(PayInterest(interest));
    EXPECT_EQ(interest, 25);
    EXPECT_EQ(ApplyLevelOneRule(), level == 1);
    EXPECT_EQ(Account.CachedGold, level == 1 ? 0 : 525);
    EXPECT_EQ(Account.CachedGems, 7);
    EXPECT_EQ(Account.CachedFairies, 3);
    EXPECT_EQ(Account.CachedHorses, 2);
    EXPECT_EQ(Account.NurseryKids, 4);
  }
}

}  // namespace
