// The heap: GetMem/FreeMem with an optional limit and the heap error
// function that decides between nil and run-time error 203.
#include "pc/heap.h"

#include <cstddef>
#include <cstdlib>

#include "pc/runtime.h"
#include "pc/runtime_machine.h"
#include "pc/settings.h"

namespace pc {

HeapErrorFunc HeapError = nullptr;

namespace {

uint32_t inUse = 0;
uint32_t limit = 0;   // 0 = no limit

// Each block carries its size in front of it, so that the bytes in use
// stay right even when a caller frees with a different size.
struct alignas(std::max_align_t) BlockHeader {
  uint32_t size;
};

}  // namespace

void HeapStartup() {
  const char* v = SettingValue(Setting::kHeap);
  limit = 0;
  if (v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    if (end && *end == '\0') limit = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
  }
}

void SetHeapLimit(uint32_t bytes) { limit = bytes; }

uint32_t MemInUse() { return inUse; }

void* GetMem(uint16_t size) {
  bool fits = limit == 0 || uint64_t(inUse) + size <= limit;
  void* raw = fits ? std::malloc(sizeof(BlockHeader) + size) : nullptr;
  if (raw == nullptr) {
    if (HeapError != nullptr && HeapError(size) == 1) return nullptr;
    RunError(203);
  }
  static_cast<BlockHeader*>(raw)->size = size;
  inUse += size;
  return static_cast<BlockHeader*>(raw) + 1;
}

void FreeMem(void* p, uint16_t) {
  if (p == nullptr) return;
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  inUse -= h->size;
  std::free(h);
}

}  // namespace pc
