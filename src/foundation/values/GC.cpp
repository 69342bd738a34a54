#include "foundation/values/GC.h"
#include "foundation/values/GCThreadWork.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/JSObject.h"
#include "foundation/threads/MainThread.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/MethodObject.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/Time.h"

// ---- Settings and state ----

bool g_GCEnabled = true;
bool g_GCAutoCollect = true;
bool g_GCThreadedFree = true;
bool g_GCThreadedFreePending = true;
bool g_GCDroppedReferenceHint = true;
bool g_GCHeadless = false;
int64_t g_GCTargetFrameTime = 100;
int64_t g_GCFrameStartTime = 0;
int64_t g_GCFrameEndWork = 0;

GCState g_GC;
CObjectBase* g_GlobalObject = nullptr;
ObjectContainer* g_pRootObjectContainer = nullptr;

namespace {

constexpr GCGeneration kFreshGeneration = {nullptr, nullptr, 0, 0, INT32_MAX, -1, -1, 0, 0, 0, 0, 4096.0f, 0, 0};

constexpr int64_t kFrameReserve = 2000;
constexpr int32_t kClockCheckInterval = 32;
// Marking reads the clock more often: each object it reaches may sit on a page that nothing has
// touched since the last cycle of its generation, and on a virtual machine the first touch of such
// a page can cost tens of microseconds that the system does not count as a fault of the process
// (32 remembered roots, each a long-lived array on a page of its own, took 0.5-0.7 ms between two
// readings; an element of a long-lived array reached from a run of them, 1-2 us). A reading costs
// about 25 ns: every 8 mark-stack entries, every 64 pushes and every 4 roots. Freeing and the
// promotion walk, which reach long-lived objects too (those the game let go of, those of the
// generations packed), read it every 4 objects (32 took up to 0.3 ms to free, and up to 2 ms to
// visit in the walk).
constexpr int32_t kMarkCheckInterval = 8;
constexpr int32_t kRootCheckInterval = 4;
constexpr int32_t kObjectCheckInterval = 4;
constexpr int32_t kHeavyPushes = 64;
constexpr int32_t kArrayMarkRun = 32;  // elements of an array marked per mark-stack entry
constexpr int32_t kPrefetchDistance = 8;
constexpr int32_t kMarkMoveLimit = 1 << 16;  // mark entries moved down at once, at most (1 MiB)
constexpr float kWorkMultiplier = 3.0f;
constexpr float kWorkSmoothing = 0.02f;
constexpr int32_t kTracedThreshold = 200;
constexpr int64_t kTraversalThreshold = 500;
constexpr float kGrowthLimit = 2.0f;
constexpr float kCollectedPerTracedLimit = 4.0f;
constexpr float kRatioLimit = 0.5f;
constexpr float kRatioGrowth = 1.1f;
constexpr float kTimeRatioLimit = 2.0f;
constexpr float kInitialCollectRatio = 4096.0f;
constexpr int64_t kThreadHorizon = 40000;
constexpr double kSleepShrink = 0.7;
constexpr double kSleepAdjust = 0.02;

const char kAllocMessage[] =
    "You are allocating a struct/array on a thread - this can also be caused by putting an object\\array into a "
    "data structure (i.e. a ds_map) on a thread";
const char kCopyMessage[] = "You are copying a struct/array to another struct/array or a data structure on a thread";

template <class T>
void GrowArray(T*& items, int32_t& capacity, int32_t needed) {
  if (needed <= capacity) return;
  int32_t next = capacity ? capacity : 1;
  while (next < needed) next *= 2;
  items = static_cast<T*>(KV_REALLOC(items, size_t(next) * sizeof(T)));
  capacity = next;
}

// A growable list whose entries never move: it grows by blocks, so a long sweep copies nothing
// it has listed and no step pays for one large allocation. The blocks stay for the next cycle.
// A block may come from `source` (null when it has none ready), else from the heap.
template <class T>
class BlockList {
 public:
  static constexpr int32_t kBlockBits = 12;
  static constexpr size_t kBlockBytes = sizeof(T) << kBlockBits;
  explicit BlockList(void* (*source)() = nullptr) : m_Source(source) {}
  T& operator[](int32_t i) { return m_Blocks[i >> kBlockBits][i & ((1 << kBlockBits) - 1)]; }
  int32_t Count() const { return m_Count; }
  int32_t Blocks() const { return m_BlockCount; }
  void Clear() { m_Count = 0; }
  void Append(const T& item) {
    if ((m_Count >> kBlockBits) == m_BlockCount) {
      GrowArray(m_Blocks, m_BlockCapacity, m_BlockCount + 1);
      void* block = m_Source ? m_Source() : nullptr;
      m_Blocks[m_BlockCount++] = static_cast<T*>(block ? block : KV_ALLOC_NOCLEAR(kBlockBytes));
    }
    (*this)[m_Count++] = item;
  }

 private:
  void* (*m_Source)();
  T** m_Blocks = nullptr;
  int32_t m_BlockCount = 0;
  int32_t m_BlockCapacity = 0;
  int32_t m_Count = 0;
};

// ---- Object table ----

struct ObjectTable {
  CObjectBase** entries = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  int32_t lastIndex = 0;
  int32_t* ranges = nullptr;  // pairs {next free index, last index of the range}
  int32_t rangeTop = 0;       // pairs on the stack
  uint32_t* occupied = nullptr;
  int32_t occupiedWords = 0;

  bool IsOccupied(int32_t i) const { return (occupied[i >> 5] >> (i & 31)) & 1; }
  void SetOccupied(int32_t i) { occupied[i >> 5] |= 1u << (i & 31); }
  void ClearOccupied(int32_t i) { occupied[i >> 5] &= ~(1u << (i & 31)); }
  void PushRange(int32_t first, int32_t last) {
    // The stack holds one pair per entry; an index that finds no room is found later by the scan.
    if (rangeTop >= capacity) return;
    ranges[rangeTop * 2] = first;
    ranges[rangeTop * 2 + 1] = last;
    ++rangeTop;
  }
};
ObjectTable s_Table;
uint32_t s_Registrations = 0;  // objects ever registered (wrapping): the allocation rate

void GrowMarkBitmap();

void Table_Resize(int32_t newCapacity) {
  const int32_t old = s_Table.capacity;
  s_Table.entries = static_cast<CObjectBase**>(KV_REALLOC(s_Table.entries, size_t(newCapacity) * sizeof(CObjectBase*)));
  memset(s_Table.entries + old, 0, size_t(newCapacity - old) * sizeof(CObjectBase*));
  s_Table.ranges = static_cast<int32_t*>(KV_REALLOC(s_Table.ranges, size_t(newCapacity) * 2 * sizeof(int32_t)));
  const int32_t words = (newCapacity + 31) / 32;
  s_Table.occupied = static_cast<uint32_t*>(KV_REALLOC(s_Table.occupied, size_t(words) * sizeof(uint32_t)));
  memset(s_Table.occupied + s_Table.occupiedWords, 0, size_t(words - s_Table.occupiedWords) * sizeof(uint32_t));
  s_Table.occupiedWords = words;
  s_Table.capacity = newCapacity;
  s_Table.PushRange(old, newCapacity - 1);
  // The mark bitmap grows with the table, here where the allocation pays for the table's own
  // growth: grown at a step's start instead, its copy into fresh pages (each page's first touch a
  // fault of the system's) would be a unit of work that no deadline could cut.
  GrowMarkBitmap();
}

int32_t Table_PopFreeIndex() {
  while (s_Table.rangeTop > 0) {
    int32_t* top = &s_Table.ranges[(s_Table.rangeTop - 1) * 2];
    const int32_t index = top[0];
    if (index >= top[1])
      --s_Table.rangeTop;
    else
      ++top[0];
    if (index >= 0 && index < s_Table.capacity && !s_Table.IsOccupied(index)) return index;
  }
  return -1;
}

int32_t Table_ScanFreeIndex() {
  int32_t start = s_Table.lastIndex;
  if (start < 0 || start >= s_Table.capacity) start = 0;
  for (int32_t n = 0; n < s_Table.capacity; ++n) {
    const int32_t i = (start + n) % s_Table.capacity;
    if (!s_Table.IsOccupied(i)) return i;
  }
  return -1;
}

void Table_Place(CObjectBase* object, int32_t index) {
  s_Table.entries[index] = object;
  s_Table.SetOccupied(index);
  object->m_GCIndex = index;
}

void Table_Vacate(int32_t index) {
  s_Table.entries[index] = nullptr;
  s_Table.ClearOccupied(index);
}

// ---- Mark stack, root stack, bitmap ----

struct MarkEntry {
  CObjectBase* object;
  int32_t next;  // an array's element to go on from; 0 for a fresh entry
  bool root;
};
MarkEntry* s_MarkStack = nullptr;
int32_t s_MarkCount = 0;
int32_t s_MarkCapacity = 0;
int32_t s_MarkProcessed = 0;
int64_t s_MarkPushes = 0;  // pushes ever made: the weight of the entries processed

CObjectBase** s_RootStack = nullptr;
int32_t s_RootCount = 0;
int32_t s_RootCapacity = 0;

uint32_t* s_MarkBitmap = nullptr;
int32_t s_MarkWords = 0;

void PushMark(CObjectBase* object, bool root, int32_t next = 0) {
  object->m_Flags |= OBJECT_FLAG_ON_MARK_STACK;
  if (s_MarkCount == s_MarkCapacity && s_MarkProcessed > 0 && s_MarkProcessed >= s_MarkCount / 2 &&
      s_MarkCount - s_MarkProcessed <= kMarkMoveLimit) {
    // Processed entries are done with: drop them rather than grow, so the stack holds only what
    // is still to be visited. A long run still to visit is not moved within one step: the
    // stack grows instead, and drops what it has processed once it has drained.
    memmove(s_MarkStack, s_MarkStack + s_MarkProcessed, size_t(s_MarkCount - s_MarkProcessed) * sizeof(MarkEntry));
    s_MarkCount -= s_MarkProcessed;
    s_MarkProcessed = 0;
  }
  GrowArray(s_MarkStack, s_MarkCapacity, s_MarkCount + 1);
  s_MarkStack[s_MarkCount++] = {object, next, root};
  ++s_MarkPushes;
}

void EmptyMarkStack() {
  for (int32_t i = s_MarkProcessed; i < s_MarkCount; ++i)
    if (s_MarkStack[i].object) s_MarkStack[i].object->m_Flags &= ~OBJECT_FLAG_ON_MARK_STACK;
  s_MarkCount = 0;
  s_MarkProcessed = 0;
}

// Covers every index of the table; the words added are clear.
void GrowMarkBitmap() {
  const int32_t words = (s_Table.capacity + 31) / 32;
  if (words <= s_MarkWords) return;
  s_MarkBitmap = static_cast<uint32_t*>(KV_REALLOC(s_MarkBitmap, size_t(words) * sizeof(uint32_t)));
  memset(s_MarkBitmap + s_MarkWords, 0, size_t(words - s_MarkWords) * sizeof(uint32_t));
  s_MarkWords = words;
}

// A cycle reads the marks of its sweep range only, so that is what it clears before it marks, a
// page of the bitmap between two clock readings: cleared whole at once, a bitmap of a few million
// objects is a pass over a hundred pages or more, each costing far more than its bytes the first
// time a step touches it. The words from s_ClearWord to s_ClearEnd are still to be cleared.
int32_t s_ClearWord = 0;
int32_t s_ClearEnd = 0;
constexpr int32_t kClearWords = 1024;

void BeginBitmapClear() {
  const int32_t low = std::max(0, g_GC.sweepLow);
  const int32_t end = std::min(g_GC.sweepEnd, s_Table.capacity);
  s_ClearWord = low >> 5;
  s_ClearEnd = end > low ? std::min((end + 31) >> 5, s_MarkWords) : s_ClearWord;
}

// ---- Promotion walk ----

// The walk that promotes the young survivors and packs the table runs over several steps after a
// cycle has freed its garbage. Objects it has not reached yet still read their old generation.
struct PromotionWalk {
  bool active = false;
  int32_t promoteBelow = 0;  // generations below this rise by one
  uint32_t stamp = 0;        // the stamp of objects born while the walk runs: they keep theirs
  int32_t next = 0;          // next index to visit
  int32_t end = -1;          // last index to visit
  int32_t fill = 0;          // lowest index that may take the next object moved down
  int32_t placed = -1;       // where the last visited object ended up
  int32_t spare = -1;        // free indices ahead of the walk are handed out from here down
  int32_t behind = 0;        // and then those behind it, from here up
};
PromotionWalk s_Walk;

// A free index in the walk's range for an object born while the walk runs, once the indices above
// the range are all taken: first those ahead of the walk, the highest first (the walk moves the
// object down when it gets there), then those behind it that the walk has not filled, the lowest
// first (the walk passes over it). Without them a long walk would grow the table by half again
// each time the game used up the room above, and the next cycle's range, and walk, would be
// longer still. -1 when the range has no free index.
int32_t Walk_SpareIndex() {
  PromotionWalk& w = s_Walk;
  while (w.spare >= w.next) {
    const int32_t word = w.spare >> 5;
    uint32_t free = ~s_Table.occupied[word];
    if ((w.spare & 31) != 31) free &= (2u << (w.spare & 31)) - 1;
    if (word == (w.next >> 5)) free &= ~0u << (w.next & 31);
    if (free) {
      const int32_t i = word * 32 + 31 - __builtin_clz(free);
      w.spare = i - 1;
      return i;
    }
    w.spare = word * 32 - 1;
  }
  w.behind = std::max(w.behind, w.fill);
  while (w.behind < w.next) {
    const int32_t word = w.behind >> 5;
    uint32_t free = ~s_Table.occupied[word] & (~0u << (w.behind & 31));
    if (word == (w.next >> 5)) free &= (1u << (w.next & 31)) - 1;
    if (free) {
      const int32_t i = word * 32 + __builtin_ctz(free);
      w.behind = i + 1;
      return i;
    }
    w.behind = (word + 1) * 32;
  }
  return -1;
}

// The generation an object has for the write barrier and the remembered sets: its own, or one more
// while a promotion walk that will raise it has not reached it. The remembered sets have already
// moved up with the generations, so entries must follow the raised numbering.
int32_t EffectiveGeneration(const CObjectBase* o) {
  const int32_t generation = o->m_Generation;
  if (!s_Walk.active) [[likely]]
    return generation;
  const bool pending =
      generation < s_Walk.promoteBelow && o->m_GCIndex >= s_Walk.next && o->m_CreationStamp != s_Walk.stamp;
  return generation + pending;
}

// ---- Remembered sets ----
//
// A generation's remembered set is its live table (m_pRemembered), which takes every new entry,
// and the tables it has put aside. Work on a whole set never happens at once: a set of several
// hundred thousand entries takes milliseconds to rebuild, copy or rehash. So a table is put aside,
// in one move, when it would have to be rebuilt larger, when a cycle takes its entries as roots,
// when it joins another generation's set and when it has become sparse. An aside table takes no
// entry and no entry moves in it, so that a walk over its slots can go on across steps; a removal
// clears the entry's value in place. The steps walk each aside table, move what it still holds
// into the live table, and zero it behind the walk: emptied, it is kept for reuse, its pages
// already the process's (first touching a page costs far more than reusing it).

struct AsideTable {
  GCObjectSet* set;
  int32_t next;     // next slot to walk
  int32_t cleared;  // slots below this are zeroed
};
struct AsideTables {
  AsideTable* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};
AsideTables s_Aside[GC_NUM_GENERATIONS];

constexpr int32_t kLargeSet = 1024;  // capacity from which a full live table is put aside, not rebuilt
constexpr int32_t kSpareTables = 8;
GCObjectSet* s_Spare[kSpareTables];
int32_t s_SpareCount = 0;

int32_t RoundUpCapacity(int64_t wanted) {
  int32_t capacity = 16;
  while (capacity < wanted && capacity < (1 << 30)) capacity *= 2;
  return capacity;
}

// Room for a live table that starts with `entries`: half full, so that it takes as many again
// before it is put aside in turn.
int32_t LiveCapacityFor(int32_t entries) { return RoundUpCapacity(int64_t(entries) * 2); }

// A table that the live table of a large set will need when it fills up (twice its capacity) is
// made ahead of need, its slots zeroed a run at a time by the steps, and taken once it is wanted.
// Zeroed at need, a million-slot table (24 MB) would be one pass of close to a millisecond inside
// the step or the store that fills the live table, which no deadline can break up. A table made
// on the spot remains for what cannot be foreseen (two sets that join, a sparse set made smaller)
// and for a live table that fills up faster than the steps could prepare the next. Two can wait at
// once: two generations' sets often grow together (the young set and the one it joins), and one
// table prepared for the one made the other's next table on the spot.
struct PreparedTable {
  GCObjectSet* set = nullptr;  // taken by TakeTable once all its slots are zeroed
  size_t cleared = 0;          // bytes of its slots zeroed
};
constexpr int32_t kPreparedTables = 2;
PreparedTable s_Prepared[kPreparedTables];
constexpr size_t kClearRun = 16 * 1024;  // bytes zeroed between two clock readings

// With the collector thread running, the table is made and zeroed there instead: zeroing fresh
// pages in a step costs a fault of the system's for each (from about ten microseconds to most of
// a millisecond on a virtual machine), where the thread takes those faults between the steps and
// the table reaches the step with every page already the process's. The main thread asks for
// slots (kAsked), the thread answers with the zeroed slots (kReady), the main thread takes them
// (back to kIdle). Nothing else is shared.
enum : int32_t { kPrepareIdle = 0, kPrepareAsked = 1, kPrepareReady = 2 };
struct ThreadPrepared {
  std::atomic<int32_t> state{kPrepareIdle};
  int32_t slots = 0;                         // written by the main thread before it asks
  GCObjectSet::Entry* entries = nullptr;     // written by the thread before it answers
};
ThreadPrepared s_ThreadPrepared;

// Tables let go of inside a step give their memory back a slice at a time: releasing a large
// table costs for every page it holds (over a millisecond for a table of a million slots), one
// unbreakable unit that no deadline could cut. Each step shrinks the oldest released block by a
// run (the platform's resize hands the pages past it back) and frees it once it is that small.
struct ReleasedBlock {
  void* block;
  size_t bytes;
};
ReleasedBlock* s_Released = nullptr;
int32_t s_ReleasedCount = 0;
int32_t s_ReleasedCapacity = 0;
constexpr size_t kReleaseRun = size_t(1) << 20;

// With the collector thread running, the tables let go of are its to free: giving pages back to
// the system (a mapping cut or shrunk, or the heap trimmed behind a freed block) costs from tens
// of microseconds to several milliseconds a call, however small the run, where the system makes
// every other processor drop what it cached of the mapping. The blocks wait in a list linked
// through their first word: the main thread pushes, the thread takes the whole list at once.
std::atomic<void*> s_ThreadReleases{nullptr};
Thread* s_pThread = nullptr;

void HandReleaseToThread(void* block) {
  void* head = s_ThreadReleases.load(std::memory_order_relaxed);
  do {
    memcpy(block, &head, sizeof head);
  } while (!s_ThreadReleases.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
}

// Lets go of what was asked of the thread: waits for an answer while the thread runs, frees the
// slots of one given and not taken.
void DiscardThreadPrepared() {
  ThreadPrepared& p = s_ThreadPrepared;
  while (s_pThread && p.state.load(std::memory_order_acquire) == kPrepareAsked) std::this_thread::yield();
  if (p.state.load(std::memory_order_acquire) == kPrepareReady) KV_FREE(p.entries);
  p.entries = nullptr;
  p.state.store(kPrepareIdle, std::memory_order_relaxed);
}

// Frees the blocks handed over so far: on the thread, or on the main thread once it has stopped.
void FreeThreadReleases() {
  for (void* block = s_ThreadReleases.exchange(nullptr, std::memory_order_acquire); block;) {
    void* next;
    memcpy(&next, block, sizeof next);
    KV_FREE(block);
    block = next;
  }
}

void DropTable(GCObjectSet* set) {
  const size_t bytes = size_t(set->capacity) * sizeof(GCObjectSet::Entry);
  if (s_pThread) {
    if (void* entries = set->AdoptEntries(nullptr, 0)) HandReleaseToThread(entries);
  } else if (bytes > kReleaseRun) {
    GrowArray(s_Released, s_ReleasedCapacity, s_ReleasedCount + 1);
    s_Released[s_ReleasedCount++] = {set->AdoptEntries(nullptr, 0), bytes};
  }
  delete set;
}

// Gives back one run of the released blocks; true while more remain.
bool ReleaseRun() {
  if (s_ReleasedCount == 0) return false;
  ReleasedBlock& r = s_Released[0];
  if (r.bytes > kReleaseRun) {
    r.bytes -= kReleaseRun;
    r.block = KV_REALLOC(r.block, r.bytes);
    return true;
  }
  KV_FREE(r.block);
  memmove(s_Released, s_Released + 1, size_t(--s_ReleasedCount) * sizeof(ReleasedBlock));
  return s_ReleasedCount > 0;
}

void ReleaseAll() {
  while (s_ReleasedCount > 0) KV_FREE(s_Released[--s_ReleasedCount].block);
}

// Whether a table of capacity c serves a request for `capacity` (not far larger).
bool Serves(int32_t c, int32_t capacity) { return c >= capacity && c <= 4 * capacity; }

// Zeroes the prepared table's slots a run at a time until done, or until the clock says the step's
// time is spent, or (without a clock) `most` bytes. True once done.
class StepClock;
bool ClearPrepared(PreparedTable& p, StepClock* clock, size_t most = SIZE_MAX);

// Takes the table the thread has made, if it has answered, among the prepared ones; false while
// the thread is still at it.
bool TakeThreadPrepared() {
  ThreadPrepared& t = s_ThreadPrepared;
  const int32_t asked = t.state.load(std::memory_order_acquire);
  if (asked != kPrepareReady) return asked != kPrepareAsked;
  GCObjectSet::Entry* entries = t.entries;
  t.entries = nullptr;
  t.state.store(kPrepareIdle, std::memory_order_relaxed);
  if (!entries) return true;
  auto* set = new GCObjectSet(16);
  KV_FREE(set->AdoptEntries(entries, t.slots));
  PreparedTable* free = nullptr;
  for (PreparedTable& p : s_Prepared)
    if (!p.set) free = &p;
  if (free)
    *free = {set, size_t(t.slots) * sizeof(GCObjectSet::Entry)};
  else
    DropTable(set);
  return true;
}

// An empty table of at least the capacity: a spare one that is not far larger, else a new one.
GCObjectSet* TakeTable(int32_t capacity) {
  int32_t best = -1;
  for (int32_t i = 0; i < s_SpareCount; ++i) {
    const int32_t c = s_Spare[i]->capacity;
    if (c >= capacity && c <= 4 * capacity && (best < 0 || c < s_Spare[best]->capacity)) best = i;
  }
  if (best < 0) {
    // A table still being zeroed is not finished here: its pages may be fresh, each costing a
    // fault as it is zeroed, where a new table from the heap comes zeroed by the system. It goes
    // on being prepared for the next need.
    TakeThreadPrepared();  // one the thread has just finished serves as well
    PreparedTable* ready = nullptr;
    for (PreparedTable& p : s_Prepared)
      if (p.set && Serves(p.set->capacity, capacity) && ClearPrepared(p, nullptr, 0) &&
          (!ready || p.set->capacity < ready->set->capacity))
        ready = &p;
    if (!ready) {
      // Its slots come zeroed from the system, not cleared here in one pass, which for a table of
      // many megabytes taken inside a step would be a unit no deadline could cut.
      const int32_t slots = RoundUpCapacity(capacity);
      auto* set = new GCObjectSet(16);
      KV_FREE(set->AdoptEntries(static_cast<GCObjectSet::Entry*>(MemoryManager::AllocZeroedPages(
                                    size_t(slots) * sizeof(GCObjectSet::Entry), __FILE__, __LINE__)),
                                slots));
      return set;
    }
    GCObjectSet* set = ready->set;
    *ready = PreparedTable();
    return set;
  }
  GCObjectSet* set = s_Spare[best];
  s_Spare[best] = s_Spare[--s_SpareCount];
  return set;
}

// Keeps an emptied, zeroed table for reuse; with no room the smallest table goes (releasing a
// large one costs for every page it holds, and is done over the steps).
void ReturnTable(GCObjectSet* set) {
  set->count = 0;
  set->longestProbe = 0;
  if (s_SpareCount == kSpareTables) {
    int32_t smallest = 0;
    for (int32_t i = 1; i < s_SpareCount; ++i)
      if (s_Spare[i]->capacity < s_Spare[smallest]->capacity) smallest = i;
    if (s_Spare[smallest]->capacity >= set->capacity) {
      DropTable(set);
      return;
    }
    DropTable(s_Spare[smallest]);
    s_Spare[smallest] = set;
    return;
  }
  s_Spare[s_SpareCount++] = set;
}

GCObjectSet* RememberedSet(int32_t generation) {
  GCGeneration& g = g_GCGenerations[generation];
  if (!g.m_pRemembered) g.m_pRemembered = new GCObjectSet(16);
  return g.m_pRemembered;
}

void AppendAside(int32_t generation, const AsideTable& table) {
  AsideTables& a = s_Aside[generation];
  GrowArray(a.items, a.capacity, a.count + 1);
  a.items[a.count++] = table;
}

// Puts the generation's live table aside and gives it an empty one of the capacity. An empty live
// table is only swapped.
void PutAside(int32_t generation, int32_t liveCapacity) {
  GCObjectSet*& live = g_GCGenerations[generation].m_pRemembered;
  if (live && live->count > 0)
    AppendAside(generation, {live, 0, 0});
  else if (live)
    ReturnTable(live);
  live = TakeTable(liveCapacity);
}

// The table, holding `count` entries, would rebuild itself larger on its next insertion (the
// map's own rule).
bool WouldGrow(const GCObjectSet* set, int32_t count) {
  return count >= set->growThreshold || (set->longestProbe > 16 && count >= set->shrinkThreshold);
}

uint32_t s_Remembered = 0;  // entries ever given to the remembered sets (wrapping)
uint32_t s_RememberedAtStep = 0;

// Enters the object in the generation's live table (an entry moved from an aside table, too).
void RememberEntry(int32_t generation, CObjectBase* object) {
  GCObjectSet* set = RememberedSet(generation);
  if (set->capacity >= kLargeSet && WouldGrow(set, set->count)) {
    if (const int32_t slot = set->FindSlot(object); slot >= 0) {
      set->entries[slot].value = object;  // an entry cleared while its table was walked
      return;
    }
    PutAside(generation, set->capacity * 2);
    set = g_GCGenerations[generation].m_pRemembered;
  }
  set->Insert(object, object);
}

void Remember(int32_t generation, CObjectBase* object) {
  ++s_Remembered;
  RememberEntry(generation, object);
}

struct RootWalk {
  GCObjectSet* table = nullptr;  // the live table of the cycle's start
  int32_t generation = -1;
  int32_t index = -1;  // -1: the root table; else the aside table walked
  int32_t tables = 0;  // aside tables of the cycle's start
  int32_t slot = 0;
};
RootWalk s_RootWalk;

// The slot of an entry the table still holds for the object (its value not cleared), or -1.
int32_t HeldSlot(const GCObjectSet* set, const CObjectBase* object) {
  const int32_t slot = set->FindSlot(const_cast<CObjectBase*>(object));
  return slot >= 0 && set->entries[slot].value ? slot : -1;
}

// A table that must not move its entries loses one by clearing its value; the slot stays taken
// (and counted) until the table is walked or rebuilt.
void ClearEntry(GCObjectSet* set, const CObjectBase* object) {
  if (const int32_t slot = HeldSlot(set, object); slot >= 0) set->entries[slot].value = nullptr;
}

void RemoveRemembered(int32_t generation, CObjectBase* object) {
  if (GCObjectSet* set = g_GCGenerations[generation].m_pRemembered) set->Remove(object);
  const AsideTables& a = s_Aside[generation];
  for (int32_t i = 0; i < a.count; ++i) ClearEntry(a.items[i].set, object);
  if (s_RootWalk.table && s_RootWalk.generation == generation) ClearEntry(s_RootWalk.table, object);
}

bool IsRemembered(int32_t generation, const CObjectBase* object) {
  const GCObjectSet* set = g_GCGenerations[generation].m_pRemembered;
  if (set && HeldSlot(set, object) >= 0) return true;
  const AsideTables& a = s_Aside[generation];
  for (int32_t i = 0; i < a.count; ++i)
    if (HeldSlot(a.items[i].set, object) >= 0) return true;
  return s_RootWalk.table && s_RootWalk.generation == generation && HeldSlot(s_RootWalk.table, object) >= 0;
}

void ForgetRemembered(CObjectBase* object) {
  if (!(object->m_Flags & OBJECT_FLAG_REMEMBERED)) return;
  const int32_t generation = EffectiveGeneration(object);
  const int32_t from = (object->m_Flags & OBJECT_FLAG_REMEMBERED_MANY) ? 0 : generation;
  for (int32_t g = from; g <= generation && g < GC_NUM_GENERATIONS; ++g) RemoveRemembered(g, object);
}

// ---- Hand-over to the collector thread ----

// The hand-over list grows inside the steps of the cycles that free more than any before: its new
// blocks are made and written ahead by the collector thread (a fresh block's pages would each cost
// a fault of the system's in the step that first fills it). When freeing begins the main thread
// asks for the blocks that what the sweep found unmarked needs, and after each hand-over for as
// many as would hold half as much again as that cycle handed over; the thread makes them in its
// next turn and pushes them on a list linked through their first word.
std::atomic<void*> s_ReadyBlocks{nullptr};
std::atomic<int32_t> s_BlocksAsked{0};
void* s_TakenBlocks = nullptr;  // the main thread's part of the ready list
int32_t s_BlocksPromised = 0;   // asked for and not yet used by the list (the main thread's count)

void* TakeReadyBlock() {
  if (!s_TakenBlocks) s_TakenBlocks = s_ReadyBlocks.exchange(nullptr, std::memory_order_acquire);
  void* block = s_TakenBlocks;
  if (block) {
    memcpy(&s_TakenBlocks, block, sizeof(void*));
    --s_BlocksPromised;
  }
  return block;
}

BlockList<CObjectBase*> s_HandOver(TakeReadyBlock);  // objects the thread frees

// Asks the thread for the blocks that `entries` hand-over entries need beyond those the list has
// and those already asked for.
void AskForBlocks(int64_t entries) {
  const int64_t wanted = (entries + (1 << 12) - 1) >> 12;
  const int64_t more = wanted - s_HandOver.Blocks() - s_BlocksPromised;
  if (more <= 0) return;
  s_BlocksPromised += int32_t(more);
  s_BlocksAsked.fetch_add(int32_t(more), std::memory_order_relaxed);
}
int32_t s_HandedCount = 0;
std::atomic<uint32_t> s_Requested{0};
std::atomic<uint32_t> s_Done{0};
std::atomic<int64_t> s_LastIterationTime{0};
GCDeferredList s_Deferred;

bool ThreadBusy() { return s_Done.load(std::memory_order_acquire) < s_Requested.load(std::memory_order_acquire); }

void WaitForThread() {
  while (ThreadBusy()) std::this_thread::yield();
}

int32_t s_DisposeSlotId = -1;

}  // namespace

GCGeneration g_GCGenerations[GC_NUM_GENERATIONS] = {kFreshGeneration, kFreshGeneration, kFreshGeneration,
                                                     kFreshGeneration, kFreshGeneration};

// ---- Generations ----

void GCGeneration::AddObject(CObjectBase* object) { Remember(int32_t(this - g_GCGenerations), object); }

void GCGeneration::AddRemembered(CObjectBase* object) {
  AddObject(object);
  object->m_Flags |= OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY;
}

void GCGeneration::RemoveObject(CObjectBase* object) { RemoveRemembered(int32_t(this - g_GCGenerations), object); }

bool GCGeneration::Remembers(const CObjectBase* object) const {
  return IsRemembered(int32_t(this - g_GCGenerations), object);
}

int32_t GCGeneration::RememberedCount() const {
  int32_t n = m_pRemembered ? m_pRemembered->count : 0;
  const AsideTables& a = s_Aside[this - g_GCGenerations];
  for (int32_t i = 0; i < a.count; ++i) n += a.items[i].set->count;
  if (s_RootWalk.table && s_RootWalk.generation == this - g_GCGenerations) n += s_RootWalk.table->count;
  return n;
}

// ---- Hand-over record ----

void GCDeferredList::AddValue(RValue* cell, bool returnToPool) {
  if (m_ValueCount == m_ValueCapacity) {
    int32_t capacity = m_ValueCapacity;
    GrowArray(m_pValues, capacity, m_ValueCount + 1);
    m_pReturnToPool = static_cast<uint8_t*>(KV_REALLOC(m_pReturnToPool, size_t(capacity)));
    m_ValueCapacity = capacity;
  }
  m_pValues[m_ValueCount] = cell;
  m_pReturnToPool[m_ValueCount] = returnToPool;
  ++m_ValueCount;
}

void GCDeferredList::AddArray(ScriptArray* array) {
  GrowArray(m_pArrays, m_ArrayCapacity, m_ArrayCount + 1);
  m_pArrays[m_ArrayCount++] = array;
}

void GCDeferredList::AddCell(RValue* cell) {
  RValuePool_NextFree(cell) = m_CellHead;
  if (!m_CellHead) m_CellTail = cell;
  m_CellHead = cell;
  ++m_CellCount;
}

void GCDeferredList::AddReturned(int32_t kind, CObjectBase* object) {
  object->m_pPoolNext = m_ReturnedHead[kind];
  object->m_pPoolPrev = nullptr;
  if (m_ReturnedHead[kind])
    m_ReturnedHead[kind]->m_pPoolPrev = object;
  else
    m_ReturnedTail[kind] = object;
  m_ReturnedHead[kind] = object;
}

// ---- Objects ----

int32_t GC_RegisterObject(CObjectBase* object) {
  if (!g_GCEnabled) return -1;
  CheckMainThread(kAllocMessage);
  if (s_Table.capacity == 0) Table_Resize(128);
  if (s_Table.count == s_Table.capacity) Table_Resize((s_Table.capacity * 3 + 3) / 2);
  int32_t index = Table_PopFreeIndex();
  if (index < 0 && s_Walk.active) index = Walk_SpareIndex();
  if (index < 0 && s_Walk.active) {
    // A promotion walk is packing the table: the free indices behind it are for the objects it
    // moves down, so that the young range stays dense; new objects get room above it.
    Table_Resize((s_Table.capacity * 3 + 3) / 2);
    index = Table_PopFreeIndex();
  }
  if (index < 0) index = Table_ScanFreeIndex();
  Table_Place(object, index);
  s_Table.lastIndex = index;
  ++s_Table.count;
  ++s_Registrations;
  return index;
}

void GC_UnregisterObject(CObjectBase* object) {
  const int32_t index = object->m_GCIndex;
  if (index < 0 || index >= s_Table.capacity || s_Table.entries[index] != object) return;
  // An object that the interpreter frees directly may still wait on the mark stack.
  if (object->m_Flags & OBJECT_FLAG_ON_MARK_STACK)
    for (int32_t i = s_MarkProcessed; i < s_MarkCount; ++i)
      if (s_MarkStack[i].object == object) s_MarkStack[i].object = nullptr;
  Table_Vacate(index);
  s_Table.PushRange(index, index);
  s_Table.lastIndex = std::min(s_Table.lastIndex, index);
  --s_Table.count;
  object->m_GCIndex = -1;
  object->m_Generation = 0;
}

void GC_ExtendGenerationRange(GCGeneration* generation, int32_t index) {
  if (index < 0) return;
  generation->m_LowestIndex = std::min(generation->m_LowestIndex, index);
  generation->m_HighestIndex = std::max(generation->m_HighestIndex, index);
}

int32_t GC_GetNewObjectGeneration() { return g_GC.newObjectGeneration; }
void GC_SetNewObjectGeneration(int32_t generation) { g_GC.newObjectGeneration = generation; }
int32_t GC_ObjectCount() { return s_Table.count; }
int32_t GC_TableCapacity() { return s_Table.capacity; }

int32_t GC_DisposeSlotId() {
  if (s_DisposeSlotId < 0 && g_pfnCodeVariableLookup) s_DisposeSlotId = g_pfnCodeVariableLookup("@@Dispose@@");
  return s_DisposeSlotId;
}

namespace {
// While marking, a value stored into an object that this cycle will not trace again would be
// missed: one already visited, or one older than the generations being collected (whose
// references count only through the remembered sets taken at the start of the cycle).
bool NeedsMarkNow(const CObjectBase* container, const CObjectBase* value) {
  const uint32_t stamp = g_GC.stamp;
  return value->m_CreationStamp != stamp && value->m_VisitStamp < stamp && value->m_Generation <= g_GC.collecting &&
         (container->m_VisitStamp >= stamp || container->m_CreationStamp == stamp ||
          container->m_Generation > g_GC.collecting);
}
}  // namespace

void GC_WriteBarrier(CObjectBase* container, CObjectBase* value) {
  if (!g_GCEnabled) return;
  CheckMainThread(kCopyMessage);
  if (!container || !value) return;
  if (g_GC.state == 1 && g_GC.phase == GC_PHASE_MARK && NeedsMarkNow(container, value))
    GC_MarkObject(value, true, container);
  const int32_t containerGeneration = EffectiveGeneration(container);
  const int32_t valueGeneration = EffectiveGeneration(value);
  if (containerGeneration <= valueGeneration) return;
  // An engine root (an instance, most often) is remembered only for the root container's sake
  // until an older object of the game's stores it too: then the entry has another reason to stay.
  if (container != g_pRootObjectContainer)
    value->m_Flags &= ~OBJECT_FLAG_REMEMBERED_BY_ROOTS;
  else if (!(value->m_Flags & OBJECT_FLAG_REMEMBERED))
    value->m_Flags |= OBJECT_FLAG_REMEMBERED_BY_ROOTS;
  value->m_Flags |= OBJECT_FLAG_REMEMBERED;
  Remember(valueGeneration, value);
  for (int32_t g = valueGeneration + 1; g < containerGeneration; ++g) {
    container->m_Flags |= OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY;
    Remember(g, container);
  }
}

void GC_NoteDroppedReference(CObjectBase* object) {
  if (object) g_GC.highestDropped = std::max(g_GC.highestDropped, object->m_Generation);
}

void GC_ForgetNewObject(CObjectBase* object) {
  if (!g_GCEnabled || !object) return;
  const int32_t generation = EffectiveGeneration(object);
  for (int32_t g = 0; g <= generation && g < GC_NUM_GENERATIONS; ++g) RemoveRemembered(g, object);
}

[[gnu::noinline, gnu::cold]] static void GrowRootStack() { GrowArray(s_RootStack, s_RootCapacity, s_RootCount + 1); }

// Every built-in call pushes and pops a root: the growth stays out of the way of the push.
void GC_PushRoot(CObjectBase* object) {
  if (!g_GCEnabled) return;
  if (s_RootCount >= s_RootCapacity) [[unlikely]]
    GrowRootStack();
  s_RootStack[s_RootCount++] = object;
}

void GC_PopRoots(int32_t n) { s_RootCount = s_RootCount > n ? s_RootCount - n : 0; }

CObjectBase* GC_TopRoot() { return s_RootCount ? s_RootStack[s_RootCount - 1] : nullptr; }

int32_t GC_RootDepth() { return s_RootCount; }

void GC_SetRootDepth(int32_t depth) { s_RootCount = std::clamp(depth, 0, s_RootCount); }

void GC_MarkObject(CObjectBase* object, bool force, CObjectBase*) {
  if (!object || (object->m_Flags & OBJECT_FLAG_ON_MARK_STACK) || object->m_VisitStamp >= g_GC.stamp) return;
  if (!force && object->m_Generation > g_GC.markingLimit) return;
  PushMark(object, force);
}

void GC_MarkRValue(const RValue* value, CObjectBase* container) {
  CObjectBase* object;
  switch (value->kind & KIND_MASK) {
    case VALUE_ARRAY: object = value->pArray ? value->pArray->m_pObject : nullptr; break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR: object = value->pObj; break;
    default: return;
  }
  GC_MarkObject(object, false, container);
}

void GC_MarkArrayElements(ScriptArray* array, int32_t from) {
  const ArrayRef* a = array->m_pArray;
  if (!a) return;
  // The array may have shrunk since the run before was marked.
  const int32_t end = std::min(a->m_Length, from + kArrayMarkRun);
  for (int32_t i = from; i < end; ++i) GC_MarkRValue(&a->m_Items[i], array);
  if (end < a->m_Length) PushMark(array, false, end);
}

void GC_CreateGlobalObject(uint32_t slots) {
  const int32_t generation = GC_GetNewObjectGeneration();
  GC_SetNewObjectGeneration(GC_NUM_GENERATIONS - 1);
  g_GlobalObject = CObjectBase::Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT);
  g_pRootObjectContainer = new ObjectContainer();
  g_GlobalObject->AddObject("@@ObjectContainer@@", g_pRootObjectContainer, 0);
  if (g_GCEnabled) g_GCGenerations[GC_NUM_GENERATIONS - 1].AddRemembered(g_GlobalObject);
  GC_SetNewObjectGeneration(generation);
}

void GC_AddRoot(CObjectBase* object) {
  if (!g_pRootObjectContainer || !object) return;
  g_pRootObjectContainer->m_Objects.Insert(object, object);
  GC_WriteBarrier(g_pRootObjectContainer, object);
}

void GC_RemoveRoot(CObjectBase* object) {
  if (!object) return;
  if (object->m_Kind == OBJECT_KIND_INSTANCE && g_pfnInstanceReleasePhysics) g_pfnInstanceReleasePhysics(object);
  if (!g_pRootObjectContainer) return;
  GCObjectSet& set = g_pRootObjectContainer->m_Objects;
  set.Remove(object);
  if (set.capacity > 4 * set.count) set.Compact(8);
  // Its remembered-set entry came from the container alone: kept, it would make every collection
  // of the young generations trace the released object as a root, so that a game creating and
  // destroying instances a frame would keep all of them until an older collection.
  if (object->m_Flags & OBJECT_FLAG_REMEMBERED_BY_ROOTS) {
    RemoveRemembered(EffectiveGeneration(object), object);
    object->m_Flags &= ~OBJECT_FLAG_REMEMBERED_BY_ROOTS;
    if (!(object->m_Flags & OBJECT_FLAG_REMEMBERED_MANY)) object->m_Flags &= ~OBJECT_FLAG_REMEMBERED;
  }
}

// ---- The collector thread's work ----

namespace {

void DeleteCondemnedArrays() {
  GCDeferredList& d = s_Deferred;
  for (int32_t i = d.m_ArrayCount - 1; i >= 0; --i) {
    ScriptArray* a = d.m_pArrays[i];
    if (!a) {
      KV_LOG("NULL array found in free list\n");
      continue;
    }
    if (!a->m_pArray) KV_LOG("Array in free list is malformed\n");
    delete a;
  }
  d.m_ArrayCount = 0;
}

// One turn of the thread's work: the arrays condemned in its previous turn go (the main thread has
// released every value that held them since), then the handed-over objects free their contents.
void FreeHandedOver() {
  DeleteCondemnedArrays();
  for (int32_t i = 0; i < s_HandedCount; ++i) CObjectBase::RecycleToList(s_HandOver[i], false, &s_Deferred);
}

// The main thread's end of the hand-over, from the last deferred value back. With a clock it
// stops when the step's time is spent and goes on from there the next time; true when done.
class StepClock;
bool FlushDeferred(StepClock* clock);

}  // namespace

// ---- The step of a cycle ----

namespace {

// The clock of one step. Reading the time costs, so it is read only every 32 units of work. The
// step stops past its deadline once it has done the least work that the allocation rate asks for,
// and past its ceiling in any case, even when the deadline is later; forced steps never stop.
class StepClock {
 public:
  StepClock(int64_t deadline, int64_t ceiling, int32_t minimum, bool forced)
      : m_Deadline(deadline), m_Ceiling(ceiling), m_Minimum(minimum), m_Forced(forced) {}

  void Add(int32_t units) { m_Units += units; }
  // Reads the clock: true when the step should stop here.
  bool PastDeadline() {
    if (m_Forced) return false;
    const int64_t now = Time_GetMicroseconds();
    m_Stopped = now > m_Ceiling || (m_Units >= m_Minimum && now > m_Deadline);
    return m_Stopped;
  }
  // Counts work done; true once the step's time is spent.
  bool Spent(int32_t units = 1) {
    const int32_t before = m_Units;
    m_Units += units;
    if (m_Forced || m_Units < kClockCheckInterval || m_Units / kClockCheckInterval == before / kClockCheckInterval)
      return false;
    return PastDeadline();
  }

  int32_t Units() const { return m_Units; }
  bool Forced() const { return m_Forced; }
  // Whether the step was stopped by its clock (rather than by the end of its work, or by waiting
  // for the collector thread).
  bool Stopped() const { return m_Stopped; }

 private:
  int64_t m_Deadline;
  int64_t m_Ceiling;
  int32_t m_Minimum;
  bool m_Forced;
  bool m_Stopped = false;
  int32_t m_Units = 0;
};

bool ClearPrepared(PreparedTable& p, StepClock* clock, size_t most) {
  const size_t bytes = size_t(p.set->capacity) * sizeof(GCObjectSet::Entry);
  char* slots = reinterpret_cast<char*>(p.set->entries);
  const size_t until = bytes - p.cleared > most ? p.cleared + most : bytes;
  while (p.cleared < until && !(clock && clock->PastDeadline())) {
    const size_t run = std::min(kClearRun, until - p.cleared);
    memset(slots + p.cleared, 0, run);
    p.cleared += run;
  }
  return p.cleared == bytes;
}

// Prepares the tables that large live tables, half way to filling up, will take next, unless a
// spare one serves. A finished table waits as it is (among the spares, it could be the one that
// makes room for another and be prepared again and again), as long as a live table of its size may
// want it.
void PrepareTables(StepClock& clock) {
  ThreadPrepared& t = s_ThreadPrepared;
  if (!TakeThreadPrepared()) return;  // the thread is at it
  bool fits[kPreparedTables] = {}, claimed[kPreparedTables] = {};
  int32_t wanted = 0;
  for (const GCGeneration& gen : g_GCGenerations) {
    const GCObjectSet* live = gen.m_pRemembered;
    if (!live || live->capacity < kLargeSet) continue;
    const int32_t capacity = live->capacity * 2;
    for (int32_t k = 0; k < kPreparedTables; ++k)
      fits[k] = fits[k] || (s_Prepared[k].set && Serves(s_Prepared[k].set->capacity, capacity));
    if (live->count < live->growThreshold / 2) continue;
    bool served = false;
    for (int32_t i = 0; i < s_SpareCount && !served; ++i) served = Serves(s_Spare[i]->capacity, capacity);
    for (int32_t k = 0; k < kPreparedTables && !served; ++k)
      if (!claimed[k] && s_Prepared[k].set && Serves(s_Prepared[k].set->capacity, capacity)) served = claimed[k] = true;
    if (!served && !wanted) wanted = capacity;
  }
  PreparedTable* room = nullptr;
  for (int32_t k = 0; k < kPreparedTables; ++k) {
    PreparedTable& p = s_Prepared[k];
    // Memory held for nothing once no live table of its size could want it.
    if (p.set && !fits[k]) {
      DropTable(p.set);
      p = PreparedTable();
    }
    if (!p.set) room = &p;
  }
  if (wanted && !room) {
    // Both wait for live tables that are not yet half full: the one wanted now goes first.
    for (int32_t k = 0; k < kPreparedTables && !room; ++k)
      if (!claimed[k]) {
        DropTable(s_Prepared[k].set);
        s_Prepared[k] = PreparedTable();
        room = &s_Prepared[k];
      }
  }
  if (wanted && room) {
    if (s_pThread) {
      t.slots = wanted;
      t.state.store(kPrepareAsked, std::memory_order_release);
      return;
    }
    room->set = new GCObjectSet(16);
    KV_FREE(room->set->AdoptEntries(
        static_cast<GCObjectSet::Entry*>(KV_ALLOC_NOCLEAR(size_t(wanted) * sizeof(GCObjectSet::Entry))), wanted));
    room->cleared = 0;
  }
  for (PreparedTable& p : s_Prepared)
    if (p.set && !ClearPrepared(p, &clock)) break;
}

// Where the phases after marking stand; they run over several steps.
// The condemned objects are not listed: they are the occupied, unmarked indices of the sweep range,
// read from the bitmaps as each phase reaches them. An object born since (at an index freed
// meanwhile) carries this cycle's stamp and is passed over, as a listed one would be.
struct CycleWork {
  int32_t sweepWord = 0;  // next bitmap word to sweep
  int32_t sweepLength = 0;
  int32_t survivors = 0;  // marked objects the sweep met
  int32_t occupied = 0;   // objects the sweep met, marked or not
  int32_t firstCondemned = INT32_MAX;
  int32_t disposeNext = 0;  // next index offered its dispose method
  bool disposeCalled = false;
  bool threaded = false;  // decided when freeing begins and kept to its end
  int32_t freeNext = -1;  // next index to free, going down
  int32_t collected = 0;
  int32_t arraysReleased = 0;  // dead arrays freed on the main thread: contents first, then records
  int32_t arraysRecycled = 0;
};
CycleWork s_Work;

BlockList<ScriptArray*> s_DeadArrays;  // condemned arrays freed on the main thread, after the rest

// Marking walks objects scattered over the heap: fetch the objects a few entries ahead, and the
// member maps of nearer ones, so that the misses overlap.
void PrefetchObject(const CObjectBase* o) {
  if (!o) return;  // an empty table slot
  __builtin_prefetch(o);
  __builtin_prefetch(reinterpret_cast<const char*>(o) + 64);
}

void PrefetchMarkEntries(int32_t at) {
  if (at + kPrefetchDistance < s_MarkCount) {
    if (const CObjectBase* o = s_MarkStack[at + kPrefetchDistance].object) PrefetchObject(o);
  }
  if (at + kPrefetchDistance / 2 < s_MarkCount) {
    if (const CObjectBase* o = s_MarkStack[at + kPrefetchDistance / 2].object)
      if (o->m_pMembers) __builtin_prefetch(o->m_pMembers->entries);
  }
}

void ProcessMarkEntry(MarkEntry entry) {
  CObjectBase* object = entry.object;
  if (!object) return;
  // Cleared first: a long array puts itself back on the stack to go on with its elements.
  object->m_Flags &= ~OBJECT_FLAG_ON_MARK_STACK;
  if (entry.next > 0) {
    GC_MarkArrayElements(static_cast<ScriptArray*>(object), entry.next);
    return;
  }
  if (entry.root) g_GC.rootVisit = true;
  object->Mark(s_MarkBitmap, s_MarkWords * 32);
  g_GC.rootVisit = false;
}

void BeginRootWalk(int32_t g);
void EndRootWalk();

void StartCycle(int32_t g) {
  g_GC.collecting = g;
  ++g_GC.stamp;
  GCGeneration& gen = g_GCGenerations[g];
  gen.m_PrevTraversalTime = gen.m_TraversalTime;
  gen.m_TraversalTime = 0;
  int32_t low = INT32_MAX, high = -1;
  for (int32_t i = 0; i <= g; ++i) {
    low = std::min(low, g_GCGenerations[i].m_LowestIndex);
    high = std::max(high, g_GCGenerations[i].m_HighestIndex);
  }
  g_GC.sweepLow = low;
  g_GC.sweepEnd = high + 1;
  BeginBitmapClear();
  EmptyMarkStack();
  g_GC.state = 1;
  g_GC.phase = GC_PHASE_MARK;
  g_GC.tracedCount = 0;
  g_GC.markingLimit = g;
  BeginRootWalk(g);
}

int64_t StepBudget(int64_t now) {
  int64_t budget = g_GCTargetFrameTime;
  if (budget >= 0) return budget;
  budget = -budget;
  const double fps = g_GameSpeed.GetTarget();
  if (fps > 0 && g_GameSpeed.GetFixedStep()) {
    const int64_t rest = g_GCFrameStartTime + int64_t(1000000.0 / fps) - now - g_GCFrameEndWork - kFrameReserve;
    budget = std::max(budget, rest);
  }
  return budget;
}

void PushStepRoots(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  gen.m_RootCount = 0;
  if (g_pfnCollectFixedRoots) {
    CObjectBase* fixed[3];
    const int32_t n = std::min(g_pfnCollectFixedRoots(fixed, 3), 3);
    for (int32_t i = 0; i < n; ++i) {
      GrowArray(gen.m_pRoots, gen.m_RootCapacity, gen.m_RootCount + 1);
      gen.m_pRoots[gen.m_RootCount++] = fixed[i];
    }
  }
  for (int32_t i = 0; i < gen.m_RootCount; ++i) GC_MarkObject(gen.m_pRoots[i], true, nullptr);
}

// ---- Pacing ----
//
// A step does at least the work that the game's allocation asks for, whatever its time budget:
// below the allocation rate the garbage made during a cycle outgrows what the cycle frees, the
// next cycle has more to trace and free, and memory grows without end. The estimate follows the
// objects registered since the previous step (every object made, whether or not the table grew
// meanwhile: a collector that keeps up holds the table's count flat while the game allocates),
// smoothed over frames, times the work multiplier.
//
// A cycle of a large heap needs more than that: its work (marking the survivors, sweeping,
// freeing, compacting) grows with the heap, while the garbage the game makes meanwhile must stay
// a bounded share of what lives. So the multiplier is raised to what the previous cycle of the
// same generation cost per object the game may make during it (half the objects that outlived the
// last completed cycle, or half the table before one has), and further, in proportion, once the
// game has made more than that since the cycle began. The table then settles near one and a half
// times what lives, whatever it held when the game began to churn.
constexpr float kCycleGarbageShare = 0.5f;
constexpr int32_t kLeastAllowance = 1024;  // objects; a tiny heap is not collected a frame at a time
// A step stops at 0.5 ms, which leaves room under a millisecond for what runs between two clock
// reads and for the system's share of the step (a page fault on a virtual machine can take
// hundreds of microseconds); the frame's least share of collector time stays 0.8 ms, taken in
// further steps when the garbage asks for it, so that a heap of a million objects completes as
// many cycles as before.
constexpr int64_t kStepCeiling = 500;  // microseconds
constexpr int64_t kFrameShare = 800;   // microseconds, the least a frame's steps may take together
constexpr int64_t kFrameShareOfCeiling = 4;
constexpr int32_t kAsideLeastWork = 256;  // units of a step's walk over aside tables

// A frame's collector work (GC_CollectFrameStep). No step outlasts its ceiling, but a game whose
// garbage asks for more work than one step holds gets more steps in the same frame: the frame's
// first step sets what the frame owes, and the steps go on while that is not done, or while the
// frame's budget has time left, within the frame's share of collector time (the longer of 0.8 ms
// and a quarter of the time the frame took before it: a game that spends its frame allocating
// gives its collector time in proportion).
struct FrameWork {
  bool active = false;    // the steps are a frame's
  int32_t steps = 0;      // taken in this frame
  int64_t deadline = 0;   // the end of the frame's budget
  int64_t until = 0;      // the end of the frame's share of collector time
  int32_t owed = 0;       // work units that the allocation rate still asks of this frame
  int32_t asideOwed = 0;  // units of the walk over aside tables still asked of this frame
  bool more = false;      // the last step stopped with work owed or budget left
};
FrameWork s_Frame;

struct CyclePace {
  int32_t tableAtStart = 0;
  int32_t survivors = -1;  // objects older than the last completed cycle left by it
  uint32_t registrationsAtStart = 0;
  int64_t units = 0;                           // work units spent by the cycle in progress
  int64_t lastUnits[GC_NUM_GENERATIONS] = {};  // those of the last completed cycle of each generation
};
CyclePace s_Pace;
uint32_t s_RegistrationsAtStep = 0;

void BeginCyclePace() {
  s_Pace.tableAtStart = s_Table.count;
  s_Pace.registrationsAtStart = s_Registrations;
  s_Pace.units = 0;
}

void EndCyclePace(int32_t g, int64_t units) {
  s_Pace.lastUnits[g] = units;
  // Objects made during a cycle are never freed by it.
  s_Pace.survivors = std::max(0, s_Table.count - int32_t(s_Registrations - s_Pace.registrationsAtStart));
}

// The least work units of this step of a cycle of generation g.
int32_t WorkEstimate(int32_t g) {
  const float made = float(s_Registrations - s_RegistrationsAtStep);
  s_RegistrationsAtStep = s_Registrations;
  int32_t h = 0;
  if (g_GC.prevTableCount >= 0) {
    g_GC.workEstimate = g_GC.workEstimate * (1.0f - kWorkSmoothing) + kWorkMultiplier * made * kWorkSmoothing;
    const int32_t lives = s_Pace.survivors >= 0 ? s_Pace.survivors : s_Pace.tableAtStart;
    const float allowance = kCycleGarbageShare * float(std::max(lives, kLeastAllowance));
    const float cost = float(s_Pace.lastUnits[g]) / (kWorkMultiplier * allowance);
    const float behind = float(s_Registrations - s_Pace.registrationsAtStart) / allowance;
    const float units = g_GC.workEstimate * std::max(1.0f, cost) * std::max(1.0f, behind);
    h = int32_t(std::min(units, float(INT32_MAX / 2)));
  }
  g_GC.prevTableCount = s_Table.count;
  return h;
}

bool ThreadFreeing(bool forced) { return g_GCThreadedFree && !forced && s_pThread; }

bool CondemnedThisCycle(const CObjectBase* o, int32_t g) { return o->m_CreationStamp != g_GC.stamp && o->m_Generation <= g; }

// The condemned indices of bitmap word w, among those from `from` to `to`.
uint32_t CondemnedBits(int32_t w, int32_t from, int32_t to) {
  uint32_t bits = s_Table.occupied[w] & ~s_MarkBitmap[w];
  if (from > w * 32) bits &= ~0u << (from - w * 32);
  if (to < w * 32 + 31) bits &= ~(~0u << (to - w * 32 + 1));
  return bits;
}

int32_t SweepEnd() { return std::min(g_GC.sweepEnd, s_Table.capacity); }

// ---- Phases ----

void BeginSweep() {
  g_GC.phase = GC_PHASE_SWEEP;
  s_Work.firstCondemned = INT32_MAX;
  s_Work.sweepWord = std::max(0, g_GC.sweepLow) >> 5;
  s_Work.sweepLength = std::max(0, g_GC.sweepEnd - g_GC.sweepLow);
  s_Work.survivors = 0;
  s_Work.occupied = 0;
}

void BeginFree(int32_t g, bool forced) {
  CycleWork& w = s_Work;
  g_GC.phase = GC_PHASE_FREE;
  w.threaded = ThreadFreeing(forced);
  // What the sweep found unmarked is about what this cycle hands over: the thread makes the
  // blocks the list lacks while the steps free the first of it.
  if (w.threaded) AskForBlocks(w.occupied - w.survivors);
  w.freeNext = SweepEnd() - 1;
  w.collected = 0;
  w.arraysReleased = w.arraysRecycled = 0;
  s_DeadArrays.Clear();
  g_GCGenerations[g].m_Collected = 0;
}

// Walks generation g's aside tables from where the walk stands, oldest first: each entry a table
// still holds moves into the live table. An emptied table is zeroed and kept. Slots behind the walk
// are zeroed up to the last empty slot met: every entry after an empty slot was placed after it,
// so a removal's lookup of an entry not yet walked never crosses a zeroed slot. Stops when the
// step's time is spent.
enum class Walk { kDone, kPaused, kSpent };
Walk WalkAside(int32_t g, StepClock& clock) {
  using Entry = GCObjectSet::Entry;
  AsideTables& a = s_Aside[g];
  while (a.count > 0) {
    GCObjectSet* set = a.items[0].set;
    Entry* entries = set->entries;
    const int32_t capacity = set->capacity;
    int32_t i = a.items[0].next, cleared = a.items[0].cleared;
    bool spent = false;
    while (i < capacity && !spent) {
      const Entry& e = entries[i++];
      if (e.hash == 0) {
        if (i - 1 > cleared) memset(&entries[cleared], 0, size_t(i - 1 - cleared) * sizeof(Entry));
        cleared = i;
      } else if (CObjectBase* o = e.value) {
        // The live table may be new: its pages are touched for the first time, each costing many
        // insertions' time, so the clock is read after every entry.
        RememberEntry(g, o);  // may put the live table aside too: a.items moves, items[0] stays first
        clock.Add(1);
        spent = clock.PastDeadline();
        continue;
      }
      // Empty slots and entries cleared since the table was put aside count too: a table whose
      // objects the game has mostly dropped is still walked a run at a time.
      if ((i & 15) == 0) spent = clock.Spent();
    }
    if (i < capacity) {
      a.items[0].next = i;
      a.items[0].cleared = cleared;
      return Walk::kSpent;
    }
    // Walked to its end: what lies after the last empty slot met is zeroed a run at a time too (a
    // large table walked to its end from an entry would otherwise be zeroed whole in one go).
    while (cleared < capacity) {
      const int32_t run = std::min(capacity - cleared, int32_t(kClearRun / sizeof(Entry)));
      memset(&entries[cleared], 0, size_t(run) * sizeof(Entry));
      cleared += run;
      if (cleared < capacity && clock.PastDeadline()) {
        a.items[0].next = capacity;
        a.items[0].cleared = cleared;
        return Walk::kSpent;
      }
    }
    ReturnTable(set);
    --a.count;
    memmove(a.items, a.items + 1, size_t(a.count) * sizeof(AsideTable));
    if (spent && a.count > 0) return Walk::kSpent;
  }
  return Walk::kDone;
}

// The roots of a cycle of g are the entries its remembered set holds when the cycle starts. Its
// live table is set aside as the root table, and a fresh live table takes what is remembered
// meanwhile (which the write barrier marks as it goes). The walk marks the entries of the root
// table and of the aside tables the set had, in place: nothing is added to them and nothing moves
// in them while it goes on (the generation's aside tables are not walked into its live table),
// and a removal clears an entry's value. When the walk is done the root table is live again and
// the one that stood in for it is put aside, to be walked into it.

void BeginRootWalk(int32_t g) {
  GCObjectSet*& live = g_GCGenerations[g].m_pRemembered;
  s_RootWalk = RootWalk();
  s_RootWalk.generation = g;
  s_RootWalk.tables = s_Aside[g].count;
  if (s_Aside[g].count > 0) s_RootWalk.slot = s_Aside[g].items[0].next;
  if (live && live->count > 0) {
    s_RootWalk.table = live;
    s_RootWalk.index = -1;
    s_RootWalk.slot = 0;
    live = TakeTable(kLargeSet);
  } else {
    s_RootWalk.index = 0;
  }
}

// The root table becomes the live table again.
void EndRootWalk() {
  RootWalk& r = s_RootWalk;
  if (r.table) {
    GCObjectSet*& live = g_GCGenerations[r.generation].m_pRemembered;
    GCObjectSet* standIn = live;
    live = r.table;
    if (standIn->count > 0)
      AppendAside(r.generation, {standIn, 0, 0});
    else
      ReturnTable(standIn);
  }
  r = RootWalk();
}

// Marks the next run of the cycle's remembered roots, at most `most` of them.
Walk WalkRoots(StepClock& clock, int32_t most) {
  using Entry = GCObjectSet::Entry;
  RootWalk& r = s_RootWalk;
  int32_t marked = 0;
  while (r.generation >= 0 && r.index < r.tables) {
    const GCObjectSet* set = r.index < 0 ? r.table : s_Aside[r.generation].items[r.index].set;
    const Entry* entries = set->entries;
    const int32_t capacity = set->capacity;
    while (r.slot < capacity) {
      const Entry& e = entries[r.slot++];
      if (e.hash == 0 || !e.value) {  // an empty slot, or an entry cleared since the cycle began
        if ((r.slot & 15) == 0 && clock.Spent()) return Walk::kSpent;
        continue;
      }
      GC_MarkObject(e.value, true, nullptr);
      clock.Add(1);
      if (++marked % kRootCheckInterval == 0 && clock.PastDeadline()) return Walk::kSpent;
      if (marked >= most) return Walk::kPaused;
    }
    ++r.index;
    r.slot = r.index < r.tables ? s_Aside[r.generation].items[r.index].next : 0;
  }
  EndRootWalk();
  return Walk::kDone;
}

// Whether generation g's tables are being walked for the roots of its cycle: nothing may move in
// them meanwhile.
bool RootWalkOf(int32_t g) { return s_RootWalk.generation == g; }

// Moves the entries of the generations' aside tables into their live tables; true when every
// table is done.
bool WalkAllAside(StepClock& clock) {
  for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g)
    if (!RootWalkOf(g) && WalkAside(g, clock) != Walk::kDone) return false;
  return true;
}

// Marks from the mark stack, then waits for the collector thread to be idle and takes back what
// it freed. True when the cycle may sweep.
// Clears the sweep range's words of the mark bitmap, a run at a time; true once done.
bool ClearMarkBitmap(StepClock& clock) {
  while (s_ClearWord < s_ClearEnd) {
    const int32_t n = std::min(kClearWords, s_ClearEnd - s_ClearWord);
    memset(s_MarkBitmap + s_ClearWord, 0, size_t(n) * sizeof(uint32_t));
    s_ClearWord += n;
    if (s_ClearWord < s_ClearEnd && clock.PastDeadline()) return false;
  }
  return true;
}

bool MarkPhase(int32_t g, StepClock& clock) {
  // No mark is set before the range is clear: until then the write barrier only pushes.
  if (!ClearMarkBitmap(clock)) return false;
  PushStepRoots(g);
  // The clock is read every 8 entries, and after an entry that brings the pushes since the last
  // reading to 64: one struct with many members, or a ds container, is one entry. The
  // work counts pushes as well as entries, since a run of array elements is one entry but as many
  // pushes, each a visit to an object.
  int32_t entries = 0;
  int64_t pushesAtCheck = s_MarkPushes;
  for (;;) {
    if (s_MarkProcessed == s_MarkCount) {
      // The cycle's remembered roots are pushed a run at a time as the stack drains.
      const Walk walk = WalkRoots(clock, kClockCheckInterval);
      if (walk == Walk::kDone && s_MarkProcessed == s_MarkCount) break;
      if (walk == Walk::kSpent) return false;
      continue;
    }
    const int64_t pushesBefore = s_MarkPushes;
    PrefetchMarkEntries(s_MarkProcessed);
    ProcessMarkEntry(s_MarkStack[s_MarkProcessed++]);
    ++entries;
    clock.Add(1 + int32_t(s_MarkPushes - pushesBefore));
    if (clock.Forced()) continue;
    if (entries % kMarkCheckInterval != 0 && s_MarkPushes - pushesAtCheck < kHeavyPushes) continue;
    pushesAtCheck = s_MarkPushes;
    if (clock.PastDeadline()) return false;
  }
  s_MarkCount = s_MarkProcessed = 0;

  if (g_GCThreadedFree && s_pThread) {
    if (!clock.Forced() && ThreadBusy()) return false;
    WaitForThread();
    if (!FlushDeferred(&clock)) return false;
    s_HandOver.Clear();
  }
  g_GCThreadedFree = g_GCThreadedFreePending;
  g_GC.markingLimit = GC_NUM_GENERATIONS;
  BeginSweep();
  return true;
}

// Counts the marked survivors of the sweep range and finds its first condemned index.
bool SweepPhase(int32_t g, StepClock& clock) {
  CycleWork& w = s_Work;
  const int32_t low = std::max(0, g_GC.sweepLow);
  const int32_t end = SweepEnd();
  while (w.sweepWord * 32 < end) {
    const int32_t word = w.sweepWord++;
    const uint32_t marked = s_MarkBitmap[word];
    w.survivors += __builtin_popcount(s_Table.occupied[word] & marked);
    w.occupied += __builtin_popcount(s_Table.occupied[word]);
    if (w.firstCondemned == INT32_MAX && marked != 0xFFFFFFFFu)
      if (const uint32_t dead = CondemnedBits(word, low, end - 1)) w.firstCondemned = word * 32 + __builtin_ctz(dead);
    if (clock.Spent()) return false;
  }
  w.disposeNext = low;
  w.disposeCalled = false;
  if (GC_DisposeSlotId() >= 0)
    g_GC.phase = GC_PHASE_DISPOSE;
  else
    BeginFree(g, clock.Forced());
  return true;
}

// Calls the dispose method of each condemned struct once. When any was called nothing is freed in
// this cycle: the cycle ends in state 2.
bool DisposePhase(int32_t g, StepClock& clock) {
  CycleWork& w = s_Work;
  const int32_t end = SweepEnd();
  while (w.disposeNext < end) {
    const int32_t word = w.disposeNext >> 5;
    const uint32_t dead = CondemnedBits(word, w.disposeNext, end - 1);
    if (!dead) {
      w.disposeNext = (word + 1) * 32;
      if (clock.Spent()) return false;
      continue;
    }
    const int32_t i = word * 32 + __builtin_ctz(dead);
    w.disposeNext = i + 1;
    CObjectBase* o = s_Table.entries[i];
    if (CondemnedThisCycle(o, g) && !(o->m_Flags & OBJECT_FLAG_DISPOSED)) {
      if (RValue* method = o->FindDisposeMethod()) {
        w.disposeCalled = true;  // from here on nothing is freed: weak references may see it all
        RValue result = {{0}, 0, VALUE_UNDEFINED};
        RValue callee = *method;
        JS_CallMethodValue2(o, &result, &callee, 0, nullptr);
        RValue_SetUndefined(&result);
        o->m_Flags |= OBJECT_FLAG_DISPOSED;
      }
    }
    if (clock.Spent()) return false;
  }
  if (w.disposeCalled) {
    g_GC.state = 2;
    g_GC.phase = GC_PHASE_MARK;
    g_GC.sweepLow = g_GC.sweepEnd = 0;
    return false;
  }
  BeginFree(g, clock.Forced());
  return true;
}

// Hands the freed objects to the collector thread, or, when it has stopped since freeing began,
// does its turn here.
void HandOver() {
  if (s_HandOver.Count() == 0 && s_Deferred.m_ArrayCount == 0) {
    s_LastIterationTime.store(0);
    return;
  }
  s_HandedCount = s_HandOver.Count();
  if (s_pThread) {
    AskForBlocks(int64_t(s_HandedCount) * 3 / 2);
    s_Requested.fetch_add(1, std::memory_order_release);
    return;
  }
  FreeHandedOver();
  GC_FlushDeferredReleases();
  DeleteCondemnedArrays();
  s_HandOver.Clear();
  s_HandedCount = 0;
}

// The items of a dead array of many pages, its contents released, are the collector thread's to
// free when it runs, as the tables let go of are: freed in the step, a mapping of their own or a
// block at the top of the heap would give its pages back to the system there.
constexpr size_t kLargeItems = size_t(64) << 10;

void HandLargeItemsToThread(ScriptArray* array) {
  ArrayRef* a = array->m_pArray;
  if (!s_pThread || !a || !a->m_Items || a->m_Length != 0 || size_t(a->m_Capacity) * sizeof(RValue) < kLargeItems)
    return;
  HandReleaseToThread(a->m_Items);
  a->m_Items = nullptr;
  a->m_Capacity = 0;
}

void FreeObject(CObjectBase* o, bool threaded) {
  ForgetRemembered(o);
  if (threaded) {
    o->ReleaseExtraRefs();
    GC_UnregisterObject(o);
    s_HandOver.Append(o);
  } else if (o->m_Kind == OBJECT_KIND_ARRAY) {
    s_DeadArrays.Append(static_cast<ScriptArray*>(o));
  } else {
    CObjectBase::Recycle(o, false);
  }
}

// Frees the condemned objects from the last to the first.
bool FreePhase(int32_t g, StepClock& clock) {
  CycleWork& w = s_Work;
  int32_t visited = 0;
  const int32_t low = std::max(0, g_GC.sweepLow);
  while (w.freeNext >= low) {
    const int32_t word = w.freeNext >> 5;
    uint32_t dead = CondemnedBits(word, low, w.freeNext);
    if (!dead) {
      w.freeNext = word * 32 - 1;
      if (clock.Spent()) return false;
      continue;
    }
    // The word's objects are fetched together so that their misses overlap.
    for (uint32_t bits = dead; bits; bits &= bits - 1) PrefetchObject(s_Table.entries[word * 32 + __builtin_ctz(bits)]);
    while (dead) {
      const int32_t i = word * 32 + 31 - __builtin_clz(dead);
      dead &= ~(1u << (i & 31));
      w.freeNext = i - 1;
      CObjectBase* o = s_Table.entries[i];
      if (CondemnedThisCycle(o, g)) {
        FreeObject(o, w.threaded);
        ++w.collected;
      }
      clock.Add(1);
      if (++visited % kObjectCheckInterval == 0 && clock.PastDeadline()) return false;
    }
  }
  // Releasing a value that holds an array lowers that array's count: dead arrays go only after
  // every dead value has let go of them (the thread gets the same order by deleting arrays a turn later).
  while (w.arraysReleased < s_DeadArrays.Count()) {
    s_DeadArrays[w.arraysReleased++]->ReleaseContents();
    if (clock.Spent()) return false;
  }
  while (w.arraysRecycled < s_DeadArrays.Count()) {
    ScriptArray* array = s_DeadArrays[w.arraysRecycled++];
    HandLargeItemsToThread(array);
    CObjectBase::Recycle(array, false);
    if (clock.Spent()) return false;
  }
  g_GCGenerations[g].m_Collected = w.collected;
  if (w.threaded) HandOver();
  return true;
}

// Survivors of generations 0..g-2 rise one generation: so do their remembered sets. The sets of
// g - 2 and g - 1 become one: the smaller one's live table is put aside in g - 1's set (with the
// tables it had put aside) and walked into the larger over the following steps, before the cycle
// completes. When the two would overfill the larger table, both are put aside behind a live table
// sized for them, rather than growing it on the way.
int32_t s_MergeInto = -1;

void PromoteRememberedSets(int32_t g) {
  GCGeneration* gens = g_GCGenerations;
  GCObjectSet* youngest = RememberedSet(g - 2);
  const AsideTables youngestAside = s_Aside[g - 2];
  for (int32_t j = g - 2; j >= 1; --j) {
    gens[j].m_pRemembered = gens[j - 1].m_pRemembered;
    s_Aside[j] = s_Aside[j - 1];
  }
  gens[0].m_pRemembered = TakeTable(16);
  s_Aside[0] = AsideTables();
  GCObjectSet*& into = gens[g - 1].m_pRemembered;
  if (!into) {
    into = youngest;
  } else {
    if (into->count < youngest->count) std::swap(into, youngest);
    const int32_t sum = into->count + youngest->count;
    if (into->capacity >= kLargeSet && WouldGrow(into, sum)) PutAside(g - 1, LiveCapacityFor(sum));
    if (youngest->count > 0)
      AppendAside(g - 1, {youngest, 0, 0});
    else
      ReturnTable(youngest);
  }
  for (int32_t i = 0; i < youngestAside.count; ++i) AppendAside(g - 1, youngestAside.items[i]);
  KV_FREE(youngestAside.items);
  s_MergeInto = g - 1;
}

bool MergePhase(StepClock& clock) {
  if (s_MergeInto < 0) return true;
  if (WalkAside(s_MergeInto, clock) != Walk::kDone) return false;
  s_MergeInto = -1;
  return true;
}

// Sets up the walk over the index range of generations 0..a (from the first condemned index when
// lower) that raises the young survivors and packs the range down.
void BeginPromotionWalk(int32_t g, int32_t a) {
  int32_t low = INT32_MAX, high = -1;
  for (int32_t i = 0; i <= a; ++i) {
    low = std::min(low, g_GCGenerations[i].m_LowestIndex);
    high = std::max(high, g_GCGenerations[i].m_HighestIndex);
    g_GCGenerations[i].m_LowestIndex = INT32_MAX;
    g_GCGenerations[i].m_HighestIndex = -1;
  }
  PromotionWalk& w = s_Walk;
  w.promoteBelow = g - 1;
  w.next = std::max(0, std::min(s_Work.firstCondemned, low));
  w.end = std::min(high, s_Table.capacity - 1);
  w.placed = w.next - 1;
  w.fill = w.next;
  w.spare = w.end;
  w.behind = w.next;
  w.stamp = ++g_GC.stamp;
  w.active = true;
  // Objects born while the walk runs take indices above its range, out of its way.
  s_Table.rangeTop = 0;
  if (w.end + 1 < s_Table.capacity) s_Table.PushRange(w.end + 1, s_Table.capacity - 1);
}

// Every occupied entry of the walk's range in index order: its generation rises by one when below
// g - 1, it moves down to the lowest free index above the previous one placed, and its generation's
// range is widened to its index. Objects born meanwhile may hold some of the free indices.
bool PromotionPhase(StepClock& clock) {
  PromotionWalk& w = s_Walk;
  int32_t visited = 0;
  while (w.active && w.next <= w.end) {
    const int32_t i = w.next;
    const uint32_t ahead = s_Table.occupied[i >> 5] >> (i & 31);
    if (!ahead) {  // nothing more in this word
      w.next = (i | 31) + 1;
      if (clock.Spent()) return false;
      continue;
    }
    if (!(ahead & 1)) {
      w.next = i + __builtin_ctz(ahead);
      continue;
    }
    if (i + kPrefetchDistance <= w.end) PrefetchObject(s_Table.entries[i + kPrefetchDistance]);
    CObjectBase* o = s_Table.entries[i];
    if (o->m_Generation < w.promoteBelow && o->m_CreationStamp != w.stamp) ++o->m_Generation;
    w.next = i + 1;
    w.fill = std::max(w.fill, w.placed + 1);
    while (w.fill < i && s_Table.IsOccupied(w.fill)) ++w.fill;
    if (w.fill < i) {
      Table_Vacate(i);
      Table_Place(o, w.fill);
      w.placed = w.fill++;
    } else {
      w.placed = i;
    }
    GC_ExtendGenerationRange(&g_GCGenerations[o->m_Generation], w.placed);
    clock.Add(1);
    if (++visited % kObjectCheckInterval == 0 && clock.PastDeadline()) return false;
  }
  if (w.active) {
    // New objects go from the last index placed up.
    s_Table.rangeTop = 0;
    const int32_t from = std::max(0, w.placed);
    if (from < s_Table.capacity) s_Table.PushRange(from, s_Table.capacity - 1);
    w.active = false;
  }
  return true;
}

// After freeing: remembered sets move up with the generations, and the young survivors are
// promoted and packed when g >= 2 or the swept range was sparse.
void BeginPromotion(int32_t g) {
  g_GC.phase = GC_PHASE_COMPACT;
  if (g >= 2) PromoteRememberedSets(g);
  const CycleWork& w = s_Work;
  const bool sparse =
      w.sweepLength > 0 && (w.survivors == 0 || float(w.sweepLength) / float(w.survivors) > 2.0f);
  if (g >= 2 || sparse) BeginPromotionWalk(g, g >= 2 ? g - 2 : g);
}

void UpdateStatistics(int32_t g, int32_t counter, int32_t collected) {
  GCGeneration& gen = g_GCGenerations[g];
  const int32_t traced = g_GC.tracedCount;
  if (gen.m_LastCollection < 0) {
    gen.m_RefTraced = traced;
    gen.m_RefCollected = collected;
  } else if (counter > gen.m_LastCollection + 1) {
    for (int32_t h = g + 1; h < GC_NUM_GENERATIONS; ++h) {
      if (g_GCGenerations[h].m_LastCollection <= gen.m_LastCollection) continue;
      gen.m_RefTraced = traced;
      gen.m_CollectRatio = traced ? float(collected) / float(traced) : kInitialCollectRatio;
    }
  }
  gen.m_LastCollection = counter;
  gen.m_Traced = traced;
}

// Runs the phases of the cycle in order until the step's time is spent. True when the cycle
// completed in this step.
bool AdvanceCycle(int32_t g, int32_t counter, StepClock& clock) {
  if (g_GC.phase == GC_PHASE_MARK && !MarkPhase(g, clock)) return false;
  if (g_GC.phase == GC_PHASE_SWEEP && !SweepPhase(g, clock)) return false;
  if (g_GC.phase == GC_PHASE_DISPOSE && !DisposePhase(g, clock)) return false;
  if (g_GC.phase == GC_PHASE_FREE) {
    if (!FreePhase(g, clock)) return false;
    BeginPromotion(g);
  }
  if (!MergePhase(clock) || !PromotionPhase(clock)) return false;
  UpdateStatistics(g, counter, s_Work.collected);
  g_GC.state = 0;
  g_GC.phase = GC_PHASE_MARK;
  g_GC.sweepLow = g_GC.sweepEnd = 0;
  g_GC.cycleCompletedThisFrame = true;
  return true;
}

// One step of the cycle collecting generations 0..g.
void CollectStep(int32_t g, int32_t counter, bool forced) {
  GrowMarkBitmap();
  const int64_t stepStart = Time_GetMicroseconds();
  if (g_GC.state == 0 && g >= GC_NUM_GENERATIONS) {
    g_GC.timeFromFrameStart = stepStart - g_GCFrameStartTime;
    return;
  }
  if (g_GC.state == 0) {
    StartCycle(g);
    BeginCyclePace();
  }
  g = g_GC.collecting;
  g_GC.timeFromFrameStart = stepStart - g_GCFrameStartTime;
  // A step on its own, or the first of a frame, sets the frame's budget and the least work that
  // the allocation rate asks for; the frame's further steps go on with what is left of both.
  FrameWork& frame = s_Frame;
  if (!frame.active || frame.steps == 0) {
    frame.deadline = stepStart + StepBudget(stepStart);
    frame.owed = WorkEstimate(g);
    frame.until = std::max(frame.deadline,
                           stepStart + std::max(kFrameShare, g_GC.timeFromFrameStart / kFrameShareOfCeiling));
    // The remembered-set tables put aside are walked for at least as many entries as the sets
    // have taken since the last frame, so that they never pile up.
    const uint32_t remembered = s_Remembered - s_RememberedAtStep;
    s_RememberedAtStep = s_Remembered;
    frame.asideOwed = kAsideLeastWork + int32_t(std::min<uint32_t>(remembered, INT32_MAX / 8)) * 4;
  }
  ++frame.steps;
  const int64_t ceiling = std::min(frame.until, stepStart + kStepCeiling);
  // Each step zeroes a table ahead of need, within a quarter of its ceiling; walks the aside tables,
  // within half of it; then the cycle does its work.
  const int64_t prepareUntil = stepStart + (ceiling - stepStart) / 4;
  StepClock prepareClock(prepareUntil, prepareUntil, 0, false);
  PrepareTables(prepareClock);
  while (ReleaseRun() && !prepareClock.PastDeadline()) {
  }
  StepClock asideClock(frame.deadline, stepStart + (ceiling - stepStart) / 2, frame.asideOwed, forced);
  frame.asideOwed = WalkAllAside(asideClock) ? 0 : std::max(0, frame.asideOwed - asideClock.Units());
  StepClock clock(frame.deadline, ceiling, frame.owed, forced);
  const bool completed = AdvanceCycle(g, counter, clock);
  if (completed) {
    EndCyclePace(g, s_Pace.units + clock.Units());
  } else {
    s_Pace.units += clock.Units();
  }
  frame.owed = std::max(0, frame.owed - clock.Units());
  // Another step of the frame only when this one was cut short by its own ceiling, with work owed
  // (walking or collecting) or budget left: not once the cycle has ended, and not when it waits for
  // the collector thread.
  const int64_t now = Time_GetMicroseconds();
  frame.more = !completed && g_GC.state == 1 && clock.Stopped() && now < frame.until &&
               (frame.owed > 0 || frame.asideOwed > 0 || now < frame.deadline);
  g_GCGenerations[g].m_TraversalTime += now - stepStart;
}

int32_t ChooseAfter(int32_t g) {
  GCGeneration& gen = g_GCGenerations[g];
  if (gen.m_Traced <= kTracedThreshold && gen.m_TraversalTime <= kTraversalThreshold) return 0;
  const float reference = float(gen.m_RefTraced - gen.m_RefCollected);
  const float growth = reference < 1.0f ? 0.0f : float(gen.m_Traced - gen.m_Collected) / reference;
  if (growth > kGrowthLimit) {
    if (g < 3) return g + 1;
    g_GCGenerations[3].m_RefTraced = g_GCGenerations[3].m_Traced;
    return 3;
  }
  if (g <= 2 && gen.m_Traced >= 1) {
    const float r = gen.m_CollectRatio;
    if (r == 0.0f) return g + 1;
    if (r > 0.0f) {
      const float q = float(gen.m_Collected) / float(gen.m_Traced);
      gen.m_CollectRatio = r * kRatioGrowth;
      if (q < kCollectedPerTracedLimit && q / r < kRatioLimit) return g + 1;
    }
  }
  if (g == 1 || g == 2) {
    const int64_t younger = g_GCGenerations[g - 1].m_TraversalTime;
    if (younger >= 1 && float(gen.m_TraversalTime) / float(younger) > kTimeRatioLimit) return g + 1;
  }
  return 0;
}

void ChooseGeneration() {
  if (!g_GCDroppedReferenceHint) return;
  g_GC.nextGeneration = std::max(g_GC.nextGeneration, std::min(g_GC.highestDropped, 2) + 1);
  g_GC.highestDropped = -1;
}

void CompactRememberedSets() {
  for (int32_t g = 0; g < g_GC.nextGeneration && g < GC_NUM_GENERATIONS; ++g) {
    GCObjectSet* set = g_GCGenerations[g].m_pRemembered;
    if (!set || set->capacity <= 16 || set->capacity <= 16 * set->count) continue;
    // A large sparse table is walked into a smaller one over the steps, not rebuilt at once.
    if (set->capacity < kLargeSet)
      set->Compact(16);
    else
      PutAside(g, LiveCapacityFor(set->count));
  }
}

void RunStep(bool forced) {
  const int32_t g = g_GC.state ? g_GC.collecting : g_GC.nextGeneration;
  CollectStep(g, g_GC.counter, forced);
  switch (g_GC.state) {
    case 2:
      g_GC.lastCollected = g;
      ++g_GC.counter;
      g_GC.state = 0;
      break;
    case 1: break;
    default:
      if (g >= GC_NUM_GENERATIONS) break;
      g_GC.lastCollected = g;
      g_GC.nextGeneration = ChooseAfter(g);
      ++g_GC.counter;
      break;
  }
}

// A forced collection does not wait for the cycle in progress: one still finding its garbage is
// abandoned; one that has begun to free it finishes first, since part of its garbage is gone.
void SettleCycleInProgress() {
  if (g_GC.state != 1) return;
  if (g_GC.phase >= GC_PHASE_FREE) {
    const int32_t next = g_GC.nextGeneration;
    RunStep(true);
    g_GC.nextGeneration = next;
    return;
  }
  EndRootWalk();  // the next cycle takes the set as it then stands
  g_GC.state = 0;
  g_GC.phase = GC_PHASE_MARK;
  g_GC.sweepLow = g_GC.sweepEnd = 0;
}

}  // namespace

bool GC_IsCondemned(const CObjectBase* object) {
  if (g_GC.state != 1 || g_GC.phase == GC_PHASE_MARK || g_GC.phase == GC_PHASE_COMPACT || s_Work.disposeCalled)
    return false;
  const int32_t i = object->m_GCIndex;
  if (i < g_GC.sweepLow || i >= g_GC.sweepEnd || i >= s_MarkWords * 32) return false;
  if ((s_MarkBitmap[i >> 5] >> (i & 31)) & 1) return false;
  return CondemnedThisCycle(object, g_GC.collecting);
}

int32_t GC_ChooseNextGeneration(int32_t collected) { return ChooseAfter(collected); }

void GC_Collect(int32_t requested) {
  g_GC.cycleCompletedThisFrame = false;
  s_Frame.more = false;
  if (!g_GCEnabled) return;
  requested = std::min(requested, GC_NUM_GENERATIONS - 1);
  // With automatic collection off only a pending gc_collect request runs.
  if (!g_GCAutoCollect && !g_GC.collectRequested) return;
  const bool forced = requested >= 0 || g_GC.collectRequested;
  if (!forced) {
    if (g_GC.state != 0) {
      RunStep(false);
      return;
    }
    ChooseGeneration();
  } else {
    SettleCycleInProgress();
    g_GC.state = 0;
    g_GC.collectRequested = false;
    if (requested >= 0)
      g_GC.nextGeneration = requested;
    else
      ChooseGeneration();
  }
  CompactRememberedSets();
  RunStep(forced);
}

bool GC_CollectFrameStep(bool first) {
  if (first) {
    s_Frame = FrameWork();
    s_Frame.active = true;
  } else if (!s_Frame.active) {
    return false;
  }
  GC_Collect(-1);
  s_Frame.active = s_Frame.more;
  return s_Frame.more;
}

void GC_CollectFrame() {
  for (bool first = true; GC_CollectFrameStep(first); first = false) {
  }
}

void GC_RequestCollection() {
  g_GC.collectRequested = true;
  g_GC.nextGeneration = 3;
}

void GC_CollectAll() {
  if (!g_GCEnabled || g_GCHeadless) return;
  const bool automatic = g_GCAutoCollect;
  g_GCAutoCollect = true;
  GC_Collect(GC_NUM_GENERATIONS - 1);
  g_GCAutoCollect = automatic;
  if (g_GCThreadedFree) {
    WaitForThread();
    GC_FlushDeferredReleases();
  }
}

namespace {

bool FlushDeferred(StepClock* clock) {
  GCDeferredList& d = s_Deferred;
  for (int32_t kind = 0; kind < GC_NUM_OBJECT_KINDS; ++kind) {
    if (!d.m_ReturnedHead[kind]) continue;
    CObjectBase::SplicePool(kind, d.m_ReturnedHead[kind], d.m_ReturnedTail[kind]);
    d.m_ReturnedHead[kind] = d.m_ReturnedTail[kind] = nullptr;
  }
  while (d.m_ValueCount > 0) {
    const int32_t i = --d.m_ValueCount;
    RValue* cell = d.m_pValues[i];
    switch (cell->kind & KIND_MASK) {
      case VALUE_STRING: RValue_Free(cell); break;
      case VALUE_ARRAY:
        if (ArrayCopyOnWrite && cell->pArray) --cell->pArray->m_RefCount;
        break;
      default: KV_LOG("Invalid rval found in decref list\n"); break;
    }
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = VALUE_UNDEFINED;
    if (d.m_pReturnToPool[i]) d.AddCell(cell);
    if (clock && clock->Spent()) break;
  }
  if (d.m_CellHead) RValuePool_SpliceFreeList(d.m_CellHead, d.m_CellTail, d.m_CellCount);
  d.m_CellHead = d.m_CellTail = nullptr;
  d.m_CellCount = 0;
  return d.m_ValueCount == 0;
}

}  // namespace

void GC_FlushDeferredReleases() { FlushDeferred(nullptr); }

void GC_WaitForThread() { WaitForThread(); }

bool GC_ThreadWorkPending() {
  return s_pThread && (s_ThreadPrepared.state.load(std::memory_order_acquire) == kPrepareAsked ||
                       s_BlocksAsked.load(std::memory_order_relaxed) > 0);
}

// ---- The collector thread ----

namespace {

// The thread's turn of work for the main thread: the objects handed over are freed.
void ServeHandOver() {
  if (!ThreadBusy()) return;
  FreeHandedOver();
  s_Done.fetch_add(1, std::memory_order_release);
}

// The thread's side of the hand-over list's blocks: makes those asked for, each written through.
void MakeAskedBlocks() {
  constexpr size_t kBytes = decltype(s_HandOver)::kBlockBytes;
  for (int32_t n = s_BlocksAsked.exchange(0, std::memory_order_relaxed); n > 0; --n) {
    void* block = KV_ALLOC_NOCLEAR(kBytes);
    if (!block) return;
    memset(block, 0, kBytes);
    void* head = s_ReadyBlocks.load(std::memory_order_relaxed);
    do {
      memcpy(block, &head, sizeof head);
    } while (!s_ReadyBlocks.compare_exchange_weak(head, block, std::memory_order_release, std::memory_order_relaxed));
  }
}

// The thread's side of the preparation: takes the slots asked for zeroed from the system and has
// the system back every page now (large pages where it can), a run at a time, freeing what the
// main thread hands over between two runs: a table of many megabytes takes the system tenths of a
// second to back page by page, which must not hold up the cycle waiting for its garbage to go.
constexpr size_t kPopulateRun = size_t(2) << 20;

void PrepareAskedTable() {
  ThreadPrepared& p = s_ThreadPrepared;
  if (p.state.load(std::memory_order_acquire) != kPrepareAsked) return;
  const size_t bytes = size_t(p.slots) * sizeof(GCObjectSet::Entry);
  char* block = static_cast<char*>(MemoryManager::AllocZeroedPages(bytes, __FILE__, __LINE__));
  if (block) {
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    char* from = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(block) + page - 1) & ~(page - 1));
    char* const end = reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(block + bytes) & ~(page - 1));
    // From 4 MiB the slots are a mapping of their own, which large pages may back whole.
    if (bytes >= (size_t(4) << 20) && end > from) madvise(from, size_t(end - from), MADV_HUGEPAGE);
    // A write of the zero each page already reads backs it. (The system's call that backs a range
    // at once holds the process's mapping lock while it works, and a main thread that maps or
    // unmaps meanwhile would wait for it; a fault holds only its own mapping.)
    for (; from < end; from += std::min(kPopulateRun, size_t(end - from))) {
      const size_t run = std::min(kPopulateRun, size_t(end - from));
      for (size_t at = 0; at < run; at += page) reinterpret_cast<volatile char*>(from)[at] = 0;
      ServeHandOver();
    }
  }
  p.entries = reinterpret_cast<GCObjectSet::Entry*>(block);
  p.state.store(kPrepareReady, std::memory_order_release);
}

void CollectorThreadMain(void* self) {
  Thread* thread = static_cast<Thread*>(self);
  bool first = true, second = false;
  int64_t previousTurnStart = 0;
  double sleep = 0;
  while (!thread->IsTerminateRequested()) {
    const int64_t turnStart = Time_GetMicroseconds();
    const bool busy = ThreadBusy();
    int64_t deadline = 0;
    if (!first) {
      // The rate comes from the game's data: anything outside a sane range (NaN included) must
      // not reach the integer conversion.
      const double rate = g_GameSpeed.GetFPS();
      const int32_t fps = rate >= 2 ? int32_t(std::min(rate, 1000000.0)) : 1;
      const int64_t period = 1000000 / fps;
      const int64_t horizon = std::min({busy ? turnStart - previousTurnStart : period, period, kThreadHorizon});
      deadline = turnStart + horizon;
    }
    if (busy) ServeHandOver();
    FreeThreadReleases();
    MakeAskedBlocks();
    PrepareAskedTable();
    const int64_t now = Time_GetMicroseconds();
    if (!first) {
      s_LastIterationTime.store(now - turnStart);
      const double left = double(deadline - now);
      if (second) {
        sleep = 0;
      } else {
        const double shrunk = kSleepShrink * left;
        sleep = shrunk < sleep ? shrunk : sleep + kSleepAdjust * (left - sleep);
      }
      if (sleep < 0) sleep = 0;
      g_GameSpeed.Sleep(int64_t(sleep));
    }
    second = first;
    first = false;
    previousTurnStart = now;
  }
}

}  // namespace

void GC_StartThread() {
  if (s_pThread) return;
  s_pThread = new Thread();
  if (!s_pThread->Start(CollectorThreadMain, nullptr, "GC Thread")) {
    delete s_pThread;  // freeing stays on the main thread
    s_pThread = nullptr;
  }
}

void GC_StopThread() {
  if (!s_pThread) return;
  WaitForThread();
  s_pThread->RequestTerminate();
  s_pThread->Join();
  delete s_pThread;
  s_pThread = nullptr;
  FreeThreadReleases();
  DiscardThreadPrepared();
  s_BlocksPromised -= s_BlocksAsked.exchange(0, std::memory_order_relaxed);  // blocks it never made
  // The arrays of the thread's last turn waited for its next one: their holders' values are
  // released first, then they go.
  GC_FlushDeferredReleases();
  DeleteCondemnedArrays();
}

// ---- Whole-program operations ----

void GC_ReleaseGlobals() {
  WaitForThread();
  GC_FlushDeferredReleases();
  if (g_GlobalObject) GC_ForgetNewObject(g_GlobalObject);
  g_GlobalObject = nullptr;
  g_pRootObjectContainer = nullptr;
  g_pStructPrototype = nullptr;
  g_pStructObjectPrototype = nullptr;
  g_pFunctionPrototype = nullptr;
  CObjectBase::ForgetClassPrototypes();
}

void GC_Shutdown() {
  SettleCycleInProgress();
  WaitForThread();
  GC_FlushDeferredReleases();
  s_DisposeSlotId = -1;  // the next run numbers its member names afresh
  g_GC.nextGeneration = 0;
  g_GC.counter = 0;
  s_MergeInto = -1;
  // What a raise left on the stack of temporary roots (a load that ended in a script error) is
  // not the next run's: it starts with none.
  s_RootCount = 0;
  EndRootWalk();
  s_Pace = CyclePace();
  s_RegistrationsAtStep = s_Registrations;
  // The spare and prepared tables go: a later collector starts with none.
  while (s_SpareCount > 0) delete s_Spare[--s_SpareCount];
  for (PreparedTable& p : s_Prepared) {
    delete p.set;
    p = PreparedTable();
  }
  DiscardThreadPrepared();
  ReleaseAll();
  for (GCGeneration& gen : g_GCGenerations) {
    if (gen.m_pRemembered) gen.m_pRemembered->Clear();
    AsideTables& aside = s_Aside[&gen - g_GCGenerations];
    for (int32_t i = 0; i < aside.count; ++i) delete aside.items[i].set;
    aside.count = 0;
    GCObjectSet* set = gen.m_pRemembered;
    CObjectBase** roots = gen.m_pRoots;
    const int32_t rootCapacity = gen.m_RootCapacity;
    gen = kFreshGeneration;
    gen.m_pRemembered = set;
    gen.m_pRoots = roots;
    gen.m_RootCapacity = rootCapacity;
  }
}

// ---- Statistics ----

void GC_GetStats(GCStats* stats) {
  const int32_t g = g_GC.lastCollected;
  const bool fresh = g_GC.cycleCompletedThisFrame && g >= 0 && g < GC_NUM_GENERATIONS;
  stats->objectsTouched = fresh ? g_GCGenerations[g].m_Traced : 0;
  stats->objectsCollected = fresh ? g_GCGenerations[g].m_Collected : 0;
  stats->traversalTime = fresh ? g_GCGenerations[g].m_TraversalTime : 0;
  stats->collectionTime = s_LastIterationTime.load();
  stats->gcFrame = g_GC.counter;
  stats->generationCollected = g;
  stats->numGenerations = GC_NUM_GENERATIONS;
  for (int32_t& n : stats->numObjectsInGeneration) n = 0;
  for (int32_t i = 0; i < s_Table.capacity; ++i) {
    const CObjectBase* o = s_Table.entries[i];
    if (o && o->m_Generation >= 0 && o->m_Generation < GC_NUM_GENERATIONS) ++stats->numObjectsInGeneration[o->m_Generation];
  }
}

void GC_MakeStatsStruct(RValue* result) {
  GCStats s;
  GC_GetStats(&s);
  RValue_SetUndefined(result);
  RValue_NewStruct(result);
  InitStructObject(result, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = result->pObj;
  GC_PushRoot(o);
  o->AddReal("objects_touched", s.objectsTouched, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("objects_collected", s.objectsCollected, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddInt64("traversal_time", s.traversalTime, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddInt64("collection_time", s.collectionTime, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("gc_frame", s.gcFrame, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("generation_collected", s.generationCollected, RVALUE_FLAGS_SCRIPT_MEMBER);
  o->AddReal("num_generations", s.numGenerations, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue counts = {{0}, 0, VALUE_UNDEFINED};
  for (int32_t g = GC_NUM_GENERATIONS - 1; g >= 0; --g) {
    RValue n = {{0}, 0, VALUE_REAL};
    n.val = s.numObjectsInGeneration[g];
    RValue_SetIndexed(&counts, &n, o, g);
  }
  o->AddRValue("num_objects_in_generation", &counts, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue_SetUndefined(&counts);
  GC_PopRoots(1);
}

// The debugger names objects by address and may send back one that has since been freed: only a
// pointer that is still an entry of the table is handed back (a walk: debugger requests are rare).
CObjectBase* GC_FindRegistered(const CObjectBase* object) {
  if (!object) return nullptr;
  for (int32_t i = 0; i < s_Table.capacity; ++i)
    if (s_Table.entries[i] == object) return s_Table.entries[i];
  return nullptr;
}
