// DOS file services over the host's file system. DOS names are mapped to
// host paths component by component, each matched against the existing
// entries ignoring letter case, so files made on a case-blind system (or
// by another program) are found by any spelling and keep their names.
#include "pc/dos.h"
#include "pc/settings.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace pc {

// Carries out DOS file calls with POSIX calls and turns errno into DOS error numbers, 0 meaning
// success. A call that works on a named file asks the hook through FileCall, resolves the name
// with DosHostPath and then acts on the host path; the directory, mode and identity queries skip
// the hook. The opening calls hand back a plain host descriptor as the handle, which read, write,
// seek, sync and close use directly, so the caller holds it until DosClose. The hook pointer is
// the only state kept here between calls.
FileCallHook FileCallProc = nullptr;

namespace {

// With no hook installed the call goes ahead; a nonzero answer is passed on by the caller
// unchanged as its DOS error.
int FileCall(const char* call, const std::string& dosName = std::string()) {
  return FileCallProc ? FileCallProc(call, dosName) : 0;
}

int DosErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case EXDEV: return kNotSameDevice;
    case EIO: return kReadFault;
    default: return kAccessDenied;   // EACCES, EPERM, EISDIR, EROFS, EEXIST, ...
  }
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of dir named like name: the exact spelling when it exists,
// otherwise the first (in byte order) that equals it ignoring case.
// Empty when there is none.
std::string MatchEntry(const std::string& dir, const std::string& name) {
  std::string base = dir.empty() ? "." : dir;
  if (Exists(dir.empty() ? name : dir + "/" + name)) return name;
  DIR* d = opendir(base.c_str());
  if (!d) return "";
  std::string best;
  while (dirent* e = readdir(d)) {
    // readdir promises no order, so the smallest match is kept to make the choice repeatable: for
    // "save.dat" with "Save.dat" and "SAVE.DAT" present, "SAVE.DAT" wins because 'A' sorts before
    // 'a'.
    if (strcasecmp(e->d_name, name.c_str()) == 0 && (best.empty() || best > e->d_name))
      best = e->d_name;
  }
  closedir(d);
  return best;
}

// stat follows links, so a link to a directory can serve as a component of a path.
bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.empty() ? "." : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int OpenFd(const std::string& dosName, int flags, int& handle) {
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  int fd = open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  // The host lets a directory be opened for reading, so the type has to be checked on the open
  // descriptor; handle is set only after that.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {   // DOS opens no directories
    close(fd);
    return kAccessDenied;
  }
  handle = fd;
  return 0;
}

}  // namespace

int DosHostPath(const std::string& dosName, std::string& hostPath) {
  std::string rest = dosName;
  std::string dir;   // host directory reached so far; empty = working directory
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha((unsigned char)rest[0])) {
    const char* mapped =
        SettingValue(Setting::kDrive, std::toupper((unsigned char)rest[0]));
    if (!mapped || !*mapped) return kPathNotFound;
    // "C:FOO" and "C:\FOO" both land in the mapped directory, since the leading separator only
    // adds an empty part that the walk below skips.
    dir = mapped;
    rest = rest.substr(2);
  } else if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) {
    dir = "/";
  }

  std::vector<std::string> parts;
  size_t i = 0;
  // Running up to and including rest.size() makes a trailing separator yield a final empty part:
  // "\DATA\" gives "", "DATA" and "". An empty name gives one empty part and ends as ".".
  while (i <= rest.size()) {
    size_t j = rest.find_first_of("\\/", i);
    if (j == std::string::npos) j = rest.size();
    parts.push_back(rest.substr(i, j - i));
    i = j + 1;
  }

  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& p = parts[k];
    bool last = k + 1 == parts.size();
    if (p.empty() || p == ".") {
      // A final empty or "." part names the directory itself, so "DATA\" fails with 3 when DATA is
      // a plain file.
      if (last && !dir.empty() && !IsDir(dir)) return kPathNotFound;
      continue;
    }
    if (p == "..") {
      dir = Join(dir, "..");
      continue;
    }
    std::string found = MatchEntry(dir, p);
    if (last) {
      // MatchEntry returns empty for an unreadable or missing directory as well as for a missing
      // entry; checking the directory here tells a bad path from a name that is merely new.
      if (!dir.empty() && !IsDir(dir)) return kPathNotFound;
      dir = Join(dir, found.empty() ? p : found);
    } else {
      if (found.empty() || !IsDir(Join(dir, found))) return kPathNotFound;
      dir = Join(dir, found);
    }
  }
  hostPath = dir.empty() ? "." : dir;
  return 0;
}

int DosOpen(const std::string& dosName, OpenMode mode, int& handle) {
  if (int err = FileCall("open", dosName)) return err;
  int flags = mode == OpenMode::Read ? O_RDONLY : mode == OpenMode::Write ? O_WRONLY : O_RDWR;
  return OpenFd(dosName, flags, handle);
}

int DosCreate(const std::string& dosName, int& handle) {
  if (int err = FileCall("create", dosName)) return err;
  return OpenFd(dosName, O_RDWR | O_CREAT | O_TRUNC, handle);
}

int DosCreateFresh(const std::string& dosName, int& handle, int mode) {
  if (int err = FileCall("create", dosName)) return err;
  // The directory is found as usual; the entry itself by its exact name.
  std::string path;
  size_t cut = dosName.find_last_of("\\/:");
  std::string leaf = cut == std::string::npos ? dosName : dosName.substr(cut + 1);
  // An empty leaf means the name ended in a separator or a drive colon, which leaves no entry to
  // create.
  if (leaf.empty() || leaf == "." || leaf == "..") return kAccessDenied;
  if (cut == std::string::npos) {
    path = leaf;
  } else {
    std::string dirName = dosName.substr(0, cut + 1);
    if (dirName.back() != ':') dirName += ".";
    if (int err = DosHostPath(dirName, path)) return err;
    if (!IsDir(path)) return kPathNotFound;
    path = Join(path, leaf);
  }
  // unlink takes a link away without touching what it points to.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return DosErrorFromErrno(errno);
  // O_EXCL makes the open fail, as error 5, if an entry turned up after the unlink. At most the
  // owner's read and write bits are set at first: a mode of 0644 starts as 0600 and becomes 0644
  // only at the fchmod below.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                mode < 0 ? 0666 : mode & 0600);
  if (fd < 0) return DosErrorFromErrno(errno);
  // The exact bits, past the umask (which only the default obeys).
  if (mode >= 0 && fchmod(fd, mode_t(mode & 07777)) != 0) {
    // Saved first, because close and unlink may overwrite errno.
    int e = errno;
    close(fd);
    unlink(path.c_str());
    return DosErrorFromErrno(e);
  }
  handle = fd;
  return 0;
}

int DosRead(int handle, void* buf, uint32_t count, uint32_t& got) {
  got = 0;
  if (int err = FileCall("read")) return err;
  // One read may deliver less than asked, so the loop goes on until count is reached or the file
  // ends. With count 100 and 60 bytes left, the first pass gets 60, the next gets 0, and the
  // result is 0 with got at 60.
  while (got < count) {
    ssize_t n = read(handle, static_cast<char*>(buf) + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) break;   // end of file: a short count, not an error
    got += uint32_t(n);
  }
  return 0;
}

// A result of 0 does not prove that everything was written: on a full disk put stays below count,
// so the caller must compare the two.
int DosWrite(int handle, const void* buf, uint32_t count, uint32_t& put) {
  put = 0;
  if (int err = FileCall("write")) return err;
  while (put < count) {
    ssize_t n = write(handle, static_cast<const char*>(buf) + put, count - put);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSPC) return 0;   // disk full: a short count, as DOS gives
    if (n < 0) return errno == EBADF ? kInvalidHandle : kDiskWriteError;
    put += uint32_t(n);
  }
  return 0;
}

int DosSeek(int handle, uint32_t offset) {
  if (int err = FileCall("seek")) return err;
  if (lseek(handle, off_t(offset), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return 0;
}

int DosClose(int handle) {
  if (int err = FileCall("close")) {
    if (handle >= 0) close(handle);   // a failed close still frees the handle
    return err;
  }
  if (handle < 0 || close(handle) != 0) return kInvalidHandle;
  return 0;
}

int DosSync(int handle) {
  if (int err = FileCall("sync")) return err;
  if (fsync(handle) == 0) return 0;
  if (errno == EBADF) return kInvalidHandle;
  if (errno == EINVAL || errno == EROFS) return 0;   // nothing to flush there
  return errno == ENOSPC || errno == EDQUOT ? kDiskWriteError : kReadFault;
}

int DosSyncDir(const std::string& dosName) {
  if (int err = FileCall("syncdir", dosName)) return err;
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  size_t cut = path.rfind('/');
  // The entry itself need not exist, so this also works after a delete. "save/a.dat" gives "save",
  // "/a.dat" gives "/" and "a.dat" gives ".".
  std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  // errno is looked at only when fsync failed; EINVAL means that directories cannot be flushed
  // there, which counts as success.
  int err = fsync(fd) == 0 || errno == EINVAL ? 0 : kReadFault;
  close(fd);
  return err;
}

int DosDelete(const std::string& dosName) {
  if (int err = FileCall("delete", dosName)) return err;
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  // IsDir follows links, so a link to a directory is refused too, although unlink would have
  // removed it.
  if (IsDir(path)) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return DosErrorFromErrno(errno);
  return 0;
}

namespace {

int RenameHost(const std::string& oldName, const std::string& newName, bool replace) {
  std::string from, to;
  if (int err = DosHostPath(oldName, from)) return err;
  // The new name is matched against existing entries as well, so replacing "SAVE.DAT" overwrites a
  // "save.dat" already there instead of leaving two files.
  if (int err = DosHostPath(newName, to)) return err;
  if (!Exists(from)) return kFileNotFound;
  if (replace) {
    // Without this check, rename could put a directory in place of an empty one.
    if (IsDir(to)) return kAccessDenied;
    if (rename(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno);
    return 0;
  }
  // No replacing: the kernel refuses atomically when the target exists.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return kAccessDenied;
  // EINVAL and ENOSYS can mean that the flag or the call is not supported, so only these go on to
  // the fallback.
  if (errno != EINVAL && errno != ENOSYS) return DosErrorFromErrno(errno);
  // A file system without the flag: test, then rename.
  if (Exists(to)) return kAccessDenied;
  if (rename(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno);
  return 0;
}

}  // namespace

int DosRename(const std::string& oldName, const std::string& newName) {
  if (int err = FileCall("rename", oldName)) return err;
  return RenameHost(oldName, newName, false);
}

int DosReplace(const std::string& oldName, const std::string& newName) {
  if (int err = FileCall("rename", oldName)) return err;
  return RenameHost(oldName, newName, true);
}

int DosLock(const std::string& dosName, int& handle) {
  if (int err = FileCall("lock", dosName)) return err;
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  // 0600: another user who could open it could hold it and lock a player out.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  int r;
  do {
    // LOCK_NB returns at once instead of waiting for the holder. The lock belongs to this opening
    // of the file, so a second DosLock in the same process is refused with 33 too.
    r = flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    int e = errno;
    close(fd);
    return e == EWOULDBLOCK ? kLockViolation : DosErrorFromErrno(e);
  }
  handle = fd;
  return 0;
}

bool DosIsDirectory(const std::string& dosName) {
  std::string path;
  return DosHostPath(dosName, path) == 0 && IsDir(path);
}

int DosFileMode(const std::string& dosName, int& mode) {
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  // The mask drops the file type bits, so 0100644 becomes 0644, a value DosCreateFresh accepts as
  // its mode.
  mode = int(st.st_mode & 07777);
  return 0;
}

int DosIdentity(const std::string& dosName, uint64_t& device, uint64_t& inode) {
  std::string path;
  if (int err = DosHostPath(dosName, path)) return err;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  // Inode numbers are unique only within one device, so callers must compare both values.
  device = uint64_t(st.st_dev);
  inode = uint64_t(st.st_ino);
  return 0;
}

}  // namespace pc
