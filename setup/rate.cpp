// Key S: the interest rate file Int.dat.
#include "setup/ovsetup.h"

#include "pc/console.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

namespace ovsetup {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Reads one whole number from the typed input: blanks and empty lines
// before it are skipped, the number is the run up to the next blank, the
// rest of the line is ignored. Not a number: I/O error stop 106.
int32_t ReadTypedNumber() {
  for (;;) {
    const std::string line = pc::ConReadLine();
    size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    if (start == line.size()) continue;   // nothing typed yet: keep waiting
    size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    int32_t value = 0;
    if (!pc::ParseNumber(line.substr(start, end - start), value)) pc::IoCheck(106);
    return value;
  }
}

}  // namespace

void SetInterestRate() {
  pc::ConWriteLine("What is the interest rate you wish to charge? (1 - 100) ");
  // Kept in 16 bits like the rate variable it is read into. There is no
  // range check: the "(1 - 100)" is advice to the sysop.
  InterestRate = static_cast<int16_t>(static_cast<uint16_t>(ReadTypedNumber()));

  pc::TextFile f;
  pc::IoCheck(pc::TextRewrite(f, ModuleDir + "Int.dat"));
  pc::IoCheck(pc::TextWriteLine(f, std::to_string(InterestRate)));
  pc::IoCheck(pc::TextClose(f));
}

}  // namespace ovsetup
