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
