/*
 * Checks that trimming the object pools keeps to a time budget, using a fake clock that moves 100
 * µs at each read. Fill stocks a pool, DestroyPoolsWithin empties it, and the number of clock
 * reads shows how often the budget was checked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foundation/values/ObjectBase.h"
#include "support/ScriptWorld.h"

namespace {

int g_ClockReads = 0;
int64_t FakeClock() { return ++g_ClockReads * 100; }  // every read 100 µs later

class PoolTrim : public ScriptWorld {
 protected:
  static int Pooled(int32_t kind) {
    int n = 0;
    for (CObjectBase* o = CObjectBase::PoolHead(kind); o; o = o->m_pPoolNext) ++n;
    return n;
  }
  static void Fill(int32_t kind, int count) {
    // All objects are allocated before the first is recycled; otherwise each Alloc would take back
    // the one just pooled and the pool would never hold more than one.
    std::vector<CObjectBase*> objects;
    for (int i = 0; i < count; ++i) objects.push_back(CObjectBase::Alloc(2, VALUE_UNSET, kind));
    for (CObjectBase* o : objects) CObjectBase::Recycle(o, false);
  }
};

TEST_F(PoolTrim, TheClockIsReadAfterEveryEightAndTheRestStaysPooled) {
  CObjectBase::DestroyPools();
  Fill(OBJECT_KIND_STRUCT, 20);
  Fill(OBJECT_KIND_ACCESSOR_PAIR, 3);
  g_ClockReads = 0;
  CObjectBase::DestroyPoolsWithin(0, 150, FakeClock);  // reads at 8 (100 µs) and 16 (200 µs: over)
  EXPECT_EQ(g_ClockReads, 2);
  EXPECT_EQ(Pooled(OBJECT_KIND_STRUCT), 4);
  // The trimmed list must stay well linked: its new head has no predecessor.
  EXPECT_EQ(CObjectBase::PoolHead(OBJECT_KIND_STRUCT)->m_pPoolPrev, nullptr);
  EXPECT_EQ(Pooled(OBJECT_KIND_ACCESSOR_PAIR), 3) << "later kinds wait for the next frame";

  g_ClockReads = 0;
  CObjectBase::DestroyPoolsWithin(0, 1'000'000, FakeClock);
  EXPECT_EQ(Pooled(OBJECT_KIND_STRUCT), 0);
  EXPECT_EQ(Pooled(OBJECT_KIND_ACCESSOR_PAIR), 0);
  EXPECT_EQ(g_ClockReads, 0) << "no pool reached eight objects";
}

}  // namespace
