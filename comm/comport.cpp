// The shared pieces of the serial port library: the status word, the port
// table, the table of port operations with its default entries, error
// reporting, the wrappers the door driver calls directly, and the
// library's start-up and exit procedure.
#include "comm/comport.h"

#include <cstring>
#include <type_traits>

#include "comm/ansi.h"
#include "comm/timers.h"
#include "comm/uart.h"
#include "pc/cpu.h"
#include "pc/runtime.h"

uint16_t ComStatus = 0;
ComProcTable ComProcs = {};
ComPort* PortTable[PortTableSize + 1] = {};
bool IsrSlotUsed[IsrSlotCount + 1] = {};

namespace {

constexpr uint8_t kCom34Mode = 2;
constexpr uint16_t kStdBaseAddr[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kStdIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};
constexpr uint8_t kStdVector[8] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};

}  // namespace

uint8_t Com34Mode = kCom34Mode;
uint16_t StdBaseAddr[8] = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
uint8_t StdIrq[8] = {4, 3, 4, 3, 3, 3, 3, 3};
uint8_t StdVector[8] = {0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
const char* const ParityNames[5] = {"None", "Odd", "Even", "Mark", "Space"};
const char* const UartTypeNames[5] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};

void ComResetSettings() {
  Com34Mode = kCom34Mode;
  std::memcpy(StdBaseAddr, kStdBaseAddr, sizeof StdBaseAddr);
  std::memcpy(StdIrq, kStdIrq, sizeof StdIrq);
  std::memcpy(StdVector, kStdVector, sizeof StdVector);
}

// ---- Default entries: the operation is not available (8905). ----

namespace {

template <typename F>
struct DefaultEntry;

template <typename R, typename... A>
struct DefaultEntry<R (*)(A...)> {
  static R Call(A...) {
    ComStatus = ecNotAvailable;
    if constexpr (!std::is_void_v<R>) return R();
  }
};

template <typename F>
void SetDefault(F& slot) {
  slot = &DefaultEntry<F>::Call;
}

}  // namespace

void InstallDefaultProcs() {
  ComProcTable& t = ComProcs;
  SetDefault(t.ComOpenWithLine);
  SetDefault(t.ComOpen);
  SetDefault(t.ComClose);
  SetDefault(t.ComSetLine);
  SetDefault(t.ComGetLine);
  SetDefault(t.ComSetModem);
  SetDefault(t.ComGetModem);
  SetDefault(t.ComGetChar);
  SetDefault(t.ComPeekChar);
  SetDefault(t.ComPutChar);
  SetDefault(t.ComStartTransmit);
  SetDefault(t.ComCharReady);
  SetDefault(t.ComTransmitReady);
  SetDefault(t.ComSendBreak);
  SetDefault(t.ComActivate);
  SetDefault(t.ComDeactivate);
  SetDefault(t.ComSaveUart);
  SetDefault(t.ComRestoreUart);
  // Slot 18 (ComReportError) keeps the entry last installed.
  SetDefault(t.ComLineStatus);
  SetDefault(t.ComModemStatus);
  SetDefault(t.ComSetHwFlow);
  SetDefault(t.ComHwFlowState);
  SetDefault(t.ComSetSwFlow);
  SetDefault(t.ComSwFlowState);
  SetDefault(t.ComSetFlowChars);
  SetDefault(t.ComBufferStatus);
  SetDefault(t.ComFlush);
  SetDefault(t.ComSetResources);
  SetDefault(t.ComWindowSize);
}

// ---- Error reporting ----

void ComNoErrorHook(uint32_t, uint16_t&) {}

void ReportPortError(ComPort* port, uint16_t code) {
  ComStatus = code;
  if (port == nullptr) return;
  if (port->ErrorHook != nullptr && port->ErrorHook != ComNoErrorHook) {
    uint16_t hookCode = code;   // what the hook does to its copy stays there
    port->ErrorHook(port->ErrorHookData, hookCode);
  }
  if (port->StripErrorClass) ComStatus = ComStatus % ecReported;
}

// ---- Records and table entries shared by both back-ends' opens ----

bool NewPortRecord(ComPort*& port) {
  void* p = nullptr;
  if (!GetMemChecked(p, sizeof(ComPort))) {
    port = nullptr;
    return false;
  }
  std::memset(p, 0, sizeof(ComPort));
  port = static_cast<ComPort*>(p);
  return true;
}

void FreePortRecord(ComPort*& port) {
  void* p = port;
  FreeMemChecked(p, sizeof(ComPort));
  port = nullptr;
}

void InitPortDefaults(ComPort* port, ComCloseProc close) {
  port->XonChar = 0x11;
  port->XoffChar = 0x13;
  port->Options = DefaultPortOptions;
  port->TxIdle = 1;
  port->CloseProc = close;
  port->ErrorHook = ComNoErrorHook;
  port->ReservedFunc = [] { return false; };
}

int FreeTableEntry(int first) {
  for (int i = first; i <= PortTableSize; ++i)
    if (PortTable[i] == nullptr) return i;
  return 0;
}

// ---- Wrappers ----

void ComClearOptions(ComPort* port, uint16_t bits) {
  port->Options &= static_cast<uint16_t>(~(bits & ~ProtectedOptions));
}

bool ComOptionsSet(ComPort* port, uint16_t bits) { return (port->Options & bits) == bits; }

void ComFlushInput(ComPort* port) { ComProcs.ComFlush(port, true, false); }

void ComFlushOutput(ComPort* port) { ComProcs.ComFlush(port, false, true); }

uint8_t ComReadModem(ComPort* port, uint8_t keepMask) {
  uint8_t status;
  {
    InterruptsOff off;
    status = ComProcs.ComModemStatus(port);
    port->ModemStatus = status;
  }
  InterruptsOff off;
  port->ModemStatus &= keepMask;
  return status;
}

void ReadCallerWindow(ComPort* port, uint16_t& cols, uint16_t& rows) {
  pc::Registers r;
  r.ax = uint16_t(pc::kCallerWindowFunction << 8);
  r.dx = port->ComIndex;
  pc::Intr(0x14, r);
  if (r.cx != pc::kCallerWindowAnswer || r.bx == 0) {
    ComStatus = ecNotAvailable;
    return;
  }
  cols = r.ax;
  rows = r.bx;
  ComStatus = ecOk;
}

bool ComCarrier(ComPort* port) { return (ComReadModem(port, 0xFF) & pc::kMsrDcd) != 0; }

// ---- Start-up and exit ----

namespace {

pc::ExitHook SavedExitProc = nullptr;
bool ExitHookChained = false;

void ComExitProc() {
  pc::ExitProc = SavedExitProc;
  ExitHookChained = false;
  ComCloseAllPorts();
}

}  // namespace

void ComCloseAllPorts() {
  for (int i = 1; i <= PortTableSize; ++i) {
    if (PortTable[i] == nullptr) continue;
    if (PortTable[i]->CloseProc != nullptr) PortTable[i]->CloseProc(PortTable[i]);
    PortTable[i] = nullptr;   // a close always leaves its entry free
  }
}

void InitComLibrary() {
  AnsiReset();
  AnsiClearHook = AnsiDefaultClear;
  AnsiBellHook = AnsiDefaultBell;
  InitIsrEntries();
  InstallDefaultProcs();
  // Slot 18 holds the FOSSIL back-end's ComReportError, whose steps are
  // the ones both back-ends share.
  ComProcs.ComReportError = ReportPortError;
  for (ComPort*& entry : PortTable) entry = nullptr;
  ReplyHook = &DefaultEntry<decltype(ComProcs.ComPutChar)>::Call;
  TimerTickSource = BiosTickSource;
  // Chain in once: a second start-up must not make the hook its own successor.
  if (!ExitHookChained) {
    SavedExitProc = pc::ExitProc;
    pc::ExitProc = ComExitProc;
    ExitHookChained = true;
  }
}
