// The account file's name, its six-line format, and the rate file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/door.h"
#include "door/session.h"
#include "module/vault_internal.h"
#include "pc/runtime.h"
#include "support/tmpdir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory and points the module's globals at it. The globals outlive
// a test, so SetUp sets the directory, the player and the account anew.
class ModuleDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory and the player's name must be set first, as FormAccountFileName joins them
    // into AccountFileName.
    ModuleDir = dir_ + "/";
    DropInfo.PlayerName = "Bob";
    FormAccountFileName();
    Account = AccountRec{};
    AccountInUse = false;
  }

  void Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Run-time error stops need the machine started: a headless console.
  static void Started() {
    // Called inside EXPECT_EXIT, so the environment and the started machine belong to the child
    // process and do not reach other tests.
    setenv("PC_CONSOLE", "none", 1);
    char name[] = "module_tests";
    char* argv[] = {name, nullptr};
    pc::StartProgram(1, argv);
  }

  TempDir tmp_{"vault_test"};
  const std::string dir_ = tmp_.Path();
};

TEST(AccountFileName, EightCharactersAndOnlySafeOnes) {
  // The base is '#' and at most seven characters of the name, so Barbarian and Barbaric share one.
  // Unfit characters become '_': in "../../etc" the slashes go and the cut leaves .._.._e.
  struct Case { const char* name; const char* base; } cases[] = {
      {"Bob", "#Bob"},
      {"Barbarian", "#Barbari"},
      {"Barbaric", "#Barbari"},
      {"", "#"},
      {"Sir Bob", "#Sir Bob"},            // spaces stay
      {"../../etc", "#.._.._e"},         // never leaves the directory
      {"a\\b:c*d?", "#a_b_c_d"},
      {"x\x01y\x7F", "#x_y_"},
      {"<|>\"+,;=", "#_______"},
      {"[Zed]", "#_Zed_"},
      {"\x8E\x99z", "#\x8E\x99z"},       // code page 437 letters stay
  };
  for (const Case& c : cases) EXPECT_EQ(AccountBaseName(c.name), c.base) << c.name;
  ModuleDir = "C:\\VALE\\OV\\";
  DropInfo.PlayerName = "Barbarian";
  FormAccountFileName();
  EXPECT_EQ(AccountFileName, "C:\\VALE\\OV\\#Barbari.act");
}

TEST_F(ModuleDirTest, LoadAccountReadsSixValues) {
  // The first number of a line counts and the rest is skipped, as with "1 extra". The last two
  // fields keep 16 bits: 65537 - 65536 is 1, and -1 becomes 65535.
  struct Case {
    const char* content;
    AccountRec want;
  } cases[] = {
      {"100\r\n2\r\n3\r\n4\r\n5\r\n6\r\n", {100, 2, 3, 4, 5, 6}},
      {"-7\r\n0\r\n1\r\n0\r\n", {-7, 0, 1, 0, 0, 0}},                 // four lines
      {"\r\n10\r\n20\r\n30\r\n40\r\n50\r\n60\r\n", {10, 20, 30, 40, 50, 60}},   // blank first line
      {"1 extra\r\n2\n3\r\n4\t\r\n65537\r\n-1\r\n", {1, 2, 3, 4, 1, 65535}},   // kept in 16 bits
      {"", {0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Write("#Bob.act", c.content);
    // The nines show that lines the file lacks are set to 0 and not left alone.
    Account = AccountRec{{}, 9, 9, 9, 9, 9};
    LoadAccount();
    EXPECT_EQ(Account.CachedGold, c.want.CachedGold) << c.content;
    EXPECT_EQ(Account.CachedGems, c.want.CachedGems) << c.content;
    EXPECT_EQ(Account.CachedFairies, c.want.CachedFairies) << c.content;
    EXPECT_EQ(Account.CachedHorses, c.want.CachedHorses) << c.content;
    EXPECT_EQ(Account.NurseryKids, c.want.NurseryKids) << c.content;
    EXPECT_EQ(Account.LastVisitDay, c.want.LastVisitDay) << c.content;
    EXPECT_TRUE(AccountInUse);
  }
}

TEST_F(ModuleDirTest, LoadAccountStopsOnAWord) {
  Write("#Bob.act", "lots\r\n2\r\n3\r\n4\r\n5\r\n6\r\n");
  // The statement runs in a child process; std::exit(0) is reached only if LoadAccount returns,
  // and then the code is not 106 and the test fails.
  EXPECT_EXIT((Started(), LoadAccount(), std::exit(0)), ::testing::ExitedWithCode(106), "");
  fs::remove(dir_ + "/#Bob.act");
  EXPECT_EXIT((Started(), LoadAccount(), std::exit(0)), ::testing::ExitedWithCode(2), "");
}

TEST_F(ModuleDirTest, SaveAccountWritesSixLinesInPlace) {
  // Longer than the new content, so anything left of the old would show.
  Write("#Bob.act", "old content that is longer than the new one\r\n");
  Account = {1050, -2, 3, 2147483647, -32768, 6};
  ASSERT_TRUE(HoldSessionFiles(AccountFileName, 1));
  SaveAccount();
  ResetSaveStep();
  EXPECT_EQ(Read("#Bob.act"), "1050\r\n-2\r\n3\r\n2147483647\r\n-32768\r\n6\r\n");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    // Lock files may stay behind, so they are not counted.
    files += e.is_regular_file() && e.path().extension() != ".lck" ? 1 : 0;
  }
  EXPECT_EQ(files, 1) << "the temporary file is gone";
  Account = AccountRec{};
  LoadAccount();
  EXPECT_EQ(Account.CachedHorses, 2147483647);
  EXPECT_EQ(Account.NurseryKids, -32768);
}

TEST_F(ModuleDirTest, InterestRateFile) {
  struct Case { const char* content; bool neg; int64_t percentTimesTen; } cases[] = {
      {"5\r\n", false, 50},
      {"7.5\r\n", false, 75},
      {"", false, 0},
      {"\r\n  \r\n", false, 0},
      {"-5\r\n", true, -50},
      {"  12 per cent\r\n99\r\n", false, 120},
  };
  for (const Case& c : cases) {
    Write("Int.dat", c.content);
    // A rate left unset would give 77000 below, which matches no case, not even the empty file
    // that must give 0.
    InterestRate = Real6FromInt(77);
    LoadInterestRate();
    Real6 p;
    // The rate is held as a fraction: 7.5 per cent is 0.075, and times 1000 gives 75, a whole
    // number to compare.
    ASSERT_TRUE(Real6Mul(InterestRate, Real6FromInt(1000), p));
    EXPECT_EQ(int64_t(Real6Round(p)), c.percentTimesTen) << c.content;
    EXPECT_EQ(InterestRate.Neg, c.neg) << c.content;
  }
  Write("Int.dat", "five\r\n");
  EXPECT_EXIT((Started(), LoadInterestRate(), std::exit(0)), ::testing::ExitedWithCode(106), "");
}

TEST_F(ModuleDirTest, FileExistsAndConfig) {
  EXPECT_FALSE(FileExists(ModuleDir + "nothing"));
  fs::create_directory(dir_ + "/sub");
  EXPECT_FALSE(FileExists(ModuleDir + "sub"));
  Write("cfg", "C:\\Vale\\\r\n");
  // These marks show what ReadConfig sets: the file has one line, so HostDir takes it and
  // ModuleDir becomes empty for want of a second.
  HostDir = "x";
  ModuleDir = "y";
  ASSERT_TRUE(ReadConfig(dir_ + "/cfg"));
  EXPECT_EQ(HostDir, "C:\\Vale\\");
  EXPECT_EQ(ModuleDir, "");
  // A missing file leaves HostDir as the last successful read set it.
  EXPECT_FALSE(ReadConfig(dir_ + "/none"));
  EXPECT_EQ(HostDir, "C:\\Vale\\");
}

}  // namespace
