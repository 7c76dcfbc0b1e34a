// Saving the session as one step: the player record, the module's file
// and the drop file go to a journal first (whole, with a checksum, on the
// disk), then to their places, and the journal is removed. A step belongs
// to the files it changes, not to the node that wrote it: its journal is
// named after the module's file (after the player's record in a step
// without it), written only under the locks of those files, and finished
// or abandoned by whichever session next holds them, before that session
// reads anything (sessionfiles.cpp).
//
// Journal <stem>.jnl in the module directory, made 0600; the stem is the
// module file's name without its extension in capitals ("#BOB" for
// #Bob.act), or OVR<record index> for a step without the module's file:
//   "OVSAVE 2\n"
//   "HOST <device> <inode>\n": the directory of the player file and the
//             drop files, as the file system knows it
//   per file: "<role> <key length> <before length> <after length>\n",
//             then the key, the bytes the file held before the step and
//             the bytes the step writes. Role R: the player's record, key
//             its index, written in place; A: the module's file, key its
//             name in the module directory; D: a drop file, key the node
//             text of INFO.<node>. A and D are written whole to a
//             temporary file and renamed over. A before length of "-": the
//             file did not exist.
//   "END <CRC-32 of everything before, 8 hex digits>\n"
#include "door/savestep.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/hostfiles.h"
#include "door/session.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

SavedFileProc ModuleFileProc = nullptr;

namespace {

const char kMagic[] = "OVSAVE 2\n";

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

uint32_t RecordOffset(const JournalEntry& e) {
  return uint32_t(std::stoul(e.key)) * PlayerRecSize;
}

std::string Field(const std::string& line, size_t& at) {
  size_t space = line.find(' ', at);
  std::string field = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
  at = space == std::string::npos ? line.size() : space + 1;
  return field;
}

// A length field: decimal digits only; "-" when allowed and given.
bool Length(const std::string& field, size_t& n, bool* absent) {
  if (absent != nullptr) *absent = field == "-";
  if (absent != nullptr && *absent) {
    n = 0;
    return true;
  }
  if (field.empty() || field.size() > 9 || field.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  n = std::stoul(field);
  return true;
}

}  // namespace

// ---- Names ----------------------------------------------------------------

namespace {

size_t LeafStart(const std::string& dosName) {
  size_t sep = dosName.find_last_of("\\/:");
  return sep == std::string::npos ? 0 : sep + 1;
}

// A DOS name without its extension.
std::string WithoutExtension(const std::string& dosName) {
  size_t dot = dosName.rfind('.');
  if (dot == std::string::npos || dot < LeafStart(dosName)) dot = dosName.size();
  return dosName.substr(0, dot);
}

// The name without its extension, the file's own part in capitals: one
// name for a file whatever the case it is spelt in, as DOS has it.
std::string CanonicalStem(const std::string& dosName) {
  std::string stem = WithoutExtension(dosName);
  for (size_t i = LeafStart(stem); i < stem.size(); ++i) {
    if (stem[i] >= 'a' && stem[i] <= 'z') stem[i] = char(stem[i] - 'a' + 'A');
  }
  return stem;
}

}  // namespace

std::string NodeKey() {
  int32_t node = 0;
  return pc::ParseNumber(NodeText, node) ? std::to_string(node) : NodeText;
}

std::string TemporaryNameFor(const std::string& dosName) {
  return WithoutExtension(dosName) + ".t" + NodeKey();
}

std::string LockNameFor(const std::string& dosName) { return CanonicalStem(dosName) + ".lck"; }
std::string JournalNameFor(const std::string& dosName) { return CanonicalStem(dosName) + ".jnl"; }
std::string RecordLockName(uint16_t index) { return ModuleDir + "OVR" + std::to_string(index) + ".lck"; }
std::string RecordJournalName(uint16_t index) {
  return ModuleDir + "OVR" + std::to_string(index) + ".jnl";
}

std::string HostDirOfFiles() {
  const std::string dir = DropFileDir();
  return dir.empty() ? "." : dir + ".";
}

std::string PathOf(const JournalEntry& e) {
  if (e.role == kRecordEntry) return PlayerFilePath;
  if (e.role == kModuleEntry) return ModuleDir + e.key;
  return DropFileDir() + "INFO." + e.key;
}

std::string TempOf(const JournalEntry& e) {
  if (e.role == kModuleEntry) return TemporaryNameFor(PathOf(e));
  return DropFileDir() + "INFOTMP." + e.key;
}

// ---- Files ------------------------------------------------------------------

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

namespace {

// Creates name anew (never through a link) with mode (see DosCreateFresh),
// writes data, flushes it.
int WriteFresh(const std::string& name, const std::string& data, int mode) {
  int handle;
  if (int err = pc::DosCreateFresh(name, handle, mode)) return err;
  int err = WriteAll(handle, data);
  if (err == 0) err = pc::DosSync(handle);
  int closeErr = pc::DosClose(handle);
  if (err == 0) err = closeErr;
  if (err != 0) pc::DosDelete(name);
  return err;
}

}  // namespace

int CurrentContent(const JournalEntry& e, bool& exists, std::string& content) {
  exists = true;
  content.clear();
  if (e.role != kRecordEntry) {
    int err = ReadWhole(PathOf(e), content);
    if (err == pc::kFileNotFound) exists = false;
    return err == pc::kFileNotFound ? 0 : err;
  }
  int handle;
  int err = pc::DosOpen(PathOf(e), pc::OpenMode::Read, handle);
  if (err == pc::kFileNotFound) exists = false;
  if (err != 0) return err == pc::kFileNotFound ? 0 : err;
  char buf[PlayerRecSize];
  uint32_t got = 0;
  err = pc::DosSeek(handle, RecordOffset(e));
  if (err == 0) err = pc::DosRead(handle, buf, sizeof buf, got);
  int closeErr = pc::DosClose(handle);
  content.assign(buf, got);
  return err != 0 ? err : closeErr;
}

namespace {

int PutTemporary(const JournalEntry& e) {
  int mode = -1;   // a new file: the usual mode; a replaced one keeps its own
  if (pc::DosFileMode(PathOf(e), mode) != 0) mode = -1;
  return WriteFresh(TempOf(e), e.after, mode);
}

int PutInPlace(const JournalEntry& e) {
  if (e.role == kRecordEntry) return WriteInPlace(PathOf(e), RecordOffset(e), e.after);
  if (int err = pc::DosReplace(TempOf(e), PathOf(e))) return err;
  return pc::DosSyncDir(PathOf(e));
}

}  // namespace

int PutEntry(const JournalEntry& e) {
  if (e.role != kRecordEntry) {
    if (int err = PutTemporary(e)) return err;
  }
  int err = PutInPlace(e);
  if (err != 0 && e.role != kRecordEntry) pc::DosDelete(TempOf(e));
  return err;
}

int ReplaceWholeFile(const std::string& dosName, const std::string& tempName,
                     const std::string& data) {
  int mode = -1;
  if (pc::DosFileMode(dosName, mode) != 0) mode = -1;
  if (int err = WriteFresh(tempName, data, mode)) return err;
  if (int err = pc::DosReplace(tempName, dosName)) {
    pc::DosDelete(tempName);
    return err;
  }
  return pc::DosSyncDir(dosName);
}

// ---- The journal's text -------------------------------------------------------

std::string EncodeJournal(const Journal& j) {
  std::string body = kMagic;
  body += "HOST " + std::to_string(j.device) + " " + std::to_string(j.inode) + "\n";
  for (const JournalEntry& e : j.entries) {
    body += std::string(1, e.role) + " " + std::to_string(e.key.size()) + " " +
            (e.existed ? std::to_string(e.before.size()) : "-") + " " + std::to_string(e.after.size()) +
            "\n" + e.key + e.before + e.after;
  }
  char end[32];
  std::snprintf(end, sizeof end, "END %08lx\n", (unsigned long)Crc32(body));
  return body + end;
}

bool DecodeJournal(const std::string& text, Journal& j) {
  j = Journal();
  const size_t magic = sizeof kMagic - 1;
  if (text.compare(0, magic, kMagic) != 0) return false;
  size_t at = magic;
  size_t eol = text.find('\n', at);
  if (eol == std::string::npos) return false;
  char tail = 0;
  if (std::sscanf(text.substr(at, eol - at).c_str(), "HOST %" SCNu64 " %" SCNu64 "%c", &j.device,
                  &j.inode, &tail) != 2) {
    return false;
  }
  at = eol + 1;
  for (;;) {
    eol = text.find('\n', at);
    if (eol == std::string::npos) return false;
    const std::string line = text.substr(at, eol - at);
    unsigned long crc = 0;
    if (line.size() == 12 && std::sscanf(line.c_str(), "END %8lx%c", &crc, &tail) == 1) {
      return eol + 1 == text.size() && crc == Crc32(text.substr(0, at));
    }
    JournalEntry e;
    size_t f = 0, keyLen = 0, beforeLen = 0, afterLen = 0;
    bool absent = false;
    const std::string role = Field(line, f);
    if (role.size() != 1 || (role[0] != kRecordEntry && role[0] != kModuleEntry && role[0] != kDropEntry) ||
        !Length(Field(line, f), keyLen, nullptr) || !Length(Field(line, f), beforeLen, &absent) ||
        !Length(Field(line, f), afterLen, nullptr) || f != line.size()) {
      return false;
    }
    at = eol + 1;
    if (text.size() - at < keyLen + beforeLen + afterLen) return false;
    e.role = role[0];
    e.existed = !absent;
    e.key = text.substr(at, keyLen);
    e.before = text.substr(at + keyLen, beforeLen);
    e.after = text.substr(at + keyLen + beforeLen, afterLen);
    at += keyLen + beforeLen + afterLen;
    j.entries.push_back(std::move(e));
  }
}

int RemoveJournal(const std::string& journal) {
  int err = pc::DosDelete(journal);
  return err == 0 ? pc::DosSyncDir(journal) : err;
}

// ---- The step ---------------------------------------------------------------

namespace {

// A failed save is a failure, whichever file it was: the drop file's
// words on the local screen when it was that one, then the I/O error stop
// with the error's number, so that the host game and the sysop see it.
// No later end of this run tries the step again.
[[noreturn]] void StepFailed(const JournalEntry* failed, int err) {
  saveFailed = true;
  if (failed != nullptr && failed->role == kDropEntry) {
    LocalLine("The INFO.* file was ** NOT ** found!!!");
  }
  pc::RunError(err);
}

// Writes the entries as one step (see the top of this file).
void Commit(Journal& j, const std::string& journal) {
  // Everything that can fail for want of room or rights comes first: the
  // journal, then each whole file's temporary file. A failure there leaves
  // every file as it was, and the journal and temporary files go again.
  // A lone whole file needs no journal: its rename is one step already.
  const bool journaled = j.entries.size() > 1 || j.entries[0].role == kRecordEntry;
  if (journaled) {
    int err = pc::DosIdentity(HostDirOfFiles(), j.device, j.inode);
    if (err == 0) err = WriteFresh(journal, EncodeJournal(j), 0600);
    if (err == 0) err = pc::DosSyncDir(journal);
    if (err != 0) StepFailed(nullptr, err);
  }
  for (size_t i = 0; i < j.entries.size(); ++i) {
    const JournalEntry& e = j.entries[i];
    if (e.role == kRecordEntry) continue;
    if (int writeErr = PutTemporary(e)) {
      for (size_t k = 0; k < i; ++k) {
        if (j.entries[k].role != kRecordEntry) pc::DosDelete(TempOf(j.entries[k]));
      }
      if (journaled) pc::DosDelete(journal);
      StepFailed(&e, writeErr);
    }
  }
  // Then the files themselves. From the first change on, the journal stays
  // until all of them are in place: a failure now is finished by the next
  // session that holds these files.
  for (const JournalEntry& e : j.entries) {
    if (int putErr = PutInPlace(e)) StepFailed(&e, putErr);
  }
  if (journaled) {
    if (int err = RemoveJournal(journal)) StepFailed(nullptr, err);
  }
}

// An entry with the file's content as it is now, as its before.
JournalEntry EntryOf(char role, const std::string& key, const std::string& after) {
  JournalEntry e;
  e.role = role;
  e.key = key;
  e.after = after;
  if (int err = CurrentContent(e, e.existed, e.before)) StepFailed(&e, err);
  return e;
}

}  // namespace

void ResetSaveStep() {
  lastRecord.clear();
  lastModuleName.clear();
  lastModuleText.clear();
  lastDrop.clear();
  saveFailed = false;
  ReleaseSessionFiles();
}

void SaveSession() {
  if (saveFailed || !MayWriteSessionFiles()) return;
  Journal j;
  std::string record, moduleName, moduleText, drop;
  const bool recordHeld = RecordLoaded && MayWriteRecord();
  if (recordHeld) {
    record.assign(reinterpret_cast<const char*>(PlayerRec.Bytes), PlayerRecSize);
    if (record != lastRecord) {
      j.entries.push_back(EntryOf(kRecordEntry, std::to_string(DropInfo.RecordIndex), record));
    }
  }
  // A program of the driver alone holds no files and keeps no module
  // directory of its own: its step's journal lies beside the drop file.
  std::string journal = SessionFilesHeld() ? RecordJournalName(DropInfo.RecordIndex)
                                           : DropFileDir() + "OVR" + std::to_string(DropInfo.RecordIndex) + ".jnl";
  if (SessionFilesHeld() && ModuleFileProc != nullptr && ModuleFileProc(moduleName, moduleText) &&
      (moduleName != lastModuleName || moduleText != lastModuleText)) {
    // The module keeps its file in its own directory.
    const size_t leaf = LeafStart(moduleName);
    j.entries.push_back(EntryOf(kModuleEntry, moduleName.substr(leaf), moduleText));
    journal = JournalNameFor(moduleName);
  }
  if (DropFileRead) {
    UpdateMinutesLeft();
    drop = DropFileText();
    if (drop != lastDrop) j.entries.push_back(EntryOf(kDropEntry, NodeText, drop));
  }
  if (j.entries.empty()) return;
  Commit(j, journal);
  if (recordHeld) lastRecord = record;
  if (!moduleName.empty()) {
    lastModuleName = moduleName;
    lastModuleText = moduleText;
  }
  if (DropFileRead) lastDrop = drop;
}
