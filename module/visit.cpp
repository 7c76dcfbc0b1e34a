// Receiving the player: opening an account for the fee, or welcoming a
// returning player with the day's interest and births; the level-1 rule.
#include <cstdint>
#include <limits>

#include "door/door.h"
#include "module/vault_internal.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace {

constexpr int32_t kMaxCount = std::numeric_limits<int32_t>::max();

uint16_t TodaysDay() {
  uint16_t y, m, d, dow;
  pc::GetDate(y, m, d, dow);
  return dow;
}

// The day's interest and births, decided and saved with the day before a
// line of them is written: any line may end the session (a hang-up at a
// More pause, say), and the next visit today must not pay them again.
void NewDay(uint16_t today) {
  int32_t interest;
  bool paid = PayInterest(interest);
  int32_t fairies = BreedAnimals(Account.CachedFairies);
  int32_t colts = BreedAnimals(Account.CachedHorses);
  Account.LastVisitDay = today;
  SaveAccount();
  if (paid) WriteLine("`2You recieved `0" + IntToText(interest) + " `2interest!");
  for (; fairies > 0; --fairies) WriteLine("`2Through breeding you gained a `0fairy!");
  for (; colts > 0; --colts) WriteLine("`2Through breeding you have gained a `0colt!");
}

void OfferAccount(uint16_t today) {
  WriteLine("`2You do not have an account here at the Oak Vault.");
  WriteLine("We at the Oak Vault would like you to know the benefits");
  WriteLine("of having an account here.  You can store money, gems, fairies");
  WriteLine("and horses.");
  ShowInfoText();
  WriteLine("`2There is a one time application fee of `$50 gold.");
  WriteLine("`2You can start an account now if you wish.");
  WriteLine("Y/n");
  if (MenuKey('Y') != 'Y') {
    WriteLine("Sorry we could not help you please come again");
    PressAnyKey();
    pc::Halt(0);
  }
  if (PlayerRec.Gold() < AccountFee) {
    WriteLine("You don't have enough for the fee!");
    PressAnyKey();
    pc::Halt(0);
  }
  // The account exists in memory before anything more is written, so that
  // an end of the session during the next line saves it with the fee paid.
  PlayerRec.SetGold(PlayerRec.Gold() - AccountFee);
  Account = AccountRec{};
  Account.LastVisitDay = today;
  AccountInUse = true;
  WriteLine("You hand over the 50 gold");
  SaveAccount();
  PressAnyKey();
}

}  // namespace

bool PayInterest(int32_t& interest) {
  interest = 0;
  if (Account.CachedGold <= 0) return false;
  Real6 product;
  if (!Real6Mul(Real6FromInt(Account.CachedGold), InterestRate, product)) return false;
  __int128 amount = Real6Round(product);
  __int128 total = amount + Account.CachedGold;
  if (amount < std::numeric_limits<int32_t>::min() || amount > kMaxCount ||
      total < std::numeric_limits<int32_t>::min() || total > kMaxCount) {
    return false;
  }
  interest = static_cast<int32_t>(amount);
  Account.CachedGold = static_cast<int32_t>(total);
  return true;
}

int32_t BreedAnimals(int32_t& count) {
  int32_t births = 0;
  for (int32_t n = count; n > 0; --n) {
    if (Random(100) + 1 < 6 && count < kMaxCount) {
      ++count;
      ++births;
    }
  }
  return births;
}

bool ApplyLevelOneRule() {
  if (PlayerRec.Level() != 1) return false;
  Account.CachedGold = 0;
  return true;
}

void ShowInfoText() {
  WriteLine("`$The Sysop of this BBS sets the interest rates we pay");
  WriteLine("on your gold and we will breed both fairies and horses for you.");
  WriteLine("There is a 5% chance of breeding for each one cached with us.");
  WriteLine("`@There is also a Nursery to leave your children while you go fight");
  WriteLine(" ");
  WriteLine("`%Important! Please Read This!");
  WriteLine("`$Your character's name is how you are found!");
  WriteLine("If you change your character's name you will `%NOT `$have an account!");
  WriteLine(" ");
}

void VisitAccount() {
  ClearScreen();
  uint16_t today = TodaysDay();
  FormAccountFileName();
  if (AccountExists()) {
    WriteLine("`2Welcome back to the Oak Vault!");
    LoadAccount();
    if (Account.LastVisitDay != today) NewDay(today);
    PressAnyKey();
  } else {
    OfferAccount(today);
  }
  Account.LastVisitDay = today;
  if (ApplyLevelOneRule()) {
    WriteLine("We only store gold for those above Level 1");
    PressAnyKey();
  }
}
