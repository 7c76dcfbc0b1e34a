// DOS names on the host file system, file operations and record files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pc/dos.h"
#include "pc/recfile.h"
#include "pc/textfile.h"
#include "support/tmpdir.h"

namespace {

// The path starts as "<unset>", so a call that reports success without filling it in fails the
// caller's comparison. A wrong error code is recorded but does not stop the test, and callers that
// expect an error ignore the returned string.
std::string HostPath(const std::string& dosName, int expectErr = 0) {
  std::string path = "<unset>";
  EXPECT_EQ(pc::DosHostPath(dosName, path), expectErr) << dosName;
  return path;
}

TEST(DosNames, DrivesMapToDirectories) {
  TempDir dir;
  dir.Write("Vale/OV/Int.dat", "5");
  ScopedEnv driveC("PC_DRIVE_C", dir.Path().c_str());
  ScopedEnv driveQ("PC_DRIVE_Q", nullptr);
  struct Case {
    std::string dosName;
    std::string host;
  };
  // Each row changes the spelling in its own way: forward slashes and other case, no separator
  // after the colon, a doubled backslash with a "." component, a last name that does not exist
  // yet, and a trailing backslash. The missing name new.act still maps without error and keeps the
  // spelling it was given; only its directory has to exist.
  const std::vector<Case> cases = {
      {"C:\\Vale\\OV\\Int.dat", dir.Path("Vale/OV/Int.dat")},
      {"c:/vale/ov/INT.DAT", dir.Path("Vale/OV/Int.dat")},
      {"C:Vale\\OV\\Int.dat", dir.Path("Vale/OV/Int.dat")},
      {"C:\\Vale\\\\OV\\.\\Int.dat", dir.Path("Vale/OV/Int.dat")},
      {"C:\\Vale\\OV\\new.act", dir.Path("Vale/OV/new.act")},
      {"C:\\VALE\\", dir.Path("Vale")},
  };
  for (const auto& c : cases) EXPECT_EQ(HostPath(c.dosName), c.host) << c.dosName;
  // Drive Q was given no directory, so the mapping fails with 3, and the open below hands the same
  // code on.
  HostPath("Q:\\anything", 3);
  int h;
  EXPECT_EQ(pc::DosOpen("Q:\\x.dat", pc::OpenMode::Read, h), 3);
}

TEST(DosNames, EveryComponentMatchesIgnoringCase) {
  TempDir dir;
  dir.Write("Vale/3RDPARTY.DAT", "list");
  dir.Write("Vale/Player.Dat", "p");
  // The result carries the spelling found on disk, not the one asked for, in the directory as well
  // as in the file name.
  EXPECT_EQ(HostPath(dir.Path("VALE/3rdparty.dat")), dir.Path("Vale/3RDPARTY.DAT"));
  EXPECT_EQ(HostPath(dir.Path("vale\\PLAYER.DAT")), dir.Path("Vale/Player.Dat"));
  // The temporary directory's own components are matched the same way.
  std::string upper = dir.Path();
  // The cast keeps toupper defined: a plain char may be negative for bytes above 0x7F, which
  // toupper does not accept.
  for (char& ch : upper) ch = char(std::toupper((unsigned char)ch));
  EXPECT_EQ(HostPath(upper + "\\VALE\\3RDPARTY.DAT"), dir.Path("Vale/3RDPARTY.DAT"));
}

TEST(DosNames, ExactSpellingWinsOverOtherCases) {
  TempDir dir;
  dir.Write("a.dat", "lower");
  // This needs a host file system that tells case apart. On one that does not, both writes would
  // land in a single file and there would be nothing to choose between.
  dir.Write("A.DAT", "upper");
  EXPECT_EQ(HostPath(dir.Path("a.dat")), dir.Path("a.dat"));
  EXPECT_EQ(HostPath(dir.Path("A.DAT")), dir.Path("A.DAT"));
  // No exact match: always the same one of the two.
  EXPECT_EQ(HostPath(dir.Path("A.dat")), dir.Path("A.DAT"));
}

TEST(DosNames, RelativeAndRootedNames) {
  TempDir dir;
  dir.Write("Sub/F.TXT", "x");
  ScopedCwd cwd(dir.Path());
  // A relative name stays relative after mapping; only its separators and case change. With a root
  // in front, as two lines further down, the result is the full path.
  EXPECT_EQ(HostPath("sub\\f.txt"), "Sub/F.TXT");
  EXPECT_EQ(HostPath("OV.cfg"), "OV.cfg");
  EXPECT_EQ(HostPath(dir.DosPath() + "SUB\\F.TXT"), dir.Path("Sub/F.TXT"));
  pc::TextFile f;
  // Opening a text file goes through the same name matching, so the upper-case name finds
  // Sub/F.TXT.
  EXPECT_EQ(pc::TextReset(f, "SUB\\F.TXT"), 0);
  pc::TextClose(f);
}

TEST(DosNames, MissingDirectoryIsPathNotFound) {
  TempDir dir;
  dir.Write("file.txt", "x");
  HostPath(dir.Path("nodir/x.dat"), 3);
  HostPath(dir.Path("file.txt/x.dat"), 3);   // a file is no directory
  int h;
  EXPECT_EQ(pc::DosOpen(dir.Path("nodir/x.dat"), pc::OpenMode::Read, h), 3);
  EXPECT_EQ(pc::DosCreate(dir.Path("nodir/x.dat"), h), 3);
  // Code 2 means that the directory was found but the last name was not; code 3 above means that a
  // component on the way is missing or is no directory.
  EXPECT_EQ(pc::DosOpen(dir.Path("missing.dat"), pc::OpenMode::Read, h), 2);
  EXPECT_EQ(pc::DosDelete(dir.Path("missing.dat")), 2);
}

TEST(DosFiles, WritingAnExistingEntryKeepsItsName) {
  TempDir dir;
  dir.Write("ov.cfg", "old\r\n");
  pc::TextFile f;
  ASSERT_EQ(pc::TextRewrite(f, dir.Path("OV.CFG")), 0);
  pc::TextWriteLine(f, "new");
  ASSERT_EQ(pc::TextClose(f), 0);
  // Exactly one entry proves that the old file was written in place, with no second OV.CFG made
  // beside it.
  EXPECT_EQ(dir.List(), std::set<std::string>{"ov.cfg"});
  EXPECT_EQ(dir.Read("ov.cfg"), "new\r\n");
}

TEST(DosFiles, ReplaceOverAnExistingEntryKeepsItsName) {
  TempDir dir;
  dir.Write("3rdparty.dat", "old list");
  dir.Write("OV.tmp", "new list");
  EXPECT_EQ(pc::DosReplace(dir.Path("OV.TMP"), dir.Path("3RDPARTY.DAT")), 0);
  EXPECT_EQ(dir.List(), std::set<std::string>{"3rdparty.dat"});
  EXPECT_EQ(dir.Read("3rdparty.dat"), "new list");
  // The first replace moved OV.tmp away, so the same source is now missing and gives 2.
  EXPECT_EQ(pc::DosReplace(dir.Path("OV.tmp"), dir.Path("x")), 2);
}

TEST(DosFiles, RenameRefusesAnExistingTarget) {
  TempDir dir;
  dir.Write("a.txt", "a");
  dir.Write("B.TXT", "b");
  // The target is matched ignoring case too: b.txt meets the existing B.TXT and is refused with 5,
  // although no entry has that exact name.
  EXPECT_EQ(pc::DosRename(dir.Path("a.txt"), dir.Path("b.txt")), 5);
  EXPECT_EQ(dir.Read("B.TXT"), "b");
  EXPECT_EQ(pc::DosRename(dir.Path("A.TXT"), dir.Path("c.txt")), 0);
  EXPECT_EQ(dir.List(), (std::set<std::string>{"B.TXT", "c.txt"}));
  EXPECT_EQ(pc::DosRename(dir.Path("a.txt"), dir.Path("d.txt")), 2);
}

TEST(DosFiles, DirectoriesAreNotFiles) {
  TempDir dir;
  dir.MakeDir("Sub");
  int h;
  EXPECT_EQ(pc::DosOpen(dir.Path("sub"), pc::OpenMode::Read, h), 5);
  EXPECT_EQ(pc::DosCreate(dir.Path("sub"), h), 5);
  EXPECT_EQ(pc::DosDelete(dir.Path("sub")), 5);
  EXPECT_TRUE(pc::DosIsDirectory(dir.Path("SUB")));
  EXPECT_FALSE(pc::DosIsDirectory(dir.Path("none")));
}

TEST(DosFiles, HandlesReadWriteSeek) {
  TempDir dir;
  int h;
  ASSERT_EQ(pc::DosCreate(dir.Path("h.bin"), h), 0);
  uint32_t n = 0;
  EXPECT_EQ(pc::DosWrite(h, "abcdef", 6, n), 0);
  EXPECT_EQ(n, 6u);
  // The seek counts from the start of the file, so offset 2 of the six bytes leaves four to read,
  // fewer than the eight asked for.
  EXPECT_EQ(pc::DosSeek(h, 2), 0);
  char buf[8] = {};
  EXPECT_EQ(pc::DosRead(h, buf, 8, n), 0);
  EXPECT_EQ(n, 4u);   // a short read at the end is no error
  EXPECT_EQ(std::string(buf, n), "cdef");
  EXPECT_EQ(pc::DosClose(h), 0);
  EXPECT_NE(pc::DosClose(h), 0);
  ASSERT_EQ(pc::DosOpen(dir.Path("H.BIN"), pc::OpenMode::Read, h), 0);
  EXPECT_NE(pc::DosWrite(h, "x", 1, n), 0);   // opened for reading only
  pc::DosClose(h);
  EXPECT_EQ(pc::DosDelete(dir.Path("H.BIN")), 0);
  EXPECT_FALSE(dir.Exists("h.bin"));
}

// Three 236-byte records, record n filled with the byte 'A' + n.
std::string ThreeRecords() {
  return std::string(236, 'A') + std::string(236, 'B') + std::string(236, 'C');
}

TEST(RecordFile, RecordNIsAtNTimesSize) {
  TempDir dir;
  dir.Write("PLAYER.DAT", ThreeRecords());
  pc::RecordFile f;
  ASSERT_EQ(pc::RecReset(f, dir.Path("player.dat"), 236), 0);
  char rec[236];
  // Records count from 0: record 2 starts at byte 2 * 236 = 472.
  ASSERT_EQ(pc::RecSeek(f, 2), 0);
  ASSERT_EQ(pc::RecRead(f, rec), 0);
  EXPECT_EQ(std::string(rec, 236), std::string(236, 'C'));

  std::string changed(236, 'z');
  // Record 1 covers bytes 236 to 471. The comparison of the whole file below shows that its
  // neighbours stay untouched and the length stays 708.
  ASSERT_EQ(pc::RecSeek(f, 1), 0);
  ASSERT_EQ(pc::RecWrite(f, changed.data()), 0);
  ASSERT_EQ(pc::RecClose(f), 0);
  EXPECT_EQ(dir.Read("PLAYER.DAT"), std::string(236, 'A') + changed + std::string(236, 'C'));
}

TEST(RecordFile, ShortAndMissingFiles) {
  TempDir dir;
  dir.Write("short.dat", std::string(300, 'x'));   // one whole record and a part
  pc::RecordFile f;
  char rec[236];
  ASSERT_EQ(pc::RecReset(f, dir.Path("short.dat"), 236), 0);
  // Record 1 starts at byte 236, so only 64 of its 236 bytes exist and the read gives 100. Record
  // 5 would start at 1180, past the end: the seek still succeeds and the read reports the error.
  ASSERT_EQ(pc::RecSeek(f, 1), 0);
  EXPECT_EQ(pc::RecRead(f, rec), 100);
  ASSERT_EQ(pc::RecSeek(f, 5), 0);
  EXPECT_EQ(pc::RecRead(f, rec), 100);
  pc::RecClose(f);
  EXPECT_EQ(pc::RecReset(f, dir.Path("missing.dat"), 236), 2);
  EXPECT_EQ(pc::RecReset(f, dir.Path("nodir/missing.dat"), 236), 3);
  EXPECT_NE(pc::RecRead(f, rec), 0);   // not open
}

}  // namespace

namespace {

// Looks at the entry itself and does not follow it, so a link to nowhere counts as a link too.
bool IsLink(const std::string& path) { return std::filesystem::is_symlink(path); }

// A fresh file is made under its exact name: a leftover is replaced, a
// link under that name is replaced and never followed, one whose name
// differs only in case is left alone, and the file starts empty.
TEST(DosFiles, FreshFilesNeverGoThroughALink) {
  struct Case {
    const char* what;
    const char* planted;
    const char* target;   // where the link points; "" for a leftover file
  };
  const Case cases[] = {
      {"a leftover file", "#Bob.t1", ""},
      {"a link under the exact name", "#Bob.t1", "victim"},
      {"a link under the name in another case", "#bob.T1", "victim"},
      {"a link to nowhere", "#Bob.t1", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("victim", "precious");
    if (*c.target == 0) dir.Write(c.planted, "half a save");
    else std::filesystem::create_symlink(dir.Path(c.target), dir.Path(c.planted));
    int h = -1;
    ASSERT_EQ(pc::DosCreateFresh(dir.Path("#Bob.t1"), h), 0);
    uint32_t n = 0;
    EXPECT_EQ(pc::DosWrite(h, "new", 3, n), 0);
    EXPECT_EQ(pc::DosSync(h), 0);
    EXPECT_EQ(pc::DosClose(h), 0);
    EXPECT_EQ(dir.Read("#Bob.t1"), "new");
    EXPECT_FALSE(IsLink(dir.Path("#Bob.t1")));
    EXPECT_EQ(dir.Read("victim"), "precious");
    // Creating through the dangling link would have made its target, so "none" must still be
    // missing.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("none")));
    // The directory sync is given the name of the file, not of the directory that holds it.
    EXPECT_EQ(pc::DosSyncDir(dir.Path("#Bob.t1")), 0);
  }
}

TEST(DosFiles, FreshFilesInMissingDirectoriesAndOnDirectories) {
  TempDir dir;
  dir.MakeDir("sub");
  int h;
  EXPECT_EQ(pc::DosCreateFresh(dir.Path("nodir/x.t1"), h), 3);
  EXPECT_EQ(pc::DosCreateFresh(dir.Path("sub"), h), 5);
  // A leftover file is replaced, but a directory under the name must survive the refused call.
  EXPECT_TRUE(pc::DosIsDirectory(dir.Path("sub")));
}

// One holder at a time, also within one process; the lock goes with the
// handle's close, and the lock file is never emptied.
TEST(DosFiles, LocksHaveOneHolder) {
  TempDir dir;
  dir.Write("#Bob.lck", "kept");
  int first = -1, second = -1;
  ASSERT_EQ(pc::DosLock(dir.Path("#Bob.lck"), first), 0);
  // The other spelling leads to the same lock file, so it meets the lock that `first` holds.
  EXPECT_EQ(pc::DosLock(dir.Path("#BOB.LCK"), second), pc::kLockViolation);
  EXPECT_EQ(pc::DosClose(first), 0);
  ASSERT_EQ(pc::DosLock(dir.Path("#Bob.lck"), second), 0);
  EXPECT_EQ(pc::DosClose(second), 0);
  EXPECT_EQ(dir.Read("#Bob.lck"), "kept");
  ASSERT_EQ(pc::DosLock(dir.Path("new.lck"), first), 0);   // made when missing
  EXPECT_EQ(pc::DosClose(first), 0);
  std::filesystem::create_symlink(dir.Path("#Bob.lck"), dir.Path("link.lck"));
  // Nobody holds #Bob.lck by now, so the refusal comes from the link and not from a lock.
  EXPECT_NE(pc::DosLock(dir.Path("link.lck"), first), 0);
}

// The file-call hook sees each call with its name and can make it fail
// before it does anything.
TEST(DosFiles, TheFileCallHookCanFailAnyCall) {
  TempDir dir;
  dir.Write("a.txt", "A");
  // Being static, the list can be used by the lambda without a capture. It also outlives the test
  // body, hence the clear before use.
  static std::vector<std::string> seen;
  seen.clear();
  pc::FileCallProc = [](const char* call, const std::string& name) {
    seen.push_back(std::string(call) + (name.empty() ? "" : " " + name.substr(name.rfind('/') + 1)));
    // A result other than 0 becomes the error of the call; here only "rename" fails, with access
    // denied, and the others go ahead.
    return std::string(call) == "rename" ? pc::kAccessDenied : 0;
  };
  pc::TextFile f;
  EXPECT_EQ(pc::TextRewriteFresh(f, dir.Path("b.txt")), 0);
  EXPECT_EQ(pc::TextWriteLine(f, "B"), 0);
  EXPECT_EQ(pc::TextClose(f), 0);
  EXPECT_EQ(pc::DosReplace(dir.Path("b.txt"), dir.Path("a.txt")), 5);
  // The hook is global, so it is taken out before the test ends; otherwise later tests would run
  // with failing renames.
  pc::FileCallProc = nullptr;
  EXPECT_EQ(dir.Read("a.txt"), "A");
  EXPECT_EQ(dir.Read("b.txt"), "B\r\n");
  // The order matters: the data is synced before the close, and the rename comes last. The hook is
  // told the source name of the rename, b.txt, and both files keep their contents after the
  // failure.
  EXPECT_EQ(seen, (std::vector<std::string>{"create b.txt", "write", "sync", "close", "rename b.txt"}));
}

}  // namespace
