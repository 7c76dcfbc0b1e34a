// The bank across nodes: a save step a stopped session left is finished
// (or abandoned) by whichever session next holds its files, on any node,
// however the node and the directories are spelt, and never over a change
// the host game made since; a refused session writes nothing; a failed
// save is a failure; a file under a journal's name that is not one, or a
// journal naming other files, stops no one else and changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Values = std::vector<long>;

constexpr double kClockRate = 5;

// The program runs as an ordinary user (nobody), to whom file modes apply
// also when the tests run as root.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};

// A remote session of player `name` on record `record`; what the program
// writes on standard error is appended to `errors` when it is given.
Session On(int record, const std::string& name, const std::string& errors = "") {
  Session s;
  s.remote = true;
  s.record = record;
  s.name = name;
  s.clockRate = kClockRate;
  if (!errors.empty()) s.wrapper = {"/bin/sh", "-c", "exec \"$@\" 2>>" + errors, "sh"};
  return s;
}

// A whole remote session on `node` playing `script` (then hanging up when
// hangUp); its exit code.
int PlayOn(const VaultHost& host, const Session& s, int node, const Script& script, bool hangUp = false) {
  RunningVault run = StartRemote(host, s, node);
  Caller caller(run.callerFd);
  Play(caller, script);
  if (hangUp) caller.Hangup();
  else caller.Drain();
  const int code = WaitVault(run);
  caller.Hangup();
  return code;
}

// A session that only looks in: it declines an offer, or leaves from the
// main menu.
int LookInOn(const VaultHost& host, const Session& s, int node) {
  RunningVault run = StartRemote(host, s, node);
  Caller caller(run.callerFd);
  const std::string& got = caller.Received();
  while (got.find("Welcome back") == std::string::npos && got.find("Y/n") == std::string::npos &&
         caller.ReadSome()) {
  }
  if (got.find("Welcome back") != std::string::npos) {
    Play(caller, {{"Press any key", " "}, {"Oak Vault Menu", "Q"}});
  } else {
    Play(caller, {{"Y/n", "N"}, {"Press any key", " "}});
  }
  caller.Drain();
  const int code = WaitVault(run);
  caller.Hangup();
  return code;
}

Script Deposit(int32_t gold) {
  return {{"Welcome back", ""},       {"Press any key", " "}, {"Oak Vault Menu", "M"},
          {"Gold Cache Menu", "D"},   {"How much would you like to deposit?", std::to_string(gold) + "\r"},
          {"Press any key", " "},     {"Gold Cache Menu", "Q"}, {"Oak Vault Menu", "Q"}};
}

Script Withdraw(int32_t gold) {
  return {{"Welcome back", ""},       {"Press any key", " "}, {"Oak Vault Menu", "M"},
          {"Gold Cache Menu", "W"},   {"How much would you like to withdraw?", std::to_string(gold) + "\r"},
          {"Press any key", " "},     {"Gold Cache Menu", "Q"}, {"Oak Vault Menu", "Q"}};
}

Script OpenAndDeposit(int32_t gold) {
  Script s = Deposit(gold);
  s[0] = {"Y/n", "Y"};
  return s;
}

// The file calls of a whole run of `s` on `node` (the script played) in a
// scratch host that `prepare` fills.
std::string TraceOf(const std::function<void(const VaultHost&)>& prepare, Session s, int node,
                    const Script& script) {
  VaultHost scratch;
  prepare(scratch);
  s.env.push_back("PC_FAULT_TRACE=" + scratch.Path("trace"));
  PlayOn(scratch, s, node, script);
  return scratch.Read("trace");
}

bool IsJournal(const TracedCall& c) {
  return c.NameEndsWith(".jnl") || c.name.find("OVSAVE.") != std::string::npos;
}

// The first call after a step's journal reached the disk: nothing of the
// step is in place yet, and the journal is whole.
long AfterJournalSynced(const std::string& trace) {
  for (const TracedCall& c : FaultTrace(trace)) {
    if (c.call == "syncdir" && IsJournal(c)) return c.n + 1;
  }
  return 0;
}

// The last call `call` on a name ending so (0: none).
long LastCall(const std::string& trace, const std::string& call, const std::vector<std::string>& ends) {
  long found = 0;
  for (const TracedCall& c : FaultTrace(trace)) {
    for (const std::string& end : ends) {
      if (c.call == call && c.NameEndsWith(end)) found = c.n;
    }
  }
  return found;
}

// Record `index` of PLAYER.DAT as the host game leaves it after playing on:
// new gold and a new level, every other byte as it was.
void HostPlaysOn(const VaultHost& host, int index, int32_t gold, int16_t level) {
  std::string players = host.Read("PLAYER.DAT");
  std::memcpy(&players[size_t(index) * 236 + 109], &gold, sizeof gold);
  std::memcpy(&players[size_t(index) * 236 + 127], &level, sizeof level);
  host.Write("PLAYER.DAT", players);
}

int16_t LevelOf(const VaultHost& host, int index) {
  const std::string players = host.Read("PLAYER.DAT");
  int16_t level;
  std::memcpy(&level, &players[size_t(index) * 236 + 127], sizeof level);
  return level;
}

// A player without an account whose session was killed inside its step
// (a declined offer written back by the hang-up at its pause, or a start
// without Int.dat): the step belongs to the record, so the next session of
// that record on another node finishes it before it reads, and the node's
// next session, another player's, changes nothing of it.
TEST(BankAcrossNodes, AStepWithoutAnAccountIsFinishedByTheRecordsNextSession) {
  struct Case {
    const char* what;
    bool account;     // #Bob.act {200} before
    Script first;     // node 1's part before it ends (a hang-up after it without an account)
    Script second;    // node 2's session of the same player
    int32_t gold, vault;
  };
  const Case cases[] = {
      {"a declined offer", false, {{"Y/n", "N"}, {"Press any key", ""}}, OpenAndDeposit(500), 1000 - 50 - 500,
       500},
      {"a start without Int.dat", true, {{"Sysop Must Set Up Interest", ""}, {"Press any key", " "}},
       Withdraw(100), 1100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto prepare = [&](const VaultHost& host) {
      host.SetPlayers({{1000, 5}, {300, 5}});
      if (c.account) host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
      else host.Remove("#Bob.act");
    };
    const std::string rate = "5\r\n";
    auto run1 = [&](const VaultHost& host, long killAt) {
      Session s = On(0, "Bob");
      if (killAt > 0) s.env.push_back("PC_FAULT_AT=" + std::to_string(killAt));
      if (!c.account) return PlayOn(host, s, 1, c.first, true);
      host.Remove("Int.dat");
      const int code = PlayOn(host, s, 1, c.first);
      host.Write("Int.dat", rate);
      return code;
    };
    long at = 0;
    {
      VaultHost scratch;
      prepare(scratch);
      Session s = On(0, "Bob");
      s.env.push_back("PC_FAULT_TRACE=" + scratch.Path("trace"));
      if (c.account) scratch.Remove("Int.dat");
      PlayOn(scratch, s, 1, c.first, !c.account);
      at = AfterJournalSynced(scratch.Read("trace"));
    }
    ASSERT_GT(at, 0);
    VaultHost host;
    prepare(host);
    EXPECT_EQ(run1(host, at), 128 + SIGKILL);
    EXPECT_EQ(PlayOn(host, On(0, "Bob"), 2, c.second), 0);
    EXPECT_EQ(LookInOn(host, On(1, "Alice"), 1), 0);
    const Values account = host.Account("#Bob.act");
    ASSERT_EQ(account.size(), 6u);
    EXPECT_EQ(host.Record(0).gold, c.gold);
    EXPECT_EQ(account[0], c.vault);
    EXPECT_TRUE(Journals(host).empty());
  }
}

// A session turned away because another node has the account writes no
// file at all, however it ends: a hang-up at its key pause, SIGTERM while
// it waits, its time used up at the start, SIGKILL at its pause. The
// session that has the account then saves its deposit as usual.
TEST(BankAcrossNodes, ARefusedSessionWritesNothingOnAnyEnding) {
  enum class End { HangupAtPause, SignalWhileWaiting, TimeLimit, KillAtPause };
  struct Case {
    const char* what;
    End end;
  };
  for (const Case& c : {Case{"a hang-up at its pause", End::HangupAtPause},
                        Case{"SIGTERM while it waits", End::SignalWhileWaiting},
                        Case{"its time limit at the start", End::TimeLimit},
                        Case{"SIGKILL at its pause", End::KillAtPause}}) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    host.SetPlayers({{1000, 5}});
    host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
    RunningVault first = StartRemote(host, On(0, "Bob"), 1);
    Caller one(first.callerFd);
    Script held = Deposit(500);
    held.pop_back();
    ASSERT_EQ(Play(one, held), "");
    ASSERT_TRUE(one.WaitForNext("Oak Vault Menu"));

    Session s = On(0, "Bob");
    if (c.end == End::TimeLimit) s.minutes = 0;
    if (c.end == End::SignalWhileWaiting) s.env.push_back("PC_FAULT_TRACE=" + host.Path("trace"));
    host.Write("INFO.2", DropFileText(s));
    s.writeDrop = false;
    const std::string players = host.Read("PLAYER.DAT"), account = host.Read("#Bob.act");
    const std::string drop = host.Read("INFO.2");
    RunningVault second = StartRemote(host, s, 2);
    Caller two(second.callerFd);
    if (c.end == End::SignalWhileWaiting) {
      // Once it has found the account busy at least twice.
      auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (Count(host.Exists("trace") ? host.Read("trace") : "", " lock ") < 3 &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      kill(second.pid, SIGTERM);
    } else if (c.end != End::TimeLimit) {
      ASSERT_TRUE(two.WaitFor("in use on another node"));
      ASSERT_TRUE(two.WaitFor("Press any key"));
      if (c.end == End::HangupAtPause) two.Hangup();
      else kill(second.pid, SIGKILL);
    }
    two.Drain();
    WaitVault(second);
    two.Hangup();
    EXPECT_EQ(host.Read("PLAYER.DAT"), players);
    EXPECT_EQ(host.Read("#Bob.act"), account);
    if (c.end != End::TimeLimit) {
      EXPECT_EQ(host.Read("INFO.2"), drop);
    }

    one.Send("Q");
    one.Drain();
    EXPECT_EQ(WaitVault(first), 0);
    one.Hangup();
    EXPECT_EQ(host.Record(0).gold, 500);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{700, 0, 0, 0, 0, 1}));
  }
}

// One account's step killed on node 1 half-way (the record saved, the
// account not), then a session of the account on node 2, then node 1
// again: node 2 finishes the step before it reads, whether node 1 was
// started as "01", and however the nodes spell the directories (".",
// "..", a link).
TEST(BankAcrossNodes, AStepIsFinishedByAnotherNodeHoweverNodeAndDirectoriesAreSpelt) {
  struct Case {
    const char* what;
    std::string nodeText;     // node 1 as its command line names it
    std::string hostDir;      // node 1's host directory on its command line
    std::string otherDir;     // node 2's directories, seen from its own working directory
  };
  const Case cases[] = {
      {"node 01", "01", "", ""},
      {"node 001, the host directory '.'", "001", ".", ""},
      {"another working directory and '..'", "1", ".", ".."},
      {"another working directory and a link", "1", "", "../link"},
  };
  auto prepare = [](const VaultHost& host) {
    host.SetPlayers({{500, 5}});
    host.SetAccount("#Bob.act", {1000, 0, 0, 0, 0, 1});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto node1 = [&](const VaultHost& host) {
      Session s = On(0, "Bob");
      s.args = {c.nodeText, c.hostDir.empty() ? host.Dir() : c.hostDir};
      host.Write("INFO." + c.nodeText, DropFileText(s));
      s.writeDrop = false;
      return s;
    };
    const std::string trace = [&] {
      VaultHost scratch;
      prepare(scratch);
      Session s = node1(scratch);
      s.env.push_back("PC_FAULT_TRACE=" + scratch.Path("trace"));
      PlayOn(scratch, s, 1, Deposit(100));
      return scratch.Read("trace");
    }();
    const long at = LastCall(trace, "rename", {"#Bob.t1", "#Bob.t" + c.nodeText});
    ASSERT_GT(at, 0) << trace;

    VaultHost host;
    prepare(host);
    Session first = node1(host);
    first.env.push_back("PC_FAULT_AT=" + std::to_string(at));
    EXPECT_EQ(PlayOn(host, first, 1, Deposit(100)), 128 + SIGKILL);
    EXPECT_FALSE(Journals(host).empty()) << "killed inside the step";

    Session second = On(0, "Bob");
    if (!c.otherDir.empty()) {
      fs::create_directory(host.Path("elsewhere"));
      fs::create_directory_symlink(host.Dir(), host.Path("link"));
      const std::string dos = c.otherDir == ".." ? "..\\" : "..\\link\\";
      host.Write("elsewhere/OV.cfg", dos + "\r\n" + dos + "\r\n");
      second.args = {"2", c.otherDir};
      second.wrapper = {"/bin/sh", "-c", "cd elsewhere && exec \"$@\"", "sh"};
    }
    EXPECT_EQ(PlayOn(host, second, 2, Withdraw(200)), 0);
    EXPECT_TRUE(Journals(host).empty()) << "node 2 finished node 1's step";
    EXPECT_EQ(LookInOn(host, node1(host), 1), 0);
    EXPECT_EQ(host.Record(0).gold, 500 - 100 + 200);
    EXPECT_EQ(host.Account("#Bob.act"), (Values{1000 + 100 - 200, 0, 0, 0, 0, 1}));
  }
}

// A kill left a whole journal; the host game played on and saved the
// player's record (a new level, new gold). The next start abandons the
// step, says so on standard error, and keeps the host's record.
TEST(BankAcrossNodes, TheHostGamesLaterSaveOfTheRecordIsNeverOverwritten) {
  auto prepare = [](const VaultHost& host) {
    host.SetPlayers({{500, 5}});
    host.SetAccount("#Bob.act", {1000, 0, 0, 0, 0, 1});
  };
  const long at = AfterJournalSynced(TraceOf(prepare, On(0, "Bob"), 1, Deposit(100)));
  ASSERT_GT(at, 0);
  VaultHost host;
  prepare(host);
  Session s = On(0, "Bob", host.Path("errors"));
  s.env.push_back("PC_FAULT_AT=" + std::to_string(at));
  EXPECT_EQ(PlayOn(host, s, 1, Deposit(100)), 128 + SIGKILL);
  HostPlaysOn(host, 0, 777, 6);
  EXPECT_EQ(LookInOn(host, On(0, "Bob", host.Path("errors")), 1), 0);
  EXPECT_EQ(host.Record(0).gold, 777);
  EXPECT_EQ(LevelOf(host, 0), 6);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{1000, 0, 0, 0, 0, 1}));
  EXPECT_NE(host.Read("errors").find("abandoned"), std::string::npos) << host.Read("errors");
  EXPECT_TRUE(Journals(host).empty());
}

// Bob and bOB are one name to DOS, and so one account: even where lock
// files of both spellings lie about (as two sessions started together
// used to leave), the second session is turned away while the first has
// the account.
TEST(BankAcrossNodes, NamesThatDifferOnlyInCaseShareOneLock) {
  VaultHost host;
  host.SetPlayers({{1000, 5}, {800, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  host.Write("#Bob.lck", "");
  host.Write("#bOB.lck", "");
  RunningVault first = StartRemote(host, On(0, "Bob"), 1);
  Caller one(first.callerFd);
  ASSERT_EQ(Play(one, {{"Welcome back", ""}, {"Press any key", " "}}), "");
  ASSERT_TRUE(one.WaitFor("Oak Vault Menu"));
  RunningVault second = StartRemote(host, On(1, "bOB"), 2);
  Caller two(second.callerFd);
  EXPECT_TRUE(two.WaitFor("in use on another node")) << two.Received();
  two.Hangup();
  WaitVault(second);
  one.Send("Q");
  one.Drain();
  EXPECT_EQ(WaitVault(first), 0);
  one.Hangup();
}

// Every save that fails is a failure: the error's number is the exit code
// and its report reaches standard error, at the opening, the new day, the
// end and a forced exit alike. Nothing of the failed step is in place.
TEST(BankAcrossNodes, EveryFailedSaveEndsWithItsError) {
  struct Case {
    const char* what;
    bool account;        // a returning player (else one who opens an account)
    long lastVisit;      // the account's last visit (1: today, no interest)
    Script script;       // played, then a hang-up when it ends at a pause
    bool readOnlyHost;   // else INFOTMP.1 is a directory
  };
  const Script interest = {{"Welcome back", ""}};
  const Script opening = {{"Y/n", "Y"}};
  const Script hangup = {{"Welcome back", ""}, {"Press any key", ""}};
  const Case cases[] = {
      {"the end", true, 1, Deposit(100), false},
      {"the opening", false, 0, opening, false},
      {"the new day", true, 0, interest, false},
      {"a forced exit", true, 1, hangup, false},
      {"the host directory read-only, its files writable", true, 1, Deposit(100), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    host.SetPlayers({{1000, 5}});
    const std::string errors = host.Path("out/errors");
    fs::create_directory(host.Path("out"));
    fs::permissions(host.Path("out"), fs::perms::all);
    Session s = On(0, "Bob", errors);
    if (c.readOnlyHost) {
      // The module's files in a directory of their own, open to the
      // program's user; the host directory closed to it, its files open.
      fs::create_directory(host.Path("mod"));
      host.Write("mod/Int.dat", "5\r\n");
      host.Write("OV.cfg", host.Dir() + "\\\r\n" + host.Path("mod") + "\\\r\n");
      if (c.account) host.SetAccount("mod/#Bob.act", {200, 0, 0, 0, 0, c.lastVisit});
      host.Write("INFO.1", DropFileText(s));
      s.writeDrop = false;
      for (const auto& e : fs::recursive_directory_iterator(host.Dir())) fs::permissions(e.path(), fs::perms::all);
      fs::permissions(host.Dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
      s.wrapper.insert(s.wrapper.begin(), kAsNobody.begin(), kAsNobody.end());
      s.env = {"PC_SCREEN=" + host.Path("out/screen.txt"), "PC_CONSOLE_LOG=" + host.Path("out/console.log")};
    } else {
      if (c.account) host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, c.lastVisit});
      fs::create_directory(host.Path("INFOTMP.1"));
    }
    const std::string account = c.readOnlyHost ? "mod/#Bob.act" : "#Bob.act";
    const Values before = host.Account(account);
    EXPECT_EQ(PlayOn(host, s, 1, c.script, c.script.back().second.empty()), 5);
    EXPECT_NE(host.Read("out/errors").find("Runtime error 5"), std::string::npos);
    EXPECT_EQ(host.Record(0).gold, 1000);
    EXPECT_EQ(host.Account(account), before);
    fs::permissions(host.Dir(), fs::perms::all);
  }
}

// Files under journals' names that are not journals (a directory, one the
// program may not read) stop no session but those of the account they
// could name, which stop with a message naming the file and change
// nothing.
TEST(BankAcrossNodes, AFileUnderAJournalsNameStopsOnlyItsAccount) {
  VaultHost host;
  host.SetPlayers({{1000, 5}, {400, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  host.SetAccount("#Alice.act", {300, 0, 0, 0, 0, 1});
  for (const char* dir : {"OVSAVE.2", "#CAROL.jnl", "OVR7.jnl", "#BOB.jnl"}) fs::create_directory(host.Path(dir));
  host.Write("OVSAVE.9", "not a journal");
  host.Write("OVR8.jnl", "not a journal");
  fs::permissions(host.Path("OVSAVE.9"), fs::perms::none);
  fs::permissions(host.Path("OVR8.jnl"), fs::perms::none);
  fs::permissions(host.Dir(), fs::perms::all);
  const std::string out = host.Path("out");
  fs::create_directory(out);
  fs::permissions(out, fs::perms::all);
  for (const char* file : {"PLAYER.DAT", "#Bob.act", "#Alice.act", "OV.cfg", "Int.dat"}) {
    fs::permissions(host.Path(file), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                         ~fs::perms::others_exec);
  }
  auto asNobody = [&](int record, const std::string& name) {
    Session s = On(record, name, out + "/errors");
    s.wrapper.insert(s.wrapper.begin(), kAsNobody.begin(), kAsNobody.end());
    s.env = {"PC_SCREEN=" + out + "/screen.txt", "PC_CONSOLE_LOG=" + out + "/console.log"};
    host.Write("INFO.1", DropFileText(s));
    fs::permissions(host.Path("INFO.1"), fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                             ~fs::perms::others_exec);
    s.writeDrop = false;
    return s;
  };
  Script alice = Deposit(100);
  EXPECT_EQ(PlayOn(host, asNobody(1, "Alice"), 1, alice), 0);
  EXPECT_EQ(host.Record(1).gold, 300);
  EXPECT_EQ(host.Account("#Alice.act"), (Values{400, 0, 0, 0, 0, 1}));
  const std::string players = host.Read("PLAYER.DAT");
  EXPECT_EQ(PlayOn(host, asNobody(0, "Bob"), 1, Deposit(100)), 5);
  EXPECT_NE(host.Read("out/errors").find("#BOB.jnl"), std::string::npos) << host.Read("out/errors");
  EXPECT_EQ(host.Read("PLAYER.DAT"), players);
  EXPECT_EQ(host.Account("#Bob.act"), (Values{200, 0, 0, 0, 0, 1}));
}

uint32_t Crc32(const std::string& s) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char ch : s) {
    crc ^= ch;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Whole journals planted in the module's and Vale's directory, in the
// journal format of earlier versions, that name files beside the host
// directory: nothing of them is applied, no file appears there and none
// changes.
TEST(BankAcrossNodes, APlantedJournalWritesNothingAnywhere) {
  VaultHost host;
  TempDir beside("vault_beside");
  host.SetPlayers({{1000, 5}});
  host.SetAccount("#Bob.act", {200, 0, 0, 0, 0, 1});
  const std::string existing = beside.Path() + "/existing";
  host.Write("../" + fs::path(beside.Path()).filename().string() + "/existing", "precious\r\n");
  const std::string planted = beside.Path() + "/planted";
  auto entry = [](char kind, const std::string& name, const std::string& temp, const std::string& data) {
    return std::string(1, kind) + " 0 " + std::to_string(name.size()) + " " + std::to_string(temp.size()) + " " +
           std::to_string(data.size()) + " 0\n" + name + temp + data;
  };
  std::string body = "OVSAVE 1\n" + entry('W', planted, planted + ".t", "planted\r\n") +
                     entry('R', existing, "", "XXXX");
  char end[32];
  std::snprintf(end, sizeof end, "END %08lx\n", (unsigned long)Crc32(body));
  host.Write("OVSAVE.1", body + end);
  EXPECT_EQ(LookInOn(host, On(0, "Bob"), 1), 0);
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_EQ(host.Read("../" + fs::path(beside.Path()).filename().string() + "/existing"), "precious\r\n");
  EXPECT_EQ(host.Account("#Bob.act"), (Values{200, 0, 0, 0, 0, 1}));
}

}  // namespace
}  // namespace e2e
