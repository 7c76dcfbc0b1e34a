// An 8250-family UART (8250B, 16450, 16550, 16550A) as the program sees it
// through its eight registers, in time: a transmit holding register (or
// FIFO) in front of a shift register, characters that take one character
// time on the line (start bit, data bits, parity, stop bits at the
// divisor's rate), a receiver that takes characters no faster than the
// line could carry them, and the FIFO's character time-out. The chip knows
// nothing of addresses, IRQs or connections: the board (board.cpp) moves
// bytes between its line side and a connection, and its interrupt output
// reaches an 8259 input through the callback the board sets.
#pragma once
#include <cstdint>
#include "pc/ring.h"
#include "pc/serial.h"
#include "pc/uart_regs.h"

namespace pc {

constexpr int kUartFifoSize = 16;
constexpr int kUartRxBurst = 64;

// What sets the members of the family apart.
struct UartChip {
  const char* name;
  bool scratch;         // a scratch register that keeps what is written
  bool fcr;             // a FIFO control register (IIR shows its FIFO bits)
  bool fifoWorks;       // the FIFO buffers (the 16550's is there but broken)
  uint8_t iirFifoBits;  // IIR bits 6..7 with the FIFO on
};
const UartChip& UartChipOf(UartType type);

// One character on a line whose divisor and LCR frame bits (word length,
// stop bits, parity) are these, in host time (machine time runs
// PC_CLOCK_RATE times faster). The UART and the FOSSIL driver both count
// in it.
uint64_t LineCharNs(uint16_t divisor, uint8_t lcr);
// One bit at the divisor's rate, in the same host time.
uint64_t LineBitNs(uint16_t divisor);

// The pace of a receiving line: characters come no faster than one a
// character time, and a key that finds the line quiet comes at once.
struct RxPace {
  uint64_t nextNs = 0;   // the earliest end of the next character
  bool idle = true;      // the line had nothing at its last look: the next
                         // character starts when it comes
};
// How many characters the line can deliver now, at most room.
int RxPaceDue(const RxPace& p, uint64_t now, uint64_t charNs, int room);
// A character came in now. full: the receiver has no room left, which
// holds the line back instead of letting a burst build up behind it.
void RxPaceTaken(RxPace& p, uint64_t now, uint64_t charNs, bool full);
// The line had nothing more to give.
inline void RxPaceQuiet(RxPace& p) { p.idle = true; }

// Called with the interrupt output's new level whenever it changes.
using UartIrqFn = void (*)(void* context, bool level);

struct Uart {
  UartType type = UartType::U16550A;
  // Programmer-visible registers.
  uint16_t divisor = 3;
  uint8_t ier = 0;
  uint8_t iir = kIirNone;    // recomputed after every change (Update)
  uint8_t fcr = 0;           // last FCR written; kFcrEnable = FIFO on (parts with an FCR)
  uint8_t lcr = 0x03;
  uint8_t mcr = 0;
  uint8_t lsr = 0;           // sticky error bits, cleared by reading LSR
  uint8_t msr = 0;           // line levels in the top nibble, deltas in the low one
  uint8_t scr = 0;
  // Receiver: the holding register, or the FIFO when it is on; each byte
  // carries the error bits it arrived with (a 16550A reports them when
  // the byte reaches the top of the FIFO).
  struct RxChar {
    uint8_t byte, err;
  };
  Ring<RxChar, kUartFifoSize> rx;
  uint8_t rbr = 0;            // the receive buffer as last read (an empty receiver reads it)
  // Transmitter: the holding register (or FIFO), then the shift register.
  Ring<uint8_t, kUartFifoSize> tx;
  bool tsrFull = false;
  uint8_t tsr = 0;
  // Hidden flip-flops and timers (host clock, ns).
  bool threLatch = false;     // THRE interrupt pending: set when the holding register
                              // empties or ETBEI is switched on while it is empty;
                              // cleared by an IIR read that reports it or a THR write
  bool threDelayed = false;   // a 16550A's THRE interrupt for a lone byte in FIFO mode,
  uint64_t threDueNs = 0;     // due a character time less the last stop bit after the write
  bool threAtOnce = false;    // the first one after FCR bit 0 changed comes at once
  bool paced = false;         // the shift register takes its character time (else it
                              // empties as soon as the line takes the byte)
  bool overruns = false;      // the line has no flow control: its characters keep
                              // coming while the receiver is full, and are lost there
  uint64_t tsrDoneNs = 0;     // when the byte in the shift register has left it
  uint64_t txLoadedNs = 0;    // when the holding register last filled from empty
  RxPace rxPace;              // when the line may bring the next character
  uint64_t rxLastNs = 0;      // a character last received or read, for the time-out
  bool timeoutPending = false;// character time-out (IIR 0Ch) raised; a read clears it
  uint8_t injectedLsr = 0;    // test-injected errors for the next received byte
  uint8_t lineMsr = 0;        // modem inputs as the connection drives them (CTS/DSR/RI/DCD)
  mutable uint64_t charNs = 0;   // one character time as last worked out (UartCharNs),
  mutable uint32_t charFrame = 0;// from this divisor and frame (0: not yet),
  mutable double charRate = 0;   // at this clock rate
  // Kept with FCR and the chip type, as every interrupt update needs them.
  bool fifoOn = false;        // the FIFO is working (a 16550A with FCR bit 0)
  uint8_t fifoIirBits = 0;    // IIR bits 6..7 as FCR bit 0 sets them on this part
  bool irqOut = false;        // the interrupt output as last computed
  UartIrqFn irqFn = nullptr;  // the board's wire from the output to the 8259
  void* irqContext = nullptr;
};

// Power-on state with the divisor the host left; LCR 8N1, MCR and IER 0.
// The interrupt wiring is kept.
void UartReset(Uart& u, UartType type, uint16_t divisor);
void UartSetIrqWire(Uart& u, UartIrqFn fn, void* context);

// Register access at host time now (ns, on the clock HostNanos reads).
uint8_t UartRead(Uart& u, int reg, uint64_t now);
void UartWrite(Uart& u, int reg, uint8_t value, uint64_t now);
// The same for THR (or the divisor's low byte) and IER (or its high byte),
// which the serial library writes for every character: no dispatch.
void UartWriteThr(Uart& u, uint8_t value, uint64_t now);
void UartWriteIer(Uart& u, uint8_t value);

inline bool UartFifoOn(const Uart& u) { return u.fifoOn; }
// One character on the line as the divisor and LCR set it, in host time
// (machine time runs PC_CLOCK_RATE times faster).
uint64_t UartCharNs(const Uart& u);
// Data bits per character (5..8).
inline int UartDataBits(const Uart& u) { return 5 + (u.lcr & kLcrWordLength); }

// Time passes: the shift register finishes its character and the next
// one moves in, the character time-out falls due, a delayed THRE
// interrupt comes.
void UartAdvance(Uart& u, uint64_t now);
// Whether UartAdvance can change anything: a character in a shift register
// the chip times itself (loop-back, break), FIFO data the time-out counts
// for, or a delayed THRE interrupt.
bool UartCounting(const Uart& u);
// Whether the transmitter's timing matters (paced, loop-back, break): an
// unpaced transmitter's characters leave when the line takes them.
inline bool UartTxTimed(const Uart& u) {
  return u.paced || (u.mcr & kMcrLoop) || (u.lcr & kLcrBreak);
}
// When UartAdvance will next have something to do (a character leaves the
// shift register, the time-out or a delayed THRE interrupt falls due), or
// 0 when nothing counts.
uint64_t UartNextDueNs(const Uart& u);

// Line side, receiving. How many characters the receiver can take from
// the line now: those that wait on the line behind another no faster than
// one a character time, a key that finds the line quiet at once; and no
// more than it has room for, unless the line overruns it (at most
// kUartRxBurst a look then).
int UartRxWanted(const Uart& u, uint64_t now);
// When the next character could come in (0: never, while the receiver is
// full or looped back).
uint64_t UartRxDueNs(const Uart& u);
// One character from the line (masked to the word length), or a break (a
// NUL with BI); UartRxQuiet: the line had nothing more to give.
void UartReceive(Uart& u, uint8_t byte, uint64_t now);
void UartReceiveBreak(Uart& u, uint64_t now);
void UartRxQuiet(Uart& u);

// Line side, transmitting: a character that has left the shift register
// for the line (at its character time when paced), masked to the word
// length; UartTxTaken when the line took it, which lets the next one in.
bool UartTxReady(const Uart& u, uint64_t now);
uint8_t UartTxByte(const Uart& u);
void UartTxTaken(Uart& u, uint64_t now);
// An unpaced transmitter's last character goes to the line now.
inline bool UartTxHolding(const Uart& u) { return u.tsrFull; }
// True while the break bit holds the line in the spacing state.
inline bool UartBreakOn(const Uart& u) { return u.lcr & kLcrBreak; }

// The modem inputs as the connection drives them (kMsr* levels).
void UartSetLineInputs(Uart& u, uint8_t levels);
void UartInjectErrors(Uart& u, uint8_t lsrBits);
// The interrupt output as it reaches the bus: a cause pending, OUT2 on,
// and not in loop-back (where OUT2 is cut off from the pin).
inline bool UartIrqLine(const Uart& u) {
  return !(u.iir & kIirNone) && (u.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
}

// Character times without a character in or out after which data waiting
// in the FIFO raises the character time-out.
constexpr int kUartTimeoutChars = 4;

}  // namespace pc
