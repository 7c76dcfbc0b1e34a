#include "pc/runtime.h"

int main(int argc, char** argv) {
  pc::StartProgram(argc, argv);
  return 0;
}
