// The audio benches' allocation counters: the library's own allocations go through its host
// table here, and the engine heap's growth covers the rest.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "foundation/memory/MemoryManager.h"
#include "qzal/QZAL_Host.h"

inline std::atomic<uint64_t> g_Allocations{0};
inline void* CountingAlloc(uint64_t n) {
  ++g_Allocations;
  return calloc(1, n);
}
inline void* CountingAligned(uint64_t, uint64_t n) { return calloc(1, n); }
inline void PlainFree(void* p) { free(p); }
inline const QZALAllocatorFuncs kCounting = {CountingAlloc, CountingAligned, PlainFree};

inline uint64_t HeapInUse() {
  uint64_t total = 0, free = 0, peak = 0;
  Debug_GetMemoryFigures(&total, &free, &peak);
  return total;
}
