/*
 * Runs the driver in two ways. In-process tests call ResetSession, which starts the machine on the
 * first call and resets the driver's globals, then press keys through a FIFO and read the screen
 * cells. Whole runs fork this same test binary: RunScenario passes the scenario name, arguments
 * and settings in environment variables, DoorChild looks the name up in the registry that Scenario
 * objects fill, and the parent reads back files from the run's directory.
 */
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "comm/comport.h"
#include "comm/timers.h"
#include "door/session.h"
#include "driver_defaults.h"
#include "fake_port.h"
#include "pc/console.h"
#include "pc/runtime.h"

extern char** environ;

namespace harness {

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string DropFile(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> StandardDropLines() {
  return {"1", "3", "RIP NO", "FAIRY YES", "30", "Gandalf", "FIRST", "LAST",
          "0", "14400", "7", "INTERNAL", "Vale 1.0 Registered", "CLEAN MODE OFF"};
}

std::string PlayerFile(int records) {
  std::string s(size_t(records) * 236, '\0');
  // Neighbouring bytes differ by 7 modulo 256, and records start differently too: record 0 with 3,
  // record 1 with 236 * 7 + 3 = 1655, which is 119 in a byte. Data written to the wrong place
  // therefore shows.
  for (size_t i = 0; i < s.size(); ++i) s[i] = char((i * 7 + 3) & 0xFF);
  return s;
}

// F1 is 3Bh and F10 is 44h. The scan codes run on without a gap only that far, so n must be 1 to
// 10.
std::string FunctionKey(int n) { return std::string{'\0', char(0x3A + n)}; }

// ---- In-process ---------------------------------------------------------

uint32_t Ticks = 1000;
namespace {
int keyWriteFd = -1;
uint32_t TestTicks() { return Ticks; }
}  // namespace

void StartMachine() {
  static bool started = false;
  if (started) return;
  started = true;
  // The keys' FIFO lives as long as the test process.
  static TempDir dir("door_test");
  std::string fifo = dir.Path("keys");
  mkfifo(fifo.c_str(), 0600);
  setenv("PC_CONSOLE", "none", 1);
  setenv("PC_KEYBOARD", fifo.c_str(), 1);
  unsetenv("PC_SCREEN");
  unsetenv("PC_CONSOLE_LOG");
  static char prog[] = "OAKVAULT";
  char* argv[] = {prog, nullptr};
  pc::StartProgram(1, argv);
  InitUtilities();
  InitComLibrary();
  // A non-blocking open of a FIFO for writing fails while nobody has it open for reading, so this
  // comes after StartProgram, which has been given the FIFO as its keyboard.
  keyWriteFd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
}

void PressKeys(const std::string& bytes) {
  ASSERT_EQ(write(keyWriteFd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

void TypeKeysSlowly(const std::string& keys) {
  if (keys.empty()) return;
  size_t n = keys[0] == '\0' ? 2 : 1;
  std::string first = keys.substr(0, n), rest = keys.substr(n);
  // The strings are captured by value, since the hook runs after this call has returned. Each run
  // presses one key and sets the hook again for the rest, until an empty rest ends the chain.
  fake::State.whenIdle = [first, rest] {
    PressKeys(first);
    TypeKeysSlowly(rest);
  };
}

void ResetSession(bool remote, int graphicsMode) {
  StartMachine();
  Ticks = 1000;
  ResetDriverSession(remote, graphicsMode, TestTicks);
  StatusMode = 1;
  StatusRedraw = true;
  MoreEnabled = true;
  RefreshCountdown = 0;
  LastTimeShown.clear();
}

std::string ScreenRow(int row) {
  const uint16_t* cells = pc::ScreenCells();
  std::string s;
  for (int c = 0; c < pc::kScreenCols; ++c) s += char(cells[(row - 1) * pc::kScreenCols + c] & 0xFF);
  return s;
}

uint8_t ScreenAttr(int col, int row) {
  return uint8_t(pc::ScreenCells()[(row - 1) * pc::kScreenCols + (col - 1)] >> 8);
}

// ---- Child runs -----------------------------------------------------------

namespace {

// Scenario objects in other source files register during static initialization, whose order across
// files is not fixed. A static inside the function is built on first use, so the map exists for
// whichever comes first.
std::map<std::string, ScenarioFn>& Scenarios() {
  static std::map<std::string, ScenarioFn> m;
  return m;
}

constexpr char kArgSep = '\x1f';

}  // namespace

Scenario::Scenario(const char* name, ScenarioFn fn) { Scenarios()[name] = fn; }

RunResult RunScenario(const std::string& name, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& keys,
                      const std::map<std::string, std::string>& env) {
  WriteFile(dir + "/keys", keys);
  std::string joined;
  // The separator follows each argument, the last one too, so that the child can cut at each
  // separator and keep empty arguments: "1" and "C:\VALE" become two pieces, each with its own end
  // mark.
  for (const auto& a : args) joined += a + kArgSep;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    // Inherited settings of these two families are left out, so that a run depends only on the
    // ones given below.
    if (std::strncmp(*e, "PC_", 3) != 0 && std::strncmp(*e, "DOOR_", 5) != 0) vars.push_back(*e);
  }
  std::map<std::string, std::string> all = {
      {"PC_CONSOLE", "none"},
      {"PC_KEYBOARD", dir + "/keys"},
      {"PC_SCREEN", dir + "/screen"},
      {"PC_CONSOLE_LOG", dir + "/console"},
      {"PC_DRIVE_C", dir},
      {"PC_TIME", "10:00:00"},
      {"PC_CLOCK_RATE", "20"},
      {"DOOR_SCENARIO", name},
      {"DOOR_ARGS", joined},
  };
  // The caller's settings go in last and so replace a default of the same name.
  for (const auto& [k, v] : env) all[k] = v;
  for (const auto& [k, v] : all) vars.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into the strings of vars, so vars must not change between here and the
  // execve.
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string self = "/proc/self/exe";
  std::string a0 = "door_tests", a1 = "--gtest_also_run_disabled_tests",
              a2 = "--gtest_filter=DoorChild.DISABLED_Scenario";
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  std::string out = dir + "/output";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int nul = open("/dev/null", O_RDONLY);
    dup2(nul, 0);
    // Report writes to a relative path, so the child has to stand in the run's directory for its
    // result file to land there.
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  RunResult r;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and is given as -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.console = ReadFile(dir + "/console");
  r.screen = ReadFile(dir + "/screen");
  return r;
}

void Report(const std::string& line) {
  std::ofstream f("result", std::ios::app | std::ios::binary);
  f << line << "\n";
}

Host::Host() { mkdir(vale.c_str(), 0755); }

void Host::Drop(const std::string& node, const std::vector<std::string>& lines) {
  WriteFile(vale + "/INFO." + node, DropFile(lines));
}
void Host::Players(int n) { WriteFile(vale + "/PLAYER.DAT", PlayerFile(n)); }
std::string Host::Info(const std::string& node) { return ReadFile(vale + "/INFO." + node); }
std::string Host::PlayerDat() { return ReadFile(vale + "/PLAYER.DAT"); }
std::string Host::Result() { return ReadFile(dir + "/result"); }

std::set<std::string> Host::ValeFiles() {
  std::set<std::string> names;
  if (DIR* d = opendir(vale.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.insert(e->d_name);
    }
    closedir(d);
  }
  return names;
}

RunResult Host::Run(const std::string& scenario, const std::string& node, const std::string& keys,
                    const std::map<std::string, std::string>& env) {
  return RunScenario(scenario, dir, {node, "C:\\VALE"}, keys, env);
}

}  // namespace harness

// The body of every child run: starts the program as the module's main
// does and runs the scenario named in DOOR_SCENARIO.
TEST(DoorChild, DISABLED_Scenario) {
  const char* name = std::getenv("DOOR_SCENARIO");
  if (!name) GTEST_SKIP() << "runs only in a child process";
  std::vector<std::string> args = {"C:\\OV\\OAKVAULT.EXE"};
  std::string joined = std::getenv("DOOR_ARGS") ? std::getenv("DOOR_ARGS") : "";
  size_t start = 0;
  for (size_t p; (p = joined.find('\x1f', start)) != std::string::npos; start = p + 1) {
    args.push_back(joined.substr(start, p - start));
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pc::StartProgram(int(args.size()), argv.data());
  InitUtilities();
  InitComLibrary();
  ProgramName = "Vale's Oak Vault";
  ProgramVersion = "1.5";
  auto it = harness::Scenarios().find(name);
  // An unknown scenario name ends the child with 99, which the parent sees as the exit code.
  if (it == harness::Scenarios().end()) pc::Halt(99);
  it->second();
  pc::Halt(0);
}
