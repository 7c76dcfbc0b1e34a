// UART open and close, the standard resources of COM1..COM8, the PS/2 test
// that chooses the COM3/COM4 addresses, and the UART back-end's installer.
#include "comm/timers.h"
#include "comm/uart.h"

namespace {

// The flow-control thresholds must be at least 10 and no larger than the input buffer, so the
// smallest buffer can still meet them.
constexpr uint16_t kMinBuf = 10, kMaxBuf = 65521;

// COM3/COM4 resources of a PS/2 and of an AT, copied in by the open.
constexpr uint16_t kPs2Base[2] = {0x3220, 0x3228};
constexpr uint8_t kPs2Irq[2] = {3, 3};
constexpr uint8_t kPs2Vector[2] = {0x0B, 0x0B};
constexpr uint16_t kAtBase[2] = {0x3E8, 0x2E8};
constexpr uint8_t kAtIrq[2] = {4, 3};
constexpr uint8_t kAtVector[2] = {0x0C, 0x0B};

// Takes only index 2 or 3, since index - 2 selects the row. Index 3 in mode 1 gives base 2E8h, IRQ
// 3 and vector 0Bh. Mode 2 asks the BIOS again at each open, because the mode itself is not
// changed here.
void ChooseCom34(uint8_t index) {
  bool ps2;
  switch (Com34Mode) {
    case 0: ps2 = true; break;
    case 1: ps2 = false; break;
    case 2: ps2 = IsPs2Machine(); break;
    default: return;   // set by ComSetResources: keep the tables
  }
  int k = index - 2;
  StdBaseAddr[index] = ps2 ? kPs2Base[k] : kAtBase[k];
  StdIrq[index] = ps2 ? kPs2Irq[k] : kAtIrq[k];
  StdVector[index] = ps2 ? kPs2Vector[k] : kAtVector[k];
}

// Frees both buffers (each only when allocated) and the record.
void FreePort(ComPort*& port, void* inBuf, void* outBuf, uint16_t inSize, uint16_t outSize) {
  FreeMemChecked(inBuf, inSize);
  FreeMemChecked(outBuf, outSize);
  FreePortRecord(port);
}

void FreeOpenPort(ComPort*& port) {
  // The buffer pointers and sizes are passed by value, so they outlive the record they are read
  // from.
  FreePort(port, port->InBuf, port->OutBuf, port->InBufSize, port->OutBufSize);
}

void InitRecord(ComPort* p, uint8_t* inBuf, uint16_t inSize, uint8_t* outBuf, uint16_t outSize) {
  // The record came zeroed: every flag, count, reserved field and the
  // flow-control state start at 0; only the non-zero values are set here.
  InitPortDefaults(p, uart::ComClose);
  p->IsUart = 1;
  p->InBufSize = inSize;
  p->OutBufSize = outSize;
  // Head and tail start together, and the counts tell an empty ring from a full one. The end
  // pointers lie one past the last byte, where Advance wraps.
  p->InBuf = p->InHead = p->InTail = inBuf;
  p->InEnd = inBuf + inSize;
  p->OutBuf = p->OutHead = p->OutTail = outBuf;
  p->OutEnd = outBuf + outSize;
  p->TxBuffered = 1;
}

}  // namespace

namespace uart {

// Works in stages: check sizes, allocate, probe, save the chip's state, claim the table places,
// then take over the interrupt. Each failure comes before the takeover, so freeing the memory is
// enough to undo it.
void ComOpen(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize) {
  ComStatus = ecOk;
  port = nullptr;
  if (!InRange(inSize, kMinBuf, kMaxBuf) || !InRange(outSize, kMinBuf, kMaxBuf)) {
    ComStatus = ecBadArgument;
    return;
  }
  if (!NewPortRecord(port)) {
    ComStatus = ecOutOfMemory;
    return;
  }
  // Both start null so that FreePort can tell what was allocated when the first or second request
  // fails.
  void* inBuf = nullptr;
  void* outBuf = nullptr;
  if (!GetMemChecked(inBuf, inSize) || !GetMemChecked(outBuf, outSize)) {
    ComStatus = ecOutOfMemory;
  } else if (comIndex > 7) {
    ComStatus = ecBadArgument;
  } else {
    if (comIndex == 2 || comIndex == 3) ChooseCom34(comIndex);
    port->BaseAddr = StdBaseAddr[comIndex];
    port->Vector = StdVector[comIndex];
    port->ComIndex = comIndex;
    if (!UartPresent(port->BaseAddr)) ComStatus = ecNoUart;
  }
  if (ComStatus != ecOk) {
    FreePort(port, inBuf, outBuf, inSize, outSize);
    return;
  }
  // Must come before the port is set up, since closing puts back the settings and vector recorded
  // here.
  SaveUart(port->BaseAddr, port->SavedUart);

  int entry = FreeTableEntry(1);
  int slot = 0;
  // Counting down leaves the lowest free slot in the variable: with 1 and 2 in use the result is
  // 3.
  for (int k = IsrSlotCount; k >= 1; --k)
    if (!IsrSlotUsed[k]) slot = k;
  if (entry == 0 || slot == 0) {
    ComStatus = ecNoSlot;
    FreePort(port, inBuf, outBuf, inSize, outSize);
    return;
  }
  IsrSlotUsed[slot] = true;
  port->IsrSlot = uint8_t(slot);
  port->TableSlot = uint8_t(entry);
  // The handler finds its record through PortTable, so the entry is filled before ComActivate lets
  // interrupts in.
  PortTable[entry] = port;

  InitRecord(port, static_cast<uint8_t*>(inBuf), inSize, static_cast<uint8_t*>(outBuf), outSize);
  port->NoScratch = DetectUartType(port->BaseAddr, false) == 1;
  ComGetLine(port, port->Baud, port->Parity, port->DataBits, port->StopBits, true);
  port->LineControl = 0;
  bool dtr, rts;
  ComGetModem(port, dtr, rts);
  // ComDeactivate needs the IRQ to find the mask bit, and ComActivate sets it only afterwards.
  port->Irq = StdIrq[comIndex];
  // Quiets whatever the chip was doing for its previous user; the vector is still that user's, so
  // there is nothing to restore.
  ComDeactivate(port, false);
  ComActivate(port, true);
}

void ComOpenWithLine(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                     uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                     uint16_t options) {
  ComOpen(port, comIndex, inSize, outSize);
  if (ComStatus != ecOk) return;
  ComSetLine(port, baud, parity, dataBits, stopBits);
  if (ComStatus != ecOk) {
    // The clean-up calls may change ComStatus, so the reason for the failure is kept and put back
    // at the end.
    uint16_t code = ComStatus;
    // Interrupts stop and the old vector returns before the table entry and the record go, so the
    // handler never runs on freed memory.
    ComDeactivate(port, true);
    PortTable[port->TableSlot] = nullptr;
    IsrSlotUsed[port->IsrSlot] = false;
    FreeOpenPort(port);
    ComStatus = code;
    return;
  }
  // ComActivate has set opSlavePic by now; taking the caller's options alone would lose it, and
  // the slave 8259 would not be acknowledged.
  port->Options = options | (port->Options & opSlavePic);
  bool raise = (port->Options & opRaiseLines) != 0;
  ComSetModem(port, raise, raise);
}

void ComClose(ComPort*& port) {
  ComStatus = ecOk;
  if (port == nullptr) return;
  ComDeactivate(port, false);
  if (port->Options & opRestoreUart) {
    RestoreUart(port->BaseAddr, port->SavedUart);
  } else {
    pc::SetIntVec(port->Vector, SavedVector(port->SavedUart));
    port->ModemControl &= ~kMcrOut2;
    Out(port, kMcr, port->ModemControl);
  }
  // Comes after RestoreUart, which writes the saved MCR, so dropping the lines wins when both
  // options are set.
  if (port->Options & opDropModemLines) Out(port, kMcr, 0);
  DiscardPending(port);

  if (port->ReservedFlag) {
    void* block = port->ReservedPtr;
    FreeMemChecked(block, port->InBufSize);
  }
  // Copied out because the record is freed before the entry is cleared.
  int entry = port->TableSlot;
  IsrSlotUsed[port->IsrSlot] = false;
  // The caller's variable may be the PortTable entry itself (the exit
  // procedure passes it), so the entry is cleared after the pointer.
  FreeOpenPort(port);
  PortTable[entry] = nullptr;
}

// A zero argument means "not given": a missing IRQ or vector is derived from the other, and with
// both missing the table values stay. IRQ 4 gives vector 0Ch and IRQ 10 gives 72h.
void ComSetResources(uint8_t comIndex, uint16_t baseAddr, uint8_t irq, uint8_t vector) {
  ComStatus = ecOk;
  if (comIndex > 7) {
    ComStatus = ecBadArgument;
    return;
  }
  uint8_t newIrq = StdIrq[comIndex], newVector = StdVector[comIndex];
  if (irq != 0) {
    newIrq = irq;
    if (vector == 0) newVector = uint8_t(irq < 8 ? irq + 0x08 : irq + 0x68);
  }
  if (vector != 0) {
    newVector = vector;
    // Vector 72h gives IRQ 10. A vector outside both ranges wraps to a large number, as 05h gives
    // FDh, and is refused by the check below.
    if (irq == 0) newIrq = uint8_t(vector <= 0x0F ? vector - 0x08 : vector - 0x68);
  }
  // An IRQ beyond the two interrupt controllers could never be unmasked or
  // acknowledged; refuse it before anything changes.
  if (newIrq > 15) {
    ComStatus = ecBadArgument;
    return;
  }
  if (baseAddr != 0) StdBaseAddr[comIndex] = baseAddr;
  StdIrq[comIndex] = newIrq;
  StdVector[comIndex] = newVector;
  if (comIndex == 2 || comIndex == 3) Com34Mode = 3;   // later opens keep these values
}

}  // namespace uart

bool IsPs2Machine() {
  // The BIOS model byte; values above FCh belong to the PC and XT generation, so the BIOS call is
  // not needed.
  if (pc::PeekB(0xF000, 0xFFFE) > 0xFC) return false;
  pc::Registers r;
  r.set_ah(0xC0);
  // ES:BX is cleared so that a BIOS which returns without carry but supplies no configuration
  // table can be recognised.
  r.es = 0;
  r.bx = 0;
  pc::Intr(0x15, r);
  if ((r.flags & pc::kCarryFlag) || (r.es == 0 && r.bx == 0)) return false;
  uint8_t model = pc::PeekB(r.es, r.bx + 2);
  uint8_t submodel = pc::PeekB(r.es, r.bx + 3);
  if (submodel & 0x80) return false;
  // A model below FCh counts as a PS/2. FCh is shared with the AT, so the submodel decides: 4 is
  // accepted, 3 is not.
  if (model < 0xFC) return true;
  return model == 0xFC && submodel > 3;
}

void InstallUartProcs() {
  using namespace uart;
  // The entries are matched by position. Swapping two with the same signature, such as ComActivate
  // and ComDeactivate, would still compile and call the wrong routine.
  ComProcs = ComProcTable{
      ComOpenWithLine, ComOpen,         ComClose,        ComSetLine,       ComGetLine,
      ComSetModem,     ComGetModem,     ComGetChar,      ComPeekChar,      ComPutChar,
      ComStartTransmit, ComCharReady,   ComTransmitReady, ComSendBreak,    ComActivate,
      ComDeactivate,   ComSaveUart,     ComRestoreUart,  ReportPortError,  ComLineStatus,
      ComModemStatus,  ComSetHwFlow,    ComHwFlowState,  ComSetSwFlow,     ComSwFlowState,
      ComSetFlowChars, ComBufferStatus, ComFlush,        ComSetResources,  ReadCallerWindow,
  };
}
