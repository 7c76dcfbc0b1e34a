// The UART back-end's internals: register layout, the low-level register
// routines shared by open, close and the interrupt handler, and the UART
// versions of the port operations that InstallUartProcs puts in ComProcs.
#pragma once
#include <cstdint>

#include "comm/comport.h"
#include "pc/cpu.h"
#include "pc/uart_regs.h"

// The UART's registers and bits are the chip's own (pc/uart_regs.h); the
// 8259s are reached at their command and mask ports.
constexpr uint16_t kPicMasterCmd = 0x20, kPicMasterMask = 0x21, kPicSlaveCmd = 0xA0,
                   kPicSlaveMask = 0xA1;
constexpr uint8_t kPicEoi = 0x20;       // non-specific end of interrupt
constexpr uint8_t kPicCascadeBit = 0x04;  // IRQ 2 on the master: the slave's requests

// The interrupts an open port enables: received data, line status, modem
// status, and with a character going out the transmit holding register too.
constexpr uint8_t kIerNoTx = pc::kIerRxData | pc::kIerLineStatus | pc::kIerModem;
constexpr uint8_t kIerWithTx = kIerNoTx | pc::kIerThre;

// ComSetHwFlow's options: the lines it watches, and for each the level
// that means "stop" inverted.
constexpr uint16_t kHwFlowDtr = 0x01, kHwFlowRts = 0x02, kHwFlowDsr = 0x04, kHwFlowCts = 0x08,
                   kHwFlowDtrInverted = 0x10, kHwFlowRtsInverted = 0x20,
                   kHwFlowDsrInverted = 0x40, kHwFlowCtsInverted = 0x80;
// ComSetSwFlow's options (kept in ComPort.SwFlow): send XOFF/XON as the
// input buffer fills and empties; obey the XOFF/XON the other side sends.
constexpr uint8_t kSwFlowReceive = 0x01, kSwFlowTransmit = 0x02;

// How many LSR reads a wait for the transmitter's empty flags may take
// before giving up, so that a dead UART cannot hang the program. A read
// takes about a microsecond on the PC's I/O bus: the waits hold for four
// character times at the slowest speed the library sets (110 baud with
// 12-bit frames, 109 ms a character), where a working transmitter needs
// at most two (the library keeps one character in front of the shift
// register).
constexpr long kSlowestCharReads = (12L * 16 * (115200 / 110) * 1000000 + 1843199) / 1843200;
constexpr long kLsrWaitLimit = 4 * kSlowestCharReads;
// ComGetLine's wait for the transmitter to empty before the divisor read.
constexpr long kGetLineWaitLimit = 30000;

// Interrupts off for the life of the guard; the flag is put back as it was.
struct InterruptsOff {
  uint16_t saved;
  InterruptsOff() : saved(pc::SaveFlags()) { pc::DisableInterrupts(); }
  ~InterruptsOff() { pc::RestoreFlags(saved); }
  InterruptsOff(const InterruptsOff&) = delete;
  InterruptsOff& operator=(const InterruptsOff&) = delete;
};

// Code addresses of the eight interrupt entry points; entry point k serves
// the record in PortTable[k].
extern pc::FarPtr IsrEntry[IsrSlotCount + 1];
// Fills IsrEntry[1..8] and marks every entry point free.
void InitIsrEntries();

namespace uart {

using namespace pc::uart_regs;

inline uint8_t InB(uint16_t base, uint16_t reg) { return pc::InPort(base + reg); }
inline void OutB(uint16_t base, uint16_t reg, uint8_t v) { pc::OutPort(base + reg, v); }
inline uint8_t In(const ComPort* p, uint16_t reg) { return InB(p->BaseAddr, reg); }
inline void Out(const ComPort* p, uint16_t reg, uint8_t v) { OutB(p->BaseAddr, reg, v); }

// Register routines.
// The presence test: plausible register values and an IER that reads back
// the 0 written to it. It writes nothing else (the open's first check).
bool UartPresent(uint16_t base);
uint8_t DetectUartType(uint16_t base, bool presenceTest);   // 0..4
void SetFifo(uint16_t base, bool enable, uint8_t level);
void SaveUart(uint16_t base, UartState& state);
void RestoreUart(uint16_t base, const UartState& state);
pc::FarPtr SavedVector(const UartState& state);
void TransmitNext(ComPort* port);
void SendDirect(ComPort* port, uint8_t ch);
// The interrupt handler's service of one cause, as IIR named it.
void ServeCause(ComPort* port, uint8_t iir);
// Waits for LSR bits, at most kLsrWaitLimit reads; false when they never came.
bool WaitLsr(ComPort* port, uint8_t bits, long limit = kLsrWaitLimit);
// Reads LSR, MSR, RBR and IIR and keeps nothing: pending causes are dropped.
void DiscardPending(ComPort* port);

// Port operations (uart_open.cpp).
void ComOpenWithLine(ComPort*& port, uint8_t comIndex, int32_t baud, uint8_t parity,
                     uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                     uint16_t options);
void ComOpen(ComPort*& port, uint8_t comIndex, uint16_t inSize, uint16_t outSize);
void ComClose(ComPort*& port);
void ComSetResources(uint8_t comIndex, uint16_t baseAddr, uint8_t irq, uint8_t vector);

// Port operations (uart_control.cpp).
void ComSetLine(ComPort* port, int32_t baud, uint8_t parity, uint8_t dataBits, uint8_t stopBits);
void ComGetLine(ComPort* port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                uint8_t& stopBits, bool fromHardware);
void ComSetModem(ComPort* port, bool dtr, bool rts);
void ComGetModem(ComPort* port, bool& dtr, bool& rts);
void ComSendBreak(ComPort* port);
void ComActivate(ComPort* port, bool installVector);
void ComDeactivate(ComPort* port, bool restoreVector);
void ComSaveUart(ComPort* port, UartState& state);
void ComRestoreUart(ComPort* port, UartState& state);
uint8_t ComLineStatus(ComPort* port);
uint8_t ComModemStatus(ComPort* port);

// Port operations (uart_isr.cpp).
void ComGetChar(ComPort* port, char& ch);
void ComPeekChar(ComPort* port, char& ch, uint16_t position);
void ComPutChar(ComPort* port, char ch);
void ComStartTransmit(ComPort* port);
bool ComCharReady(ComPort* port);
bool ComTransmitReady(ComPort* port);
void ComSetHwFlow(ComPort* port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
uint8_t ComHwFlowState(ComPort* port);
void ComSetSwFlow(ComPort* port, bool enable, uint16_t stopAt, uint16_t resumeAt, uint16_t options);
uint8_t ComSwFlowState(ComPort* port);
void ComSetFlowChars(ComPort* port, char xonChar, char xoffChar, bool resume);
void ComBufferStatus(ComPort* port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                     uint16_t& outUsed);
void ComFlush(ComPort* port, bool flushInput, bool flushOutput);

}  // namespace uart
