// The VM stack: 32 KiB pages from a pool of blocks for the common run, memory-manager blocks for
// runs that need more, and the growth that moves a frame to a larger block.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "foundation/memory/MemoryManager.h"
#include "vm/VM_ExecInternal.h"

VMStackPool g_VMStackPool;

namespace {
constexpr size_t kPoolBlockSize = 1081360;
constexpr uint32_t kPagesPerBlock = 31;
constexpr size_t kPoolPageArea = 1048576;
constexpr size_t kHugePage = size_t(2) << 20;

// A block of many megabytes (a call chain hundreds of thousands deep) is written whole as soon as
// it is made, by the copy of the old block: backing it with 2 MiB pages where the system allows
// takes one page fault per 2 MiB instead of one per 4 KiB, which is most of a deep chain's cost.
// Only a hint: nothing changes where the system says no.
void AskForHugePages(uint8_t* block, size_t size) {
  if (size < 2 * kHugePage) return;
  const uintptr_t start = (uintptr_t(block) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  const uintptr_t end = (uintptr_t(block) + size) & ~uintptr_t(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
}  // namespace

bool VMStackPool::AddBlock() {
  char* block = static_cast<char*>(::operator new(kPoolBlockSize, std::nothrow));
  if (!block) return false;
  LinkBlock(block);
  char* first = reinterpret_cast<char*>((uintptr_t(block) + 32784) & ~uintptr_t(VM_PAGE_SIZE - 1));
  char* end = first + size_t(kPagesPerBlock) * VM_PAGE_SIZE;
  // The pages are filled with 'x' as they are first handed out; the bytes around them now.
  memset(block + 16, 0x78, size_t(first - block) - 16);
  memset(end, 0x78, size_t(block + kPoolBlockSize - end));
  ThreadFreshCells(first, kPagesPerBlock);
  return true;
}

bool VMStackPool::BlockHolds(const char* block, const void* page) const {
  const char* p = static_cast<const char*>(page);
  return p >= block + 16 && p < block + 16 + kPoolPageArea;
}

bool VMStackPool::ReturnPage(void* page) {
  ScopedLock lock(m_lock);
  if (!FindBlock(page)) return false;
  PushLocked(page);
  return true;
}

void* VMStackPool::GetPage(bool zero) {
  void* page = Alloc();
  if (page && zero) memset(page, 0, VM_PAGE_SIZE);
  return page;
}

void VM_ReleaseStackBlock(uint8_t* block) {
  if (block && !g_VMStackPool.ReturnPage(block)) KV_FREE(block);
}

uint8_t* VM_GrowStack(VMFrame* frame, uint8_t* sp, int32_t amount) {
  // The block at least doubles: each growth copies the whole block and walks every call record,
  // so growing by a fixed step would make a chain of n calls cost n^2; doubling keeps the total
  // copying under twice the final size. `amount` is the least growth the caller needs.
  const int64_t doubled = std::min<int64_t>(frame->stackSize, INT32_MAX - int64_t(frame->stackSize));
  if (doubled > amount) amount = int32_t(doubled);
  const int64_t newSize = int64_t(frame->stackSize) + amount;
  uint8_t* block = newSize <= INT32_MAX ? static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(newSize))) : nullptr;
  if (!block) {
    frame->pLevel->pc = frame->pLevel->codeLength;
    frame->callDepth = 0;
    return nullptr;
  }
  AskForHugePages(block, size_t(newSize));
  memcpy(block + amount, frame->pStack, size_t(frame->stackSize));
  const ptrdiff_t delta = (block + amount) - frame->pStack;
  const uint8_t* oldStart = frame->pStack;
  const uint8_t* oldEnd = VM_BlockTop(frame);
  auto moved = [&](auto* p) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(p);
    return at >= oldStart && at <= oldEnd ? reinterpret_cast<decltype(p)>(const_cast<uint8_t*>(at) + delta) : p;
  };
  // Every level lives in its record, in the block: the frame's pointer to the running one, each
  // level's own record and argument area and each record's caller move with it. A run's first
  // level keeps its argument area in the block as well.
  frame->pLevel = moved(frame->pLevel);
  g_pArgs = moved(g_pArgs);
  for (VMCallRecord* record = VM_CheckedRecord(frame, moved(frame->pLevel->pCallRecord)); record;
       record = VM_CheckedRecord(frame, record->pCaller)) {
    record->level.pCallRecord = record;
    record->level.pArgs = moved(record->level.pArgs);
    record->pCaller = moved(record->pCaller);
  }
  VM_ReleaseStackBlock(frame->pStack);
  frame->pStack = block;
  frame->stackSize = int32_t(newSize);
  return sp + delta;
}

uint8_t* VM_EnsureStack(uint8_t* sp, VMFrame* frame, int32_t amount) {
  if (sp - frame->pStack >= VM_STACK_LOW) return sp;
  return VM_GrowStack(frame, sp, amount);
}

uint8_t* VM_EnsureStackRoom(uint8_t* sp, VMFrame* frame, int64_t bytes) {
  if (sp - frame->pStack >= bytes + VM_STACK_LOW) return sp;
  const int64_t amount = bytes + VM_STACK_GROWTH;
  if (amount > INT32_MAX) return VM_GrowStack(frame, sp, INT32_MAX);
  return VM_GrowStack(frame, sp, int32_t(amount));
}
