// Software interrupts: a handler a test or resident program installed
// comes first, then the FOSSIL driver on INT 14h, then the machine's own
// BIOS and DOS services.
#include <array>
#include <functional>

#include "pc/cpu.h"
#include "pc/machine.h"

namespace pc {

namespace {
std::array<std::function<void(Registers&)>, 256> handlers;
void* intrBuffer = nullptr;
uint16_t intrBufferSize = 0;
}  // namespace

void SetSoftIntHandler(uint8_t intNo, std::function<void(Registers&)> handler) {
  handlers[intNo] = std::move(handler);
}

void Intr(uint8_t intNo, Registers& r) {
  if (handlers[intNo]) {
    // A copy, so that a handler may replace itself while it runs.
    auto handler = handlers[intNo];
    handler(r);
  } else if (intNo == 0x14) {
    if (r.ah() == kCallerWindowFunction) CallerWindowInt14(r);
    else FossilInt14(r);
  } else {
    BiosInt(intNo, r);
  }
}

void SetIntrBuffer(void* buffer, uint16_t size) {
  intrBuffer = buffer;
  intrBufferSize = buffer ? size : 0;
}

void* IntrBuffer() { return intrBuffer; }
uint16_t IntrBufferSize() { return intrBufferSize; }

}  // namespace pc
