// An 8250-family UART (8250B, 16450, 16550, 16550A) as the program sees it
// through its eight registers, plus the line side the board connects to a
// connection. The chip knows nothing of addresses or IRQs (board.cpp).
#pragma once
#include <cstdint>
#include "pc/serial.h"

namespace pc {

constexpr int kUartFifoSize = 16;

// Register offsets from the base address.
enum UartReg { kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7 };

// Bits the program and the board test by name.
constexpr uint8_t kLsrDataReady = 0x01, kLsrErrors = 0x1E, kLsrThre = 0x20, kLsrTemt = 0x40,
                  kLsrFifoError = 0x80;
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
constexpr uint8_t kMsrCts = 0x10, kMsrDsr = 0x20, kMsrRi = 0x40, kMsrDcd = 0x80;

struct Uart {
  UartType type = UartType::U16550A;
  // Programmer-visible registers.
  uint16_t divisor = 3;
  uint8_t ier = 0;
  uint8_t iir = 0x01;        // recomputed after every change (UartUpdate)
  uint8_t fcr = 0;           // last FCR written; bit 0 = FIFO on (16550/16550A only)
  uint8_t lcr = 0x03;
  uint8_t mcr = 0;
  uint8_t lsr = kLsrThre | kLsrTemt;   // error bits are sticky until LSR is read
  uint8_t msr = 0;           // line levels in the top nibble, deltas in the low one
  uint8_t scr = 0;
  // Receiver: the holding register, or the FIFO when it is on; each byte
  // carries the error bits it arrived with (a 16550A reports them when
  // the byte reaches the top of the FIFO).
  uint8_t rx[kUartFifoSize] = {}, rxErr[kUartFifoSize] = {};
  int rxHead = 0, rxCount = 0;
  // Transmitter: bytes written but not yet taken by the connection.
  uint8_t tx[kUartFifoSize] = {};
  int txCount = 0;
  // Hidden flip-flops.
  bool threLatch = false;     // THRE interrupt pending: set when the transmitter
                              // empties or ETBEI is switched on while empty;
                              // cleared by an IIR read that reports it or a THR write
  int idlePolls = 0;          // receiver polls without a byte in or out, for the time-out
  bool timeoutPending = false;// character time-out (IIR 0Ch): data below the trigger
                              // level has waited about four character times
  uint8_t injectedLsr = 0;    // test-injected errors for the next received byte
  uint8_t lineMsr = 0;        // modem inputs as the connection drives them (CTS/DSR/RI/DCD)
  bool irqOut = false;        // the interrupt output as last computed
};

// Set whenever some UART's interrupt output changes (or a UART is reset);
// the CPU samples the request lines again only then (interrupts.cpp).
extern bool uartIrqChanged;

// Power-on state with the divisor the host left; LCR 8N1, MCR and IER 0.
void UartReset(Uart& u, UartType type, uint16_t divisor);

uint8_t UartRead(Uart& u, int reg);
void UartWrite(Uart& u, int reg, uint8_t value);

bool UartFifoOn(const Uart& u);   // the FIFO is working (16550A with FCR bit 0)
// Line side. Room in the receiver (holding register or FIFO), and one
// received byte entering it (with any injected errors).
int UartRxRoom(const Uart& u);
void UartReceive(Uart& u, uint8_t byte);
// A board poll in which no byte arrived: counts towards the time-out.
void UartIdlePoll(Uart& u);
// Bytes waiting in the transmitter for the connection, and their hand-over.
inline int UartTxWaiting(const Uart& u) { return u.txCount; }
void UartTxTaken(Uart& u, int count);
// The modem inputs as the connection drives them (kMsr* levels).
void UartSetLineInputs(Uart& u, uint8_t levels);
void UartInjectErrors(Uart& u, uint8_t lsrBits);
// The interrupt output as it reaches the bus: a cause pending, OUT2 on,
// and not in loop-back (where OUT2 is cut off from the pin).
inline bool UartIrqLine(const Uart& u) {
  return !(u.iir & 0x01) && (u.mcr & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
}

// Polls of an idle receiver after which data below the FIFO trigger level
// raises the character time-out: about four character times at the rate
// the program polls the line.
constexpr int kUartTimeoutPolls = 4;

}  // namespace pc
