// 6-byte real arithmetic in integers. Rounding to nearest with halves away
// from zero works on the magnitude and needs only the first bit dropped:
// the value is at or above the halfway point exactly when that bit is 1.
#include "module/real6.h"

#include <algorithm>
#include <vector>

namespace {

using u128 = unsigned __int128;

int BitLength(u128 v) {
  int n = 0;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// A small unsigned big integer for the decimal conversion: 32-bit limbs,
// least significant first, no leading zero limbs.
using Big = std::vector<uint32_t>;

void Trim(Big& a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
}

void MulAddSmall(Big& a, uint32_t mul, uint32_t add) {
  uint64_t carry = add;
  for (uint32_t& limb : a) {
    uint64_t t = uint64_t(limb) * mul + carry;
    limb = uint32_t(t);
    carry = t >> 32;
  }
  if (carry != 0) a.push_back(uint32_t(carry));
}

int BigBitLength(const Big& a) {
  if (a.empty()) return 0;
  return int(a.size() - 1) * 32 + BitLength(a.back());
}

Big ShiftLeft(const Big& a, int bits) {
  if (a.empty()) return a;
  Big r(bits / 32, 0);
  int s = bits % 32;
  uint32_t carry = 0;
  for (uint32_t limb : a) {
    r.push_back(s == 0 ? limb : (limb << s) | carry);
    carry = s == 0 ? 0 : limb >> (32 - s);
  }
  if (carry != 0) r.push_back(carry);
  return r;
}

int Compare(const Big& a, const Big& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

void Subtract(Big& a, const Big& b) {   // a >= b
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int64_t t = int64_t(a[i]) - borrow - (i < b.size() ? int64_t(b[i]) : 0);
    borrow = t < 0 ? 1 : 0;
    a[i] = uint32_t(t + (borrow << 32));
  }
  Trim(a);
}

// floor(num / den) for a quotient known to be below 2^bits.
u128 Divide(Big num, const Big& den, int bits) {
  u128 q = 0;
  for (int i = bits - 1; i >= 0; --i) {
    Big shifted = ShiftLeft(den, i);
    if (Compare(num, shifted) >= 0) {
      Subtract(num, shifted);
      q |= u128(1) << i;
    }
  }
  return q;
}

Big PowerOfTen(int n) {
  Big r{1};
  for (int i = 0; i < n; ++i) MulAddSmall(r, 10, 0);
  return r;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Real6FromScaled(bool neg, u128 value, int exp, Real6& r) {
  r = Real6{};
  if (value == 0) return true;
  int len = BitLength(value);
  uint64_t mant;
  if (len > Real6Bits) {
    int shift = len - Real6Bits;
    bool up = ((value >> (shift - 1)) & 1) != 0;
    mant = uint64_t(value >> shift) + (up ? 1 : 0);
    exp += shift;
    if (mant >> Real6Bits) {   // rounding carried into a new bit
      mant >>= 1;
      ++exp;
    }
  } else {
    mant = uint64_t(value) << (Real6Bits - len);
    exp -= Real6Bits - len;
  }
  if (exp > Real6MaxExp) return false;
  if (exp < Real6MinExp) return true;   // too small: zero
  r.Neg = neg;
  r.Mant = mant;
  r.Exp = exp;
  return true;
}

Real6 Real6FromInt(int64_t n) {
  Real6 r;
  u128 mag = n < 0 ? u128(-(n + 1)) + 1 : u128(n);
  Real6FromScaled(n < 0, mag, 0, r);
  return r;
}

bool Real6FromDecimal(const std::string& text, Real6& r) {
  r = Real6{};
  size_t i = 0;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  Big digits;
  int digitCount = 0;      // significant digits kept in `digits`
  int scale = 0;           // value = digits * 10^scale
  bool any = false;
  // A run of digits into `digits`; each fraction digit lowers the scale.
  auto takeDigits = [&](bool fraction) {
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      any = true;
      MulAddSmall(digits, 10, uint32_t(text[i] - '0'));
      Trim(digits);
      if (!digits.empty()) ++digitCount;
      if (fraction) --scale;
    }
  };
  takeDigits(false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    takeDigits(true);
  }
  if (!any) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool expNeg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNeg = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i])) return false;
    int e = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) e = std::min(e * 10 + (text[i] - '0'), 100000);
    scale += expNeg ? -e : e;
  }
  if (i != text.size()) return false;
  if (digits.empty()) return true;
  // The value lies below 10^(digitCount + scale) and at or above a tenth of
  // that; beyond 10^39 it overflows, below 10^-46 it is zero.
  int magnitude = digitCount + scale;
  if (magnitude > 39) return false;
  if (magnitude < -46) return true;
  Big num = digits;
  Big den{1};
  if (scale > 0) {
    for (int k = 0; k < scale; ++k) MulAddSmall(num, 10, 0);
  } else {
    den = PowerOfTen(-scale);
  }
  // Scale so that the quotient has 42 or 43 bits: enough for the 40 kept
  // and the rounding bit.
  int s = 42 - (BigBitLength(num) - BigBitLength(den));
  if (s >= 0) {
    num = ShiftLeft(num, s);
  } else {
    den = ShiftLeft(den, -s);
  }
  return Real6FromScaled(neg, Divide(num, den, 44), -s, r);
}

bool Real6Mul(const Real6& a, const Real6& b, Real6& r) {
  if (a.Mant == 0 || b.Mant == 0) {
    r = Real6{};
    return true;
  }
  return Real6FromScaled(a.Neg != b.Neg, u128(a.Mant) * b.Mant, a.Exp + b.Exp, r);
}

bool Real6Div(const Real6& a, const Real6& b, Real6& r) {
  r = Real6{};
  if (b.Mant == 0) return false;
  if (a.Mant == 0) return true;
  u128 q = (u128(a.Mant) << 42) / b.Mant;   // 42 or 43 bits
  return Real6FromScaled(a.Neg != b.Neg, q, a.Exp - 42 - b.Exp, r);
}

__int128 Real6Round(const Real6& a) {
  u128 mag;
  if (a.Mant == 0) {
    mag = 0;
  } else if (a.Exp >= 0) {
    mag = u128(a.Mant) << a.Exp;
  } else if (-a.Exp > Real6Bits) {
    mag = 0;   // below one half
  } else {
    int sh = -a.Exp;
    mag = (a.Mant >> sh) + ((a.Mant >> (sh - 1)) & 1);
  }
  return a.Neg ? -__int128(mag) : __int128(mag);
}

std::string Int128ToText(__int128 n) {
  bool neg = n < 0;
  u128 mag = neg ? u128(-n) : u128(n);
  std::string s;
  do {
    s.insert(s.begin(), char('0' + int(mag % 10)));
    mag /= 10;
  } while (mag != 0);
  return neg ? "-" + s : s;
}
