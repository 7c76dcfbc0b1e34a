// The PC's processor as the program sees it: software interrupts with a
// register set, I/O ports, the interrupt flag, the interrupt vector table
// and real-mode memory. Hardware interrupts (the UARTs' IRQs through the
// 8259s) are delivered between the program's steps whenever the interrupt
// flag is set: at every port access, every tick-count read, every key test
// and every idle pass.
#pragma once
#include <cstdint>
#include <functional>

namespace pc {

// Register set passed to and returned from a software interrupt.
struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  uint16_t flags = 0;

  uint8_t al() const { return ax & 0xFF; }
  uint8_t ah() const { return ax >> 8; }
  uint8_t bl() const { return bx & 0xFF; }
  uint8_t bh() const { return bx >> 8; }
  uint8_t cl() const { return cx & 0xFF; }
  uint8_t ch() const { return cx >> 8; }
  uint8_t dl() const { return dx & 0xFF; }
  uint8_t dh() const { return dx >> 8; }
  void set_al(uint8_t v) { ax = (ax & 0xFF00) | v; }
  void set_ah(uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void set_bl(uint8_t v) { bx = (bx & 0xFF00) | v; }
  void set_bh(uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
  void set_cl(uint8_t v) { cx = (cx & 0xFF00) | v; }
  void set_ch(uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
  void set_dl(uint8_t v) { dx = (dx & 0xFF00) | v; }
  void set_dh(uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kInterruptFlag = 0x0200;

// A real-mode far pointer, segment in the high word and offset in the low.
using FarPtr = uint32_t;
constexpr FarPtr MakeFar(uint16_t seg, uint16_t ofs) { return (uint32_t(seg) << 16) | ofs; }
constexpr uint16_t FarSeg(FarPtr p) { return p >> 16; }
constexpr uint16_t FarOfs(FarPtr p) { return p & 0xFFFF; }

// Software interrupt: 10h video, 11h equipment, 14h FOSSIL, 15h system
// services (C0h configuration, DESQview API), 21h DOS, 28h DOS idle,
// 2Fh multiplex (Windows). Unknown functions return the registers unchanged.
// ES:DI-style buffer arguments (INT 14h AH=1Bh) are passed through
// SetIntrBuffer, because the program's data has no real-mode address here.
void Intr(uint8_t intNo, Registers& r);
void SetIntrBuffer(void* buffer, uint16_t size);

// INT 14h function A0h, answered by the board for every wired port, with
// or without a FOSSIL driver: the size of the caller's window as the
// caller's terminal reported it to the line (telnet NAWS). In: AH = A0h,
// DX = port (0 = COM1). Out: CX = kCallerWindowAnswer, AX = columns,
// BX = rows; both 0 when the terminal has not reported a size. A port
// without a line leaves the registers as they were.
constexpr uint8_t kCallerWindowFunction = 0xA0;
constexpr uint16_t kCallerWindowAnswer = 0x4E57;

// A resident program hooking a software interrupt: while set, Intr(intNo)
// calls it instead of the machine's own service (tests use this to script
// a driver's answers). An empty function restores the machine's own.
void SetSoftIntHandler(uint8_t intNo, std::function<void(Registers&)> handler);

// I/O ports. Every access also gives pending hardware interrupts a chance.
uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

// Interrupt flag (CLI/STI and PUSHF/POPF).
void DisableInterrupts();
void EnableInterrupts();
uint16_t SaveFlags();                 // current flags word (kInterruptFlag bit)
void RestoreFlags(uint16_t flags);    // puts the interrupt flag back as saved
bool InterruptsEnabled();

// Interrupt vector table: 256 far pointers, starting as the BIOS left them.
FarPtr GetIntVec(uint8_t n);
void SetIntVec(uint8_t n, FarPtr p);

// An interrupt service routine of the program. CodeAddress gives it a far
// address in the program's code segment (the same address for the same
// routine every time); a vector set to that address reaches the routine.
using IsrProc = void (*)();
FarPtr CodeAddress(IsrProc isr);

// Delivers pending hardware interrupts now if the interrupt flag is set.
// Called by the machine layer itself at the points named above.
void ServiceInterrupts();

// Real-mode memory at the addresses the program reads: 0040h:006Ch tick
// count, F000h:FFFEh model byte (FCh, an AT), B800h colour text buffer.
// Other addresses read 0 and ignore writes.
uint8_t PeekB(uint16_t seg, uint16_t ofs);
uint16_t PeekW(uint16_t seg, uint16_t ofs);
uint32_t PeekL(uint16_t seg, uint16_t ofs);
void PokeB(uint16_t seg, uint16_t ofs, uint8_t v);
void PokeW(uint16_t seg, uint16_t ofs, uint16_t v);

}  // namespace pc
