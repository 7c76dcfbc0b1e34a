// Settings one room reads that another room owns.
#pragma once

namespace pc {

// True when a PC_COMn setting makes standard input/output the caller's
// line (the console is then headless). Reads the settings directly.
bool SerialUsesStdio();

}  // namespace pc
