// The main menu, the title of the information screen and the key and entry
// helpers every menu shares.
#include <cctype>

#include "door/door.h"
#include "module/vault_internal.h"

// Draws the main menu and turns key presses into choices, with helpers that give the sub-menus the
// same entries and key handling. MainMenu loops until Q, and each screen it calls returns to a
// fresh drawing of the menu. Enter quits a sub-menu, but the main menu passes 0 as its meaning, so
// there it matches no case and only redraws.
char MenuKey(char enterMeans) {
  // The inner cast is needed because toupper is undefined for negative values other than EOF.
  char key = static_cast<char>(std::toupper(static_cast<unsigned char>(GetKey())));
  return key == '\r' && enterMeans != 0 ? enterMeans : key;
}

void MenuEntry(char key, const std::string& text) {
  OptionPrompt(key, 5, 10);
  WriteLine(text);
}

char SubMenuKey() {
  MenuEntry('D', " `2Deposit");
  MenuEntry('W', " `2WithDraw");
  MenuEntry('Q', " `2Quit");
  return MenuKey('Q');
}

void ShowTitle() {
  ClearScreen();
  WriteLine(std::string(28, ' ') + "`0O`2ak `0V`2ault");
  WriteSeparator();
  WriteLine(" ");
  WriteLine(" ");
}

void MainMenu() {
  for (;;) {
    ClearScreen();
    WriteLine("`0Oak Vault Menu");
    WriteSeparator();
    WriteLine(" ");
    MenuEntry('I', " `2Information");
    MenuEntry('M', " `2Cache your Gold");
    MenuEntry('G', " `2Cache your Gems");
    MenuEntry('F', " `2Cache your Fairies");
    MenuEntry('H', " `2Cache your Horses");
    MenuEntry('N', " `2Nursery");
    MenuEntry('Q', " `2Quit");
    switch (MenuKey(0)) {
      case 'I':
        ShowTitle();
        ShowInfoText();
        PressAnyKey();
        break;
      case 'M':
        // Only a level of exactly 1 is turned away, and only from gold; the other entries have no
        // level test here.
        if (PlayerRec.Level() == 1) {
          WriteLine("We only store gold for those above Level 1");
          PressAnyKey();
        } else {
          GoldCacheMenu();
        }
        break;
      case 'G': GemCacheMenu(); break;
      case 'F': FairyStablesMenu(); break;
      case 'H': HorseStablesMenu(); break;
      case 'N': NurseryMenu(); break;
      case 'Q': return;
      default: break;
    }
  }
}
