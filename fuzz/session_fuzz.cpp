// A whole remote session of the sanitized OakVault per input. The first
// kHeaderSize bytes choose the starting state (account or none, a new day
// or not, the rate, the amounts carried and cached, the level, the day of
// the week); the rest is what the caller types, after the first prompt.
// The caller then hangs up. Each run must end with exit code 0 and no
// sanitizer or leak report, within its deadlines, and leave well-formed
// host files whose values only changed the ways a session can change them:
// gold carried plus gold cached by the account fee, the interest, the
// nursery fees and the level-1 rule; gems, children and animals kept, with
// the animals grown only by the births the session announced.
//
// The program runs in a child process, so libFuzzer sees no coverage from
// it. The search is driven by the seeds in fuzz/corpus/session/ (scripts of
// whole visits) and by their mutations, which keep the header meaningful
// (every byte pattern is a valid starting state) and splice, repeat and
// change the typed keys; and, in place of the child's coverage, by extra
// counters for the steps the session went through (RecordSteps).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files_support.h"
#include "support/session_support.h"

using namespace sessfuzz;
using fuzzfiles::FileThere;
using fuzzfiles::ReadFile;

namespace {

constexpr size_t kHeaderSize = 7;
// Typed keys beyond this are dropped: the input ring (2048 bytes) never
// overflows, whatever the program's pace, and a run of keys that each draw
// a whole screen stays within a few seconds in the sanitized program.
constexpr size_t kMaxKeys = 400;

const int32_t kGold[16] = {0,    1,     5,       10,        49,         50,         90,        300,
                           1000, 4321,  99999,   1000000,   123456789,  2147483000, 2147483647, -20};
const int16_t kCarriedGems[8] = {0, 1, 7, 100, 32000, 32767, -5, 2};
const int32_t kCachedGems[8] = {0, 1, 3, 768, 32767, 40000, 2147483647, -3};
const int16_t kLevels[8] = {2, 5, 6, 12, 100, 3000, -3, 32767};
const int16_t kCarriedKids[4] = {0, 2, 3, -2};
const int16_t kNurseryKids[8] = {0, 1, 2, 5, 32000, 32767, -1, 100};
const int32_t kAnimals[4] = {0, 1, 3, 2147483647};
const uint16_t kHorseFields[4] = {0, 1, 2, 1};

// Header: 0 flags (account, new day, fairy along, horse field x2, level 1,
// plain text, day beyond 6), 1 the rate in half per cent (signed), 2 gold
// carried / cached, 3 gems carried / cached, 4 level, children along and
// in the nursery, 5 fairies and horses stabled, the day, the name, 6 the
// hang-up: once the program waits again, or (low bits 3) after a number
// of milliseconds, whatever it is doing.
StartState DecodeStart(const uint8_t* h) {
  StartState s;
  s.accountExists = h[0] & 1;
  bool newDay = h[0] & 2;
  s.fairyAlong = h[0] & 4;
  s.horse = kHorseFields[(h[0] >> 3) & 3];
  s.plainText = h[0] & 0x40;
  s.ratePercentHalves = int8_t(h[1]);
  s.gold = kGold[h[2] & 15];
  s.cachedGold = kGold[h[2] >> 4];
  s.gems = kCarriedGems[h[3] & 7];
  s.cachedGems = kCachedGems[(h[3] >> 3) & 7];
  s.level = (h[0] & 0x20) ? 1 : kLevels[h[4] & 7];
  s.kids = kCarriedKids[(h[4] >> 3) & 3];
  s.nurseryKids = kNurseryKids[h[4] >> 5];
  s.cachedFairies = kAnimals[h[5] & 3];
  s.cachedHorses = kAnimals[(h[5] >> 2) & 3];
  // Each stabled animal draws once on a new day: keep those runs short.
  if (newDay) {
    s.cachedFairies = std::min(s.cachedFairies, 3);
    s.cachedHorses = std::min(s.cachedHorses, 3);
  }
  s.today = ((h[5] >> 4) & 7) % 7;
  s.lastVisitDay = uint16_t(newDay ? (s.today + 1 + ((h[0] & 0x80) ? 7 : 0)) % 14 : s.today);
  s.name = (h[5] & 0x80) ? "Bo/b:*?x" : "Bob";
  s.hangupAfterMs = (h[6] & 3) == 3 ? h[6] >> 2 : -1;
  return s;
}

// ---- Interest, worked out apart from the module ------------------------------

using u128 = unsigned __int128;

int BitLength(u128 v) {
  int n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// num / den (both above 0) rounded to 40 significant bits, halves away
// from zero: mant * 2^exp with 2^39 <= mant < 2^40.
void Round40(u128 num, u128 den, u128& mant, int& exp) {
  const u128 low = u128(1) << 39, high = u128(1) << 40;
  exp = BitLength(num) - BitLength(den) - 40;
  for (;;) {
    u128 n = num, d = den;
    if (exp >= 0) d <<= exp; else n <<= -exp;
    u128 q = n / d, r = n % d;
    if (q >= high) { ++exp; continue; }
    if (q < low) { --exp; continue; }
    if (2 * r >= d) ++q;
    if (q == high) { q >>= 1; ++exp; }
    mant = q;
    return;
  }
}

// The interest on a positive balance at halves/2 per cent: the rate and
// the product each rounded to 40 bits, then to a whole number. False when
// it or the new balance would leave the 32-bit range (nothing is paid).
bool Interest(int32_t balance, int halves, int32_t& interest) {
  interest = 0;
  if (balance <= 0) return false;
  if (halves == 0) return true;
  u128 rm, pm;
  int re, pe;
  Round40(u128(std::abs(halves)), 200, rm, re);
  Round40(u128(balance) * rm, 1, pm, pe);
  int e = re + pe;
  u128 whole;
  if (e >= 0) {
    whole = pm << e;
  } else if (-e > 60) {
    whole = 0;
  } else {
    whole = (pm >> -e) + ((pm >> (-e - 1)) & 1);
  }
  int64_t amount = halves < 0 ? -int64_t(whole) : int64_t(whole);
  if (amount > INT32_MAX || amount < INT32_MIN || balance + amount > INT32_MAX) return false;
  interest = int32_t(amount);
  return true;
}

void CheckInterestRules() {
  static const struct { int32_t balance; int halves; int32_t interest; } kCases[] = {
      {1000, 10, 50}, {5, 10, 0}, {10, 10, 1}, {50, 58, 15}, {90, 70, 32}, {1000, -20, -100},
  };
  for (const auto& c : kCases) {
    int32_t got;
    Check(Interest(c.balance, c.halves, got) && got == c.interest, "interest rules");
  }
}

// ---- Reading what happened off the local console ------------------------------

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// Past the cursor move at pos, if there is one: in plain-text mode the
// local screen shows the caller's ESC [ row ; column f as glyphs.
size_t SkipCursorMove(const std::string& text, size_t pos) {
  static const std::string kEscBracket = "\xE2\x86\x90[";   // ESC as code page 437's glyph
  if (text.compare(pos, kEscBracket.size(), kEscBracket) != 0) return pos;
  size_t f = text.find('f', pos);
  return f == std::string::npos ? pos : f + 1;
}

// The session's own output on the local console: everything before the
// forced exit's message (and the empty line written before it) or before
// the shutdown's line.
std::string SessionPart(const std::string& log, bool& forced) {
  static const char* const kForced[] = {"Carrier Dropped, returning TO BBS.", "Keyboard Timeout!",
                                        "(*** Time limit exceeded ***)"};
  for (const char* m : kForced) {
    size_t at = log.find(m);
    if (at == std::string::npos) continue;
    forced = true;
    Check(at >= 2 && log.compare(at - 2, 2, "\r\n") == 0, "forced exit's empty line");
    return log.substr(0, at - 2);
  }
  forced = false;
  size_t at = log.find("De-initializing Async Handler!");
  Check(at != std::string::npos, "shutdown line");
  return log.substr(0, at);
}

// The session without what the caller typed: the echo of each amount, up
// to the end of its line, is the caller's own text and may spell any of
// the messages looked for here.
std::string WithoutTypedAmounts(std::string session) {
  static const std::string kPrompt = "(1 for All)\r\n";
  for (size_t p = session.find(kPrompt); p != std::string::npos; p = session.find(kPrompt, p)) {
    p += kPrompt.size();
    size_t end = session.find("\r\n", p);
    session.erase(p, end == std::string::npos ? std::string::npos : end - p);
  }
  return session;
}

// The nursery fees paid: each fee line followed by the line that the
// children were taken. A session cut right after a fee line may or may not
// have paid it: `open` is then that fee.
int64_t NurseryFeesPaid(const std::string& session, int64_t& open) {
  static const std::string kFee = "For you it will be ";
  int64_t paid = 0;
  open = 0;
  for (size_t p = session.find(kFee); p != std::string::npos; p = session.find(kFee, p + 1)) {
    size_t end = session.find(" Gold!\r\n", p);
    if (end == std::string::npos) break;   // cut before the fee was known
    int64_t fee = std::strtoll(session.c_str() + p + kFee.size(), nullptr, 10);
    size_t next = end + 8;
    if (next == session.size()) open = fee;
    else if (session[next] == 'W') paid += fee;   // "We will take good care ..."
  }
  return paid;
}

// ---- Feedback ------------------------------------------------------------------
//
// libFuzzer's extra counters, set from what the session showed: each pair
// of successive known texts (screens, messages, prompts; numbers after
// them by kind), so that an input reaching a new step of a session, or
// repeating one a new number of times, is kept.

constexpr int kTexts = 64;
__attribute__((used, section("__libfuzzer_extra_counters")))
uint8_t gSessionSteps[kTexts * kTexts];

// Texts that end with a space are followed by a number, whose kind counts.
const char* const kKnownTexts[] = {
    "Welcome back to the Oak Vault!", "You do not have an account", "Y/n",
    "Sorry we could not help", "You don't have enough for the fee!", "You hand over the 50 gold",
    "Through breeding you gained", "Through breeding you have gained", "We only store gold",
    "Press any key to continue.", "<More>", "Oak Vault Menu", "Gold Cache Menu", "Gem Cache Menu",
    "Fairy Stables Menu", "Horse Stables Menu", "Nursery Menu",
    "How much would you like to deposit?", "How much would you like to withdraw?",
    "Thanks for your business!", "We will try to breed it", "We will take good care",
    "You don't have enough Gold!", "There are your children", "                            Oak Vault",
    "Important! Please Read This!", "You have a Fairy", "You have a Horse",
    "You recieved ", "Thanks for depositing ", "You have withdrawn ", "For you it will be ",
};
constexpr int kKnown = int(sizeof kKnownTexts / sizeof *kKnownTexts);
constexpr int kPlainTexts = kKnown - 4;
constexpr int kNumberKinds = 5;
static_assert(kKnown + 4 * kNumberKinds <= kTexts - 1, "step codes");

// 0, 1, above 1, negative, or no number at pos.
int NumberKind(const std::string& text, size_t pos) {
  if (pos < text.size() && text[pos] == '-') return 3;
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return 4;
  long long v = std::strtoll(text.c_str() + pos, nullptr, 10);
  return v == 0 ? 0 : v == 1 ? 1 : 2;
}

void RecordSteps(const std::string& session) {
  std::vector<std::pair<size_t, int>> seen;
  for (int id = 0; id < kKnown; ++id) {
    const std::string t = kKnownTexts[id];
    for (size_t p = session.find(t); p != std::string::npos; p = session.find(t, p + 1)) {
      int code = id < kPlainTexts ? id
                                  : kKnown + (id - kPlainTexts) * kNumberKinds +
                                        NumberKind(session, p + t.size());
      seen.push_back({p, code});
    }
  }
  std::sort(seen.begin(), seen.end());
  int prev = kTexts - 1;   // the start
  for (const auto& [pos, code] : seen) {
    uint8_t& c = gSessionSteps[prev * kTexts + code];
    if (c < 255) ++c;
    prev = code;
  }
}

// ---- Host files -----------------------------------------------------------------

bool CanonicalNumber(const std::string& t, int64_t lo, int64_t hi, int64_t& v) {
  size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  if (i == t.size() || t.size() > 12) return false;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  if (t[i] == '0' && (t.size() > i + 1 || i == 1)) return false;
  v = std::strtoll(t.c_str(), nullptr, 10);
  return v >= lo && v <= hi;
}

std::vector<std::string> CrlfLines(const std::string& data) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = data.find("\r\n", start)) != std::string::npos; start = p + 2)
    lines.push_back(data.substr(start, p - start));
  Check(start == data.size(), "text ends with CR LF");
  return lines;
}

struct AccountAfter {
  bool exists = false;
  int64_t gold = 0, gems = 0, fairies = 0, horses = 0, kids = 0, day = 0;
};

AccountAfter ReadAccount(const StartState& s) {
  AccountAfter a;
  std::string path = HostDir() + "/" + AccountFile(s);
  a.exists = FileThere(path);
  if (!a.exists) return a;
  std::vector<std::string> l = CrlfLines(ReadFile(path));
  Check(l.size() == 6, "account has six lines");
  Check(CanonicalNumber(l[0], INT32_MIN, INT32_MAX, a.gold) &&
            CanonicalNumber(l[1], INT32_MIN, INT32_MAX, a.gems) &&
            CanonicalNumber(l[2], INT32_MIN, INT32_MAX, a.fairies) &&
            CanonicalNumber(l[3], INT32_MIN, INT32_MAX, a.horses) &&
            CanonicalNumber(l[4], INT16_MIN, INT16_MAX, a.kids) &&
            CanonicalNumber(l[5], 0, 65535, a.day),
        "account values");
  return a;
}

template <typename T>
T Field(const std::string& rec, int at) {
  T v;
  std::memcpy(&v, rec.data() + at, sizeof v);
  return v;
}

void CheckSession(const StartState& s, const RunOutcome& run) {
  Check(!run.hung, "hang");
  Check(run.sawPrompt, "no first prompt");
  for (const char* m : {"ERROR: AddressSanitizer", "runtime error", "LeakSanitizer", "ERROR:"})
    Check(!Has(run.errors, m), "sanitizer report");
  Check(run.exitCode == 0, "exit code");
  bool forced = false;
  const std::string session = SessionPart(WithoutTypedAmounts(run.console), forced);
  RecordSteps(session);
  // The session's own messages are for the local screen only.
  const std::string received = WithoutTypedAmounts(run.received);
  for (const char* m : {"De-initializing Async Handler!", "Carrier Dropped", "Keyboard Timeout!"})
    Check(!Has(received, m), "local message sent to the caller");

  // Only the host files, and the ones nobody writes unchanged.
  AccountAfter acc = ReadAccount(s);
  std::vector<std::string> want = {"INFO.1", "Int.dat", "OV.cfg", "PLAYER.DAT"};
  if (acc.exists) want.push_back(AccountFile(s));
  // The locks of the account (its name in capitals) and of the record stay
  // once a visit has held them.
  std::string lock = AccountFile(s);
  lock.replace(lock.size() - 4, 4, ".lck");
  for (size_t i = 0; i + 4 < lock.size(); ++i) {
    if (lock[i] >= 'a' && lock[i] <= 'z') lock[i] = char(lock[i] - 'a' + 'A');
  }
  for (const std::string& held : {lock, "OVR" + std::to_string(kPlayerIndex) + ".lck"}) {
    if (std::filesystem::exists(HostDir() + "/" + held)) want.push_back(held);
  }
  std::sort(want.begin(), want.end());
  Check(HostFiles() == want, "files in the host directory");
  Check(!s.accountExists || acc.exists, "account lost");
  if (acc.exists) Check(acc.day == s.today, "account's day");

  // PLAYER.DAT: only the player's named fields changed; the flags cleared
  // by a forced exit only.
  const std::string before = PlayerFile(s), after = ReadFile(HostDir() + "/PLAYER.DAT");
  Check(after.size() == before.size(), "PLAYER.DAT size");
  const size_t at = size_t(kPlayerIndex) * kRecordSize;
  Check(after.compare(0, at, before, 0, at) == 0 &&
            after.compare(at + kRecordSize, std::string::npos, before, at + kRecordSize) == 0,
        "other records");
  const std::string rec = after.substr(at, kRecordSize), old = before.substr(at, kRecordSize);
  for (int b = 0; b < kRecordSize; ++b) {
    bool named = (b >= kGoldAt && b < kGoldAt + 4) || b == kFlag155At || b == kFlag170At ||
                 (b >= kGemsAt && b < kGemsAt + 2) || (b >= kHorseAt && b < kHorseAt + 2) ||
                 (b >= kKidsAt && b < kKidsAt + 2);
    if (!named) Check(rec[b] == old[b], "record's other bytes");
  }
  uint8_t flag = forced ? 0 : 1;
  Check(uint8_t(rec[kFlag155At]) == flag && uint8_t(rec[kFlag170At]) == flag, "record flags");

  // INFO.1: the fairy flag and the minutes may change, nothing else.
  std::vector<std::string> drop = CrlfLines(ReadFile(HostDir() + "/INFO.1"));
  std::vector<std::string> dropBefore = DropLines(s);
  Check(drop.size() == 14, "drop file lines");
  for (size_t i = 0; i < 14; ++i)
    if (i != 3 && i != 4) Check(drop[i] == dropBefore[i], "drop file carried lines");
  Check(drop[3] == "FAIRY YES" || drop[3] == "FAIRY NO", "fairy line");
  int64_t minutes;
  Check(CanonicalNumber(drop[4], 0, kMinutes, minutes), "minutes left");

  // The account fee.
  const bool opened = !s.accountExists && acc.exists;
  if (Has(session, "You hand over the 50 gold")) Check(opened, "fee taken, no account");
  if (opened) {
    Check(s.gold >= 50, "account without the fee");
    // The fee is taken before its line: a session cut after the answer
    // shows the line in part or not at all.
    static const std::string kAnswer = "Y/n\r\n", kTaken = "You hand over the 50 gold";
    size_t answer = session.rfind(kAnswer);
    Check(answer != std::string::npos, "account opened without the question");
    std::string shown = session.substr(answer + kAnswer.size());
    Check(shown.compare(0, kTaken.size(), kTaken) == 0 || kTaken.compare(0, shown.size(), shown) == 0,
          "account opened unseen");
  }

  // The visit: interest and births on a new day only.
  const bool newDay = s.accountExists && s.lastVisitDay != s.today;
  int32_t interest = 0;
  bool paid = newDay && Interest(s.cachedGold, s.ratePercentHalves, interest);
  if (paid) Check(Has(session, "You recieved " + std::to_string(interest) + " interest!"), "interest line");
  else Check(!Has(session, "You recieved"), "interest without a new day");
  int64_t fairyBirths = int64_t(Count(session, "Through breeding you gained a fairy!"));
  int64_t horseBirths = int64_t(Count(session, "Through breeding you have gained a colt!"));
  Check(newDay || (fairyBirths == 0 && horseBirths == 0), "births on the same day");
  Check(fairyBirths <= std::max<int64_t>(0, s.cachedFairies) &&
            horseBirths <= std::max<int64_t>(0, s.cachedHorses),
        "more births than draws");

  // The level-1 rule takes the vault's gold once the welcome's key pause
  // is over (its prompt wiped out).
  bool forfeit = false;
  if (s.level == 1 && s.accountExists) {
    static const std::string kPrompt = "Press any key to continue.  ";
    size_t p = session.find(kPrompt);
    forfeit = p != std::string::npos &&
              session.compare(SkipCursorMove(session, p + kPrompt.size()), 56,
                              std::string(28, ' ') + std::string(28, '\b')) == 0;
    if (forfeit) Check(acc.gold == 0, "level-1 gold kept");
  }
  Check(forfeit || !Has(session, "We only store gold for those above Level 1") || !s.accountExists ||
            s.level != 1,
        "level-1 message without the rule");

  // What is carried and what is cached.
  const int64_t goldAfter = Field<int32_t>(rec, kGoldAt) + acc.gold;
  const int64_t visitGold = s.accountExists ? int64_t(s.cachedGold) + interest : 0;
  int64_t openFee;
  const int64_t fees = NurseryFeesPaid(session, openFee);
  const int64_t expected = int64_t(s.gold) + (s.accountExists ? s.cachedGold : 0) + interest -
                           (forfeit ? visitGold : 0) - (opened ? 50 : 0) - fees;
  Check(goldAfter == expected || (openFee != 0 && goldAfter == expected - openFee), "gold");
  Check(Field<int16_t>(rec, kGemsAt) + acc.gems == int64_t(s.gems) + (s.accountExists ? s.cachedGems : 0),
        "gems");
  Check(Field<int16_t>(rec, kKidsAt) + acc.kids == int64_t(s.kids) + (s.accountExists ? s.nurseryKids : 0),
        "children");
  const int64_t fairiesBefore = (s.fairyAlong ? 1 : 0) + (s.accountExists ? int64_t(s.cachedFairies) : 0);
  Check((drop[3] == "FAIRY YES" ? 1 : 0) + acc.fairies == fairiesBefore + fairyBirths, "fairies");
  const uint16_t horseField = Field<uint16_t>(rec, kHorseAt);
  if (s.horse > 1) Check(horseField == s.horse, "odd horse field changed");
  else Check(horseField <= 1, "horse field");
  const int64_t horsesBefore = (s.horse == 1 ? 1 : 0) + (s.accountExists ? int64_t(s.cachedHorses) : 0);
  Check((horseField == 1 ? 1 : 0) + acc.horses == horsesBefore + horseBirths, "horses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool checked = (CheckInterestRules(), true);
  (void)checked;
  uint8_t header[kHeaderSize] = {};
  for (size_t i = 0; i < kHeaderSize && i < size; ++i) header[i] = data[i];
  std::string keys;
  if (size > kHeaderSize)
    keys.assign(reinterpret_cast<const char*>(data) + kHeaderSize,
                std::min(size - kHeaderSize, kMaxKeys));
  StartState s = DecodeStart(header);
  WriteHostFiles(s);
  const std::string config = ReadFile(HostDir() + "/OV.cfg"), rate = ReadFile(HostDir() + "/Int.dat");
  RunOutcome run = RunRemoteSession(OAKVAULT_BIN, s, keys);
  if (const char* dump = std::getenv("SESSFUZZ_DUMP")) {
    if (FILE* f = std::fopen(dump, "wb")) {
      std::fwrite(run.console.data(), 1, run.console.size(), f);
      std::fprintf(f, "\n==== exit %d hung %d prompt %d\n", run.exitCode, run.hung, run.sawPrompt);
      std::fwrite(run.errors.data(), 1, run.errors.size(), f);
      std::fclose(f);
    }
  }
  CheckSession(s, run);
  Check(ReadFile(HostDir() + "/OV.cfg") == config && ReadFile(HostDir() + "/Int.dat") == rate,
        "configuration changed");
  return 0;
}
