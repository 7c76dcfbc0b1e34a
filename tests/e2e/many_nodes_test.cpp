// Many nodes at once in one host and module directory: 64 remote sessions,
// each with its own drop file and record, all moving gold, gems and
// children at the same time, some pairs of them on one account; and two
// sessions whose players share one account file, which one session at a
// time has.
#include <gtest/gtest.h>
#include <signal.h>

#include <barrier>
#include <chrono>
#include <memory>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kNodes = 64;
constexpr int kRecordSize = 236;

// The start-up box's pause passes quickly; the keyboard time-out stays
// far longer than any wait for a prompt, also with every node busy.
constexpr double kClockRate = 5;

// Player i on node i + 1: every second one returns to an account, the
// others open one; amounts differ from player to player.
struct Plan {
  std::string name;
  Player start;
  std::vector<long> account;   // empty: no account yet
  Moves moves;
};

Plan PlanFor(int i) {
  Plan p;
  p.name = "Hero" + std::to_string(i);
  p.start = {2000 + 7 * i, int16_t(2 + i % 5), int16_t(50 + i), 0, int16_t(1 + i % 3)};
  if (i % 2 == 0) p.account = {500 + 3 * i, 20 + i, i % 4, i % 3, i % 5, 1};
  p.moves = {p.account.empty(), 100 + i, 20 + i, 10 + i % 10, 2 + i % 7, i % 3 == 0};
  return p;
}

// What the plan leaves in the record and the account.
void Expected(const Plan& p, Player& player, std::vector<long>& account) {
  const Moves& m = p.moves;
  std::vector<long> a = p.account.empty() ? std::vector<long>{0, 0, 0, 0, 0, 1} : p.account;
  player = p.start;
  const int32_t fee = p.start.kids * p.start.level * 5;
  player.gold += -(m.opens ? 50 : 0) - m.depositGold + m.withdrawGold - fee;
  player.gems = int16_t(player.gems - m.depositGems + m.withdrawGems);
  a[0] += m.depositGold - m.withdrawGold;
  a[1] += m.depositGems - m.withdrawGems;
  a[4] += p.start.kids;
  player.kids = 0;
  if (m.kidsBack) {
    player.kids = int16_t(a[4]);
    a[4] = 0;
  }
  account = a;
}

std::string AccountText(const std::vector<long>& values) {
  std::string text;
  for (long v : values) text += std::to_string(v) + "\r\n";
  return text;
}

std::string AccountName(const std::string& player) { return "#" + player.substr(0, 7) + ".act"; }

Session SessionOf(int record, const std::string& name) {
  Session s;
  s.remote = true;
  s.record = record;
  s.name = name;
  s.clockRate = kClockRate;
  return s;
}

// PLAYER.DAT with record i of player `players[i]` as the fixture makes it.
std::string PlayerFile(const std::vector<Player>& players) {
  VaultHost scratch;
  scratch.SetPlayers(players);
  return scratch.Read("PLAYER.DAT");
}

// The session's temporary files are gone after orderly ends.
void ExpectNoTemporaryFiles(const VaultHost& host) {
  for (const auto& e : fs::directory_iterator(host.Dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_NE(name.rfind("INFOTMP.", 0), 0u) << name;
    EXPECT_FALSE(name[0] == '#' && name.find(".t") != std::string::npos) << name;
  }
}

// The last nodes are pairs of players whose names share their first 7
// characters, so each pair shares one account; the rest are players of
// their own.
constexpr int kPairs = 4;
constexpr int kFirstPaired = kNodes - 2 * kPairs;

Plan PairPlanFor(int i) {
  const int pair = (i - kFirstPaired) / 2;
  Plan p;
  p.name = std::string("Twins") + char('A' + pair) + "x" + char('1' + (i - kFirstPaired) % 2);
  p.start = {1500 + 11 * i, 3, int16_t(40 + i), 0, 1};
  p.account = {500 + pair, 20, 0, 0, 0, 1};
  p.moves = {false, 100 + pair, 20, 10, 2, false};
  return p;
}

// A pair member's session: the account may be busy with its twin's
// session, which it waits for; turned away, it changes nothing.
bool PlayPaired(Caller& caller, const Script& script, std::string& missing) {
  const std::string& got = caller.Received();
  while (got.find("Welcome back") == std::string::npos && got.find("in use on another node") == std::string::npos) {
    if (!caller.ReadSome()) {
      missing = "Welcome back";
      return false;
    }
  }
  if (got.find("Welcome back") == std::string::npos) {
    if (!caller.WaitFor("Press any key")) missing = "Press any key";
    caller.Send(" ");
    return false;
  }
  missing = Play(caller, Script(script.begin() + 1, script.end()));
  return true;
}

TEST(ManyNodes, SixtyFourSessionsAtOnce) {
  VaultHost host;
  std::vector<Plan> plans;
  std::vector<Player> players;
  for (int i = 0; i < kNodes; ++i) {
    plans.push_back(i < kFirstPaired ? PlanFor(i) : PairPlanFor(i));
    players.push_back(plans.back().start);
    if (!plans.back().account.empty()) host.SetAccount(AccountName(plans.back().name), plans.back().account);
  }
  host.SetPlayers(players);

  std::vector<RunningVault> runs;
  for (int i = 0; i < kNodes; ++i) runs.push_back(StartRemote(host, SessionOf(i, plans[i].name), i + 1));
  // One thread per caller; each keeps the first prompt that never came.
  // The callers of players of their own give their last key together, so
  // that their saves of records, accounts and drop files happen at the
  // same time; the pairs play through meanwhile.
  std::vector<std::string> missing(kNodes);
  std::vector<char> gotIn(kNodes, 1);
  std::barrier allAtTheEnd(kFirstPaired);
  std::vector<std::thread> callers;
  for (int i = 0; i < kNodes; ++i) {
    callers.emplace_back([&, i] {
      Caller caller(runs[i].callerFd);
      Script script = MovesScript(plans[i].moves);
      if (i >= kFirstPaired) {
        gotIn[i] = PlayPaired(caller, script, missing[i]);
        caller.Drain();
        return;
      }
      const auto last = script.back();
      script.pop_back();
      missing[i] = Play(caller, script);
      if (missing[i].empty() && !caller.WaitForNext(last.first)) missing[i] = last.first;
      allAtTheEnd.arrive_and_wait();
      caller.Send(last.second);
      caller.Drain();
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < kNodes; ++i) {
    EXPECT_EQ(missing[i], "") << "node " << i + 1;
    EXPECT_EQ(WaitVault(runs[i]), 0) << "node " << i + 1;
  }

  // Every record exactly as its own session left it (as it was for a
  // pair member turned away), every other byte as it was; every account
  // exactly, a pair's with the moves of each member who had it.
  std::vector<Player> endPlayers;
  std::vector<long> shared;
  for (int i = 0; i < kNodes; ++i) {
    SCOPED_TRACE(plans[i].name);
    Plan plan = plans[i];
    const bool paired = i >= kFirstPaired;
    if (paired && (i - kFirstPaired) % 2 == 0) {
      shared = plan.account;
      EXPECT_TRUE(gotIn[i] || gotIn[i + 1]) << "one of the pair has the account";
    }
    if (paired) plan.account = shared;
    Player p = plan.start;
    std::vector<long> account = plan.account;
    if (gotIn[i]) Expected(plan, p, account);
    endPlayers.push_back(p);
    if (paired) shared = account;
    if (!paired || (i - kFirstPaired) % 2 == 1) {
      EXPECT_EQ(host.Read(AccountName(plans[i].name)), AccountText(account));
    }
    std::vector<std::string> drop = DropLines(host, i + 1);
    ASSERT_EQ(drop.size(), 14u);
    EXPECT_EQ(drop[0], std::to_string(i));
    EXPECT_EQ(drop[5], plans[i].name);
  }
  const std::string want = PlayerFile(endPlayers);
  const std::string got = host.Read("PLAYER.DAT");
  ASSERT_EQ(got.size(), want.size());
  for (int i = 0; i < kNodes; ++i) {
    EXPECT_EQ(got.substr(size_t(i) * kRecordSize, kRecordSize),
              want.substr(size_t(i) * kRecordSize, kRecordSize))
        << "record " << i;
  }
  ExpectNoTemporaryFiles(host);
}

// Two players whose names share their first 7 characters share the
// account #Barbari.act, and one session at a time has it: a second session
// waits a few seconds for it and is turned away, changing nothing, when it
// stays busy; one that gets it after the first has ended starts from the
// first one's save. Either way every total is kept.
struct SharedCase {
  int nodeA, nodeB;
};

class SharedAccount : public ::testing::TestWithParam<SharedCase> {
 protected:
  const std::vector<long> start_ = {1000, 50, 3, 2, 0, 1};
  // A deposits 100 gold and 7 gems, B takes out 200 gold and 9 gems.
  const Moves movesA_ = {false, 100, 0, 7, 0, false};
  const Moves movesB_ = {false, 0, 200, 0, 9, false};
  VaultHost host_;

  void SetUp() override {
    host_.SetPlayers({{500, 4, 20, 0, 1}, {600, 3, 30, 0, 1}});
    host_.SetAccount("#Barbari.act", start_);
  }

  // A plays up to its last prompt and holds the account there.
  struct Held {
    RunningVault run;
    std::unique_ptr<Caller> caller;
    std::string lastAnswer;
  };
  Held StartA() {
    Held a;
    a.run = StartRemote(host_, SessionOf(0, "Barbarian"), GetParam().nodeA);
    a.caller = std::make_unique<Caller>(a.run.callerFd);
    Script sa = MovesScript(movesA_);
    const auto last = sa.back();
    sa.pop_back();
    EXPECT_EQ(Play(*a.caller, sa), "");
    EXPECT_TRUE(a.caller->WaitForNext(last.first));
    a.lastAnswer = last.second;
    return a;
  }

  // A's last answer; A saves its moves and ends.
  void EndA(Held& a) {
    a.caller->Send(a.lastAnswer);
    a.caller->Drain();
    EXPECT_EQ(WaitVault(a.run), 0);
    EXPECT_EQ(host_.Record(0).gold, 500 - 100 - 4 * 5);
    EXPECT_EQ(host_.Record(0).gems, 20 - 7);
  }
};

TEST_P(SharedAccount, ABusyAccountTurnsTheSecondSessionAway) {
  Held a = StartA();

  RunningVault b = StartRemote(host_, SessionOf(1, "Barbaric"), GetParam().nodeB);
  Caller cb(b.callerFd);
  EXPECT_TRUE(cb.WaitFor("Your account is in use on another node. Please try again later."));
  EXPECT_TRUE(cb.WaitFor("Press any key"));
  EXPECT_EQ(cb.Received().find("Welcome back"), std::string::npos);
  cb.Send(" ");
  cb.Drain();
  EXPECT_EQ(WaitVault(b), 0);
  EXPECT_EQ(host_.Record(1).gold, 600);   // no fee, nothing moved
  EXPECT_EQ(host_.Record(1).gems, 30);
  EXPECT_EQ(host_.Record(1).kids, 1);
  EXPECT_EQ(host_.Account("#Barbari.act"), start_);

  EndA(a);
  EXPECT_EQ(host_.Account("#Barbari.act"), (std::vector<long>{1100, 57, 3, 2, 1, 1}));
  ExpectNoTemporaryFiles(host_);
}

// B starts while A is at its last prompt and A ends at once: B gets the
// account within its wait and its moves go on top of A's.
TEST_P(SharedAccount, TheSecondSessionGetsTheAccountOnceTheFirstEnds) {
  Held a = StartA();
  // At the machine's own speed B waits five real seconds for the account.
  Session sessionB = SessionOf(1, "Barbaric");
  sessionB.clockRate = 0;
  RunningVault b = StartRemote(host_, sessionB, GetParam().nodeB);
  EndA(a);
  Caller cb(b.callerFd);
  EXPECT_EQ(Play(cb, MovesScript(movesB_)), "");
  cb.Drain();
  EXPECT_EQ(WaitVault(b), 0);
  EXPECT_EQ(cb.Received().find("in use on another node"), std::string::npos);
  EXPECT_EQ(host_.Record(1).gold, 600 + 200 - 3 * 5);
  EXPECT_EQ(host_.Record(1).gems, 30 + 9);
  // A's child and B's child are both in the nursery.
  EXPECT_EQ(host_.Account("#Barbari.act"), (std::vector<long>{900, 48, 3, 2, 2, 1}));
  ExpectNoTemporaryFiles(host_);
}

// One player on two nodes: B starts while A holds the account at its last
// prompt and waits for it (its file calls show it trying the lock); A saves
// and ends, and B, which gets the account then, starts from the record and
// the account as A left them and leaves them so.
TEST_P(SharedAccount, OnePlayerOnTwoNodesStartsFromTheOthersSave) {
  Held a = StartA();
  Session sessionB = SessionOf(0, "Barbarian");
  sessionB.clockRate = 0;
  const std::string trace = host_.Path("trace");
  sessionB.env = {"PC_FAULT_TRACE=" + trace};
  RunningVault b = StartRemote(host_, sessionB, GetParam().nodeB);
  for (int waited = 0; waited < 30000; ++waited) {
    if (host_.Exists("trace") && host_.Read("trace").find(" lock ") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EndA(a);
  Caller cb(b.callerFd);
  EXPECT_EQ(Play(cb, {{"Welcome back", ""}, {"Press any key", " "}, {"Oak Vault Menu", "Q"}}), "");
  cb.Drain();
  EXPECT_EQ(WaitVault(b), 0);
  EXPECT_EQ(host_.Record(0).gold, 500 - 100 - 4 * 5);
  EXPECT_EQ(host_.Record(0).kids, 0);
  EXPECT_EQ(host_.Account("#Barbari.act"), (std::vector<long>{1100, 57, 3, 2, 1, 1}));
  host_.Remove("trace");
}

// A's session is killed inside its last save step, its journal whole and
// its files part-way; then a session of the same account on B plays and
// saves, and then A's node starts again. B finishes A's journal under the
// account's lock before it reads anything, so B starts from A's save, and
// the journal is gone before A's node starts again: record and account
// end with exactly what both players completed.
TEST_P(SharedAccount, AStepKilledOnOneNodeIsFinishedBeforeTheNextSessionReads) {
  const std::string nodeA = std::to_string(GetParam().nodeA);
  // The file calls of A's whole session, traced in a host of its own.
  std::string trace;
  {
    VaultHost scratch;
    scratch.SetPlayers({{500, 4, 20, 0, 1}, {600, 3, 30, 0, 1}});
    scratch.SetAccount("#Barbari.act", start_);
    Session s = SessionOf(0, "Barbarian");
    s.env = {"PC_FAULT_TRACE=" + scratch.Path("trace")};
    RunningVault run = StartRemote(scratch, s, GetParam().nodeA);
    Caller caller(run.callerFd);
    EXPECT_EQ(Play(caller, MovesScript(movesA_)), "");
    caller.Drain();
    ASSERT_EQ(WaitVault(run), 0);
    trace = scratch.Read("trace");
  }
  // The number of the last call (the final step's) on a name ending so.
  auto lastCall = [&](const std::string& call, const std::string& nameEnd) {
    long found = 0;
    for (const TracedCall& c : FaultTrace(trace))
      if (c.call == call && c.NameEndsWith(nameEnd)) found = c.n;
    return found;
  };

  const Script withdraw = {{"Welcome back", ""},       {"Press any key", " "},
                           {"Oak Vault Menu", "M"},    {"Gold Cache Menu", "W"},
                           {"How much would you like to withdraw?", "200\r"},
                           {"Press any key", " "},     {"Gold Cache Menu", "Q"},
                           {"Oak Vault Menu", "Q"}};
  struct Case {
    const char* what;
    std::string killedAt;   // the rename A is killed at (before it runs)
    int recordB;
    std::string nameB;
    Script scriptB;
    Player endA, endB;        // record 0 and record 1 at the end
    std::vector<long> account;
  };
  const Player aDone = {500 - 100 - 4 * 5, 4, 20 - 7, 0, 0};
  const Player bUntouched = {600, 3, 30, 0, 1};
  const Case cases[] = {
      {"the record saved, the account not", "#Barbari.t" + nodeA, 1, "Barbaric",
       MovesScript(movesB_), aDone, {600 + 200 - 3 * 5, 3, 30 + 9, 0, 0}, {900, 48, 3, 2, 2, 1}},
      {"record and account saved, the drop file not", "INFOTMP." + nodeA, 1, "Barbaric",
       MovesScript(movesB_), aDone, {600 + 200 - 3 * 5, 3, 30 + 9, 0, 0}, {900, 48, 3, 2, 2, 1}},
      {"one player on both nodes, the account not saved", "#Barbari.t" + nodeA, 0, "Barbarian",
       withdraw, {aDone.gold + 200, 4, 13, 0, 0}, bUntouched, {900, 57, 3, 2, 1, 1}},
      {"one player on both nodes, the drop file not saved", "INFOTMP." + nodeA, 0, "Barbarian",
       withdraw, {aDone.gold + 200, 4, 13, 0, 0}, bUntouched, {900, 57, 3, 2, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VaultHost host;
    host.SetPlayers({{500, 4, 20, 0, 1}, {600, 3, 30, 0, 1}});
    host.SetAccount("#Barbari.act", start_);
    const long at = lastCall("rename", c.killedAt);
    ASSERT_GT(at, 0) << trace;

    Session a = SessionOf(0, "Barbarian");
    a.env = {"PC_FAULT_AT=" + std::to_string(at)};
    RunningVault runA = StartRemote(host, a, GetParam().nodeA);
    Caller callerA(runA.callerFd);
    EXPECT_EQ(Play(callerA, MovesScript(movesA_)), "");
    callerA.Drain();
    ASSERT_EQ(WaitVault(runA), 128 + SIGKILL);
    ASSERT_TRUE(host.Exists("#BARBARI.jnl")) << "A was killed inside its step";

    RunningVault runB = StartRemote(host, SessionOf(c.recordB, c.nameB), GetParam().nodeB);
    Caller callerB(runB.callerFd);
    EXPECT_EQ(Play(callerB, c.scriptB), "");
    callerB.Drain();
    EXPECT_EQ(WaitVault(runB), 0);
    EXPECT_TRUE(Journals(host).empty()) << "B finished A's step";

    // A's node again: the same player only looks in and leaves.
    RunningVault again = StartRemote(host, SessionOf(0, "Barbarian"), GetParam().nodeA);
    Caller callerAgain(again.callerFd);
    EXPECT_EQ(Play(callerAgain, {{"Welcome back", ""}, {"Press any key", " "}, {"Oak Vault Menu", "Q"}}), "");
    callerAgain.Drain();
    EXPECT_EQ(WaitVault(again), 0);

    const Player r0 = host.Record(0), r1 = host.Record(1);
    const std::vector<long> account = host.Account("#Barbari.act");
    EXPECT_EQ(std::vector<long>({r0.gold, r0.gems, r0.kids}), std::vector<long>({c.endA.gold, c.endA.gems, c.endA.kids}));
    EXPECT_EQ(std::vector<long>({r1.gold, r1.gems, r1.kids}), std::vector<long>({c.endB.gold, c.endB.gems, c.endB.kids}));
    EXPECT_EQ(account, c.account);
    ASSERT_EQ(account.size(), 6u);
    EXPECT_EQ(r0.gold + r1.gold + account[0], c.endA.gold + c.endB.gold + c.account[0]) << "gold in all";
    EXPECT_EQ(r0.gems + r1.gems + account[1], c.endA.gems + c.endB.gems + c.account[1]) << "gems in all";
    ExpectNoTemporaryFiles(host);
  }
}

// Node 0 is a node of its own beside node 1 (INFO.0 and INFO.1).
INSTANTIATE_TEST_SUITE_P(Nodes, SharedAccount,
                         ::testing::Values(SharedCase{1, 2}, SharedCase{0, 1}),
                         [](const ::testing::TestParamInfo<SharedCase>& test) {
                           return "Nodes" + std::to_string(test.param.nodeA) + "And" +
                                  std::to_string(test.param.nodeB);
                         });

}  // namespace
}  // namespace e2e
