// The UART chip model driven by a program of register accesses and line
// events. Input: the UART type, the divisor the host left (two bytes),
// then operations of one byte each (the top three bits choose it, the low
// three a register or a count), some followed by a value byte.
//
// A shadow kept here from the registers' published behaviour is compared
// with the chip after every operation: the registers the program writes
// read back (divisor latch, IER, LCR, MCR, scratch per type), the bytes in
// the receiver and the transmitter in order and within their capacity (16
// with a working FIFO, otherwise 1), LSR's data-ready and empty bits, the
// FIFO bits of IIR per type, the character time-out (raised after a few
// idle polls with data waiting in the FIFO, restarted by every byte in or
// out), the transmitter-empty cause (raised when the transmitter empties
// or the program enables it while the transmitter is empty; ended by a THR
// write or by the IIR read that reports it), and IIR naming the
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
  uint16_t divisor;
  uint8_t ier = 0, lcr = 0x03, mcr = 0, scr = 0;
  uint8_t fcr = 0;          // the last FCR value with bit 0 set, on parts that have one
  uint8_t lineLevels = 0;   // modem inputs as the line drives them
  std::deque<uint8_t> rx, tx;
  // The character time-out: idle polls since a byte last entered or left
  // the receiver, and whether the time-out has been raised.
  int idlePolls = 0;
  bool timeout = false;
  bool thrEmptied = false;  // the transmitter-empty cause is pending

  bool HasFcr() const { return type == UartType::U16550 || type == UartType::U16550A; }
  bool FifoOn() const { return type == UartType::U16550A && (fcr & 1); }
  size_t Capacity() const { return FifoOn() ? pc::kUartFifoSize : 1; }
  bool Dlab() const { return lcr & 0x80; }
  bool Loop() const { return mcr & pc::kMcrLoop; }
  int Trigger() const {
    static const int kLevels[4] = {1, 4, 8, 14};
    return kLevels[fcr >> 6];
  }
};

void RestartTimeout(Shadow& s) {
  s.idlePolls = 0;
  s.timeout = false;
}

// A byte entering the receiver: into the FIFO, or lost when it is full; a
// full holding register is overwritten.
void ShadowReceive(Shadow& s, uint8_t byte) {
  if (s.rx.size() < s.Capacity()) {
    s.rx.push_back(byte);
    RestartTimeout(s);
  } else if (!s.FifoOn()) {
    s.rx.back() = byte;
  }
}

// Data below the trigger level raises the time-out after a few idle polls.
void ShadowIdlePoll(Shadow& s) {
  if (s.FifoOn() && !s.rx.empty() && !s.timeout && ++s.idlePolls >= pc::kUartTimeoutPolls)
    s.timeout = true;
}

void ShadowWrite(Shadow& s, int reg, uint8_t v) {
  switch (reg) {
    case pc::kRbrThr:
      if (s.Dlab()) {
        s.divisor = uint16_t((s.divisor & 0xFF00) | v);
      } else if (s.Loop()) {
        // The byte goes round inside the chip at once: the holding register
        // is empty again unless earlier bytes still wait for the line.
        ShadowReceive(s, v);
        s.thrEmptied = s.tx.empty();
      } else {
        s.thrEmptied = false;
        if (s.tx.size() < s.Capacity()) s.tx.push_back(v);
        else if (!s.FifoOn()) s.tx.back() = v;
      }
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
      // Switching the FIFO on or off empties both; bits 1 and 2 empty one each.
      if (wasOn != on || (on && (v & 2))) {
        s.rx.clear();
        RestartTimeout(s);
      }
      if ((wasOn != on || (on && (v & 4))) && !s.tx.empty()) {
        s.tx.clear();   // the transmitter empties
        s.thrEmptied = true;
      }
      s.fcr = on ? v : 0;
      break;
    }
    case pc::kLcr: s.lcr = v; break;
    case pc::kMcr: s.mcr = v & 0x1F; break;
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
        RestartTimeout(s);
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

uint8_t Peek(const Uart& u, int reg) {
  Uart copy = u;
  return pc::UartRead(copy, reg);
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
  Check(u.rxCount >= 0 && size_t(u.rxCount) == s.rx.size() && s.rx.size() <= s.Capacity());
  Check(u.txCount >= 0 && size_t(u.txCount) == s.tx.size() && s.tx.size() <= s.Capacity());
  Check(u.rxHead >= 0 && u.rxHead < pc::kUartFifoSize);
  for (size_t i = 0; i < s.rx.size(); ++i) Check(u.rx[(u.rxHead + i) % pc::kUartFifoSize] == s.rx[i]);
  for (size_t i = 0; i < s.tx.size(); ++i) Check(u.tx[i] == s.tx[i]);
  Check(pc::UartFifoOn(u) == s.FifoOn());

  // Registers read back.
  Uart copy = u;
  Check(pc::UartRead(copy, pc::kLcr) == s.lcr && pc::UartRead(copy, pc::kMcr) == s.mcr);
  pc::UartWrite(copy, pc::kLcr, s.lcr & 0x7F);
  Check(pc::UartRead(copy, pc::kIer) == s.ier);
  pc::UartWrite(copy, pc::kLcr, s.lcr | 0x80);
  Check((pc::UartRead(copy, pc::kRbrThr) | pc::UartRead(copy, pc::kIer) << 8) == s.divisor);
  Check(pc::UartRead(copy, pc::kScr) == (s.type == UartType::U8250B ? 0xFF : s.scr));

  // Line status.
  uint8_t lsr = Peek(u, pc::kLsr);
  Check(bool(lsr & pc::kLsrDataReady) == !s.rx.empty());
  Check(bool(lsr & pc::kLsrThre) == s.tx.empty() && bool(lsr & pc::kLsrTemt) == s.tx.empty());
  if (!s.FifoOn()) Check(!(lsr & pc::kLsrFifoError));
  uint8_t msr = Peek(u, pc::kMsr);
  Check((msr & 0xF0) == InputLevels(s));

  // Interrupt identification: the FIFO bits per type, then the cause.
  uint8_t iir = Peek(u, pc::kIirFcr);
  uint8_t fifoBits = !(s.fcr & 1) ? 0x00 : s.type == UartType::U16550A ? 0xC0
                   : s.type == UartType::U16550 ? 0x80 : 0x00;
  Check((iir & 0xF0) == fifoBits);
  uint8_t want = 0x01;
  bool data = s.FifoOn() ? int(s.rx.size()) >= s.Trigger() : !s.rx.empty();
  if ((s.ier & 0x04) && (lsr & pc::kLsrErrors)) want = 0x06;
  else if ((s.ier & 0x01) && data) want = 0x04;
  else if ((s.ier & 0x01) && s.timeout) want = 0x0C;
  else if ((s.ier & 0x02) && s.thrEmptied) want = 0x02;
  else if ((s.ier & 0x08) && (msr & 0x0F)) want = 0x00;
  Check((iir & 0x0F) == want);
  if (s.ier == 0) Check(iir & 0x01);
  // The character time-out only ever stands for data waiting in a FIFO.
  Check(u.timeoutPending == s.timeout && (!s.timeout || (s.FifoOn() && !s.rx.empty())));
  // The transmitter-empty cause means the transmitter is empty.
  if (want == 0x02) Check(s.tx.empty());
  Check(pc::UartIrqLine(u) == (!(iir & 1) && (s.mcr & (pc::kMcrOut2 | pc::kMcrLoop)) == pc::kMcrOut2));
}

void Write(Uart& u, Shadow& s, int reg, uint8_t v) {
  pc::UartWrite(u, reg, v);
  ShadowWrite(s, reg, v);
}

void Read(Uart& u, Shadow& s, int reg) { ShadowRead(s, reg, pc::UartRead(u, reg)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in{data, size};
  static const UartType kTypes[4] = {UartType::U8250B, UartType::U16450, UartType::U16550,
                                     UartType::U16550A};
  Shadow s;
  s.type = kTypes[in.Byte() & 3];
  s.divisor = in.Word();
  Uart u;
  pc::UartReset(u, s.type, s.divisor);
  CheckChip(u, s);

  for (int ops = 0; ops < 2000 && !in.Empty(); ++ops) {
    uint8_t op = in.Byte();
    int reg = op & 7;
    switch (op >> 5) {
      case 0: Write(u, s, reg, in.Byte()); break;
      case 1: Read(u, s, reg); break;
      case 2: {   // a byte from the line: as the board delivers it, or pressed on a full receiver
        uint8_t byte = in.Byte();
        if (s.Loop() || (pc::UartRxRoom(u) <= 0 && !(reg & 1))) break;
        pc::UartReceive(u, byte);
        ShadowReceive(s, byte);
        break;
      }
      case 3:
        for (int i = 0; i <= reg; ++i) {
          pc::UartIdlePoll(u);
          ShadowIdlePoll(s);
        }
        break;
      case 4: {   // the connection takes bytes (a count of -1..16) while some wait
        int count = in.Byte() % 18 - 1;
        if (s.tx.empty()) break;
        pc::UartTxTaken(u, count);
        for (int i = 0; i < count && !s.tx.empty(); ++i) s.tx.pop_front();
        if (s.tx.empty()) s.thrEmptied = true;
        break;
      }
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
