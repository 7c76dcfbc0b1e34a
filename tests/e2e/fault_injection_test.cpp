// The program killed at every file call of its save steps in turn, and at
// file calls picked at random over the whole session: once the node has
// started again (and finished or discarded what the killed run left in its
// journal), the player record, the account and the drop file are together
// either the state before the interrupted step or the state after it.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

constexpr int kWorkers = 6;        // sessions run at once
constexpr int kRandomKills = 12;   // kills at random file calls

// A returning player on a new day (the interest step), then a deposit of
// gold, the fairy into the stables (the drop file's fairy flag), the child
// into the nursery, and the end (the final step).
Session TheSession() {
  Session s;
  s.fairy = true;
  s.keys = Typed(" MD100\r QFD QND QQ");
  return s;
}

void Prepare(const VaultHost& host) {
  host.SetPlayers({{120, 3, 4, 0, 1}, {300, 5, 30, 0, 1}});
  host.SetAccount("#Bob.act", {1000, 20, 0, 0, 0, 0});
}

using State = std::tuple<std::string, std::string, std::string>;   // PLAYER.DAT, account, drop

State StateOf(const VaultHost& host) {
  return {host.Read("PLAYER.DAT"), host.Exists("#Bob.act") ? host.Read("#Bob.act") : "(none)",
          WithoutMinutes(host.Read("INFO.1"))};
}

// The node starts again without a new drop file from the host and stops
// before the visit (the rate file is away for the moment), so that only
// the finishing of what the killed run left changes the files.
State AfterRestart(const VaultHost& host) {
  const std::string rate = host.Read("Int.dat");
  host.Remove("Int.dat");
  Session s = TheSession();
  s.writeDrop = false;
  s.keys = Typed(" ");
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_NE(out.console.find("Sysop Must Set Up Interest"), std::string::npos);
  EXPECT_TRUE(Journals(host).empty());
  host.Write("Int.dat", rate);
  return StateOf(host);
}

// The account and the drop file of a state, for a failure message.
std::string Shown(const State& state) {
  return "account " + std::get<1>(state) + "drop file " + std::get<2>(state);
}

// One run killed at file call `at` (0: not killed), then the restart.
struct Killed {
  int exitCode;
  State state;
};
Killed RunKilledAt(long at, const std::string& trace = "") {
  VaultHost host;
  Prepare(host);
  Session s = TheSession();
  if (at > 0) s.env.push_back("PC_FAULT_AT=" + std::to_string(at));
  if (!trace.empty()) s.env.push_back("PC_FAULT_TRACE=" + trace);
  Killed r;
  r.exitCode = RunVault(host, s).exitCode;
  r.state = AfterRestart(host);
  return r;
}

// The file calls of each save step in a whole run: from the first call
// after the previous step (the first step: after the start-up's look for
// journals of the account and the record, which changes no file) up to
// the flush of the journal's removal.
struct Step {
  long first, last;
};
std::vector<Step> SaveSteps(const std::string& traceText, long& calls) {
  std::vector<Step> steps;
  long previousEnd = 0;
  bool journalGone = false;
  calls = 0;
  for (const TracedCall& c : FaultTrace(traceText)) {
    calls = c.n;
    if (steps.empty() && c.call == "open" && c.NameEndsWith("OVR0.jnl")) previousEnd = c.n;
    const bool journal = c.NameEndsWith("#BOB.jnl");
    if (journal && c.call == "delete") journalGone = true;
    if (journal && c.call == "syncdir" && journalGone) {
      steps.push_back({previousEnd + 1, c.n});
      previousEnd = c.n;
      journalGone = false;
    }
  }
  return steps;
}

TEST(FaultInjection, EveryFileCallOfTheSaveStepsAndRandomOnes) {
  // The reference: a whole run with its file calls traced.
  std::string trace;
  State whole;
  {
    VaultHost scratch;
    const std::string path = scratch.Path("trace");
    Killed r = RunKilledAt(0, path);
    ASSERT_EQ(r.exitCode, 0);
    whole = r.state;
    trace = scratch.Read("trace");
  }
  long calls = 0;
  const std::vector<Step> steps = SaveSteps(trace, calls);
  ASSERT_EQ(steps.size(), 2u) << "the day's interest, then the end\n" << trace;

  // The state before each step is what a kill at its first call leaves.
  struct Kill {
    long at;
    size_t step;   // the step it interrupts; steps.size() between steps
  };
  std::vector<Kill> kills;
  for (size_t k = 0; k < steps.size(); ++k) {
    for (long at = steps[k].first; at <= steps[k].last; ++at) kills.push_back({at, k});
  }
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> anyCall(1, calls);
  std::vector<long> randomCalls;
  for (int i = 0; i < kRandomKills; ++i) randomCalls.push_back(anyCall(random));
  for (long at : randomCalls) kills.push_back({at, steps.size()});

  std::vector<Killed> runs(kills.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < kills.size();) runs[i] = RunKilledAt(kills[i].at);
    });
  }
  for (auto& t : workers) t.join();

  // Every state a step starts from or ends in.
  std::vector<State> before(steps.size()), after(steps.size());
  for (size_t i = 0; i < kills.size(); ++i) {
    if (kills[i].step < steps.size() && kills[i].at == steps[kills[i].step].first) {
      before[kills[i].step] = runs[i].state;
    }
  }
  for (size_t k = 0; k + 1 < steps.size(); ++k) after[k] = before[k + 1];
  after.back() = whole;
  std::set<State> any(before.begin(), before.end());
  any.insert(whole);
  for (size_t k = 0; k < steps.size(); ++k) {
    EXPECT_NE(before[k], after[k]) << "step " << k << " changes the files\n" << Shown(before[k]);
  }

  for (size_t i = 0; i < kills.size(); ++i) {
    const Kill& kill = kills[i];
    SCOPED_TRACE("killed at file call " + std::to_string(kill.at) + " of " + std::to_string(calls));
    EXPECT_NE(runs[i].exitCode, 0) << "the kill came";
    if (kill.step < steps.size()) {
      EXPECT_TRUE(runs[i].state == before[kill.step] || runs[i].state == after[kill.step])
          << "step " << kill.step << ": the files are neither all before nor all after it\n"
          << Shown(runs[i].state);
    } else {
      EXPECT_TRUE(any.count(runs[i].state))
          << "the files are not one state of the session\n" << Shown(runs[i].state);
    }
  }
}

}  // namespace
}  // namespace e2e
