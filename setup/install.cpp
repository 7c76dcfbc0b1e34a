// Install and uninstall: the module's entry in Vale's module list and the
// two copies of OV.cfg.
#include "setup/ovsetup.h"

#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

namespace ovsetup {

namespace {

const char* const kEntryName = "`0O`2ak `0V`2ault";
const char* const kConfigName = "OV.cfg";

std::string ListName() { return HostDir + "3rdparty.dat"; }
std::string TempName() { return HostDir + "OV.tmp"; }

// Opens the module list, then creates the temporary list beside it, empty:
// a leftover OV.tmp (or a link planted under that name) is removed and
// the new one is made exclusively, never through a link. A missing list
// stops the program before anything was changed.
void OpenList(pc::TextFile& list, pc::TextFile& temp) {
  pc::IoCheck(pc::TextReset(list, ListName()));
  pc::IoCheck(pc::TextRewriteFresh(temp, TempName()));
}

// Puts the complete temporary list in the module list's place in one
// step, so that an end of the program at any moment leaves Vale a whole
// list (the old one, or the new one as OV.tmp). The list is on the disk
// before the rename, and the rename before the program goes on.
void ReplaceList(pc::TextFile& list, pc::TextFile& temp) {
  pc::IoCheck(pc::TextClose(list));
  pc::IoCheck(pc::TextClose(temp));
  pc::IoCheck(pc::DosReplace(TempName(), ListName()));
  pc::IoCheck(pc::DosSyncDir(ListName()));
}

std::string ReadLine(pc::TextFile& f) {
  std::string line;
  pc::IoCheck(pc::TextReadLine(f, line));
  return line;
}

void WriteLine(pc::TextFile& f, const std::string& line) {
  pc::IoCheck(pc::TextWriteLine(f, line));
}

void WriteConfig(const std::string& name) {
  pc::TextFile f;
  pc::IoCheck(pc::TextRewrite(f, name));
  WriteLine(f, HostDir);
  WriteLine(f, ModuleDir);
  pc::IoCheck(pc::TextClose(f));
}

// Opens a file that must exist, closes it and deletes it.
void DeleteExisting(const std::string& name) {
  pc::TextFile f;
  pc::IoCheck(pc::TextReset(f, name));
  pc::IoCheck(pc::TextClose(f));
  pc::IoCheck(pc::DosDelete(name));
}

void Report(const char* done) {
  pc::ConWriteLine(done);
  pc::ConWriteLine("Press a key");
  WaitKey();
}

}  // namespace

// A text value holds 255 characters, so long directories give a cut
// command line; install writes and uninstall compares the same cut text,
// and a line read back from the list is never longer.
std::string EntryCommand() {
  return Cut255(ModuleDir + "OakVault.exe * " + HostDir);
}

void InstallModule() {
  pc::TextFile list, temp;
  OpenList(list, temp);
  // A line without CR LF at the end gets one in the copy; a Ctrl-Z ends
  // the list and is not copied.
  while (!pc::TextEof(list)) WriteLine(temp, ReadLine(list));
  // No look for an entry already there: each install adds one.
  WriteLine(temp, EntryCommand());
  WriteLine(temp, kEntryName);
  ReplaceList(list, temp);

  WriteConfig(HostDir + kConfigName);   // the module's copy
  WriteConfig(kConfigName);             // ours, for a later uninstall
  Report("Oak Vault has been Installed");
}

void UninstallModule() {
  {
    pc::TextFile cfg;
    pc::IoCheck(pc::TextReset(cfg, kConfigName));
    HostDir = ReadLine(cfg);
    ModuleDir = ReadLine(cfg);
    pc::IoCheck(pc::TextClose(cfg));
    pc::IoCheck(pc::DosDelete(kConfigName));
  }
  // Run from Vale's directory both copies are one file, already gone: the
  // open stops the program with error 2.
  DeleteExisting(HostDir + kConfigName);

  pc::TextFile list, temp;
  OpenList(list, temp);
  const std::string entry = EntryCommand();
  while (!pc::TextEof(list)) {
    std::string line = ReadLine(list);
    if (line == entry) {
      ReadLine(list);   // the entry's second line, whatever it holds
    } else {
      WriteLine(temp, line);
    }
  }
  ReplaceList(list, temp);
  Report("Oak Vault has been UnInstalled");
}

}  // namespace ovsetup
