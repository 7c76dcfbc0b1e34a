// The door driver: the session between the program and the caller.
// Start-up and shutdown, forced exits, colour-coded output, input, the
// status line and the sysop's keys.
#pragma once
#include <cstdint>
#include <string>
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/hostfiles.h"
#include "pc/runtime.h"

// ---- Settings and session state -----------------------------------------
extern std::string ProgramName;     // at most 60 characters
extern std::string ProgramVersion;  // at most 10 characters
extern std::string ModuleDir;
extern std::string HostDir;
extern std::string NodeText;
extern uint8_t NodeNumber;
extern bool LocalMode;
extern bool ColorsOn;
extern ComPort* Port;
extern std::string PortDriverName;  // "NONE", "UART" or "Fossil"
extern EventTimer TimeLimit;
extern EventTimer ReportTimer;
extern EventTimer KeyboardTimeout;

constexpr uint16_t MaxMinutes = 1440;
constexpr int32_t KeyboardTimeoutSecs = 180;

// ---- Start-up and shutdown ----------------------------------------------
void DriverStart();
void DriverShutdown();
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

// ---- Saving the session (savestep.cpp) -----------------------------------
// The module's own file, saved in the same step as the player record and
// the drop file: its DOS name and its whole new text. False when the
// module has nothing to save (yet).
using SavedFileProc = bool (*)(std::string& dosName, std::string& text);
extern SavedFileProc ModuleFileProc;
// Saves the player record (once loaded), the module's file and the drop
// file (once read) as one step that a crash at any moment leaves either
// not done or, at the next start, done, for all of them at once: a journal
// OVSAVE.<node> in ModuleDir first, flushed to the disk, then the files,
// then the journal is removed. Files unchanged since this run's last step
// are left out. A failure is the drop file failure when the drop file
// could not be written, the I/O error stop otherwise; no later end of the
// run tries again.
void SaveSession();
// At start-up, before the record and the module's file are read: finishes
// this node's save step a crash left complete in its journal, or discards
// one that is not whole. A drop file the host game has rewritten since is
// left as it is (and otherwise read again once finished).
void RecoverSession();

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
void WriteLine(const std::string& s);
void ClearScreen();
void ClearToEol();
void MoveCursor(int x, int y);
void SetForeground(int color);
void SetBackground(int color);
void SetColors(int fg, int bg);
void MorePrompt();
void LocalForeground(int color);
void LocalBackground(int color);
std::string IntToText(int32_t n);

// ---- Input --------------------------------------------------------------
extern int16_t PollCount;
extern bool KeyFromRemote;

char GetKey();
char GetPrintable();
std::string ReadLine();
int32_t ReadNumber();
void PressAnyKey();
void OptionPrompt(char key, int bracketColor, int keyColor);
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
