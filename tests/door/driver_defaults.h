// The driver's output state as a fresh session has it, for tests and fuzz
// targets that run the driver's procedures without DriverStart.
#pragma once

#include "comm/timers.h"

// An empty drop file of the given graphics mode (1 plain, else ANSI),
// colours on unless plain, the status line and chat off, no colour sent yet,
// the line count at its start.
void ResetDriverDefaults(int graphicsMode);

// The one reset before each in-process session of the tests and the fuzz
// targets (the machine already started): the keys drained, the machine as
// it starts, the stand-in port fresh and installed (remote) or the session
// local, the driver's defaults, the timers restarted on ticks, the screen
// cleared to the window above the status lines. Each caller then sets
// what its own runs need.
void ResetDriverSession(bool remote, int graphicsMode, TickSource ticks);
