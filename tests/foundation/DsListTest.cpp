/*
 * Checks DsList through its methods and its raw cells: indexing, reference counts, growth,
 * ordering, copying, nested containers and its tie to the collector. The plain cases build a list
 * on the stack, change it, then compare the numbers read back, or a text's m_RefCount, with a
 * total worked out by hand. Cases about nesting put their containers in the global handle tables
 * instead, because a mark inside a value names another container by its table index. Messages
 * raised for bad input are gathered by the fixture and compared word for word.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/text/Random.h"

namespace {

class Lists : public DsWorld {
 protected:
  // Reads val whatever the kind is, so a test that cares about the kind has to check it
  // separately.
  static std::vector<double> Numbers(const DsList& list) {
    std::vector<double> out;
    for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.GetItem(i)->val);
    return out;
  }
  static void AddNumbers(DsList& list, std::initializer_list<double> values) {
    for (double d : values) {
      const RValue v = Num(d);
      list.Add(&v);
    }
  }
  // A list in the handle table; its index.
  static int32_t NewTableList() {
    // The lock is held while the table changes. From then on the table keeps the list, and
    // DsList_Destroy with the returned index ends it.
    DsMutexLock lock;
    return g_DsLists.Add(new DsList());
  }
  static int32_t NewTableMap() {
    DsMutexLock lock;
    return g_DsMaps.Add(new DsMap());
  }
};

TEST_F(Lists, SetBeyondTheEndFillsWithZero) {
  DsList list;
  const RValue v = Num(7);
  list.Set(5, &v);
  ASSERT_EQ(list.GetCount(), 6);
  // Numbers looks at val alone, so the kind of the filler cells is checked here: they are real
  // zeros, not undefined.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list.GetItem(i)->kind, uint32_t(VALUE_REAL)) << i;
  EXPECT_EQ(Numbers(list), (std::vector<double>{0, 0, 0, 0, 0, 7}));
  EXPECT_EQ(list.GetItem(6), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST_F(Lists, SetGivesTheOldValueAndRaisesOnNegativeIndex) {
  DsList list;
  AddNumbers(list, {1, 2});
  RValue old = Undefined();
  const RValue v = Num(9);
  EXPECT_EQ(list.Set(1, &v, &old), &old);
  EXPECT_EQ(old.val, 2);
  // A refused Set returns null instead of the pointer given for the old value, and the items stay
  // as the previous call left them.
  EXPECT_EQ(list.Set(-3, &v, &old), nullptr);
  EXPECT_EQ(Errors(), std::vector<std::string>{"DS_LIST index is negative (-3)\n"});
  EXPECT_EQ(Numbers(list), (std::vector<double>{1, 9}));
}

TEST_F(Lists, InsertAtTheCountAppendsAndBeyondDoesNothing) {
  DsList list;
  AddNumbers(list, {1, 2});
  const RValue v = Num(3), w = Num(0);
  // With two items, index 2 equals the count and appends the 3. Index 4 is then past the count of
  // 3 and -1 lies before the start, so both are ignored. Index 0 shifts the rest up.
  list.Insert(2, &v);
  list.Insert(4, &v);
  list.Insert(-1, &v);
  list.Insert(0, &w);
  EXPECT_EQ(Numbers(list), (std::vector<double>{0, 1, 2, 3}));
}

TEST_F(Lists, DeleteLeavesTheVacatedCellZero) {
  DsList list;
  Held s{Str("gone")};
  list.Add(&s.v);
  AddNumbers(list, {5});
  // One reference belongs to s, the other was taken by Add.
  EXPECT_EQ(s.v.pRefString->m_RefCount, 2);
  // Removes the text and moves the 5 down to index 0, where the next call removes it. The third
  // call meets an empty list and must change nothing.
  list.Delete(0);
  EXPECT_EQ(s.v.pRefString->m_RefCount, 1);
  list.Delete(0);
  list.Delete(0);
  EXPECT_EQ(list.GetCount(), 0);
  // GetItem gives null past the count, so the vacated cells are read directly. They must not keep
  // a stale pointer to the released text.
  EXPECT_EQ(list.m_pCells[0].kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(list.m_pCells[0].val, 0);
  EXPECT_EQ(list.m_pCells[1].val, 0);
}

TEST_F(Lists, ReplaceOutOfRangeRaises) {
  DsList list;
  AddNumbers(list, {1});
  const RValue v = Num(4);
  list.Replace(0, &v);
  // Index 1 equals the count. Set would grow the list here; Replace raises the message and leaves
  // one item.
  list.Replace(1, &v);
  EXPECT_EQ(Numbers(list), std::vector<double>{4});
  EXPECT_EQ(Errors(), std::vector<std::string>{"ds_list_replace :: Trying to access an out-of-bounds index [| 1]"});
}

TEST_F(Lists, ItemsHoldOneReferenceEach) {
  Held s{Str("shared")};
  {
    DsList list;
    list.Add(&s.v);
    list.Add(&s.v);
    list.Add(list.GetItem(0));  // a value from the list itself, across a growth
    // Capacity goes 16, 32, 48 on the way to 43 items, so the argument sometimes points into cells
    // that Add has to move. The value must be taken before the old cells go.
    for (int i = 0; i < 40; ++i) list.Add(list.GetItem(0));
    // One reference from s, two from the plain adds, one from the add out of the list and 40 from
    // the loop make 44.
    EXPECT_EQ(s.v.pRefString->m_RefCount, 44);
    const RValue n = Num(1);
    list.Set(0, &n);
    // Replacing a cell with itself must leave the count as it is, so only the Set above lowers 44
    // to 43.
    list.Replace(1, list.GetItem(1));
    EXPECT_EQ(s.v.pRefString->m_RefCount, 43);
  }
  EXPECT_EQ(s.v.pRefString->m_RefCount, 1);
}

TEST_F(Lists, GrowthStepIsSixteenThenAnEighth) {
  DsList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 300; ++i) {
    AddNumbers(list, {double(i)});
    if (capacities.empty() || capacities.back() != list.m_Capacity) capacities.push_back(list.m_Capacity);
  }
  // The step is the larger of 16 and an eighth of the capacity, rounded down: 128 + 16 = 144, 144
  // + 18 = 162, 162 + 20 = 182. The last entry, 325, is the first that holds 300 items.
  EXPECT_EQ(capacities, (std::vector<int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204, 229, 257, 289, 325}));
}

TEST_F(Lists, FindIndexUsesTheDsPrecision) {
  DsList list;
  AddNumbers(list, {3, 1, 1});
  // The two differ from 1 by 1e-9 and 1e-5, and the tolerance lies between. Of the two equal items
  // the lower index is given.
  const RValue close = Num(1.000000001), far = Num(1.00001);
  EXPECT_EQ(list.FindIndex(&close), 1);
  EXPECT_EQ(list.FindIndex(&far), -1);
}

TEST_F(Lists, SortBothWaysAndSurvivesIncomparableValues) {
  DsList list;
  list.Sort(true);
  AddNumbers(list, {3, 1, 2});
  list.Sort(false);
  EXPECT_EQ(Numbers(list), (std::vector<double>{3, 2, 1}));
  list.Sort(true);
  EXPECT_EQ(Numbers(list), (std::vector<double>{1, 2, 3}));

  // NaN counts as less against everything, both ways: no strict order exists, the sort must
  // still end with every item in place once.
  DsList mixed;
  // The multiples of 7 from 0 to 497 give 72 NaNs. The other values repeat, as (i * 37) % 101 has
  // only 101 results. The undefined added below makes 501 items.
  for (int i = 0; i < 500; ++i) AddNumbers(mixed, {i % 7 == 0 ? NAN : double((i * 37) % 101)});
  const RValue u = Undefined();
  mixed.Add(&u);
  mixed.Sort(true);
  ASSERT_EQ(mixed.GetCount(), 501);
  int nans = 0, undefs = 0;
  for (int i = 0; i < mixed.GetCount(); ++i) {
    nans += (mixed.GetItem(i)->kind == VALUE_REAL && std::isnan(mixed.GetItem(i)->val));
    undefs += mixed.GetItem(i)->kind == VALUE_UNDEFINED;
  }
  EXPECT_EQ(nans, 72);
  EXPECT_EQ(undefs, 1);
}

TEST_F(Lists, SortOrdersTextAndKeepsReferences) {
  DsList list;
  Held b{Str("b")}, a{Str("a")}, c{Str("c")};
  for (const RValue* v : std::initializer_list<const RValue*>{&b.v, &a.v, &c.v}) list.Add(v);
  list.Sort(true);
  EXPECT_EQ(Text(list.GetItem(0)) + Text(list.GetItem(1)) + Text(list.GetItem(2)), "abc");
  // Sorting moves cells without taking or dropping references, so a and the list still hold one
  // each.
  EXPECT_EQ(a.v.pRefString->m_RefCount, 2);
}

TEST_F(Lists, ShuffleKeepsTheItems) {
  // A fixed seed makes the shuffle repeatable, so the last check cannot fail now and then on a
  // shuffle that happens to leave the items in order.
  Random_Seed(42);
  DsList list;
  for (int i = 0; i < 50; ++i) AddNumbers(list, {double(i)});
  list.Shuffle();
  std::vector<double> items = Numbers(list);
  std::vector<double> sorted = items;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sorted[size_t(i)], i);
  EXPECT_FALSE(std::is_sorted(items.begin(), items.end()));
}

TEST_F(Lists, CopyTakesItemsCapacityAndMarks) {
  DsList source, copy;
  Held s{Str("x")};
  source.Add(&s.v);
  const RValue marked = Marked(KIND_MARK_MAP, 0);
  source.Add(&marked);
  AddNumbers(copy, {1, 2, 3, 4});
  copy.Copy(&source);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.m_Capacity, source.m_Capacity);
  EXPECT_EQ(Text(copy.GetItem(0)), "x");
  EXPECT_EQ(copy.GetItem(1)->kind, VALUE_REAL | KIND_MARK_MAP);
  // s, source and copy hold one reference each. Copying from null further down empties the copy
  // and brings this back to 2.
  EXPECT_EQ(s.v.pRefString->m_RefCount, 3);
  // Copying a list onto itself must not clear it first, or there would be nothing left to copy.
  copy.Copy(&copy);
  EXPECT_EQ(copy.GetCount(), 2);
  copy.Copy(nullptr);
  EXPECT_EQ(copy.GetCount(), 0);
  EXPECT_EQ(s.v.pRefString->m_RefCount, 2);
}

// ---- Nested containers ----

TEST_F(Lists, ClearingDestroysMarkedContainersOnce) {
  const int32_t nested = NewTableMap();
  const int32_t l1 = NewTableList(), l2 = NewTableList();
  // Both lists get the same mark, so the map's index is met twice although the map can be
  // destroyed only once.
  const RValue mark = Marked(KIND_MARK_MAP, nested);
  g_DsLists.Get(l1)->Add(&mark);
  g_DsLists.Get(l2)->Add(&mark);
  EXPECT_TRUE(DsList_Destroy(l1));
  EXPECT_EQ(g_DsMaps.Get(nested), nullptr);
  EXPECT_TRUE(DsList_Destroy(l2));  // its mark finds an empty slot
  EXPECT_EQ(g_DsLists.Get(l2), nullptr);
  EXPECT_FALSE(DsList_Destroy(l2));
}

TEST_F(Lists, AListMarkedWithItsOwnIndexSurvivesItsClear) {
  const int32_t self = NewTableList();
  DsList* list = g_DsLists.Get(self);
  const RValue mark = Marked(KIND_MARK_LIST, self);
  list->Add(&mark);
  // The mark leads back to the list being cleared. Destroying it would free the object this method
  // runs on, so the list keeps its slot and loses only its items.
  list->DestroyNested();
  EXPECT_EQ(g_DsLists.Get(self), list);
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(Lists, CyclesAndChainsOfMarkedContainersAreDestroyedWithoutRecursion) {
  // list A -> map B -> list A (a cycle), and a chain of 20000 lists each marking the next.
  const int32_t a = NewTableList(), b = NewTableMap();
  const RValue toB = Marked(KIND_MARK_MAP, b), toA = Marked(KIND_MARK_LIST, a), key = Num(0);
  g_DsLists.Get(a)->Add(&toB);
  g_DsMaps.Get(b)->Add(&key, &toA);
  std::vector<int32_t> chain;
  for (int i = 0; i < 20000; ++i) chain.push_back(NewTableList());
  // Stops one short: the last list marks nothing and ends the chain.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    const RValue next = Marked(KIND_MARK_LIST, chain[i + 1]);
    g_DsLists.Get(chain[i])->Add(&next);
  }
  const RValue toChain = Marked(KIND_MARK_LIST, chain[0]), key2 = Num(1);
  g_DsMaps.Get(b)->Add(&key2, &toChain);

  // This one call has to reach map b and, through it, both the way back to a and the whole chain.
  // With a nested call for each link, 20000 links could exhaust the stack.
  EXPECT_TRUE(DsList_Destroy(a));
  EXPECT_EQ(g_DsMaps.Get(b), nullptr);
  for (int32_t i : chain) ASSERT_EQ(g_DsLists.Get(i), nullptr) << i;
}

TEST_F(Lists, MarksNamingNothingAreIgnored) {
  DsList list;
  Held text{Str("not a number")};
  text.v.kind |= KIND_MARK_LIST;
  const RValue outside = Marked(KIND_MARK_MAP, 1000), negative = Marked(KIND_MARK_LIST, -1);
  for (const RValue* v : std::initializer_list<const RValue*>{&text.v, &outside, &negative}) list.Add(v);
  // The list has its own marked copy by now. The local kind is restored so that the holder
  // releases its reference as an ordinary text.
  text.v.kind = VALUE_STRING;
  list.DestroyNested();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(text.v.pRefString->m_RefCount, 1);
}

// ---- The collector ----

TEST_F(Lists, StoredStructsLiveWhileTheListHoldsThem) {
  DsList list;
  RValue s = NewStruct();
  CObjectBase* object = s.pObj;
  list.Add(&s);
  ASSERT_NE(list.m_pObject, nullptr);
  EXPECT_EQ(list.m_pObject->m_Kind, OBJECT_KIND_CONTAINER);
  EXPECT_EQ(list.m_pObject->m_ContainerType, DS_TYPE_LIST);
  CollectAll();
  EXPECT_GE(object->m_GCIndex, 0) << "the struct went while the list held it";
  // Kept aside because DestroyNested clears m_pObject. The object is only detached at that point,
  // so its type can still be read.
  DsContainerObject* holder = list.m_pObject;
  list.DestroyNested();
  EXPECT_EQ(list.m_pObject, nullptr);
  EXPECT_EQ(holder->m_ContainerType, DS_TYPE_DETACHED);
  CollectAll();
  EXPECT_LT(object->m_GCIndex, 0);
}

TEST_F(Lists, NumbersAndTextsNeedNoCollectorObject) {
  DsList list;
  Held s{Str("t")};
  list.Add(&s.v);
  AddNumbers(list, {1});
  EXPECT_EQ(list.m_pObject, nullptr);
}

}  // namespace
