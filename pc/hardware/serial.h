// The PC's serial hardware: an 8250-family UART at each COM port that is
// wired to a line (PC_COM1..PC_COM8, see line.h), at the standard address
// and IRQ, reached through InPort/OutPort and its IRQ on the 8259s; and
// the resident FOSSIL driver on INT 14h over the same lines (PC_FOSSIL=0:
// none). A COM port that is not wired has no UART.
#pragma once
#include <cstdint>
#include <memory>
#include "pc/line.h"

namespace pc {

enum class UartType { U8250B, U16450, U16550, U16550A };   // PC_UART

// Wires COM port index 0..7 to a line; baud is the speed the host left the
// line at (the UART's divisor shows it). Replaces any earlier wiring. The
// UART's interrupt goes to its standard IRQ, or to irq (0..15) when given;
// a card set to IRQ 2 arrives at IRQ 9, as on an AT's bus.
void WireComPort(int index, std::unique_ptr<Line> line, uint32_t baud = 38400, int irq = -1);
void UnwireComPort(int index);
bool ComPortWired(int index);
void SetUartType(UartType type);     // for ports wired afterwards

// Test access to the chip: line errors and breaks on the next received
// byte (LSR bits 02h overrun, 04h parity, 08h framing, 10h break).
void UartInjectLineStatus(int index, uint8_t lsrBits);

// The FOSSIL driver's presence (function 04h answers 1954h).
void SetFossilResident(bool resident);

}  // namespace pc
