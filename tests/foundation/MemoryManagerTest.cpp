#include "foundation/memory/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryPool.h"
#include "foundation/threads/Mutex.h"

namespace {

// Made by static initialisation, before main turns the pools on.
void* g_pBeforeInit = KV_ALLOC(40);

uint32_t WordAt(const void* p, ptrdiff_t offset) {
  uint32_t word;
  memcpy(&word, static_cast<const char*>(p) + offset, sizeof word);
  return word;
}

bool AllBytes(const void* p, size_t n, unsigned char value) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (bytes[i] != value) return false;
  }
  return true;
}

// Console and error hook that record what the manager reports, in order.
class Recorder final : public IConsole {
 public:
  Recorder() : m_pOldConsole(g_pConsole) {
    s_pCurrent = this;
    g_pConsole = this;
    SetRaiseErrorHook([](const char* message) { s_pCurrent->lines.push_back(std::string("RaiseError: ") + message); });
  }
  ~Recorder() override {
    g_pConsole = m_pOldConsole;
    SetRaiseErrorHook(nullptr);
    s_pCurrent = nullptr;
  }
  bool IsEnabled() override { return true; }
  void Output(const char* fmt, ...) override {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    lines.emplace_back(text);
  }

  std::vector<std::string> lines;

 private:
  static inline Recorder* s_pCurrent = nullptr;
  IConsole* m_pOldConsole;
};

struct ThrownByHook {};

// Allocates blocks of the size (not cleared) until one comes from a pool block made for it; the
// blocks taken before are returned in `taken`.
void* AllocFromFreshBlock(size_t size, std::vector<void*>& taken) {
  for (;;) {
    const uint64_t pooled = MemoryManager::GetPooledBytes();
    void* p = KV_ALLOC_NOCLEAR(size);
    if (MemoryManager::GetPooledBytes() > pooled) return p;
    taken.push_back(p);
  }
}

void FreeAll(std::vector<void*>& blocks) {
  for (void* p : blocks) KV_FREE(p);
  blocks.clear();
}

TEST(MemoryManager, ZeroBytesGiveNull) {
  EXPECT_EQ(KV_ALLOC(0), nullptr);
  EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(JsonAlloc_Malloc(0), nullptr);
  EXPECT_EQ(JsonAlloc_Calloc(0, 16), nullptr);
  EXPECT_EQ(JsonAlloc_Calloc(16, 0), nullptr);
}

TEST(MemoryManager, RequestsFallInTheirSizeClass) {
  struct Case {
    size_t size;
    size_t cell;  // 0: platform heap with a header
  };
  const Case cases[] = {{1, 8},     {8, 8},         {9, 16},   {20, 32},  {33, 64},      {100, 128}, {200, 256},
                        {512, 512}, {16384, 16384}, {513, 0},  {4000, 0}, {16383, 0},    {16385, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    void* p = KV_ALLOC(c.size);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, c.size, 0));
    if (c.cell) {
      EXPECT_FALSE(MemoryManager::IsAllocated(p));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.cell, 0u);
      // Reallocating to the cell size keeps the cell: that is the block's size.
      EXPECT_EQ(KV_REALLOC(p, c.cell), p);
    } else {
      EXPECT_TRUE(MemoryManager::IsAllocated(p));
      EXPECT_EQ(WordAt(p, -32), 0u);
      EXPECT_EQ(WordAt(p, -28), 0u);
      EXPECT_EQ(WordAt(p, -24), c.size);
      EXPECT_EQ(WordAt(p, -20), 0xDEADC0DEu);
      EXPECT_EQ(WordAt(p, -16), 0xBAADB00Bu);
      EXPECT_EQ(WordAt(p, -12), 0u);
      EXPECT_EQ(WordAt(p, -8), 0u);
      EXPECT_EQ(KV_REALLOC(p, c.size), p);
    }
    KV_FREE(p);
  }
}

TEST(MemoryManager, LargeBlocksAreCountedWhileHeld) {
  const uint64_t before = MemoryManager::GetHeldBytes();
  void* p = KV_ALLOC(20000);
  EXPECT_EQ(MemoryManager::GetHeldBytes(), before + 20000);
  KV_FREE(p);
  EXPECT_EQ(MemoryManager::GetHeldBytes(), before);
}

TEST(MemoryManager, BlockMadeBeforeInitIsReleasedAfterIt) {
  if (!g_pBeforeInit) GTEST_SKIP() << "released by an earlier repetition";
  EXPECT_TRUE(MemoryManager::IsAllocated(g_pBeforeInit));  // 40 bytes would be a pool cell now
  EXPECT_EQ(WordAt(g_pBeforeInit, -24), 40u);
  const uint64_t held = MemoryManager::GetHeldBytes();
  KV_FREE(g_pBeforeInit);
  g_pBeforeInit = nullptr;
  EXPECT_EQ(MemoryManager::GetHeldBytes(), held - 40);
}

TEST(MemoryManager, FreshPoolBlockHandsOutItsHighestCellFirst) {
  std::vector<void*> taken;
  char* p = static_cast<char*>(AllocFromFreshBlock(8, taken));
  // An 8-byte class block is 131,096 bytes; its highest cell ends 8 bytes before the block's end.
  const char* block = p + 16 - 131096;
  EXPECT_EQ(WordAt(block, -24), 131096u);
  EXPECT_EQ(WordAt(block, -20), 0xDEADC0DEu);
  EXPECT_EQ(WordAt(block, -16), 0xBAADB00Bu);
  EXPECT_TRUE(AllBytes(p + 8, 8, 'x'));
  // The rest follow downwards.
  void* next = KV_ALLOC_NOCLEAR(8);
  EXPECT_EQ(next, p - 8);
  KV_FREE(next);
  KV_FREE(p);
  FreeAll(taken);
}

TEST(MemoryManager, UnclearedCellsShowTheFillAndAStaleLink) {
  std::vector<void*> taken;
  char* p = static_cast<char*>(AllocFromFreshBlock(16, taken));
  char* q = static_cast<char*>(KV_ALLOC_NOCLEAR(16));
  ASSERT_EQ(q, p - 16);
  void* link;
  memcpy(&link, q, sizeof link);
  EXPECT_EQ(link, q - 16);  // the next free cell
  EXPECT_TRUE(AllBytes(q + 8, 8, 'x'));
  KV_FREE(q);
  KV_FREE(p);
  FreeAll(taken);
}

TEST(MemoryManager, ReleasedCellIsTheNextHandedOut) {
  void* p = KV_ALLOC(48);
  KV_FREE(p);
  void* q = KV_ALLOC(60);
  EXPECT_EQ(q, p);
  KV_FREE(q);
}

TEST(MemoryManager, ReAllocWithinAndAcrossClasses) {
  char* p = static_cast<char*>(KV_ALLOC(20));
  memcpy(p, "twenty bytes here!!", 20);
  EXPECT_EQ(KV_REALLOC(p, 32), p);  // a 20-byte request holds a 32-byte cell

  char* moved = static_cast<char*>(KV_REALLOC(p, 20));  // 20 is not the cell's size
  ASSERT_NE(moved, p);
  EXPECT_EQ(memcmp(moved, "twenty bytes here!!", 20), 0);

  char* grown = static_cast<char*>(KV_REALLOC(moved, 5000));
  EXPECT_TRUE(MemoryManager::IsAllocated(grown));
  EXPECT_EQ(memcmp(grown, "twenty bytes here!!", 20), 0);
  EXPECT_TRUE(AllBytes(grown + 32, 5000 - 32, 0));

  char* shrunk = static_cast<char*>(KV_REALLOC(grown, 10));
  EXPECT_EQ(memcmp(shrunk, "twenty byt", 10), 0);
  EXPECT_EQ(KV_REALLOC(shrunk, 0), nullptr);
}

TEST(MemoryManager, ReAllocOfNullAllocatesAndToZeroReleases) {
  void* p = KV_REALLOC(nullptr, 24);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(AllBytes(p, 24, 0));
  EXPECT_EQ(KV_REALLOC(p, 0), nullptr);
  void* again = KV_ALLOC(24);
  EXPECT_EQ(again, p);  // the cell went back to its pool
  KV_FREE(again);
  EXPECT_EQ(KV_REALLOC(nullptr, 0), nullptr);

  void* large = KV_ALLOC(30000);
  const uint64_t held = MemoryManager::GetHeldBytes();
  EXPECT_EQ(KV_REALLOC(large, 0), nullptr);
  EXPECT_EQ(MemoryManager::GetHeldBytes(), held - 30000);
}

TEST(MemoryManager, ReAllocWithoutClearKeepsContents) {
  char* p = static_cast<char*>(KV_ALLOC_NOCLEAR(600));
  memset(p, 7, 600);
  char* q = static_cast<char*>(MemoryManager::ReAlloc(p, 700, __FILE__, __LINE__, false));
  EXPECT_TRUE(AllBytes(q, 600, 7));
  void* slot = q;
  EXPECT_EQ(MemoryManager::Resize(&slot, 9000, __FILE__, __LINE__), slot);
  EXPECT_TRUE(AllBytes(slot, 600, 7));
  EXPECT_TRUE(AllBytes(static_cast<char*>(slot) + 700, 9000 - 700, 0));
  KV_FREE(slot);
}

TEST(MemoryManager, BlocksResizedThroughManyMegabytesKeepTheirBytesAndClearTheRoom) {
  // A block resized by steps through the sizes a growing array or buffer takes, up and down, each
  // way: after each step the bytes it kept still hold what was written before, the room a
  // clearing resize added reads zero (also where an earlier shrink left old bytes behind in a
  // mapping), and the held figure follows. A growing block of many megabytes moves by its pages:
  // its address keeps its offset from a 2 MiB boundary, the header's size; plain resizes go on
  // with it as with any block.
  constexpr size_t kMiB = size_t(1) << 20;
  const size_t steps[] = {1000,          3 * kMiB,      5 * kMiB,     9 * kMiB,     9 * kMiB + 1, 6 * kMiB + 5,
                          13 * kMiB + 7, 2 * kMiB + 64, 16384,        40 * kMiB,    700};
  struct Way {
    const char* name;
    size_t growingUntil;  // the steps up to this one grow (ReAllocGrowing); the rest are plain
    bool clear;           // the plain ones'
  };
  const Way ways[] = {{"growing", SIZE_MAX, true},
                      {"grown into a mapping, then resized plainly", 4, true},
                      {"clearing", 0, true},
                      {"not clearing", 0, false}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    char* p = static_cast<char*>(KV_ALLOC_NOCLEAR(steps[0]));
    memset(p, 1, steps[0]);
    size_t size = steps[0];
    for (size_t i = 1; i < std::size(steps); ++i) {
      const size_t next = steps[i];
      const bool growing = i <= way.growingUntil, clear = growing || way.clear;
      SCOPED_TRACE(next);
      const uint64_t held = MemoryManager::GetHeldBytes();
      char* q = static_cast<char*>(growing ? MemoryManager::ReAllocGrowing(p, next, __FILE__, __LINE__)
                                           : MemoryManager::ReAlloc(p, next, __FILE__, __LINE__, clear));
      ASSERT_NE(q, nullptr);
      const size_t kept = std::min(size, next);
      EXPECT_TRUE(AllBytes(q, kept, char(i)));
      if (clear && next > size) { EXPECT_TRUE(AllBytes(q + size, next - size, 0)); }
#if !defined(KV_ASAN) && !defined(KV_TSAN)
      if (growing && next >= 4 * kMiB && size >= 4 * kMiB) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % (2 * kMiB), 32u);
      }
#endif
      // Between two large blocks (a pool may take a block of its own for a cell).
      const auto large = [](size_t n) { return n > 512 && n != 16384; };
      if (large(size) && large(next)) {
        EXPECT_EQ(int64_t(MemoryManager::GetHeldBytes()), int64_t(held) + int64_t(next) - int64_t(size));
      }
      memset(q, char(i + 1), next);
      p = q;
      size = next;
    }
    KV_FREE(p);
  }
}

TEST(MemoryManager, ZeroedPagesReadZeroAndResizeAndReleaseAsAnyBlock) {
  // Small and large requests: zeroed, counted while held, kept by a resize either way, released.
  for (const size_t size : {size_t(100), size_t(70000), size_t(5) << 20, (size_t(9) << 20) + 3}) {
    SCOPED_TRACE(size);
    const uint64_t held = MemoryManager::GetHeldBytes();
    char* p = static_cast<char*>(MemoryManager::AllocZeroedPages(size, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, size, 0));
    EXPECT_TRUE(size <= 512 || MemoryManager::IsAllocated(p));
    if (size > 512) { EXPECT_EQ(MemoryManager::GetHeldBytes(), held + size); }
    memset(p, 5, size);
    char* q = static_cast<char*>(KV_REALLOC(p, size * 2));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllBytes(q, size, 5));
    EXPECT_TRUE(AllBytes(q + size, size, 0));
    q = static_cast<char*>(KV_REALLOC(q, size / 2));
    EXPECT_TRUE(AllBytes(q, size / 2, 5));
    KV_FREE(q);
    if (size > 512) { EXPECT_EQ(MemoryManager::GetHeldBytes(), held); }
  }
}

TEST(MemoryManager, AReleasedGrowingBlockLendsItsPagesToTheNextAndTheRoomStillReadsZero) {
#if defined(KV_ASAN) || defined(KV_TSAN)
  GTEST_SKIP() << "under a sanitizer growing blocks stay in the platform heap";
#else
  // A block grown cell by cell through many megabytes, written all over and released; the next
  // blocks grow the same way (or are asked for zeroed pages) and must read zero wherever they
  // did not write, though their pages are the first block's.
  constexpr size_t kMiB = size_t(1) << 20;
  const auto grow = [](char* p, size_t from, size_t to, unsigned char fill) {
    for (size_t size = from; size < to;) {
      const size_t next = std::min(to, size + size / 2);
      p = static_cast<char*>(MemoryManager::ReAllocGrowing(p, next, __FILE__, __LINE__));
      EXPECT_TRUE(AllBytes(p + size, next - size, 0)) << "grown from " << size << " to " << next;
      memset(p + size, fill, next - size);
      size = next;
    }
    return p;
  };
  char* first = static_cast<char*>(KV_ALLOC_NOCLEAR(1 * kMiB));
  memset(first, 0xAB, 1 * kMiB);
  first = grow(first, 1 * kMiB, 20 * kMiB, 0xAB);
  const uintptr_t firstPage = reinterpret_cast<uintptr_t>(first) & ~(2 * kMiB - 1);
  KV_FREE(first);

  char* second = static_cast<char*>(KV_ALLOC_NOCLEAR(1 * kMiB));
  memset(second, 0xCD, 1 * kMiB);
  second = grow(second, 1 * kMiB, 12 * kMiB, 0xCD);
  // It moved into the first block's mapping when it became one, and grew there since.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) & ~(2 * kMiB - 1), firstPage);
  EXPECT_TRUE(AllBytes(second, 12 * kMiB, 0xCD));
  // Shrunk and grown back by plain clearing resizes, as an array's resize does.
  second = static_cast<char*>(KV_REALLOC(second, 5 * kMiB + 3));
  second = static_cast<char*>(MemoryManager::ReAlloc(second, 18 * kMiB, __FILE__, __LINE__, true));
  EXPECT_TRUE(AllBytes(second, 5 * kMiB + 3, 0xCD));
  EXPECT_TRUE(AllBytes(second + 5 * kMiB + 3, 18 * kMiB - 5 * kMiB - 3, 0));
  memset(second, 0xEF, 18 * kMiB);
  KV_FREE(second);

  // Zeroed pages never come from a released block.
  char* zeroed = static_cast<char*>(MemoryManager::AllocZeroedPages(16 * kMiB, __FILE__, __LINE__));
  EXPECT_TRUE(AllBytes(zeroed, 16 * kMiB, 0));
  KV_FREE(zeroed);

  // Growth past the kept mapping's length moves on to fresh pages and keeps every byte.
  char* third = static_cast<char*>(KV_ALLOC_NOCLEAR(1 * kMiB));
  memset(third, 0x11, 1 * kMiB);
  third = grow(third, 1 * kMiB, 50 * kMiB, 0x11);
  EXPECT_TRUE(AllBytes(third, 50 * kMiB, 0x11));
  KV_FREE(third);
#endif
}

TEST(MemoryManager, AGrowingBlockThatMovedIntoAReleasedOnesPagesGrowsOnPastThem) {
#if defined(KV_ASAN) || defined(KV_TSAN)
  GTEST_SKIP() << "under a sanitizer growing blocks stay in the platform heap";
#else
  // A growing block that outgrows its mapping moves its own pages in front of a released block's
  // kept ones: from then on its pages lie in two mappings of the system. Growing past the kept
  // length, shrinking by a plain resize and growing again must still move the whole block, each
  // time keeping its bytes and clearing the room.
  constexpr size_t kMiB = size_t(1) << 20;
  char* released = static_cast<char*>(MemoryManager::ReAllocGrowing(nullptr, 1000, __FILE__, __LINE__));
  released = static_cast<char*>(MemoryManager::ReAllocGrowing(released, 40 * kMiB, __FILE__, __LINE__));
  ASSERT_NE(released, nullptr);
  memset(released, 0x77, 40 * kMiB);
  char* p = static_cast<char*>(MemoryManager::ReAllocGrowing(nullptr, 1000, __FILE__, __LINE__));
  memset(p, 1, 1000);
  size_t size = 1000;
  const size_t steps[] = {5 * kMiB, 9 * kMiB, 100 * kMiB, 7 * kMiB + 9, 150 * kMiB};
  for (size_t i = 0; i < std::size(steps); ++i) {
    if (i == 1) KV_FREE(released);  // kept, for the next block that outgrows its mapping
    const size_t next = steps[i];
    SCOPED_TRACE(next);
    char* q = static_cast<char*>(i == 3 ? KV_REALLOC(p, next)
                                        : MemoryManager::ReAllocGrowing(p, next, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(AllBytes(q, std::min(size, next), char(i + 1)));
    if (next > size) { EXPECT_TRUE(AllBytes(q + size, next - size, 0)); }
    memset(q, char(i + 2), next);
    p = q;
    size = next;
  }
  KV_FREE(p);
#endif
}

TEST(MemoryManager, BlocksOfFourGigabytesKeepTheirSize) {
#if defined(KV_ASAN) || defined(KV_TSAN)
  GTEST_SKIP() << "a sanitizer maps shadow for all 4 GiB: seconds for a test of header words";
#endif
  const size_t size = (size_t{1} << 32) + 16;  // the size's low word alone would read 16
  char* p = static_cast<char*>(KV_ALLOC_NOCLEAR(size));
  if (!p) GTEST_SKIP() << "no 4 GiB of address space here";
  const uint64_t held = MemoryManager::GetHeldBytes();
  memcpy(p, "head", 4);
  char* q = static_cast<char*>(KV_REALLOC(p, 16));
  ASSERT_NE(q, p);
  EXPECT_EQ(memcmp(q, "head", 4), 0);
  EXPECT_EQ(MemoryManager::GetHeldBytes(), held - size);
  KV_FREE(q);
}

TEST(MemoryManager, IsAllocatedOnlyForHeaderedBlocks) {
  void* cell = KV_ALLOC(64);
  void* large = KV_ALLOC(1000);
  void* foreign = malloc(1000);
  char local[64] = {};
  EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
  EXPECT_FALSE(MemoryManager::IsAllocated(cell));
  EXPECT_TRUE(MemoryManager::IsAllocated(large));
  EXPECT_FALSE(MemoryManager::IsAllocated(foreign));
  EXPECT_FALSE(MemoryManager::IsAllocated(local + 32));
  KV_FREE(cell);
  KV_FREE(large);
  KV_FREE(foreign);  // not the manager's: handed to the platform's release
  KV_FREE(nullptr);
}

// Releases remember the last pool block they found; whatever was seen before, every block must
// still be told apart: a cell by its class (reallocating to the cell size keeps it), a large block
// by its header. Checked on this thread and on fresh ones, in an order that keeps switching blocks.
TEST(MemoryManager, OwnersAreFoundWhicheverBlockWasSeenLast) {
  struct Held {
    void* p;
    size_t size;  // the cell size, or the requested size of a large block
    bool large;
  };
  std::vector<Held> blocks;
  for (size_t cell : {8, 16, 32, 64, 128, 256, 512, 16384}) blocks.push_back({KV_ALLOC(cell), cell, false});
  for (size_t size : {600, 20000}) blocks.push_back({KV_ALLOC(size), size, true});

  auto checkAll = [&blocks](unsigned seed) {
    std::vector<Held> order = blocks;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    int wrong = 0;
    for (int round = 0; round < 3; ++round) {
      for (const Held& b : order) {
        if (MemoryManager::IsAllocated(b.p) != b.large) ++wrong;
        if (KV_REALLOC(b.p, b.size) != b.p) ++wrong;
      }
    }
    return wrong;
  };
  EXPECT_EQ(checkAll(1), 0);
  for (unsigned seed = 2; seed < 5; ++seed) {
    int wrong = -1;
    std::thread([&] { wrong = checkAll(seed); }).join();
    EXPECT_EQ(wrong, 0) << "seed " << seed;
  }
  for (Held& b : blocks) KV_FREE(b.p);
}

TEST(MemoryManager, AlignedBlocks) {
  for (size_t alignment : {size_t{8}, size_t{16}, size_t{64}, size_t{4096}, size_t{1} << 20}) {
    for (size_t size : {size_t{10}, size_t{600}, size_t{20000}}) {
      SCOPED_TRACE(testing::Message() << size << " aligned to " << alignment);
      char* p = static_cast<char*>(MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
      memset(p, 0x5A, size);
      const bool pooled = size + alignment - 1 <= 512;
      EXPECT_EQ(MemoryManager::IsAllocated(p), !pooled);
      if (!pooled && WordAt(p, -8) == 0x1234ABCDu) {
        const uint32_t offset = WordAt(p, -4);
        EXPECT_TRUE(offset & 0x80000000u);
        EXPECT_EQ(WordAt(p - (offset & 0x7FFFFFFFu), -20), 0xDEADC0DEu);  // the block behind it
      }
      char* moved = static_cast<char*>(KV_REALLOC(p, size + 1));
      EXPECT_TRUE(AllBytes(moved, size, 0x5A));
      KV_FREE(moved);
    }
  }
}

TEST(MemoryManager, AlignedBlockMovedForwardCarriesTheMarker) {
  const uint64_t held = MemoryManager::GetHeldBytes();
  // A heap block can happen to start on the boundary (then nothing moves and no marker is
  // written): such blocks are kept aside until one has to move forward.
  std::vector<char*> aligned;
  char* p = nullptr;
  for (int i = 0; i < 64 && !p; ++i) {
    char* q = static_cast<char*>(MemoryManager::AllocAligned(100, 4096, __FILE__, __LINE__));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(q) % 4096, 0u);
    if (WordAt(q, -8) == 0x1234ABCDu)
      p = q;
    else
      aligned.push_back(q);
  }
  ASSERT_NE(p, nullptr);
  const uint32_t offset = WordAt(p, -4) & 0x7FFFFFFFu;
  EXPECT_GE(offset, 16u);
  EXPECT_EQ(WordAt(p - offset, -24), 100u + 4095u);
  EXPECT_TRUE(MemoryManager::IsAllocated(p));
  KV_FREE(p);
  for (char* q : aligned) {
    EXPECT_TRUE(MemoryManager::IsAllocated(q));
    KV_FREE(q);
  }
  EXPECT_EQ(MemoryManager::GetHeldBytes(), held);
}

TEST(MemoryManager, AlignedRequestsThatCannotBeMetGiveNullQuietly) {
  Recorder recorder;
  EXPECT_EQ(MemoryManager::AllocAligned(16, 24, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(MemoryManager::AllocAligned(16, 0, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(MemoryManager::AllocAligned(16, size_t{1} << 32, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(MemoryManager::AllocAligned(SIZE_MAX - 8, 64, __FILE__, __LINE__), nullptr);
  EXPECT_TRUE(recorder.lines.empty());
}

TEST(MemoryManager, FailureDumpsFiguresThenRaises) {
  Recorder recorder;
  // size + 32 does not fit in 64 bits: a failure, not a small block.
  EXPECT_EQ(KV_ALLOC(SIZE_MAX - 16), nullptr);
  ASSERT_GE(recorder.lines.size(), 2u);
  EXPECT_EQ(recorder.lines.front().rfind("Total memory used = ", 0), 0u);
  EXPECT_EQ(recorder.lines.back(), "RaiseError: Memory allocation failed: Attempting to allocate 18446744073709551599 bytes\n");
}

TEST(MemoryManager, FailedReAllocKeepsTheOldBlock) {
  Recorder recorder;
  char* p = static_cast<char*>(KV_ALLOC(100));
  memcpy(p, "kept", 5);
  EXPECT_EQ(KV_REALLOC(p, SIZE_MAX), nullptr);
  EXPECT_EQ(recorder.lines.back(), "RaiseError: Memory allocation failed: Attempting to allocate 18446744073709551615 bytes\n");
  EXPECT_STREQ(p, "kept");
  KV_FREE(p);
}

TEST(MemoryManager, ErrorThrownByTheHookLeavesNoLockHeld) {
  IConsole* const console = g_pConsole;
  g_pConsole = &g_NullConsole;
  SetRaiseErrorHook([](const char*) { throw ThrownByHook{}; });
  EXPECT_THROW(KV_ALLOC(SIZE_MAX), ThrownByHook);
  EXPECT_THROW((void)::operator new(SIZE_MAX), ThrownByHook);
  EXPECT_EQ(::operator new(SIZE_MAX, std::nothrow), nullptr);  // cannot throw: fails instead
  SetRaiseErrorHook(nullptr);
  g_pConsole = console;
  for (size_t size : {size_t{8}, size_t{512}, size_t{16384}, size_t{70000}}) {
    void* p = KV_ALLOC(size);
    EXPECT_NE(p, nullptr);
    KV_FREE(p);
  }
}

TEST(MemoryManager, OperatorNew) {
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  void* c = ::operator new(0, std::nothrow);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b, size_t{0});
  ::operator delete(c);

  struct Item {
    uint64_t words[5];
  };
  Item* item = new Item;  // zero-filled from the 64-byte pool
  EXPECT_EQ(reinterpret_cast<uintptr_t>(item) % 64, 0u);
  EXPECT_FALSE(MemoryManager::IsAllocated(item));
  EXPECT_EQ(item->words[4], 0u);
  delete item;

  Recorder recorder;
  volatile size_t huge = SIZE_MAX;
  EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
  EXPECT_EQ(recorder.lines.back(), "RaiseError: Memory allocation failed: Attempting to allocate 18446744073709551615 bytes\n");
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
}

TEST(MemoryManager, DumpMemoryFigures) {
  MemoryManager::SetStackPoolHook([]() -> uint64_t { return 32768; });
  MemoryManager::SetValuePoolHook([]() -> uint64_t { return 4096; });
  void* cell = KV_ALLOC(200);  // at least one pool with spare cells

  struct Figures {
    std::vector<std::string> keys;
    int64_t values[3];
  } figures;
  const uint64_t pooled = MemoryManager::GetPooledBytes();
  Recorder recorder;
  MemoryManager::DumpMemory(
      [](void* user, const char* key, int64_t value) {
        auto* f = static_cast<Figures*>(user);
        f->values[f->keys.size()] = value;
        f->keys.emplace_back(key);
      },
      &figures, false);
  MemoryManager::SetStackPoolHook(nullptr);
  MemoryManager::SetValuePoolHook(nullptr);
  KV_FREE(cell);

  ASSERT_EQ(figures.keys, (std::vector<std::string>{"totalUsed", "free", "peakUsage"}));
  EXPECT_EQ(uint64_t(figures.values[1]), pooled + 4096);
  EXPECT_GE(pooled, 32768u);
  EXPECT_GE(figures.values[2], figures.values[0]);

  const char* names[] = {"Total memory used", "Free memory", "Peak memory used"};
  ASSERT_EQ(recorder.lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string& line = recorder.lines[i];
    const std::string format = std::string(names[i]) + " = %lld (0x%llx) bytes %lfMB%n";
    long long value;
    unsigned long long hex;
    double megabytes;
    int end = 0;
    ASSERT_EQ(sscanf(line.c_str(), format.c_str(), &value, &hex, &megabytes, &end), 3) << line;
    EXPECT_EQ(line.substr(end), "\n");
    EXPECT_GE(line.find(')') - line.find("(0x"), 11u) << line;  // at least eight hex digits
    EXPECT_EQ(line[end - 5], '.') << line;                       // two decimals
    EXPECT_EQ(value, figures.values[i]);
    EXPECT_EQ(static_cast<long long>(hex), figures.values[i]);
    EXPECT_NEAR(megabytes, figures.values[i] / 1048576.0, 0.01);
  }
  MemoryManager::DumpMemory(nullptr, nullptr, true);
  EXPECT_EQ(recorder.lines.size(), 3u);
}

TEST(MemoryManager, JsonEntryPoints) {
  auto* numbers = static_cast<uint32_t*>(JsonAlloc_Calloc(10, sizeof(uint32_t)));
  EXPECT_TRUE(AllBytes(numbers, 40, 0));
  numbers = static_cast<uint32_t*>(JsonAlloc_Realloc(numbers, 2000));
  EXPECT_TRUE(AllBytes(numbers, 2000, 0));
  JsonAlloc_Free(numbers);

  char* text = JsonAlloc_Strdup("a \"json\" text");
  EXPECT_STREQ(text, "a \"json\" text");
  JsonAlloc_Free(text);

  Recorder recorder;
  EXPECT_EQ(JsonAlloc_Calloc(SIZE_MAX / 2, 4), nullptr);  // the product overflows
  EXPECT_EQ(recorder.lines.back().rfind("RaiseError: Memory allocation failed", 0), 0u);
}

TEST(MemoryManagerDeathTest, ReAllocOfABlockNotHandedOutStops) {
  static char foreign[64] = {};
  EXPECT_DEATH(KV_REALLOC(foreign + 32, 10), "Why are we reallocing a block that we didn't alloc\\?!");
}

#if defined(KV_ASAN)
#include <sanitizer/common_interface_defs.h>

TEST(MemoryManagerDeathTest, ReleasedCellIsPoisoned) {
  EXPECT_DEATH(
      {
        // The report this test expects goes to stderr even where a run sends reports to files
        // (scripts/test.sh --sanitize counts every such file as a fault).
        __sanitizer_set_report_path("stderr");
        auto* volatile p = static_cast<char*>(KV_ALLOC(24));
        KV_FREE(p);
        p[12] = 1;
      },
      "use-after-poison");
}
#endif

// Several threads allocate, reallocate and release blocks of every kind and hand some to each
// other; every block carries its owner's stamp, checked before it is released.
TEST(MemoryManager, ThreadsAllocateAndHandBlocksOver) {
  constexpr int kThreads = 8;
  constexpr int kSteps = 20000;
  constexpr size_t kSizes[] = {1, 8, 16, 24, 40, 64, 100, 256, 512, 513, 2000, 16384, 20000};

  struct Block {
    unsigned char* p;
    size_t size;
    unsigned char stamp;
  };
  Mutex exchangeLock("exchange");
  std::vector<Block> exchange;
  std::atomic<int> corrupt{0};

  auto stampBlock = [](Block& b) { memset(b.p, b.stamp, b.size); };
  auto checkBlock = [&](const Block& b) {
    if (b.p[0] != b.stamp || b.p[b.size / 2] != b.stamp || b.p[b.size - 1] != b.stamp) ++corrupt;
  };

  auto worker = [&](int id) {
    std::mt19937 random(id);
    std::vector<Block> mine;
    for (int step = 0; step < kSteps; ++step) {
      const unsigned action = random() % 8;
      if (action < 4 || mine.empty()) {
        const size_t size = kSizes[random() % std::size(kSizes)];
        Block b{static_cast<unsigned char*>(KV_ALLOC_NOCLEAR(size)), size, static_cast<unsigned char>(random())};
        stampBlock(b);
        mine.push_back(b);
      } else if (action == 4) {
        Block& b = mine[random() % mine.size()];
        checkBlock(b);
        b.size = kSizes[random() % std::size(kSizes)];
        b.p = static_cast<unsigned char*>(KV_REALLOC(b.p, b.size));
        stampBlock(b);
      } else if (action == 5) {
        ScopedLock lock(exchangeLock);
        exchange.push_back(mine.back());
        mine.pop_back();
      } else if (action == 6) {
        Block taken{};
        {
          ScopedLock lock(exchangeLock);
          if (exchange.empty()) continue;
          taken = exchange.back();
          exchange.pop_back();
        }
        checkBlock(taken);
        KV_FREE(taken.p);
      } else {
        const size_t at = random() % mine.size();
        checkBlock(mine[at]);
        KV_FREE(mine[at].p);
        mine[at] = mine.back();
        mine.pop_back();
      }
      if (mine.size() > 64) {
        checkBlock(mine.front());
        KV_FREE(mine.front().p);
        mine.erase(mine.begin());
      }
    }
    for (Block& b : mine) {
      checkBlock(b);
      KV_FREE(b.p);
    }
  };

  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i);
  for (std::thread& t : threads) t.join();
  for (Block& b : exchange) {
    checkBlock(b);
    KV_FREE(b.p);
  }
  EXPECT_EQ(corrupt.load(), 0);
}

// ---- The pool design on its own, with blocks from a fixed arena.

class ArenaPool final : public MemoryPool {
 public:
  static constexpr uint32_t kCellSize = 32;
  static constexpr uint32_t kCells = 4;

  uint32_t GetCellSize() const override { return kCellSize; }
  int blocksMade = 0;

 protected:
  bool AddBlock() override {
    if (blocksMade == 2) return false;
    char* block = m_arena[blocksMade++];
    LinkBlock(block);
    ThreadCells(block + kCellSize, kCells);
    return true;
  }
  bool BlockHolds(const char* block, const void* cell) const override {
    return cell >= block + kCellSize && cell < block + kCellSize * (kCells + 1);
  }

 private:
  alignas(32) char m_arena[2][kCellSize * (kCells + 1)];
};

TEST(MemoryPool, HandsOutTheHighestCellFirstAndGrowsUntilNoBlock) {
  ArenaPool pool;
  std::vector<char*> cells;
  while (char* cell = static_cast<char*>(pool.Alloc())) cells.push_back(cell);
  ASSERT_EQ(cells.size(), 8u);
  EXPECT_EQ(pool.blocksMade, 2);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(cells[i], cells[i - 1] - 32);
  EXPECT_EQ(pool.GetCounts().used, 8);
  EXPECT_EQ(pool.GetFreeBytes(), 0u);

  EXPECT_TRUE(pool.Free(cells[5]));
  EXPECT_TRUE(pool.Free(cells[2]));
  EXPECT_EQ(pool.GetCounts().free, 2);
  EXPECT_EQ(pool.GetFreeBytes(), 64u);
  pool.CheckFreeList();
  EXPECT_EQ(pool.Alloc(), cells[2]);
  EXPECT_EQ(pool.Alloc(), cells[5]);
}

TEST(MemoryPoolDeathTest, CorruptFreeListStopsTheProgram) {
  ArenaPool pool;
  alignas(32) static char stray[32];
  pool.Free(pool.Alloc());
  EXPECT_EXIT(
      {
        pool.Free(stray);
        pool.CheckFreeList();
      },
      testing::KilledBySignal(SIGABRT), "");
}

}  // namespace
