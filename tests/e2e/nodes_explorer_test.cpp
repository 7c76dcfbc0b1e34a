// Two nodes on one account (two players whose names share it), and one
// player without an account on two nodes: one node's session is killed at
// every file call of its save steps in turn, then the other node's
// session plays, then the first node starts again. At the kills where the
// step had put none or all of its files in place, the host game saves the
// killed player's record in between (new gold, a new level). Gold across
// the records and the account changes only by what the players completed
// and what the host game added, the host's level is never overwritten, and
// no journal is left.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

constexpr int kWorkers = 6;
constexpr double kClockRate = 5;
constexpr int32_t kHostGold = 7;   // what the host game adds when it saves the record

// One node's part: its player, and what the caller does (false: the
// caller hangs up at the last prompt instead of answering it).
struct Part {
  int node, record;
  std::string name;
  std::function<Script(const std::string& firstScreen)> script;
  bool answersLast = true;
};

struct World {
  const char* what;
  std::vector<Player> players;
  std::vector<long> account;   // #Barbari.act or #Carl.act; empty: none
  std::string accountFile;
  Part parts[2];
  // Gold in the records and the vault, with the fee of an account opened
  // counted back: it never changes.
  std::function<long(const VaultHost&)> total;
};

Script Moves(const std::string& first, const std::string& amountPrompt, const std::string& key, int32_t gold) {
  return {{first, first == "Y/n" ? "Y" : ""},  {"Press any key", " "},
          {"Oak Vault Menu", "M"},             {"Gold Cache Menu", key},
          {amountPrompt, std::to_string(gold) + "\r"}, {"Press any key", " "},
          {"Gold Cache Menu", "Q"},            {"Oak Vault Menu", "Q"}};
}

// Looks in and hangs up at the first key pause: an offer declined, or the
// welcome back.
Script LookInAndHangUp(const std::string& firstScreen) {
  if (firstScreen.find("Y/n") != std::string::npos) return {{"Y/n", "N"}, {"Press any key", ""}};
  return {{"Welcome back", ""}, {"Press any key", ""}};
}

long AccountGold(const VaultHost& host, const std::string& file) {
  const std::vector<long> a = host.Account(file);
  return a.empty() ? 0 : a[0];
}

std::vector<World> Worlds() {
  World shared{"two players on one account",
               {{500, 5}, {600, 5}},
               {1000, 0, 0, 0, 0, 1},
               "#Barbari.act",
               {{1, 0, "Barbarian",
                 [](const std::string&) {
                   return Moves("Welcome back", "How much would you like to deposit?", "D", 100);
                 }},
                {2, 1, "Barbaric",
                 [](const std::string&) {
                   return Moves("Welcome back", "How much would you like to withdraw?", "W", 50);
                 }}},
               [](const VaultHost& host) {
                 return long(host.Record(0).gold) + host.Record(1).gold + AccountGold(host, "#Barbari.act");
               }};
  World single{"one player without an account",
               {{300, 5}},
               {},
               "#Carl.act",
               {{1, 0, "Carl", LookInAndHangUp, false},
                {2, 0, "Carl",
                 [](const std::string& firstScreen) {
                   if (firstScreen.find("Y/n") == std::string::npos) {
                     return Moves("Welcome back", "How much would you like to deposit?", "D", 100);
                   }
                   return Moves("Y/n", "How much would you like to deposit?", "D", 100);
                 }}},
               [](const VaultHost& host) {
                 return long(host.Record(0).gold) + AccountGold(host, "#Carl.act") +
                        (host.Exists("#Carl.act") ? 50 : 0);
               }};
  return {shared, single};
}

void Prepare(const VaultHost& host, const World& w) {
  host.SetPlayers(w.players);
  if (!w.account.empty()) host.SetAccount(w.accountFile, w.account);
}

// Plays one part on its node (the first screen decides its script); the
// exit code.
int PlayPart(const VaultHost& host, const Part& p, const std::vector<std::string>& env = {}) {
  Session s;
  s.remote = true;
  s.record = p.record;
  s.name = p.name;
  s.clockRate = kClockRate;
  s.env = env;
  RunningVault run = StartRemote(host, s, p.node);
  Caller caller(run.callerFd);
  const std::string& got = caller.Received();
  while (got.find("Welcome back") == std::string::npos && got.find("Y/n") == std::string::npos &&
         caller.ReadSome()) {
  }
  Script script = p.script(got);
  if (!p.answersLast) {
    Play(caller, script);
    caller.Hangup();
  } else {
    Play(caller, script);
    caller.Drain();
  }
  const int code = WaitVault(run);
  caller.Hangup();
  return code;
}

// A save step in a whole run's file calls, and the calls at which it puts
// its first and its last file in place (the record's write in place, a
// rename).
struct Step {
  long first = 0, last = 0, firstChange = 0, lastChange = 0;
};

std::vector<Step> SaveSteps(const std::string& trace) {
  std::vector<Step> steps;
  Step step;
  long previousEnd = 0;
  bool journalGone = false, recordOpen = false;
  for (const TracedCall& c : FaultTrace(trace)) {
    if (c.call == "open" || c.call == "create") recordOpen = c.call == "open" && c.NameEndsWith("PLAYER.DAT");
    const bool change = c.call == "rename" || (c.call == "write" && recordOpen);
    if (change) {
      if (step.firstChange == 0) step.firstChange = c.n;
      step.lastChange = c.n;
    }
    const bool journal = c.NameEndsWith(".jnl");
    if (journal && c.call == "delete") journalGone = true;
    if (journal && c.call == "syncdir" && journalGone) {
      step.first = previousEnd + 1;
      step.last = c.n;
      steps.push_back(step);
      step = Step();
      previousEnd = c.n;
      journalGone = false;
    }
  }
  return steps;
}

struct Kill {
  size_t world, first;   // the world, and which part is killed
  long at;
  bool hostSaves;        // the host game saves the record before the other part
};

struct Result {
  int killedCode = -1, otherCode = -1, againCode = -1;
  long total = 0, expected = 0;
  int16_t level = 0;
  bool journalsLeft = false;
};

int16_t LevelOf(const VaultHost& host, int index) {
  const std::string players = host.Read("PLAYER.DAT");
  int16_t level;
  std::memcpy(&level, &players[size_t(index) * 236 + 127], sizeof level);
  return level;
}

// The host game plays on with the player of record `index` and saves:
// more gold and level 6.
void HostSaves(const VaultHost& host, int index) {
  std::string players = host.Read("PLAYER.DAT");
  int32_t gold;
  std::memcpy(&gold, &players[size_t(index) * 236 + 109], sizeof gold);
  gold += kHostGold;
  const int16_t level = 6;
  std::memcpy(&players[size_t(index) * 236 + 109], &gold, sizeof gold);
  std::memcpy(&players[size_t(index) * 236 + 127], &level, sizeof level);
  host.Write("PLAYER.DAT", players);
}

Result RunKill(const World& w, const Kill& k) {
  VaultHost host;
  Prepare(host, w);
  const Part& first = w.parts[k.first];
  const Part& other = w.parts[1 - k.first];
  Result r;
  r.expected = w.total(host) + (k.hostSaves ? kHostGold : 0);
  r.killedCode = PlayPart(host, first, {"PC_FAULT_AT=" + std::to_string(k.at)});
  if (k.hostSaves) HostSaves(host, first.record);
  r.otherCode = PlayPart(host, other);
  Part again = first;
  again.script = LookInAndHangUp;
  again.answersLast = false;
  r.againCode = PlayPart(host, again);
  r.total = w.total(host);
  r.level = LevelOf(host, first.record);
  r.journalsLeft = !Journals(host).empty();
  return r;
}

TEST(NodesExplorer, KillsAtEveryFileCallOfEitherNodesStepKeepEveryTotal) {
  const std::vector<World> worlds = Worlds();
  std::vector<Kill> kills;
  for (size_t wi = 0; wi < worlds.size(); ++wi) {
    for (size_t first = 0; first < 2; ++first) {
      VaultHost scratch;
      Prepare(scratch, worlds[wi]);
      PlayPart(scratch, worlds[wi].parts[first], {"PC_FAULT_TRACE=" + scratch.Path("trace")});
      const std::vector<Step> steps = SaveSteps(scratch.Read("trace"));
      ASSERT_FALSE(steps.empty()) << worlds[wi].what << ", part " << first << "\n" << scratch.Read("trace");
      bool alternate = false;
      for (const Step& s : steps) {
        ASSERT_GT(s.firstChange, 0);
        for (long at = s.first; at <= s.last; ++at) {
          // Where none or all of the step's files are in place.
          const bool whole = at <= s.firstChange || at > s.lastChange;
          kills.push_back({wi, first, at, whole && (alternate = !alternate)});
        }
      }
    }
  }
  std::vector<Result> results(kills.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&] {
      for (size_t n; (n = next++) < kills.size();) results[n] = RunKill(worlds[kills[n].world], kills[n]);
    });
  }
  for (auto& t : workers) t.join();

  for (size_t i = 0; i < kills.size(); ++i) {
    const Kill& k = kills[i];
    const Result& r = results[i];
    SCOPED_TRACE(std::string(worlds[k.world].what) + ", part " + std::to_string(k.first) +
                 " killed at file call " + std::to_string(k.at) + (k.hostSaves ? ", the host saved" : ""));
    EXPECT_EQ(r.killedCode, 128 + SIGKILL);
    EXPECT_EQ(r.otherCode, 0);
    EXPECT_EQ(r.againCode, 0);
    EXPECT_EQ(r.total, r.expected);
    if (k.hostSaves) {
      EXPECT_EQ(r.level, 6) << "the host game's save stays";
    }
    EXPECT_FALSE(r.journalsLeft);
  }
}

}  // namespace
}  // namespace e2e
