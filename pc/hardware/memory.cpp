// The few real-mode addresses the program reads or writes directly: the
// BIOS tick count, the ROM model byte and the colour text buffer.
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cpu.h"

namespace pc {

namespace {

constexpr uint32_t kTickCount = 0x0046C;     // 0040h:006Ch, 4 bytes
constexpr uint32_t kModelByte = 0xFFFFE;     // F000h:FFFEh
constexpr uint8_t kModelAT = 0xFC;
constexpr uint32_t kTextBuffer = 0xB8000;    // B800h:0000h
constexpr uint32_t kTextBytes = kScreenCols * kScreenRows * 2;

uint32_t Linear(uint16_t seg, uint16_t ofs) { return (uint32_t(seg) << 4) + ofs; }

bool InTextBuffer(uint32_t a) { return a >= kTextBuffer && a < kTextBuffer + kTextBytes; }

// Reads count bytes from address a; the tick count is read only once, so
// that a multi-byte read of it is one consistent value.
uint32_t ReadBytes(uint32_t a, int count) {
  bool ticksRead = false;
  uint32_t ticks = 0, v = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t x = a + i;
    uint8_t b = 0;
    if (x >= kTickCount && x < kTickCount + 4) {
      if (!ticksRead) {
        ticks = BiosTicks();
        ticksRead = true;
      }
      b = uint8_t(ticks >> (8 * (x - kTickCount)));
    } else if (x == kModelByte) {
      b = kModelAT;
    } else if (InTextBuffer(x)) {
      uint16_t cell = ScreenCells()[(x - kTextBuffer) / 2];
      b = (x - kTextBuffer) % 2 ? uint8_t(cell >> 8) : uint8_t(cell);
    }
    v |= uint32_t(b) << (8 * i);
  }
  return v;
}

void WriteBytes(uint32_t a, uint32_t v, int count) {
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    uint32_t x = a + i;
    if (!InTextBuffer(x)) continue;
    uint16_t& cell = ScreenCells()[(x - kTextBuffer) / 2];
    uint8_t b = uint8_t(v >> (8 * i));
    cell = (x - kTextBuffer) % 2 ? uint16_t((cell & 0x00FF) | (b << 8))
                                 : uint16_t((cell & 0xFF00) | b);
    changed = true;
  }
  if (changed) ScreenChanged();
}

}  // namespace

uint8_t PeekB(uint16_t seg, uint16_t ofs) { return uint8_t(ReadBytes(Linear(seg, ofs), 1)); }
uint16_t PeekW(uint16_t seg, uint16_t ofs) { return uint16_t(ReadBytes(Linear(seg, ofs), 2)); }
// The timers read the whole tick count many times a pass: that read skips
// the byte-by-byte walk.
uint32_t PeekL(uint16_t seg, uint16_t ofs) {
  uint32_t a = Linear(seg, ofs);
  return a == kTickCount ? BiosTicks() : ReadBytes(a, 4);
}
void PokeB(uint16_t seg, uint16_t ofs, uint8_t v) { WriteBytes(Linear(seg, ofs), v, 1); }
void PokeW(uint16_t seg, uint16_t ofs, uint16_t v) { WriteBytes(Linear(seg, ofs), v, 2); }

}  // namespace pc
