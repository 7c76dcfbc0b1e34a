// The account file (six lines of decimal numbers, "#" + name + ".act" in
// the module directory) and the rate file Int.dat.
#include <cstring>

#include "door/door.h"
#include "module/vault.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

AccountRec Account;
Real6 InterestRate;
std::string AccountFileName;
bool AccountInUse = false;

namespace {

// What the player carried and the fairy flag when the account file last
// matched them.
PlayerRecord InStepRecord;
bool InStepHasFairy = false;

bool UnsafeInFileName(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

// The account could not be saved: the session's moves are undone in the
// record so that the exit chain does not hand Vale gold or animals the
// account file does not account for, then the I/O error stop.
[[noreturn]] void SaveFailed(const std::string& tempName, int err) {
  pc::DosDelete(tempName);
  AccountInUse = false;
  PlayerRec = InStepRecord;
  DropInfo.HasFairy = InStepHasFairy;
  pc::RunError(err);
}

void WriteNumberLine(pc::TextFile& f, const std::string& tempName, int32_t n) {
  int err = pc::TextWriteLine(f, IntToText(n));
  if (err != 0) {
    pc::TextClose(f);
    SaveFailed(tempName, err);
  }
}

}  // namespace

std::string AccountBaseName(const std::string& playerName) {
  std::string base = ("#" + playerName).substr(0, 8);
  for (char& c : base) {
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
  for (int32_t& value : v) pc::IoCheck(pc::TextReadNumber(f, value));
  pc::IoCheck(pc::TextClose(f));
  Account.CachedGold = v[0];
  Account.CachedGems = v[1];
  Account.CachedFairies = v[2];
  Account.CachedHorses = v[3];
  Account.NurseryKids = static_cast<int16_t>(v[4] & 0xFFFF);
  Account.LastVisitDay = static_cast<uint16_t>(v[5] & 0xFFFF);
  AccountInUse = true;
}

// Written beside the account and renamed over it in one step, so a failed
// write never leaves a half-written account behind. The temporary file is
// named after the node as the command line gives it, like INFO.<node>:
// node 0 counts as 1 once the driver has started, and two nodes sharing
// one temporary file would write into each other's save.
void SaveAccount() {
  std::string tempName = AccountFileName.substr(0, AccountFileName.size() - 4) + ".t" + NodeText;
  pc::TextFile f;
  int err = pc::TextRewrite(f, tempName);
  if (err != 0) SaveFailed(tempName, err);
  WriteNumberLine(f, tempName, Account.CachedGold);
  WriteNumberLine(f, tempName, Account.CachedGems);
  WriteNumberLine(f, tempName, Account.CachedFairies);
  WriteNumberLine(f, tempName, Account.CachedHorses);
  WriteNumberLine(f, tempName, Account.NurseryKids);
  WriteNumberLine(f, tempName, Account.LastVisitDay);
  err = pc::TextClose(f);
  if (err == 0) err = pc::DosReplace(tempName, AccountFileName);
  if (err != 0) SaveFailed(tempName, err);
  MarkInStep();
}

void MarkInStep() {
  InStepRecord = PlayerRec;
  InStepHasFairy = DropInfo.HasFairy;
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
    PressAnyKey();
    pc::Halt(0);
  }
  std::string token;
  pc::IoCheck(pc::TextReadToken(f, token));
  pc::IoCheck(pc::TextClose(f));
  if (!RateFromText(token, InterestRate)) pc::IoCheck(106);
}
