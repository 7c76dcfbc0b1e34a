// The door driver's own interface between its files: the session state and
// the operations the module has no business with. What the module uses is
// in door/door.h.
#pragma once
#include <cstdint>
#include <string>
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/door.h"
#include "door/hostfiles.h"
#include "pc/runtime.h"

// ---- Settings and session state -----------------------------------------
extern std::string NodeText;
extern uint8_t NodeNumber;
extern bool LocalMode;
extern bool ColorsOn;
extern ComPort* Port;
extern std::string PortDriverName;  // "NONE", "UART" or "Fossil"
extern EventTimer TimeLimit;
extern EventTimer ReportTimer;
extern EventTimer KeyboardTimeout;

constexpr int kMaxNode = 255;   // node numbers are 0 to this
constexpr uint16_t MaxMinutes = 1440;
constexpr int32_t KeyboardTimeoutSecs = 180;

// ---- Start-up and shutdown ----------------------------------------------
[[noreturn]] void TimeLimitExit();
[[noreturn]] void CarrierLostExit();
[[noreturn]] void KeyboardTimeoutExit();
[[noreturn]] void KickOff();
// The exit hook DriverStart installs; it runs DriverShutdown at any end.
void DriverExitHook();
// The ending shared by the three exits: the record goes back with both
// flag bytes 0, the message shows locally, and the program ends.
[[noreturn]] void ForcedExit(const std::string& message);
[[noreturn]] void UsageMessage();
// The operating system asks the session to stop (pc::StopProc while the
// driver is hooked in): a hang-up or a terminate ends it as a loss of
// carrier does, an interrupt (Ctrl-C at the sysop's terminal) as F10 does.
void DriverStopRequest(pc::StopRequest request);

// ---- Output -------------------------------------------------------------
extern uint8_t LastColor;
extern uint8_t LineCount;
extern bool MoreEnabled;
extern bool SkipRepeatedColor;  // a request for LastColor is skipped
extern bool LocalColorsOn;      // colour operations also colour the console
extern int CurrentForeground;
extern int CurrentBackground;

void PutChar(char ch);
void PutText(const std::string& s);
void WriteText(const std::string& s);
void ClearToEol();
void MoveCursor(int x, int y);
void SetForeground(int color);
void SetBackground(int color);
void SetColors(int fg, int bg);
void MorePrompt();
// The line count at which WriteLine pauses for a caller whose terminal
// shows callerRows rows (0: it did not say): after as many lines as leave
// the prompt on the last row, and never later than after 23 lines.
uint8_t MorePauseLine(uint16_t callerRows);
void LocalForeground(int color);
void LocalBackground(int color);

// ---- Input --------------------------------------------------------------
extern int16_t PollCount;
extern bool KeyFromRemote;

char GetPrintable();
std::string ReadLine();
bool ReadCallerChar(char& ch);
char ReadLocalKey();
char WaitKey();

// ---- Status line and sysop keys -----------------------------------------
extern bool StatusOn;
extern uint8_t StatusMode;
extern bool StatusRedraw;
extern bool InChat;

void StatusLine();
void TimeLeftDisplay();
char SysopKey(int n);
void SysopChat();
void ClearRows(int column, int first, int last);
void ChatNewLine(bool newLine);

// ---- Environment ----------------------------------------------------------
extern bool InOs2, InDesqview, InWindows, InWindowsNt;
extern uint8_t SliceMethod;
extern bool DesqviewApi;

void DetectEnvironment();
void GiveTimeSlice();
void StartupBox();
// The second DESQview check at the end of start-up: sets DesqviewApi.
void CheckDesqviewApi();

// ---- Links between the driver's files ---------------------------------------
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
// A message the program ends with: on the local screen, and (with detail,
// when given) as one line on standard error for whoever started it.
void StopLine(const std::string& s, const std::string& detail = "");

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
// ".t" and the node's number ("#Bob.act" on node 1, or "01", saves
// through "#Bob.t1").
std::string TemporaryNameFor(const std::string& dosName);
// Writes data to tempName (made anew, never through a link), flushes it,
// renames it over dosName and flushes the directory. A DOS error number.
int ReplaceWholeFile(const std::string& dosName, const std::string& tempName,
                     const std::string& data);
// Forgets what this run's save steps wrote (and that one failed) and lets
// go of the session's files, as at the start of a run: the next step
// writes every file again.
void ResetSaveStep();
// DropInfo.MinutesLeft from the report timer, as the session ends.
void UpdateMinutesLeft();
