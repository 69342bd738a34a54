// Temporary platform-heap forwarders until the pooled manager lands.
#include "foundation/MemoryManager.h"
#include <cstdlib>
#include <cstring>

namespace MemoryManager {
void Init() {}
// Size 0 gives null, so null alone does not mean that memory ran out. Without clear the bytes are
// indeterminate.
void* Alloc(size_t size, const char*, int, bool clear) {
  if (size == 0) return nullptr;
  return clear ? calloc(1, size) : malloc(size);
}
void Free(void* p) { free(p); }
void* ReAlloc(void* p, size_t size, const char*, int, bool) {
  // Size 0 acts as a free, after which the old pointer is dead.
  if (size == 0) { free(p); return nullptr; }
  return realloc(p, size);
}
void* Resize(void** slot, size_t size, const char* file, int line) {
  *slot = ReAlloc(*slot, size, file, line, true);
  return *slot;
}
void* AllocAligned(size_t size, size_t alignment, const char*, int) {
  if (size == 0) return nullptr;
  // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 16
  // become 112.
  return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}
bool IsAllocated(const void*) { return false; }
void DumpMemory(DumpCallback, void*, bool) {}
uint64_t GetPooledBytes() { return 0; }
void FrameHook() {}
void RunStartHook() {}
}  // namespace MemoryManager
