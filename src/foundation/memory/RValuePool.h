// The pool of 16-byte value cells behind object members. Cells come from 1 MiB blocks and never go
// back to the system. The main thread takes cells from a global free list first, then from the
// pool; the pool itself is locked because the collector thread returns cells too.
#pragma once
#include <cstdint>

#include "foundation/memory/MemoryPool.h"
#include "foundation/values/RValue.h"

class RValuePool final : public MemoryPool {
 public:
  static constexpr uint32_t kCellsPerBlock = 65535;
  static constexpr uint32_t kBlockHeadBytes = 32;
  static constexpr size_t kBlockBytes = 1048608;

  constexpr RValuePool() = default;
  uint32_t GetCellSize() const override { return sizeof(RValue); }
  // Puts a cell back on the pool's free list; false when no block of the pool holds it.
  bool Free(void* cell) override;

 protected:
  bool AddBlock() override;
  bool BlockHolds(const char* block, const void* cell) const override;
};

extern RValuePool g_RValuePool;

// Main thread: a cell from the global free list, else from the pool (not cleared).
RValue* RValuePool_AllocCell();
// Main thread: a released cell (already undefined) onto the global free list.
void RValuePool_FreeCell(RValue* cell);
// Main thread: a chain of free cells (head..tail, count cells, linked through their payload) onto
// the front of the global free list.
void RValuePool_SpliceFreeList(RValue* head, RValue* tail, int32_t count);
int32_t RValuePool_GlobalFreeCount();
// Bytes of free cells: the pool's free list plus the global free list.
uint64_t RValuePool_GetBytes();

// A free cell links to the next free cell through its first eight bytes.
inline RValue*& RValuePool_NextFree(RValue* cell) { return *reinterpret_cast<RValue**>(cell); }
