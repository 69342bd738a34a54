// The pool of 16-byte value cells behind object members. Cells come from 1 MiB blocks and never go
// back to the system. The main thread takes cells from a global free list first, then from the
// pool; the pool itself is locked because the collector thread returns cells too.
#pragma once
#include <cstdint>
#include <mutex>

#include "foundation/RValue.h"

class RValuePool {
 public:
  static constexpr int32_t kCellsPerBlock = 65535;
  static constexpr int32_t kBlockHeadBytes = 32;
  static constexpr int32_t kBlockBytes = 1048608;

  // Walks the pool's free list and stops the program when a cell lies in none of the blocks.
  virtual void CheckFreeList();
  virtual int32_t GetCellSize() { return sizeof(RValue); }
  // Puts a cell back on the pool's free list; false when no block of the pool holds it.
  virtual bool Free(RValue* cell);
  virtual ~RValuePool() = default;

  // A cell from the pool's own free list, making a block when it is empty.
  RValue* Alloc();
  int32_t FreeCount();
  int32_t HandedOut();

 private:
  bool OwnsCell(const RValue* cell) const;
  RValue* AddBlock();

  void* m_pBlocks = nullptr;  // newest first; word 0 of a block links to the previous one
  RValue* m_pFree = nullptr;
  int32_t m_HandedOut = 0;
  int32_t m_FreeCount = 0;
  std::mutex m_Lock;
};

extern RValuePool g_RValuePool;

// Main thread: a cell from the global free list, else from the pool.
RValue* RValuePool_AllocCell();
// Main thread: a released cell (already undefined) onto the global free list.
void RValuePool_FreeCell(RValue* cell);
// Main thread: a chain of free cells (head..tail, count cells, linked through their payload) onto
// the front of the global free list.
void RValuePool_SpliceFreeList(RValue* head, RValue* tail, int32_t count);
int32_t RValuePool_GlobalFreeCount();
// Bytes of free cells: the pool's free list plus the global free list.
int64_t RValuePool_GetBytes();

// A free cell links to the next free cell through its first eight bytes.
inline RValue*& RValuePool_NextFree(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }
