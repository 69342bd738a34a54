/*
 * Checks script arrays through the cells that hold them: growth, refused indices, reference counts
 * and copying between owners. Tests build a cell with ArrayOf, act on it through the indexed reads
 * and writes, then look straight at the ArrayRef's fields. Globals steer or record the calls, so
 * they are set or cleared around them: g_ArrayOwner decides whether a write shares or copies, and
 * g_IndexError holds the refused index. A write can replace m_Items, or the cell's whole ArrayRef
 * when another owner made it.
 */
#include <gtest/gtest.h>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/RefString.h"
#include "support/ScriptWorld.h"

namespace {

class Arrays : public ScriptWorld {
 protected:
  // A cell holding a new array of the given numbers.
  static RValue ArrayOf(std::initializer_list<double> items) {
    // The cell starts undefined; the first indexed write turns it into an array.
    RValue cell = {{0}, 0, VALUE_UNDEFINED};
    int32_t i = 0;
    for (double d : items) {
      RValue n = Num(d);
      RValue_SetIndexed(&cell, &n, nullptr, i++);
    }
    // With no items the loop never writes, so the empty array is put into the cell by hand. Its
    // one reference then belongs to the cell.
    if (i == 0) {
      cell.pArray = ArrayRef_New();
      cell.kind = VALUE_ARRAY;
    }
    return cell;
  }
  // Reads the block with no check of bounds or kind, so the index must lie inside it and the
  // element must be a number.
  static double At(const RValue& cell, int32_t i) { return cell.pArray->m_Items[i].val; }
  static void ExpectIndexError(int32_t index, int32_t bound) {
    EXPECT_EQ(g_IndexError.flag, 1);
    EXPECT_EQ(g_IndexError.index, index);
    EXPECT_EQ(g_IndexError.index2, 0);
    EXPECT_EQ(g_IndexError.bound, bound);
    EXPECT_EQ(g_IndexError.bound2, -1);
  }
};

// A new array has no block until something is written, yet already counts one reference for its
// creator. The array and its object point at each other.
TEST_F(Arrays, NewArrayIsEmptyCountedAndCollectable) {
  ArrayRef* a = ArrayRef_New();
  EXPECT_EQ(a->m_Length, 0);
  EXPECT_EQ(a->m_Capacity, 0);
  EXPECT_EQ(a->m_Items, nullptr);
  EXPECT_EQ(a->m_RefCount, 1);
  EXPECT_EQ(a->m_Owner, 0);
  ASSERT_NE(a->m_pObject, nullptr);
  EXPECT_EQ(a->m_pObject->m_pArray, a);
  EXPECT_EQ(a->m_pObject->m_Kind, OBJECT_KIND_ARRAY);
  EXPECT_GE(a->m_pObject->m_GCIndex, 0);
}

// Index 5 in an empty array needs 6 cells, and the capacity becomes exactly that. The gap from 0
// to 4 reads as the number 0, not as undefined.
TEST_F(Arrays, WritingPastTheEndGrowsWithZeroedCells) {
  RValue cell = ArrayOf({});
  RValue seven = Num(7);
  RValue_SetIndexed(&cell, &seven, nullptr, 5);
  ArrayRef* a = cell.pArray;
  EXPECT_EQ(a->m_Length, 6);
  EXPECT_EQ(a->m_Capacity, 6);
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(a->m_Items[i].kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(a->m_Items[i].val, 0.0);
  }
  EXPECT_EQ(At(cell, 5), 7.0);
}

// The new capacity is the larger of the cells needed and one and a half times the old room. Index
// 10 needs 11 and 8 * 3 / 2 is 12, so 12 wins; index 20 needs 21 and 12 * 3 / 2 is 18, so 21 wins.
TEST_F(Arrays, GrowByHalfTakesTheLargerCapacity) {
  RValue cell = ArrayOf({0, 1, 2, 3, 4, 5, 6, 7});
  ArrayRef* a = cell.pArray;
  ASSERT_EQ(a->m_Capacity, 8);
  a->m_Flags |= ARRAY_FLAG_GROW_BY_HALF;
  RValue v = Num(1);
  Array_SetElement(&cell, &v, nullptr, 10);
  EXPECT_EQ(a->m_Capacity, 12);
  EXPECT_EQ(a->m_Length, 11);
  Array_SetElement(&cell, &v, nullptr, 20);
  EXPECT_EQ(a->m_Capacity, 21);
}

TEST_F(Arrays, FillingOneElementAtATimeMovesTheCellsOnlyAFewTimes) {
  // Both ways a write grows an array: a whole element stored, and the element reference a
  // nested write takes. Each element appended must not copy the whole array again (n writes
  // would then move n^2 / 2 cells); the length stays exactly what was written.
  constexpr int32_t kN = 20000;
  for (const bool reference : {false, true}) {
    SCOPED_TRACE(reference ? "element reference" : "element store");
    RValue cell = ArrayOf({});
    int32_t moves = 0;
    const RValue* items = nullptr;
    for (int32_t i = 0; i < kN; ++i) {
      RValue n = Num(i);
      if (reference) {
        RValue ref;
        // Taking the reference is enough to grow the array; nothing is written through it. The
        // elements become arrays here, which is why the number check below skips this pass.
        ASSERT_TRUE(RValue_GetIndexed(&ref, &cell, nullptr, i, true, true));
      } else {
        RValue_SetIndexed(&cell, &n, nullptr, i);
      }
      ASSERT_EQ(cell.pArray->m_Length, i + 1);
      moves += cell.pArray->m_Items != items;
      items = cell.pArray->m_Items;
    }
    // Sixteen while the array is small, then some twenty as it grows by half each time; one per
    // element (20,000) when every append copies.
    EXPECT_LE(moves, 40);
    if (!reference) {
      for (int32_t i = 0; i < kN; i += 997) EXPECT_EQ(At(cell, i), double(i));
    }
    RValue_Free(&cell);
  }
}

TEST_F(Arrays, GrowingIntoABlockOfManyMegabytesKeepsTheCellsAndClearsTheRest) {
  // Items past a few megabytes grow into a fresh block. Either way the cells written stay, the
  // new ones read as the number 0 up to the new length, and every cell past the length up to the
  // capacity is cleared, as the interpreter's store one past the end expects. "shrunk first":
  // the cells a shortening released keep reading as undefined once the array grows again.
  struct Case {
    const char* name;
    int32_t filled;       // elements 0..filled-1 hold their index
    int32_t shrunkTo;     // then ScriptArray_Resize to this length (-1: none)
    int32_t index;        // the element written (7) past the end; -1: the first past the room
    bool growByHalf;
  };
  const Case cases[] = {
      {"small to many megabytes at once", 1000, -1, 300000, false},
      {"many megabytes, one past the room, by half", 300000, -1, -1, true},
      {"many megabytes, far past the end", 300000, -1, 1000000, false},
      {"shrunk first", 300000, 200000, 500000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RValue cell = ArrayOf({});
    // Stays valid through the writes below, because growth under the same owner swaps m_Items
    // inside the same ArrayRef.
    ArrayRef* a = cell.pArray;
    if (c.growByHalf) a->m_Flags |= ARRAY_FLAG_GROW_BY_HALF;
    for (int32_t i = 0; i < c.filled; ++i) {
      RValue n = Num(i);
      Array_SetElement(&cell, &n, nullptr, i);
    }
    const int32_t kept = c.shrunkTo >= 0 ? c.shrunkTo : c.filled;
    if (c.shrunkTo >= 0) ScriptArray_Resize(a, c.shrunkTo);
    const int32_t oldCapacity = a->m_Capacity;
    const int32_t index = c.index >= 0 ? c.index : oldCapacity;
    RValue seven = Num(7);
    ASSERT_TRUE(Array_SetElement(&cell, &seven, nullptr, index));
    ASSERT_EQ(a->m_Length, index + 1);
    ASSERT_GT(a->m_Capacity, oldCapacity);
    int32_t wrong = 0;
    // Covers the whole capacity, and the order of the tests matters. In the shrunk case 0 to
    // 199999 keep their index, 200000 to 299999 are undefined as far as the old room reached,
    // 500000 holds 7 and the rest is zero.
    for (int32_t i = 0; i < a->m_Capacity; ++i) {
      const RValue& e = a->m_Items[i];
      if (i < kept) wrong += e.kind != VALUE_REAL || e.val != double(i);
      else if (i < c.filled && i < oldCapacity) wrong += e.kind != VALUE_UNDEFINED;
      else if (i == index) wrong += e.kind != VALUE_REAL || e.val != 7.0;
      else wrong += e.kind != VALUE_REAL || e.v64 != 0;
    }
    EXPECT_EQ(wrong, 0);
    // The write needs only oldCapacity + 1 cells, so the size grown by half must win.
    if (c.growByHalf) { EXPECT_EQ(a->m_Capacity, int64_t(oldCapacity) * 3 / 2); }
    RValue_Free(&cell);
  }
}

TEST_F(Arrays, BadReadsFillTheIndexRecordAndGiveZero) {
  RValue cell = ArrayOf({1, 2, 3});
  for (int32_t index : {-1, 3}) {
    g_IndexError = {};
    RValue result = Str("old");
    RefString* old = result.pRefString;
    EXPECT_FALSE(RValue_GetIndexed(&result, &cell, nullptr, index, false, false));
    ExpectIndexError(index, 3);
    EXPECT_EQ(result.kind, uint32_t(VALUE_REAL));
    EXPECT_EQ(result.val, 0.0);
    // The failed read put 0 over the string without releasing it, so the test gives that reference
    // back itself.
    old->Dec();
  }
  RValue result = Num(9);
  EXPECT_TRUE(RValue_GetIndexed(&result, &cell, nullptr, 1, false, false));
  EXPECT_EQ(result.val, 2.0);
}

TEST_F(Arrays, NegativeWriteIndexWritesNothing) {
  RValue cell = ArrayOf({1, 2});
  RValue v = Num(5);
  EXPECT_FALSE(Array_SetElement(&cell, &v, nullptr, -4));
  ExpectIndexError(-4, 2);
  EXPECT_EQ(cell.pArray->m_Length, 2);
}

// The error is reported before anything is stored, so the outcome depends on whether reporting
// returns. If it does, the 2 still lands; if it throws, index 3 never grows the array.
TEST_F(Arrays, ImmutableArraysReportEveryWrite) {
  RValue cell = ArrayOf({1});
  cell.pArray->m_Flags |= ARRAY_FLAG_IMMUTABLE;
  RValue v = Num(2);
  RValue_SetIndexed(&cell, &v, nullptr, 0);
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Unable to write to immutable array");
  EXPECT_EQ(At(cell, 0), 2.0) << "the write goes on when the error returns";

  ThrowOnError(true);
  EXPECT_THROW(RValue_SetIndexed(&cell, &v, nullptr, 3), RaisedError);
  EXPECT_EQ(cell.pArray->m_Length, 1) << "a thrown error leaves the array unchanged";
}

TEST_F(Arrays, WriteThroughALocalCopiesTheStructsArray) {
  CObjectBase* owner = NewRootedStruct("holder");
  // An array takes its owner from this global when it is made, so it must be set before ArrayOf.
  g_ArrayOwner = ArrayOwnerOf(owner);
  RValue values = ArrayOf({1, 2, 3});
  RValue* member = owner->AddRValue("list", &values, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue_Free(&values);
  ArrayRef* shared = member->pArray;
  EXPECT_EQ(shared->m_Owner, ArrayOwnerOf(owner));

  // Other code (another self) takes a local copy and writes through it.
  CObjectBase* other = NewRootedStruct("other");
  g_ArrayOwner = ArrayOwnerOf(other);
  RValue local = {{0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&local, member);
  EXPECT_EQ(shared->m_RefCount, 2);
  RValue v = Num(99);
  // The array belongs to owner while g_ArrayOwner now names other, so this write copies it first.
  // The local moves to the copy and drops its old reference, which takes shared from 2 back to 1.
  RValue_SetIndexed(&local, &v, other, 1);

  EXPECT_NE(local.pArray, shared);
  EXPECT_EQ(local.pArray->m_Owner, ArrayOwnerOf(other));
  EXPECT_EQ(local.pArray->m_RefCount, 1);
  EXPECT_EQ(At(local, 1), 99.0);
  EXPECT_EQ(shared->m_Items[1].val, 2.0) << "the struct's array must not change";
  EXPECT_EQ(shared->m_RefCount, 1);
  RValue_Free(&local);
}

// Having two holders does not by itself cause a copy. While the owner is unchanged, a write or a
// growing reference through b acts on the array that a holds too.
TEST_F(Arrays, SameOwnerWritesAreSharedByEveryHolder) {
  g_ArrayOwner = 0x10;
  RValue a = ArrayOf({1, 2});
  RValue b = {{0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&b, &a);
  RValue v = Num(5);
  RValue_SetIndexed(&b, &v, nullptr, 0);
  EXPECT_EQ(a.pArray, b.pArray);
  EXPECT_EQ(At(a, 0), 5.0);

  RValue ref = {{0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(RValue_GetIndexed(&ref, &b, nullptr, 4, true, true));
  EXPECT_EQ(a.pArray, b.pArray) << "a nested write by the owner never copies";
  EXPECT_EQ(a.pArray->m_Length, 5);
  RValue_Free(&b);
}

TEST_F(Arrays, NestedWriteCopiesAnArrayOfAnotherOwnerBeforeGrowingIt) {
  g_ArrayOwner = 0x10;
  RValue theirs = ArrayOf({1, 2});
  RValue mine = {{0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&mine, &theirs);
  ArrayRef* original = theirs.pArray;
  RValue* originalItems = original->m_Items;

  g_ArrayOwner = 0x20;
  RValue ref = {{0}, 0, VALUE_UNDEFINED};
  // The copy must come before the growth, or the other owner would see its array go from 2 to 7
  // elements. The reference must then point into the copy's block, not the original's.
  ASSERT_TRUE(RValue_GetIndexed(&ref, &mine, nullptr, 6, true, true));

  EXPECT_EQ(original->m_Length, 2) << "an array owned by another object must never change";
  EXPECT_EQ(original->m_Capacity, 2);
  EXPECT_EQ(original->m_Items, originalItems);
  ASSERT_NE(mine.pArray, original);
  EXPECT_EQ(mine.pArray->m_Owner, 0x20);
  EXPECT_EQ(mine.pArray->m_Length, 7);
  EXPECT_EQ(mine.pArray->m_Items[1].val, 2.0);
  EXPECT_EQ(ref.kind, uint32_t(VALUE_PTR));
  EXPECT_EQ(ref.ptr, &mine.pArray->m_Items[6]);
  EXPECT_EQ(mine.pArray->m_Items[6].kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(g_CurrentElementContainer, mine.pArray->m_pObject);
  RValue_Free(&mine);
}

TEST_F(Arrays, ForWriteReadTurnsTheElementIntoAnArrayReleasingItsContent) {
  RValue cell = ArrayOf({0, 0});
  RValue s = Str("gone");
  RefString* record = s.pRefString;
  record->Inc();  // keep the record readable after the element lets go
  RValue_SetIndexed(&cell, &s, nullptr, 1);
  RValue_Free(&s);
  // Str gave one reference, Inc a second and the element a third; freeing s leaves two.
  EXPECT_EQ(record->m_RefCount, 2);

  // A reference carries the stamp in force when it is made. The stamp is global, so it goes back
  // to 0 at the end.
  g_RefStamp.stamp = 0xABC0;
  RValue ref = {{0}, 0, VALUE_UNDEFINED};
  ASSERT_TRUE(RValue_GetIndexed(&ref, &cell, nullptr, 1, true, false));
  EXPECT_EQ(record->m_RefCount, 1);
  RValue* element = &cell.pArray->m_Items[1];
  EXPECT_EQ(ref.ptr, element);
  EXPECT_EQ(ref.flags, 0xABC0u);
  EXPECT_EQ(element->kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(element->pArray->m_Length, 0);
  record->Dec();
  g_RefStamp.stamp = 0;
}

// The cell and the test hold one reference each; the write gives up the cell's as the array takes
// the string's place.
TEST_F(Arrays, IndexedWriteIntoAStringCellMakesANewArray) {
  RValue cell = Str("x");
  RefString* record = cell.pRefString;
  record->Inc();
  RValue v = Num(3);
  RValue_SetIndexed(&cell, &v, nullptr, 2);
  EXPECT_EQ(record->m_RefCount, 1) << "the string was released";
  record->Dec();
  ASSERT_EQ(cell.kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(cell.pArray->m_Length, 3);
  EXPECT_EQ(At(cell, 2), 3.0);
}

TEST_F(Arrays, IndexedWriteIntoAStructCellDropsTheReference) {
  RValue cell = NewStruct();
  RValue v = Num(1);
  RValue_SetIndexed(&cell, &v, nullptr, 0);
  ASSERT_EQ(cell.kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(At(cell, 0), 1.0);
}

TEST_F(Arrays, WholeValueWritesShareAndNeverCopy) {
  RValue a = ArrayOf({1});
  RValue b = ArrayOf({2});
  // ARRAY_INDEX_NONE replaces the value itself instead of an element, so b now holds the same
  // array as a, which counts both.
  RValue_SetIndexed(&b, &a, nullptr, ARRAY_INDEX_NONE);
  EXPECT_EQ(b.pArray, a.pArray);
  EXPECT_EQ(a.pArray->m_RefCount, 2);
  RValue_Free(&b);
}

TEST_F(Arrays, AnElementWrittenIntoItsOwnArrayFollowsTheMovedBlock) {
  RValue cell = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(cell.pArray->m_Capacity, 8);
  // Make sure the block really moves: the old one is freed and poisoned under the sanitizers.
  RValue* element = &cell.pArray->m_Items[2];
  // The source lies in the very block this write replaces: 1001 cells are needed and there are 8.
  // Its value, 3, must outlive the move.
  Array_SetElement(&cell, element, nullptr, 1000);
  EXPECT_EQ(At(cell, 1000), 3.0);
}

// The cells needed are index + 1, which for INT32_MAX does not fit in an int32_t, so the index has
// to be refused before that sum can wrap. Length and capacity stay at 1.
TEST_F(Arrays, HugeIndicesAreRefusedWithoutOverflow) {
  RValue cell = ArrayOf({1});
  RValue v = Num(2);
  const int32_t tooLarge[] = {INT32_MAX, int32_t(ARRAY_MAX_CELLS), 0x10000000};
  for (int32_t index : tooLarge) {
    g_IndexError = {};
    EXPECT_FALSE(Array_SetElement(&cell, &v, nullptr, index)) << index;
    ExpectIndexError(index, 1);
    RValue ref = {{0}, 0, VALUE_UNDEFINED};
    EXPECT_FALSE(RValue_GetIndexed(&ref, &cell, nullptr, index, true, true)) << index;
    EXPECT_EQ(cell.pArray->m_Length, 1);
    EXPECT_EQ(cell.pArray->m_Capacity, 1);
  }
  // Growing by half alone would get nowhere, as 1 * 3 / 2 is 1 in whole numbers; the 2 cells
  // needed must win.
  cell.pArray->m_Flags |= ARRAY_FLAG_GROW_BY_HALF;
  EXPECT_TRUE(Array_SetElement(&cell, &v, nullptr, 1));
}

// An indexed read of a plain number reports an error, yet returns true and copies the number.
// Array_GetElementPtr gives null for a number, an unset cell or an index equal to the length.
TEST_F(Arrays, NonArrayReadsReportAndCopy) {
  RValue number = Num(4);
  RValue result = {{0}, 0, VALUE_UNDEFINED};
  EXPECT_TRUE(RValue_GetIndexed(&result, &number, nullptr, 0, false, false));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "trying to index a variable which is not an array");
  EXPECT_EQ(result.val, 4.0);

  RValue unset = {{0}, 0, VALUE_UNSET};
  EXPECT_EQ(Array_GetElementPtr(&unset, 0), nullptr);
  EXPECT_EQ(Errors().back(), "ARRAY argument is unset");
  RValue arr = ArrayOf({5, 6});
  EXPECT_EQ(Array_GetElementPtr(&arr, 1), &arr.pArray->m_Items[1]);
  EXPECT_EQ(Array_GetElementPtr(&arr, 2), nullptr);
  EXPECT_EQ(Array_GetElementPtr(&number, 0), nullptr);
}

TEST_F(Arrays, RangeCopyTakesTheSourcesPlace) {
  RValue src = ArrayOf({1, 2, 3, 4});
  RValue s = Str("s");
  RValue_SetIndexed(&src, &s, nullptr, 2);
  // Starts at element 1 and takes 2 of them. The owner is the one passed in, and the string gains
  // a third reference beside s and the source's element.
  ArrayRef* copy = ArrayRef_NewFromRange(src.pArray, 0x77, 1, 2);
  EXPECT_EQ(copy->m_Owner, 0x77);
  EXPECT_EQ(copy->m_Length, 2);
  EXPECT_EQ(copy->m_Capacity, 2);
  EXPECT_EQ(copy->m_Items[0].val, 2.0);
  EXPECT_EQ(copy->m_Items[1].pRefString, s.pRefString);
  EXPECT_EQ(s.pRefString->m_RefCount, 3);
  EXPECT_EQ(src.pArray->m_RefCount, 0) << "the copy replaces one reference to the source";
  EXPECT_EQ(ArrayRef_NewFromRange(nullptr, 0, 0, ARRAY_COUNT_ALL), nullptr);
  // The source can still be read although its count fell to 0: the range copy lowers the count
  // without freeing the array.
  ArrayRef* all = ArrayRef_NewFromRange(src.pArray, 0, 0, ARRAY_COUNT_ALL);
  EXPECT_EQ(all->m_Length, 4);
  RValue_Free(&s);
}

}  // namespace
