// OVSETUP, the sysop's installer for the Oak Vault: a menu on the local
// console that configures the two directories, adds the module's entry to
// Vale's module list 3RDPARTY.DAT (or removes it), and writes the interest
// rate file. It meets the module only through the files it writes.
//
// Every file operation goes through pc::IoCheck: a failure ends the program
// with a run-time error whose number is the exit code. Steps already done
// stay done.
#pragma once
#include <cstdint>
#include <string>

namespace ovsetup {

// Set by ConfigureDirs (key C) or read back by UninstallModule (key U);
// empty at start. File names are formed by appending a bare name with no
// separator added, so an empty value means the working directory.
extern std::string HostDir;
extern std::string ModuleDir;
// The last rate set with key S, in per cent.
extern int16_t InterestRate;

// The title line of the menu.
extern const char* const kTitle;

// The main loop: menu, one key, the action; returns when Q is pressed.
void MainMenu();

// Key C: asks for both directories; writes nothing to disk.
void ConfigureDirs();
// Key I: appends the module's entry to the list and writes both copies of
// OV.cfg.
void InstallModule();
// Key U: reads the directories back from OV.cfg, deletes both copies of
// it, then drops every entry of the module from the list.
void UninstallModule();
// Key S: asks for the rate and writes ModuleDir + "Int.dat".
void SetInterestRate();

// Line 1 of the module's entry in the list, from the current directories.
std::string EntryCommand();

// Waits for one key press and returns it; an extended key (0 then its scan
// code) is taken whole and returned as 0.
char WaitKey();

// Cuts a typed or read text to the 255 characters a text value holds.
std::string Cut255(const std::string& s);

}  // namespace ovsetup
