// The UART chip model. Every access or line event ends in Update, which
// recomputes the interrupt identification by priority, so the interrupt
// output (UartIrqLine) is always current.
#include "pc/uart.h"

#include <cstring>

namespace pc {

bool uartIrqChanged = true;

namespace {

bool FifoReported(const Uart& u) {
  return (u.type == UartType::U16550A || u.type == UartType::U16550) && (u.fcr & 0x01);
}

int Trigger(const Uart& u) {
  static const int kLevels[4] = {1, 4, 8, 14};
  return kLevels[u.fcr >> 6];
}

int RxCapacity(const Uart& u) { return UartFifoOn(u) ? kUartFifoSize : 1; }

// LSR as a read would return it now: sticky errors, the errors of the byte
// at the top of the receiver, and the FIFO's error summary.
uint8_t LsrNow(const Uart& u) {
  uint8_t v = u.lsr & kLsrErrors;
  if (u.rxCount > 0) v |= kLsrDataReady | u.rxErr[u.rxHead];
  if (u.txCount == 0) v |= kLsrThre | kLsrTemt;
  if (UartFifoOn(u)) {
    for (int i = 0; i < u.rxCount; ++i)
      if (u.rxErr[(u.rxHead + i) % kUartFifoSize]) v |= kLsrFifoError;
  }
  return v;
}

void Update(Uart& u) {
  uint8_t id = 0x01;
  bool dataCause = UartFifoOn(u) ? u.rxCount >= Trigger(u) : u.rxCount > 0;
  bool lineErrors = (u.lsr & kLsrErrors) || (u.rxCount && u.rxErr[u.rxHead]);
  if ((u.ier & 0x04) && lineErrors) id = 0x06;
  else if ((u.ier & 0x01) && dataCause) id = 0x04;
  else if ((u.ier & 0x01) && u.timeoutPending && u.rxCount > 0) id = 0x0C;
  else if ((u.ier & 0x02) && u.threLatch) id = 0x02;
  else if ((u.ier & 0x08) && (u.msr & 0x0F)) id = 0x00;
  if (FifoReported(u)) id |= u.type == UartType::U16550A ? 0xC0 : 0x80;
  u.iir = id;
  bool out = UartIrqLine(u);
  if (out != u.irqOut) {
    u.irqOut = out;
    uartIrqChanged = true;
  }
}

void ClearRx(Uart& u) {
  u.rxHead = 0;
  u.rxCount = 0;
  std::memset(u.rxErr, 0, sizeof u.rxErr);
  u.timeoutPending = false;
  u.idlePolls = 0;
}

void ClearTx(Uart& u) {
  if (u.txCount) u.threLatch = true;
  u.txCount = 0;
}

// A byte entering the receiver, from the line or from the loop-back.
void RxPush(Uart& u, uint8_t byte, uint8_t err) {
  if (u.rxCount >= RxCapacity(u)) {
    u.lsr |= 0x02;   // overrun: the newest byte is lost
    if (!UartFifoOn(u)) u.rx[u.rxHead] = byte;
    return;
  }
  int pos = (u.rxHead + u.rxCount) % kUartFifoSize;
  u.rx[pos] = byte;
  u.rxErr[pos] = err & 0x1C;
  u.rxCount++;
  u.idlePolls = 0;
  u.timeoutPending = false;
}

uint8_t RxPop(Uart& u) {
  u.idlePolls = 0;
  u.timeoutPending = false;
  if (u.rxCount == 0) return u.rx[(u.rxHead + kUartFifoSize - 1) % kUartFifoSize];
  uint8_t byte = u.rx[u.rxHead];
  u.lsr |= u.rxErr[u.rxHead];   // an error not yet seen in LSR stays until LSR is read
  u.rxErr[u.rxHead] = 0;
  u.rxHead = (u.rxHead + 1) % kUartFifoSize;
  u.rxCount--;
  return byte;
}

// Modem inputs change: levels in the top nibble, delta bits raised for
// CTS, DSR and DCD changes and for the trailing edge of RI.
void SetInputs(Uart& u, uint8_t levels) {
  uint8_t old = u.msr & 0xF0, now = levels & 0xF0, delta = 0;
  if ((old ^ now) & kMsrCts) delta |= 0x01;
  if ((old ^ now) & kMsrDsr) delta |= 0x02;
  if ((old & kMsrRi) && !(now & kMsrRi)) delta |= 0x04;
  if ((old ^ now) & kMsrDcd) delta |= 0x08;
  u.msr = (u.msr & 0x0F) | delta | now;
}

// In loop-back the modem outputs drive the inputs inside the chip.
uint8_t Inputs(const Uart& u) {
  if (!(u.mcr & kMcrLoop)) return u.lineMsr;
  uint8_t v = 0;
  if (u.mcr & kMcrRts) v |= kMsrCts;
  if (u.mcr & kMcrDtr) v |= kMsrDsr;
  if (u.mcr & kMcrOut1) v |= kMsrRi;
  if (u.mcr & kMcrOut2) v |= kMsrDcd;
  return v;
}

void WriteFcr(Uart& u, uint8_t v) {
  if (u.type != UartType::U16550A && u.type != UartType::U16550) return;   // no FCR
  bool wasOn = u.fcr & 0x01, on = v & 0x01;
  if (wasOn != on) {   // switching the FIFO on or off empties both FIFOs
    ClearRx(u);
    ClearTx(u);
  }
  if (on) {
    if (v & 0x02) ClearRx(u);
    if (v & 0x04) ClearTx(u);
    u.fcr = v & 0xC9;
  } else {
    u.fcr = 0;
  }
}

}  // namespace

bool UartFifoOn(const Uart& u) { return u.type == UartType::U16550A && (u.fcr & 0x01); }

void UartReset(Uart& u, UartType type, uint16_t divisor) {
  u = Uart{};
  u.type = type;
  u.divisor = divisor;
  uartIrqChanged = true;   // a request it had raised goes away
  Update(u);
}

uint8_t UartRead(Uart& u, int reg) {
  uint8_t v = 0xFF;
  bool dlab = u.lcr & 0x80;
  switch (reg & 7) {
    case kRbrThr:
      v = dlab ? uint8_t(u.divisor) : RxPop(u);
      break;
    case kIer:
      v = dlab ? uint8_t(u.divisor >> 8) : u.ier;
      break;
    case kIirFcr:
      v = u.iir;
      if ((v & 0x0F) == 0x02) u.threLatch = false;   // reading the THRE cause clears it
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
      if (u.rxCount > 0) u.rxErr[u.rxHead] = 0;
      break;
    case kMsr:
      v = u.msr;
      u.msr &= 0xF0;
      break;
    case kScr:
      v = u.type == UartType::U8250B ? 0xFF : u.scr;
      break;
  }
  Update(u);
  return v;
}

void UartWrite(Uart& u, int reg, uint8_t v) {
  bool dlab = u.lcr & 0x80;
  switch (reg & 7) {
    case kRbrThr:
      if (dlab) {
        u.divisor = (u.divisor & 0xFF00) | v;
      } else if (u.mcr & kMcrLoop) {
        u.threLatch = false;
        RxPush(u, v, 0);
        // The byte went round inside the chip at once: the holding register
        // is empty again unless earlier bytes still wait for the line.
        u.threLatch = u.txCount == 0;
      } else {
        u.threLatch = false;
        int cap = UartFifoOn(u) ? kUartFifoSize : 1;
        if (u.txCount < cap) u.tx[u.txCount++] = v;
        else if (cap == 1) u.tx[0] = v;   // an unread holding register is overwritten
      }
      break;
    case kIer:
      if (dlab) {
        u.divisor = (u.divisor & 0x00FF) | (v << 8);
      } else {
        v &= 0x0F;
        if (!(u.ier & 0x02) && (v & 0x02) && u.txCount == 0) u.threLatch = true;
        u.ier = v;
      }
      break;
    case kIirFcr:
      WriteFcr(u, v);
      break;
    case kLcr:
      u.lcr = v;
      break;
    case kMcr:
      u.mcr = v & 0x1F;
      SetInputs(u, Inputs(u));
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

int UartRxRoom(const Uart& u) {
  if (u.mcr & kMcrLoop) return 0;   // the serial input is cut off in loop-back
  return RxCapacity(u) - u.rxCount;
}

void UartReceive(Uart& u, uint8_t byte) {
  uint8_t err = u.injectedLsr;
  u.injectedLsr = 0;
  if (err & 0x02) u.lsr |= 0x02;
  RxPush(u, byte, err);
  Update(u);
}

void UartIdlePoll(Uart& u) {
  if (!UartFifoOn(u) || u.rxCount == 0 || u.timeoutPending) return;
  if (++u.idlePolls >= kUartTimeoutPolls) {
    u.timeoutPending = true;
    Update(u);
  }
}

void UartTxTaken(Uart& u, int count) {
  if (count <= 0) return;
  if (count >= u.txCount) {
    u.txCount = 0;
    u.threLatch = true;
  } else {
    std::memmove(u.tx, u.tx + count, u.txCount - count);
    u.txCount -= count;
  }
  Update(u);
}

void UartSetLineInputs(Uart& u, uint8_t levels) {
  u.lineMsr = levels & 0xF0;
  if (!(u.mcr & kMcrLoop)) {
    SetInputs(u, u.lineMsr);
    Update(u);
  }
}

void UartInjectErrors(Uart& u, uint8_t lsrBits) { u.injectedLsr |= lsrBits & 0x1E; }

}  // namespace pc
