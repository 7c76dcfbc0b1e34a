// The save step in process: a run stopped inside the step (a child that
// ends at a chosen file call) leaves a journal; the next start finishes a
// whole journal, discards one cut short or damaged, and leaves a drop file
// the host game has written since alone. A step that cannot write its
// journal changes nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/hostfiles.h"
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
    ReadPlayerRecord();
    PlayerRec.SetGold(4242);
    DropInfo.HasFairy = !DropInfo.HasFairy;
    ModuleFileProc = ModuleFile;
    callCount = 0;
  }
  void TearDown() override {
    pc::FileCallProc = nullptr;
    ModuleFileProc = nullptr;
    RecordLoaded = false;
    DropFileRead = false;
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
  void PutBack() {
    WriteFile(PlayerFilePath, playersBefore_);
    WriteFile(dir_.Path("acct.act"), "before\r\n");
    WriteFile(DropFilePath, dropBefore_);
    ResetSaveStep();
  }
  std::string Journal() { return dir_.Path("OVSAVE.1"); }

  TempDir dir_;
  std::string playersBefore_, dropBefore_, playersAfter_, dropAfter_;
};

// Stopped at the first rename: the journal and the temporary files are
// whole and the record is written, the account and the drop file are not
// yet in place. The next start makes it all the state after.
TEST_F(SaveStepTest, AWholeJournalIsFinishedAtTheNextStart) {
  WholeStep();
  ASSERT_NE(playersAfter_, playersBefore_);
  ASSERT_GT(CallOf("rename"), 0);
  StopStepAt(CallOf("rename"));
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_NE(ReadFile(PlayerFilePath), playersBefore_);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
  RecoverSession();
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(PlayerFilePath), playersAfter_);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "after\r\n");
  EXPECT_EQ(ReadFile(DropFilePath), dropAfter_);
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
    RecoverSession();
    EXPECT_TRUE(Before());
    EXPECT_FALSE(std::filesystem::exists(Journal()));
  }
  std::string damaged = whole;
  damaged[whole.size() / 2] ^= 0x20;
  WriteFile(Journal(), damaged);
  RecoverSession();
  EXPECT_TRUE(Before());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

// The host game wrote a new drop file for the node's next session after
// the crash: that one stays, the record and the account are finished.
TEST_F(SaveStepTest, ANewDropFileFromTheHostStays) {
  WholeStep();
  StopStepAt(CallOf("rename"));
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  const std::string fromHost = harness::DropFile(harness::StandardDropLines()) + "new session\r\n";
  WriteFile(DropFilePath, fromHost);
  RecoverSession();
  EXPECT_EQ(ReadFile(DropFilePath), fromHost);
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "after\r\n");
  EXPECT_NE(ReadFile(PlayerFilePath), playersBefore_);
}

// A whole journal that saved the account is finished only under the
// account's lock: while another session holds it the journal stays for
// that session, which finishes it before it reads the account.
TEST_F(SaveStepTest, AJournalOfABusyAccountIsLeftToTheLocksHolder) {
  WholeStep();
  StopStepAt(CallOf("rename"));
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  int held;
  ASSERT_EQ(pc::DosLock(LockNameFor(ModuleDir + "acct.act"), held), 0);
  RecoverSession();
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
  pc::DosClose(held);
  RecoverSession();
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "after\r\n");
}

// A session of another node that holds an account finishes the whole
// journals that saved that account, whichever node left them, and leaves
// those of other accounts and those that are not whole.
TEST_F(SaveStepTest, AnotherNodeFinishesOnlyTheWholeJournalsOfItsAccount) {
  WholeStep();
  StopStepAt(CallOf("rename"));
  ASSERT_TRUE(std::filesystem::exists(Journal()));
  const std::string cut = ReadFile(Journal()).substr(0, 40);
  WriteFile(dir_.Path("OVSAVE.200"), cut);
  const uint8_t ownNode = NodeNumber;
  NodeText = "7";
  NodeNumber = 7;
  RecoverSessionsOf(ModuleDir + "other.act");
  EXPECT_TRUE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "before\r\n");
  RecoverSessionsOf(ModuleDir + "acct.act");
  EXPECT_FALSE(std::filesystem::exists(Journal()));
  EXPECT_EQ(ReadFile(dir_.Path("acct.act")), "after\r\n");
  EXPECT_EQ(ReadFile(PlayerFilePath), playersAfter_);
  EXPECT_EQ(ReadFile(DropFilePath), dropAfter_);
  EXPECT_EQ(ReadFile(dir_.Path("OVSAVE.200")), cut);
  NodeNumber = ownNode;
}

// No room for the journal (the first file call fails as on a full disk):
// the step stops with error 101 and every file is as it was.
TEST_F(SaveStepTest, AJournalThatCannotBeWrittenChangesNothing) {
  EXPECT_EXIT(
      {
        pc::FileCallProc = [](const char* call, const std::string&) {
          return std::strcmp(call, "write") == 0 ? pc::kDiskWriteError : 0;
        };
        SaveSession();
      },
      ::testing::ExitedWithCode(101), "Runtime error 101");
  EXPECT_TRUE(Before());
  EXPECT_FALSE(std::filesystem::exists(Journal()));
}

}  // namespace
