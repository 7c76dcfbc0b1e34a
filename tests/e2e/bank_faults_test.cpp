// The vault's promise under faults: gold, gems, fairies and children move
// only by the rules, whatever ends the session. Kills in a forced exit's
// pause and between saves, a record that cannot be written, an account
// that cannot be read, planted links, the order of flushes and renames,
// and the exit code and report of a failed save.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<long>;

// The program runs as an ordinary user (nobody), to whom file modes apply
// also when the tests run as root.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

void Mode(const std::string& path, fs::perms perms) { fs::permissions(path, perms); }

// The host directory open to the program's user, with its files writable.
void OpenToNobody(const VaultHost& host) {
  Mode(host.Dir(), fs::perms::all);
  for (const auto& e : fs::directory_iterator(host.Dir())) {
    Mode(e.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                       fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
  }
}

// A local session on the same day that only looks in and leaves: it
// finishes whatever a killed session left in its journal.
void LookIn(const VaultHost& host) {
  Session s;
  s.keys = Typed(" Q");
  EXPECT_EQ(RunVault(host, s).exitCode, 0);
}

// A kill in the forced exit's one-second pause, as soon as the record has
// changed on the disk: the deposit is in the account too.
TEST(BankFaults, AKillInTheForcedExitsPauseLosesNothing) {
  VaultHost host;
  Session s = RemoteVisit(host, {200, 0, 0, 0, 0, 1});
  s.clockRate = 1;   // the pause is a real second
  const std::string before = host.Read("PLAYER.DAT");
  s.caller = [](Caller& caller) {
    ASSERT_TRUE(caller.WaitFor("Press any key"));
    caller.Send(" MD100\r");
    ASSERT_TRUE(caller.WaitFor("Thanks for depositing"));
    caller.Hangup();
  };
  s.running = [&](int pid) {
    for (int waited = 0; host.Read("PLAYER.DAT") == before && waited < 30000; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGKILL);
  };
  RunVault(host, s);
  LookIn(host);
  EXPECT_EQ(host.Record(0).gold, 200);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{300, 0, 0, 0, 0, 1}));
}

// The record cannot be written at the end (the file was made read-only
// during the session): neither file takes the deposit, the run ends with
// the error's number, and once the record can be written again the next
// start finishes the save with both.
TEST(BankFaults, ARecordThatCannotBeWrittenKeepsRecordAndAccountTogether) {
  VaultHost host;
  Session s = RemoteVisit(host, {200, 0, 0, 0, 0, 1});
  OpenToNobody(host);
  s.wrapper = kAsNobody;
  s.caller = [&](Caller& caller) {
    ASSERT_TRUE(caller.WaitFor("Press any key"));
    caller.Send(" MD100\r");
    ASSERT_TRUE(caller.WaitFor("Thanks for depositing"));
    Mode(host.Path("PLAYER.DAT"), fs::perms::owner_read | fs::perms::others_read);
    caller.Send(" QQ");
    caller.Drain();
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 5);
  EXPECT_EQ(host.Record(0).gold + host.Account("#Bob.act")[0], 500);
  EXPECT_EQ(host.Record(0).gold, 300);

  OpenToNobody(host);
  LookIn(host);
  EXPECT_EQ(host.Record(0).gold, 200);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{300, 0, 0, 0, 0, 1}));
}

// An account file the program may not read is an I/O error stop: no offer
// of a new account, no fee, the account as it was.
TEST(BankFaults, AnUnreadableAccountIsAnErrorNotANewAccount) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {500, 10, 0, 0, 0, 1});
  const std::string account = host.Read("#Bob.act");
  OpenToNobody(host);
  Mode(host.Path("#Bob.act"), fs::perms::none);
  Session s;
  s.wrapper = kAsNobody;
  s.keys = Typed("Y Q");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 5);
  EXPECT_EQ(out.console.find("Y/n"), std::string::npos);
  EXPECT_EQ(host.Record(0).gold, 300);
  EXPECT_EQ(host.Read("#Bob.act"), account);
}

// Links planted under the temporary files' names (by their exact names, or
// by names that differ only in case) are never followed: the files they
// point to keep their content, and the account and the drop file are
// plain files with the session's result.
TEST(BankFaults, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* what;
    const char* accountLink;
    const char* dropLink;
  };
  const Case cases[] = {
      {"names in another case", "#bob.T1", "infotmp.1"},
      {"the exact names", "#Bob.t1", "INFOTMP.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    host.SetPlayers({{300, 5}});
    host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
    host.Write("victim", "precious\r\n");
    fs::create_symlink(host.Path("victim"), host.Path(c.accountLink));
    fs::create_symlink(host.Path("victim"), host.Path(c.dropLink));
    Session s;
    s.keys = Typed(" MD100\r QQ");
    EXPECT_EQ(RunVault(host, s).exitCode, 0);
    EXPECT_EQ(host.Read("victim"), "precious\r\n");
    EXPECT_FALSE(fs::is_symlink(host.Path("#Bob.act")));
    EXPECT_FALSE(fs::is_symlink(host.Path("INFO.1")));
    EXPECT_EQ(host.Account("#Bob.act"), (Values{300, 0, 0, 0, 0, 1}));
    EXPECT_EQ(host.Record(0).gold, 200);
    EXPECT_EQ(DropLines(host).size(), 14u);
  }
}

// Every file that is renamed over another was flushed to the disk after it
// was written, and every rename is followed by a flush of its directory.
TEST(BankFaults, EachFileIsOnTheDiskBeforeItsRenameAndTheRenameAfter) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  const std::string trace = host.Path("trace");
  Session s;
  s.keys = Typed(" MD100\r QQ");
  s.env = {"PC_FAULT_TRACE=" + trace};
  EXPECT_EQ(RunVault(host, s).exitCode, 0);
  const std::vector<TracedCall> calls = FaultTrace(host.Exists("trace") ? host.Read("trace") : "");
  host.Remove("trace");
  int renames = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call != "rename") continue;
    ++renames;
    SCOPED_TRACE(calls[i].name);
    size_t created = i;
    while (created > 0 && !(calls[created].call == "create" && calls[created].name == calls[i].name)) {
      --created;
    }
    ASSERT_EQ(calls[created].call, "create");
    bool synced = false;
    for (size_t k = created; k < i; ++k) synced = synced || calls[k].call == "sync";
    EXPECT_TRUE(synced);
    ASSERT_LT(i + 1, calls.size());
    EXPECT_EQ(calls[i + 1].call, "syncdir");
  }
  EXPECT_GE(renames, 2) << "the account and the drop file";
}

// Neither the module's nor the host's directory can be written to (as on a
// read-only disk): the save fails with error 5, that stays the exit code
// although the drop file cannot be written after it either, and the
// report stays on the local screen after the shutdown's clear.
TEST(BankFaults, AFailedSaveEndsWithItsErrorAndLeavesTheFilesAlone) {
  VaultHost host;
  host.SetPlayers({{300, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  Session s;
  s.keys = Typed(" MD100\r QQ");
  host.Write("INFO.1", DropFileText(s));
  s.writeDrop = false;
  host.Write("#Bob.lck", "");   // the locks themselves can be taken
  host.Write("OVR0.lck", "");
  OpenToNobody(host);
  Mode(host.Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                       fs::perms::others_read | fs::perms::others_exec);
  const std::string out = host.Path("out");
  fs::create_directory(out);
  Mode(out, fs::perms::all);
  s.wrapper = kAsNobody;
  s.env = {"PC_SCREEN=" + out + "/screen.txt", "PC_CONSOLE_LOG=" + out + "/console.log"};
  const std::string drop = host.Read("INFO.1");
  Outcome result = RunVault(host, s);
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(host.Record(0).gold, 300);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{200, 0, 0, 0, 0, 1}));
  EXPECT_EQ(host.Read("INFO.1"), drop);
  std::ifstream screen(out + "/screen.txt");
  std::stringstream shown;
  shown << screen.rdbuf();
  EXPECT_NE(shown.str().find("Runtime error 5"), std::string::npos) << shown.str();
}

}  // namespace
}  // namespace e2e
