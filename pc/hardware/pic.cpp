// The 8259A pair. Each controller is one struct of its registers and the
// few hidden latches of the chip; every change ends in Update, which
// passes the slave's interrupt output to the master's IR2 input.
#include "pc/pic.h"

#include "pc/machine.h"

namespace pc {
namespace {

// ICW1, OCW2 and OCW3 bits.
constexpr uint8_t kIcw1 = 0x10, kIcw1Ic4 = 0x01, kIcw1Single = 0x02, kIcw1Level = 0x08;
constexpr uint8_t kIcw4Aeoi = 0x02, kIcw4Sfnm = 0x10;
constexpr uint8_t kOcw3 = 0x08, kOcw3ReadReg = 0x02, kOcw3ReadIsr = 0x01, kOcw3Poll = 0x04,
                  kOcw3SetSmm = 0x40, kOcw3Smm = 0x20;
// OCW2 commands (the top three bits).
enum : uint8_t {
  kRotateAeoiClear = 0x00, kNonSpecificEoi = 0x20, kNop = 0x40, kSpecificEoi = 0x60,
  kRotateAeoiSet = 0x80, kRotateNonSpecificEoi = 0xA0, kSetPriority = 0xC0,
  kRotateSpecificEoi = 0xE0,
};

constexpr int kCascadeIrq = 2;

// The machine's pair: the master is pics[0], the slave pics[1].
constexpr PicPair& pair = theMachine.pics;
constexpr Pic8259* pics = theMachine.pics.chips;

// 0 is the highest priority; the order starts after the lowest level.
int Rank(const Pic8259& p, int level) { return (level - p.lowest - 1) & 7; }

// The highest-priority level set in bits, or -1: the bits rotated so that
// the level after the lowest comes first, then the first bit set.
int Highest(const Pic8259& p, uint8_t bits) {
  if (bits == 0) return -1;
  int first = (p.lowest + 1) & 7;
  unsigned rotated = (unsigned(bits) | unsigned(bits) << 8) >> first;
  return (first + __builtin_ctz(rotated)) & 7;
}

// The in-service levels that block requests: all of them, or in special
// mask mode only those not masked.
uint8_t Blocking(const Pic8259& p) { return p.specialMask ? p.isr & ~p.imr : p.isr; }

// The level this controller would present to the CPU (or to the master):
// the highest unmasked request above every blocking level in service.
int Ready(const Pic8259& p, bool master) {
  int req = Highest(p, p.irr & ~p.imr);
  if (req < 0) return -1;
  int svc = Highest(p, Blocking(p));
  if (svc < 0) return req;
  // Special fully nested mode: a cascade input in service does not block
  // itself, so the slave's higher-priority requests come through; it still
  // blocks the levels below it.
  if (master && p.specialNested && svc == req && (p.icw3 & (1 << req))) return req;
  return Rank(p, svc) <= Rank(p, req) ? -1 : req;
}

void SetLine(Pic8259& p, int level, bool high) {
  uint8_t bit = 1 << level;
  bool was = p.lines & bit;
  if (high == was) return;
  if (high) {
    p.lines |= bit;
    p.irr |= bit;    // a rising edge latches the request (and a level is one)
  } else {
    p.lines &= ~bit;
    p.irr &= ~bit;   // a request that goes away before its acknowledge is lost
  }
}

// The slave's interrupt output drives the master's IR2.
void Update() { SetLine(pics[0], kCascadeIrq, Ready(pics[1], false) >= 0); }

void PassOutput() {
  bool level = Ready(pics[0], true) >= 0;
  if (level == pair.outputLevel) return;
  pair.outputLevel = level;
  if (pair.output) pair.output(level);
}

void EndOfInterrupt(Pic8259& p, int level, bool rotate) {
  if (level < 0) return;
  p.isr &= ~(1 << level);
  if (rotate) p.lowest = level;
}

// Interrupt acknowledge on one controller: level goes in service (unless
// automatic EOI ends it at once) and its edge latch is used up.
void Take(Pic8259& p, int level) {
  uint8_t bit = 1 << level;
  if (!p.levelTriggered) p.irr &= ~bit;
  if (p.autoEoi) {
    if (p.rotateOnAutoEoi) p.lowest = level;
  } else {
    p.isr |= bit;
  }
}

void Command(Pic8259& p, uint8_t v) {
  if (v & kIcw1) {   // start of initialisation
    p.levelTriggered = v & kIcw1Level;
    p.expectIcw3 = !(v & kIcw1Single);
    p.expectIcw4 = v & kIcw1Ic4;
    p.initStep = 2;
    p.imr = 0;
    p.isr = 0;
    // The edge sense is reset: a line already high must fall and rise again.
    p.irr = p.levelTriggered ? p.lines : 0;
    p.lowest = 7;
    p.specialMask = p.readIsr = p.pollNext = false;
    p.autoEoi = p.specialNested = false;
    return;
  }
  if (v & kOcw3) {
    if (v & kOcw3ReadReg) p.readIsr = v & kOcw3ReadIsr;
    if (v & kOcw3SetSmm) p.specialMask = v & kOcw3Smm;
    p.pollNext = v & kOcw3Poll;
    return;
  }
  int level = v & 7;
  switch (v & 0xE0) {   // OCW2
    case kNonSpecificEoi: EndOfInterrupt(p, Highest(p, p.isr), false); break;
    case kRotateNonSpecificEoi: EndOfInterrupt(p, Highest(p, p.isr), true); break;
    case kSpecificEoi: EndOfInterrupt(p, level, false); break;
    case kRotateSpecificEoi: EndOfInterrupt(p, level, true); break;
    case kSetPriority: p.lowest = level; break;
    case kRotateAeoiSet: p.rotateOnAutoEoi = true; break;
    case kRotateAeoiClear: p.rotateOnAutoEoi = false; break;
    case kNop: break;
  }
}

void Data(Pic8259& p, uint8_t v) {
  switch (p.initStep) {
    case 2:   // ICW2: the vector base (its low three bits are the level)
      p.vectorBase = v & 0xF8;
      p.initStep = p.expectIcw3 ? 3 : p.expectIcw4 ? 4 : 0;
      return;
    case 3:   // ICW3: the cascade wiring
      p.icw3 = v;
      p.initStep = p.expectIcw4 ? 4 : 0;
      return;
    case 4:   // ICW4: 8086 mode assumed; automatic EOI, special fully nested
      p.autoEoi = v & kIcw4Aeoi;
      p.specialNested = v & kIcw4Sfnm;
      p.initStep = 0;
      return;
    default:  // OCW1: the mask
      p.imr = v;
  }
}

int Controller(uint16_t port) {
  switch (port) {
    case 0x20: case 0x21: return 0;
    case 0xA0: case 0xA1: return 1;
    default: return -1;
  }
}

// The poll command: the acknowledge done by a read of the command port.
uint8_t Poll(int n) {
  Pic8259& p = pics[n];
  p.pollNext = false;
  int level = Ready(p, n == 0);
  if (level < 0) return 0x00;
  Take(p, level);
  return 0x80 | level;
}

}  // namespace

void PicReset() {
  pics[0] = BiosMaster();
  pics[1] = BiosSlave();
  PassOutput();
}

void PicConnectOutput(PicOutput wire) {
  pair.output = wire;
  if (pair.output) pair.output(pair.outputLevel);
}

bool PicRead(uint16_t port, uint8_t& value) {
  int n = Controller(port);
  if (n < 0) return false;
  Pic8259& p = pics[n];
  if (port & 1) value = p.imr;
  else if (p.pollNext) value = Poll(n);
  else value = p.readIsr ? p.isr : p.irr;
  if (n == 1) Update();   // only the slave's own changes reach IR2
  PassOutput();
  return true;
}

bool PicWrite(uint16_t port, uint8_t value) {
  int n = Controller(port);
  if (n < 0) return false;
  if (port & 1) Data(pics[n], value);
  else Command(pics[n], value);
  if (n == 1) Update();
  PassOutput();
  return true;
}

void PicSetRequest(int irq, bool high) {
  if (irq < 0 || irq > 15 || irq == kCascadeIrq) return;
  SetLine(pics[irq >> 3], irq & 7, high);
  if (irq >= 8) Update();
  PassOutput();
}

int PicPending() {
  int level = Ready(pics[0], true);
  if (level < 0 || !(pics[0].icw3 & (1 << level))) return level;
  int slave = Ready(pics[1], false);
  return slave < 0 ? level : 8 + slave;
}

namespace {

// The acknowledge of the master's ready level (-1: none, which is spurious):
// its vector, and the IRQ that went in service (the master's level when
// the slave has nothing, as PicPending reports it).
uint8_t Acknowledge(int level, int& irq) {
  Pic8259& m = pics[0];
  irq = level;
  if (level < 0) return m.vectorBase + 7;   // spurious: nothing goes in service
  Take(m, level);
  if (!(m.icw3 & (1 << level))) {   // the slave is as it was
    PassOutput();
    return m.vectorBase + level;
  }
  Pic8259& s = pics[1];   // the slave puts its vector on the bus
  int sl = Ready(s, false);
  uint8_t vector = s.vectorBase + 7;
  if (sl >= 0) {
    Take(s, sl);
    vector = s.vectorBase + sl;
    irq = 8 + sl;
  }
  Update();
  PassOutput();
  return vector;
}

}  // namespace

uint8_t PicAcknowledge() {
  int irq;
  return Acknowledge(Ready(pics[0], true), irq);
}

int PicTake(uint8_t& vector) {
  int level = Ready(pics[0], true);
  if (level < 0) return -1;
  int irq;
  vector = Acknowledge(level, irq);
  return irq;
}

uint8_t PicMask(int controller) { return pics[controller & 1].imr; }
uint8_t PicInService(int controller) { return pics[controller & 1].isr; }
uint8_t PicRequests(int controller) { return pics[controller & 1].irr; }

}  // namespace pc
