// The process-wide memory manager: every engine allocation goes through here with the
// allocating source file and line.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MemoryManager {

// Turns the size-class pools on; everything allocated before came from the platform heap.
void Init();

void* Alloc(size_t size, const char* file, int line, bool clear = true);
void Free(void* p);
void* ReAlloc(void* p, size_t size, const char* file, int line, bool clear = true);
// Replaces *slot by ReAlloc(*slot, size) with clear on and returns the new address.
void* Resize(void** slot, size_t size, const char* file, int line);
void* AllocAligned(size_t size, size_t alignment, const char* file, int line);
bool IsAllocated(const void* p);

using DumpCallback = void (*)(void* user, const char* key, int64_t value);
void DumpMemory(DumpCallback callback, void* user, bool quiet);
uint64_t GetPooledBytes();

void FrameHook();
void RunStartHook();

}  // namespace MemoryManager

#define KV_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define KV_ALLOC_NOCLEAR(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define KV_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__, true)
#define KV_FREE(p) MemoryManager::Free(p)
