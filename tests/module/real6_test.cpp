// The 6-byte real: conversions and rounding that decide interest amounts.
#include <gtest/gtest.h>

#include "module/real6.h"
#include "module/vault_internal.h"

namespace {

// The text is a percentage, so "5" comes back as 0.05. A refused text is reported as a failure,
// but the helper still returns and the calling test runs on.
Real6 Rate(const char* text) {
  Real6 r;
  EXPECT_TRUE(RateFromText(text, r)) << text;
  return r;
}

int64_t Interest(int64_t gold, const char* rateText) {
  Real6 p;
  EXPECT_TRUE(Real6Mul(Real6FromInt(gold), Rate(rateText), p));
  return int64_t(Real6Round(p));
}

TEST(Real6, InterestAmountsFollowTheFortyBitProducts) {
  struct Case { int64_t gold; const char* rate; int64_t interest; } cases[] = {
      {10, "5", 1},      // product exactly 0.5 at 40 bits
      {50, "29", 15},    // 14.5 at 40 bits; just below in 64-bit floating point
      {90, "35", 32},    // 31.5 at 40 bits
      {1000, "5", 50},
      {5, "5", 0},
      {1000, "-5", -50},
      {100, "7.5", 8},
      {500, "0", 0},
      {2000000000, "100", 2000000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Interest(c.gold, c.rate), c.interest) << c.gold << " at " << c.rate;
  }
}

TEST(Real6, RatesAreTheNearestFortyBitValues) {
  // 0.05 = 1.6 * 2^-5; 1.6 * 2^39 = 879609302220.8 rounds up.
  Real6 r = Rate("5");
  EXPECT_FALSE(r.Neg);
  EXPECT_EQ(r.Mant, 879609302221u);
  // The value is Mant times 2^Exp, so 1.6 * 2^39 with an exponent of -44 is 1.6 * 2^-5.
  EXPECT_EQ(r.Exp, -44);
  Real6 tenth;
  ASSERT_TRUE(Real6FromDecimal("0.1", tenth));
  // 0.1 is twice 0.05, so the mantissa is the same and only the exponent goes up by one.
  EXPECT_EQ(tenth.Mant, 879609302221u);
  EXPECT_EQ(tenth.Exp, -43);
  Real6 neg = Rate("-5");
  EXPECT_TRUE(neg.Neg);
  EXPECT_EQ(neg.Mant, r.Mant);
  // An empty rate is accepted as zero, although Real6FromDecimal refuses an empty text.
  EXPECT_EQ(Rate("").Mant, 0u);
}

TEST(Real6, RatePercentShownRoundsHalvesAway) {
  struct Case { const char* rate; int64_t shown; } cases[] = {
      {"5", 5}, {"29", 29}, {"35", 35}, {"7.5", 8}, {"-7.5", -8}, {"250", 250}, {"0.4", 0},
  };
  for (const Case& c : cases) {
    Real6 p;
    ASSERT_TRUE(Real6Mul(Rate(c.rate), Real6FromInt(100), p));
    EXPECT_EQ(int64_t(Real6Round(p)), c.shown) << c.rate;
  }
}

TEST(Real6, DecimalSyntax) {
  // Results are compared after multiplying by ten, which keeps one decimal digit in a whole
  // number: "25E-1" is 2.5 and gives 25. Refused rows never reach that comparison.
  struct Case { const char* text; bool ok; int64_t timesTen; } cases[] = {
      {"5", true, 50},      {"+5", true, 50},    {"-5", true, -50},  {"7.5", true, 75},
      {".5", true, 5},      {"5.", true, 50},    {"1e1", true, 100}, {"25E-1", true, 25},
      {"0.000", true, 0},   {"", false, 0},      {"-", false, 0},    {".", false, 0},
      {"5%", false, 0},     {"abc", false, 0},   {"1e", false, 0},   {"1.2.3", false, 0},
      {" 5", false, 0},     {"5 ", false, 0},    {"$10", false, 0},  {"1e40", false, 0},
  };
  for (const Case& c : cases) {
    Real6 r;
    ASSERT_EQ(Real6FromDecimal(c.text, r), c.ok) << '"' << c.text << '"';
    if (!c.ok) continue;
    Real6 t;
    ASSERT_TRUE(Real6Mul(r, Real6FromInt(10), t));
    EXPECT_EQ(int64_t(Real6Round(t)), c.timesTen) << c.text;
  }
  Real6 tiny;
  // A value too small to hold is accepted as zero, unlike one too large, such as "1e40" above.
  ASSERT_TRUE(Real6FromDecimal("1e-60", tiny));
  EXPECT_EQ(tiny.Mant, 0u);
}

TEST(Real6, RoundingToFortyBitsTakesHalvesAwayFromZero) {
  // From 2^40 to 2^41 a 40-bit mantissa holds only even numbers, so p40 + 1 lies midway between
  // p40 and p40 + 2. Rounding halves to even would give p40 there.
  const int64_t p40 = int64_t(1) << 40;
  struct Case { int64_t in, out; } cases[] = {
      {p40 + 1, p40 + 2},       // exactly half: away from zero
      {p40 + 3, p40 + 4},
      {p40 + 2, p40 + 2},       // fits
      {-(p40 + 1), -(p40 + 2)},
      {2 * p40 - 1, 2 * p40},   // rounding carries into a new bit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int64_t(Real6Round(Real6FromInt(c.in))), c.out) << c.in;
  }
}

TEST(Real6, RoundToWholeNumber) {
  struct Case { const char* text; int64_t out; } cases[] = {
      {"2.5", 3}, {"-2.5", -3}, {"2.4999", 2}, {"0.5", 1}, {"0.4999", 0}, {"-0.5", -1}, {"0", 0},
  };
  for (const Case& c : cases) {
    Real6 r;
    ASSERT_TRUE(Real6FromDecimal(c.text, r));
    EXPECT_EQ(int64_t(Real6Round(r)), c.out) << c.text;
  }
  EXPECT_EQ(Int128ToText(Real6Round(Real6FromInt(-1234567))), "-1234567");
}

TEST(Real6, DivisionAndOverflow) {
  Real6 r;
  EXPECT_FALSE(Real6Div(Real6FromInt(1), Real6{}, r));
  Real6 big;
  ASSERT_TRUE(Real6FromDecimal("1e38", big));
  EXPECT_FALSE(Real6Mul(big, big, r));
  // A third has no exact binary form, so the product with 3 is compared only after rounding.
  ASSERT_TRUE(Real6Div(Real6FromInt(1), Real6FromInt(3), r));
  Real6 back;
  ASSERT_TRUE(Real6Mul(r, Real6FromInt(3), back));
  EXPECT_EQ(int64_t(Real6Round(back)), 1);
}

}  // namespace
