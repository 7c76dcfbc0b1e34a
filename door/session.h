// Links between the door driver's own files: state the parts of the driver
// share but the module has no business with.
#pragma once
#include <cstdint>
#include <string>
#include "comm/comport.h"
#include "door/door.h"
#include "pc/runtime.h"

// The exit hook that was current before DriverStart installed its own.
extern pc::ExitHook SavedExitHook;
// The port's hardware state, saved after opening and restored before closing.
extern UartState SavedPortState;

// Time-left display: calls skipped before the next look at the time, and
// the text now in the status line.
constexpr int16_t StatusRefreshInterval = 10;
extern int16_t RefreshCountdown;
extern std::string LastTimeShown;

// A remote session with its port open: the only case in which anything
// goes to the caller or the port is asked about.
inline bool Remote() { return !LocalMode && Port != nullptr; }

// A whole text as a number; anything that is not one reads as 0.
int32_t NumberOrZero(const std::string& text);

// A line on the local screen only; the caller never sees it.
void LocalLine(const std::string& s);

// ---- Host files and the save step (hostfiles.cpp, savestep.cpp) -----------
// The drop file's 14 lines as they are written, CR LF after each.
std::string DropFileText();
// The drop file's directory as its path names it (with its separator).
std::string DropFileDir();
// Where a new drop file is written before it replaces the old one: beside
// it, named after the node.
std::string DropTempPath();
// "The INFO.* file was ** NOT ** found!!!", a pause, the end (code 0).
[[noreturn]] void DropFileFailure();
// A module file's temporary name: its name without the extension, then
// ".t" and the node ("#Bob.act" on node 1 saves through "#Bob.t1").
std::string TemporaryNameFor(const std::string& dosName);
// Writes data to tempName (made anew, never through a link), flushes it,
// renames it over dosName and flushes the directory. A DOS error number.
int ReplaceWholeFile(const std::string& dosName, const std::string& tempName,
                     const std::string& data);
// DropInfo.MinutesLeft from the report timer, as the session ends.
void UpdateMinutesLeft();
