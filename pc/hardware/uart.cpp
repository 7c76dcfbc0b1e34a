// The UART chip model. Every access or line event that can change an
// interrupt cause ends in Update, which recomputes the interrupt
// identification by priority and passes a change of the interrupt output
// to the board's wire.
#include "pc/uart.h"

#include "pc/clock.h"

namespace pc {

namespace {

// The family, oldest first, as UartType numbers them.
constexpr UartChip kChips[] = {
    {"8250B", false, false, false, 0x00},
    {"16450", true, false, false, 0x00},
    {"16550", true, true, false, 0x80},
    {"16550A", true, true, true, 0xC0},
};

constexpr double kUartClockHz = 1843200.0;   // the crystal; 16 clocks a bit

const UartChip& Chip(const Uart& u) { return UartChipOf(u.type); }

int Trigger(const Uart& u) {
  static const int kLevels[4] = {1, 4, 8, 14};
  return kLevels[u.fcr >> 6];
}

int Capacity(const Uart& u) { return UartFifoOn(u) ? kUartFifoSize : 1; }
bool Looped(const Uart& u) { return u.mcr & kMcrLoop; }
uint8_t WordMask(const Uart& u) { return uint8_t(0xFF >> (8 - UartDataBits(u))); }

// LSR as a read would return it now: sticky errors, the errors of the byte
// at the top of the receiver, the transmitter's two empty flags and the
// FIFO's error summary.
uint8_t LsrNow(const Uart& u) {
  uint8_t v = u.lsr & kLsrErrors;
  if (!u.rx.Empty()) v |= kLsrDataReady | u.rx.Peek().err;
  if (u.tx.Empty()) v |= kLsrThre;
  if (u.tx.Empty() && !u.tsrFull) v |= kLsrTemt;
  if (UartFifoOn(u)) {
    for (int i = 0; i < u.rx.Count(); ++i)
      if (u.rx.Peek(i).err) v |= kLsrFifoError;
  }
  return v;
}

void Update(Uart& u) {
  uint8_t id = kIirNone;
  if (uint8_t ier = u.ier) {
    bool data = !u.rx.Empty();
    if ((ier & kIerLineStatus) && ((u.lsr & kLsrErrors) || (data && u.rx.Peek().err)))
      id = kIirLineStatus;
    else if ((ier & kIerRxData) && data && (!UartFifoOn(u) || u.rx.Count() >= Trigger(u)))
      id = kIirRxData;
    else if ((ier & kIerRxData) && data && u.timeoutPending) id = kIirTimeout;
    else if ((ier & kIerThre) && u.threLatch) id = kIirThre;
    else if ((ier & kIerModem) && (u.msr & kMsrDeltas)) id = kIirModem;
  }
  u.iir = id | u.fifoIirBits;
  bool out = UartIrqLine(u);
  if (out != u.irqOut) {
    u.irqOut = out;
    if (u.irqFn) u.irqFn(u.irqContext, out);
  }
}

void ClearRx(Uart& u) {
  u.rx.Clear();
  u.timeoutPending = false;
}

void ClearTx(Uart& u) {
  if (!u.tx.Empty()) u.threLatch = true;
  u.tx.Clear();
}

// A character entering the receiver, from the line or from the loop-back.
// It restarts the time-out count but does not clear a time-out raised.
void RxPush(Uart& u, uint8_t byte, uint8_t err, uint64_t now) {
  byte &= WordMask(u);
  u.rxLastNs = now;
  if (u.rx.Count() >= Capacity(u)) {
    u.lsr |= kLsrOverrun;   // the newest character is lost
    if (!UartFifoOn(u)) u.rx.Peek().byte = byte;   // the holding register's is overwritten
    return;
  }
  u.rx.Put({byte, uint8_t(err & (kLsrParityError | kLsrFramingError | kLsrBreak))});
}

// A read of the receiver: the only thing that clears the time-out.
[[gnu::noinline]] uint8_t RxPop(Uart& u, uint64_t now) {
  u.rxLastNs = now;
  u.timeoutPending = false;
  if (u.rx.Empty()) return u.rbr;
  Uart::RxChar c = u.rx.Take();
  u.lsr |= c.err;   // an error not yet seen in LSR stays until LSR is read
  u.rbr = c.byte;
  return c.byte;
}

// The oldest character of the holding register moves into the idle shift
// register and starts its character time; an empty holding register
// raises the THRE interrupt.
void LoadShiftRegister(Uart& u, uint64_t start) {
  if (u.tsrFull || u.tx.Empty()) return;
  u.tsr = u.tx.Take();
  u.tsrFull = true;
  u.tsrDoneNs = start + UartCharNs(u);
  if (u.tx.Empty()) u.threLatch = true;
}

// The delayed THRE interrupt of a lone byte comes.
void ThreDue(Uart& u) {
  u.threDelayed = false;
  u.threLatch = true;
}

// The shift register is free again; the next character follows the last
// one without a gap (or starts when it was written, if that was later).
void ShiftRegisterDone(Uart& u, uint64_t now) {
  uint64_t start = u.paced ? (u.tsrDoneNs > u.txLoadedNs ? u.tsrDoneNs : u.txLoadedNs) : now;
  u.tsrFull = false;
  if (u.threDelayed) ThreDue(u);
  LoadShiftRegister(u, start);
}

// A 16550A in FIFO mode raises THRE for a byte written to an empty FIFO
// (which moves straight on into the idle shift register) only a character
// time less the last stop bit later, where the chip times its characters;
// the first such interrupt after FCR bit 0 changed comes at once.
void DelayLoneThre(Uart& u, uint64_t now) {
  if (u.threAtOnce) {
    u.threAtOnce = false;
    return;
  }
  if (!UartTxTimed(u)) return;   // unpaced, a character takes no time on the line
  u.threLatch = false;
  u.threDelayed = true;
  u.threDueNs = now + UartCharNs(u) - LineBitNs(u.divisor);
}

// Characters whose end the line never sees: in loop-back they go round
// into the receiver, under a break they are lost in the spacing state. A
// break holds the line for the character's time on any line (the serial
// library's break is one NUL shifting out under it); an unpaced
// transmitter's character goes round the loop at once.
[[gnu::noinline]] void Shift(Uart& u, uint64_t now) {
  while (u.tsrFull && (Looped(u) || UartBreakOn(u)) &&
         ((!u.paced && !UartBreakOn(u)) || now >= u.tsrDoneNs)) {
    if (Looped(u) && !UartBreakOn(u)) RxPush(u, u.tsr, 0, u.paced ? u.tsrDoneNs : now);
    ShiftRegisterDone(u, now);
  }
}

[[gnu::noinline]] void WriteThr(Uart& u, uint8_t v, uint64_t now) {
  u.threLatch = u.threDelayed = false;
  int cap = Capacity(u);
  if (u.tx.Count() < cap) {
    if (u.tx.Empty()) u.txLoadedNs = now;
    u.tx.Put(v);
  } else if (cap == 1) {
    u.tx.Peek() = v;   // a full holding register is overwritten
  }
  Update(u);       // the THRE cause goes, and comes back below: an edge
  bool loads = !u.tsrFull, shifts = Looped(u) || UartBreakOn(u);
  bool lone = loads && UartFifoOn(u) && u.tx.Count() == 1;
  LoadShiftRegister(u, now);
  if (lone) DelayLoneThre(u, now);
  if (shifts) Shift(u, now);
  // Behind a busy shift register the character waits: nothing more changed.
  if (loads || shifts) Update(u);
}

// Modem inputs change: levels in the top nibble, delta bits raised for
// CTS, DSR and DCD changes and for the trailing edge of RI.
void SetInputs(Uart& u, uint8_t levels) {
  uint8_t old = u.msr & kMsrLevels, now = levels & kMsrLevels, delta = 0;
  if ((old ^ now) & kMsrCts) delta |= kMsrDeltaCts;
  if ((old ^ now) & kMsrDsr) delta |= kMsrDeltaDsr;
  if ((old & kMsrRi) && !(now & kMsrRi)) delta |= kMsrTrailingRi;
  if ((old ^ now) & kMsrDcd) delta |= kMsrDeltaDcd;
  u.msr = (u.msr & kMsrDeltas) | delta | now;
}

// In loop-back the modem outputs drive the inputs inside the chip.
uint8_t Inputs(const Uart& u) {
  if (!Looped(u)) return u.lineMsr;
  uint8_t v = 0;
  if (u.mcr & kMcrRts) v |= kMsrCts;
  if (u.mcr & kMcrDtr) v |= kMsrDsr;
  if (u.mcr & kMcrOut1) v |= kMsrRi;
  if (u.mcr & kMcrOut2) v |= kMsrDcd;
  return v;
}

// FCR stays 0 on the parts without one.
void KeepFifoState(Uart& u) {
  bool enabled = u.fcr & kFcrEnable;
  u.fifoOn = enabled && Chip(u).fifoWorks;
  u.fifoIirBits = enabled ? Chip(u).iirFifoBits : 0;
}

[[gnu::noinline]] void WriteFcr(Uart& u, uint8_t v) {
  if (!Chip(u).fcr) return;
  bool wasOn = u.fcr & kFcrEnable, on = v & kFcrEnable;
  if (wasOn != on) {   // switching the FIFO on or off empties both FIFOs
    ClearRx(u);
    ClearTx(u);
    u.threAtOnce = true;
  }
  if (on) {
    if (v & kFcrRxReset) ClearRx(u);
    if (v & kFcrTxReset) ClearTx(u);   // the shift register finishes its character
    u.fcr = v & (kFcrTrigger | kFcrDma | kFcrEnable);
  } else {
    u.fcr = 0;
  }
  KeepFifoState(u);
}

}  // namespace

const UartChip& UartChipOf(UartType type) { return kChips[int(type)]; }

namespace {

// Half bits at the divisor's rate in host time.
uint64_t HalfBitsNs(int halfBits, uint16_t divisor) {
  double clocks = divisor ? divisor : 65536.0;
  double machineNs = halfBits * 8.0 * clocks * 1e9 / kUartClockHz;
  double rate = ClockRate();
  uint64_t ns = uint64_t(machineNs / (rate > 0 ? rate : 1.0));
  return ns ? ns : 1;
}

}  // namespace

uint64_t LineCharNs(uint16_t divisor, uint8_t lcr) {
  int data = 5 + (lcr & kLcrWordLength);
  // Half bits: start, data and parity bits, then one, one and a half (five
  // data bits) or two stop bits.
  int halfBits = 2 * (1 + data + ((lcr & kLcrParity) ? 1 : 0));
  halfBits += (lcr & kLcrStopBits) ? (data == 5 ? 3 : 4) : 2;
  return HalfBitsNs(halfBits, divisor);
}

uint64_t LineBitNs(uint16_t divisor) { return HalfBitsNs(2, divisor); }

uint64_t UartCharNs(const Uart& u) {
  // Asked for at every character: worked out again only when the divisor,
  // the frame or the clock rate has changed.
  uint32_t frame = 1u << 24 | uint32_t(u.divisor) << 8 |
                   (u.lcr & (kLcrWordLength | kLcrStopBits | kLcrParity));
  double rate = ClockRate();
  if (frame != u.charFrame || rate != u.charRate) {
    u.charNs = LineCharNs(u.divisor, u.lcr);
    u.charFrame = frame;
    u.charRate = rate;
  }
  return u.charNs;
}

int RxPaceDue(const RxPace& p, uint64_t now, uint64_t charNs, int room) {
  if (room <= 0) return 0;
  if (p.idle) return 1;
  if (now < p.nextNs) return 0;
  uint64_t due = (now - p.nextNs) / charNs + 1;
  return due < uint64_t(room) ? int(due) : room;
}

void RxPaceTaken(RxPace& p, uint64_t now, uint64_t charNs, bool full) {
  // The character ended now after a quiet line, else one character time
  // after the one before it.
  uint64_t end = p.idle || p.nextNs > now ? now : p.nextNs;
  p.idle = false;
  p.nextNs = end + charNs;
  if (full && p.nextNs < now) p.nextNs = now;
}

void UartReset(Uart& u, UartType type, uint16_t divisor) {
  UartIrqFn fn = u.irqFn;
  void* context = u.irqContext;
  bool wasOut = u.irqOut;
  u = Uart{};
  u.type = type;
  u.divisor = divisor;
  u.irqFn = fn;
  u.irqContext = context;
  u.irqOut = wasOut;
  KeepFifoState(u);
  Update(u);   // a request it had raised goes away
}

void UartSetIrqWire(Uart& u, UartIrqFn fn, void* context) {
  u.irqFn = fn;
  u.irqContext = context;
  if (fn) fn(context, u.irqOut);
}

uint8_t UartRead(Uart& u, int reg, uint64_t now) {
  uint8_t v = 0xFF;
  bool dlab = u.lcr & kLcrDlab;
  bool changed = false;   // most reads change nothing the interrupt depends on
  switch (reg & 7) {
    case kRbrThr:
      v = dlab ? uint8_t(u.divisor) : RxPop(u, now);
      changed = !dlab;
      break;
    case kIer:
      v = dlab ? uint8_t(u.divisor >> 8) : u.ier;
      break;
    case kIirFcr:
      v = u.iir;
      if ((v & kIirCauseMask) == kIirThre) {   // reading the cause clears it
        u.threLatch = false;
        changed = true;
      }
      break;
    case kLcr:
      v = u.lcr;
      break;
    case kMcr:
      v = u.mcr;
      break;
    case kLsr:
      v = LsrNow(u);
      u.lsr &= ~kLsrErrors;
      if (!u.rx.Empty()) u.rx.Peek().err = 0;
      changed = v & kLsrErrors;
      break;
    case kMsr:
      v = u.msr;
      u.msr &= kMsrLevels;
      changed = v & kMsrDeltas;
      break;
    case kScr:
      v = Chip(u).scratch ? u.scr : 0xFF;
      break;
  }
  if (changed) Update(u);
  return v;
}

// The divisor's bytes are no interrupt cause: writing them needs no Update.
void UartWriteThr(Uart& u, uint8_t v, uint64_t now) {
  if (u.lcr & kLcrDlab) u.divisor = (u.divisor & 0xFF00) | v;
  else WriteThr(u, v, now);
}

void UartWriteIer(Uart& u, uint8_t v) {
  if (u.lcr & kLcrDlab) {
    u.divisor = (u.divisor & 0x00FF) | (v << 8);
    return;
  }
  v &= kIerRxData | kIerThre | kIerLineStatus | kIerModem;
  if (!(u.ier & kIerThre) && (v & kIerThre) && u.tx.Empty()) u.threLatch = true;
  u.ier = v;
  Update(u);
}

void UartWrite(Uart& u, int reg, uint8_t v, uint64_t now) {
  switch (reg & 7) {
    case kRbrThr:
      UartWriteThr(u, v, now);
      return;
    case kIer:
      UartWriteIer(u, v);
      return;
    case kIirFcr:
      WriteFcr(u, v);
      break;
    case kLcr: {
      bool breakWas = UartBreakOn(u);
      u.lcr = v;
      // A character still shifting out as the break ends went partly into
      // the spacing state: the line never sees it whole, so it is lost.
      if (breakWas && !UartBreakOn(u) && u.tsrFull) ShiftRegisterDone(u, now);
      Shift(u, now);
      break;
    }
    case kMcr:
      u.mcr = v & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
      SetInputs(u, Inputs(u));
      Shift(u, now);
      break;
    case kLsr:
      break;   // factory test register on real parts; writes have no effect here
    case kMsr:
      break;
    case kScr:
      u.scr = v;
      break;
  }
  Update(u);
}

void UartAdvance(Uart& u, uint64_t now) {
  Shift(u, now);
  if (u.threDelayed && now >= u.threDueNs) ThreDue(u);
  if (UartFifoOn(u) && !u.rx.Empty() && !u.timeoutPending &&
      now >= u.rxLastNs + kUartTimeoutChars * UartCharNs(u))
    u.timeoutPending = true;
  Update(u);
}

bool UartCounting(const Uart& u) {
  return (u.tsrFull && (Looped(u) || UartBreakOn(u))) || u.threDelayed ||
         (UartFifoOn(u) && !u.rx.Empty() && !u.timeoutPending);
}

uint64_t UartNextDueNs(const Uart& u) {
  uint64_t due = 0;
  if (u.tsrFull) due = u.tsrDoneNs;
  if (u.threDelayed && (!due || u.threDueNs < due)) due = u.threDueNs;
  if (UartFifoOn(u) && !u.rx.Empty() && !u.timeoutPending) {
    uint64_t t = u.rxLastNs + kUartTimeoutChars * UartCharNs(u);
    if (!due || t < due) due = t;
  }
  return due;
}

int UartRxWanted(const Uart& u, uint64_t now) {
  if (Looped(u)) return 0;   // the serial input is cut off in loop-back
  int room = u.overruns ? kUartRxBurst : Capacity(u) - u.rx.Count();
  return RxPaceDue(u.rxPace, now, UartCharNs(u), room);
}

uint64_t UartRxDueNs(const Uart& u) {
  if (Looped(u) || (!u.overruns && u.rx.Count() >= Capacity(u))) return 0;
  return u.rxPace.nextNs;
}

namespace {

void Receive(Uart& u, uint8_t byte, uint8_t err, uint64_t now) {
  RxPush(u, byte, err, now);
  RxPaceTaken(u.rxPace, now, UartCharNs(u), !u.overruns && u.rx.Count() >= Capacity(u));
  Update(u);
}

}  // namespace

void UartReceive(Uart& u, uint8_t byte, uint64_t now) {
  uint8_t err = u.injectedLsr;
  u.injectedLsr = 0;
  if (err & kLsrOverrun) u.lsr |= kLsrOverrun;
  Receive(u, byte, err, now);
}

void UartReceiveBreak(Uart& u, uint64_t now) { Receive(u, 0x00, kLsrBreak, now); }

void UartRxQuiet(Uart& u) { RxPaceQuiet(u.rxPace); }

bool UartTxReady(const Uart& u, uint64_t now) {
  return u.tsrFull && !Looped(u) && !UartBreakOn(u) && (!u.paced || now >= u.tsrDoneNs);
}

uint8_t UartTxByte(const Uart& u) { return u.tsr & WordMask(u); }

void UartTxTaken(Uart& u, uint64_t now) {
  if (!u.tsrFull) return;
  // The interrupt sees the holding register, not the shift register: only
  // a character moving up from it (or a delayed THRE) can change a cause.
  bool moves = !u.tx.Empty() || u.threDelayed;
  ShiftRegisterDone(u, now);
  if (moves) Update(u);
}

void UartSetLineInputs(Uart& u, uint8_t levels) {
  u.lineMsr = levels & kMsrLevels;
  if (!Looped(u)) {
    SetInputs(u, u.lineMsr);
    Update(u);
  }
}

void UartInjectErrors(Uart& u, uint8_t lsrBits) { u.injectedLsr |= lsrBits & kLsrErrors; }

}  // namespace pc
