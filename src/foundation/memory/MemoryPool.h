// Fixed-size cell pools: cells are carved from large blocks that are never given back, and a free
// cell's first word links to the next free cell. The chain of blocks, the free list, the counts and
// the lock are common to every pool of the engine (the memory manager's size classes, the value
// cells, the interpreter's stack pages); what a block looks like is each pool's own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/memory/Sanitizers.h"
#include "foundation/threads/Mutex.h"

class MemoryPool {
 public:
  constexpr MemoryPool() = default;
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // Walks the free list under the lock and stops the program (Pool_ReportCorruption) at the first
  // free cell that lies in none of the pool's blocks.
  virtual void CheckFreeList();
  virtual uint32_t GetCellSize() const = 0;
  // Puts a cell back on the free list under the lock; false when the pool does not take it. This
  // form takes every cell: callers have already found the owning block.
  virtual bool Free(void* cell);

  // One lock and a list pop, growing by one block when the list is empty. Null when no block could
  // be made. The cell is not cleared.
  void* Alloc();
  // Bytes in free cells (free count × cell size), read under the lock.
  uint64_t GetFreeBytes();
  struct Counts {
    int32_t used;
    int32_t free;
  };
  Counts GetCounts();

 protected:
  // Trivial, so that global pools are never torn down while other threads still use them.
  ~MemoryPool() = default;

  // Called with the lock held when the free list is empty: gets a block, links it (LinkBlock) and
  // threads its cells (ThreadCells or ThreadFreshCells). False when no memory could be had.
  virtual bool AddBlock() = 0;
  // Whether a cell address lies in the cell area of the given block.
  virtual bool BlockHolds(const char* block, const void* cell) const = 0;

  // Makes the block the head of the chain; its first word links to the previous head.
  void LinkBlock(char* block);
  // Puts count contiguous cells starting at first on the free list so that the highest is handed
  // out first: the lowest links to the old head and every other cell to the one below it.
  void ThreadCells(char* first, uint32_t count);
  // The same for cells not yet written: each is filled with 'x' and linked as above only when the
  // free list reaches it, a few pages at a time, so that a block's untouched cells cost no memory.
  // The cells read as ThreadCells over an 'x'-filled area would leave them. At most one such run
  // is pending: it is taken when the free list empties, before another block is made.
  void ThreadFreshCells(char* first, uint32_t count);
  // The block of the chain that holds the cell, or null.
  char* FindBlock(const void* cell) const;
  void PushLocked(void* cell);
  // The rare half of Alloc: writes the next cells of the fresh run, or adds a block, and returns the
  // free-list head (then a written cell), or null.
  void* GrowLocked();
  void WriteFreshCells();

  char* m_pBlocks = nullptr;
  void* m_pFreeList = nullptr;
  int32_t m_usedCount = 0;
  int32_t m_freeCount = 0;
  // The fresh run: its lowest cell, its highest not yet written (the cell the free list reaches
  // next; null when no run is pending) and what its lowest cell links to.
  char* m_pFreshLow = nullptr;
  char* m_pFreshNext = nullptr;
  void* m_pFreshTail = nullptr;
  RWLock m_lock;
};

// Records that a pool's free list was found corrupt (once); the caller then stops the program.
void Pool_ReportCorruption();

// Under AddressSanitizer free cells are poisoned, so a use after release of a pooled block is caught
// like one of the platform heap's.
#if defined(KV_ASAN)
#include <sanitizer/asan_interface.h>
#define KV_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KV_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KV_POOL_POISON(p, n) ((void)0)
#define KV_POOL_UNPOISON(p, n) ((void)0)
#endif

inline void* MemoryPool::Alloc() {
  m_lock.Lock();
  void* cell = m_pFreeList;
  // An empty list (no fresh run pending) or one that reached the fresh run's unwritten cells.
  if (cell == m_pFreshNext && !(cell = GrowLocked())) {
    m_lock.Unlock();
    return nullptr;
  }
  KV_POOL_UNPOISON(cell, GetCellSize());
  m_pFreeList = *static_cast<void**>(cell);
  ++m_usedCount;
  --m_freeCount;
  m_lock.Unlock();
  return cell;
}

inline bool MemoryPool::Free(void* cell) {
  ScopedLock lock(m_lock);
  PushLocked(cell);
  return true;
}

inline void MemoryPool::PushLocked(void* cell) {
  *static_cast<void**>(cell) = m_pFreeList;
  m_pFreeList = cell;
  --m_usedCount;
  ++m_freeCount;
  KV_POOL_POISON(cell, GetCellSize());
}
