// A remote session killed with SIGKILL at many points, also in the middle
// of its saves: PLAYER.DAT, the account file and INFO.1 are each left as
// one of the versions a whole session passes through (byte for byte), the
// other players' records are untouched, and once the next session has
// started (and finished what the killed one left in its journal) the three
// files are together one of the states the session passes through. The
// legitimate states come from an uninterrupted run of the same session
// that looks at the files at every prompt.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <tuple>

#include "e2e/vault_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Version = std::optional<std::string>;   // empty: no such file

constexpr int kRecordSize = 236;
constexpr int kPlayerIndex = 1;   // the session's player, between two others
constexpr int kGroups = 8;        // test instances the kill points are shared by

// Opening an account, a deposit and a withdrawal of gold and of gems, the
// children into the nursery, and the end with Q: files change at the fee
// (the new account) and at the end (everything).
const Script kSession = MovesScript({true, 100, 40, 20, 5, false});

// What the program may leave in the directory besides the fixture's
// files: its temporary files, when killed before the rename.
const std::set<std::string> kExpectedFiles = {
    "OV.cfg", "Int.dat", "PLAYER.DAT", "INFO.1", "#Bob.act", "keys", "console.log",
    "#Bob.t1", "INFOTMP.1", "#BOB.jnl", "OVR1.jnl", "#BOB.lck", "OVR1.lck"};

Version ReadVersion(const VaultHost& host, const std::string& name) {
  if (!host.Exists(name)) return std::nullopt;
  return host.Read(name);
}

struct Files {
  std::string players;   // all of PLAYER.DAT
  Version account, drop;
};

std::string PlayerRecordOf(const std::string& players);

// The three files of the session's player as one state.
using State = std::tuple<std::string, Version, Version>;
State StateOf(const Files& f) {
  return {PlayerRecordOf(f.players), f.account,
          f.drop ? Version(WithoutMinutes(*f.drop)) : std::nullopt};
}

Files Snapshot(const VaultHost& host) {
  return {host.Read("PLAYER.DAT"), ReadVersion(host, "#Bob.act"), ReadVersion(host, "INFO.1")};
}

std::string PlayerRecordOf(const std::string& players) {
  return players.substr(kPlayerIndex * kRecordSize, kRecordSize);
}

void Prepare(const VaultHost& host) {
  host.SetPlayers({{120, 3, 4, 0, 1}, {300, 5, 30, 0, 2}, {999, 7, 9, 1, 0}});
}

Session TheSession() {
  Session s;
  s.remote = true;
  s.record = kPlayerIndex;
  s.clockRate = 10;   // the start-up box's pause passes quickly
  return s;
}

// Write events on the session's own files in the directory (the test's
// reads make none): they tell when the program is inside a save.
class FileEvents {
 public:
  explicit FileEvents(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(),
                      IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
  }
  ~FileEvents() { close(fd_); }
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // Waits for the next event; false when none comes within half a second
  // (identical events in a row may reach the queue as one).
  bool Next() {
    for (int waited = 0; pending_ == 0; waited += 10) {
      if (waited >= 500) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) Read();
    }
    --pending_;
    return true;
  }
  // The events so far, which are then forgotten.
  int Take() {
    Read();
    int n = pending_;
    pending_ = 0;
    return n;
  }

 private:
  void Read() {
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len > 0 && kSessionFiles.count(e->name)) ++pending_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
  }

  const std::set<std::string> kSessionFiles = {"PLAYER.DAT", "INFO.1", "INFOTMP.1", "#Bob.act",
                                               "#Bob.t1"};
  int fd_;
  int pending_ = 0;
};

// Every version each file passes through in a whole session; how long the
// program took to answer each of the caller's keys, and how many write
// events on its files each answer led to.
struct Reference {
  std::string playersBefore;
  std::set<std::string> records;
  std::set<Version> accounts, drops;
  std::set<State> states;
  std::vector<Clock::duration> answerTime;
  std::vector<int> events;
};

void Add(Reference& ref, const Files& f) {
  ref.records.insert(PlayerRecordOf(f.players));
  ref.accounts.insert(f.account);
  ref.drops.insert(f.drop);
  ref.states.insert(StateOf(f));
}

Reference RunReference() {
  VaultHost host;
  Prepare(host);
  Reference ref;
  ref.playersBefore = host.Read("PLAYER.DAT");
  RunningVault run = StartRemote(host, TheSession(), 1);
  Add(ref, Snapshot(host));   // the drop file as the host wrote it
  FileEvents events(host.Dir());
  Caller caller(run.callerFd);
  Clock::time_point sent{};
  for (size_t k = 0; k < kSession.size(); ++k) {
    EXPECT_TRUE(caller.WaitForNext(kSession[k].first)) << kSession[k].first;
    // What the previous answer wrote is done once the next prompt is here.
    if (k > 0) {
      ref.answerTime.push_back(Clock::now() - sent);
      ref.events.push_back(events.Take());
    }
    Add(ref, Snapshot(host));
    caller.Send(kSession[k].second);
    sent = Clock::now();
  }
  caller.Drain();
  ref.answerTime.push_back(Clock::now() - sent);
  EXPECT_EQ(WaitVault(run), 0);
  ref.events.push_back(events.Take());
  Add(ref, Snapshot(host));

  // The session did what it should: 300 - 50 fee - 100 + 40 - 50 for the
  // two children at level 5 is 140 gold; 30 - 20 + 5 gems.
  Player p = host.Record(kPlayerIndex);
  EXPECT_EQ(p.gold, 140);
  EXPECT_EQ(p.gems, 15);
  EXPECT_EQ(p.kids, 0);
  EXPECT_EQ(host.Account("#Bob.act"), (std::vector<long>{60, 15, 0, 0, 2, 1}));
  // Before; the fee with the new account; the end.
  EXPECT_EQ(ref.accounts.size(), 3u);
  EXPECT_EQ(ref.records.size(), 3u);
  EXPECT_EQ(ref.states.size(), 3u);
  EXPECT_GT(ref.events.front(), 0) << "the new account is saved at the fee";
  EXPECT_GT(ref.events.back(), 0) << "everything is saved at the end";
  return ref;
}

// The program is killed once the answer of step `step` was sent, `event`
// write events on its files have followed, and `delay` has passed.
struct KillPoint {
  size_t step;
  int event;
  Clock::duration delay;
};

// A few fixed delays after every answer. At the answers that make the
// program save, delays spread over the time it took to answer, and kills
// just after each write event of the save, so that they land between and
// inside the writes.
std::vector<KillPoint> KillPoints(const Reference& ref) {
  using std::chrono::microseconds;
  const microseconds fixed[] = {microseconds(0), microseconds(100), microseconds(1000),
                                microseconds(5000)};
  const microseconds afterEvent[] = {microseconds(0), microseconds(20), microseconds(60),
                                     microseconds(150)};
  constexpr int kSpread = 16;
  std::vector<KillPoint> points;
  for (size_t k = 0; k < kSession.size(); ++k) {
    for (auto d : fixed) points.push_back({k, 0, d});
    if (ref.events[k] == 0) continue;
    for (int j = 1; j <= kSpread; ++j) points.push_back({k, 0, ref.answerTime[k] * j / kSpread});
    for (int e = 1; e <= ref.events[k]; ++e) {
      for (auto d : afterEvent) points.push_back({k, e, d});
    }
  }
  return points;
}

// Short waits are spun so that they are not stretched to the scheduler's
// granularity.
void WaitFor(Clock::duration d) {
  Clock::time_point until = Clock::now() + d;
  if (d > std::chrono::milliseconds(2)) {
    timespec ts{0, long(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count())};
    nanosleep(&ts, nullptr);
  }
  while (Clock::now() < until) {
  }
}

void ExpectLegitimate(const VaultHost& host, const Reference& ref) {
  const std::string players = host.Read("PLAYER.DAT");
  ASSERT_EQ(players.size(), ref.playersBefore.size());
  for (int i = 0; i * kRecordSize < int(players.size()); ++i) {
    if (i == kPlayerIndex) continue;
    EXPECT_EQ(players.substr(i * kRecordSize, kRecordSize),
              ref.playersBefore.substr(i * kRecordSize, kRecordSize))
        << "record " << i;
  }
  EXPECT_TRUE(ref.records.count(PlayerRecordOf(players))) << "the player's record is mixed";
  Version account = ReadVersion(host, "#Bob.act");
  EXPECT_TRUE(ref.accounts.count(account)) << "account file: " << account.value_or("(none)");
  Version drop = ReadVersion(host, "INFO.1");
  EXPECT_TRUE(ref.drops.count(drop)) << "drop file: " << drop.value_or("(none)");
  for (const auto& e : fs::directory_iterator(host.Dir())) {
    const std::string name = e.path().filename().string();
    // (The screen dump of the test setting has a temporary file of its own.)
    if (name.rfind("screen.txt", 0) == 0) continue;
    EXPECT_TRUE(kExpectedFiles.count(name)) << name;
  }
}

// The next visit on the node, started again without a new drop file: it
// finishes what the killed session left in its journal, finds the account
// (or offers one), changes nothing of its own, and takes the temporary
// files away. The three files are then together one state of the whole
// session.
void ExpectNextSessionStarts(const VaultHost& host, const Reference& ref) {
  Session s = TheSession();
  s.writeDrop = false;
  bool hadAccount = false;
  s.caller = [&](Caller& caller) {
    const std::string& got = caller.Received();
    while (got.find("Welcome back") == std::string::npos && got.find("Y/n") == std::string::npos) {
      if (!caller.ReadSome()) return;
    }
    hadAccount = got.find("Welcome back") != std::string::npos;
    Script script = {{"Press any key", " "},
                     {"Oak Vault Menu", "M"},
                     {"Gold Cache Menu", "Q"},
                     {"Oak Vault Menu", "Q"}};
    if (!hadAccount) script = {{"Y/n", "N"}, {"Sorry we could not help you", ""}, {"Press any key", " "}};
    EXPECT_EQ(Play(caller, script), "");
  };
  Outcome out = RunVault(host, s);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(host.Exists("#Bob.act"), hadAccount);
  EXPECT_TRUE(ref.states.count(StateOf(Snapshot(host))))
      << "the record, the account and the drop file are not one state; account: "
      << ReadVersion(host, "#Bob.act").value_or("(none)");
  EXPECT_TRUE(Journals(host).empty());
  if (hadAccount) {
    EXPECT_FALSE(host.Exists("#Bob.t1"));
  }
  EXPECT_FALSE(host.Exists("INFOTMP.1"));
  EXPECT_EQ(DropLines(host).size(), 14u);
}

class CrashSafety : public ::testing::TestWithParam<int> {};

TEST_P(CrashSafety, KilledSessionLeavesOldOrNewFiles) {
  const Reference ref = RunReference();
  ASSERT_FALSE(HasFailure());
  const std::vector<KillPoint> points = KillPoints(ref);
  for (size_t i = size_t(GetParam()); i < points.size(); i += kGroups) {
    const KillPoint& kp = points[i];
    SCOPED_TRACE("killed " +
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(kp.delay).count()) +
                 " us after write event " + std::to_string(kp.event) + " of the answer to \"" +
                 kSession[kp.step].first + "\" (step " + std::to_string(kp.step) + ")");
    VaultHost host;
    Prepare(host);
    RunningVault run = StartRemote(host, TheSession(), 1);
    FileEvents events(host.Dir());
    Caller caller(run.callerFd);
    Script before(kSession.begin(), kSession.begin() + long(kp.step));
    EXPECT_EQ(Play(caller, before), "");
    EXPECT_TRUE(caller.WaitForNext(kSession[kp.step].first));
    events.Take();
    caller.Send(kSession[kp.step].second);
    for (int e = 0; e < kp.event && events.Next(); ++e) {
    }
    WaitFor(kp.delay);
    kill(run.pid, SIGKILL);
    int code = WaitVault(run);
    caller.Hangup();
    EXPECT_TRUE(code == 128 + SIGKILL || code == 0) << code;
    ExpectLegitimate(host, ref);
    ExpectNextSessionStarts(host, ref);
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, CrashSafety, ::testing::Range(0, kGroups));

}  // namespace
}  // namespace e2e
