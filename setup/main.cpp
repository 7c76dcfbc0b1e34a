// OVSETUP: the Oak Vault's installer.
#include "pc/runtime.h"
#include "setup/ovsetup.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  ovsetup::MainMenu();
  pc::Halt(0);
}
