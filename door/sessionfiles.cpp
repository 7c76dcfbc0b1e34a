// The session's hold on its files: the lock of the module's file and the
// lock of the player's record, always taken in that order, and the
// finishing of every save step a stopped session left on those files
// before anything of them is read. A late finish goes on only while every
// file of the step holds what it held before the step or what the step
// writes; anything else (the host game or another node changed it since)
// abandons the step as a whole, so that no step ever writes over a later
// change.
#include <cctype>
#include <string>

#include "door/door.h"
#include "door/hostfiles.h"
#include "door/savestep.h"
#include "door/session.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

namespace {

// NotYet: nothing tried (the module's files are not known yet); Waiting:
// inside HoldSessionFiles; Held: both locks held, the steps left on the
// files finished; Left: turned away, or stopped on a file that cannot be
// read: the run writes nothing more.
enum class Hold { NotYet, Waiting, Held, Left };
Hold hold = Hold::NotYet;
int moduleLock = -1, recordLock = -1;

constexpr unsigned kRetryMs = 100;

void Unlock(int& handle) {
  if (handle >= 0) pc::DosClose(handle);
  handle = -1;
}

// A stop of the run on a file of the session: nothing more is written.
[[noreturn]] void Stop(int err) {
  hold = Hold::Left;
  pc::RunError(err);
}

void Report(const std::string& journal, const std::string& what) {
  pc::ErrorLine("OakVault: " + journal + ": " + what);
}

// 0, the lock is held; 33, another session has it; else the error stop.
int Lock(const std::string& name, int& handle) {
  int err = pc::DosLock(name, handle);
  if (err != 0) handle = -1;
  if (err != 0 && err != pc::kLockViolation) Stop(err);
  return err;
}

void Discard(const std::string& journal, const std::string& why) {
  Report(journal, why);
  if (int err = RemoveJournal(journal)) Stop(err);
}

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  }
  return true;
}

// Why a journal found under this session's names may not be applied:
// empty when it changes only this host's files, and of those only what a
// step of that name may change: the record (of the index its name gives,
// for a record's journal), the module's file of its name, a drop file of
// a node; each at most once.
std::string ForeignPart(const Journal& j, const std::string& moduleLeaf, long recordIndex) {
  uint64_t device = 0, inode = 0;
  if (pc::DosIdentity(HostDirOfFiles(), device, inode) != 0 || device != j.device || inode != j.inode) {
    return "it belongs to another host directory";
  }
  std::string seen;
  for (const JournalEntry& e : j.entries) {
    if (seen.find(e.role) != std::string::npos) return "it names a file twice";
    seen += e.role;
    bool ok = false;
    if (e.role == kRecordEntry) {
      ok = AllDigits(e.key) && std::stol(e.key) <= 0xFFFF && e.after.size() == size_t(PlayerRecSize) &&
           e.existed && e.before.size() == size_t(PlayerRecSize) &&
           (recordIndex < 0 || std::stol(e.key) == recordIndex);
    } else if (e.role == kModuleEntry) {
      ok = !moduleLeaf.empty() && SameName(e.key, moduleLeaf);
    } else {
      int32_t node = 0;
      ok = e.key.find_first_of("\\/:. ") == std::string::npos && pc::ParseNumber(e.key, node) &&
           node >= 0 && node <= kMaxNode && e.existed;
    }
    if (!ok) return "it names a file that is not this host's to change";
  }
  return "";
}

// A record the step's own write was cut short in: the first bytes new,
// the rest as before (a write goes to the file in order).
bool TornBetween(const JournalEntry& e, const std::string& now) {
  if (e.role != kRecordEntry || now.size() != e.after.size() || e.before.size() != e.after.size()) {
    return false;
  }
  size_t k = 0;
  while (k < now.size() && now[k] == e.after[k]) ++k;
  return now.compare(k, std::string::npos, e.before, k, std::string::npos) == 0;
}

// Line 4 of a drop file, the fairy the player carries.
std::string FairyLine(const std::string& drop) {
  size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) {
    at = drop.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  return drop.substr(at, drop.find('\r', at) - at);
}

bool SameFairy(const std::string& a, const std::string& b) { return FairyLine(a) == FairyLine(b); }

enum class Finish { Done, Busy };

// Finishes, or abandons, the step of the journal `journal` (if there is
// one). moduleLeaf: the module file's name the journal is named after
// (empty for a record's journal, which names record recordIndex).
Finish FinishJournal(const std::string& journal, const std::string& moduleLeaf, long recordIndex) {
  std::string text;
  int err = ReadWhole(journal, text);
  if (err == pc::kFileNotFound) return Finish::Done;
  if (err != 0) {
    // A directory, or a file this program may not read: what it would
    // change stays closed until the sysop has looked at it.
    Report(journal, "cannot be read (DOS error " + std::to_string(err) +
                        "); the files it may name stay as they are");
    LocalLine("The save journal " + journal + " cannot be read.");
    Stop(err);
  }
  Journal j;
  if (!DecodeJournal(text, j)) {
    // Cut short (the old files are whole: nothing was changed yet), or
    // damaged.
    Discard(journal, "not a whole journal; discarded, nothing of it applied");
    return Finish::Done;
  }
  const std::string foreign = ForeignPart(j, moduleLeaf, recordIndex);
  if (!foreign.empty()) {
    Discard(journal, foreign + "; discarded, nothing of it applied");
    return Finish::Done;
  }
  // The record of another player who shares the module's file: its lock
  // too, without waiting (its session finishes the step instead).
  int otherRecord = -1;
  for (const JournalEntry& e : j.entries) {
    if (e.role == kRecordEntry && std::stol(e.key) != long(DropInfo.RecordIndex) &&
        Lock(RecordLockName(uint16_t(std::stol(e.key))), otherRecord) != 0) {
      return Finish::Busy;
    }
  }
  // Every file first: the step goes on as a whole or not at all.
  std::vector<bool> done(j.entries.size());
  for (size_t i = 0; i < j.entries.size(); ++i) {
    const JournalEntry& e = j.entries[i];
    bool exists = false;
    std::string now;
    if (int readErr = CurrentContent(e, exists, now)) Stop(readErr);
    const bool before = exists == e.existed && (!exists || now == e.before || TornBetween(e, now));
    done[i] = exists && now == e.after;
    // A new drop file from the host game for the node's next session
    // ends the old one's hand-back; it stays, and the step goes on
    // without it, unless the step moved the fairy through it.
    if (!before && !done[i] && e.role == kDropEntry && SameFairy(e.before, e.after)) done[i] = true;
    if (!before && !done[i]) {
      Unlock(otherRecord);
      Discard(journal, PathOf(e) + " was changed after the step; the step is abandoned, nothing more of it "
                                   "is applied");
      return Finish::Done;
    }
  }
  bool ownDrop = false;
  for (size_t i = 0; i < j.entries.size(); ++i) {
    if (done[i]) continue;
    if (int putErr = PutEntry(j.entries[i])) Stop(putErr);
    ownDrop = ownDrop || (j.entries[i].role == kDropEntry && j.entries[i].key == NodeText);
  }
  if (int rmErr = RemoveJournal(journal)) Stop(rmErr);
  Unlock(otherRecord);
  if (ownDrop && DropFileRead) ReadDropFile();
  return Finish::Done;
}

// One try: both locks, then the steps left on the files.
bool TryHold(const std::string& moduleFile) {
  if (!moduleFile.empty() && Lock(LockNameFor(moduleFile), moduleLock) != 0) return false;
  const uint16_t index = DropInfo.RecordIndex;
  if (Lock(RecordLockName(index), recordLock) == 0) {
    const std::string leaf = moduleFile.substr(moduleFile.find_last_of("\\/:") + 1);
    if ((moduleFile.empty() || FinishJournal(JournalNameFor(moduleFile), leaf, -1) == Finish::Done) &&
        FinishJournal(RecordJournalName(index), "", index) == Finish::Done) {
      return true;
    }
  }
  Unlock(recordLock);
  Unlock(moduleLock);
  return false;
}

}  // namespace

bool HoldSessionFiles(const std::string& moduleFile, int tries) {
  if (hold == Hold::Held) return true;
  // Inside the wait (a stop request ends it) or turned away: not held.
  if (hold != Hold::NotYet) return false;
  hold = Hold::Waiting;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) pc::Delay(kRetryMs);
    if (TryHold(moduleFile)) {
      hold = Hold::Held;
      return true;
    }
  }
  hold = Hold::NotYet;
  return false;
}

void LeaveSessionFiles() {
  Unlock(recordLock);
  Unlock(moduleLock);
  hold = Hold::Left;
}

void ReleaseSessionFiles() {
  Unlock(recordLock);
  Unlock(moduleLock);
  hold = Hold::NotYet;
}

bool MayWriteSessionFiles() { return hold == Hold::NotYet || hold == Hold::Held; }
bool SessionFilesHeld() { return hold == Hold::Held; }

// A module's session once it holds its files; a program of the driver
// alone (no module's file, nothing to share a record with) as it goes.
bool MayWriteRecord() {
  return hold == Hold::Held || (hold == Hold::NotYet && ModuleFileProc == nullptr);
}
