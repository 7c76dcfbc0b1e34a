// The eight registers of an 8250-family UART as a program reaches them
// through I/O ports at the chip's base address, and their bits. The chip
// model (uart.h) and the serial library's UART back-end name them the same.
#pragma once
#include <cstdint>

namespace pc {
inline namespace uart_regs {

// Register offsets from the base address. With LCR's divisor latch access
// bit set, offsets 0 and 1 reach the divisor's low and high byte.
enum UartReg {
  kRbrThr = 0, kIer = 1, kIirFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7
};
constexpr int kDll = kRbrThr, kDlm = kIer;

// Interrupt enable; the top nibble is always 0.
constexpr uint8_t kIerRxData = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04, kIerModem = 0x08,
                  kIerUnused = 0xF0;
// Interrupt identification: bit 0 clear while a cause is pending, the
// cause in bits 1..3 (bits 1..2 its priority, which the FIFO's character
// time-out shares with received data), bits 4..5 always 0, the FIFO state
// in bits 6..7.
constexpr uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirThre = 0x02, kIirRxData = 0x04,
                  kIirLineStatus = 0x06, kIirTimeout = 0x0C, kIirCauseMask = 0x0F,
                  kIirPriority = 0x06, kIirUnused = 0x30, kIirFifoBits = 0xC0;
// FIFO control; the receive trigger level in bits 6..7.
constexpr uint8_t kFcrEnable = 0x01, kFcrRxReset = 0x02, kFcrTxReset = 0x04, kFcrDma = 0x08,
                  kFcrTrigger = 0xC0, kFcrTrigger1 = 0x00, kFcrTrigger4 = 0x40,
                  kFcrTrigger8 = 0x80, kFcrTrigger14 = 0xC0;
// Line control: word length 5..8 in bits 0..1, two stop bits (1.5 with
// five data bits), parity enable, even, stick; break; divisor latch access.
constexpr uint8_t kLcrWordLength = 0x03, kLcrStopBits = 0x04, kLcrParity = 0x08,
                  kLcrEvenParity = 0x10, kLcrStickParity = 0x20, kLcrBreak = 0x40,
                  kLcrDlab = 0x80;
constexpr uint8_t kLcrParityBits = kLcrParity | kLcrEvenParity | kLcrStickParity;
// Modem control; the top three bits are always 0.
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10,
                  kMcrUnused = 0xE0;
// Line status.
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParityError = 0x04,
                  kLsrFramingError = 0x08, kLsrBreak = 0x10, kLsrErrors = 0x1E, kLsrThre = 0x20,
                  kLsrTemt = 0x40, kLsrFifoError = 0x80;
// Modem status: deltas in the low nibble, line levels in the high one.
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrTrailingRi = 0x04,
                  kMsrDeltaDcd = 0x08, kMsrDeltas = 0x0F, kMsrCts = 0x10, kMsrDsr = 0x20,
                  kMsrRi = 0x40, kMsrDcd = 0x80, kMsrLevels = 0xF0;

}  // namespace uart_regs
}  // namespace pc
