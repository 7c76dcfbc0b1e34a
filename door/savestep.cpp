// Saving the session as one step: the player record, the module's file
// and the drop file go to a journal first (whole, with a checksum, on the
// disk), then to their places, and the journal is removed. A crash at any
// moment leaves either the journal unfinished (the old files are whole and
// the journal is discarded) or complete (the next start of this node
// finishes the step), so the three files always move together.
//
// Journal OVSAVE.<node> in the module directory:
//   "OVSAVE 1\n"
//   per file: "<kind> <offset> <name length> <temporary name length>
//             <data length> <guard>\n", the name, the temporary name, the
//             data; kind R is a record written in place at offset, W a
//             whole file written to the temporary name and renamed over
//             the name; a guard other than 0 is the checksum of the file
//             as it was before the step (see Recover)
//   "END <checksum of everything before>\n"
#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/hostfiles.h"
#include "door/session.h"
#include "pc/dos.h"
#include "pc/runtime.h"

SavedFileProc ModuleFileProc = nullptr;

namespace {

const char kMagic[] = "OVSAVE 1\n";

struct Entry {
  char kind = 'W';
  uint32_t offset = 0;
  std::string name, temp, data;
  uint32_t guard = 0;   // 0: always written
};

// What the last step of this run wrote, so that a file that has not
// changed since is left out of the next one.
std::string lastRecord, lastModuleName, lastModuleText, lastDrop;
bool saveFailed = false;

uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : s) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// The guard of a file's content: never 0, so that 0 can mean "none".
uint32_t Guard(const std::string& content) { return Crc32(content) | 1u; }

// In the module's directory when the step holds the module's file; a step
// of the driver's files alone (a run without a module file, or one ended
// before the module knew its directory) keeps it beside the drop file.
std::string JournalName(bool withModuleFile) {
  return (withModuleFile ? ModuleDir : DropFileDir()) + "OVSAVE." + NodeText;
}

// A file's whole content; 2 when it does not exist.
int ReadWhole(const std::string& name, std::string& out) {
  out.clear();
  int handle;
  if (int err = pc::DosOpen(name, pc::OpenMode::Read, handle)) return err;
  char buf[4096];
  int err = 0;
  for (;;) {
    uint32_t got = 0;
    err = pc::DosRead(handle, buf, sizeof buf, got);
    if (err != 0 || got == 0) break;
    out.append(buf, got);
  }
  int closeErr = pc::DosClose(handle);
  return err != 0 ? err : closeErr;
}

int WriteAll(int handle, const std::string& data) {
  uint32_t put = 0;
  if (int err = pc::DosWrite(handle, data.data(), uint32_t(data.size()), put)) return err;
  return put < data.size() ? pc::kDiskWriteError : 0;
}

// Writes data at offset of an existing file and flushes it to the disk.
int WriteInPlace(const std::string& name, uint32_t offset, const std::string& data) {
  int handle;
  if (int err = pc::DosOpen(name, pc::OpenMode::ReadWrite, handle)) return err;
  int err = pc::DosSeek(handle, offset);
  if (err == 0) err = WriteAll(handle, data);
  if (err == 0) err = pc::DosSync(handle);
  int closeErr = pc::DosClose(handle);
  return err != 0 ? err : closeErr;
}

// Creates name anew (never through a link), writes data, flushes it.
int WriteFresh(const std::string& name, const std::string& data) {
  int handle;
  if (int err = pc::DosCreateFresh(name, handle)) return err;
  int err = WriteAll(handle, data);
  if (err == 0) err = pc::DosSync(handle);
  int closeErr = pc::DosClose(handle);
  if (err == 0) err = closeErr;
  if (err != 0) pc::DosDelete(name);
  return err;
}

std::string Header(const Entry& e) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%c %lu %zu %zu %zu %lu\n", e.kind, (unsigned long)e.offset,
                e.name.size(), e.temp.size(), e.data.size(), (unsigned long)e.guard);
  return buf;
}

std::string Encode(const std::vector<Entry>& entries) {
  std::string body = kMagic;
  for (const Entry& e : entries) body += Header(e) + e.name + e.temp + e.data;
  char end[32];
  std::snprintf(end, sizeof end, "END %08lx\n", (unsigned long)Crc32(body));
  return body + end;
}

// The entries of a whole journal; false when it is not one (cut short,
// damaged, or not a journal at all).
bool Decode(const std::string& text, std::vector<Entry>& entries) {
  entries.clear();
  const size_t magic = sizeof kMagic - 1;
  if (text.compare(0, magic, kMagic) != 0) return false;
  size_t at = magic;
  for (;;) {
    size_t eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string line = text.substr(at, eol - at);
    unsigned long crc = 0;
    char tail = 0;
    if (std::sscanf(line.c_str(), "END %8lx%c", &crc, &tail) == 1 && line.size() == 12) {
      return eol + 1 == text.size() && crc == Crc32(text.substr(0, at));
    }
    Entry e;
    unsigned long offset = 0, guard = 0;
    size_t nameLen = 0, tempLen = 0, dataLen = 0;
    if (std::sscanf(line.c_str(), "%c %lu %zu %zu %zu %lu", &e.kind, &offset, &nameLen, &tempLen,
                    &dataLen, &guard) != 6 ||
        (e.kind != 'R' && e.kind != 'W')) {
      return false;
    }
    at = eol + 1;
    if (text.size() - at < nameLen + tempLen + dataLen) return false;
    e.offset = uint32_t(offset);
    e.guard = uint32_t(guard);
    e.name = text.substr(at, nameLen);
    e.temp = text.substr(at + nameLen, tempLen);
    e.data = text.substr(at + nameLen + tempLen, dataLen);
    at += nameLen + tempLen + dataLen;
    entries.push_back(std::move(e));
  }
}

// Puts one file in its place. A record is written over its bytes; a whole
// file through its temporary file, renamed over the old one, the
// directory flushed so that the rename lasts.
int Apply(const Entry& e) {
  if (e.kind == 'R') return WriteInPlace(e.name, e.offset, e.data);
  if (int err = WriteFresh(e.temp, e.data)) return err;
  if (int err = pc::DosReplace(e.temp, e.name)) {
    pc::DosDelete(e.temp);
    return err;
  }
  return pc::DosSyncDir(e.name);
}

// A failed write of the drop file is the drop file failure, as it always
// was; any other is the I/O error stop. Either way no later end of this
// run tries the step again.
[[noreturn]] void StepFailed(const Entry* failed, int err) {
  saveFailed = true;
  if (failed != nullptr && failed->name == DropFilePath) DropFileFailure();
  pc::RunError(err);
}

void RemoveJournal(const std::string& journal) {
  int err = pc::DosDelete(journal);
  if (err == 0) err = pc::DosSyncDir(journal);
  if (err != 0) StepFailed(nullptr, err);
}

}  // namespace

namespace {

// A DOS name without its extension.
std::string WithoutExtension(const std::string& dosName) {
  size_t dot = dosName.rfind('.');
  size_t sep = dosName.find_last_of("\\/:");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) dot = dosName.size();
  return dosName.substr(0, dot);
}

}  // namespace

std::string TemporaryNameFor(const std::string& dosName) {
  return WithoutExtension(dosName) + ".t" + NodeText;
}

std::string LockNameFor(const std::string& dosName) { return WithoutExtension(dosName) + ".lck"; }

int ReplaceWholeFile(const std::string& dosName, const std::string& tempName,
                     const std::string& data) {
  Entry e;
  e.name = dosName;
  e.temp = tempName;
  e.data = data;
  return Apply(e);
}

namespace {

// Writes the entries as one step (see the top of this file).
void Commit(const std::vector<Entry>& entries, bool withModuleFile) {
  // Everything that can fail for want of room or rights comes first: the
  // journal, then each whole file's temporary file. A failure there leaves
  // every file as it was, and the journal and temporary files go again.
  // A lone whole file needs no journal: its rename is one step already.
  const bool journaled = entries.size() > 1 || entries[0].kind == 'R';
  const std::string journal = JournalName(withModuleFile);
  if (journaled) {
    int err = WriteFresh(journal, Encode(entries));
    if (err == 0) err = pc::DosSyncDir(journal);
    if (err != 0) StepFailed(nullptr, err);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (e.kind != 'W') continue;
    if (int writeErr = WriteFresh(e.temp, e.data)) {
      for (size_t k = 0; k < i; ++k) {
        if (entries[k].kind == 'W') pc::DosDelete(entries[k].temp);
      }
      if (journaled) pc::DosDelete(journal);
      StepFailed(&e, writeErr);
    }
  }
  // Then the files themselves. From the first change on, the journal stays
  // until all of them are in place: a failure now is finished at the next
  // start.
  for (const Entry& e : entries) {
    int putErr = e.kind == 'R' ? WriteInPlace(e.name, e.offset, e.data)
                               : pc::DosReplace(e.temp, e.name);
    if (putErr == 0 && e.kind == 'W') putErr = pc::DosSyncDir(e.name);
    if (putErr != 0) StepFailed(&e, putErr);
  }
  if (journaled) RemoveJournal(journal);
}

}  // namespace

void ResetSaveStep() {
  lastRecord.clear();
  lastModuleName.clear();
  lastModuleText.clear();
  lastDrop.clear();
  saveFailed = false;
}

void SaveSession() {
  if (saveFailed) return;
  std::vector<Entry> entries;
  std::string record, moduleName, moduleText, drop;
  bool withModuleFile = false;
  if (RecordLoaded) {
    record.assign(reinterpret_cast<const char*>(PlayerRec.Bytes), PlayerRecSize);
    if (record != lastRecord) {
      Entry e;
      e.kind = 'R';
      e.offset = uint32_t(DropInfo.RecordIndex) * PlayerRecSize;
      e.name = PlayerFilePath;
      e.data = record;
      entries.push_back(e);
    }
  }
  if (ModuleFileProc != nullptr && ModuleFileProc(moduleName, moduleText) &&
      (moduleName != lastModuleName || moduleText != lastModuleText)) {
    Entry e;
    e.name = moduleName;
    e.temp = TemporaryNameFor(moduleName);
    withModuleFile = true;
    e.data = moduleText;
    entries.push_back(e);
  }
  if (DropFileRead) {
    UpdateMinutesLeft();
    drop = DropFileText();
    if (drop != lastDrop) {
      // The guard lets a later completion of this step tell the drop file
      // as it is now from a new one the host game wrote since.
      std::string before;
      ReadWhole(DropFilePath, before);
      Entry e;
      e.name = DropFilePath;
      e.temp = DropTempPath();
      e.data = drop;
      e.guard = Guard(before);
      entries.push_back(e);
    }
  }
  if (entries.empty()) return;
  Commit(entries, withModuleFile);
  if (RecordLoaded) lastRecord = record;
  if (!moduleName.empty()) {
    lastModuleName = moduleName;
    lastModuleText = moduleText;
  }
  if (DropFileRead) lastDrop = drop;
}

namespace {

enum class JournalState { None, Whole, Broken };

JournalState ReadJournal(const std::string& journal, std::vector<Entry>& entries) {
  std::string text;
  int err = ReadWhole(journal, text);
  if (err == pc::kFileNotFound) return JournalState::None;
  if (err != 0) pc::RunError(err);
  return Decode(text, entries) ? JournalState::Whole : JournalState::Broken;
}

// The module's file a journal's step saved, empty when it saved none: the
// whole file without a guard (the drop file always has one).
std::string ModuleFileOf(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.kind == 'W' && e.guard == 0) return e.name;
  }
  return std::string();
}

// Two DOS names of one file: the same text, or the same host path (nodes
// may spell the module directory differently).
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::string hostA, hostB;
  return pc::DosHostPath(a, hostA) == 0 && pc::DosHostPath(b, hostB) == 0 && hostA == hostB;
}

// Puts a whole journal's files in their places.
void Finish(const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.guard != 0) {
      // A drop file that is neither as it was before the step nor as
      // the step leaves it was written by the host game since: it
      // belongs to a newer session and stays.
      std::string now;
      if (ReadWhole(e.name, now) == 0 && now != e.data && Guard(now) != e.guard) continue;
    }
    if (int applyErr = Apply(e)) pc::RunError(applyErr);
    if (e.name == DropFilePath && DropFileRead) ReadDropFile();
  }
}

// This node's journal. One whose step saved a module's file is finished
// only under that file's lock, so that no other node finishes it at the
// same time, and read again under it: a session of another node that held
// the lock since has finished it already, and saved after it. While
// another session holds the lock the journal is left to that session,
// which finishes it before it reads the file.
void RecoverOwn(const std::string& journal) {
  std::vector<Entry> entries;
  const JournalState state = ReadJournal(journal, entries);
  if (state == JournalState::None) return;
  const std::string moduleFile = state == JournalState::Whole ? ModuleFileOf(entries) : "";
  if (moduleFile.empty()) {
    // Never whole (the old files are untouched), or the driver's files
    // alone, which only this node writes.
    if (state == JournalState::Whole) Finish(entries);
    RemoveJournal(journal);
    return;
  }
  int lock;
  int err = pc::DosLock(LockNameFor(moduleFile), lock);
  if (err == pc::kLockViolation) return;
  if (err != 0) pc::RunError(err);
  if (ReadJournal(journal, entries) == JournalState::Whole) {
    Finish(entries);
    RemoveJournal(journal);
  }
  pc::DosClose(lock);
}

}  // namespace

void RecoverSession() {
  const std::string withModule = JournalName(true), driverOnly = JournalName(false);
  RecoverOwn(withModule);
  if (driverOnly != withModule) RecoverOwn(driverOnly);
}

void RecoverSessionsOf(const std::string& dosName) {
  // Every node number, and this node's own spelling of its number.
  std::vector<std::string> journals;
  for (int node = 0; node <= kMaxNode; ++node) {
    journals.push_back(ModuleDir + "OVSAVE." + std::to_string(node));
  }
  if (JournalName(true) != ModuleDir + "OVSAVE." + std::to_string(NodeNumber)) {
    journals.push_back(JournalName(true));
  }
  for (const std::string& journal : journals) {
    std::vector<Entry> entries;
    // A journal that is not whole is either being written by a live
    // session (of another file: this one's lock is held here) or was cut
    // short, leaving the old files untouched; either way it stays.
    if (ReadJournal(journal, entries) != JournalState::Whole) continue;
    const std::string moduleFile = ModuleFileOf(entries);
    if (moduleFile.empty() || !SameFile(moduleFile, dosName)) continue;
    Finish(entries);
    RemoveJournal(journal);
  }
}
