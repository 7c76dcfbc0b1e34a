// OakVault: started by Vale with the node number and Vale's directory.
#include "comm/comport.h"
#include "comm/timers.h"
#include "module/vault.h"
#include "pc/runtime.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  InitUtilities();
  InitComLibrary();
  RunSession();
}
