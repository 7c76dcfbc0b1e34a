// Runs one of the built programs headless in a scratch directory: keys
// from a PC_KEYBOARD file, everything written to the console collected
// through PC_CONSOLE_LOG, the exit code returned. Also small file helpers
// for the scratch tree.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tmpdir.h"

namespace headless {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Every regular file under root with its content, by relative path.
inline std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
  return files;
}

struct Result {
  int exitCode = -1;     // -1 when the program did not end by itself
  std::string console;   // every character written to the console
  std::string output;    // the program's standard output
  std::string errors;    // and its standard error
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs program with args in cwd. keys are the key presses (typed lines end
// with CR); ioDir receives the keyboard and log files. A program still
// running after a minute is hung: it is killed and reported as -1.
inline Result Run(const std::string& program, const std::vector<std::string>& args,
                  const fs::path& cwd, const std::string& keys, const fs::path& ioDir,
                  const Env& env = {}) {
  fs::create_directories(ioDir);
  const fs::path keyFile = ioDir / "keys.bin";
  const fs::path logFile = ioDir / "console.log";
  const fs::path outFile = ioDir / "stdout.txt";
  const fs::path errFile = ioDir / "stderr.txt";
  WriteFile(keyFile, keys);
  fs::remove(logFile);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("PC_", 0) != 0) envStrings.push_back(*e);
  Env all = {{"PC_CONSOLE", "none"},
             {"PC_KEYBOARD", keyFile.string()},
             {"PC_CONSOLE_LOG", logFile.string()}};
  all.insert(all.end(), env.begin(), env.end());
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);

  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  Result r;
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(cwd.c_str()) != 0 || out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(127);
    alarm(60);   // hang guard; the default action ends the program
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.exitCode = WEXITSTATUS(status);
  r.console = ReadFile(logFile);
  r.output = ReadFile(outFile);
  r.errors = ReadFile(errFile);
  return r;
}

}  // namespace headless
