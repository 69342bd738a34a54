/*
 * Hands out value cells from two free lists. The pool's own list is guarded by m_Lock and grows by
 * whole blocks, while the global list in front of it has no lock and belongs to the main thread.
 * Cells released through RValuePool_FreeCell stay on the global list and still count as handed out
 * by the pool. A recycled cell holds an old link in its first bytes, so whoever takes one must
 * initialise it.
 */
#include "foundation/RValuePool.h"

#include <cstdlib>
#include <cstring>

#include "foundation/DebugConsole.h"
#include "foundation/MemoryManager.h"

RValuePool g_RValuePool;

namespace {
RValue* s_GlobalFree = nullptr;
int32_t s_GlobalFreeCount = 0;

// Rounds up to 16 after the head: an address ending in 8 moves on 40 bytes, one ending in 0 moves
// 32. The block size fits this: 32 + 65535 * 16 + 16 spare = 1048608.
RValue* FirstCell(void* block) {
  auto at = reinterpret_cast<uintptr_t>(block) + RValuePool::kBlockHeadBytes;
  return reinterpret_cast<RValue*>((at + 15) & ~uintptr_t(15));
}
}  // namespace

// Walks the block list, so the caller must hold m_Lock; the cost grows with the number of blocks.
bool RValuePool::OwnsCell(const RValue* cell) const {
  for (void* b = m_pBlocks; b; b = *static_cast<void**>(b)) {
    const RValue* first = FirstCell(b);
    if (cell >= first && cell < first + kCellsPerBlock) return true;
  }
  return false;
}

void RValuePool::CheckFreeList() {
  std::lock_guard<std::mutex> hold(m_Lock);
  for (RValue* c = m_pFree; c; c = RValuePool_NextFree(c)) {
    if (!OwnsCell(c)) {
      g_pConsole->Output("RValuePool: free cell %p lies in no block\n", static_cast<void*>(c));
      abort();
    }
  }
}

bool RValuePool::Free(RValue* cell) {
  std::lock_guard<std::mutex> hold(m_Lock);
  if (!OwnsCell(cell)) return false;
  RValuePool_NextFree(cell) = m_pFree;
  m_pFree = cell;
  --m_HandedOut;
  ++m_FreeCount;
  return true;
}

// A new block: the last cell is handed out at once, the others are threaded so that each links
// to the one before it and the first to the old free list.
RValue* RValuePool::AddBlock() {
  void* block = MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, false);
  if (!block) return nullptr;
  // Fills all but the first 16 bytes, where the block link goes, so new cells are not zeroed.
  memset(static_cast<char*>(block) + 16, 0x78, kBlockBytes - 16);
  *static_cast<void**>(block) = m_pBlocks;
  m_pBlocks = block;
  RValue* cells = FirstCell(block);
  RValuePool_NextFree(&cells[0]) = m_pFree;
  for (int32_t i = 1; i < kCellsPerBlock - 1; ++i) RValuePool_NextFree(&cells[i]) = &cells[i - 1];
  // Later calls hand out cells 65533 down to 0.
  m_pFree = &cells[kCellsPerBlock - 2];
  m_FreeCount += kCellsPerBlock - 1;
  ++m_HandedOut;
  return &cells[kCellsPerBlock - 1];
}

RValue* RValuePool::Alloc() {
  std::lock_guard<std::mutex> hold(m_Lock);
  RValue* cell = m_pFree;
  // AddBlock runs under this lock and does its own counting, so the counters below are skipped.
  if (!cell) return AddBlock();
  m_pFree = RValuePool_NextFree(cell);
  ++m_HandedOut;
  --m_FreeCount;
  return cell;
}

int32_t RValuePool::FreeCount() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_FreeCount;
}

int32_t RValuePool::HandedOut() {
  std::lock_guard<std::mutex> hold(m_Lock);
  return m_HandedOut;
}

RValue* RValuePool_AllocCell() {
  RValue* cell = s_GlobalFree;
  if (!cell) return g_RValuePool.Alloc();
  s_GlobalFree = RValuePool_NextFree(cell);
  --s_GlobalFreeCount;
  return cell;
}

void RValuePool_FreeCell(RValue* cell) {
  RValuePool_NextFree(cell) = s_GlobalFree;
  s_GlobalFree = cell;
  ++s_GlobalFreeCount;
}

// The chain is not walked: tail must be its last cell and count its true length, or the list and
// its counter drift apart.
void RValuePool_SpliceFreeList(RValue* head, RValue* tail, int32_t count) {
  if (!head) return;
  RValuePool_NextFree(tail) = s_GlobalFree;
  s_GlobalFree = head;
  s_GlobalFreeCount += count;
}

int32_t RValuePool_GlobalFreeCount() { return s_GlobalFreeCount; }

// Widened to 64 bits before adding and multiplying, so a large pool cannot overflow the result.
int64_t RValuePool_GetBytes() {
  return (int64_t(g_RValuePool.FreeCount()) + s_GlobalFreeCount) * int64_t(sizeof(RValue));
}
