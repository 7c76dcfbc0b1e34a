// The state of the 8259A pair as the machine holds it: each controller's
// registers and the few hidden latches of the chip, and the master's
// output to the CPU. pic.cpp is the chips' behaviour; pic.h their ports.
#pragma once
#include <cstdint>

#include "pc/pic.h"

namespace pc {

struct Pic8259 {
  // Registers the program reads and writes.
  uint8_t irr = 0;           // requests latched (edge) or present (level)
  uint8_t isr = 0;           // levels in service
  uint8_t imr = 0xFF;        // masked levels
  // Hidden state.
  uint8_t lines = 0;         // the inputs' levels now
  uint8_t vectorBase = 0;    // ICW2: the vector of level 0
  uint8_t icw3 = 0;          // master: inputs with a slave; slave: its identity
  bool levelTriggered = false;  // ICW1 LTIM
  bool autoEoi = false;         // ICW4 AEOI: the acknowledge ends the interrupt
  bool rotateOnAutoEoi = false; // OCW2 rotate in automatic EOI mode
  bool specialNested = false;   // ICW4 SFNM: a slave's higher requests pass IR2 in service
  bool specialMask = false;     // OCW3 SMM: masked in-service levels do not block others
  bool readIsr = false;         // OCW3: the command port reads ISR instead of IRR
  bool pollNext = false;        // OCW3 poll: the next command-port read is an acknowledge
  int lowest = 7;               // the lowest-priority level; rotation moves it
  int initStep = 0;             // ICW2..ICW4 still to come after an ICW1 (0: none)
  bool expectIcw3 = false, expectIcw4 = false;
};

// As the BIOS programs them at boot: edge-triggered, cascaded on IR2,
// vectors 08h and 70h; IRQ 0, 1 and the cascade open, and IRQ 9, which
// the BIOS sends on to IRQ 2's vector for the cards on the bus's IRQ 2
// line; all else masked.
constexpr Pic8259 BiosMaster() {
  Pic8259 p;
  p.vectorBase = 0x08;
  p.icw3 = 1 << 2;
  p.imr = 0xF8;
  return p;
}

constexpr Pic8259 BiosSlave() {
  Pic8259 p;
  p.vectorBase = 0x70;
  p.icw3 = 2;
  p.imr = 0xFD;
  return p;
}

struct PicPair {
  Pic8259 chips[2] = {BiosMaster(), BiosSlave()};   // master, slave
  PicOutput output = nullptr;   // the CPU's INTR input, as PicConnectOutput wired it
  bool outputLevel = false;     // the master's output as last passed on
};

}  // namespace pc
