// The save step in process: a run stopped inside the step (a child that
// ends at a chosen file call) leaves a journal; the next session that
// holds the step's files finishes a whole journal, discards one cut short,
// damaged or naming files that are not this host's, and abandons one whose
// files were changed since. A step that cannot be written changes nothing
// and ends with its error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/hostfiles.h"
#include "door/savestep.h"
#include "door/session.h"
#include "harness.h"
#include "pc/dos.h"

namespace {

using harness::ReadFile;
using harness::WriteFile;

std::string moduleText = "after\r\n";
bool ModuleFile(std::string& name, std::string& text) {
  name = ModuleDir + "acct.act";
  text = moduleText;
  return true;
}

// The file call at which the child ends as if killed (0: never), and the
// calls a whole step makes ("call name"), counted from 1.
int stopAt = 0;
int callCount = 0;
std::vector<std::string> calls;
int StopAt(const char* call, const std::string& name) {
  if (++callCount == stopAt) _exit(0);
  calls.push_back(std::string(call) + " " + name);
  return 0;
}

// Tears the first write after the player file was opened: half of the
// record reaches the file, then the child ends as if killed.
std::string tornRecord;
std::string playerFile;
bool playerOpen = false;
int TearRecordWrite(const char* call, const std::string& name) {
  if (std::strcmp(call, "open") == 0 || std::strcmp(call, "create") == 0) playerOpen = name == playerFile;
  if (std::strcmp(call, "write") == 0 && playerOpen) {
    int fd = open(playerFile.c_str(), O_WRONLY);
    if (pwrite(fd, tornRecord.data(), tornRecord.size() / 2, PlayerRecSize) < 0) _exit(2);
    _exit(0);
  }
  return 0;
}

int Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

class SaveStepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness::ResetSession(false);
    ModuleDir = dir_.Path() + "/";
    NodeText = "1";
    PlayerFilePath = dir_.Path("PLAYER.DAT");
    DropFilePath = dir_.Path("INFO.1");
    WriteFile(PlayerFilePath, harness::PlayerFile(3));
    WriteFile(DropFilePath, harness::DropFile(harness::StandardDropLines()));
    WriteFile(dir_.Path("acct.act"), "before\r\n");
    playersBefore_ = ReadFile(PlayerFilePath);
    dropBefore_ = ReadFile(DropFilePath);
    ReadDropFile();
    DropInfo.RecordIndex = 1;
    ModuleFileProc = ModuleFile;
    ASSERT_TRUE(HoldSessionFiles(ModuleDir + "acct.act", 1));
    ReadPlayerRecord();
    PlayerRec.SetGold(4242);
    DropInfo.HasFairy = !DropInfo.HasFairy;
    callCount = 0;
  }
  void TearDown() override {
    pc::FileCallProc = nullptr;
    ModuleFileProc = nullptr;
    RecordLoaded = false;
    DropFileRead = false;
    ResetSaveStep();
  }

  // The step in a child that ends at file call `at`; the journal it
  // leaves stays for the test.
  void StopStepAt(int at) {
    stopAt = at;
    EXPECT_EXIT(
        {
          pc::FileCallProc = StopAt;
          SaveSession();
          _exit(1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Once the whole step in process, for the state after it and its file
  // calls; then the files are put back as before.
  void WholeStep() {
    stopAt = 0;
    calls.clear();
    pc::FileCallProc = StopAt;
    SaveSession();
    pc::FileCallProc = nullptr;
    playersAfter_ = ReadFile(PlayerFilePath);
    dropAfter_ = ReadFile(DropFilePath);
    PutBack();
    callCount = 0;
  }
  // The number of the first call that begins with `what`.
  int CallOf(const std::string& what) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].compare(0, what.size(), what) == 0) return int(i) + 1;
    }
    return 0;
  }
  bool Before() {
    return ReadFile(PlayerFilePath) == playersBefore_ && ReadFile(dir_.Path("acct.act")) == "before\r\n" &&
           ReadFile(DropFilePath) == dropBefore_;
  }
  bool After() {
    return ReadFile(PlayerFilePath) == playersAfter_ && ReadFile(dir_.Path("acct.act")) == "after\r\n" &&
           ReadFile(DropFilePath) == dropAfter_;
  }
  void PutBack() {
    WriteFile(PlayerFilePath, playersBefore_);
    WriteFile(dir_.Path("acct.act"), "before\r\n");
    WriteFile(DropFilePath, dropBefore_);
    ResetSaveStep();
    ASSERT_TRUE(HoldSessionFiles(ModuleDir + "acct.act", 1));
  }
  // The next session of module file `name` on record `record`, as a
  // stopped one leaves the files: it takes them and finishes what it finds.
  bool NextSession(const std::string& name = "acct.act", uint16_t record = 1) {
    ReleaseSessionFiles();
    DropInfo.RecordIndex = record;
    return HoldSessionFiles(ModuleDir + name, 1);
  }
  std::string Journal() { return dir_.Path("ACCT.jnl"); }

  TempDir dir_;
  std::string playersBefore_, dropBefore_, playersAfter_, dropAfter_;
};

// Stopped at the first rename: the journal and the temporary files are
// whole and the record is written, the account and the drop file are not
// yet in place. The next session of the account makes it all the state
// after.
TEST_F(SaveStepTest, AWholeJournalIsFinishedByTheNextSessionOfItsFiles) {
  WholeStep();
  ASSERT_NE(playersAfter_, playersBefore_);
  ASSERT_GT(CallOf("rename"), 0);
  StopStepAt(CallOf("rename"));
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_NE(ReadFile(PlayerFilePath), playersBefore_);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
  ASSERT_TRUE(NextSession());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_TRUE(After());
}

// A journal cut anywhere short, or with a byte changed, is not whole: the
// files stay as they were and the journal goes.
TEST_F(SaveStepTest, AJournalCutShortOrDamagedIsDiscarded) {
  WholeStep();
  StopStepAt(CallOf("create " + ModuleDir + "acct.t1"));   // the journal whole, nothing else
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  const std::string whole = ReadFile(Journal());
  ASSERT_TRUE(Before());
  for (size_t cut : {size_t(0), size_t(5), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    WriteFile(Journal(), whole.substr(0, cut));
    ASSERT_TRUE(NextSession());
    EXPECT_TRUE(Before());
    EXPECT_FALSE(std::filesystem::exists(Journal()));
  }
  std::string damaged = whole;
  damaged[whole.size() / 2] ^= 0x20;
  WriteFile(Journal(), damaged);
  ASSERT_TRUE(NextSession());
  EXPECT_TRUE(Before());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

// A file of the step that holds neither what it held before the step nor
// what the step writes was changed since (a new drop file from the host,
// the host game's own save of the record, another writer of the module's
// file): the step is abandoned as a whole, with a report, and every file
// stays as it is, the changed one included. Also when a file of the step
// was already in place: the rest is not applied beside it.
TEST_F(SaveStepTest, AFileChangedSinceAbandonsTheWholeStep) {
  WholeStep();
  const std::string fromHost = harness::DropFile(harness::StandardDropLines()) + "new session\r\n";
  std::string hostRecord = playersBefore_;
  hostRecord[PlayerRecSize + 127] = 6;   // Vale raised the level
  struct Case {
    const char* what;
    std::string stopAt;
    std::string file, changedTo;
    std::string players, account;   // what the record and the account hold after
  };
  const Case cases[] = {
      {"a new drop file from the host", "create " + ModuleDir + "acct.t1", DropFilePath, fromHost,
       playersBefore_, "before\r\n"},
      {"the host game saved the record", "create " + ModuleDir + "acct.t1", PlayerFilePath, hostRecord,
       hostRecord, "before\r\n"},
      {"the module's file written by another", "create " + ModuleDir + "acct.t1",
       dir_.Path("acct.act"), "other\r\n", playersBefore_, "other\r\n"},
      {"a new drop file, the record already in place", "rename", DropFilePath, fromHost, playersAfter_,
       "before\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StopStepAt(CallOf(c.stopAt));
    ASSERT_TRUE(std::filesystem::exists(Journal()));
    WriteFile(c.file, c.changedTo);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(NextSession());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("abandoned"), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_EQ(ReadFile(PlayerFilePath), c.players);
    EXPECT_EQ(ReadFile(dir_.Path("acct.act")), c.account);
    EXPECT_EQ(ReadFile(DropFilePath), c.file == DropFilePath ? fromHost : dropBefore_);
    PutBack();
  }
}

// While another session holds the module's file or the record, the next
// session is turned away and the journal waits; once they are free it is
// finished.
TEST_F(SaveStepTest, AJournalOfBusyFilesWaitsForThem) {
  WholeStep();
  StopStepAt(CallOf("rename"));
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  for (const std::string& lock : {LockNameFor(ModuleDir + "acct.act"), RecordLockName(1)}) {
    SCOPED_TRACE(lock);
    ReleaseSessionFiles();
    int held;
    ASSERT_EQ(pc::DosLock(lock, held), 0);
    EXPECT_FALSE(NextSession());
    EXPECT_TRUE(std::filesystem::exists(Journal()));
    EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
    pc::DosClose(held);
  }
  ASSERT_TRUE(NextSession());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_TRUE(After());
}

// A step belongs to the files it changes: a session of another node (its
// node text spelt "07") that holds the module's file from another record
// finishes it, taking the first record's lock too, and a session of
// another module's file leaves it alone.
TEST_F(SaveStepTest, TheNextSessionOfTheFilesFinishesTheStepOnAnyNode) {
  WholeStep();
  StopStepAt(CallOf("rename"));
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  NodeText = "07";
  ASSERT_TRUE(NextSession("other.act", 2));
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
  ASSERT_TRUE(NextSession("ACCT.ACT", 2));
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_TRUE(After());
}

// The lock and the journal of a module's file have one name whatever the
// case of the file's name, so two spellings of one player share them.
TEST_F(SaveStepTest, NamesThatDifferOnlyInCaseShareOneLock) {
  EXPECT_EQ(LockNameFor("C:\\V\\#Bob.act"), "C:\\V\\#BOB.lck");
  EXPECT_EQ(LockNameFor("C:\\V\\#bOB.act"), "C:\\V\\#BOB.lck");
  int other;
  EXPECT_EQ(pc::DosLock(LockNameFor(ModuleDir + "ACCT.act"), other), pc::kLockViolation);
  EXPECT_EQ(pc::DosLock(LockNameFor(ModuleDir + "Acct.act"), other), pc::kLockViolation);
}

// The journal of a record-only step: without it a write torn in the
// middle of the record (the program killed inside it) would leave half a
// record for good; with it the next session puts the whole one in place.
TEST_F(SaveStepTest, ARecordOnlyStepIsJournaledSoThatATornWriteIsRepaired) {
  SaveSession();   // everything once, so that the next step holds the record alone
  PlayerRec.SetGold(5000);   // in the record's first half
  PlayerRec.SetKids(9);      // and in its second
  tornRecord.assign(reinterpret_cast<const char*>(PlayerRec.Bytes), PlayerRecSize);
  playerFile = PlayerFilePath;
  const std::string account = ReadFile(dir_.Path("acct.act"));
  const std::string drop = ReadFile(DropFilePath);
  EXPECT_EXIT(
      {
        pc::FileCallProc = TearRecordWrite;
        SaveSession();
        _exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  ASSERT_NE(ReadFile(PlayerFilePath).substr(PlayerRecSize, PlayerRecSize), tornRecord) << "torn";
  ASSERT_TRUE(NextSession());
  EXPECT_EQ(ReadFile(PlayerFilePath).substr(PlayerRecSize, PlayerRecSize), tornRecord);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), account);
  EXPECT_EQ(ReadFile(DropFilePath), drop);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("OVR1.jnl")));
}

// Whole journals planted under this session's names that name more than a
// step of that name may change (another host directory, another record, a
// module's file of another name, a drop file outside the host directory,
// one file twice) are discarded with a report: nothing of them is
// applied and no file appears anywhere.
TEST_F(SaveStepTest, AJournalNamingFilesNotOfThisHostIsDiscarded) {
  uint64_t device = 0, inode = 0;
  ASSERT_EQ(pc::DosIdentity(HostDirOfFiles(), device, inode), 0);
  uint64_t otherDevice = 0, otherInode = 0;
  ASSERT_EQ(pc::DosIdentity("/", otherDevice, otherInode), 0);
  const std::string record(PlayerRecSize, 'x');
  const std::string oldRecord = playersBefore_.substr(PlayerRecSize, PlayerRecSize);
  auto entry = [](char role, const std::string& key, const std::string& before, const std::string& after) {
    JournalEntry e;
    e.role = role;
    e.key = key;
    e.before = before;
    e.after = after;
    return e;
  };
  struct Case {
    const char* what;
    std::string journal;
    uint64_t device, inode;
    std::vector<JournalEntry> entries;
  };
  const Case cases[] = {
      {"another host directory", "ACCT.jnl", otherDevice, otherInode,
       {entry(kRecordEntry, "1", oldRecord, record)}},
      {"another record than its name's", "OVR1.jnl", device, inode,
       {entry(kRecordEntry, "2", playersBefore_.substr(2 * PlayerRecSize, PlayerRecSize), record)}},
      {"a module's file of another name", "ACCT.jnl", device, inode,
       {entry(kModuleEntry, "planted.act", "", "x")}},
      {"a module's file in another directory", "ACCT.jnl", device, inode,
       {entry(kModuleEntry, "..\\acct.act", "", "x")}},
      {"a drop file outside the host directory", "ACCT.jnl", device, inode,
       {entry(kDropEntry, "1\\..\\..\\planted", dropBefore_, "x")}},
      {"a module's file in a record's journal", "OVR1.jnl", device, inode,
       {entry(kModuleEntry, "acct.act", "before\r\n", "x")}},
      {"one file twice", "ACCT.jnl", device, inode,
       {entry(kRecordEntry, "1", oldRecord, record), entry(kRecordEntry, "1", oldRecord, record)}},
  };
  const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir_.Path()), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::Journal j;
    j.device = c.device;
    j.inode = c.inode;
    j.entries = c.entries;
    WriteFile(dir_.Path(c.journal), EncodeJournal(j));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(NextSession());
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find(c.journal), std::string::npos) << report;
    EXPECT_FALSE(std::filesystem::exists(dir_.Path(c.journal)));
    EXPECT_TRUE(Before());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}), filesBefore);
  }
  // The same kind of journal naming only this host's files is applied.
  ::Journal j;
  j.device = device;
  j.inode = inode;
  j.entries = {entry(kRecordEntry, "1", oldRecord, record), entry(kModuleEntry, "ACCT.act", "before\r\n", "x")};
  WriteFile(Journal(), EncodeJournal(j));
  ASSERT_TRUE(NextSession());
  EXPECT_EQ(ReadFile(PlayerFilePath).substr(PlayerRecSize, PlayerRecSize), record);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "x");
}

// A directory under a journal's name cannot be read: the sessions of the
// files it may name stop with the error and a message naming it; those
// of other files go on.
TEST_F(SaveStepTest, AnUnreadableJournalStopsOnlyTheSessionsOfItsFiles) {
  std::filesystem::create_directory(Journal());
  ReleaseSessionFiles();   // the child's locks must not meet the parent's
  EXPECT_EXIT(NextSession(), ::testing::ExitedWithCode(5), "ACCT.jnl");
  EXPECT_TRUE(NextSession("other.act", 2));
  EXPECT_TRUE(Before());
}

// Lock files and journals are the program's own (0600); a file a step
// replaces keeps the mode it had.
TEST_F(SaveStepTest, LocksAndJournalsAre0600AndReplacedFilesKeepTheirMode) {
  chmod(dir_.Path("acct.act").c_str(), 0600);
  chmod(DropFilePath.c_str(), 0640);
  WholeStep();
  chmod(dir_.Path("acct.act").c_str(), 0600);
  chmod(DropFilePath.c_str(), 0640);
  StopStepAt(CallOf("rename"));
  EXPECT_EQ(Mode(Journal()), 0600);
  ASSERT_TRUE(NextSession());
  EXPECT_EQ(Mode(dir_.Path("ACCT.lck")), 0600);
  EXPECT_EQ(Mode(dir_.Path("OVR1.lck")), 0600);
  EXPECT_EQ(Mode(dir_.Path("acct.act")), 0600);
  EXPECT_EQ(Mode(DropFilePath), 0640);
  PlayerRec.SetGold(77);
  DropInfo.HasFairy = !DropInfo.HasFairy;
  moduleText = "again\r\n";
  SaveSession();
  moduleText = "after\r\n";
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "again\r\n");
  EXPECT_EQ(Mode(dir_.Path("acct.act")), 0600);
  EXPECT_EQ(Mode(DropFilePath), 0640);
}

// A save that fails (no room for the journal, the drop file's temporary
// name taken by a directory, the disk full at the drop file's temporary
// file) ends the run with the error's number and its report, and every
// file is as it was.
TEST_F(SaveStepTest, AFailedSaveEndsWithItsErrorAndChangesNothing) {
  WholeStep();
  static int failingWrite = 0;
  failingWrite = 0;
  for (size_t i = 0, writes = 0; i < calls.size(); ++i) {
    if (calls[i].compare(0, 6, "write ") == 0) ++writes;
    if (calls[i] == "create " + DropTempPath()) failingWrite = int(writes) + 1;
  }
  ASSERT_EQ(failingWrite, 3) << "the journal's, the account's, then the drop file's";
  struct Case {
    const char* what;
    int failWrite;      // the write that fails with 101 (0: none)
    bool dropTempIsDirectory;
    int code;
  };
  for (const Case& c : {Case{"no room for the journal", 1, false, 101},
                        Case{"the disk full at the drop file", failingWrite, false, 101},
                        Case{"the drop file's temporary name a directory", 0, true, 5}}) {
    SCOPED_TRACE(c.what);
    if (c.dropTempIsDirectory) std::filesystem::create_directory(DropTempPath());
    failingWrite = c.failWrite;
    EXPECT_EXIT(
        {
          pc::FileCallProc = [](const char* call, const std::string&) {
            static int writes = 0;
            return std::strcmp(call, "write") == 0 && ++writes == failingWrite ? pc::kDiskWriteError : 0;
          };
          SaveSession();
          _exit(0);
        },
        ::testing::ExitedWithCode(c.code), "Runtime error " + std::to_string(c.code));
    EXPECT_TRUE(Before());
    EXPECT_FALSE(std::filesystem::exists(Journal()));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("acct.t1")));
    std::filesystem::remove(DropTempPath());
  }
}

}  // namespace
