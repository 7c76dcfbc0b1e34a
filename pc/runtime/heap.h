// The heap: allocations with a limit (PC_HEAP, bytes; unlimited when not
// set) and a heap error function, as the run-time library has it.
#pragma once
#include <cstdint>

namespace pc {

// Called when an allocation cannot be satisfied. Return 0 to stop the
// program with run-time error 203, 1 to make the allocation return nil.
using HeapErrorFunc = int (*)(uint16_t size);
extern HeapErrorFunc HeapError;

void* GetMem(uint16_t size);          // nil only when HeapError returns 1
void FreeMem(void* p, uint16_t size);
uint32_t MemInUse();                  // bytes currently allocated
void SetHeapLimit(uint32_t bytes);    // 0 = no limit (tests)

}  // namespace pc
