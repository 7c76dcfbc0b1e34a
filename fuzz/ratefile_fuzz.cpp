// The rate file Int.dat: the bytes are the file the sysop left. The rate is
// the first value in per cent: a real with an optional sign, digits with an
// optional fraction and an optional exponent. A rate that reads must be a
// well-formed 6-byte real close to the value / 100, exactly the nearest
// 40-bit value for a whole number of per cent that fits 40 bits; a value
// that is not such a number, or too large for the format, stops the
// program with error 106 (run in a child, since the stop ends the process).
#include <cmath>
#include <cstdlib>
#include <string>

#include "door/door.h"
#include "module/vault_internal.h"
#include "pc/textfile.h"
#include "support/files_support.h"

using namespace fuzzfiles;

namespace {

using u128 = unsigned __int128;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] [(E|e) [+-] digits], with a digit before or after
// the point.
bool RealSyntax(const std::string& t) {
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && IsDigit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size() || !IsDigit(t[i])) return false;
    while (i < t.size() && IsDigit(t[i])) ++i;
  }
  return i == t.size();
}

long double Value(const Real6& r) {
  long double v = std::ldexp((long double)r.Mant, r.Exp);
  return r.Neg ? -v : v;
}

bool WellFormed(const Real6& r) {
  if (r.Mant == 0) return !r.Neg && r.Exp == 0;
  return (r.Mant >> 39) == 1 && r.Exp >= Real6MinExp && r.Exp <= Real6MaxExp;
}

// The 40-bit value nearest to n / 100 (halves away from zero), for
// 0 < n < 2^40.
Real6 NearestHundredth(uint64_t n) {
  int exp = 0;   // value = num / den * 2^exp
  u128 num = n, den = 100;
  while (num / den >= (u128(1) << 40)) den <<= 1, ++exp;
  while (num / den < (u128(1) << 39)) num <<= 1, --exp;
  u128 q = num / den, rem = num % den;
  if (2 * rem >= den) ++q;
  if (q >> 40) q >>= 1, ++exp;
  Real6 r;
  r.Mant = uint64_t(q);
  r.Exp = exp;
  return r;
}

// A whole number of per cent below 2^40 in magnitude, without its sign.
bool SmallWhole(const std::string& t, uint64_t& n, bool& neg) {
  size_t i = 0;
  neg = !t.empty() && t[0] == '-';
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) i = 1;
  if (i == t.size()) return false;
  n = 0;
  for (; i < t.size(); ++i) {
    if (!IsDigit(t[i])) return false;
    n = n * 10 + uint64_t(t[i] - '0');
    if (n >> 40) return false;
  }
  return true;
}

std::string token;
void LoadRate() { LoadInterestRate(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ResetDriver(false);
  InterestRate = Real6FromInt(7);
  const std::string dir = TempPath("ov/");
  ModuleDir = dir;
  WriteFile(dir + "Int.dat", bytes);

  const auto tokens = NumberTokens(bytes);
  token = tokens.empty() ? std::string() : tokens[0];
  long double percent = 0;
  bool syntax = token.empty() || RealSyntax(token);
  if (syntax && !token.empty()) percent = std::strtold(token.c_str(), nullptr);
  // Magnitudes from (2^40 - 1/2) * 2^87 on do not fit the format; right at
  // that border the decimal value's own rounding decides.
  const long double limit = std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86);
  const long double mag = std::fabs(percent);
  const bool border = std::fabs(mag - limit) <= limit * 1e-15L;
  if (!syntax || (mag > limit && !border)) {
    if (Sampled(bytes, 8)) {
      Check(RunInChild(LoadRate) == 106, "a rate that is not a number stops with error 106");
    } else {
      // The read and the conversion LoadInterestRate makes, without its stop.
      pc::TextFile f;
      std::string read;
      Check(pc::TextReset(f, dir + "Int.dat") == 0 && pc::TextReadToken(f, read) == 0 &&
                pc::TextClose(f) == 0 && read == token,
            "the rate file's first value");
      Real6 rate;
      Check(!RateFromText(read, rate), "a rate that is not a number is refused");
    }
    return 0;
  }
  if (border) {
    int rc = RunInChild(LoadRate);
    Check(rc == 0 || rc == 106, "a rate at the format's border reads or stops with 106");
    return 0;
  }

  LoadInterestRate();
  const Real6 r = InterestRate;
  Check(WellFormed(r), "the rate is a well-formed 6-byte real");
  const long double want = percent / 100;
  if (r.Mant == 0) {
    Check(std::fabs(want) < std::ldexp(1.0L, -127), "a rate of 0 only for a tiny value");
  } else {
    Check(r.Neg == (want < 0), "the rate keeps the sign");
    Check(std::fabs(Value(r) - want) <= std::fabs(want) * std::ldexp(1.0L, -38),
          "the rate is the value / 100 to 40 bits");
  }
  uint64_t n;
  bool neg;
  if (SmallWhole(token, n, neg) && n != 0) {
    Real6 exact = NearestHundredth(n);
    Check(r.Mant == exact.Mant && r.Exp == exact.Exp && r.Neg == neg,
          "a whole number of per cent gives the nearest 40-bit rate");
  }
  return 0;
}
