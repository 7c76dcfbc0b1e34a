// UART control: type detection and the FIFO, saving and restoring a UART,
// activation of a port's interrupt, line and modem settings, break and the
// status functions.
#include <cstring>

#include "comm/uart.h"

namespace uart {

namespace {

// Parity 0..4, data bits 5..8 and stop bits 1..2 as LCR bits.
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

// The divisor latch: LCR := dlabLcr (bit 7 set) opens it, LCR := lcrAfter
// closes it again. The callers hold interrupts off across the window.
uint16_t ReadDivisor(uint16_t base, uint8_t dlabLcr, uint8_t lcrAfter) {
  // With bit 7 of the LCR set, offsets 0 and 1 address the divisor instead of the data register
  // and IER. An interrupt handler running in between would read a divisor byte as a received
  // character.
  OutB(base, regLcr, dlabLcr);
  uint16_t div = InB(base, regData);
  div |= uint16_t(InB(base, regIer)) << 8;
  OutB(base, regLcr, lcrAfter);
  return div;
}

void WriteDivisor(uint16_t base, uint8_t dlabLcr, uint16_t div, uint8_t lcrAfter) {
  // The divisor is split over two registers: 1047 (417h, for 110 baud) goes out as 17h, then 04h.
  OutB(base, regLcr, dlabLcr);
  OutB(base, regData, div & 0xFF);
  OutB(base, regIer, div >> 8);
  OutB(base, regLcr, lcrAfter);
}

// The 8259 mask register and bit of an IRQ.
void IrqMask(uint8_t irq, uint16_t& maskPort, uint8_t& bit) {
  maskPort = irq < 8 ? picMasterMask : picSlaveMask;
  bit = uint8_t(1u << (irq & 7));
}

// Reads that clear pending causes and refresh nothing else.
void DiscardRbrIir(ComPort* port) {
  In(port, regData);
  In(port, regIir);
}

// LineStatus and ModemStatus read afresh, pending data and causes dropped.
void RefreshStatus(ComPort* port) {
  port->LineStatus = In(port, regLsr);
  port->ModemStatus = In(port, regMsr);
  DiscardRbrIir(port);
}

}  // namespace

void DiscardPending(ComPort* port) {
  // The reads matter, not their values: reading the LSR clears its error bits, and reading the MSR
  // its change bits.
  In(port, regLsr);
  In(port, regMsr);
  DiscardRbrIir(port);
}

bool WaitLsr(ComPort* port, uint8_t bits, long limit) {
  // All the requested bits must be set in the same read. The limit counts reads, not time.
  for (long i = 0; i < limit; ++i)
    if ((In(port, regLsr) & bits) == bits) return true;
  return false;
}

bool UartPresent(uint16_t base) {
  uint8_t ier = InB(base, regIer), iir = InB(base, regIir), mcr = InB(base, regMcr);
  // These bits read as 0 on a UART, so an address answering FFh is rejected before anything is
  // written to it.
  if ((ier & 0xF0) || (iir & 0x30) || (mcr & 0xE0)) return false;
  OutB(base, regIer, 0);
  uint8_t back = InB(base, regIer);
  OutB(base, regIer, ier);
  return back == 0;
}

uint8_t DetectUartType(uint16_t base, bool presenceTest) {
  if (presenceTest && !UartPresent(base)) return 0;
  uint8_t scratch = InB(base, regScratch);
  OutB(base, regScratch, 0xF0);
  if (InB(base, regScratch) != 0xF0) return 1;
  OutB(base, regScratch, scratch);

  uint8_t before = InB(base, regIir);
  // A write at this offset reaches the FIFO control register. C1h asks for the FIFO, and the top
  // two bits of the next IIR read tell what the chip made of it: C1h there gives 3, hence type 4.
  OutB(base, regIir, 0xC1);
  uint8_t after = InB(base, regIir);
  if ((before & 0xC0) != 0xC0) {   // the FIFO was off: switch it off again
    OutB(base, regIir, 0x01);
    OutB(base, regIir, 0x00);
  }
  switch (after >> 6) {
    case 2: return 3;
    case 3: return 4;
    default: return 2;   // 00, and 01, which no member of the family answers
  }
}

void SetFifo(uint16_t base, bool enable, uint8_t level) {
  OutB(base, regIir, 0x01);
  if (!enable) {
    OutB(base, regIir, 0x00);
    return;
  }
  // The level is rounded down to a trigger the chip offers (1, 4, 8 or 14), so 10 selects 81h,
  // which is 8 characters.
  uint8_t fcr = level < 4 ? 0x01 : level < 8 ? 0x41 : level < 14 ? 0x81 : 0xC1;
  OutB(base, regIir, fcr);
}

pc::FarPtr SavedVector(const UartState& s) {
  pc::FarPtr v;
  std::memcpy(&v, &s.Bytes[8], 4);
  return v;
}

void SaveUart(uint16_t base, UartState& s) {
  s.Bytes[1] = InB(base, regIer);
  s.Bytes[2] = InB(base, regMcr);
  s.Bytes[3] = InB(base, regLcr);
  {
    InterruptsOff off;
    uint16_t div = ReadDivisor(base, s.Bytes[3] | 0x80, s.Bytes[3]);
    s.Bytes[4] = div & 0xFF;
    s.Bytes[5] = div >> 8;
  }
  // Detection switches the FIFO off again if it was off, so this IIR value still shows the state
  // before the save. For other types byte 6 is left alone.
  if (DetectUartType(base, false) == 4) s.Bytes[6] = InB(base, regIir);
  for (int i = 0; i < 8; ++i) {
    // The vector number is known only through the settings table; with a base address not listed
    // there, bytes 8 to 11 keep their contents.
    if (StdBaseAddr[i] != base) continue;
    pc::FarPtr v = pc::GetIntVec(StdVector[i]);
    std::memcpy(&s.Bytes[8], &v, 4);
  }
}

void RestoreUart(uint16_t base, const UartState& s) {
  OutB(base, regIer, s.Bytes[1]);
  OutB(base, regMcr, s.Bytes[2]);
  {
    InterruptsOff off;
    WriteDivisor(base, s.Bytes[3] | 0x80, uint16_t(s.Bytes[4] | (s.Bytes[5] << 8)), s.Bytes[3]);
  }
  if (DetectUartType(base, false) == 4) {
    // The IIR shows that the FIFO was on but not its trigger level, so 8 is used.
    if ((s.Bytes[6] & 0xC0) == 0xC0)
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

void ComActivate(ComPort* port, bool installVector) {
  // Interrupts stay off throughout, because the UART is enabled before its vector and the 8259 are
  // ready.
  InterruptsOff off;
  port->IerShadow = IerNoTx;
  Out(port, regIer, 0);
  Out(port, regIer, IerNoTx);
  RefreshStatus(port);

  // The IRQ is taken afresh from the settings, and opSlavePic below is made to agree with it.
  port->Irq = StdIrq[port->ComIndex];
  uint16_t maskPort;
  uint8_t bit;
  IrqMask(port->Irq, maskPort, bit);
  if (port->Irq < 8)
    port->Options &= ~opSlavePic;
  else
    port->Options |= opSlavePic;
  if (installVector) pc::SetIntVec(port->Vector, IsrEntry[port->IsrSlot]);
  pc::OutPort(maskPort, pc::InPort(maskPort) & ~bit);
  // The slave 8259 reaches the processor through IRQ 2 of the master, so that line must be open
  // too.
  if (port->Irq >= 8) pc::OutPort(picMasterMask, pc::InPort(picMasterMask) & ~0x04);

  // OUT2 connects the UART's interrupt output to the bus on a PC. DTR and RTS stay as found.
  port->ModemControl = In(port, regMcr) | McrOut2;
  Out(port, regMcr, port->ModemControl);
  port->TxIdle = 1;
  port->TxIntOn = 0;
}

void ComDeactivate(ComPort* port, bool restoreVector) {
  InterruptsOff off;
  // The source is silenced first and the vector put back last, so the old handler gets no
  // interrupt from this port.
  port->ModemControl &= ~McrOut2;
  Out(port, regMcr, port->ModemControl);
  Out(port, regIer, 0);
  DiscardPending(port);
  uint16_t maskPort;
  uint8_t bit;
  IrqMask(port->Irq, maskPort, bit);
  pc::OutPort(maskPort, pc::InPort(maskPort) | bit);   // the cascade line stays open
  if (restoreVector) pc::SetIntVec(port->Vector, SavedVector(port->SavedUart));
}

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
      // The range check keeps the divisor within 1 to 1047. The old framing closes the latch; the
      // new one follows below. A baud of 0 skips all this and keeps the speed.
      WriteDivisor(port->BaseAddr, 0x80, uint16_t(115200 / baud), port->LineControl);
    }
    port->Baud = baud;
  }
  // Even parity, 7 data bits and 2 stop bits give 18h + 02h + 04h = 1Eh.
  port->LineControl = kParityBits[parity] | uint8_t(dataBits - 5) | (stopBits == 2 ? 0x04 : 0x00);
  Out(port, regLcr, port->LineControl);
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
      WaitLsr(port, LsrTemt, GetLineWaitLimit);   // the divisor is read regardless
      lcr = In(port, regLcr);
      div = ReadDivisor(port->BaseAddr, 0x80, lcr);
    }
    // A divisor of 12 gives 9600; 0 is caught to avoid dividing by it. The record is updated as
    // well as the caller's variables.
    port->Baud = div == 0 ? 115200 : 115200 / div;
    port->DataBits = (lcr & 3) + 5;
    port->StopBits = (lcr & 0x04) ? 2 : 1;
    uint8_t p = (lcr >> 3) & 7;
    port->Parity = (p & 1) ? uint8_t(p / 2 + 1) : 0;   // 1, 3, 5, 7 -> Odd..Space
  }
  baud = port->Baud;
  parity = port->Parity;
  dataBits = port->DataBits;
  stopBits = port->StopBits;
}

void ComSetModem(ComPort* port, bool dtr, bool rts) {
  ComStatus = ecOk;
  // OUT2 is set whatever the arguments, since clearing it would cut off the port's interrupts.
  port->ModemControl = McrOut2 | (dtr ? 0x01 : 0) | (rts ? 0x02 : 0);
  Out(port, regMcr, port->ModemControl);
}

void ComGetModem(ComPort* port, bool& dtr, bool& rts) {
  ComStatus = ecOk;
  uint8_t mcr = In(port, regMcr);
  dtr = (mcr & 0x01) != 0;
  rts = (mcr & 0x02) != 0;
  port->ModemControl = mcr;
}

void ComSendBreak(ComPort* port) {
  ComStatus = ecOk;
  uint8_t lcr = In(port, regLcr);
  // With interrupts off, the handler cannot slip another character in around the NUL.
  InterruptsOff off;
  // Each wait is bounded (LsrWaitLimit) so that a dead UART cannot hang us.
  WaitLsr(port, LsrThre);
  Out(port, regData, 0x00);
  WaitLsr(port, LsrThre);
  // The second wait has seen the NUL move into the shift register, so the break lasts about one
  // character, until the transmitter is empty.
  Out(port, regLcr, lcr | 0x40);   // break while the NUL shifts out
  WaitLsr(port, LsrTemt);
  Out(port, regLcr, lcr);
}

uint8_t ComLineStatus(ComPort* port) {
  port->LineStatus = In(port, regLsr);
  return port->LineStatus;
}

// No register is read here, as that would clear the change bits; the result is as recent as the
// last stored status.
uint8_t ComModemStatus(ComPort* port) { return port->ModemStatus; }

}  // namespace uart
