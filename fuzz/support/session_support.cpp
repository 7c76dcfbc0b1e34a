// The host directory of a fuzzed session and the run of the program with
// a caller on a socket pair.
#include "support/session_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "module/vault_internal.h"
#include "support/files_support.h"

namespace sessfuzz {
namespace {

using fuzzfiles::ReadFile;
using fuzzfiles::WriteFile;

// The machine clock runs this much faster than real time, so the second
// a forced exit waits and the start-up pauses cost little, while the
// keyboard time-out (180 s) and the time limit stay minutes away.
constexpr const char* kClockRate = "300";
// Milliseconds without output, with every typed byte read by the program
// and the program asleep in its key wait, after which it counts as waiting
// for a key.
constexpr int kQuietMs = 15;
constexpr int kPromptDeadlineMs = 20000;   // start-up to the first prompt
constexpr int kSessionDeadlineMs = 20000;  // the typing and its answers
constexpr int kEndDeadlineMs = 10000;      // hang-up to the program's end

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

std::string Crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::string RateText(int halves) {
  std::string whole = std::to_string(std::abs(halves) / 2);
  return (halves < 0 ? "-" : "") + whole + (halves % 2 != 0 ? ".5" : "");
}

void RemoveHostFiles() {
  for (const std::string& name : HostFiles()) unlink((HostDir() + "/" + name).c_str());
}

// A descriptor moved to 10 or above, close-on-exec, so that the program's
// 1, 2 and 3 can be set from it.
int HighFd(int fd) {
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  Check(high >= 0, "moving a descriptor");
  return high;
}

pid_t Spawn(const char* program, const StartState& s, int lineFd, int outFd, int errFd) {
  std::vector<std::string> env = {
      "PATH=/usr/bin:/bin",
      "PC_CONSOLE=none",
      "PC_COM1=fd:3",
      "PC_CONSOLE_LOG=" + WorkDir() + "/console.log",
      "PC_DATE=2024-01-" + std::to_string(7 + s.today),   // 2024-01-07 was a Sunday
      "PC_TIME=00:00:00",
      std::string("PC_CLOCK_RATE=") + kClockRate,
      // A whole session must end without a leak or a sanitizer report.
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0",
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1",
  };
  std::vector<std::string> args = {program, "1", HostDir() + "/"};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  posix_spawn_file_actions_adddup2(&fa, lineFd, 3);
  posix_spawn_file_actions_addchdir_np(&fa, HostDir().c_str());
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  Check(rc == 0, "starting OakVault");
  return pid;
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The caller's side of the line during one run.
struct Caller {
  int fd;
  std::string received;
  bool closed = false;   // the program's end of the line is gone

  // Reads what arrives within waitMs; true when something came.
  bool Pump(int waitMs) {
    if (closed) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      received.append(buf, size_t(n));
      return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) closed = true;
    return false;
  }

  // Bytes sent but not yet read by the program.
  int Unread() const {
    int n = 0;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : 0;
  }
};

// The program is asleep in poll(), where its key wait idles (and nowhere
// else while the caller reads all it sends). A program whose state cannot
// be read counts as asleep.
bool AsleepInPoll(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int tries = 0; tries < 4; ++tries) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char buf[32] = {};
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return true;
    if (std::strncmp(buf, "7 ", 2) == 0 || std::strncmp(buf, "271 ", 4) == 0) return true;
    timespec ts{0, 300000};
    nanosleep(&ts, nullptr);
  }
  return false;
}

bool PromptShown(const std::string& text) {
  return text.find("Press any key to continue.") != std::string::npos ||
         text.find("Y/n") != std::string::npos;
}

}  // namespace

void Fail(const char* what) {
  std::fprintf(stderr, "session_fuzz: %s\n", what);
  __builtin_trap();
}

const std::string& WorkDir() { return fuzzfiles::TempDir(); }

const std::string& HostDir() {
  static const std::string dir = [] {
    std::string d = WorkDir() + "/vale";
    mkdir(d.c_str(), 0700);
    return d;
  }();
  return dir;
}

std::vector<std::string> HostFiles() {
  std::vector<std::string> names;
  if (DIR* d = opendir(HostDir().c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string AccountFile(const StartState& s) { return AccountBaseName(s.name) + ".act"; }

std::string Int32Le(int32_t v) {
  std::string b(4, '\0');
  std::memcpy(b.data(), &v, 4);
  return b;
}

std::string Int16Le(int16_t v) {
  std::string b(2, '\0');
  std::memcpy(b.data(), &v, 2);
  return b;
}

std::string PlayerFile(const StartState& s) {
  std::string data;
  for (int i = 0; i < kPlayerCount; ++i) {
    std::string rec(kRecordSize, '\0');
    for (int b = 0; b < kRecordSize; ++b) rec[b] = char(b * 13 + i * 5 + 0x21);
    rec[kFlag155At] = 1;
    rec[kFlag170At] = 1;
    if (i == kPlayerIndex) {
      rec.replace(kGoldAt, 4, Int32Le(s.gold));
      rec.replace(kLevelAt, 2, Int16Le(s.level));
      rec.replace(kGemsAt, 2, Int16Le(s.gems));
      rec.replace(kHorseAt, 2, Int16Le(int16_t(s.horse)));
      rec.replace(kKidsAt, 2, Int16Le(s.kids));
    }
    data += rec;
  }
  return data;
}

std::vector<std::string> DropLines(const StartState& s) {
  return {std::to_string(kPlayerIndex), s.plainText ? "1" : "3", "RIP NO",
          s.fairyAlong ? "FAIRY YES" : "FAIRY NO", std::to_string(kMinutes), s.name,
          "Fuzzy", "Caller", "1", "38400", "7", "INTERNAL", "Vale fuzz edition",
          "CLEAN MODE OFF"};
}

void WriteHostFiles(const StartState& s) {
  RemoveHostFiles();
  const std::string dir = HostDir() + "/";
  WriteFile(dir + "PLAYER.DAT", PlayerFile(s));
  WriteFile(dir + "OV.cfg", Crlf({dir, dir}));
  WriteFile(dir + "Int.dat", Crlf({RateText(s.ratePercentHalves)}));
  WriteFile(dir + "INFO.1", Crlf(DropLines(s)));
  if (s.accountExists) {
    WriteFile(dir + AccountFile(s),
              Crlf({std::to_string(s.cachedGold), std::to_string(s.cachedGems),
                    std::to_string(s.cachedFairies), std::to_string(s.cachedHorses),
                    std::to_string(s.nurseryKids), std::to_string(s.lastVisitDay)}));
  }
}

RunOutcome RunRemoteSession(const char* program, const StartState& s, const std::string& keys) {
  const std::string logPath = WorkDir() + "/console.log";
  const std::string errPath = WorkDir() + "/stderr.txt";
  unlink(logPath.c_str());
  int sv[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
  int lineFd = HighFd(sv[1]);
  int outFd = HighFd(open("/dev/null", O_WRONLY));
  int errFd = HighFd(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  pid_t pid = Spawn(program, s, lineFd, outFd, errFd);
  close(lineFd);
  close(outFd);
  close(errFd);

  RunOutcome out;
  Caller caller{sv[0], {}};
  // What is typed before the driver has opened the port is lost: the
  // first prompt comes first.
  uint64_t deadline = NowMs() + kPromptDeadlineMs;
  while (!caller.closed && !PromptShown(caller.received) && NowMs() < deadline) caller.Pump(20);
  out.sawPrompt = PromptShown(caller.received);

  // The keys, with the program's answers read all along so it never
  // blocks on a full line; then quiet with every byte read.
  size_t sent = 0;
  deadline = NowMs() + kSessionDeadlineMs;
  bool quiet = false;
  while (!caller.closed && !quiet && NowMs() < deadline) {
    if (sent < keys.size()) {
      ssize_t n = send(caller.fd, keys.data() + sent, keys.size() - sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += size_t(n);
      caller.Pump(n > 0 ? 0 : 5);
      continue;
    }
    if (s.hangupAfterMs >= 0) {
      for (uint64_t end = NowMs() + uint64_t(s.hangupAfterMs); NowMs() < end;) caller.Pump(1);
      quiet = true;
    } else if (!caller.Pump(kQuietMs)) {
      quiet = caller.Unread() == 0 && AsleepInPoll(pid);
    }
  }
  bool typed = caller.closed || quiet;

  // The hang-up: the program sees the end of the line as carrier loss.
  shutdown(caller.fd, SHUT_WR);
  deadline = NowMs() + kEndDeadlineMs;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < deadline) {
    if (!caller.Pump(5) && caller.closed) {
      timespec ts{0, 1000000};
      nanosleep(&ts, nullptr);
    }
  }
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  while (caller.Pump(0)) {
  }
  close(caller.fd);
  out.hung = done != pid || !typed || (!out.sawPrompt && !caller.closed);
  out.exitCode = ExitCode(status);
  out.received = caller.received;
  out.console = ReadFile(logPath);
  out.errors = ReadFile(errPath);
  return out;
}

}  // namespace sessfuzz
