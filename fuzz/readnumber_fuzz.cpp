// ReadNumber: the bytes are the caller's keys, line after line. Each line
// must echo as typed (non-printable keys as ".", a backspace erasing one
// character, a 0 byte ignored, the Enter as a line end) and convert as the
// reference conversion below takes the line that was kept.
#include <string>

#include "door/session.h"
#include "pc/console.h"
#include "support/files_support.h"

using namespace fuzzfiles;

namespace {

struct TypedLine {
  std::string text;   // what ReadLine keeps
  std::string echo;   // what the caller sees
};

// One line of keys up to (not including) its Enter.
TypedLine Typed(const std::string& keys) {
  TypedLine t;
  for (char k : keys) {
    uint8_t c = uint8_t(k);
    if (c == 0) continue;   // the key wait skips a 0 from the caller
    bool printable = c == 8 || c == 9 || c == 13 || (c >= 32 && c <= 126);
    char ch = printable ? k : '.';
    if (ch == 8) {
      if (!t.text.empty()) {
        t.text.pop_back();
        t.echo += "\b \b";
      }
      continue;
    }
    if (t.text.size() < 255) t.text += ch;
    t.echo += ch;
  }
  t.echo += "\r\n";
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string keys(reinterpret_cast<const char*>(data), size);
  if (keys.empty() || keys.back() != '\r') keys += '\r';
  ResetDriver(true);
  CallerTypes(keys);
  size_t start = 0;
  for (size_t end; (end = keys.find('\r', start)) != std::string::npos; start = end + 1) {
    const TypedLine want = Typed(keys.substr(start, end - start));
    const int32_t got = ReadNumber();
    Check(TakeSent() == want.echo, "the line is echoed as typed");
    Check(got == RefNumberOrZero(want.text), "the number follows the conversion rules");
    Check(pc::WhereX() >= 1 && pc::WhereX() <= 80 && pc::WhereY() >= 1 && pc::WhereY() <= 23,
          "the local cursor stays in the window");
  }
  Check(CallerPending() == 0, "every key is taken");
  return 0;
}
