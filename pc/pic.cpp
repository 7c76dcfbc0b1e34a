// The 8259 pair. Requests are level samples taken by the CPU before each
// delivery (see interrupts.cpp), so IRR simply follows the lines.
#include "pc/pic.h"

namespace pc {

bool picChanged = true;

namespace {

struct Pic8259 {
  uint8_t imr = 0, irr = 0, isr = 0;
  bool readIsr = false;   // OCW3 read selection: ISR instead of IRR at the command port
  int initStep = 0;       // ICW2..ICW4 still to come after an ICW1
  bool expectIcw4 = false;
};

// As a BIOS leaves them: IRQ 0, 1 and the cascade open, all else masked.
Pic8259 pics[2] = {{0xF8}, {0xFF}};

// Highest-priority bit (lowest number) of a mask, or -1.
int Lowest(uint8_t bits) { return bits ? __builtin_ctz(bits) : -1; }

// The level this controller would present: highest requested and
// unmasked level that is above every level in service.
int Ready(const Pic8259& p, uint8_t irr) {
  int req = Lowest(irr & ~p.imr);
  if (req < 0) return -1;
  int svc = Lowest(p.isr);
  if (svc >= 0 && svc <= req) return -1;
  return req;
}

uint8_t MasterRequests() {
  uint8_t irr = pics[0].irr & ~0x04;
  if (Ready(pics[1], pics[1].irr) >= 0) irr |= 0x04;
  return irr;
}

void NonSpecificEoi(Pic8259& p) {
  int svc = Lowest(p.isr);
  if (svc >= 0) p.isr &= ~(1 << svc);
}

void Command(Pic8259& p, uint8_t v) {
  if (v & 0x10) {                  // ICW1: start of initialisation
    p.imr = 0; p.isr = 0; p.readIsr = false;
    p.expectIcw4 = v & 0x01;
    p.initStep = 2;
    return;
  }
  if (v & 0x08) {                  // OCW3: register read selection
    if (v & 0x02) p.readIsr = v & 0x01;
    return;
  }
  switch (v & 0xE0) {              // OCW2
    case 0x20: NonSpecificEoi(p); break;
    case 0x60: p.isr &= ~(1 << (v & 7)); break;   // specific EOI
    default: break;                 // rotation modes: not modelled
  }
}

void Data(Pic8259& p, uint8_t v) {
  if (p.initStep == 2) { p.initStep = 3; return; }              // ICW2 (vector base)
  if (p.initStep == 3) { p.initStep = p.expectIcw4 ? 4 : 0; return; }   // ICW3
  if (p.initStep == 4) { p.initStep = 0; return; }              // ICW4
  p.imr = v;
}

}  // namespace

void PicReset() {
  picChanged = true;
  pics[0] = Pic8259{};
  pics[1] = Pic8259{};
  pics[0].imr = 0xF8;   // IRQ 0, 1 and the cascade open
  pics[1].imr = 0xFF;
}

bool PicRead(uint16_t port, uint8_t& value) {
  int n;
  switch (port) {
    case 0x20: case 0x21: n = 0; break;
    case 0xA0: case 0xA1: n = 1; break;
    default: return false;
  }
  Pic8259& p = pics[n];
  if (port & 1) value = p.imr;
  else value = p.readIsr ? p.isr : (n == 0 ? MasterRequests() : p.irr);
  return true;
}

bool PicWrite(uint16_t port, uint8_t value) {
  if ((port & ~0x81) == 0x20) picChanged = true;   // 20h, 21h, A0h, A1h
  switch (port) {
    case 0x20: Command(pics[0], value); return true;
    case 0x21: Data(pics[0], value); return true;
    case 0xA0: Command(pics[1], value); return true;
    case 0xA1: Data(pics[1], value); return true;
    default: return false;
  }
}

void PicSetRequest(int irq, bool high) {
  if (irq < 0 || irq > 15 || irq == 2) return;
  Pic8259& p = pics[irq >> 3];
  uint8_t bit = 1 << (irq & 7);
  uint8_t was = p.irr;
  if (high) p.irr |= bit;
  else p.irr &= ~bit;
  if (p.irr != was) picChanged = true;
}

void PicSetRequests(uint16_t lines, uint16_t high) {
  for (int n = 0; n < 2; ++n) {
    uint8_t mask = lines >> (8 * n), level = high >> (8 * n);
    if (n == 0) mask &= ~0x04;   // the cascade input belongs to the slave
    uint8_t irr = (pics[n].irr & ~mask) | (level & mask);
    if (irr != pics[n].irr) picChanged = true;
    pics[n].irr = irr;
  }
}

int PicPending() {
  if (!(pics[0].irr & ~pics[0].imr) && !(pics[1].irr & ~pics[1].imr)) return -1;
  int level = Ready(pics[0], MasterRequests());
  if (level != 2) return level;
  return 8 + Ready(pics[1], pics[1].irr);
}

void PicAcknowledge(int irq) {
  if (irq < 0 || irq > 15) return;
  picChanged = true;
  if (irq >= 8) {
    pics[1].isr |= 1 << (irq - 8);
    pics[1].irr &= ~(1 << (irq - 8));
    pics[0].isr |= 0x04;
  } else {
    pics[0].isr |= 1 << irq;
    pics[0].irr &= ~(1 << irq);
  }
}

void PicEndOfInterrupt(int irq) {
  picChanged = true;
  if (irq >= 8) NonSpecificEoi(pics[1]);
  NonSpecificEoi(pics[0]);
}

uint8_t PicMask(int controller) { return pics[controller & 1].imr; }
uint8_t PicInService(int controller) { return pics[controller & 1].isr; }

}  // namespace pc
