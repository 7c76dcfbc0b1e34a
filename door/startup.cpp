// Start-up of a session: the command line, the drop file, local or remote
// mode, the port, the screen and the driver's exit hook.
#include "comm/ansi.h"
#include "comm/comport.h"
#include "comm/timers.h"
#include "door/hostfiles.h"
#include "door/session.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "pc/textfile.h"

std::string ProgramName = "BRINEware IGM Driver";
std::string ProgramVersion = "3.08";
std::string ModuleDir;
std::string HostDir;
std::string NodeText;
uint8_t NodeNumber = 0;
bool LocalMode = false;
bool ColorsOn = true;
ComPort* Port = nullptr;
std::string PortDriverName = "NONE";
EventTimer TimeLimit;
EventTimer ReportTimer;
EventTimer KeyboardTimeout;

pc::ExitHook SavedExitHook = nullptr;
UartState SavedPortState;

namespace {

constexpr uint16_t kInBufSize = 2048;
constexpr uint16_t kOutBufSize = 2078;
constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;

enum PortType : uint8_t { kUartPort = 1, kFossilPort = 3 };

// The directory of the running program, with its final backslash.
std::string ProgramDir() {
  std::string path = pc::ParamStr(0);
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Session seconds for the drop file's minutes: at most MaxMinutes; a value
// of 0 or less gives a timer that has already run out. A timer of 0 ticks
// would only expire at the next tick, so these start a minute in the past
// (kept small, so that the tick conversion cannot overflow).
int32_t SessionSeconds(int32_t minutes) {
  if (minutes > MaxMinutes) minutes = MaxMinutes;
  if (minutes <= 0) minutes = -1;
  return minutes * 60;
}

// Opens the caller's port and keeps the line as the host game left it.
void OpenCallerPort(uint8_t portIndex) {
  ComProcs.ComOpen(Port, portIndex, kInBufSize, kOutBufSize);
  uint16_t status = ComStatus;
  // Closing must not hang up on the caller, who goes back to the host game.
  if (Port != nullptr && ComOptionsSet(Port, opDropModemLines)) {
    ComClearOptions(Port, opDropModemLines);
  }
  if (status != 0 || Port == nullptr) {
    LocalLine("");
    StopLine("Async Structure was NOT initialized properly!",
             "COM" + std::to_string(portIndex + 1) + " could not be opened (is PC_COM" +
                 std::to_string(portIndex + 1) + " set?)");
    pc::Halt(0);
  }
  ComProcs.ComSaveUart(Port, SavedPortState);
  SetReplyPort(Port);
  int32_t baud = 0;
  uint8_t parity = 0, dataBits = 0, stopBits = 0;
  ComProcs.ComGetLine(Port, baud, parity, dataBits, stopBits, true);
}

}  // namespace

void LocalLine(const std::string& s) { pc::ConWriteLine(s); }

void StopLine(const std::string& s, const std::string& detail) {
  LocalLine(s);
  pc::EndMessage("OakVault: " + s + (detail.empty() ? "" : ": " + detail));
}

void UsageMessage() {
  if (pc::ParamStr(1) == "--help" || pc::ParamStr(1) == "-h") {
    // Asked for: the usage on standard output, and no screen of its own.
    pc::EndMessage("usage: OakVault NODE VALEDIR", true);
    pc::EndMessage("  " + ProgramName + " " + ProgramVersion +
                       ", started by Vale with the node number and Vale's directory;", true);
    pc::EndMessage("  its line in 3RDPARTY.DAT: <module directory>OakVault.exe * <Vale's directory>",
                   true);
    pc::Halt(0);
  }
  pc::ClrScr();
  pc::EndMessage("OakVault: One or more of the required param strings are missing: "
                 "usage OakVault NODE VALEDIR");
  LocalLine("**** One or more of the required param strings are missing!!!! ****");
  LocalLine("Make sure the following lines are in your 3RDPARTY.DAT file.");
  LocalLine("Proper usage for this file is :");
  LocalLine(ProgramName + " * C:\\VALEs\\Directory");
  LocalLine("");
  pc::Delay(1500);
  pc::Halt(0);
}

void DriverStart() {
  ModuleDir = ProgramDir();
  if (pc::ParamCount() < 2) UsageMessage();

  NodeText = pc::ParamStr(1);
  int32_t node = 0;
  if (!pc::ParseNumber(NodeText, node) || node < 0 || node > kMaxNode) {
    pc::EndMessage("OakVault: the node \"" + NodeText + "\" is not a number from 0 to " +
                   std::to_string(kMaxNode));
    pc::Halt(0);
  }
  NodeNumber = static_cast<uint8_t>(node);

  HostDir = AddBackslash(pc::ParamStr(2));
  PlayerFilePath = HostDir + "PLAYER.DAT";
  DropFilePath = HostDir + "INFO." + NodeText;

  DetectEnvironment();
  int mode = pc::LastMode();
  pc::TextMode(mode == 2 || mode == 7 ? 2 : 3);
  StartTimerSecs(KeyboardTimeout, KeyboardTimeoutSecs);
  pc::ClrScr();
  pc::Window(1, 1, 80, 24);

  // From here on every end of the program shuts the driver down.
  SavedExitHook = pc::ExitProc;
  pc::ExitProc = DriverExitHook;
  pc::StopProc = DriverStopRequest;

  pc::TextColor(kDefaultForeground);
  pc::TextBackground(kDefaultBackground);
  ReadDropFile();

  PortType portType = DropInfo.UseFossil ? kFossilPort : kUartPort;
  int32_t secs = SessionSeconds(DropInfo.MinutesLeft);
  StartTimerSecs(TimeLimit, secs);
  StartTimerSecs(ReportTimer, secs);

  if (DropInfo.GraphicsMode == 1) {
    ColorsOn = false;
  } else {
    DropInfo.GraphicsMode = 3;
    ColorsOn = true;
  }

  if (portType == kUartPort) {
    InstallUartProcs();
    PortDriverName = "UART";
  } else {
    InstallFossilProcs();
    PortDriverName = "Fossil";
  }

  uint8_t commPort = DropInfo.CommPort;
  if (commPort == 0) {
    LocalMode = true;
  } else if (commPort > 8) {
    pc::EndMessage("OakVault: the drop file names COM port " + std::to_string(commPort) +
                   "; ports are 0 (local) to 8");
    pc::Halt(0);
  }

  if (!LocalMode) {
    OpenCallerPort(commPort - 1);
  } else if (!pc::KeyboardPresent()) {
    // Nobody could ever press a key: the session would wait for ever.
    StopLine("No keyboard for a local session!",
             "run it on a terminal, or give its keys in PC_KEYBOARD");
    pc::Halt(0);
  } else {
    DropInfo.GraphicsMode = 3;  // the local screen always understands colour
  }

  CurrentForeground = kDefaultForeground;
  CurrentBackground = kDefaultBackground;
  SetForeground(kDefaultForeground);
  SetBackground(kDefaultBackground);
  StartupBox();

  if (NodeNumber == 0) NodeNumber = 1;
  StartTimerSecs(KeyboardTimeout, KeyboardTimeoutSecs);
  CheckDesqviewApi();
  RefreshCountdown = StatusRefreshInterval;
}
