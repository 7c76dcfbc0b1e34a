// The door driver as the module sees it: the session between the program
// and the caller. The driver starts the session and shuts it down, holds
// the drop file's values and the player's record, writes to both screens
// and reads keys from either side. Everything else the driver keeps to
// itself (door/session.h).
#pragma once
#include <cstdint>
#include <string>

// ---- The host game's files ------------------------------------------------
// The drop file INFO.<node> and the player's record in PLAYER.DAT.
struct DropInfoRec {
  uint16_t RecordIndex = 0;     // line 1
  uint8_t GraphicsMode = 0;     // line 2: 1 plain text, else ANSI (3)
  bool RipMode = false;         // line 3 "RIP YES"
  bool HasFairy = false;        // line 4 "FAIRY YES"
  int32_t MinutesLeft = 0;      // line 5
  std::string PlayerName;       // line 6
  std::string FirstName;        // line 7
  std::string LastName;         // line 8
  uint8_t CommPort = 0;         // line 9: 0 local, 1..8 COM1..COM8
  int32_t BaudRate = 0;         // line 10
  int32_t HostNumber = 0;       // line 11
  bool UseFossil = false;       // line 12 "FOSSIL"
  std::string EditionLine;      // line 13, carried through byte for byte
  bool CleanMode = false;       // line 14 "CLEAN MODE ON"
};

constexpr int PlayerRecSize = 236;

// One record of PLAYER.DAT. Only the named fields are interpreted; every
// other byte goes back exactly as it was read.
struct PlayerRecord {
  uint8_t Bytes[PlayerRecSize] = {};

  int32_t Gold() const;          // offset 109
  void SetGold(int32_t v);
  int16_t Level() const;         // offset 127
  uint8_t Flag155() const;       // offset 155
  void SetFlag155(uint8_t v);
  int16_t Gems() const;          // offset 156
  void SetGems(int16_t v);
  uint8_t Flag170() const;       // offset 170
  void SetFlag170(uint8_t v);
  uint16_t HasHorse() const;     // offset 180
  void SetHasHorse(uint16_t v);
  int16_t Kids() const;          // offset 210
  void SetKids(int16_t v);
};

extern DropInfoRec DropInfo;
extern PlayerRecord PlayerRec;

void ReadPlayerRecord();

// ---- Settings -------------------------------------------------------------
extern std::string ProgramName;     // at most 60 characters
extern std::string ProgramVersion;  // at most 10 characters
extern std::string ModuleDir;
extern std::string HostDir;

// ---- Start-up and shutdown ------------------------------------------------
void DriverStart();
void DriverShutdown();

// ---- Saving the session (savestep.cpp) -----------------------------------
// The module's own file, saved in the same step as the player record and
// the drop file: its DOS name (a file in ModuleDir) and its whole new text. False when the
// module has nothing to save (yet).
using SavedFileProc = bool (*)(std::string& dosName, std::string& text);
extern SavedFileProc ModuleFileProc;
// Saves the player record (once loaded), the module's file and the drop
// file (once read) as one step that a crash at any moment leaves either
// not done or done, for all of them at once: a journal first (in
// ModuleDir, named after the module's file, or after the record in a step
// without it), flushed to the disk, then the files, then the journal is
// removed. Files unchanged since this run's last step are left out. The
// record and the module's file are written only while the session holds
// them (HoldSessionFiles); before that only the drop file, and nothing at
// all while it waits for them or once it was turned away. A failure is
// the I/O error stop with the error's number (after the drop file's
// message when it was that file); no later end of the run tries again.
void SaveSession();
// Holds the session's files before any of them is read: the lock of the
// module's file (none when moduleFile is empty), then the lock of the
// player's record, trying `tries` times a tenth of a second apart while
// another session has either. Holding both, it finishes (or abandons)
// every step a stopped session left on these files, whichever node it
// ran on. False, holding nothing, when they stay busy; the caller then
// turns the session away with LeaveSessionFiles.
bool HoldSessionFiles(const std::string& moduleFile, int tries);
// The session is turned away: it writes no file from now on, on any end.
void LeaveSessionFiles();
// The lock file of a module's file: its name without the extension, in
// capitals, with ".lck" (#Bob.act and #bOB.act have the lock #BOB.lck).
std::string LockNameFor(const std::string& dosName);

// ---- Output and input -------------------------------------------------------
void WriteLine(const std::string& s);
void ClearScreen();
std::string IntToText(int32_t n);

char GetKey();
int32_t ReadNumber();
void PressAnyKey();
void OptionPrompt(char key, int bracketColor, int keyColor);
