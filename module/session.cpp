// The spine of a run: start-up, configuration, the visit and the menu, the
// save at the end, the exit hook for every other end, and the small
// utilities the rest of the module shares.
#include "door/door.h"
#include "module/vault_internal.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

uint64_t RandSeed = 0;

namespace {

pc::ExitHook SavedExitHook = nullptr;

// How often an existing file is tried before it counts as missing.
constexpr int kOpenTries = 100;
constexpr unsigned kRetryDelayMs = 50;

// How often a busy account is tried (a tenth of a second apart).
constexpr int kLockTries = 50;

const char* const kSeparator =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";

}  // namespace

void Randomize() {
  uint16_t h, m, s, hs;
  pc::GetTime(h, m, s, hs);
  RandSeed = ((uint64_t(h) * 60 + m) * 60 + s) * 100 + hs;
}

// A 64-bit linear congruential generator; the high 32 bits scaled to n.
int32_t Random(int32_t n) {
  RandSeed = RandSeed * 6364136223846793005ULL + 1442695040888963407ULL;
  if (n <= 0) return 0;
  return static_cast<int32_t>(((RandSeed >> 32) * uint64_t(n)) >> 32);
}

bool FileExists(const std::string& name) {
  if (pc::DosIsDirectory(name)) return false;
  pc::TextFile f;
  if (pc::TextReset(f, name) != 0) return false;
  pc::IoCheck(pc::TextClose(f));
  return true;
}

bool OpenExisting(pc::TextFile& f, const std::string& name) {
  if (!FileExists(name)) return false;
  for (int i = 0; i < kOpenTries; ++i) {
    if (pc::TextReset(f, name) == 0) return true;
    pc::Delay(kRetryDelayMs);
  }
  return false;
}

bool ReadConfig(const std::string& name) {
  pc::TextFile f;
  if (!OpenExisting(f, name)) return false;
  std::string host, module;
  pc::IoCheck(pc::TextReadLine(f, host));
  pc::IoCheck(pc::TextReadLine(f, module));
  pc::IoCheck(pc::TextClose(f));
  HostDir = host;
  ModuleDir = module;
  return true;
}

void WriteSeparator() { WriteLine(kSeparator); }

// Runs on every end of the program after StartModule other than the
// normal one. The record goes back once it is loaded, and with it the
// account once it is in use, in one step; after a forced exit of the
// driver, which saved both already, nothing is left to write.
void ModuleExitHook() {
  pc::ExitProc = SavedExitHook;
  SaveSession();
}

void StartModule() {
  ProgramName = "Vale's Oak Vault";
  ProgramVersion = "1.5";
  ModuleFileProc = AccountFileText;
  DriverStart();
  SavedExitHook = pc::ExitProc;
  pc::ExitProc = ModuleExitHook;
  if (!ReadConfig("OV.cfg")) {
    pc::ConWriteLine("Sysop must configure this program before use");
    pc::EndMessage("OakVault: Sysop must configure this program before use (no OV.cfg here)");
    pc::Halt(0);
  }
  // The account and the record are this session's before either is read,
  // and a step a stopped session (of any node) left on them is finished
  // first: a session of the same player on another node may save while
  // this one waits, and a copy read before would be stale.
  FormAccountFileName();
  if (!HoldSessionFiles(AccountFileName, kLockTries)) {
    // Nothing was read, so nothing is written, on any end: the player goes
    // back as one who declined, with nothing taken or changed, and the
    // drop file as the host game wrote it.
    LeaveSessionFiles();
    WriteLine("Your account is in use on another node. Please try again later.");
    PressAnyKey();
    pc::Halt(0);
  }
  ReadPlayerRecord();
}

void RunSession() {
  Randomize();
  StartModule();
  LoadInterestRate();
  VisitAccount();
  MainMenu();
  SaveAccount();   // the account, the record and the drop file
  DriverShutdown();
  pc::Halt(0);
}
