#include "foundation/memory/RValuePool.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"

constinit RValuePool g_RValuePool;

namespace {
RValue* s_GlobalFree = nullptr;
int32_t s_GlobalFreeCount = 0;

// The memory figures count the free cells as free memory.
const bool s_FiguresHooked = (MemoryManager::SetValuePoolHook(RValuePool_GetBytes), true);

char* FirstCell(const char* block) {
  const auto at = reinterpret_cast<uintptr_t>(block) + RValuePool::kBlockHeadBytes;
  return reinterpret_cast<char*>((at + 15) & ~uintptr_t(15));
}
}  // namespace

// A block: a 32-byte head, then 65,535 cells; from byte 16 on it is filled with 'x' (each cell when
// the free list first reaches it). The highest cell is handed out first.
bool RValuePool::AddBlock() {
  char* block = static_cast<char*>(MemoryManager::Alloc(kBlockBytes, __FILE__, __LINE__, false));
  if (!block) return false;
  char* first = FirstCell(block);
  char* end = first + size_t(kCellsPerBlock) * sizeof(RValue);
  memset(block + 16, 0x78, size_t(first - block) - 16);
  memset(end, 0x78, size_t(block + kBlockBytes - end));
  LinkBlock(block);
  ThreadFreshCells(first, kCellsPerBlock);
  return true;
}

bool RValuePool::BlockHolds(const char* block, const void* cell) const {
  const char* first = FirstCell(block);
  return cell >= first && cell < first + size_t(kCellsPerBlock) * sizeof(RValue);
}

bool RValuePool::Free(void* cell) {
  ScopedLock hold(m_lock);
  if (!FindBlock(cell)) return false;
  PushLocked(cell);
  return true;
}

RValue* RValuePool_AllocCell() {
  RValue* cell = s_GlobalFree;
  if (!cell) return static_cast<RValue*>(g_RValuePool.Alloc());
  s_GlobalFree = RValuePool_NextFree(cell);
  --s_GlobalFreeCount;
  return cell;
}

void RValuePool_FreeCell(RValue* cell) {
  RValuePool_NextFree(cell) = s_GlobalFree;
  s_GlobalFree = cell;
  ++s_GlobalFreeCount;
}

void RValuePool_SpliceFreeList(RValue* head, RValue* tail, int32_t count) {
  if (!head) return;
  RValuePool_NextFree(tail) = s_GlobalFree;
  s_GlobalFree = head;
  s_GlobalFreeCount += count;
}

int32_t RValuePool_GlobalFreeCount() { return s_GlobalFreeCount; }

uint64_t RValuePool_GetBytes() { return g_RValuePool.GetFreeBytes() + uint64_t(s_GlobalFreeCount) * sizeof(RValue); }
