// OVSETUP driven headless as the sysop would drive it: a drive C: mapped
// to a scratch tree holding Vale's directory C:\Vale\ and the module's
// C:\Vale\OV\, and a separate working directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "setup/headless.h"

namespace {

namespace fs = std::filesystem;
using headless::ReadFile;
using headless::WriteFile;

// Feeds the setup program scripted key presses and judges it by its exit code, its console text
// and the files it leaves. Key strings such as Configure() and kInstall are joined into one
// script, which the fixture's Run plays against a scratch tree. Separate runs share only what is
// on disk: install saves OV.cfg, and an uninstall in a later run reads its directories from there.
// Tests that need a working install write the module list first, since install stops without one.
const std::string kCRLF = "\r\n";
const std::string kEntry = "C:\\Vale\\OV\\OakVault.exe * C:\\Vale\\";
const std::string kEntryName = "`0O`2ak `0V`2ault";
// Host directory first, module directory second, the same order in which Configure() types them.
const std::string kConfig = "C:\\Vale\\" + kCRLF + "C:\\Vale\\OV\\" + kCRLF;
const std::string kThreeLines = "Dragon Inn\r\n`2The Inn\r\nTOWER.EXE * C:\\Vale\\\r\n";

// Key presses.
std::string Configure(const std::string& host = "C:\\Vale\\",
                      const std::string& module = "C:\\Vale\\OV\\") {
  // The menu key acts at once without Enter; the two directory prompts each need a CR.
  return "c" + host + "\r" + module + "\r";
}
const std::string kInstall = "i ";     // I, then the key after "Press a key"
const std::string kUninstall = "u ";
// The caller supplies the CR, so that a table can type several lines or blanks. Unlike install and
// uninstall, no extra key is needed to get back to the menu.
std::string Rate(const std::string& typed) { return "s" + typed; }

// A row of a table: what is given, what is expected of it.
struct Case {
  // Streamed after each check, so a failing row can be told apart. The given text is list content
  // in some tables and typed keys in others.
  const char* name;
  std::string given, expected;
};

// GoogleTest builds a new fixture object for each test, so no files carry over. The members
// initialise in declaration order and each path is built from earlier ones, so they can't be
// reordered freely.
class OvSetup : public ::testing::Test {
 protected:
  TempDir tmp{"ovtest"};
  fs::path tree = fs::path(tmp.Path()) / "tree";   // everything the program may touch
  fs::path driveC = tree / "c";
  fs::path vale = driveC / "Vale";
  fs::path ov = vale / "OV";
  fs::path work = tree / "work";
  fs::path list = vale / "3RDPARTY.DAT";   // Vale's own spelling

  void SetUp() override {
    // Only directories are made here. Tests that expect an empty Snapshot(tree) rely on bare
    // directories not being counted.
    fs::create_directories(ov);
    fs::create_directories(work);
  }

  headless::Result Run(const std::string& keys, const fs::path& cwd) {
    // The io directory sits beside tree, not in it, so nothing put there can show up in
    // Snapshot(tree).
    return headless::Run(OVSETUP_BIN, {}, cwd, keys, fs::path(tmp.Path()) / "io",
                         {{"PC_DRIVE_C", driveC.string()}});
  }
  headless::Result Run(const std::string& keys) { return Run(keys, work); }

  // An installed module: both copies of OV.cfg and the entry in the list.
  void Installed(const std::string& listText) {
    WriteFile(list, listText);
    WriteFile(vale / "OV.cfg", kConfig);
    // Uninstall reads the copy in the working directory; with only the one in Vale's directory it
    // stops with exit code 2.
    WriteFile(work / "OV.cfg", kConfig);
  }

  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
};

TEST_F(OvSetup, MenuShowsItsLinesAndQuitsOnQInEitherCase) {
  for (const char* quit : {"q", "Q"}) {
    auto r = Run(quit);
    EXPECT_EQ(r.exitCode, 0) << quit;
    // Exactly one of each means the menu was drawn once and not again after the quit key. The
    // strings with CR LF also pin where their line ends.
    for (const char* line : {"The Oak Vault 1.5 Setup",
                             "<C> Configuration Menu (DO THIS FIRST)",
                             "<I> Install (Installs Oak Vault to your 3rdParty.dat\r\n",
                             "<U> UnInstall (Removes Oak Vault from your 3rdparty.dat\r\n",
                             "<S> Set Interest Rate (Do this no matter what!\r\n",
                             "<Q> Quit"})
      EXPECT_EQ(Count(r.console, line), 1) << line;
  }
}

TEST_F(OvSetup, OtherKeysOnlyRedrawTheMenu) {
  // An extended key is one key: 0, then PgUp's scan code 49h, which must
  // not be taken as 'I'.
  auto r = Run(std::string("x7\r") + '\0' + "I" + "q");
  EXPECT_EQ(r.exitCode, 0);
  // One first drawing plus one after each of x, 7, CR and the extended key makes 5. Reading the
  // extended key as two keys would break this count or start an install.
  EXPECT_EQ(Count(r.console, "<Q> Quit"), 5);
  EXPECT_TRUE(headless::Snapshot(tree).empty());
}

TEST_F(OvSetup, CapitalKeysActLikeSmallOnes) {
  WriteFile(list, kThreeLines);
  // The first C is the menu key, the second the drive letter of the path.
  auto r = Run("CC:\\Vale\\\rC:\\Vale\\OV\\\r" "I " "S9\r" "Q");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), kThreeLines + kEntry + kCRLF + kEntryName + kCRLF);
  EXPECT_EQ(ReadFile(ov / "Int.dat"), "9\r\n");
  // Nothing is configured in this run; the directories come from the OV.cfg that the first run
  // left in work.
  r = Run("U Q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), kThreeLines);
  EXPECT_FALSE(fs::exists(work / "OV.cfg"));
}

TEST_F(OvSetup, ConfigureThenQuitWritesNothing) {
  auto r = Run(Configure() + "q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.console.find("Enter Path to your VALE Directory \"C:\\Vale\\\" include ending \\"),
            std::string::npos);
  EXPECT_NE(r.console.find("Enter Path to Oak Vault directory \"C:\\Vale\\OV\\\" Include ending \\"),
            std::string::npos);
  EXPECT_TRUE(headless::Snapshot(tree).empty());
}

TEST_F(OvSetup, InstallAppendsTheEntryAndWritesBothConfigurations) {
  WriteFile(list, kThreeLines);
  auto r = Run(Configure() + kInstall + "q");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), kThreeLines + kEntry + kCRLF + kEntryName + kCRLF);
  EXPECT_EQ(ReadFile(vale / "OV.cfg"), kConfig);
  EXPECT_EQ(ReadFile(work / "OV.cfg"), kConfig);
  // The list keeps Vale's name for it; the temporary list is gone.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(vale)) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"3RDPARTY.DAT", "OV", "OV.cfg"}));
  EXPECT_NE(r.console.find("Oak Vault has been Installed\r\nPress a key"), std::string::npos);
}

TEST_F(OvSetup, InstallCopiesTheListToItsEnd) {
  // An unfinished last line must gain its CR LF, or the entry would be glued to it. In "\x1aTwo"
  // the escape ends at T because T is no hex digit; a letter from A to F there would be swallowed
  // into it.
  const Case cases[] = {
      {"empty list", "", ""},
      {"last line without CR LF", "One\r\nTwo", "One\r\nTwo\r\n"},
      {"Ctrl-Z ends the list", "One\r\nTwo\r\n\x1a", "One\r\nTwo\r\n"},
      {"nothing after Ctrl-Z is copied", "One\r\n\x1aTwo\r\n", "One\r\n"},
  };
  for (const auto& c : cases) {
    WriteFile(list, c.given);
    auto r = Run(Configure() + kInstall + "q");
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(ReadFile(list), c.expected + kEntry + kCRLF + kEntryName + kCRLF) << c.name;
  }
}

TEST_F(OvSetup, InstallTwiceThenUninstallOnceRemovesBothEntries) {
  WriteFile(list, kThreeLines);
  // Install doesn't look for an existing entry, so the second one appends a duplicate.
  auto r = Run(Configure() + kInstall + kInstall + "q");
  ASSERT_EQ(r.exitCode, 0);
  const std::string entry = kEntry + kCRLF + kEntryName + kCRLF;
  EXPECT_EQ(ReadFile(list), kThreeLines + entry + entry);

  r = Run(kUninstall + "q");
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), kThreeLines);
  EXPECT_FALSE(fs::exists(vale / "OV.cfg"));
  EXPECT_FALSE(fs::exists(work / "OV.cfg"));
  EXPECT_FALSE(fs::exists(vale / "OV.tmp"));
  EXPECT_NE(r.console.find("Oak Vault has been UnInstalled\r\nPress a key"), std::string::npos);
}

TEST_F(OvSetup, UninstallDropsEachMatchingLineWithTheLineAfterIt) {
  // Only whole lines that match exactly, case included, count. In the last row the first entry
  // matches and takes the second with it untested, so A survives; were the second tested as well,
  // A would be lost.
  const Case cases[] = {
      {"the line after is dropped whatever it holds",
       "A\r\n" + kEntry + "\r\nNot the name\r\nB\r\n", "A\r\nB\r\n"},
      {"a differently cased entry stays",
       "c:\\vale\\OV\\OakVault.exe * C:\\Vale\\\r\n" + kEntryName + kCRLF,
       "c:\\vale\\OV\\OakVault.exe * C:\\Vale\\\r\n" + kEntryName + kCRLF},
      {"a trailing blank makes another line", kEntry + " \r\nX\r\n", kEntry + " \r\nX\r\n"},
      {"a match on the last line drops nothing more", "A\r\n" + kEntry, "A\r\n"},
      {"every match is dropped",
       kEntry + "\r\n1\r\nA\r\n" + kEntry + "\r\n2\r\nB\r\n", "A\r\nB\r\n"},
      {"a match as the line after a match is dropped with it",
       kEntry + kCRLF + kEntry + "\r\nA\r\n", "A\r\n"},
  };
  for (const auto& c : cases) {
    // Set up afresh for each row, because uninstall deletes both copies of OV.cfg.
    Installed(c.given);
    auto r = Run(kUninstall + "q");
    EXPECT_EQ(r.exitCode, 0) << c.name;
    EXPECT_EQ(ReadFile(list), c.expected) << c.name;
  }
}

// A command line longer than a text value holds is cut to 255 characters,
// both when it is written and when uninstall looks for it.
TEST_F(OvSetup, LongDirectoriesGiveACutEntryThatUninstallFinds) {
  const std::string module = "C:\\Vale\\" + std::string(240, 'x') + "\\";
  WriteFile(list, kThreeLines);
  auto r = Run(Configure("C:\\Vale\\", module) + kInstall + "q");
  ASSERT_EQ(r.exitCode, 0);
  // The module directory has 8 + 240 + 1 = 249 characters and the rest 23, 272 in all. The cut at
  // 255 leaves just "OakVau" after the directory.
  const std::string cut = (module + "OakVault.exe * C:\\Vale\\").substr(0, 255);
  EXPECT_EQ(ReadFile(list), kThreeLines + cut + kCRLF + kEntryName + kCRLF);
  r = Run(kUninstall + "q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), kThreeLines);
}

TEST_F(OvSetup, UninstallTakesTheDirectoriesFromItsConfiguration) {
  // Key C's values are replaced by what install saved.
  Installed("A\r\n" + kEntry + kCRLF + kEntryName + kCRLF);
  auto r = Run(Configure("C:\\Elsewhere\\", "C:\\Elsewhere\\OV\\") + kUninstall + "q");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(ReadFile(list), "A\r\n");
}

TEST_F(OvSetup, InterestRateIsWrittenAsTyped) {
  // The 1 - 100 in the prompt isn't enforced. Hexadecimal $1F is 16 + 15 = 31, and 40000 is stored
  // as 40000 - 65536 = -25536.
  const Case cases[] = {
      {"above 100", "250\r", "250"},
      {"negative", "-5\r", "-5"},
      {"zero", "0\r", "0"},
      {"plus sign", "+7\r", "7"},
      {"hexadecimal", "$1F\r", "31"},
      {"empty and blank lines are skipped", "\r   \r\t 12\r", "12"},
      {"the rest of the line is ignored", "  42 per cent\r", "42"},
      {"wraps to 16 bits", "40000\r", "-25536"},
  };
  for (const auto& c : cases) {
    auto r = Run(Configure() + Rate(c.given) + "q");
    EXPECT_EQ(r.exitCode, 0) << c.name;
    // Comparing the whole file also shows that each rate replaces the one from the row before.
    EXPECT_EQ(ReadFile(ov / "Int.dat"), c.expected + kCRLF) << c.name;
  }
  auto r = Run(Configure() + Rate("5\r") + "q");
  EXPECT_NE(r.console.find("What is the interest rate you wish to charge? (1 - 100) \r\n"),
            std::string::npos);
}

TEST_F(OvSetup, InterestRateThatIsNoNumberStopsWith106BeforeIntDat) {
  WriteFile(ov / "Int.dat", "5\r\n");
  // A blank ends the number, as in "42 per cent", but letters directly after the digits make it
  // invalid. The last value is too large even to wrap as 40000 does.
  for (const char* typed : {"abc\r", "12abc\r", "1.5\r", "-\r", "99999999999\r"}) {
    auto r = Run(Configure() + Rate(typed) + "q");
    EXPECT_EQ(r.exitCode, 106) << typed;
    // The old rate survives because the number is read before Int.dat is opened for writing.
    EXPECT_EQ(ReadFile(ov / "Int.dat"), "5\r\n") << typed;
  }
}

TEST_F(OvSetup, InterestRateBeforeConfigurationGoesToTheWorkingDirectory) {
  auto r = Run(Rate("8\r") + "q");
  EXPECT_EQ(r.exitCode, 0);
  // Comparing the whole map proves that Int.dat in work is the only file written.
  EXPECT_EQ(headless::Snapshot(tree),
            (std::map<std::string, std::string>{{"work/Int.dat", "8\r\n"}}));
}

TEST_F(OvSetup, InstallFailuresStopBeforeAnythingChanges) {
  struct Failure { const char* name; std::string keys; int code; };
  // A missing list in an existing directory gives 2, a missing directory 3. Without its backslash,
  // C:\Vale runs straight into the file name and so names a file in the root of the drive, hence
  // 2.
  const Failure cases[] = {
      {"no module list", Configure() + kInstall, 2},
      {"host directory missing", Configure("C:\\Nowhere\\") + kInstall, 3},
      {"host directory without its backslash", Configure("C:\\Vale") + kInstall, 2},
      {"no configuration", kInstall, 2},
  };
  // Gives the snapshot a file whose content must stay the same, while Vale's directory still has
  // no module list.
  WriteFile(vale / "Other.dat", "x\r\n");
  const auto before = headless::Snapshot(tree);
  for (const auto& c : cases) {
    auto r = Run(c.keys + "q");
    EXPECT_EQ(r.exitCode, c.code) << c.name;
    EXPECT_EQ(headless::Snapshot(tree), before) << c.name;
  }
}

TEST_F(OvSetup, UninstallWithoutItsConfigurationChangesNothing) {
  WriteFile(list, kEntry + kCRLF + kEntryName + kCRLF);
  WriteFile(vale / "OV.cfg", kConfig);
  const auto before = headless::Snapshot(tree);
  auto r = Run(kUninstall + "q");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(headless::Snapshot(tree), before);
}

TEST_F(OvSetup, UninstallFromValesDirectoryDeletesTheOneConfigurationThenStops) {
  const std::string listed = kEntry + kCRLF + kEntryName + kCRLF;
  WriteFile(list, listed);
  WriteFile(vale / "OV.cfg", kConfig);
  // With Vale's directory as the working directory, both copies of OV.cfg are one file. The second
  // deletion finds nothing and stops the program before the list is touched.
  auto r = Run(kUninstall + "q", vale);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(fs::exists(vale / "OV.cfg"));
  EXPECT_EQ(ReadFile(list), listed);
}

TEST_F(OvSetup, UninstallWithoutModuleListStopsAfterDeletingBothConfigurations) {
  WriteFile(vale / "OV.cfg", kConfig);
  WriteFile(work / "OV.cfg", kConfig);
  auto r = Run(kUninstall + "q");
  // The configurations are deleted before the list is opened, so this failure, unlike those of
  // install, does leave changes behind.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_TRUE(headless::Snapshot(tree).empty());
}

}  // namespace

namespace {

// OV.tmp made the safe way: a link planted under that name (or a name
// differing in case) is not followed, a leftover is replaced, and the list
// is a plain file with the entry.
TEST_F(OvSetup, TheTemporaryListNeverGoesThroughALink) {
  for (const char* planted : {"OV.tmp", "ov.TMP"}) {
    SCOPED_TRACE(planted);
    WriteFile(list, kThreeLines);
    WriteFile(work / "victim", "precious");
    // Creating a symlink fails if the name is taken, so anything under it goes first; removing a
    // name that doesn't exist is no error.
    fs::remove(vale / planted);
    fs::create_symlink(work / "victim", vale / planted);
    auto r = Run(Configure() + kInstall + "q");
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(work / "victim"), "precious");
    // Had the link itself become the list, reading it would still give the expected text through
    // the link, so the file type is checked separately.
    EXPECT_FALSE(fs::is_symlink(list));
    EXPECT_EQ(ReadFile(list), kThreeLines + kEntry + kCRLF + kEntryName + kCRLF);
    EXPECT_FALSE(fs::exists(vale / "OV.tmp"));
    // The check above looks only for the spelling OV.tmp; a link left as ov.TMP is cleared here.
    // Removing a link leaves its target alone.
    fs::remove(vale / planted);
    fs::remove(work / "victim");
  }
}

}  // namespace
