// The process-wide memory manager: every engine allocation goes through here with the allocating
// source file and line (accepted for diagnostics, not kept). Safe to call from every thread.
//
// Once Init has run, requests of 1 to 512 bytes and of exactly 16,384 bytes come from size-class
// cell pools (cells aligned to their size: 8, 16, ..., 512, 16384); everything else comes from the
// platform heap with a 32-byte tagged header in front of the block. The global single-object
// operators new and delete forward here too.
//
// A failed allocation dumps the memory figures to the console and raises "Memory allocation failed:
// Attempting to allocate %llu bytes" (ErrorHook.h); when that returns, the request yields null.
#pragma once
#include <cstddef>
#include <cstdint>

namespace MemoryManager {

// Turns the size-class pools on; blocks allocated before come from the platform heap and are
// released correctly afterwards.
void Init();

// Size 0 gives null. With clear the memory is zero-filled.
void* Alloc(size_t size, const char* file, int line, bool clear = true);
// Releases a block of any kind; null is ignored. An address the manager did not hand out goes to
// the platform's free unchanged.
void Free(void* p);
// Null allocates; size 0 releases and gives null; the same size (for a pooled block: its cell size)
// returns the block unchanged. On failure the old block is kept and null returned. With clear the
// bytes past the old size are zero. Stops the program for an address the manager did not hand out.
void* ReAlloc(void* p, size_t size, const char* file, int line, bool clear = true);
// ReAlloc with clear on, for a block that grows step by step into many megabytes (an array's
// items): from 4 MiB it lives in a 2 MiB-aligned mapping of its own backed by 2 MiB pages, which
// each growth moves by its page tables, so that the old bytes are neither copied nor faulted in
// again and the new room is touched only where it is written. Such a block is released and
// resized by Free and ReAlloc as any other.
void* ReAllocGrowing(void* p, size_t size, const char* file, int line);
// Zeroed memory; from 4 MiB a mapping of its own straight from the system, never a block of the
// heap cleared here: nothing is written before the caller writes, and each page costs its fault
// when first touched, where a cleared heap block of many megabytes is one long pass. Released and
// resized by Free and ReAlloc as any other block.
void* AllocZeroedPages(size_t size, const char* file, int line);
// *slot = ReAlloc(*slot, size) with clear on; returns the new address.
void* Resize(void** slot, size_t size, const char* file, int line);
// Not cleared. Null for size 0, an alignment that is not a power of two or above 2^31, and on
// failure (which is not reported). Released by Free.
void* AllocAligned(size_t size, size_t alignment, const char* file, int line);
// True for a block with a large-block header (directly or behind AllocAligned's marker); false for
// null, pool cells and foreign addresses.
bool IsAllocated(const void* p);

// The memory figures: "totalUsed", "free" and "peakUsage" (each only when non-zero) to the callback
// and, unless quiet, to the console.
using DumpCallback = void (*)(void* user, const char* key, int64_t value);
void DumpMemory(DumpCallback callback, void* user, bool quiet);
// Bytes reserved by pools but not handed out (the stack-page pool's included).
uint64_t GetPooledBytes();
// Bytes currently held in large blocks, pool blocks included.
uint64_t GetHeldBytes();

// Byte counts of pools built over the manager, installed by their owners: the stack-page pool's
// free bytes count in GetPooledBytes; the value-cell pool's bytes count as free in the figures.
using PoolBytesHook = uint64_t (*)();
void SetStackPoolHook(PoolBytesHook freeBytes);
void SetValuePoolHook(PoolBytesHook bytes);

// Called once per frame and at run start; neither changes allocation state.
void FrameHook();
void RunStartHook();

}  // namespace MemoryManager

// Platform heap figures behind DumpMemory: total used (in use minus pooled spare bytes), free (the
// pooled spare bytes) and peak. The heap is asked to give free memory back first.
void Debug_GetMemoryFigures(uint64_t* total, uint64_t* free, uint64_t* peak);

// Allocation entry points of the JSON code; failures are reported like MemoryManager::Alloc.
void* JsonAlloc_Calloc(size_t count, size_t size);  // zero-filled; a product of 0 gives null
void* JsonAlloc_Malloc(size_t size);                // not cleared; 0 gives null
void* JsonAlloc_Realloc(void* p, size_t size);      // ReAlloc with clear on
void JsonAlloc_Free(void* p);
char* JsonAlloc_Strdup(const char* text);

#define KV_ALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define KV_ALLOC_NOCLEAR(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define KV_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__, true)
#define KV_FREE(p) MemoryManager::Free(p)
