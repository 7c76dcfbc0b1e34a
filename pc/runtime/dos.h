// DOS services: file names in DOS form mapped to host paths, file
// operations with DOS error numbers, and the date and time of day.
//
// Names: "\" and "/" both separate; "X:" maps to the directory in
// PC_DRIVE_X (an unmapped drive is error 3); a name without a drive is
// relative to the working directory, or to the root when it starts with a
// separator. Every component is matched against the existing directory
// entries ignoring letter case (an exact match first), so an existing
// entry keeps its name on disk when it is read, replaced or renamed over.
#pragma once
#include <cstdint>
#include <string>

namespace pc {

// DOS error numbers, and the run-time's own for the file layers above.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotSameDevice = 17;
constexpr int kLockViolation = 33;
constexpr int kReadFault = 30;
constexpr int kReadPastEnd = 100;
constexpr int kDiskWriteError = 101;
constexpr int kFileNotOpen = 103;
constexpr int kNotOpenForInput = 104;
constexpr int kNotOpenForOutput = 105;
constexpr int kInvalidNumber = 106;

// Maps a DOS name to a host path. Returns 0, or 3 when a directory on the
// way does not exist or the drive is not mapped. The last component need
// not exist (it is then used as given).
int DosHostPath(const std::string& dosName, std::string& hostPath);

// Low-level file handles (the text and record files are built on these).
enum class OpenMode { Read, Write, ReadWrite };
int DosOpen(const std::string& dosName, OpenMode mode, int& handle);   // must exist
int DosCreate(const std::string& dosName, int& handle);                // truncates
// Creates a new file under exactly this name (no case-blind match) and
// never through a link: whatever is there under that name (a leftover of
// a killed run, or a planted link) is removed first, and the create fails
// rather than open anything that appears in between. mode: the file's
// permission bits exactly (0600, or those of the file it will replace);
// -1 for the usual 0666 less the umask.
int DosCreateFresh(const std::string& dosName, int& handle, int mode = -1);
int DosRead(int handle, void* buf, uint32_t count, uint32_t& got);
int DosWrite(int handle, const void* buf, uint32_t count, uint32_t& put);
int DosSeek(int handle, uint32_t offset);
int DosClose(int handle);
// Flushes the file's data to the disk (30 when the disk reports a fault).
int DosSync(int handle);
// Flushes the directory holding the named entry, so that a create, a
// rename or a delete in it lasts through a power loss.
int DosSyncDir(const std::string& dosName);
int DosDelete(const std::string& dosName);
// Renames; fails with 5 when the new name exists (as DOS does).
int DosRename(const std::string& oldName, const std::string& newName);
// Renames over an existing file in one step (the old file is replaced).
int DosReplace(const std::string& oldName, const std::string& newName);
bool DosIsDirectory(const std::string& dosName);
// The permission bits of an existing file or directory (2 when missing).
int DosFileMode(const std::string& dosName, int& mode);
// What the file system knows a file or directory by (device and inode),
// so that two spellings of one directory compare equal.
int DosIdentity(const std::string& dosName, uint64_t& device, uint64_t& inode);

// Takes an exclusive lock on a lock file (made 0600 when missing, never
// through a link, its content never touched) and keeps it through the open handle:
// it holds until DosClose or the end of the process, however the process
// ends. 33 when another process (or another handle) holds it.
int DosLock(const std::string& dosName, int& handle);

// Every file call above (not the name mapping) asks this hook first, with
// the call's name and the DOS name it is given ("" for calls on a handle).
// A result other than 0 makes the call fail with that DOS error number,
// before it has done anything. Nil: no hook. StartProgram installs one
// from PC_FAULT_AT=N (the process is killed at its N-th file call, counted
// from 1) and PC_FAULT_TRACE=path (each call is appended to path as
// "N call name"), so that tests can stop a run inside any file operation.
using FileCallHook = int (*)(const char* call, const std::string& dosName);
extern FileCallHook FileCallProc;

// Date and time from the host clock, or from PC_DATE=YYYY-MM-DD and
// PC_TIME=HH:MM:SS (the clock then starts there and runs on).
// dayOfWeek: 0 = Sunday .. 6 = Saturday.
void GetDate(uint16_t& year, uint16_t& month, uint16_t& day, uint16_t& dayOfWeek);
void GetTime(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);

}  // namespace pc
