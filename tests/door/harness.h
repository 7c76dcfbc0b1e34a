// Test harness of the door driver: a headless machine for in-process tests
// and whole program runs of a scenario in a child process.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/tmpdir.h"

namespace harness {

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// The drop file's 14 lines (CR LF after each), and a PLAYER.DAT of
// `records` records whose bytes are all different from their neighbours.
std::string DropFile(const std::vector<std::string>& lines);
std::vector<std::string> StandardDropLines();   // a local session
std::string PlayerFile(int records);

// A local function key as the keyboard delivers it: 0 and the scan code.
std::string FunctionKey(int n);

// ---- In-process ---------------------------------------------------------
// Starts the machine once: headless console, keys from a FIFO.
void StartMachine();
void PressKeys(const std::string& bytes);
// Presses one key (an ordinary byte, or 0 and a scan code) each time the
// fake caller's port is found idle, so that no key is typed ahead.
void TypeKeysSlowly(const std::string& keys);
// Driver state for a test: remote on the fake port or local, the graphics
// mode, status line off, long timers, a clean window of rows 1-23, and a
// tick count that moves only when the test moves it.
void ResetSession(bool remote, int graphicsMode = 3);
extern uint32_t Ticks;
// The characters of a screen row (1-based), as code page 437 bytes.
std::string ScreenRow(int row);
uint8_t ScreenAttr(int col, int row);

// ---- Whole runs in a child process ----------------------------------------
using ScenarioFn = void (*)();
struct Scenario {
  Scenario(const char* name, ScenarioFn fn);
};

struct RunResult {
  int exitCode = -1;
  std::string console;   // every character written to the local console
  std::string screen;    // the screen dump at the end (UTF-8 rows)
};

// Runs scenario `name` as the program with the command line `args`, in
// `dir` (which is drive C:), with these keys and extra PC_ settings.
RunResult RunScenario(const std::string& name, const std::string& dir,
                      const std::vector<std::string>& args, const std::string& keys = "",
                      const std::map<std::string, std::string>& env = {});

// Inside a scenario: a result line for the parent (dir/result).
void Report(const std::string& line);

// A temporary drive C: with the host game's directory C:\VALE, for whole
// runs started as "OAKVAULT <node> C:\VALE".
struct Host {
  TempDir tmp{"door_test"};
  std::string dir = tmp.Path();
  std::string vale = dir + "/VALE";
  Host();
  void Drop(const std::string& node, const std::vector<std::string>& lines);
  void Players(int n);
  std::string Info(const std::string& node);
  std::string PlayerDat();
  std::string Result();   // the scenario's Report lines
  std::set<std::string> ValeFiles();
  RunResult Run(const std::string& scenario, const std::string& node = "1",
                const std::string& keys = "", const std::map<std::string, std::string>& env = {});
};

}  // namespace harness
