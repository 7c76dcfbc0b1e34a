// The local ANSI emulator: shows on the local console what the caller's
// terminal shows, by interpreting the ANSI sequences in the output stream.
#pragma once
#include <cstdint>

struct ComPort;

using AnsiHook = void (*)();
using AnsiReplyHook = void (*)(ComPort* port, char ch);

extern AnsiHook AnsiClearHook;     // form feed, ESC [2J
extern AnsiHook AnsiBellHook;      // BEL
extern AnsiReplyHook ReplyHook;    // device status report, a character at a time
extern ComPort* ReplyPort;

void AnsiWriteChar(ComPort* port, char ch);
void SetReplyPort(ComPort* port);
void AnsiReset();

// Default hooks, set by the library's start-up.
void AnsiDefaultClear();
void AnsiDefaultBell();
