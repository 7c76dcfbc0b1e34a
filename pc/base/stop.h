// The end of the program as every room of the machine meets it: a setting
// that cannot be honoured, and a stop request (a signal) taken at a wait.
// The machine on top (pc/hardware) carries them out.
#pragma once
#include <string>

namespace pc {

// A PC_ setting that cannot be honoured: the message on standard error,
// the console and the lines given back, exit code 1.
[[noreturn]] void SettingError(const std::string& what);

// Takes a waiting stop request (SIGTERM, SIGINT, SIGHUP): by StopProc or
// Halt(0). The machine's waits and the wait for a caller call it.
void CheckStopRequest();

}  // namespace pc
