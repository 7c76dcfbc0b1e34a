// What the sysop sees while a line waits for its caller. The lines call
// it; the console, a room beside them, shows it.
#pragma once
#include <string>

namespace pc {

// The wait begins: where to connect, and that the program waits, on the
// console's screen, and in one line on standard error unless the console
// draws on that terminal (a line beneath it would break its picture).
void CallerWaitBegin(const std::string& address);
// A pass of the wait: the console's screen dumps and redraws go on.
void CallerWaitPass();
// The wait is over: the screen as it was comes back.
void CallerWaitEnd();

}  // namespace pc
