// The Oak Vault's parts as they meet inside the module (and its tests):
// the session flow, the account and rate files, the visit, the caches, the
// stables, the nursery and the menus. Everything reaches the caller through
// the door driver (door/door.h). The program itself sees module/vault.h.
#pragma once
#include <cstdint>
#include <string>
#include "module/real6.h"
#include "module/vault.h"

namespace pc { struct TextFile; }

// ---- State ---------------------------------------------------------------
struct AccountRec {
  int32_t CachedGold = 0;
  int32_t CachedGems = 0;
  int32_t CachedFairies = 0;
  int32_t CachedHorses = 0;
  int16_t NurseryKids = 0;
  uint16_t LastVisitDay = 0;   // 0 = Sunday .. 6 = Saturday
};

extern AccountRec Account;
extern Real6 InterestRate;          // the rate as a fraction (5 per cent = 0.05)
extern std::string AccountFileName;
// True once the account has been loaded or opened: from then on every end
// of the program saves it, so that it stays in step with the player record.
extern bool AccountInUse;

constexpr int32_t AccountFee = 50;

// ---- Session (session.cpp) ---------------------------------------------
bool FileExists(const std::string& name);
// Opens a file that exists for reading, trying again for a while when it
// cannot be opened at once (another node may hold it). False when it is
// missing or stays closed to us.
bool OpenExisting(pc::TextFile& f, const std::string& name);
bool ReadConfig(const std::string& name);
void WriteSeparator();
void StartModule();
void ModuleExitHook();

// The module's random generator: uniform whole numbers 0 .. n-1.
extern uint64_t RandSeed;
void Randomize();                    // seeds from the time of day
int32_t Random(int32_t n);

// ---- Account and rate files (accounts.cpp) -------------------------------
// "#" + the first 7 characters of the name, with characters that DOS does
// not allow in a file name (control characters and " * + , / : ; < = > ?
// [ \ ] | and DEL) replaced by "_", so the name never leaves the directory.
std::string AccountBaseName(const std::string& playerName);
void FormAccountFileName();          // ModuleDir + base + ".act"
void LoadAccount();
// Saves the account together with the player record and the drop file, as
// one step (SaveSession).
void SaveAccount();
// The account file's text; the module's file for the driver's save step
// (false, nothing to save, until the account is in use).
std::string AccountText();
bool AccountFileText(std::string& dosName, std::string& text);
// Whether the player has an account: false only when the file does not
// exist. One that exists but cannot be read (or is a directory) is the
// I/O error stop, never a reason to open a new account over it.
bool AccountExists();
void LoadInterestRate();
// The rate file's number (text of one token; empty = 0) as a fraction of
// 100. False when the text is not a number.
bool RateFromText(const std::string& token, Real6& rate);

// ---- Visit (visit.cpp) -----------------------------------------------------
void VisitAccount();
void ShowInfoText();
// Interest on a positive balance. False (nothing changed) when there is no
// balance or the interest or the new balance would leave the 32-bit range.
bool PayInterest(int32_t& interest);
// One draw per animal stabled before the first draw; each draw below 6 of
// 1..100 adds one animal, unless the count is at its maximum. Returns the
// number of births.
int32_t BreedAnimals(int32_t& count);
// Level 1: the vault keeps no gold. True when the rule applied.
bool ApplyLevelOneRule();

// ---- Caches, stables, nursery (caches.cpp, stables.cpp, nursery.cpp) --------
void GoldCacheMenu();
void GemCacheMenu();
// Moves amount (0 or more) from source to dest when the source holds it and
// dest stays at or below destMax. False, with nothing changed, otherwise.
bool CacheMove(int32_t amount, int32_t& source, int32_t& dest, int32_t destMax);
void FairyStablesMenu();
void HorseStablesMenu();
// 5 gold per child per level, without wrapping.
int64_t NurseryFee();
void NurseryMenu();

// ---- Main menu (menus.cpp) -------------------------------------------------
void MainMenu();
void ShowTitle();
// A menu key: lower case taken as upper case, Enter as `enterMeans`.
char MenuKey(char enterMeans);
// "<" key ">" in colours 5 and 10, then the entry's text.
void MenuEntry(char key, const std::string& text);
// The Deposit, WithDraw and Quit entries of every sub-menu, then its key
// (Enter as Q).
char SubMenuKey();
