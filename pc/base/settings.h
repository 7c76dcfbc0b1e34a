// Every PC_* setting the machine reads, in one table: its name, what it
// means, what holds while it is not set, and what makes a value unusable.
// Each room reads its own settings through SettingValue and checks them
// beside the code that uses them; an unusable value that the table says
// stops the program goes to SettingError (pc/stop.h).
#pragma once
#include <span>

namespace pc {

enum class Setting {
  kConsole, kKeyboard, kScreen, kConsoleLog, kDrive, kDate, kTime, kClockRate, kHeap,
  kDosVersion, kTrueDosVersion, kDesqview, kWindows, kCom, kUart, kWebDir, kFaultAt,
  kFaultTrace, kFossil,
};

struct SettingInfo {
  Setting id;
  const char* name;       // a family's member stands as n (PC_COMn) or X (PC_DRIVE_X)
  const char* meaning;
  const char* byDefault;  // what holds while it is unset, as the sysop's guide says
  const char* check;      // what an unusable value does
};

// The whole table, in the order of the sysop's guide.
std::span<const SettingInfo> SettingTable();
const SettingInfo& SettingOf(Setting id);

// The setting's value as the environment holds it now, or nullptr while
// it is unset or empty.
const char* SettingValue(Setting id);
// A member of a family: PC_COM1 .. PC_COM8 (member 0..7) or PC_DRIVE_A ..
// PC_DRIVE_Z (member 'A'..'Z').
const char* SettingValue(Setting id, int member);

// True when a PC_COMn setting makes standard input/output the caller's
// line (the console is then headless).
bool SerialUsesStdio();

}  // namespace pc
