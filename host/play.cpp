/*
 * Plays one session of the module from start to finish: writes the drop file, runs the program as
 * a child process and prints what it changed. PlaySession keeps the player records from before the
 * run in memory and reads them again once the child has ended, so the report compares two
 * snapshots. The command comes from 3RDPARTY.DAT when that has an OakVault entry, otherwise from
 * the directory of the running executable.
 */
#include "host/play.h"

#include <sys/wait.h>
#include <unistd.h>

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

std::vector<std::string> DropLines(const PlayOptions& o) {
  return {std::to_string(o.record),
          std::to_string(o.graphics),
          "RIP NO",
          o.fairy ? "FAIRY YES" : "FAIRY NO",
          std::to_string(o.minutes),
          o.name,
          "Test",
          "Caller",
          std::to_string(o.com),
          o.com == 0 ? "0" : "38400",
          std::to_string(o.node),
          o.fossil ? "FOSSIL" : "INTERNAL",
          "Vale stand-in (valehost)",
          "CLEAN MODE OFF"};
}

int Run(const std::vector<std::string>& cmd, const std::string& cwd) {
  // Flushed so that what valehost has printed so far comes before the child's output.
  std::cout.flush();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Done in the child, so valehost's own working directory stays as it was.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    for (const std::string& s : cmd) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit leaves without running the exit handlers copied from
    // the parent.
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by signal 11 gives 139, as a shell would report it.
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

int PlaySession(const std::string& dir, const PlayOptions& o) {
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
  // Runs to the longer of the two, so a line the module added or removed shows as (none) on one
  // side.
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
