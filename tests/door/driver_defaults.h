// The driver's output state as a fresh session has it, for tests and fuzz
// targets that run the driver's procedures without DriverStart.
#pragma once

// An empty drop file of the given graphics mode (1 plain, else ANSI),
// colours on unless plain, the status line and chat off, no colour sent yet,
// the line count at its start.
void ResetDriverDefaults(int graphicsMode);
