// The whole session as a state machine: for every prompt a session comes
// to (the offer, the welcome's key pause, a <More> among the births, every
// menu and sub-menu, every amount typed and every key pause) and every way
// of ending there (hang-up, the sysop's F10, time limit, keyboard
// time-out, SIGTERM, SIGKILL), the node's next session finds the gold,
// gems, fairies, horses and children of record and account together equal
// to the totals before plus exactly the changes the player completed (the
// fee, the nursery fee, the day's interest and births); a third session
// the same day pays no interest or births again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

constexpr int kWorkers = 8;   // cases run at once in each ending's test (mostly waiting)
constexpr int kFee = 50;
constexpr int kLevel = 5;
// Machine time for the endings the test makes itself: the keyboard time-out
// (180 s) and the time limit stay minutes away however loaded the machine.
constexpr double kSteadyClock = 2;
const char kPause[] = "Press any key";
const char kMore[] = "<More>";

enum class Ending { Hangup, SysopF10, TimeLimit, KeyboardTimeout, Terminate, Kill };

// The player's whole visit, prompt by prompt. A returning player on a new
// day (the interest, births enough for a <More> pause), or a new one who
// opens an account or declines the offer. The first <More> is a prompt of its own; later ones
// are answered as they come.
struct Scenario {
  const char* name;
  bool returning;
  Script script;
};

Script Cache(const char* key, const std::string& menu, const char* in, const char* out) {
  return {{"Oak Vault Menu", key},
          {menu, "D"},
          {"How much would you like to deposit?", in},
          {kPause, " "},
          {menu, "W"},
          {"How much would you like to withdraw?", out},
          {kPause, " "},
          {menu, "Q"}};
}

Script Stable(const char* key, const std::string& menu) {
  return {{"Oak Vault Menu", key}, {menu, "D"}, {kPause, " "}, {menu, "W"}, {kPause, " "}, {menu, "Q"}};
}

Scenario Returning() {
  Scenario s{"returning", true, {{kMore, " "}, {kPause, " "}, {"Oak Vault Menu", "I"}, {kPause, " "}}};
  for (const Script& part : {Cache("M", "Gold Cache Menu", "100\r", "40\r"),
                             Cache("G", "Gem Cache Menu", "7\r", "3\r"),
                             Stable("F", "Fairy Stables Menu"), Stable("H", "Horse Stables Menu"),
                             Stable("N", "Nursery Menu")}) {
    s.script.insert(s.script.end(), part.begin(), part.end());
  }
  s.script.push_back({"Oak Vault Menu", "Q"});
  return s;
}

Scenario Declining() { return {"declining", false, {{"Y/n", "N"}, {kPause, " "}}}; }

Scenario Opening() {
  return {"opening", false, {{"Y/n", "Y"}, {kPause, " "}, {"Oak Vault Menu", "N"}, {"Nursery Menu", "D"},
                             {kPause, " "}, {"Nursery Menu", "Q"}, {"Oak Vault Menu", "Q"}}};
}

// Record 0 is the player: 300 gold at level 5, 30 gems, a horse and two
// children, a fairy along. A returning player's vault was last visited on
// a Sunday; the sessions run on a Monday.
const std::vector<long> kAccount = {1000, 20, 600, 3, 0, 0};

void Prepare(const VaultHost& host, const Scenario& sc) {
  host.SetPlayers({{300, kLevel, 30, 1, 2}, {77, 2, 5, 0, 1}});
  if (sc.returning) host.SetAccount("#Bob.act", kAccount);
}

struct Totals {
  long gold = 0, gems = 0, fairies = 0, horses = 0, kids = 0;
  bool operator==(const Totals&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Totals& t) {
  return o << "gold " << t.gold << ", gems " << t.gems << ", fairies " << t.fairies << ", horses "
           << t.horses << ", children " << t.kids;
}

Totals TotalsOf(const VaultHost& host) {
  Player p = host.Record(0);
  std::vector<long> a = host.Account("#Bob.act");
  a.resize(6, 0);
  std::vector<std::string> drop = DropLines(host);
  const bool fairy = drop.size() > 3 && drop[3] == "FAIRY YES";
  return {p.gold + a[0], p.gems + a[1], a[2] + (fairy ? 1 : 0), a[3] + (p.horse ? 1 : 0), p.kids + a[4]};
}

// What a caller's screens told about changes: the fee, the interest, the
// births, the children left in the nursery; and whether the whole list of
// births was seen (the welcome's key pause came after it).
struct Told {
  bool fee = false, births = false;
  long interest = 0, fairies = 0, colts = 0, nurseries = 0, withdrawals = 0;
  void Add(const std::string& text) {
    fee = fee || text.find("You hand over the 50 gold") != std::string::npos;
    size_t at = text.find("You recieved ");
    if (at != std::string::npos) {
      at += 13;
      // Colour sequences (ESC [ ... m) may stand before the number.
      while (at < text.size() && text[at] == '\x1b') at = text.find('m', at) + 1;
      interest += std::atol(text.c_str() + at);
    }
    // (The animal's name follows a colour sequence.)
    fairies += Count(text, "breeding you gained a ");
    colts += Count(text, "breeding you have gained a ");
    nurseries += Count(text, "We will take good care of your children");
    withdrawals += Count(text, "There are your children safe and sound");
    births = births || (text.find("Welcome back") != std::string::npos &&
                        text.find(kPause, text.find("Welcome back")) != std::string::npos);
  }
};

// Plays the script up to prompt `stop` (all of it when past the end),
// answering every <More> but the one that is the stop. False when the line
// closed first.
bool PlayTo(Caller& caller, const Script& script, size_t stop) {
  size_t from = 0;
  int mores = 0;
  for (size_t k = 0; k < script.size() && k <= stop; ++k) {
    const std::string& prompt = script[k].first;
    for (;;) {
      const std::string& got = caller.Received();
      size_t at = got.find(prompt, from);
      if (at != std::string::npos) {
        from = at + prompt.size();
        if (prompt == kMore) ++mores;
        break;
      }
      // A <More> on the way to another prompt is answered.
      if (Count(got, kMore) > mores && prompt != kMore) {
        ++mores;
        caller.Send(" ");
        continue;
      }
      if (!caller.ReadSome()) return false;
    }
    if (k < stop) caller.Send(script[k].second);
  }
  return true;
}

// A later session on the node, the same day, with the drop file the last
// one left (new minutes, as the host would give, unless a journal still
// waits to be finished with it): it looks in and leaves (or declines).
std::string LookIn(const VaultHost& host) {
  if (Journals(host).empty()) {
    std::string drop;
    std::vector<std::string> lines = DropLines(host);
    lines[4] = "60";
    for (const std::string& line : lines) drop += line + "\r\n";
    host.Write("INFO.1", drop);
  }
  Session s;
  s.remote = true;
  s.writeDrop = false;
  s.clockRate = kSteadyClock;
  std::string seen;
  s.caller = [&](Caller& caller) {
    const std::string& got = caller.Received();
    while (got.find("Welcome back") == std::string::npos && got.find("Y/n") == std::string::npos) {
      if (!caller.ReadSome()) return;
    }
    const bool returning = got.find("Welcome back") != std::string::npos;
    Script script = {{kPause, " "}, {"Oak Vault Menu", "Q"}};
    if (!returning) script = {{"Y/n", "N"}, {kPause, " "}};
    EXPECT_TRUE(PlayTo(caller, script, script.size()));
    caller.Drain();
    seen = got;
  };
  EXPECT_EQ(RunVault(host, s).exitCode, 0);
  return seen;
}

struct Case {
  Scenario scenario;
  size_t prompt;
  Ending ending;
};

void Explore(const Case& c) {
  const Script& script = c.scenario.script;
  SCOPED_TRACE(std::string(c.scenario.name) + ", ended at prompt " + std::to_string(c.prompt) + " \"" +
               script[c.prompt].first + "\"");
  VaultHost host;
  Prepare(host, c.scenario);
  Session s;
  s.remote = true;
  s.fairy = true;
  s.clockRate = kSteadyClock;
  if (c.ending == Ending::TimeLimit) {
    s.minutes = 1;      // two real seconds
    s.clockRate = 30;
  }
  if (c.ending == Ending::KeyboardTimeout) s.clockRate = 120;   // 180 seconds in 1.5
  // The sysop's keyboard is a FIFO the test types F10 into at the prompt;
  // the test's own end keeps it open for writing.
  const std::string keys = host.Path("sysop-keys");
  int sysop = -1;
  if (c.ending == Ending::SysopF10) {
    EXPECT_EQ(mkfifo(keys.c_str(), 0600), 0);
    sysop = open(keys.c_str(), O_RDWR | O_CLOEXEC);
    s.env = {"PC_KEYBOARD=" + keys};
  }
  // The totals before are read before the program starts: it pays the
  // day's interest and saves without waiting for any input. The fairy
  // along comes with the drop file the run writes.
  Totals before = TotalsOf(host);
  before.fairies += s.fairy ? 1 : 0;
  RunningVault run = StartRemote(host, s, 1);
  Told told;
  {
    Caller caller(run.callerFd);
    const bool reached = PlayTo(caller, script, c.prompt);
    switch (c.ending) {
      case Ending::Hangup: caller.Hangup(); break;
      case Ending::SysopF10:
        EXPECT_EQ(write(sysop, "\0\x44", 2), 2);   // F10
        break;
      case Ending::Terminate: kill(run.pid, SIGTERM); break;
      case Ending::Kill: kill(run.pid, SIGKILL); break;
      case Ending::TimeLimit:
      case Ending::KeyboardTimeout: break;   // the program ends the line
    }
    // The program's own endings may come a prompt early on a loaded
    // machine; the totals hold wherever the session ended.
    if (c.ending != Ending::TimeLimit && c.ending != Ending::KeyboardTimeout) {
      EXPECT_TRUE(reached) << "the prompt came";
    }
    caller.Drain();
    told.Add(caller.Received());
    if (c.ending == Ending::SysopF10) {
      EXPECT_NE(caller.Received().find("Returning TO BBS, please stAND-by...."), std::string::npos);
    }
    EXPECT_EQ(WaitVault(run), c.ending == Ending::Kill ? 128 + SIGKILL : 0);
    if (sysop >= 0) close(sysop);
  }

  // The next session finishes what a killed one left and may pay the day
  // if the first never got that far.
  Told next;
  next.Add(LookIn(host));
  const Totals after = TotalsOf(host);
  const bool opened = host.Exists("#Bob.act") && !c.scenario.returning;
  // The program's own endings fall due at any character it writes, so they
  // can cut the line that tells of a change already made (the fee, the
  // children left, the day paid): what was told was done, and at most the
  // change just before the cut was done untold. The test's endings come
  // only at a prompt, where everything done was told.
  const bool cut = c.ending == Ending::TimeLimit || c.ending == Ending::KeyboardTimeout;
  if (cut) {
    EXPECT_TRUE(opened || !told.fee);
  } else {
    EXPECT_EQ(opened, told.fee);
  }
  // Each deposit leaves all children and each withdrawal takes all back,
  // so children still in the nursery mean one deposit more than withdrawals.
  const std::vector<long> account = host.Account("#Bob.act");
  long deposits = told.nurseries;
  if (cut && account.size() > 4) {
    deposits = std::max(deposits, told.withdrawals + (account[4] > 0 ? 1 : 0));
    EXPECT_LE(deposits, told.nurseries + 1);
  }
  const long nurseryFees = c.ending == Ending::Kill ? 0 : deposits * 2 * kLevel * 5;
  // A returning player's day brings 50 gold of interest, told in this
  // session or the next (or, when cut, in neither).
  const long interest = c.scenario.returning ? 50 : 0;
  Totals want = before;
  want.gold += -(opened ? kFee : 0) - nurseryFees + interest;
  want.gems = before.gems;
  const Told& paid = told.interest != 0 ? told : next;
  if (c.scenario.returning && !(cut && told.interest + next.interest == 0)) {
    EXPECT_EQ(told.interest + next.interest, 50) << "the day's interest, once";
  }
  want.fairies += paid.fairies;
  want.horses += paid.colts;
  if (paid.births) {
    EXPECT_EQ(after, want);
  } else {
    // The births were not all shown: at least those seen, at most one per
    // animal stabled.
    EXPECT_GE(after.fairies, want.fairies);
    EXPECT_LE(after.fairies, before.fairies + kAccount[2]);
    EXPECT_GE(after.horses, want.horses);
    EXPECT_LE(after.horses, before.horses + kAccount[3]);
    want.fairies = after.fairies;
    want.horses = after.horses;
    EXPECT_EQ(after, want);
  }

  // The same day again: nothing paid twice, nothing changed.
  Told again;
  again.Add(LookIn(host));
  EXPECT_EQ(again.interest, 0);
  EXPECT_EQ(again.fairies + again.colts, 0);
  EXPECT_EQ(host.Account("#Bob.act"), account);
  EXPECT_EQ(TotalsOf(host), after);
}

const char* EndingName(Ending e) {
  switch (e) {
    case Ending::Hangup: return "Hangup";
    case Ending::SysopF10: return "SysopF10";
    case Ending::TimeLimit: return "TimeLimit";
    case Ending::KeyboardTimeout: return "KeyboardTimeout";
    case Ending::Terminate: return "Terminate";
    case Ending::Kill: return "Kill";
  }
  return "";
}

class SessionExplorer : public ::testing::TestWithParam<Ending> {};

TEST_P(SessionExplorer, EveryPromptKeepsEveryTotal) {
  std::vector<Case> cases;
  for (const Scenario& sc : {Returning(), Opening(), Declining()}) {
    // Time limit and time-out: the program ends at the last prompt reached.
    for (size_t k = 0; k < sc.script.size(); ++k) cases.push_back({sc, k, GetParam()});
  }
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) Explore(cases[i]);
    });
  }
  for (auto& t : workers) t.join();
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionExplorer,
                         ::testing::Values(Ending::Hangup, Ending::SysopF10, Ending::TimeLimit,
                                           Ending::KeyboardTimeout, Ending::Terminate, Ending::Kill),
                         [](const ::testing::TestParamInfo<Ending>& param) {
                           return std::string(EndingName(param.param));
                         });

}  // namespace
}  // namespace e2e
