// The CPU's side of hardware interrupts: the interrupt flag, the vector
// table, the program's interrupt routines and their code addresses, and
// the I/O port bus (8259s and UARTs). After every port access the
// hardware moves bytes between the lines and the UARTs, and with the
// interrupt flag set the CPU takes whatever the 8259s then present.
#include <vector>

#include "pc/board.h"
#include "pc/cpu.h"
#include "pc/pic.h"

namespace pc {
namespace {

// The program's interrupt routines live at 1000h:0100h, 16 bytes apart.
constexpr uint16_t kCodeSeg = 0x1000, kCodeBase = 0x0100, kCodeStride = 0x10;

// Where the BIOS left each vector: its own handlers in the ROM segment.
constexpr FarPtr BiosVector(int n) { return MakeFar(0xF000, 0xE000 + n * 8); }

struct VectorTable {
  FarPtr v[256];
  VectorTable() {
    for (int n = 0; n < 256; ++n) v[n] = BiosVector(n);
  }
};

VectorTable vectors;
std::vector<IsrProc> codeProcs;
bool interruptFlag = true;
bool delivering = false;   // an interrupt routine is running: no nesting

IsrProc ProcAt(FarPtr p) {
  if (FarSeg(p) != kCodeSeg || FarOfs(p) < kCodeBase) return nullptr;
  unsigned rel = FarOfs(p) - kCodeBase;
  if (rel % kCodeStride || rel / kCodeStride >= codeProcs.size()) return nullptr;
  return codeProcs[rel / kCodeStride];
}

// The 8259s' output to the CPU: while it is low there is nothing to take,
// which keeps a port access or a tick read cheap.
bool intr = false;

void OnIntr(bool level) { intr = level; }

// The board wires it from the start.
[[maybe_unused]] const bool intrWired = (PicConnectOutput(OnIntr), true);

// What the BIOS's handler of an unused IRQ does: end the interrupt, on
// the slave and the master for IRQ 8..15 (a spurious request has nothing
// in service and gets no end of interrupt).
void BiosDefaultHandler(int irq) {
  if (irq >= 8 && (PicInService(1) & (1 << (irq - 8)))) PicWrite(0xA0, 0x20);
  int master = irq >= 8 ? 2 : irq;
  if (PicInService(0) & (1 << master)) PicWrite(0x20, 0x20);
}

// The vector an AT's BIOS sends IRQ 9 on to: a card on the bus's IRQ 2
// line arrives at the slave's IR1, and the BIOS's INT 71h handler ends it
// on the slave and issues INT 0Ah, where a program written for IRQ 2 has
// its handler (which ends the interrupt on the master, its cascade level).
constexpr uint8_t kIrq9Vector = 0x71, kIrq2Vector = 0x0A;

// The BIOS's own handler of the vector an interrupt came in on.
void BiosHandler(uint8_t vector, int irq) {
  if (vectors.v[vector] != BiosVector(kIrq9Vector)) {
    BiosDefaultHandler(irq);
    return;
  }
  if (PicInService(1)) PicWrite(0xA0, 0x20);
  if (IsrProc proc = ProcAt(vectors.v[kIrq2Vector])) proc();   // INT 0Ah, IF still clear
  else BiosDefaultHandler(2);
}

// Out of line: the step that finds nothing to deliver stays small.
[[gnu::noinline]] void Deliver() {
  // Bounded: a device that keeps raising requests must not hang the program.
  for (int n = 0; n < 16 && intr; ++n) {
    uint8_t vector;
    int irq = PicTake(vector);
    if (irq < 0) return;
    interruptFlag = false;
    delivering = true;
    if (IsrProc proc = ProcAt(vectors.v[vector])) proc();
    else BiosHandler(vector, irq);
    delivering = false;
    interruptFlag = true;   // IRET restores the flags the CPU pushed
  }
  // Still pending: the output stays high, and the next step takes it.
}

void HardwareStep() {
  BoardStep();
  if (interruptFlag && !delivering && intr) Deliver();
}

void SetFlag(bool enabled) {
  bool was = interruptFlag;
  interruptFlag = enabled;
  if (enabled && !was) HardwareStep();   // a pending request is taken right after STI
}

}  // namespace

uint8_t InPort(uint16_t port) {
  uint8_t v;
  bool answered = PicPort(port) ? PicRead(port, v) : BoardRead(port, v);
  if (!answered) v = 0xFF;   // nothing on the bus
  HardwareStep();
  return v;
}

void OutPort(uint16_t port, uint8_t value) {
  if (PicPort(port)) PicWrite(port, value);
  else BoardWrite(port, value);
  HardwareStep();
}

void ServiceInterrupts() { HardwareStep(); }

void DisableInterrupts() { interruptFlag = false; }
void EnableInterrupts() { SetFlag(true); }
uint16_t SaveFlags() { return interruptFlag ? kInterruptFlag : 0; }
void RestoreFlags(uint16_t flags) { SetFlag(flags & kInterruptFlag); }
bool InterruptsEnabled() { return interruptFlag; }

FarPtr GetIntVec(uint8_t n) { return vectors.v[n]; }
void SetIntVec(uint8_t n, FarPtr p) { vectors.v[n] = p; }

FarPtr CodeAddress(IsrProc isr) {
  size_t i = 0;
  while (i < codeProcs.size() && codeProcs[i] != isr) ++i;
  if (i == codeProcs.size()) codeProcs.push_back(isr);
  return MakeFar(kCodeSeg, kCodeBase + i * kCodeStride);
}

}  // namespace pc
