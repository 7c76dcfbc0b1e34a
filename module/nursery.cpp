// The nursery: all the children go in for a fee per child and level, and
// all come out for free.
#include <cstdint>
#include <limits>

#include "door/door.h"
#include "module/vault_internal.h"

namespace {

constexpr int32_t kMaxKids = std::numeric_limits<int16_t>::max();

// The fee is paid and the children go in; false (nothing changed) when
// there are none along or the nursery or the gold would leave its range.
bool LeaveChildren(int64_t fee) {
  int32_t kids = PlayerRec.Kids();
  if (kids <= 0) return false;
  if (int32_t(Account.NurseryKids) + kids > kMaxKids) return false;
  int64_t gold = int64_t(PlayerRec.Gold()) - fee;
  if (gold < std::numeric_limits<int32_t>::min() || gold > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  Account.NurseryKids = static_cast<int16_t>(Account.NurseryKids + kids);
  PlayerRec.SetKids(0);
  PlayerRec.SetGold(static_cast<int32_t>(gold));
  return true;
}

bool TakeChildren() {
  if (Account.NurseryKids <= 0) return false;
  if (int32_t(PlayerRec.Kids()) + Account.NurseryKids > kMaxKids) return false;
  PlayerRec.SetKids(static_cast<int16_t>(PlayerRec.Kids() + Account.NurseryKids));
  Account.NurseryKids = 0;
  return true;
}

}  // namespace

int64_t NurseryFee() { return int64_t(PlayerRec.Kids()) * PlayerRec.Level() * 5; }

void NurseryMenu() {
  for (;;) {
    ClearScreen();
    WriteLine("`0Nursery Menu");
    WriteSeparator();
    WriteLine(" ");
    WriteLine("`2You have a `0" + IntToText(PlayerRec.Kids()) + " Kids `2with you!");
    WriteLine("`2You have `0" + IntToText(Account.NurseryKids) + " Kids `2here.");
    char key = SubMenuKey();
    if (key == 'Q') return;
    if (key == 'D') {
      WriteLine("`2The cost is only `05 gold `2per `0Child `2per `0Level.");
      int64_t fee = NurseryFee();
      WriteLine("`2For you it will be `0" + Int128ToText(fee) + " Gold!");
      if (PlayerRec.Gold() >= fee) {
        if (LeaveChildren(fee)) {
          WriteLine("`2We will take good care of your children until you return!");
          WriteLine("`2See you at the end of the day!");
          PressAnyKey();
        }
      } else {
        WriteLine("`2You don't have enough Gold!");
        PressAnyKey();
      }
    } else if (key == 'W' && TakeChildren()) {
      WriteLine("`2There are your children safe and sound!");
      WriteLine("`2Thanks for your business!");
      PressAnyKey();
    }
  }
}
