// The account file (six lines of decimal numbers, "#" + name + ".act" in
// the module directory) and the rate file Int.dat.
#include <cstring>

#include "door/door.h"
#include "module/vault_internal.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

// Keeps one player's account in memory, moves it to and from its text file, and reads the interest
// rate. The file name must be formed first, because both the existence check and the load open
// whatever AccountFileName holds. Loading fills Account and marks it in use. Saving writes no file
// here: it registers a function that supplies the name and text, then calls SaveSession.
AccountRec Account;
Real6 InterestRate;
std::string AccountFileName;
bool AccountInUse = false;

namespace {

bool UnsafeInFileName(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

}  // namespace

std::string AccountBaseName(const std::string& playerName) {
  // The "#" counts towards the eight characters, so "Barbarossa" gives "#Barbaro".
  std::string base = ("#" + playerName).substr(0, 8);
  for (char& c : base) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and a signed
    // comparison would take them for control characters.
    if (UnsafeInFileName(static_cast<unsigned char>(c))) c = '_';
  }
  return base;
}

void FormAccountFileName() {
  AccountFileName = ModuleDir + AccountBaseName(DropInfo.PlayerName) + ".act";
}

void LoadAccount() {
  pc::TextFile f;
  pc::IoCheck(pc::TextReset(f, AccountFileName));
  int32_t v[6];
  // All six numbers are read before Account changes. Their order must match the one AccountText
  // writes.
  for (int32_t& value : v) pc::IoCheck(pc::TextReadNumber(f, value));
  pc::IoCheck(pc::TextClose(f));
  Account.CachedGold = v[0];
  Account.CachedGems = v[1];
  Account.CachedFairies = v[2];
  Account.CachedHorses = v[3];
  // Only the low 16 bits are kept: 65535 in the file becomes -1 here, but stays 65535 in the
  // unsigned day below.
  Account.NurseryKids = static_cast<int16_t>(v[4] & 0xFFFF);
  Account.LastVisitDay = static_cast<uint16_t>(v[5] & 0xFFFF);
  AccountInUse = true;
}

std::string AccountText() {
  std::string text;
  for (int32_t v : {Account.CachedGold, Account.CachedGems, Account.CachedFairies,
                    Account.CachedHorses, int32_t(Account.NurseryKids), int32_t(Account.LastVisitDay)}) {
    text += IntToText(v) + "\r\n";
  }
  return text;
}

bool AccountFileText(std::string& dosName, std::string& text) {
  if (!AccountInUse) return false;
  dosName = AccountFileName;
  text = AccountText();
  return true;
}

void SaveAccount() {
  // This must come before SaveSession, since AccountFileText reports nothing to save while the
  // flag is false.
  AccountInUse = true;
  ModuleFileProc = AccountFileText;
  SaveSession();
}

bool AccountExists() {
  if (pc::DosIsDirectory(AccountFileName)) pc::RunError(pc::kAccessDenied);
  pc::TextFile f;
  int err = pc::TextReset(f, AccountFileName);
  if (err == pc::kFileNotFound) return false;
  pc::IoCheck(err);
  pc::IoCheck(pc::TextClose(f));
  return true;
}

bool RateFromText(const std::string& token, Real6& rate) {
  rate = Real6{};
  if (token.empty()) return true;
  Real6 percent;
  if (!Real6FromDecimal(token, percent)) return false;
  return Real6Div(percent, Real6FromInt(100), rate);
}

void LoadInterestRate() {
  pc::TextFile f;
  if (!OpenExisting(f, ModuleDir + "Int.dat")) {
    WriteLine("Sysop Must Set Up Interest Before Playing");
    pc::EndMessage("OakVault: Sysop Must Set Up Interest Before Playing: no " + ModuleDir +
                   "Int.dat");
    PressAnyKey();
    pc::Halt(0);
  }
  std::string token;
  pc::IoCheck(pc::TextReadToken(f, token));
  pc::IoCheck(pc::TextClose(f));
  if (!RateFromText(token, InterestRate)) pc::IoCheck(106);
}
