// The UART chip model driven by a program of register accesses, line
// events and the passing of time. Input: the UART type and whether the
// transmitter is paced (one byte), the divisor the host left (two bytes),
// then operations of one byte each (the top three bits choose it, the low
// three a register or a count), some followed by a value byte.
//
// A shadow kept here from the registers' published behaviour is compared
// with the chip after every operation: the registers the program writes
// read back (divisor latch, IER, LCR, MCR, scratch per type), the bytes in
// the receiver, the holding register and the shift register in order and
// within their capacity (16 with a working FIFO, otherwise 1), masked to
// the word length, LSR's data-ready, THRE and TEMT bits, the FIFO bits of
// IIR per type, the receiver's pace (no two characters within a character
// time when they wait behind one another), the shift register's character
// time when paced, the character time-out (four character times after the
// last character in or out, cleared only by a read), the
// transmitter-empty cause (raised when the holding register empties or
// the program enables it while the holding register is empty; ended by a
// THR write or by the IIR read that reports it; for a lone byte in FIFO
// mode a character time less a stop bit after the write, where the chip
// times its characters), and IIR naming the
// highest-priority cause that IER enables (nothing pending with IER 0).
// The checks read a copy of the chip, so they change nothing the program
// sees.
#include <cstdint>
#include <deque>

#include "pc/uart.h"
#include "support/streams_support.h"

namespace {

using fuzz::Check;
using pc::Uart;
using pc::UartType;

struct Shadow {
  UartType type;
  bool paced = false;
  uint16_t divisor;
  uint8_t ier = 0, lcr = 0x03, mcr = 0, scr = 0;
  uint8_t fcr = 0;          // the last FCR value with bit 0 set, on parts that have one
  uint8_t lineLevels = 0;   // modem inputs as the line drives them
  std::deque<uint8_t> rx, tx;
  bool tsrFull = false;
  uint8_t tsr = 0;
  uint64_t now = 1000000000;
  uint64_t tsrDone = 0, txLoaded = 0;
  uint64_t rxNext = 0, rxLast = 0;
  bool rxIdle = true, timeout = false;
  bool thrEmptied = false;  // the transmitter-empty cause is pending
  bool threDelayed = false; // a lone byte's cause, due at threDue
  uint64_t threDue = 0;
  bool threAtOnce = false;  // FCR bit 0 changed: the next lone byte's cause comes at once

  bool HasFcr() const { return type == UartType::U16550 || type == UartType::U16550A; }
  bool FifoOn() const { return type == UartType::U16550A && (fcr & 1); }
  size_t Capacity() const { return FifoOn() ? pc::kUartFifoSize : 1; }
  bool Dlab() const { return lcr & 0x80; }
  bool Loop() const { return mcr & pc::kMcrLoop; }
  bool Break() const { return lcr & 0x40; }
  uint8_t Mask() const { return uint8_t(0xFF >> (3 - (lcr & 3))); }
  int Trigger() const {
    static const int kLevels[4] = {1, 4, 8, 14};
    return kLevels[fcr >> 6];
  }
  // Start bit, 5..8 data bits, parity, 1, 1.5 or 2 stop bits; 16 clocks
  // of 1.8432 MHz a bit.
  uint64_t CharNs() const {
    int data = 5 + (lcr & 3);
    double bits = 1 + data + ((lcr & 0x08) ? 1 : 0) + ((lcr & 0x04) ? (data == 5 ? 1.5 : 2) : 1);
    double d = divisor ? divisor : 65536.0;
    uint64_t ns = uint64_t(bits * 16.0 * d * 1e9 / 1843200.0);
    return ns ? ns : 1;
  }
  uint64_t BitNs() const {
    uint64_t ns = uint64_t(16.0 * (divisor ? divisor : 65536.0) * 1e9 / 1843200.0);
    return ns ? ns : 1;
  }
};

// A character entering the receiver: into the FIFO, or lost when it is
// full (a full holding register is overwritten).
void RxPush(Shadow& s, uint8_t byte, uint64_t at) {
  byte &= s.Mask();
  s.rxLast = at;
  if (s.rx.size() < s.Capacity()) s.rx.push_back(byte);
  else if (!s.FifoOn()) s.rx.back() = byte;
}

void LoadShift(Shadow& s, uint64_t start) {
  if (s.tsrFull || s.tx.empty()) return;
  s.tsr = s.tx.front();
  s.tx.pop_front();
  s.tsrFull = true;
  s.tsrDone = start + s.CharNs();
  if (s.tx.empty()) s.thrEmptied = true;
}

void ShiftDone(Shadow& s) {
  uint64_t start = s.paced ? (s.tsrDone > s.txLoaded ? s.tsrDone : s.txLoaded) : s.now;
  s.tsrFull = false;
  if (s.threDelayed) s.thrEmptied = true;
  s.threDelayed = false;
  LoadShift(s, start);
}

// Loop-back takes the shift register's characters round, a break loses
// them, each after its character time (unpaced loop-back at once).
void Shift(Shadow& s) {
  while (s.tsrFull && (s.Loop() || s.Break()) &&
         ((!s.paced && !s.Break()) || s.now >= s.tsrDone)) {
    if (s.Loop() && !s.Break()) RxPush(s, s.tsr, s.paced ? s.tsrDone : s.now);
    ShiftDone(s);
  }
}

void Advance(Shadow& s) {
  Shift(s);
  if (s.threDelayed && s.now >= s.threDue) {
    s.threDelayed = false;
    s.thrEmptied = true;
  }
  if (s.FifoOn() && !s.rx.empty() && !s.timeout && s.now >= s.rxLast + 4 * s.CharNs())
    s.timeout = true;
}

int RxWanted(const Shadow& s) {
  if (s.Loop()) return 0;
  int room = int(s.Capacity()) - int(s.rx.size());
  if (room <= 0) return 0;
  if (s.rxIdle) return 1;
  if (s.now < s.rxNext) return 0;
  uint64_t due = (s.now - s.rxNext) / s.CharNs() + 1;
  return due < uint64_t(room) ? int(due) : room;
}

void Receive(Shadow& s, uint8_t byte) {
  uint64_t end = s.rxIdle || s.rxNext > s.now ? s.now : s.rxNext;
  s.rxIdle = false;
  s.rxNext = end + s.CharNs();
  RxPush(s, byte, s.now);
  if (s.rx.size() >= s.Capacity() && s.rxNext < s.now) s.rxNext = s.now;
}

void ShadowWrite(Shadow& s, int reg, uint8_t v) {
  bool lone = false;
  switch (reg) {
    case pc::kRbrThr:
      if (s.Dlab()) {
        s.divisor = uint16_t((s.divisor & 0xFF00) | v);
        break;
      }
      s.thrEmptied = s.threDelayed = false;
      lone = s.FifoOn() && !s.tsrFull && s.tx.empty();
      if (s.tx.size() < s.Capacity()) {
        if (s.tx.empty()) s.txLoaded = s.now;
        s.tx.push_back(v);
      } else if (!s.FifoOn()) {
        s.tx.back() = v;
      }
      LoadShift(s, s.now);
      // A byte into an empty FIFO raises its cause a character time less
      // a stop bit later, where the chip times its characters; the first
      // after FCR bit 0 changed at once.
      if (lone && s.threAtOnce) {
        s.threAtOnce = false;
      } else if (lone && (s.paced || s.Loop() || s.Break())) {
        s.thrEmptied = false;
        s.threDelayed = true;
        s.threDue = s.now + s.CharNs() - s.BitNs();
      }
      Shift(s);
      break;
    case pc::kIer:
      if (s.Dlab()) {
        s.divisor = uint16_t((s.divisor & 0x00FF) | v << 8);
      } else {
        if (!(s.ier & 0x02) && (v & 0x02) && s.tx.empty()) s.thrEmptied = true;
        s.ier = v & 0x0F;
      }
      break;
    case pc::kIirFcr: {
      if (!s.HasFcr()) break;
      bool wasOn = s.fcr & 1, on = v & 1;
      // Switching the FIFO on or off empties both; bits 1 and 2 empty one
      // each (the shift register keeps its character).
      if (wasOn != on || (on && (v & 2))) {
        s.rx.clear();
        s.timeout = false;
      }
      if (wasOn != on) s.threAtOnce = true;
      if ((wasOn != on || (on && (v & 4))) && !s.tx.empty()) {
        s.tx.clear();   // the holding register empties
        s.thrEmptied = true;
      }
      s.fcr = on ? v : 0;
      break;
    }
    case pc::kLcr: {
      bool breakWas = s.Break();
      s.lcr = v;
      if (breakWas && !s.Break() && s.tsrFull) ShiftDone(s);   // partly sent under the break: lost
      Shift(s);
      break;
    }
    case pc::kMcr:
      s.mcr = v & 0x1F;
      Shift(s);
      break;
    case pc::kScr: s.scr = v; break;
    default: break;
  }
}

// The value the program reads is the one the shadow expects.
void ShadowRead(Shadow& s, int reg, uint8_t v) {
  switch (reg) {
    case pc::kRbrThr:
      if (s.Dlab()) {
        Check(v == uint8_t(s.divisor));
      } else {
        if (!s.rx.empty()) {
          Check(v == s.rx.front());
          s.rx.pop_front();
        }
        s.rxLast = s.now;
        s.timeout = false;
      }
      break;
    case pc::kIer: Check(v == (s.Dlab() ? uint8_t(s.divisor >> 8) : s.ier)); break;
    // IIR was checked against the shadow's cause before this read; reading
    // the transmitter-empty cause ends it.
    case pc::kIirFcr:
      if ((v & 0x0F) == 0x02) s.thrEmptied = false;
      break;
    case pc::kLcr: Check(v == s.lcr); break;
    case pc::kMcr: Check(v == s.mcr); break;
    case pc::kScr: Check(v == (s.type == UartType::U8250B ? 0xFF : s.scr)); break;
    default: break;
  }
}

uint8_t Peek(const Uart& u, int reg, uint64_t now) {
  Uart copy = u;
  copy.irqFn = nullptr;
  return pc::UartRead(copy, reg, now);
}

// The modem inputs as the chip sees them: the line, or in loop-back the
// chip's own outputs.
uint8_t InputLevels(const Shadow& s) {
  if (!s.Loop()) return s.lineLevels;
  uint8_t v = 0;
  if (s.mcr & pc::kMcrRts) v |= pc::kMsrCts;
  if (s.mcr & pc::kMcrDtr) v |= pc::kMsrDsr;
  if (s.mcr & pc::kMcrOut1) v |= pc::kMsrRi;
  if (s.mcr & pc::kMcrOut2) v |= pc::kMsrDcd;
  return v;
}

void CheckChip(const Uart& u, const Shadow& s) {
  // The bytes waiting, in order and within the capacity.
  Check(size_t(u.rx.Count()) == s.rx.size() && s.rx.size() <= s.Capacity());
  Check(size_t(u.tx.Count()) == s.tx.size() && s.tx.size() <= s.Capacity());
  Check(u.tsrFull == s.tsrFull && (!s.tsrFull || u.tsr == s.tsr));
  for (size_t i = 0; i < s.rx.size(); ++i) Check(u.rx.Peek(int(i)).byte == s.rx[i]);
  for (size_t i = 0; i < s.tx.size(); ++i) Check(u.tx.Peek(int(i)) == s.tx[i]);
  Check(pc::UartFifoOn(u) == s.FifoOn());
  Check(pc::UartCharNs(u) == s.CharNs());
  Check(pc::UartRxWanted(u, s.now) == RxWanted(s));
  bool txReady = s.tsrFull && !s.Loop() && !s.Break() && (!s.paced || s.now >= s.tsrDone);
  Check(pc::UartTxReady(u, s.now) == txReady);
  if (txReady) Check(pc::UartTxByte(u) == (s.tsr & s.Mask()));

  // Registers read back.
  Uart copy = u;
  copy.irqFn = nullptr;
  Check(pc::UartRead(copy, pc::kLcr, s.now) == s.lcr && pc::UartRead(copy, pc::kMcr, s.now) == s.mcr);
  pc::UartWrite(copy, pc::kLcr, s.lcr & 0x7F, s.now);
  Check(pc::UartRead(copy, pc::kIer, s.now) == s.ier);
  pc::UartWrite(copy, pc::kLcr, s.lcr | 0x80, s.now);
  Check((pc::UartRead(copy, pc::kRbrThr, s.now) | pc::UartRead(copy, pc::kIer, s.now) << 8) ==
        s.divisor);
  Check(pc::UartRead(copy, pc::kScr, s.now) == (s.type == UartType::U8250B ? 0xFF : s.scr));

  // Line status.
  uint8_t lsr = Peek(u, pc::kLsr, s.now);
  Check(bool(lsr & pc::kLsrDataReady) == !s.rx.empty());
  Check(bool(lsr & pc::kLsrThre) == s.tx.empty());
  Check(bool(lsr & pc::kLsrTemt) == (s.tx.empty() && !s.tsrFull));
  if (!s.FifoOn()) Check(!(lsr & pc::kLsrFifoError));
  uint8_t msr = Peek(u, pc::kMsr, s.now);
  Check((msr & 0xF0) == InputLevels(s));

  // Interrupt identification: the FIFO bits per type, then the cause.
  uint8_t iir = Peek(u, pc::kIirFcr, s.now);
  uint8_t fifoBits = !(s.fcr & 1) ? 0x00 : s.type == UartType::U16550A ? 0xC0
                   : s.type == UartType::U16550 ? 0x80 : 0x00;
  Check((iir & 0xF0) == fifoBits);
  uint8_t want = 0x01;
  bool data = s.FifoOn() ? int(s.rx.size()) >= s.Trigger() : !s.rx.empty();
  if ((s.ier & 0x04) && (lsr & pc::kLsrErrors)) want = 0x06;
  else if ((s.ier & 0x01) && data) want = 0x04;
  else if ((s.ier & 0x01) && s.timeout && !s.rx.empty()) want = 0x0C;
  else if ((s.ier & 0x02) && s.thrEmptied) want = 0x02;
  else if ((s.ier & 0x08) && (msr & 0x0F)) want = 0x00;
  Check((iir & 0x0F) == want);
  if (s.ier == 0) Check(iir & 0x01);
  // The character time-out only ever stands for data that came into a FIFO.
  Check(u.timeoutPending == s.timeout);
  // The transmitter-empty cause means the holding register is empty.
  if (want == 0x02) Check(s.tx.empty());
  Check(pc::UartIrqLine(u) == (!(iir & 1) && (s.mcr & (pc::kMcrOut2 | pc::kMcrLoop)) == pc::kMcrOut2));
  Check(u.irqOut == pc::UartIrqLine(u));
}

void Write(Uart& u, Shadow& s, int reg, uint8_t v) {
  pc::UartWrite(u, reg, v, s.now);
  ShadowWrite(s, reg, v);
}

void Read(Uart& u, Shadow& s, int reg) { ShadowRead(s, reg, pc::UartRead(u, reg, s.now)); }

// The interrupt wire: every call must report a change of the output.
struct Wire {
  bool level = false;
  bool seen = false;
};
void OnIrq(void* context, bool level) {
  Wire* w = static_cast<Wire*>(context);
  Check(!w->seen || level != w->level);
  w->level = level;
  w->seen = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  static const UartType kTypes[4] = {UartType::U8250B, UartType::U16450, UartType::U16550,
                                     UartType::U16550A};
  Shadow s;
  uint8_t first = in.Byte();
  s.type = kTypes[first & 3];
  s.paced = first & 4;
  s.divisor = in.Word();
  Uart u;
  Wire wire;
  pc::UartReset(u, s.type, s.divisor);
  u.paced = s.paced;
  pc::UartSetIrqWire(u, OnIrq, &wire);
  CheckChip(u, s);

  for (int ops = 0; ops < 2000 && !in.Empty(); ++ops) {
    uint8_t op = in.Byte();
    int reg = op & 7;
    switch (op >> 5) {
      case 0: Write(u, s, reg, in.Byte()); break;
      case 1: Read(u, s, reg); break;
      case 2: {   // the line: a character or a break when the receiver wants one, or nothing
        uint8_t byte = in.Byte();
        if (reg & 4) {
          pc::UartRxQuiet(u);
          s.rxIdle = true;
        } else if (RxWanted(s) > 0) {
          if (reg & 2) pc::UartReceiveBreak(u, s.now);
          else pc::UartReceive(u, byte, s.now);
          Receive(s, reg & 2 ? 0 : byte);
        }
        break;
      }
      case 3: {   // time passes: up to eight quarters of a character time
        s.now += (reg + 1) * s.CharNs() / 4;
        pc::UartAdvance(u, s.now);
        Advance(s);
        break;
      }
      case 4:   // the connection takes the character that left the shift register
        if (pc::UartTxReady(u, s.now)) {
          pc::UartTxTaken(u, s.now);
          ShiftDone(s);
        }
        break;
      case 5: {
        uint8_t levels = in.Byte();
        pc::UartSetLineInputs(u, levels);
        s.lineLevels = levels & 0xF0;
        break;
      }
      case 6: pc::UartInjectErrors(u, in.Byte()); break;
      case 7: {   // the divisor latch through DLAB, LCR put back afterwards
        uint8_t lcr = s.lcr;
        Write(u, s, pc::kLcr, lcr | 0x80);
        if (reg & 4) Write(u, s, reg & 1, in.Byte());
        else Read(u, s, reg & 1);
        Write(u, s, pc::kLcr, lcr);
        break;
      }
    }
    CheckChip(u, s);
  }
  return 0;
}
