#include "host/play.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "host/records.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// The last component of a DOS or host path, lower case, without ".exe".
std::string ProgramStem(const std::string& path) {
  // With no separator find_last_of gives npos, and npos + 1 is 0, so the whole string is kept.
  // C:\DOORS\OAKVAULT.EXE ends up as oakvault.
  std::string base = Lower(path.substr(path.find_last_of("\\/") + 1));
  if (base.size() > 4 && base.substr(base.size() - 4) == ".exe") base.resize(base.size() - 4);
  return base;
}

std::string BesideMe(const std::string& name) {
  std::error_code ec;
  // If the link can't be read, self is empty and the result is the bare name.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / name).string();
}

std::vector<std::string> Split(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The command line Vale would run: line 1 of the module's entry with "*"
// replaced by the node, or the OakVault beside valehost with the node and
// the directory. A DOS program path that does not exist here maps to the
// OakVault beside valehost.
std::vector<std::string> ModuleCommand(const std::string& dir, int node) {
  std::vector<std::string> lines;
  ReadLines(FindInDir(dir, "3RDPARTY.DAT"), lines);
  std::vector<std::string> cmd;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> words = Split(lines[i]);
    // The first matching line wins; blank lines have no words and are passed over.
    if (!words.empty() && ProgramStem(words[0]) == "oakvault") {
      cmd = words;
      break;
    }
  }
  if (cmd.empty()) {
    std::cout << "valehost: no OakVault entry in 3RDPARTY.DAT; running it from the build\n";
    return {BesideMe("OakVault"), std::to_string(node), dir};
  }
  for (std::string& w : cmd) {
    // Only a word that is exactly * is replaced; one that merely contains it stays.
    if (w == "*") w = std::to_string(node);
  }
  std::error_code ec;
  // access alone would accept a directory, whose execute bit means search. Only the program is
  // swapped; the entry's arguments stay.
  if (!fs::is_regular_file(cmd[0], ec) || access(cmd[0].c_str(), X_OK) != 0) {
    cmd[0] = BesideMe("OakVault");
  }
  return cmd;
}

// The caller's first and last name, after the player: the first word and
// the rest.
std::pair<std::string, std::string> CallerNames(const std::string& player) {
  size_t space = player.find(' ');
  if (space == std::string::npos) return {player, ""};
  return {player.substr(0, space), player.substr(player.find_first_not_of(' ', space))};
}

std::vector<std::string> DropLines(const PlayOptions& o) {
  auto [first, last] = CallerNames(o.name);
  return {std::to_string(o.record),
          std::to_string(o.graphics),
          "RIP NO",
          o.fairy ? "FAIRY YES" : "FAIRY NO",
          std::to_string(o.minutes),
          o.name,
          first,
          last,
          std::to_string(o.com),
          o.com == 0 ? "0" : "38400",
          std::to_string(o.node),
          o.fossil ? "FOSSIL" : "INTERNAL",
          "Vale stand-in (valehost)",
          "CLEAN MODE OFF"};
}

// The session's process, for the signals valehost passes on.
volatile pid_t session = 0;

void PassOn(int sig) {
  if (session > 0) kill(session, sig);
}

// Hands the terminal's foreground to a process group (valehost's own
// back at the end), as a shell does for the job it runs.
void GiveTerminal(pid_t group) {
  if (!isatty(STDIN_FILENO)) return;
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &old);
  tcsetpgrp(STDIN_FILENO, group);
  sigaction(SIGTTOU, &old, nullptr);
}

// The session runs in a process group of its own, in the foreground of
// the terminal when valehost has it: the keys' signals (Ctrl-C) reach the
// session alone, and a SIGTERM, SIGINT or SIGHUP sent to valehost is
// passed on to it, once. valehost waits for it in every case, and the
// session is told of a valehost that dies without passing anything on
// (SIGHUP, a loss of carrier), so no session outlives it.
int Run(const std::vector<std::string>& cmd, const std::string& cwd) {
  std::cout.flush();
  bool foreground = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    if (foreground) GiveTerminal(getpid());
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != parent) _exit(127);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& s : cmd) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  if (foreground) GiveTerminal(pid);
  session = pid;
  struct sigaction pass {}, old[3];
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  const int passed[] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) sigaction(passed[i], &pass, &old[i]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  session = 0;
  for (int i = 0; i < 3; ++i) sigaction(passed[i], &old[i], nullptr);
  if (foreground) GiveTerminal(getpgrp());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ReportRecord(const std::vector<Record>& before, const std::vector<Record>& after, int index) {
  if (index >= int(before.size()) || index >= int(after.size())) {
    std::cout << "record " << index << " is not in PLAYER.DAT\n";
    return;
  }
  const Record& a = before[index];
  const Record& b = after[index];
  bool any = false;
  for (const Field& f : KnownFields()) {
    if (GetField(a, f) != GetField(b, f)) {
      std::cout << "  " << f.name << ": " << GetField(a, f) << " -> " << GetField(b, f) << "\n";
      any = true;
    }
  }
  // Catches changes outside the known fields, but they are reported only when no known field
  // differs.
  if (!std::equal(a.bytes, a.bytes + kRecordSize, b.bytes) && !any) {
    std::cout << "  other bytes of the record changed\n";
    any = true;
  }
  if (!any) std::cout << "  record unchanged\n";
}

}  // namespace

namespace {

// What the module will miss, said before it runs: it refuses without its
// configuration, and a local session without keys could never end.
void SayWhatIsMissing(const PlayOptions& o) {
  std::error_code ec;
  std::vector<std::string> cfg;
  std::string cfgPath = FindInDir(o.cwd, "OV.cfg");
  if (!ReadLines(cfgPath, cfg) || cfg.size() < 2) {
    std::cerr << "valehost: no OV.cfg in " << o.cwd
              << ": the module will refuse to run (valehost init DIR writes one)\n";
  } else if (fs::path module = cfg[1]; module.is_absolute() && fs::is_directory(module, ec) &&
                                       !fs::exists(FindInDir(module.string(), "Int.dat"), ec)) {
    std::cerr << "valehost: no Int.dat in " << cfg[1]
              << ": the module will refuse to run (valehost init DIR writes one)\n";
  }
  const char* keys = getenv("PC_KEYBOARD");
  const char* console = getenv("PC_CONSOLE");
  bool terminal = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) &&
                  !(console && std::string(console) == "none");
  if (o.com == 0 && !terminal && !(keys && *keys))
    std::cerr << "valehost: a local session without a terminal needs its keys in PC_KEYBOARD\n";
}

}  // namespace

int PlaySession(const std::string& dir, const PlayOptions& o) {
  SayWhatIsMissing(o);
  std::string dropPath = FindInDir(dir, "INFO." + std::to_string(o.node));
  std::vector<std::string> dropBefore = DropLines(o), dropAfter;
  if (!WriteLines(dropPath, dropBefore)) {
    std::cerr << "valehost: cannot write " << dropPath << "\n";
    return 1;
  }
  std::vector<Record> before, after;
  std::string playerPath = FindInDir(dir, "PLAYER.DAT");
  ReadRecords(playerPath, before);
  std::vector<std::string> cmd = ModuleCommand(dir, o.node);
  int code = Run(cmd, o.cwd);
  ReadRecords(playerPath, after);
  ReadLines(dropPath, dropAfter);
  std::cout << "\nvalehost: " << cmd[0] << " ended with exit code " << code << "\n";
  std::cout << "PLAYER.DAT record " << o.record << " (" << o.name << "):\n";
  ReportRecord(before, after, o.record);
  std::cout << "INFO." << o.node << ":\n";
  bool any = false;
  for (size_t i = 0; i < std::max(dropBefore.size(), dropAfter.size()); ++i) {
    std::string was = i < dropBefore.size() ? dropBefore[i] : "(none)";
    std::string now = i < dropAfter.size() ? dropAfter[i] : "(none)";
    if (was != now) {
      std::cout << "  line " << i + 1 << ": " << was << " -> " << now << "\n";
      any = true;
    }
  }
  if (!any) std::cout << "  unchanged\n";
  return code;
}

}  // namespace host
