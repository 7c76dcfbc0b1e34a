// The gold and gem caches: one menu loop over a description of what moves.
#include <cstdint>
#include <limits>

#include "door/door.h"
#include "module/vault_internal.h"

namespace {

// Runs the gold and the gem menu through one loop, with a CacheKind supplying the texts, the
// carrying limit, the access to the player record and a pointer to the vault's count. Each move
// works on a local copy of the carried amount: CacheMove changes that copy and the vault's count
// together, and the setter then puts the copy back in the record. A refused move changes neither
// side and the menu is simply drawn again.
struct CacheKind {
  const char* title;
  bool showRate;
  const char* cachedText;    // after the vault's count
  const char* carriedText;   // after the carried count
  const char* unit;          // "gold!" / "gems!"
  int32_t carriedMax;        // the record's field range
  int32_t (*getCarried)();
  void (*setCarried)(int32_t);
  int32_t* cached;
};

int32_t CarriedGold() { return PlayerRec.Gold(); }
void SetCarriedGold(int32_t v) { PlayerRec.SetGold(v); }
int32_t CarriedGems() { return PlayerRec.Gems(); }
// The cast loses nothing on a withdrawal, because GemCacheMenu passes the 16-bit maximum as
// carriedMax and CacheMove refuses a larger total.
void SetCarriedGems(int32_t v) { PlayerRec.SetGems(static_cast<int16_t>(v)); }

std::string RateText() {
  Real6 percent;
  Real6Mul(InterestRate, Real6FromInt(100), percent);
  // Only the displayed figure is rounded: a rate of 7.6 per cent shows as 8, while InterestRate
  // keeps its fraction.
  return Int128ToText(Real6Round(percent));
}

// Reads the amount for a move; "1 for All" takes everything the source
// holds. False when the amount is negative: the menu is left.
bool ReadAmount(const char* prompt, int32_t all, int32_t& amount) {
  WriteLine(prompt);
  amount = ReadNumber();
  // With 500 held, 1 becomes 500; with nothing held it becomes 0, which CacheMove accepts as a
  // move of nothing.
  if (amount == 1) amount = all;
  return amount >= 0;
}

void CacheMenu(const CacheKind& k) {
  const std::string unit = std::string(" `2") + k.unit;
  for (;;) {
    ClearScreen();
    WriteLine(k.title);
    WriteSeparator();
    if (k.showRate) WriteLine("`2Present interest rate is `0" + RateText() + "%");
    WriteLine(" ");
    WriteLine("`2You have `0" + IntToText(*k.cached) + k.cachedText);
    WriteLine("`2You are carrying `0" + IntToText(k.getCarried()) + k.carriedText);
    char key = SubMenuKey();
    if (key == 'Q') return;
    int32_t amount;
    if (key == 'D') {
      int32_t carried = k.getCarried();
      if (!ReadAmount("`2How much would you like to deposit? (1 for All)", carried, amount)) return;
      if (CacheMove(amount, carried, *k.cached, std::numeric_limits<int32_t>::max())) {
        k.setCarried(carried);
        WriteLine("`2Thanks for depositing `0" + IntToText(amount) + unit);
        PressAnyKey();
      }
    } else if (key == 'W') {
      int32_t carried = k.getCarried();
      if (!ReadAmount("`2How much would you like to withdraw? (1 for All)", *k.cached, amount)) return;
      if (CacheMove(amount, *k.cached, carried, k.carriedMax)) {
        // Needed because CacheMove raised only the local copy; without it the amount would leave
        // the vault and never reach the player.
        k.setCarried(carried);
        WriteLine("`2You have withdrawn `0" + IntToText(amount) + unit);
        WriteLine("`2Thanks for your business!");
        PressAnyKey();
      }
    }
  }
}

}  // namespace

bool CacheMove(int32_t amount, int32_t& source, int32_t& dest, int32_t destMax) {
  if (amount < 0 || amount > source) return false;
  // The sum is taken in 64 bits so it cannot wrap before the comparison. Carrying 32000 gems and
  // withdrawing 1000 gives 33000, above 32767, so the move is refused.
  if (int64_t(dest) + amount > destMax) return false;
  source -= amount;
  dest += amount;
  return true;
}

void GoldCacheMenu() {
  CacheMenu({"`0Gold Cache Menu", true, " `2Gold cached here.", " `2Gold on you.", "gold!",
             std::numeric_limits<int32_t>::max(), CarriedGold, SetCarriedGold,
             &Account.CachedGold});
}

void GemCacheMenu() {
  CacheMenu({"`0Gem Cache Menu", false, " `2Gems cached here.", " `2Gems on you.", "gems!",
             std::numeric_limits<int16_t>::max(), CarriedGems, SetCarriedGems,
             &Account.CachedGems});
}
