// The 6-byte real: 40 significant bits (a leading one and 39 stored bits)
// and a binary exponent. Every result is rounded to 40 bits, to nearest,
// halves away from zero. All arithmetic here is exact integer arithmetic,
// so that amounts come out exactly as the 40-bit format gives them.
#pragma once
#include <cstdint>
#include <string>

// Value = (Neg ? -1 : 1) * Mant * 2^Exp. Zero has Mant 0; otherwise
// 2^39 <= Mant < 2^40 and Exp lies in the format's range (Real6MinExp ..
// Real6MaxExp, magnitudes about 2.9e-39 to 1.7e38).
struct Real6 {
  bool Neg = false;
  uint64_t Mant = 0;
  int Exp = 0;
};

constexpr int Real6Bits = 40;
constexpr int Real6MinExp = -167;
constexpr int Real6MaxExp = 87;

// Rounds sign * value * 2^exp to a 6-byte real; false when the magnitude
// is too large for the format (a value too small becomes 0).
bool Real6FromScaled(bool neg, unsigned __int128 value, int exp, Real6& r);
Real6 Real6FromInt(int64_t n);

// Decimal text: an optional "+" or "-", digits with an optional "." and
// fraction digits (at least one digit in all), an optional exponent "E" or
// "e" with an optional sign and digits. Leading and trailing characters
// are not accepted. The decimal value is rounded once to 40 bits. False
// when the text is not such a number or its magnitude is beyond the format.
bool Real6FromDecimal(const std::string& text, Real6& r);

// a * b and a / b, each rounded to 40 bits. False on overflow or on a
// division by zero.
bool Real6Mul(const Real6& a, const Real6& b, Real6& r);
bool Real6Div(const Real6& a, const Real6& b, Real6& r);

// Rounds to the nearest whole number, halves away from zero. Every 6-byte
// real's whole part fits 128 bits.
__int128 Real6Round(const Real6& a);

std::string Int128ToText(__int128 n);
