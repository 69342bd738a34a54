#include "foundation/memory/MemoryPool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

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
  // The fresh run's unwritten cells are walked as the links they will get: its highest leads on to
  // what its lowest links to.
  for (void* cell = m_pFreeList; cell; cell = cell == m_pFreshNext ? m_pFreshTail : ReadLink(cell)) {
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

void* MemoryPool::GrowLocked() {
  if (!m_pFreshNext) {
    if (!AddBlock()) return nullptr;
    if (!m_pFreshNext) return m_pFreeList;
  }
  WriteFreshCells();
  return m_pFreeList;
}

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

void MemoryPool::ThreadFreshCells(char* first, uint32_t count) {
  if (count == 0) return;
  m_pFreshLow = first;
  m_pFreshNext = first + static_cast<size_t>(count - 1) * GetCellSize();
  m_pFreshTail = m_pFreeList;
  m_pFreeList = m_pFreshNext;
  m_freeCount += static_cast<int32_t>(count);
  KV_POOL_POISON(first, static_cast<size_t>(count) * GetCellSize());
}

// The next cells of the fresh run, from its highest down, 16 KiB of them at a time (one cell when
// cells are larger): filled, then linked each to the one below, the lowest of the run to its tail.
// The free list's head is the highest of them already.
void MemoryPool::WriteFreshCells() {
  const size_t cellSize = GetCellSize();
  const size_t left = static_cast<size_t>(m_pFreshNext - m_pFreshLow) / cellSize + 1;
  const size_t count = std::min(left, std::max<size_t>(1, 16384 / cellSize));
  char* low = m_pFreshNext - (count - 1) * cellSize;
  KV_POOL_UNPOISON(low, count * cellSize);
  memset(low, 'x', count * cellSize);
  for (size_t i = 0; i < count; ++i) {
    char* cell = low + i * cellSize;
    *reinterpret_cast<void**>(cell) = cell == m_pFreshLow ? m_pFreshTail : cell - cellSize;
  }
  KV_POOL_POISON(low, count * cellSize);
  if (low == m_pFreshLow) m_pFreshLow = m_pFreshNext = nullptr, m_pFreshTail = nullptr;
  else m_pFreshNext = low - cellSize;
}

char* MemoryPool::FindBlock(const void* cell) const {
  for (char* block = m_pBlocks; block; block = *reinterpret_cast<char**>(block)) {
    if (BlockHolds(block, cell)) return block;
  }
  return nullptr;
}
