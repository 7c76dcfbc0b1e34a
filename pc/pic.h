// The two 8259 interrupt controllers of an AT: the master serves IRQ 0..7
// on vectors 08h..0Fh, the slave IRQ 8..15 on vectors 70h..77h through
// the master's IRQ 2. Fully nested priority (0, 1, 8..15, 3..7), mask
// registers at 21h / A1h, end-of-interrupt commands at 20h / A0h.
#pragma once
#include <cstdint>

namespace pc {

// Back to the state a BIOS leaves: every IRQ masked except the timer (0),
// the keyboard (1) and the cascade (2); nothing requested or in service.
void PicReset();

// Port access for 20h, 21h, A0h and A1h. Other ports return false.
bool PicRead(uint16_t port, uint8_t& value);
bool PicWrite(uint16_t port, uint8_t value);

// The level of an interrupt request line as sampled now (0..15).
void PicSetRequest(int irq, bool high);
// The same for several lines at once: bit n of lines selects IRQ n, the
// same bit of high gives its level.
void PicSetRequests(uint16_t lines, uint16_t high);

// The IRQ the CPU would take now (requested, unmasked, not blocked by one
// in service at the same or a higher priority), or -1.
int PicPending();
// The CPU takes IRQ irq (from PicPending): it is marked in service (on the
// slave, the cascade line in service on the master too).
void PicAcknowledge(int irq);
// Non-specific end of interrupt for the IRQ, as a handler would send it
// (slave and master for 8..15).
void PicEndOfInterrupt(int irq);

uint8_t PicMask(int controller);      // 0 master, 1 slave
uint8_t PicInService(int controller);

// Set by every change to the controllers (a register written, a request
// line changed, an interrupt taken or ended, a reset): the CPU looks for a
// pending interrupt again only after such a change (interrupts.cpp).
extern bool picChanged;

constexpr uint8_t IrqVector(int irq) { return irq < 8 ? 0x08 + irq : 0x70 + irq - 8; }

}  // namespace pc
