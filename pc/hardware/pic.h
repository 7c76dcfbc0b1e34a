// The two 8259A interrupt controllers of an AT: the master serves IRQ 0..7,
// the slave IRQ 8..15 through the master's IRQ 2. Both as a BIOS programs
// them at boot (edge-triggered, vectors 08h and 70h, fully nested), and
// reprogrammable through ICW1..ICW4 and OCW1..OCW3 at 20h/21h and A0h/A1h.
//
// A request is latched in IRR on a rising edge of its input; a line that
// stays high after the end of interrupt raises nothing new until it falls
// and rises again (ICW1 bit 3 selects level-triggered requests instead).
#pragma once
#include <cstdint>

namespace pc {

// Back to the state the BIOS leaves: every IRQ masked except the timer
// (0), the keyboard (1), the cascade (2) and IRQ 9 (the bus's IRQ 2 line,
// sent on to INT 0Ah); nothing requested or in service; every input low.
void PicReset();

// 20h, 21h, A0h and A1h: the two controllers' command and data ports.
inline bool PicPort(uint16_t port) { return (port & ~0x81) == 0x20; }

// Port access for 20h, 21h, A0h and A1h. Other ports return false.
bool PicRead(uint16_t port, uint8_t& value);
bool PicWrite(uint16_t port, uint8_t value);

// A device drives interrupt request input irq (0..15; 2 is the slave's).
void PicSetRequest(int irq, bool high);

// The IRQ the CPU would take now (requested, unmasked, not blocked by one
// in service at the same or a higher priority), or -1.
int PicPending();
// The CPU's interrupt acknowledge: the highest request goes in service (on
// the slave, the cascade on the master too) and its vector is returned as
// the controllers were programmed. A request that went away before the
// acknowledge gives the spurious IRQ 7 (or 15) with nothing in service.
uint8_t PicAcknowledge();
// Both at once, as the CPU takes an interrupt: the IRQ PicPending reports,
// acknowledged with its vector in vector, or -1 with nothing acknowledged.
int PicTake(uint8_t& vector);

uint8_t PicMask(int controller);      // 0 master, 1 slave
uint8_t PicInService(int controller);
uint8_t PicRequests(int controller);

// The master's interrupt output, INTR to the CPU: high while PicPending
// has an IRQ for the CPU. The CPU connects to it (interrupts.cpp); every
// change of the controllers that moves the output calls it with the level.
using PicOutput = void (*)(bool level);
void PicConnectOutput(PicOutput output);

}  // namespace pc
