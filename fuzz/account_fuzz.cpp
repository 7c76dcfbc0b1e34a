// The account file: the bytes are the file LoadAccount finds. A file whose
// first six values are numbers loads to the values the number rules give,
// saves as six canonical lines and loads back to the same account; any
// other file stops the program with error 106 (run in a child, since the
// stop ends the process).
#include <string>

#include "door/door.h"
#include "door/session.h"
#include "module/vault_internal.h"
#include "pc/textfile.h"
#include "support/files_support.h"

using namespace fuzzfiles;

namespace {

bool SameAccount(const AccountRec& a, const AccountRec& b) {
  return a.CachedGold == b.CachedGold && a.CachedGems == b.CachedGems &&
         a.CachedFairies == b.CachedFairies && a.CachedHorses == b.CachedHorses &&
         a.NurseryKids == b.NurseryKids && a.LastVisitDay == b.LastVisitDay;
}

// The account these bytes hold, or false when one of the six values the
// reader takes is not a number.
bool Expected(const std::string& bytes, AccountRec& a) {
  const auto tokens = NumberTokens(bytes);
  int32_t v[6] = {};
  for (size_t k = 0; k < 6 && k < tokens.size(); ++k) {
    if (!RefNumber(tokens[k], v[k])) return false;
  }
  a.CachedGold = v[0];
  a.CachedGems = v[1];
  a.CachedFairies = v[2];
  a.CachedHorses = v[3];
  a.NurseryKids = int16_t(uint16_t(uint32_t(v[4]) & 0xFFFF));
  a.LastVisitDay = uint16_t(uint32_t(v[5]) & 0xFFFF);
  return true;
}

std::string Canonical(const AccountRec& a) {
  std::string s;
  for (long long n : {(long long)a.CachedGold, (long long)a.CachedGems,
                      (long long)a.CachedFairies, (long long)a.CachedHorses,
                      (long long)a.NurseryKids, (long long)a.LastVisitDay})
    s += std::to_string(n) + "\r\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ResetDriver(false);
  Account = AccountRec();
  AccountInUse = false;
  const std::string dir = TempPath("ov/");
  ModuleDir = dir;
  DropInfo.PlayerName = "Fuzzer";
  FormAccountFileName();
  Check(AccountFileName == dir + "#Fuzzer.act", "the account file name");
  WriteFile(AccountFileName, bytes);

  AccountRec want;
  if (!Expected(bytes, want)) {
    if (Sampled(bytes, 8)) {
      Check(RunInChild(LoadAccount) == 106, "a value that is not a number stops with error 106");
    } else {
      // The reads LoadAccount makes, without its stop: one of the six fails.
      pc::TextFile f;
      Check(pc::TextReset(f, AccountFileName) == 0, "the account file opens");
      int err = 0;
      for (int k = 0; k < 6 && err == 0; ++k) {
        int32_t v;
        err = pc::TextReadNumber(f, v);
      }
      pc::TextClose(f);
      Check(err == 106, "a value that is not a number is error 106");
    }
    return 0;
  }
  LoadAccount();
  Check(AccountInUse, "a loaded account is in use");
  const AccountRec loaded = Account;
  Check(SameAccount(loaded, want), "account values follow the number rules");

  // A save needs the session's hold on the account and the record.
  Check(HoldSessionFiles(AccountFileName, 1), "the session holds its files");
  SaveAccount();
  ResetSaveStep();
  Check(ReadFile(AccountFileName) == Canonical(loaded), "the account is saved as six lines");
  ExpectOnlyFiles(dir, {"#Fuzzer.act", "#FUZZER.lck", "OVR0.lck"});

  Account = AccountRec();
  LoadAccount();
  Check(SameAccount(Account, loaded), "the saved account loads back the same");
  AccountInUse = false;
  return 0;
}
