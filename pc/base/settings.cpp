// The settings table and the reading of the environment behind it.
#include "pc/settings.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace pc {
namespace {

// Answers what a PC_* environment variable holds and describes each one for display. The constant
// table below is indexed by the enum's number, so a lookup is a plain array access with no search.
// A value request goes from the id to its row, takes the name there, fills in the last letter for
// a family, and asks the environment afresh, as nothing is cached. Values come back as raw text;
// the check column is wording for a reader and enforces nothing here.
constexpr SettingInfo kTable[] = {
    {Setting::kConsole, "PC_CONSOLE", "none: a headless console", "the terminal",
     "any other value: the terminal"},
    {Setting::kKeyboard, "PC_KEYBOARD", "a file or FIFO of the headless console's keys", "none",
     "one that cannot be opened stops the program"},
    {Setting::kScreen, "PC_SCREEN", "where the screen is written at the end and on SIGUSR1",
     "none", "one that cannot be written is left out"},
    {Setting::kConsoleLog, "PC_CONSOLE_LOG", "where the local console's characters are appended",
     "none", "one that cannot be written is left out"},
    {Setting::kDrive, "PC_DRIVE_X", "the directory drive X: maps to", "unmapped",
     "a missing directory is \"path not found\""},
    {Setting::kDate, "PC_DATE", "the date the machine's clock starts at", "today",
     "a date outside 1980-01-01 to 2099-12-31 stops the program"},
    {Setting::kTime, "PC_TIME", "the time of day the machine's clock starts at", "now",
     "a time that is not HH:MM or HH:MM:SS stops the program"},
    {Setting::kClockRate, "PC_CLOCK_RATE", "how many times faster than real time the clock runs",
     "1", "a value that is not a rate from 0.001 to 100000 stops the program"},
    {Setting::kHeap, "PC_HEAP", "the heap limit in bytes", "none",
     "a value that is not a number is left out"},
    {Setting::kDosVersion, "PC_DOS_VERSION", "the DOS version (M.mm)", "6.22",
     "a value that is not a version is left out"},
    {Setting::kTrueDosVersion, "PC_TRUE_DOS_VERSION", "the true DOS version (M.mm)",
     "the DOS version", "a value that is not a version is left out"},
    {Setting::kDesqview, "PC_DESQVIEW", "1: DESQview is present", "absent",
     "any other value: absent"},
    {Setting::kWindows, "PC_WINDOWS", "the AL answer to INT 2Fh AX=1600h", "0: no Windows",
     "a value that is not a version is left out"},
    {Setting::kCom, "PC_COMn", "the connection COM port n (1..8) is wired to",
     "not wired: the port has no UART",
     "a line that cannot be opened or an unknown option stops the program"},
    {Setting::kUart, "PC_UART", "the UART type of the wired ports", "16550A",
     "an unknown type stops the program"},
    {Setting::kWebDir, "PC_WEB_DIR", "where a web line's page is", "web/ beside the program",
     "a page that is missing is reported when the line opens"},
    {Setting::kFaultAt, "PC_FAULT_AT", "the DOS file call at which the process kills itself",
     "none", "a value that is not a number is 0: none"},
    {Setting::kFaultTrace, "PC_FAULT_TRACE", "where each DOS file call is appended", "none",
     "one that cannot be written is left out"},
    {Setting::kFossil, "PC_FOSSIL", "0: no FOSSIL driver is resident", "resident",
     "any other value: resident"},
};

// SettingOf indexes the table by the setting's number.
constexpr bool InOrder() {
  // The walk covers the rows present, so a new enumerator needs its row at the same position:
  // kDrive is number 4 and its row has index 4.
  for (int i = 0; i < int(std::size(kTable)); ++i)
    if (int(kTable[i].id) != i) return false;
  return true;
}
static_assert(InOrder(), "the settings table is in the order of Setting");

// The result points into the environment's own storage: callers must not free it, and a later
// change to that variable may invalidate it. A variable set to nothing counts as unset.
const char* Read(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v && *v ? v : nullptr;
}

}  // namespace

std::span<const SettingInfo> SettingTable() { return kTable; }

const SettingInfo& SettingOf(Setting id) { return kTable[int(id)]; }

const char* SettingValue(Setting id) { return Read(SettingOf(id).name); }

const char* SettingValue(Setting id, int member) {
  std::string name = SettingOf(id).name;
  // The placeholder is the name's last character, so one assignment makes the member's name: kCom
  // with 2 turns PC_COMn into PC_COM3, kDrive with 'C' turns PC_DRIVE_X into PC_DRIVE_C. The
  // member's range is the caller's duty.
  name.back() = id == Setting::kCom ? char('1' + member) : char(member);
  return Read(name);
}

bool SerialUsesStdio() {
  for (int i = 0; i < 8; ++i) {
    const char* v = SettingValue(Setting::kCom, i);
    // Five matching characters prove v[5] is readable, at worst the terminator. Testing it accepts
    // "stdio" and "stdio,..." but not a longer word such as "stdiox".
    if (v && std::strncmp(v, "stdio", 5) == 0 && (v[5] == 0 || v[5] == ',')) return true;
  }
  return false;
}

}  // namespace pc
