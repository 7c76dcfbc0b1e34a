// The serial port library: port records, the port table, the table of port
// operations filled by one of two back-ends (a directly driven UART or a
// resident FOSSIL driver), and the global status word.
#pragma once
#include <cstdint>

// ComStatus: 0 = success; see the codes below.
extern uint16_t ComStatus;

enum : uint16_t {
  ecOk = 0,
  ecOutOfMemory = 8,
  ecNoSlot = 2900,
  ecOverrun = 2901,
  ecParity = 2902,
  ecFraming = 2903,
  ecBufferOverflow = 2921,
  ecNoChar = 2922,
  ecFossilBadChar = 2923,   // reported as 12923
  ecNoFossil = 2950,
  ecFossilRefused = 8900,
  ecBadArgument = 8901,
  ecBadBaud = 8903,
  ecFossilNoRtsCts = 8904,
  ecBadOption = 8904,       // peek position or flow options (reported as 18904)
  ecNotAvailable = 8905,
  ecNoUart = 8906,
  ecFossilParity = 8907,
  ecFossilNotAvailable = 8911,
  ecReported = 10000,      // added to the base code of reported errors
};

// Option bits of ComPort.Options.
enum : uint16_t {
  opRestoreUart = 0x0010,    // close writes the whole SavedUart back
  opDropModemLines = 0x0020, // close writes 0 to the MCR last
  opRaiseLines = 0x0040,     // ComOpenWithLine raises DTR and RTS
  opSlavePic = 0x1000,       // IRQ 8..15; protected from ComClearOptions
  opFossilWaitPut = 0x2000,
  opFossilFreeCount = 0x4000,
  opFossilOneIsEmpty = 0x8000,
};

constexpr uint16_t DefaultPortOptions = 0x0077;
constexpr uint16_t ProtectedOptions = 0x1000;

// The UART's registers and vector as saved by ComSaveUart (12 bytes).
struct UartState {
  uint8_t Bytes[12] = {};
};

struct ComPort;
using ComCloseProc = void (*)(ComPort*& port);
using ComErrorHook = void (*)(uint32_t data, uint16_t& code);
using ComReservedFunc = bool (*)();

struct ComPort {
  uint16_t BaseAddr;
  uint16_t Options;
  uint16_t InBufSize;
  uint16_t InCount;
  uint16_t OutBufSize;
  uint16_t OutCount;
  uint16_t LostCount;
  uint16_t SwStopAt;
  uint16_t SwResumeAt;
  uint16_t HwStopAt;
  uint16_t HwResumeAt;
  int32_t Baud;
  uint8_t* InBuf;
  uint8_t* InHead;
  uint8_t* InTail;
  uint8_t* InEnd;
  uint8_t* OutBuf;
  uint8_t* OutHead;
  uint8_t* OutTail;
  uint8_t* OutEnd;
  uint8_t* ReservedPtr;
  uint32_t ReservedWords[2];
  uint8_t ComIndex;
  uint8_t Vector;
  uint8_t Irq;
  uint8_t IerShadow;
  uint8_t TableSlot;
  uint8_t IsrSlot;
  uint8_t ModemStatus;
  uint8_t ModemControl;
  uint8_t LineStatus;
  uint8_t LineControl;
  uint8_t SwFlow;
  uint8_t RemoteXoff;
  uint8_t XoffSent;
  uint8_t XonChar;
  uint8_t XoffChar;
  uint8_t BreakSeen;
  uint8_t TxIdle;
  uint8_t TxBuffered;
  uint8_t TxIntOn;
  uint8_t IsUart;
  uint8_t ReservedFlag;
  uint8_t NoScratch;
  uint8_t Parity;
  uint8_t DataBits;
  uint8_t StopBits;
  uint8_t LastChar;
  uint8_t TxHold;
  uint8_t HwTxLevels;
  uint8_t HwTxMask;
  uint8_t HwRxLevels;
  uint8_t HwRxLines;
  uint8_t HwRxBlocked;
  uint8_t Reserved1;
  uint8_t StripErrorClass;
  uint8_t Reserved2;
  ComCloseProc CloseProc;
  ComErrorHook ErrorHook;
  uint32_t ErrorHookData;
  ComReservedFunc ReservedFunc;
  UartState SavedUart;
};

// The table of port operations, in slot order 0..29.
struct ComProcTable {
  void (*ComOpenWithLine)(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                          uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                          uint16_t options);
  void (*ComOpen)(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
  void (*ComClose)(ComPort*& port);
  void (*ComSetLine)(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
  void (*ComGetLine)(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                     uint8_t& stopBits, bool fromHardware);
  void (*ComSetModem)(ComPort* port, bool dtr, bool rts);
  void (*ComGetModem)(ComPort* port, bool& dtr, bool& rts);
  void (*ComGetChar)(ComPort* port, char& ch);
  void (*ComPeekChar)(ComPort* port, char& ch, uint16_t position);
  void (*ComPutChar)(ComPort* port, char ch);
  void (*ComStartTransmit)(ComPort* port);
  bool (*ComCharReady)(ComPort* port);
  bool (*ComTransmitReady)(ComPort* port);
  void (*ComSendBreak)(ComPort* port);
  void (*ComActivate)(ComPort* port, bool installVector);
  void (*ComDeactivate)(ComPort* port, bool restoreVector);
  void (*ComSaveUart)(ComPort* port, UartState& state);
  void (*ComRestoreUart)(ComPort* port, UartState& state);
  void (*ComReportError)(ComPort* port, uint16_t code);
  uint8_t (*ComLineStatus)(ComPort* port);
  uint8_t (*ComModemStatus)(ComPort* port);
  void (*ComSetHwFlow)(ComPort* port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
  uint8_t (*ComHwFlowState)(ComPort* port);
  void (*ComSetSwFlow)(ComPort* port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
  uint8_t (*ComSwFlowState)(ComPort* port);
  void (*ComSetFlowChars)(ComPort* port, char xonChar, char xoffChar, bool resume);
  void (*ComBufferStatus)(ComPort* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                          uint16_t& outUsed);
  void (*ComFlush)(ComPort* port, bool flushInput, bool flushOutput);
  void (*ComSetResources)(uint8_t comIndex, uint16_t baseAddr, uint8_t irq, uint8_t vector);
  // The caller's window (columns, rows) as the caller's terminal reported
  // it to the line; both back-ends ask the machine (ReadCallerWindow).
  // ComStatus ecNotAvailable, cols and rows untouched, when it did not.
  void (*ComWindowSize)(ComPort* port, uint16_t& cols, uint16_t& rows);
};

extern ComProcTable ComProcs;

constexpr int PortTableSize = 36;
constexpr int IsrSlotCount = 8;
extern ComPort* PortTable[PortTableSize + 1];   // entries 1..36; nil = free
extern bool IsrSlotUsed[IsrSlotCount + 1];      // entries 1..8

// Library settings (variables: ComSetResources and the COM3/COM4 choice
// change them for the rest of the run).
extern uint8_t Com34Mode;
extern uint16_t StdBaseAddr[8];
extern uint8_t StdIrq[8];
extern uint8_t StdVector[8];
extern const char* const ParityNames[5];
extern const char* const UartTypeNames[5];

// Installers.
void InstallDefaultProcs();   // every slot but 18
void InstallUartProcs();
void InstallFossilProcs();

// Wrappers and functions called directly.
void ComClearOptions(ComPort* port, uint16_t bits);
bool ComOptionsSet(ComPort* port, uint16_t bits);
void ComFlushInput(ComPort* port);
void ComFlushOutput(ComPort* port);
uint8_t ComReadModem(ComPort* port, uint8_t keepMask);
bool ComCarrier(ComPort* port);
bool IsPs2Machine();

// The library's do-nothing error hook (a port's ErrorHook at open).
void ComNoErrorHook(uint32_t data, uint16_t& code);

// The error-reporting steps both back-ends share (their ComReportError):
// ComStatus := code, the port's ErrorHook sees the code, and with
// StripErrorClass only the code mod 10000 is kept.
void ReportPortError(ComPort* port, uint16_t code);

// The window-size step both back-ends share (their ComWindowSize): INT 14h
// function A0h for the port's COM index, which the machine answers for
// every port with a line whether a FOSSIL driver is resident or not.
void ReadCallerWindow(ComPort* port, uint16_t& cols, uint16_t& rows);

// Shared by the back-ends' opens and closes: a zeroed record from the heap
// (false when the heap is exhausted), its release (the pointer becomes
// nil), and the lowest free PortTable entry from `first` to 36 (0: none).
bool NewPortRecord(ComPort*& port);
void FreePortRecord(ComPort*& port);
int FreeTableEntry(int first);
// The non-zero values both back-ends' records start with: XON/XOFF
// characters, the default options, an idle transmitter, the back-end's
// close and the library's do-nothing hooks.
void InitPortDefaults(ComPort* port, ComCloseProc close);

// Closes every port still in PortTable through its CloseProc (the body of
// the library's exit procedure).
void ComCloseAllPorts();
// Puts StdBaseAddr, StdIrq, StdVector and Com34Mode back to their initial
// values (tests start each case from them).
void ComResetSettings();

// Library start-up (after InitUtilities): resets the emulator and its
// hooks, the interrupt entry points, the default table, the port table,
// the tick source, and registers the library's exit hook.
void InitComLibrary();
