// Program start-up and every way the program ends: the exit-hook chain,
// Halt, run-time error stops and the command line.
#include "pc/runtime.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/console_front.h"
#include "pc/console_machine.h"
#include "pc/runtime_machine.h"

namespace pc {

ExitHook ExitProc = nullptr;
int ExitCode = 0;

namespace {

std::vector<std::string> args;
std::string programPath;
bool inExitChain = false;    // the chain is running: Halt only sets the code
bool inAtExit = false;       // ending through the C library's exit handlers
bool ended = false;          // the shutdowns have run
void (*shutdownMachine)() = nullptr;   // after the console's shutdown
// The first run-time error: its number stays the exit code whatever ends
// the program after it (a Halt(0) or another error in an exit hook), and
// its report is written to the local screen once the exit chain is done,
// so that the chain's own screen clear does not wipe it.
int firstError = 0;
std::string errorReport;
// End messages waiting for the sysop's terminal to be given back.
struct Waiting {
  std::string text;
  bool toStdout;
};
std::vector<Waiting> endMessages;

void WriteEndMessages() {
  for (const Waiting& m : endMessages) std::fprintf(m.toStdout ? stdout : stderr, "%s\n", m.text.c_str());
  endMessages.clear();
}

// Calls ExitProc until it is nil, clearing it before each call, so that
// each hook may put back the hook it displaced. A hook that calls Halt
// re-enters here and carries on with the remaining hooks.
void RunExitChain() {
  inExitChain = true;
  while (ExitProc != nullptr) {
    ExitHook hook = ExitProc;
    ExitProc = nullptr;
    hook();
  }
}

void Shutdowns() {
  if (ended) return;
  ended = true;
  ConsoleShutdown();
  if (shutdownMachine) shutdownMachine();
  WriteEndMessages();
}

void ReportError() {
  if (errorReport.empty() || ended) return;
  ConWriteLine(errorReport);
  errorReport.clear();
}

[[noreturn]] void EndProcess() {
  ReportError();
  Shutdowns();
  std::fflush(nullptr);
  // Calling exit() again from inside an exit handler is undefined.
  if (inAtExit) _exit(ExitCode);
  std::exit(ExitCode);
}

// Returning from main ends like Halt(0): the chain and the shutdowns run.
void AtExitHandler() {
  if (ended) return;
  inAtExit = true;
  RunExitChain();
  ReportError();
  Shutdowns();
  std::fflush(nullptr);
  if (ExitCode != 0) _exit(ExitCode);
}

std::string Dosify(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The program's own path as it was started, made absolute without
// resolving links, so that a program started through a link in another
// directory sees that directory as its own.
std::string FindProgramPath(const char* argv0) {
  std::string p = argv0 ? argv0 : "";
  if (p.find('/') == std::string::npos) {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, n) : p;
  }
  if (p[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  // Drop "." components, which DOS-style path handling would not expect.
  std::string out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i + 1);
    if (j == std::string::npos) j = p.size();
    std::string comp = p.substr(i, j - i);   // "/name"
    if (comp != "/." && comp != "/") out += comp;
    i = j;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

bool Halting() { return inExitChain || ended; }

void Halt(int code) {
  ExitCode = firstError != 0 ? firstError : code;
  RunExitChain();
  EndProcess();
}

void EndMessage(const std::string& text, bool toStdout) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  if (con::TerminalActive() && !ended) {
    endMessages.push_back({line, toStdout});
    return;
  }
  std::fflush(stdout);
  std::fprintf(toStdout ? stdout : stderr, "%s\n", line.c_str());
}

void RunError(int code) {
  std::string msg = "Runtime error " + std::to_string(code);
  EndMessage(msg);
  if (firstError == 0) {
    firstError = code;
    errorReport = msg;
  }
  Halt(code);
}

void ErrorLine(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void IoCheck(int err) {
  if (err != 0) RunError(err);
}

void RuntimeStartup(int argc, char** argv, void (*machineShutdown)()) {
  args.assign(argv, argv + argc);
  programPath = FindProgramPath(argc > 0 ? argv[0] : nullptr);
  shutdownMachine = machineShutdown;
}

void RuntimeStarted() {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(AtExitHandler);
  }
}

int ParamCount() { return args.empty() ? 0 : int(args.size()) - 1; }

std::string ParamStr(int i) {
  if (i == 0) return Dosify(programPath);
  if (i < 0 || i >= int(args.size())) return "";
  return args[i];
}

}  // namespace pc
