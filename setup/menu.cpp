// The installer's menu and its state.
#include "setup/ovsetup.h"

#include "pc/console.h"

namespace ovsetup {

std::string HostDir;
std::string ModuleDir;
int16_t InterestRate = 0;

const char* const kTitle = "The Oak Vault 1.5 Setup";

namespace {

constexpr int kMenuColor = 2;   // green

void WriteMenu() {
  pc::ClrScr();
  pc::TextColor(kMenuColor);
  pc::ConWriteLine(kTitle);
  pc::ConWriteLine("");
  pc::ConWriteLine("");
  // The last three lines have no closing parenthesis; Vale's sysops know
  // them that way.
  pc::ConWriteLine("<C> Configuration Menu (DO THIS FIRST)");
  pc::ConWriteLine("<I> Install (Installs Oak Vault to your 3rdParty.dat");
  pc::ConWriteLine("<U> UnInstall (Removes Oak Vault from your 3rdparty.dat");
  pc::ConWriteLine("<S> Set Interest Rate (Do this no matter what!");
  pc::ConWriteLine("<Q> Quit");
}

}  // namespace

char WaitKey() {
  char key = pc::ReadKey();
  if (key == 0) {
    // The scan code of an extended key is part of the same key press; left
    // in the buffer it would be taken as the next menu key (PgDn is 'Q').
    pc::ReadKey();
  }
  return key;
}

std::string Cut255(const std::string& s) {
  return s.size() > 255 ? s.substr(0, 255) : s;
}

void MainMenu() {
  for (;;) {
    WriteMenu();
    char key = WaitKey();
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 'a' + 'A');
    switch (key) {
      case 'C': ConfigureDirs(); break;
      case 'I': InstallModule(); break;
      case 'U': UninstallModule(); break;
      case 'S': SetInterestRate(); break;
      case 'Q': return;
      default: break;   // any other key only redraws the menu
    }
  }
}

void ConfigureDirs() {
  pc::ClrScr();
  pc::ConWriteLine("Enter Path to your VALE Directory \"C:\\Vale\\\" include ending \\");
  HostDir = Cut255(pc::ConReadLine());
  pc::ConWriteLine("Enter Path to Oak Vault directory \"C:\\Vale\\OV\\\" Include ending \\");
  ModuleDir = Cut255(pc::ConReadLine());
}

}  // namespace ovsetup
