// The save step's journal and the session's hold on its files, between
// the step (savestep.cpp) and the finishing of steps a stopped session
// left (sessionfiles.cpp). The format is described at the top of
// savestep.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr char kRecordEntry = 'R';   // the player's record, key: its index
constexpr char kModuleEntry = 'A';   // the module's file, key: its name in ModuleDir
constexpr char kDropEntry = 'D';     // a drop file, key: the node text of INFO.<node>

struct JournalEntry {
  char role = kRecordEntry;
  std::string key;
  bool existed = true;        // the file was there before the step
  std::string before, after;  // its bytes before the step, and those the step writes
};

struct Journal {
  uint64_t device = 0, inode = 0;   // the host directory's identity
  std::vector<JournalEntry> entries;
};

std::string EncodeJournal(const Journal& j);
// False when the text is not a whole journal (cut short, damaged, or
// something else altogether).
bool DecodeJournal(const std::string& text, Journal& j);

// Where this session finds an entry's file and its temporary name.
std::string PathOf(const JournalEntry& e);
std::string TempOf(const JournalEntry& e);
// The directory of the player file and the drop files, as a name that
// DosIdentity takes.
std::string HostDirOfFiles();
// The node as a number in text ("01" is "1"), for names the node makes.
std::string NodeKey();
std::string JournalNameFor(const std::string& dosName);
std::string RecordLockName(uint16_t index);
std::string RecordJournalName(uint16_t index);

// A file's whole content; 2 when it does not exist.
int ReadWhole(const std::string& name, std::string& out);
// The entry's file as it is now: exists false when it is not there.
int CurrentContent(const JournalEntry& e, bool& exists, std::string& content);
// Puts the entry's new bytes in their place (through the temporary file
// for a whole file, keeping the mode of the file it replaces).
int PutEntry(const JournalEntry& e);
// Removes a journal and flushes its directory.
int RemoveJournal(const std::string& journal);

// The hold (sessionfiles.cpp): whether a step may write at all (not while
// the session waits for its files or after it was turned away), whether
// it may write the record, and whether it holds its files.
bool MayWriteSessionFiles();
bool MayWriteRecord();
bool SessionFilesHeld();
// Closes the session's locks, as at the start of a run.
void ReleaseSessionFiles();
