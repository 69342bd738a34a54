#include "foundation/memory/MemoryPool.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<bool> g_corruptionReported{false};

// Free cells are poisoned under AddressSanitizer; the pool itself may still read their links.
#if defined(KV_ASAN)
__attribute__((no_sanitize("address")))
#endif
void* ReadLink(const void* cell) {
  return *static_cast<void* const*>(cell);
}
}  // namespace

void Pool_ReportCorruption() { g_corruptionReported.store(true, std::memory_order_relaxed); }

void MemoryPool::CheckFreeList() {
  ScopedLock lock(m_lock);
  for (void* cell = m_pFreeList; cell; cell = ReadLink(cell)) {
    if (!FindBlock(cell)) {
      Pool_ReportCorruption();
      abort();
    }
  }
}

uint64_t MemoryPool::GetFreeBytes() {
  int32_t freeCount = GetCounts().free;
  return static_cast<uint64_t>(freeCount) * GetCellSize();
}

MemoryPool::Counts MemoryPool::GetCounts() {
  ScopedLock lock(m_lock);
  return {m_usedCount, m_freeCount};
}

void* MemoryPool::GrowLocked() { return AddBlock() ? m_pFreeList : nullptr; }

void MemoryPool::LinkBlock(char* block) {
  *reinterpret_cast<char**>(block) = m_pBlocks;
  m_pBlocks = block;
}

void MemoryPool::ThreadCells(char* first, uint32_t count) {
  const uint32_t cellSize = GetCellSize();
  for (uint32_t i = 0; i < count; ++i) {
    char* cell = first + static_cast<size_t>(i) * cellSize;
    *reinterpret_cast<void**>(cell) = m_pFreeList;
    m_pFreeList = cell;
  }
  m_freeCount += static_cast<int32_t>(count);
  KV_POOL_POISON(first, static_cast<size_t>(count) * cellSize);
}

char* MemoryPool::FindBlock(const void* cell) const {
  for (char* block = m_pBlocks; block; block = *reinterpret_cast<char**>(block)) {
    if (BlockHolds(block, cell)) return block;
  }
  return nullptr;
}
