// The installer's reading of Vale's module list 3RDPARTY.DAT: the bytes
// are the list. Install must give every line of the list (as text lines:
// cut at a Ctrl-Z, each line at most 255 characters, a last line without
// its line end completed) followed by the module's two lines, and both
// copies of OV.cfg; uninstall must then drop every line that is the
// module's command together with the line after it, keep all others, and
// leave no configuration file and no temporary list behind.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "setup/ovsetup.h"
#include "support/files_support.h"

using namespace fuzzfiles;

namespace {

// Vale's directory is drive V:, a directory of its own; the installer runs
// in another directory, where it keeps its copy of OV.cfg.
const char* const kHost = "V:\\";
const char* const kEntryName = "`0O`2ak `0V`2ault";
// The module's directory, picked by the list's first byte: the usual one,
// none (the working directory), or one so long that the command line is
// cut to the 255 characters a text value holds.
const std::string kModules[] = {"C:\\Vale\\OV\\", "", std::string(245, 'D') + "\\"};

std::string Join(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> WithoutEntries(const std::vector<std::string>& lines,
                                        const std::string& entry) {
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == entry) {
      ++i;   // and the line after it, whatever it holds
    } else {
      kept.push_back(lines[i]);
    }
  }
  return kept;
}

// Runs an installer action in its working directory, with the key that
// answers its "Press a key" waiting.
void InWorkDir(const std::string& work, void (*action)()) {
  int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Check(back >= 0 && chdir(work.c_str()) == 0, "entering the installer's directory");
  PressKeys("x");
  action();
  Check(fchdir(back) == 0, "leaving the installer's directory");
  close(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  StartMachine();
  const std::string vale = TempPath("vale/");
  const std::string work = TempPath("work/");
  static bool driveSet = false;
  if (!driveSet) {
    driveSet = true;
    setenv("PC_DRIVE_V", vale.c_str(), 1);
  }
  const std::string list = vale + "3rdparty.dat";
  WriteFile(list, bytes);
  const std::string module = kModules[size > 0 ? data[0] % 3 : 0];
  const std::string config = std::string(kHost) + "\r\n" + module + "\r\n";
  ovsetup::HostDir = kHost;
  ovsetup::ModuleDir = module;
  const std::string entry = (module + "OakVault.exe * " + kHost).substr(0, 255);
  Check(ovsetup::EntryCommand() == entry, "the module's command line");

  std::vector<std::string> installed = TextLines(bytes);
  installed.push_back(entry);
  installed.push_back(kEntryName);
  InWorkDir(work, ovsetup::InstallModule);
  Check(ReadFile(list) == Join(installed), "install copies the list and adds the entry");
  Check(ReadFile(vale + "OV.cfg") == config, "install writes Vale's copy of OV.cfg");
  Check(ReadFile(work + "OV.cfg") == config, "install writes the installer's OV.cfg");
  ExpectOnlyFiles(vale, {"3rdparty.dat", "OV.cfg"});

  ovsetup::HostDir.clear();
  ovsetup::ModuleDir.clear();
  InWorkDir(work, ovsetup::UninstallModule);
  Check(ovsetup::HostDir == kHost && ovsetup::ModuleDir == module,
        "uninstall takes the directories from OV.cfg");
  Check(ReadFile(list) == Join(WithoutEntries(installed, entry)),
        "uninstall drops every entry and keeps every other line");
  ExpectOnlyFiles(vale, {"3rdparty.dat"});
  ExpectOnlyFiles(work, {});
  return 0;
}
