// The run-time library's program-level services: the exit-hook chain,
// ending the program, run-time error stops, and program start-up.
#pragma once
#include <string>

namespace pc {

// The exit-hook chain. A unit chains itself in by saving the current
// ExitProc and making its own hook current; when it runs it puts the saved
// one back, so that the next hook runs after it. At every end of the program
// the run-time calls ExitProc repeatedly (clearing it before each call)
// until it is nil: hooks run newest first.
using ExitHook = void (*)();
extern ExitHook ExitProc;
extern int ExitCode;      // the code the process ends with

// Ends the program: the exit chain runs, then the process exits with code.
// Halt called from inside an exit hook sets the code (unless a run-time
// error came first) and carries on with the rest of the chain.
[[noreturn]] void Halt(int code = 0);

// Run-time error stop: reports "Runtime error N" as an EndMessage and on
// the local console after the exit chain (whose screen clear would
// wipe it), then ends like Halt(code). The first error's number stays the
// exit code, even when an exit hook ends with Halt(0) or another error.
[[noreturn]] void RunError(int code);

// One line on standard error at once, for the sysop's log: what the
// program did about a fault that is not the caller's business.
void ErrorLine(const std::string& line);

// A message that says why the program ends, for whoever started it: one
// line on standard error (or standard output, for a help text asked for),
// beside what the local console shows. While the console draws on the
// sysop's terminal the line waits until the terminal is given back at the
// end, so that the console's restore does not wipe it; otherwise it is
// written at once.
void EndMessage(const std::string& text, bool toStdout = false);

// The I/O error stop: a DOS error number other than 0 becomes a run-time
// error of that number. Error numbers used: 2 file not found, 3 path not
// found, 5 access denied, 100 read past the end, 101 disk write error,
// 106 invalid number.
void IoCheck(int err);

// Requests from the operating system to stop: SIGTERM, SIGHUP (the line or
// the sysop's terminal went away) and SIGINT (Ctrl-C at the sysop's
// terminal). A program may take them over, as a DOS program takes over
// Ctrl-Break: StopProc then runs at the program's next wait, never inside
// the signal. Without one (nil) the program ends with Halt(0). A second
// request before the first has been dealt with ends the process at once.
enum class StopRequest { Terminate, Hangup, Interrupt };
using StopHandler = void (*)(StopRequest);
extern StopHandler StopProc;

// Program start-up: reads the PC_ settings, sets up the console, the clock
// and the serial lines, and keeps the command line. Called first thing in
// main() by each program.
void StartProgram(int argc, char** argv);

// The command line: ParamCount parameters, ParamStr(1..n); ParamStr(0) is
// the program's own path in DOS form (backslashes).
int ParamCount();
std::string ParamStr(int i);

}  // namespace pc
