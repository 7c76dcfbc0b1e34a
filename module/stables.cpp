// The fairy and horse stables: one animal moves per key press. The fairy
// along is a drop-file flag, the horse a field of the player record.
#include <cstdint>
#include <limits>

#include "door/door.h"
#include "module/vault_internal.h"

namespace {

struct StableKind {
  const char* title;
  const char* animal;        // "Fairy" / "Horse"
  const char* stabledText;   // after the count
  bool (*hasOne)();          // one is with the character
  bool (*canTakeOne)();      // the character may take one out
  void (*setAlong)(bool);
  int32_t* stabled;
};

bool HasFairy() { return DropInfo.HasFairy; }
bool NoFairy() { return !DropInfo.HasFairy; }
void SetFairy(bool along) { DropInfo.HasFairy = along; }
// Only exactly 1 is a horse along, and only exactly 0 lets one be taken.
bool HasHorse() { return PlayerRec.HasHorse() == 1; }
bool NoHorse() { return PlayerRec.HasHorse() == 0; }
void SetHorse(bool along) { PlayerRec.SetHasHorse(along ? 1 : 0); }

void StableMenu(const StableKind& k) {
  const std::string animal = k.animal;
  for (;;) {
    ClearScreen();
    WriteLine(k.title);
    WriteSeparator();
    WriteLine(" ");
    if (k.hasOne()) {
      WriteLine("`2You have a `0" + animal + " `2with you!");
    } else {
      WriteLine("`2You do not have a `0" + animal + " `2with you!");
    }
    WriteLine("`2You have `0" + IntToText(*k.stabled) + k.stabledText);
    char key = SubMenuKey();
    if (key == 'Q') return;
    if (key == 'D' && k.hasOne() && *k.stabled < std::numeric_limits<int32_t>::max()) {
      ++*k.stabled;
      k.setAlong(false);
      WriteLine("`2We will try to breed it for you!");
      PressAnyKey();
    } else if (key == 'W' && k.canTakeOne() && *k.stabled > 0) {
      --*k.stabled;
      k.setAlong(true);
      WriteLine("`2You have withdrawn a `0" + animal + "!");
      WriteLine("`2Thanks for your business!");
      PressAnyKey();
    }
  }
}

}  // namespace

void FairyStablesMenu() {
  StableMenu({"`0Fairy Stables Menu", "Fairy", " Faires `2stabled here.", HasFairy, NoFairy,
              SetFairy, &Account.CachedFairies});
}

void HorseStablesMenu() {
  StableMenu({"`0Horse Stables Menu", "Horse", " Horses `2stabled here.", HasHorse, NoHorse,
              SetHorse, &Account.CachedHorses});
}
