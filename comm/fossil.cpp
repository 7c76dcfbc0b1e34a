// The FOSSIL back-end: every port operation becomes one or two calls of
// software interrupt 14h. The resident driver keeps the buffers, the flow
// control and the line settings; the port record only mirrors them.
#include "comm/fossil.h"

#include <cstring>

#include "comm/comport.h"
#include "pc/cpu.h"

namespace {

// The speeds of codes 0..7, and baud div 10 as the code table compares it.
constexpr int32_t kCodeBaud[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The one set of values for the driver calls: filled before each call and
// read after it (the calls are not re-entrant).
pc::Registers Regs;

// Driver information block (function 1Bh).
constexpr uint16_t kInfoSize = 21;
struct DriverInfo {
  uint16_t inSize, inFree, outSize, outFree;
  uint8_t speedByte;
};

void CallDx(uint8_t ah, uint8_t al, uint16_t dx) {
  Regs.ax = uint16_t(ah << 8 | al);
  Regs.dx = dx;
  pc::Intr(0x14, Regs);
}

void Call(const ComPort* port, uint8_t ah, uint8_t al = 0) { CallDx(ah, al, port->ComIndex); }

void StoreStatus(ComPort* port) {
  port->ModemStatus = Regs.al() & FossilModemMask;
  port->LineStatus = Regs.ah() & FossilLineMask;
}

// Function 03h, with both status bytes stored; the result is AH.
uint8_t RequestStatus(ComPort* port) {
  Call(port, 0x03);
  StoreStatus(port);
  return Regs.ah();
}

DriverInfo ReadDriverInfo(const ComPort* port) {
  uint8_t block[kInfoSize];
  std::memset(block, 0xFF, sizeof block);   // a short answer leaves FFh behind
  pc::SetIntrBuffer(block, kInfoSize);
  Regs.cx = kInfoSize;
  Regs.es = 0;
  Regs.di = 0;
  Call(port, 0x1B);
  pc::SetIntrBuffer(nullptr, 0);   // the block lives on this stack frame only
  auto word = [&](int at) { return uint16_t(block[at] | block[at + 1] << 8); };
  return DriverInfo{word(8), word(10), word(12), word(14), block[18]};
}

void NotAvailable(ComPort* port) { ReportPortError(port, ecFossilNotAvailable + ecReported); }

// ---- The back-end's port operations ----

void GetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits, uint8_t& stopBits,
             bool fromDriver) {
  if (!fromDriver) {
    baud = port->Baud;
    parity = port->Parity;
    dataBits = port->DataBits;
    stopBits = port->StopBits;
    return;
  }
  // The driver tells only its speed; the framing is taken as 8N1.
  baud = FossilCodeBaud(ReadDriverInfo(port).speedByte >> 5);
  parity = 0;
  dataBits = 8;
  stopBits = 1;
}

void Close(ComPort*& port) {
  ComStatus = ecOk;
  if (port == nullptr) return;
  int entry = port->TableSlot;
  Call(port, 0x05);
  FreePortRecord(port);   // may be the PortTable entry itself
  PortTable[entry] = nullptr;
}

void Open(ComPort*& port, uint8_t comIndex, uint16_t, uint16_t) {
  ComStatus = ecOk;
  Regs.bx = 0;
  CallDx(0x04, 0, comIndex);
  if (Regs.ax != 0x1954) {
    ComStatus = ecNoFossil;
    return;
  }
  // From here on the driver stays initialised for the port, even on failure.
  if (!NewPortRecord(port)) {
    ComStatus = ecOutOfMemory;
    return;
  }
  int entry = FreeTableEntry(IsrSlotCount + 1);   // entries 1..8 are the UART's
  if (entry == 0) {
    FreePortRecord(port);
    ComStatus = ecNoSlot;
    return;
  }
  port->TableSlot = uint8_t(entry);
  PortTable[entry] = port;
  // The record came zeroed; only the non-zero values are set here.
  InitPortDefaults(port, Close);
  port->ComIndex = comIndex;
  port->Options |= FossilExtraOptions;
  port->InBufSize = 0xFFFF;
  port->OutBufSize = 0xFFFF;
  GetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
}

void SetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  ComStatus = ecOk;
  uint8_t code;
  if (baud == 0) {
    FossilBaudCode(port->Baud, code);   // a stored speed without a code gives 0
  } else if (!FossilBaudCode(baud, code)) {
    ReportPortError(port, ecBadBaud);
    return;
  }
  uint8_t parityCode;
  switch (parity) {
    case 0: parityCode = 0; break;
    case 1: parityCode = 1; break;
    case 2: parityCode = 3; break;
    default: ReportPortError(port, ecFossilParity); return;
  }
  uint8_t al = uint8_t((stopBits - 1) * 4 + parityCode * 8 + code * 32 + (dataBits - 5));
  uint16_t sent = al;   // AH = 00h
  CallDx(0x00, al, port->ComIndex & 7);
  if (Regs.ax == sent) {
    ReportPortError(port, ecFossilRefused);
    return;
  }
  if (baud != 0) port->Baud = baud;
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
}

void OpenWithLine(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity, uint8_t dataBits,
                  uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  ComStatus = ecOk;
  Open(port, comIndex, inSize, outSize);
  if (ComStatus != ecOk) return;
  SetLine(port, baud, parity, dataBits, stopBits);
  if (ComStatus != ecOk) {
    PortTable[port->TableSlot] = nullptr;
    FreePortRecord(port);   // the driver stays initialised
    return;
  }
  port->Options = options;
}

void SetModem(ComPort* port, bool dtr, bool rts) {
  Call(port, 0x06, dtr ? 1 : 0);
  port->ModemControl = uint8_t((port->ModemControl & ~0x03) | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0));
}

void GetModem(ComPort* port, bool& dtr, bool& rts) {
  NotAvailable(port);
  dtr = rts = true;
}

bool CharReady(ComPort* port) { return (RequestStatus(port) & 0x01) != 0; }

bool TransmitReady(ComPort* port) { return (RequestStatus(port) & 0x20) != 0; }

void GetChar(ComPort* port, char& ch) {
  ComStatus = ecOk;
  if (!CharReady(port)) {
    ReportPortError(port, ecNoChar + ecReported);   // ch stays as it was
    return;
  }
  Call(port, 0x02);
  if ((Regs.ah() & 0x07) == 0x07) {
    ch = char(0xFF);
    ReportPortError(port, ecFossilBadChar + ecReported);
    return;
  }
  ch = char(Regs.al());
  port->LineStatus = Regs.ah() & FossilLineMask;
}

void PutChar(ComPort* port, char ch) {
  ComStatus = ecOk;
  bool wait = (port->Options & opFossilWaitPut) != 0;
  Call(port, wait ? 0x01 : 0x0B, uint8_t(ch));
  if (!wait && Regs.ax == 0) {
    ReportPortError(port, ecBufferOverflow + ecReported);
    return;
  }
  StoreStatus(port);
}

void DoNothing(ComPort*, bool) {}
void DoNothingState(ComPort*, UartState&) {}

uint8_t LineStatus(ComPort* port) {
  RequestStatus(port);
  return port->LineStatus;
}

uint8_t ModemStatus(ComPort* port) {
  RequestStatus(port);
  return port->ModemStatus;
}

// Function 0Fh bits: 01h obey received XON/XOFF, 02h CTS/RTS, 08h send XON/XOFF.
uint8_t SwFlowBits(uint8_t swFlow) {
  return uint8_t(((swFlow & 0x02) ? 0x01 : 0) | ((swFlow & 0x01) ? 0x08 : 0));
}

void SetHwFlow(ComPort* port, bool enable, uint16_t, uint16_t, uint16_t options) {
  ComStatus = ecOk;
  if (enable && (options & 0x0A) != 0x0A) {
    ReportPortError(port, ecFossilNoRtsCts);
    return;
  }
  Call(port, 0x0F, uint8_t(SwFlowBits(port->SwFlow) | (enable ? 0x02 : 0)));
  port->HwRxLines = enable ? 1 : 0;
}

void SetSwFlow(ComPort* port, bool enable, uint16_t, uint16_t, uint16_t options) {
  ComStatus = ecOk;
  uint8_t hw = port->HwRxLines == 1 ? 0x02 : 0;
  uint8_t sw = enable ? uint8_t(options & 0xFF) : 0;
  Call(port, 0x0F, uint8_t(SwFlowBits(sw) | hw));
  port->SwFlow = sw;
}

uint8_t HwFlowState(ComPort* port) { return port->HwRxLines == 1 ? 1 : 0; }

uint8_t SwFlowState(ComPort* port) { return port->SwFlow != 0 ? 1 : 0; }

void SetFlowChars(ComPort* port, char, char, bool) { NotAvailable(port); }

void SendBreak(ComPort* port) { NotAvailable(port); }

void BufferStatus(ComPort* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                  uint16_t& outUsed) {
  DriverInfo d = ReadDriverInfo(port);
  bool oneIsEmpty = (port->Options & opFossilOneIsEmpty) != 0;
  inFree = d.inFree;
  inUsed = uint16_t(d.inSize - d.inFree);
  if (port->Options & opFossilFreeCount)
    outFree = oneIsEmpty && d.outFree == uint16_t(d.outSize - 1) ? d.outSize : d.outFree;
  else
    outFree = d.outSize != 0 && uint32_t(d.outFree) * 100 / d.outSize > 90 ? 0xFFFF : 0;
  outUsed = uint16_t(d.outSize - d.outFree);
  if (oneIsEmpty && outUsed == 1) outUsed = 0;
}

void Flush(ComPort* port, bool flushInput, bool flushOutput) {
  if (flushInput) Call(port, 0x0A);
  if (flushOutput) Call(port, 0x09);
}

void SetResources(uint8_t, uint16_t, uint8_t, uint8_t) {
  ComStatus = ecFossilNotAvailable + ecReported;   // no port to report through
}

}  // namespace

bool FossilBaudCode(int32_t baud, uint8_t& code) {
  uint16_t tens = uint16_t(baud / 10);
  for (uint8_t c = 0; c < 8; ++c) {
    if (tens == kCodeBaud[c] / 10) {
      code = c;
      return true;
    }
  }
  code = 0;
  return false;
}

int32_t FossilCodeBaud(uint8_t code) { return kCodeBaud[code & 7]; }

void InstallFossilProcs() {
  ComProcTable& t = ComProcs;
  t.ComOpenWithLine = OpenWithLine;
  t.ComOpen = Open;
  t.ComClose = Close;
  t.ComSetLine = SetLine;
  t.ComGetLine = GetLine;
  t.ComSetModem = SetModem;
  t.ComGetModem = GetModem;
  t.ComGetChar = GetChar;
  // Slots 8 (ComPeekChar) and 10 (ComStartTransmit) keep what they hold.
  t.ComPutChar = PutChar;
  t.ComCharReady = CharReady;
  t.ComTransmitReady = TransmitReady;
  t.ComSendBreak = SendBreak;
  t.ComActivate = DoNothing;
  t.ComDeactivate = DoNothing;
  t.ComSaveUart = DoNothingState;
  t.ComRestoreUart = DoNothingState;
  t.ComReportError = ReportPortError;
  t.ComLineStatus = LineStatus;
  t.ComModemStatus = ModemStatus;
  t.ComSetHwFlow = SetHwFlow;
  t.ComHwFlowState = HwFlowState;
  t.ComSetSwFlow = SetSwFlow;
  t.ComSwFlowState = SwFlowState;
  t.ComSetFlowChars = SetFlowChars;
  t.ComBufferStatus = BufferStatus;
  t.ComFlush = Flush;
  t.ComSetResources = SetResources;
  t.ComWindowSize = ReadCallerWindow;
}
