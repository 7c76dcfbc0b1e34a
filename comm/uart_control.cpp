// UART control: type detection and the FIFO, saving and restoring a UART,
// activation of a port's interrupt, line and modem settings, break and the
// status functions.
#include <cstring>

#include "comm/uart.h"

namespace uart {

namespace {

// Parity 0..4, data bits 5..8 and stop bits 1..2 as LCR bits.
constexpr uint8_t kParityBits[5] = {0, kLcrParity, kLcrParity | kLcrEvenParity,
                                    kLcrParity | kLcrStickParity, kLcrParityBits};

// The divisor latch: LCR := dlabLcr (kLcrDlab set) opens it, LCR := lcrAfter
// closes it again. The callers hold interrupts off across the window.
uint16_t ReadDivisor(uint16_t base, uint8_t dlabLcr, uint8_t lcrAfter) {
  // The divisor bytes share their addresses with the data register and IER, so until the last
  // write closes the latch a data read would return part of the divisor.
  OutB(base, kLcr, dlabLcr);
  uint16_t div = InB(base, kDll);
  div |= uint16_t(InB(base, kDlm)) << 8;
  OutB(base, kLcr, lcrAfter);
  return div;
}

// The low byte goes to DLL and the high byte to DLM: 9600 baud is divisor 12, written as 12 and 0;
// 110 baud is 1047 (0417h), written as 17h and 04h.
void WriteDivisor(uint16_t base, uint8_t dlabLcr, uint16_t div, uint8_t lcrAfter) {
  OutB(base, kLcr, dlabLcr);
  OutB(base, kDll, div & 0xFF);
  OutB(base, kDlm, div >> 8);
  OutB(base, kLcr, lcrAfter);
}

// The 8259 mask register and bit of an IRQ.
void IrqMask(uint8_t irq, uint16_t& maskPort, uint8_t& bit) {
  maskPort = irq < 8 ? kPicMasterMask : kPicSlaveMask;
  // IRQ 3 gives bit 08h at the master's mask port; IRQ 10 gives 10 & 7 = 2, so bit 04h at the
  // slave's.
  bit = uint8_t(1u << (irq & 7));
}

// Reads that clear pending causes and refresh nothing else.
void DiscardRbrIir(ComPort* port) {
  In(port, kRbrThr);
  In(port, kIirFcr);
}

// LineStatus and ModemStatus read afresh, pending data and causes dropped.
void RefreshStatus(ComPort* port) {
  // These are plain assignments, where the interrupt handler ORs into LineStatus, so errors
  // gathered earlier are forgotten here.
  port->LineStatus = In(port, kLsr);
  port->ModemStatus = In(port, kMsr);
  DiscardRbrIir(port);
}

}  // namespace

void DiscardPending(ComPort* port) {
  In(port, kLsr);
  In(port, kMsr);
  DiscardRbrIir(port);
}

// All the wanted bits must be set in one read. The limit counts reads, not time, and a limit of 0
// gives false without touching the chip.
bool WaitLsr(ComPort* port, uint8_t bits, long limit) {
  for (long i = 0; i < limit; ++i)
    if ((In(port, kLsr) & bits) == bits) return true;
  return false;
}

bool UartPresent(uint16_t base) {
  uint8_t ier = InB(base, kIer), iir = InB(base, kIirFcr), mcr = InB(base, kMcr);
  // An address with no chip behind it commonly reads FFh, which has these bits set, so it is
  // refused before anything is written.
  if ((ier & kIerUnused) || (iir & kIirUnused) || (mcr & kMcrUnused)) return false;
  OutB(base, kIer, 0);
  uint8_t back = InB(base, kIer);
  // IER goes back to its old value because ComOpen calls SaveUart after this test and must record
  // what the previous user had set.
  OutB(base, kIer, ier);
  return back == 0;
}

// The answer is 0 for no UART, 1 for no scratch register, 2 for a scratch register but no FIFO
// reported, and 3 or 4 when IIR's top bits read 10 or 11 after the FIFO is switched on. ComOpen
// turns 1 into NoScratch; SaveUart and RestoreUart handle the FIFO only for 4.
uint8_t DetectUartType(uint16_t base, bool presenceTest) {
  if (presenceTest && !UartPresent(base)) return 0;
  uint8_t scratch = InB(base, kScr);
  OutB(base, kScr, 0xF0);
  if (InB(base, kScr) != 0xF0) return 1;
  OutB(base, kScr, scratch);

  // FCR can only be written, and reads at its address give IIR, so the earlier FIFO state has to
  // be taken from IIR before the write.
  uint8_t before = InB(base, kIirFcr);
  OutB(base, kIirFcr, kFcrEnable | kFcrTrigger14);
  uint8_t after = InB(base, kIirFcr);
  if ((before & kIirFifoBits) != kIirFifoBits) {   // the FIFO was off: switch it off again
    OutB(base, kIirFcr, kFcrEnable);
    OutB(base, kIirFcr, 0);
  }
  switch ((after & kIirFifoBits) >> 6) {
    case 2: return 3;
    case 3: return 4;
    default: return 2;   // 00, and 01, which no member of the family answers
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  OutB(base, kIirFcr, kFcrEnable);
  if (!enable) {
    OutB(base, kIirFcr, 0);
    return;
  }
  // The level is rounded down to a trigger the chip offers: 13 gives 8, 7 gives 4, and anything
  // below 4 gives 1.
  uint8_t trigger = level < 4    ? kFcrTrigger1
                    : level < 8  ? kFcrTrigger4
                    : level < 14 ? kFcrTrigger8
                                 : kFcrTrigger14;
  OutB(base, kIirFcr, kFcrEnable | trigger);
}

pc::FarPtr SavedVector(const UartState& s) {
  pc::FarPtr v;
  std::memcpy(&v, &s.Bytes[8], 4);
  return v;
}

// Bytes 1 to 3 hold IER, MCR and LCR, 4 and 5 the divisor, 6 the IIR of a type 4 chip, and 8 to 11
// the interrupt vector. Byte 6 and the vector are left as they were when their condition does not
// hold.
void SaveUart(uint16_t base, UartState& s) {
  s.Bytes[1] = InB(base, kIer);
  s.Bytes[2] = InB(base, kMcr);
  s.Bytes[3] = InB(base, kLcr);
  {
    InterruptsOff off;
    uint16_t div = ReadDivisor(base, s.Bytes[3] | kLcrDlab, s.Bytes[3]);
    s.Bytes[4] = div & 0xFF;
    s.Bytes[5] = div >> 8;
  }
  // Detection switches off a FIFO that it found off, so this later IIR read still shows the state
  // before the save.
  if (DetectUartType(base, false) == 4) s.Bytes[6] = InB(base, kIirFcr);
  for (int i = 0; i < 8; ++i) {
    if (StdBaseAddr[i] != base) continue;
    pc::FarPtr v = pc::GetIntVec(StdVector[i]);
    std::memcpy(&s.Bytes[8], &v, 4);
  }
}

void RestoreUart(uint16_t base, const UartState& s) {
  OutB(base, kIer, s.Bytes[1]);
  OutB(base, kMcr, s.Bytes[2]);
  {
    InterruptsOff off;
    // Closing the latch with the saved LCR also restores the framing, so no separate LCR write
    // follows.
    WriteDivisor(base, s.Bytes[3] | kLcrDlab, uint16_t(s.Bytes[4] | (s.Bytes[5] << 8)), s.Bytes[3]);
  }
  if (DetectUartType(base, false) == 4) {
    // IIR tells only whether the FIFO was on, not its trigger level, so a FIFO that was on comes
    // back with level 8.
    if ((s.Bytes[6] & kIirFifoBits) == kIirFifoBits)
      SetFifo(base, true, 8);
    else
      SetFifo(base, false, 0);
  }
  for (int i = 0; i < 8; ++i)
    if (StdBaseAddr[i] == base) pc::SetIntVec(StdVector[i], SavedVector(s));
}

void ComSaveUart(ComPort* port, UartState& state) { SaveUart(port->BaseAddr, state); }

void ComRestoreUart(ComPort* port, UartState& state) {
  RestoreUart(port->BaseAddr, state);
  RefreshStatus(port);
}

// The vector is set before the mask bit is cleared and before OUT2, which gates the UART's
// interrupt onto the PC's bus, is raised. In another order a request could reach the previous
// handler.
void ComActivate(ComPort* port, bool installVector) {
  InterruptsOff off;
  port->IerShadow = kIerNoTx;
  Out(port, kIer, 0);
  Out(port, kIer, kIerNoTx);
  RefreshStatus(port);

  port->Irq = StdIrq[port->ComIndex];
  uint16_t maskPort;
  uint8_t bit;
  IrqMask(port->Irq, maskPort, bit);
  // ServePort reads opSlavePic to decide whether the slave 8259 needs its own end of interrupt
  // besides the master's.
  if (port->Irq < 8)
    port->Options &= ~opSlavePic;
  else
    port->Options |= opSlavePic;
  if (installVector) pc::SetIntVec(port->Vector, IsrEntry[port->IsrSlot]);
  pc::OutPort(maskPort, pc::InPort(maskPort) & ~bit);
  if (port->Irq >= 8) pc::OutPort(kPicMasterMask, pc::InPort(kPicMasterMask) & ~kPicCascadeBit);

  port->ModemControl = In(port, kMcr) | kMcrOut2;
  Out(port, kMcr, port->ModemControl);
  // TxIdle lets the next ComPutChar start the transmitter itself, and TxIntOn agrees with the IER
  // value written above, which leaves the transmit interrupt off.
  port->TxIdle = 1;
  port->TxIntOn = 0;
}

// Takes the port off the bus first, then disables and drops its causes, masks the IRQ, and only
// then gives the vector back. It relies on Irq being set, which ComOpen does beforehand.
void ComDeactivate(ComPort* port, bool restoreVector) {
  InterruptsOff off;
  port->ModemControl &= ~kMcrOut2;
  Out(port, kMcr, port->ModemControl);
  Out(port, kIer, 0);
  DiscardPending(port);
  uint16_t maskPort;
  uint8_t bit;
  IrqMask(port->Irq, maskPort, bit);
  pc::OutPort(maskPort, pc::InPort(maskPort) | bit);   // the cascade line stays open
  if (restoreVector) pc::SetIntVec(port->Vector, SavedVector(port->SavedUart));
}

// A baud of 0 keeps the current speed and changes only the framing. A speed out of range returns
// before the framing is touched, so a refused call leaves the line as it was.
void ComSetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits) {
  ComStatus = ecOk;
  // Framing values with no LCR encoding are refused before anything changes.
  if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    ComStatus = ecBadArgument;
    return;
  }
  if (baud != 0) {
    if (baud < 110 || baud > 115200) {
      ReportPortError(port, ecBadBaud + ecReported);
      return;
    }
    {
      InterruptsOff off;
      // The division truncates: 50000 baud gives divisor 2, which is really 57600, while Baud
      // keeps the requested figure. The latch closes on the old framing; the new one is written
      // below.
      WriteDivisor(port->BaseAddr, kLcrDlab, uint16_t(115200 / baud), port->LineControl);
    }
    port->Baud = baud;
  }
  // Eight data bits, parity 0 and one stop bit give 03h; seven data bits with parity 2 give 1Ah.
  port->LineControl =
      kParityBits[parity] | uint8_t(dataBits - 5) | (stopBits == 2 ? kLcrStopBits : 0);
  Out(port, kLcr, port->LineControl);
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
  if (baud != 0) RefreshStatus(port);
}

void ComGetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                uint8_t& stopBits, bool fromHardware) {
  ComStatus = ecOk;
  if (fromHardware) {
    uint8_t lcr;
    uint16_t div;
    {
      InterruptsOff off;
      WaitLsr(port, kLsrTemt, kGetLineWaitLimit);   // the divisor is read regardless
      lcr = In(port, kLcr);
      div = ReadDivisor(port->BaseAddr, kLcrDlab, lcr);
    }
    // A divisor of 0 would divide by zero, so it is taken as the top speed. Otherwise 12 gives
    // 9600 and 1047 gives 110.
    port->Baud = div == 0 ? 115200 : 115200 / div;
    port->DataBits = (lcr & kLcrWordLength) + 5;
    port->StopBits = (lcr & kLcrStopBits) ? 2 : 1;
    uint8_t p = (lcr & kLcrParityBits) >> 3;
    port->Parity = (p & 1) ? uint8_t(p / 2 + 1) : 0;   // 1, 3, 5, 7 -> Odd..Space
  }
  baud = port->Baud;
  parity = port->Parity;
  dataBits = port->DataBits;
  stopBits = port->StopBits;
}

void ComSetModem(ComPort* port, bool dtr, bool rts) {
  ComStatus = ecOk;
  // The value is built afresh, so other MCR bits are cleared, but OUT2 must stay set or the port's
  // interrupts would stop arriving.
  port->ModemControl = kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0);
  Out(port, kMcr, port->ModemControl);
}

void ComGetModem(ComPort* port, bool& dtr, bool& rts) {
  ComStatus = ecOk;
  uint8_t mcr = In(port, kMcr);
  dtr = (mcr & kMcrDtr) != 0;
  rts = (mcr & kMcrRts) != 0;
  // Flow control toggles lines by XOR on ModemControl, so the copy has to match the chip.
  port->ModemControl = mcr;
}

void ComSendBreak(ComPort* port) {
  ComStatus = ecOk;
  uint8_t lcr = In(port, kLcr);
  // With interrupts off the handler cannot slip a queued character in between the NUL and the
  // break.
  InterruptsOff off;
  // Each wait is bounded (kLsrWaitLimit) so that a dead UART cannot hang us.
  WaitLsr(port, kLsrThre);
  Out(port, kRbrThr, 0);
  WaitLsr(port, kLsrThre);
  Out(port, kLcr, lcr | kLcrBreak);   // break while the NUL shifts out
  // The NUL times the break: the transmitter reads empty once it has been shifted out, about 1 ms
  // at 9600 baud with 10-bit frames.
  WaitLsr(port, kLsrTemt);
  Out(port, kLcr, lcr);
}

uint8_t ComLineStatus(ComPort* port) {
  port->LineStatus = In(port, kLsr);
  return port->LineStatus;
}

// Returns the kept copy because reading MSR clears its delta bits, which the interrupt handler
// gathers in ModemStatus.
uint8_t ComModemStatus(ComPort* port) { return port->ModemStatus; }

}  // namespace uart
