#include "foundation/memory/MemoryManager.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/memory/MemoryPool.h"
#include "foundation/memory/Sanitizers.h"
#include "foundation/threads/Mutex.h"

// Under a sanitizer the platform heap is the sanitizer's allocator, which keeps its own figures.
#if defined(KV_ASAN) || defined(KV_TSAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define KV_SANITIZER_HEAP 1
#endif

// Every object here is constant-initialised: operator new may run before any constructor of the
// program, and the globals are never torn down while other threads still allocate.
namespace {

// ---- Large blocks: the platform heap with a 32-byte header in front of the address handed out.

constexpr size_t kHeaderBytes = 32;
constexpr uint32_t kMagicA = 0xDEADC0DE;
constexpr uint32_t kMagicB = 0xBAADB00B;
constexpr uint32_t kAlignedMarker = 0x1234ABCD;
constexpr uint32_t kAlignedFlag = 0x80000000;

// Byte offsets in the header. The size's high word sits in the last four bytes, so that blocks of
// 4 GiB and more keep their true size.
constexpr size_t kSizeLowAt = 8;
constexpr size_t kMagicAAt = 12;
constexpr size_t kMagicBAt = 16;
constexpr size_t kSizeHighAt = 28;

struct alignas(64) LargeFigures {
  RWLock lock;
  uint64_t held = 0;  // bytes in large blocks, pool blocks included
  uint64_t peak = 0;
};
constinit LargeFigures g_large;

void WriteWord(char* at, uint32_t word) { memcpy(at, &word, sizeof word); }

// The words in front of an address may be someone else's memory (foreign addresses are probed too),
// so probes are plain unaligned loads exempt from AddressSanitizer.
using UnalignedWord = uint32_t __attribute__((may_alias, aligned(1)));

#if defined(KV_ASAN)
#define KV_PROBE __attribute__((no_sanitize("address")))
#else
#define KV_PROBE
#endif

KV_PROBE uint32_t ReadWord(const char* at) { return *reinterpret_cast<const UnalignedWord*>(at); }

KV_PROBE bool HasHeader(const char* p) {
  return ReadWord(p - kHeaderBytes + kMagicAAt) == kMagicA && ReadWord(p - kHeaderBytes + kMagicBAt) == kMagicB;
}

// The large block behind p: p itself, or the block in front of AllocAligned's marker; null when p
// carries neither.
KV_PROBE const char* FindLargeBlock(const void* address) {
  const char* p = static_cast<const char*>(address);
  const uint32_t offset = ReadWord(p - 4);
  if ((offset & kAlignedFlag) && ReadWord(p - 8) == kAlignedMarker) {
    const char* block = p - (offset & ~kAlignedFlag);
    if (HasHeader(block)) return block;
  }
  return HasHeader(p) ? p : nullptr;
}

uint64_t HeaderSize(const char* block) {
  return ReadWord(block - kHeaderBytes + kSizeLowAt) | uint64_t{ReadWord(block - kHeaderBytes + kSizeHighAt)} << 32;
}

// Blocks of many megabytes that grow live in mappings of their own (ReAllocLarge), marked in
// their header.
#ifndef KV_SANITIZER_HEAP
constexpr size_t kMapFrom = size_t(4) << 20;
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kMappedAt = 0;  // header word: kMappedMark on a block that is a mapping of its own
constexpr uint32_t kMappedMark = 0x4D415050;

bool IsMapped(const char* start) { return ReadWord(start + kMappedAt) == kMappedMark; }
size_t MappedLength(uint64_t size) { return (size_t(size) + kHeaderBytes + kLargePage - 1) & ~(kLargePage - 1); }

// A growing block's mapping may be longer than its size asks (it took a kept mapping) and may
// hold old bytes past its size (it shrank, or its mapping was another block's): the header says
// how long the mapping is and how far from its start it may hold old bytes, in 2 MiB pages. A
// word of 0 means the mapping its size asks, and nothing old past the size (a block made by
// AllocZeroedPages, which writes neither).
constexpr size_t kMappingPagesAt = 4;
constexpr size_t kDirtyPagesAt = 20;

size_t PagesOf(uint64_t bytes) { return size_t((bytes + kLargePage - 1) / kLargePage); }

size_t MappingLength(const char* start, uint64_t size) {
  const uint32_t pages = ReadWord(start + kMappingPagesAt);
  return pages ? size_t(pages) * kLargePage : MappedLength(size);
}

// Bytes from the mapping's start (its header included) that may hold anything but zero.
uint64_t DirtyExtent(const char* start, uint64_t size) {
  return std::max<uint64_t>(size + kHeaderBytes, uint64_t(ReadWord(start + kDirtyPagesAt)) * kLargePage);
}

void SetMapping(char* start, size_t length, uint64_t dirty) {
  WriteWord(start + kMappingPagesAt, uint32_t(length / kLargePage));
  WriteWord(start + kDirtyPagesAt, uint32_t(std::min(PagesOf(dirty), length / kLargePage)));
}

// ---- Kept mappings: the pages of released growing blocks, for the next block that grows.
//
// A game that fills a large array, drops it and fills another (each frame, or each call of a
// function whose local array dies at its return) would otherwise take fresh pages from the system
// for every fill, which the kernel zeroes on their first touch: on a busy machine that page
// clearing, and the compaction that finds it 2 MiB pages, cost more than the fill itself. A kept
// mapping's pages are already faulted in; only the room a block grows into is cleared, and only
// where an earlier block wrote. A few mappings are kept, 64 MiB at most in all: the newest, since
// a game that drops one array of a size tends to make the next of the same size. Their pages are
// the system's to take back under memory pressure (MADV_FREE): a page it took reads zero again,
// one it left keeps its bytes, and either way only the dirty extent is cleared before use.
constexpr int kKeptMost = 4;
constexpr size_t kKeptBytes = size_t(64) << 20;

struct KeptMapping {
  char* start;
  size_t length;
  uint64_t dirty;  // bytes from the start that may hold old data
};

struct KeptMappings {
  RWLock lock;
  KeptMapping entries[kKeptMost] = {};
  int count = 0;
  size_t bytes = 0;
};
constinit KeptMappings g_kept;

// Keeps a released mapping, letting the oldest go when the new one needs their room; a mapping
// longer than the whole allowance goes back to the system.
void KeepMapping(char* start, size_t length, uint64_t dirty) {
  if (length > kKeptBytes) {
    munmap(start, length);
    return;
  }
  madvise(start, length, MADV_FREE);
  KeptMapping dropped[kKeptMost];
  int droppedCount = 0;
  {
    ScopedLock lock(g_kept.lock);
    while (g_kept.count == kKeptMost || g_kept.bytes + length > kKeptBytes) {
      dropped[droppedCount++] = g_kept.entries[0];
      g_kept.bytes -= g_kept.entries[0].length;
      std::copy(g_kept.entries + 1, g_kept.entries + g_kept.count, g_kept.entries);
      --g_kept.count;
    }
    g_kept.entries[g_kept.count++] = {start, length, std::min<uint64_t>(dirty, length)};
    g_kept.bytes += length;
  }
  for (int i = 0; i < droppedCount; ++i) munmap(dropped[i].start, dropped[i].length);
}

// The shortest kept mapping of at least `length` bytes, taken out of the store; false when none is.
bool TakeKeptMapping(size_t length, KeptMapping* taken) {
  ScopedLock lock(g_kept.lock);
  int best = -1;
  for (int i = 0; i < g_kept.count; ++i)
    if (g_kept.entries[i].length >= length && (best < 0 || g_kept.entries[i].length < g_kept.entries[best].length))
      best = i;
  if (best < 0) return false;
  *taken = g_kept.entries[best];
  g_kept.bytes -= taken->length;
  std::copy(g_kept.entries + best + 1, g_kept.entries + g_kept.count, g_kept.entries + best);
  --g_kept.count;
  madvise(taken->start, taken->length, MADV_HUGEPAGE);
  return true;
}

#endif

// Writes a large block's size and marks into its header and counts its bytes as held.
void* StampLarge(char* start, size_t size) {
  WriteWord(start + kSizeLowAt, static_cast<uint32_t>(size));
  WriteWord(start + kMagicAAt, kMagicA);
  WriteWord(start + kMagicBAt, kMagicB);
  WriteWord(start + kSizeHighAt, static_cast<uint32_t>(size >> 32));
  {
    ScopedLock lock(g_large.lock);
    g_large.held += size;
    g_large.peak = std::max(g_large.peak, g_large.held);
  }
  return start + kHeaderBytes;
}

void* AllocLarge(size_t size, bool clear) {
  if (size > SIZE_MAX - kHeaderBytes) return nullptr;
  char* start = static_cast<char*>(clear ? calloc(1, size + kHeaderBytes) : malloc(size + kHeaderBytes));
  if (!start) return nullptr;
  memset(start, 0, kHeaderBytes - 4);
  return StampLarge(start, size);
}

void FreeLarge(void* p) {
  const char* block = FindLargeBlock(p);
  if (!block) {
    free(p);  // not ours: the platform's release, unchanged
    return;
  }
  {
    ScopedLock lock(g_large.lock);
    g_large.held -= HeaderSize(block);
  }
  // A released block must not pass for a live one to a later probe, whatever the platform heap
  // leaves in the bytes it frees.
  char* start = const_cast<char*>(block) - kHeaderBytes;
  WriteWord(start + kMagicAAt, 0);
  WriteWord(start + kMagicBAt, 0);
#ifndef KV_SANITIZER_HEAP
  if (IsMapped(start)) {
    // A growing block's mapping is kept for the next; zeroed pages (the collector's tables among
    // them, released inside its steps) go straight back.
    const uint64_t size = HeaderSize(block);
    if (ReadWord(start + kMappingPagesAt))
      KeepMapping(start, MappingLength(start, size), DirtyExtent(start, size));
    else
      munmap(start, MappedLength(size));
    return;
  }
#endif
  free(start);
}

// ---- Region table: the address range of every pool block, sorted, to find a cell's pool.
//
// Lookups run on every release, so they take no lock: the table is a sequence lock whose entries are
// written with release stores and read with acquire loads (plain moves on x86), so a reader that saw
// any part of an insert also sees the sequence number move and tries again. Inserts (one per new
// pool block) take the table's lock. A grown table replaces the old one, which stays allocated
// (linked from the new one) because a reader may still be scanning it.
//
// In front of the search, each thread remembers the blocks it found last: one per 128 KiB slot of
// the address space (the smallest pool block), taken modulo a small table, so that releases into a
// few blocks of different classes each find their own. Pool blocks are never given back, so a
// remembered range stays true for the life of the process and needs no synchronisation.

struct Region {
  uintptr_t first;
  uintptr_t last;
};

struct KnownBlock {
  uintptr_t first = 0;
  uintptr_t span = 0;  // last byte - first byte; {0, 0} holds only the null address, which no pool owns
  MemoryPool* pool = nullptr;

  bool Holds(uintptr_t address) const { return address - first <= span; }
};
constexpr size_t kKnownBlocks = 16;
constinit thread_local KnownBlock t_knownBlocks[kKnownBlocks];

KnownBlock& KnownBlockSlot(uintptr_t address) { return t_knownBlocks[(address >> 17) % kKnownBlocks]; }

struct RegionTable {
  int32_t count;
  int32_t capacity;
  RegionTable* previous;
  Region* Entries() { return reinterpret_cast<Region*>(this + 1); }
  const uintptr_t* Bounds() const { return reinterpret_cast<const uintptr_t*>(this + 1); }
};

uintptr_t LoadAcquire(const uintptr_t& word) { return __atomic_load_n(&word, __ATOMIC_ACQUIRE); }

class RegionIndex {
 public:
  constexpr RegionIndex() = default;

  bool Insert(const char* first, const char* last) {
    ScopedLock lock(m_lock);
    RegionTable* table = m_table.load(std::memory_order_relaxed);
    if (!table || table->count + 1 >= table->capacity) {
      if (!(table = Grow(table))) return false;
    }
    Region* entries = table->Entries();
    const Region added{reinterpret_cast<uintptr_t>(first), reinterpret_cast<uintptr_t>(last)};
    int32_t at = 0;
    while (at < table->count && entries[at].first <= added.first) ++at;

    const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    for (int32_t i = table->count; i > at; --i) Store(entries[i], entries[i - 1]);
    Store(entries[at], added);
    __atomic_store_n(&table->count, table->count + 1, __ATOMIC_RELEASE);
    m_sequence.store(sequence + 2, std::memory_order_release);
    return true;
  }

  // The pool whose block holds p, or null.
  [[gnu::always_inline]] MemoryPool* FindOwner(const void* p) const {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    const KnownBlock& known = KnownBlockSlot(address);
    if (known.Holds(address)) return known.pool;
    return Search(address);
  }

 private:
  [[gnu::noinline]] MemoryPool* Search(uintptr_t address) const {
    Region found;
    for (;;) {
      const uint32_t sequence = m_sequence.load(std::memory_order_acquire);
      const RegionTable* table = m_table.load(std::memory_order_acquire);
      if (!table) return nullptr;
      if (sequence & 1) continue;  // an insert is under way
      const bool held = FindBlock(table, address, found);
      if (m_sequence.load(std::memory_order_relaxed) != sequence) continue;
      if (!held) return nullptr;
      break;
    }
    MemoryPool* pool = reinterpret_cast<MemoryPool* const*>(found.first)[1];
    KnownBlockSlot(address) = {found.first, found.last - found.first, pool};
    return pool;
  }

  // Binary search over the boundaries (first, last, first, last, ...) for the first one not below
  // the address; an odd position is a last byte, so the address lies in that entry's block.
  static bool FindBlock(const RegionTable* table, uintptr_t address, Region& found) {
    const int32_t count = __atomic_load_n(&table->count, __ATOMIC_ACQUIRE);
    const uintptr_t* bounds = table->Bounds();
    size_t low = 0;
    size_t length = 2 * static_cast<size_t>(std::min(count, table->capacity));
    while (length > 0) {
      const size_t half = length / 2;
      if (LoadAcquire(bounds[low + half]) < address) {
        low += half + 1;
        length -= half + 1;
      } else {
        length = half;
      }
    }
    if (!(low & 1)) return false;
    found = {LoadAcquire(bounds[low - 1]), LoadAcquire(bounds[low])};
    return true;
  }

  static void Store(Region& to, const Region& from) {
    __atomic_store_n(&to.first, from.first, __ATOMIC_RELEASE);
    __atomic_store_n(&to.last, from.last, __ATOMIC_RELEASE);
  }

  RegionTable* Grow(RegionTable* table) {
    const int32_t capacity = table ? table->capacity * 3 / 2 : 16;
    auto* grown = static_cast<RegionTable*>(malloc(sizeof(RegionTable) + capacity * sizeof(Region)));
    if (!grown) return nullptr;
    grown->count = table ? table->count : 0;
    grown->capacity = capacity;
    grown->previous = table;
    if (table) memcpy(grown->Entries(), table->Entries(), table->count * sizeof(Region));
    m_table.store(grown, std::memory_order_release);
    return grown;
  }

  RWLock m_lock;
  std::atomic<RegionTable*> m_table{nullptr};
  std::atomic<uint32_t> m_sequence{0};
};
constinit RegionIndex g_regions;

// ---- Size-class pools.

// A pool block is itself a large block: word 0 links the pool's previous block, word 1 names the
// pool, the rest is filled with 'x' and holds the cells, each aligned to the cell size (a cell's
// fill is written when the cell is first reached).
// Each pool has a cache line of its own, so that threads working different classes do not contend.
class alignas(64) SizeClassPool final : public MemoryPool {
 public:
  constexpr SizeClassPool(uint32_t cellSize, uint32_t cellsPerBlock) : m_cellSize(cellSize), m_cellsPerBlock(cellsPerBlock) {}

  uint32_t GetCellSize() const override { return m_cellSize; }

 protected:
  bool AddBlock() override {
    const size_t bytes = BlockBytes();
    char* block = static_cast<char*>(AllocLarge(bytes, false));
    if (!block) return false;
    reinterpret_cast<MemoryPool**>(block)[1] = this;
    if (!g_regions.Insert(block, block + bytes - 1)) {
      FreeLarge(block);
      return false;
    }
    LinkBlock(block);
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 16 + m_cellSize) / m_cellSize * m_cellSize;
    char* first = reinterpret_cast<char*>(at);
    char* end = first + size_t{m_cellsPerBlock} * m_cellSize;
    // The cells are filled as they are first handed out; the bytes around them now.
    memset(block + 16, 'x', size_t(first - block) - 16);
    memset(end, 'x', size_t(block + bytes - end));
    ThreadFreshCells(first, m_cellsPerBlock);
    return true;
  }

  bool BlockHolds(const char* block, const void* cell) const override {
    return cell >= block && cell < block + BlockBytes();
  }

 private:
  size_t BlockBytes() const { return (size_t{m_cellsPerBlock} + 2) * m_cellSize + 16; }

  uint32_t m_cellSize;
  uint32_t m_cellsPerBlock;
};

constinit SizeClassPool g_pools[8] = {{8, 16383},   {16, 16383},  {32, 8191},  {64, 8191},
                                      {128, 4095},  {256, 4095},  {512, 4095}, {16384, 15}};

SizeClassPool* PoolFor(size_t size) {
  if (size <= 512) return &g_pools[size <= 8 ? 0 : std::bit_width(size - 1) - 3];
  return size == 16384 ? &g_pools[7] : nullptr;
}

std::atomic<bool> g_poolsEnabled{false};

// The pool that owns p, or null. Only size-class pools have blocks in the region table.
SizeClassPool* OwnerPool(const void* p) { return static_cast<SizeClassPool*>(g_regions.FindOwner(p)); }

// ---- Release locks: one of 32, picked by the address's low word, serialises each release. Each
// has a cache line of its own: neighbouring locks belong to unrelated addresses.

struct alignas(64) ReleaseLock {
  RWLock lock;
};
constinit ReleaseLock g_releaseLocks[32];

RWLock& ReleaseLockFor(const void* p) {
  const uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
  return g_releaseLocks[((a ^ (a >> 8)) * 7) & 31].lock;
}

std::atomic<MemoryManager::PoolBytesHook> g_stackPoolHook{nullptr};
std::atomic<MemoryManager::PoolBytesHook> g_valuePoolHook{nullptr};
uint64_t g_frameCount = 0;

uint64_t CallHook(const std::atomic<MemoryManager::PoolBytesHook>& hook) {
  MemoryManager::PoolBytesHook fn = hook.load(std::memory_order_acquire);
  return fn ? fn() : 0;
}

// ---- The allocation core and its companions.

[[gnu::always_inline]] inline void* AllocCore(size_t size, bool clear) {
  if (g_poolsEnabled.load(std::memory_order_relaxed)) {
    if (SizeClassPool* pool = PoolFor(size)) {
      void* cell = pool->Alloc();
      if (cell && clear) memset(cell, 0, pool->GetCellSize());
      return cell;
    }
  }
  return AllocLarge(size, clear);
}

// ---- Large blocks that grow: mappings of their own.
//
// A block that grows step by step (ReAllocGrowing) moves, at many megabytes, into a mapping of its own, aligned to 2 MiB and asked
// to be backed by 2 MiB pages, with the header at its start. Growing it again moves the mapping
// by its page tables to a new aligned place (the old bytes are neither copied nor faulted in
// again, and the large pages stay whole), and the new room comes from the system already zero.
// The platform's realloc moves big blocks by their pages too, but to any page: the large pages
// then break up, and a block filled a cell at a time (an array of a million cells) ran slower
// than one copied into a fresh block each time. Under a sanitizer the platform heap keeps every
// block, so that the sanitizer sees them.
#ifndef KV_SANITIZER_HEAP
// An aligned place of `length` bytes: mapped readable and writable, or (reserve) held without
// access for a move to land on. Null when the system has no room.
char* MapAligned(size_t length, bool reserve, bool largePages = true) {
  const size_t over = length + kLargePage;
  void* r = mmap(nullptr, over, reserve ? PROT_NONE : PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (r == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(r);
  const uintptr_t at = (raw + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
  if (at > raw) munmap(r, at - raw);
  if (raw + over > at + length) munmap(reinterpret_cast<void*>(at + length), raw + over - (at + length));
  if (!reserve && largePages) madvise(reinterpret_cast<void*>(at), length, MADV_HUGEPAGE);
  return reinterpret_cast<char*>(at);
}

// Moves the pages of [from, from + length) by their page tables to `to`, followed by `room` bytes
// of fresh zero pages; the range at `to` is the caller's (a reservation or a kept mapping), and
// [from, from + length) is unmapped once all has moved. The system moves (and grows) one of its
// mappings at a time, and a block may be several: one that moved into a kept mapping holds its own
// pages in front of the kept ones, which the system never joins to them. Such a block moves a part
// at a time: what is left, halved until the system takes it (every seam lies on a 2 MiB page). The
// parts before the last leave their old range mapped, empty, so that when a later part cannot move
// the others go back where they were. False when the system refuses: the pages are then where they
// were, and the range at `to` is still mapped (where it took moved pages it reads zero).
bool MovePages(char* from, size_t length, char* to, size_t room) {
  constexpr int kKeepOld = MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP;
  const auto halve = [](size_t part) { return std::max(kLargePage, part / 2 & ~(kLargePage - 1)); };
  size_t done = 0, part = length;
  for (;;) {
    const bool last = done + part == length;
    void* moved = last ? mremap(from + done, part, part + room, MREMAP_MAYMOVE | MREMAP_FIXED, to + done)
                       : mremap(from + done, part, part, kKeepOld, to + done);
    if (moved != MAP_FAILED) {
      if (last) break;
      done += part;
      part = length - done;
    } else if (part > kLargePage) {
      part = halve(part);
    } else {
      // Back over their old range, still mapped; the range at `to` stays mapped too.
      for (size_t back = 0; back < done;) {
        size_t piece = done - back;
        while (mremap(to + back, piece, piece, kKeepOld, from + back) == MAP_FAILED) {
          if (piece == kLargePage) {
            KV_LOG("A block's pages could not be moved back to where they were\n");
            abort();
          }
          piece = halve(piece);
        }
        back += piece;
      }
      return false;
    }
  }
  if (done) munmap(from, done);
  return true;
}

// The mapped block's new start for `size` bytes; null when the system has no room (the block is
// then as it was). A block that outgrows its mapping moves by its page tables into a kept mapping
// long enough when it grows step by step (`growing`: a kept mapping's room is cleared on the spot,
// where a fresh mapping's is faulted in only where the block writes, which a table filled here
// and there wants), else into a fresh one. *dirty becomes the bytes from the new start that may
// hold old data past the old size (where the room the block grows into needs clearing), and
// *mapped the length of its mapping; the caller writes both into the header (SetMapping).
char* ResizeMapped(char* start, uint64_t oldSize, uint64_t size, bool growing, uint64_t* dirty, size_t* mapped) {
  const size_t oldLength = MappingLength(start, oldSize), length = MappedLength(size);
  uint64_t oldDirty = DirtyExtent(start, oldSize);
  if (length <= oldLength) {
    // A block that shrinks by whole pages gives them back; one that grows within its mapping
    // stays where it is.
    *mapped = oldLength;
    if (size < oldSize && length < oldLength) {
      munmap(start + length, oldLength - length);
      *mapped = length;
      oldDirty = std::min<uint64_t>(oldDirty, length);
    }
    *dirty = oldDirty;
    return start;
  }
  KeptMapping k;
  if (growing && TakeKeptMapping(length, &k)) {
    // The old pages replace the kept mapping's first ones; its others, faulted in already, are
    // the room to grow into.
    if (MovePages(start, oldLength, k.start, 0)) {
      *dirty = std::max(k.dirty, oldDirty);
      *mapped = k.length;
      return k.start;
    }
    KeepMapping(k.start, k.length, k.dirty);
  }
  char* to = MapAligned(length, true);
  if (!to) return nullptr;
  if (!MovePages(start, oldLength, to, length - oldLength)) {
    munmap(to, length);
    return nullptr;
  }
  madvise(to, length, MADV_HUGEPAGE);
  // Past the old mapping the pages are the system's fresh, zeroed ones.
  *dirty = oldDirty;
  *mapped = length;
  return to;
}

// A heap block of oldSize bytes copied into a mapped block of `size` (a kept mapping long enough,
// else a fresh one); null when the system has no room. The header is the caller's. *dirty and
// *mapped as ResizeMapped's.
char* MapFromHeap(const char* block, uint64_t oldSize, uint64_t size, uint64_t* dirty, size_t* mapped) {
  KeptMapping k;
  char* start;
  if (TakeKeptMapping(MappedLength(size), &k)) {
    start = k.start;
    *dirty = std::max<uint64_t>(k.dirty, oldSize + kHeaderBytes);
    *mapped = k.length;
  } else {
    start = MapAligned(MappedLength(size), false);
    if (!start) return nullptr;
    *dirty = oldSize + kHeaderBytes;
    *mapped = MappedLength(size);
  }
  memcpy(start, block - kHeaderBytes, kHeaderBytes);
  WriteWord(start + kMappedAt, kMappedMark);
  memcpy(start + kHeaderBytes, block, size_t(std::min(oldSize, size)));
  return start;
}
#endif

// A large block resized to a size no pool takes: the header stays in front. A mapped block stays
// one; a block that grows step by step (mayMap) becomes one at many megabytes; the others are
// resized by the platform's realloc.
// Null when memory runs out (the block is then as it was).
void* ReAllocLarge(char* block, size_t size, bool clear, bool mayMap) {
  if (size > SIZE_MAX - kHeaderBytes - (size_t(4) << 20)) return nullptr;
  const uint64_t oldSize = HeaderSize(block);
  char* start = nullptr;
  uint64_t dirtyEnd = size;  // the new bytes before this may hold old data: the clear's part
#ifndef KV_SANITIZER_HEAP
  char* const oldStart = block - kHeaderBytes;
  uint64_t dirty = 0;
  size_t mapped = 0;
  if (IsMapped(oldStart)) {
    start = ResizeMapped(oldStart, oldSize, size, mayMap, &dirty, &mapped);
    if (!start) return nullptr;
  } else if (mayMap && size >= kMapFrom) {
    start = MapFromHeap(block, oldSize, size, &dirty, &mapped);
    if (!start) return nullptr;
    free(oldStart);
  }
  if (mapped) {
    dirtyEnd = std::min<uint64_t>(size, dirty - kHeaderBytes);
    SetMapping(start, mapped, std::max<uint64_t>(dirty, size + kHeaderBytes));
  }
#endif
  if (!start) {
    start = static_cast<char*>(realloc(block - kHeaderBytes, size + kHeaderBytes));
    if (!start) return nullptr;
  }
  WriteWord(start + kSizeLowAt, static_cast<uint32_t>(size));
  WriteWord(start + kSizeHighAt, static_cast<uint32_t>(size >> 32));
  if (clear && dirtyEnd > oldSize) memset(start + kHeaderBytes + oldSize, 0, size_t(dirtyEnd - oldSize));
  {
    ScopedLock lock(g_large.lock);
    g_large.held += size;
    g_large.held -= oldSize;
    g_large.peak = std::max(g_large.peak, g_large.held);
  }
  return start + kHeaderBytes;
}

// A release without the release lock: Free holds it, ReAlloc takes none.
[[gnu::always_inline]] inline void FreeUnlocked(void* p) {
  SizeClassPool* pool = OwnerPool(p);
  if (!pool || !pool->Free(p)) FreeLarge(p);
}

// Bytes that may be read from p: the cell size, the header's size, or what an aligned block has
// past its aligned address.
uint64_t BlockSize(void* p) {
  if (SizeClassPool* pool = OwnerPool(p)) return pool->GetCellSize();
  if (const char* block = FindLargeBlock(p)) return HeaderSize(block) - (static_cast<char*>(p) - block);
  KV_LOG("Why are we reallocing a block that we didn't alloc?!\n");
  abort();
}

// Every lock is released by now: the error hook may throw.
[[gnu::cold, gnu::noinline]] void ReportFailure(uint64_t size) {
  MemoryManager::DumpMemory(nullptr, nullptr, false);
  char message[1024];
  snprintf(message, sizeof message, "Memory allocation failed: Attempting to allocate %llu bytes\n",
           static_cast<unsigned long long>(size));
  Foundation_RaiseError("%s", message);
}

uint64_t PlatformHeapInUse() {
#ifdef KV_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace

namespace MemoryManager {

void Init() { g_poolsEnabled.store(true, std::memory_order_relaxed); }

void* Alloc(size_t size, const char*, int, bool clear) {
  if (size == 0) return nullptr;
  void* p = AllocCore(size, clear);
  if (!p) ReportFailure(size);
  return p;
}

void Free(void* p) {
  if (!p) return;
  ScopedLock lock(ReleaseLockFor(p));
  FreeUnlocked(p);
}

namespace {

void* ReAllocBlock(void* p, size_t size, const char* file, int line, bool clear, bool mayMap) {
  if (!p) return MemoryManager::Alloc(size, file, line, clear);
  const uint64_t oldSize = BlockSize(p);
  if (size == oldSize) return p;
  if (size == 0) {
    FreeUnlocked(p);
    return nullptr;
  }
  if (!OwnerPool(p) && !(g_poolsEnabled.load(std::memory_order_relaxed) && PoolFor(size)) &&
      FindLargeBlock(p) == p) {
    void* moved = ReAllocLarge(static_cast<char*>(p), size, clear, mayMap);
    if (!moved) ReportFailure(size);
    return moved;
  }
  void* moved = AllocCore(size, clear);
  if (!moved) {
    ReportFailure(size);
    return nullptr;
  }
  memcpy(moved, p, std::min<uint64_t>(oldSize, size));
  FreeUnlocked(p);
  return moved;
}

}  // namespace

void* AllocZeroedPages(size_t size, const char* file, int line) {
#ifndef KV_SANITIZER_HEAP
  if (size >= kMapFrom && size <= SIZE_MAX - kHeaderBytes - kLargePage) {
    char* start = MapAligned(MappedLength(size), false, false);
    if (!start) {
      ReportFailure(size);
      return nullptr;
    }
    memset(start, 0, kHeaderBytes);
    WriteWord(start + kMappedAt, kMappedMark);
    return StampLarge(start, size);
  }
#endif
  return Alloc(size, file, line, true);
}

void* ReAlloc(void* p, size_t size, const char* file, int line, bool clear) {
  return ReAllocBlock(p, size, file, line, clear, false);
}

void* ReAllocGrowing(void* p, size_t size, const char* file, int line) {
  return ReAllocBlock(p, size, file, line, true, true);
}

void* Resize(void** slot, size_t size, const char* file, int line) {
  *slot = ReAlloc(*slot, size, file, line, true);
  return *slot;
}

void* AllocAligned(size_t size, size_t alignment, const char*, int) {
  if (size == 0 || !std::has_single_bit(alignment) || alignment > kAlignedFlag) return nullptr;
  if (size > SIZE_MAX - (alignment - 1)) return nullptr;
  char* p = static_cast<char*>(AllocCore(size + alignment - 1, false));
  if (!p) return nullptr;
  const uintptr_t mask = alignment - 1;
  char* aligned = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + mask) & ~mask);
  if (aligned != p) {
    WriteWord(aligned - 8, kAlignedMarker);
    WriteWord(aligned - 4, static_cast<uint32_t>(aligned - p) | kAlignedFlag);
  }
  return aligned;
}

bool IsAllocated(const void* p) { return p && !OwnerPool(p) && FindLargeBlock(p); }

void DumpMemory(DumpCallback callback, void* user, bool quiet) {
  struct Figure {
    const char* key;
    const char* line;
  };
  static constexpr Figure kFigures[3] = {
      {"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n"},
      {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n"},
      {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n"},
  };
  uint64_t values[3];
  Debug_GetMemoryFigures(&values[0], &values[1], &values[2]);
  if (callback) {
    for (int i = 0; i < 3; ++i) {
      if (values[i]) callback(user, kFigures[i].key, static_cast<int64_t>(values[i]));
    }
  }
  if (quiet) return;
  for (int i = 0; i < 3; ++i) {
    if (!values[i]) continue;
    const auto value = static_cast<long long>(values[i]);
    KV_LOG(kFigures[i].line, value, value, static_cast<double>(static_cast<float>(values[i]) / 1048576.0f));
  }
}

uint64_t GetPooledBytes() {
  uint64_t bytes = CallHook(g_stackPoolHook);
  for (SizeClassPool& pool : g_pools) bytes += pool.GetFreeBytes();
  return bytes;
}

uint64_t GetHeldBytes() {
  ScopedLock lock(g_large.lock);
  return g_large.held;
}

void SetStackPoolHook(PoolBytesHook freeBytes) { g_stackPoolHook.store(freeBytes, std::memory_order_release); }
void SetValuePoolHook(PoolBytesHook bytes) { g_valuePoolHook.store(bytes, std::memory_order_release); }

void FrameHook() { ++g_frameCount; }
void RunStartHook() {}

}  // namespace MemoryManager

// The platform heap keeps no peak of its own, so the manager's peak (raised by every large block,
// pool blocks included) stands in for it.
void Debug_GetMemoryFigures(uint64_t* total, uint64_t* free, uint64_t* peak) {
  const uint64_t inUse = PlatformHeapInUse();
  const uint64_t spare = MemoryManager::GetPooledBytes() + CallHook(g_valuePoolHook);
  *total = inUse > spare ? inUse - spare : 0;
  *free = spare;
  ScopedLock lock(g_large.lock);
  g_large.peak = std::max(g_large.peak, *total);
  *peak = g_large.peak;
}

// ---- JSON entry points.

void* JsonAlloc_Calloc(size_t count, size_t size) {
  size_t bytes;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    ReportFailure(UINT64_MAX);
    return nullptr;
  }
  return MemoryManager::Alloc(bytes, __FILE__, __LINE__, true);
}

void* JsonAlloc_Malloc(size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }
void* JsonAlloc_Realloc(void* p, size_t size) { return MemoryManager::ReAlloc(p, size, __FILE__, __LINE__, true); }
void JsonAlloc_Free(void* p) { MemoryManager::Free(p); }

char* JsonAlloc_Strdup(const char* text) {
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(MemoryManager::Alloc(length + 1, __FILE__, __LINE__, true));
  if (copy) memcpy(copy, text, length);
  return copy;
}

// ---- Global single-object operators. The array and over-aligned forms stay the platform's (its
// array forms call these). Size 0 still gets a block of its own.

void* operator new(size_t size) {
  if (void* p = AllocCore(size ? size : 1, true)) return p;
  ReportFailure(size);
  throw std::bad_alloc();
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (void* p = AllocCore(size ? size : 1, true)) return p;
  try {
    ReportFailure(size);
  } catch (...) {
    // The interpreter's error cannot leave a no-throw allocation; the request fails.
  }
  return nullptr;
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Free(p); }
