/*
 * Tests the life of script objects: allocation, members, prototypes, accessors, weak references,
 * recycling and collection. Members live in cells from RValuePool, reached through a map that an
 * object gets with its first member. Recycling returns the cells to the pool and, for some kinds,
 * keeps the object itself for the next Alloc. Tests that need an object to survive a collection
 * root it first, and drop that root by overwriting the global member. Several tests set
 * generations, kinds or global hooks by hand and put them back at the end, because that state is
 * shared with the collector or with later tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/values/RefString.h"
#include "foundation/values/WeakRef.h"
#include "support/ScriptWorld.h"

namespace {

class Objects : public ScriptWorld {
 protected:
  static int32_t Id(const char* name) { return TestNames_FindAlloc(name); }
};

// A new object is already registered with the collector, which a GC index of 0 or more shows, but
// it has no member map until the first member is added.
TEST_F(Objects, ConstructionState) {
  CObjectBase* o = NewStruct().pObj;
  EXPECT_EQ(o->m_Kind, OBJECT_KIND_STRUCT);
  EXPECT_EQ(o->m_Flags, OBJECT_FLAG_EXTENSIBLE);
  EXPECT_EQ(o->m_SlotCountHint, uint32_t(g_DefaultStructSlotCount));
  EXPECT_EQ(o->m_DefaultMemberKind, int32_t(VALUE_UNSET));
  EXPECT_EQ(o->m_Generation, 0);
  EXPECT_EQ(o->m_CreationStamp, g_GC.stamp);
  EXPECT_GE(o->m_GCIndex, 0);
  EXPECT_EQ(o->m_pMembers, nullptr);
}

TEST_F(Objects, RecycledStructComesBackFromThePool) {
  for (bool keepSmallMap : {false, true}) {
    CObjectBase* o = CObjectBase::Alloc(2, VALUE_UNSET, OBJECT_KIND_STRUCT);
    o->AddReal("a", 1, 7);
    // The generation here and the stamp below are changed so that a reused object with stale
    // values would fail the checks.
    o->m_Generation = 2;
    CObjectBase::Recycle(o, keepSmallMap);
    EXPECT_EQ(o->m_GCIndex, -1);
    EXPECT_EQ(CObjectBase::PoolHead(OBJECT_KIND_STRUCT), o);

    ++g_GC.stamp;
    CObjectBase* again = CObjectBase::Alloc(5, VALUE_UNSET, OBJECT_KIND_STRUCT);
    EXPECT_EQ(again, o);
    EXPECT_EQ(again->m_Generation, 0);
    EXPECT_EQ(again->m_CreationStamp, g_GC.stamp);
    EXPECT_EQ(again->m_CapacityHint, 5u);
    EXPECT_GE(again->m_GCIndex, 0);
    if (keepSmallMap) {
      ASSERT_NE(again->m_pMembers, nullptr) << "an emptied map of capacity 8 stays";
      EXPECT_EQ(again->m_pMembers->capacity, 8);
      EXPECT_EQ(again->m_pMembers->count, 0);
    } else {
      EXPECT_EQ(again->m_pMembers, nullptr);
    }
    // Whether the map was kept or not, members of the former life must be gone.
    EXPECT_EQ(again->FindMember("a"), nullptr);
  }
}

TEST_F(Objects, OnlyStructsAccessorPairsAndPropertiesArePooled) {
  for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind)
    EXPECT_EQ(ObjectKindIsPooled(kind), kind == 0 || kind == 2 || kind == 4) << kind;
  // A kind that is not pooled leaves its pool head null; the pointer must not be used after
  // Recycle.
  CObjectBase* holder = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
  CObjectBase::Recycle(holder, false);  // deleted, not pooled
  EXPECT_EQ(CObjectBase::PoolHead(OBJECT_KIND_PROTOTYPE), nullptr);
  RValue m = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewMethodObject(&m);
  CObjectBase::Recycle(m.pObj, true);
  EXPECT_EQ(CObjectBase::PoolHead(OBJECT_KIND_METHOD), nullptr);
}

TEST_F(Objects, LookupsWalkThePrototypeButCreateInTheObject) {
  CObjectBase* proto = NewRootedStruct("proto");
  CObjectBase* o = NewRootedStruct("o");
  o->m_pPrototype = proto;
  RValue* inherited = proto->AddReal("shared", 4, 7);

  // The very cell of the prototype is returned, not a copy, so a write through it would change the
  // prototype.
  EXPECT_EQ(o->GetSlotRef(Id("shared")), inherited);
  EXPECT_EQ(o->FindSlot(Id("shared")), nullptr) << "no own member was made";

  // A name found nowhere gets an unset cell in the object itself. HasMember does not count such a
  // cell as a member, although FindSlot finds it.
  RValue* made = o->GetSlotRef(Id("nowhere"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->kind, uint32_t(VALUE_UNSET));
  EXPECT_EQ(o->FindSlot(Id("nowhere")), made);
  EXPECT_EQ(proto->FindSlot(Id("nowhere")), nullptr);
  EXPECT_FALSE(o->HasMember("nowhere"));
  EXPECT_EQ(o->FindMember("never named"), nullptr);
  EXPECT_EQ(TestNames_Find("never named"), -1) << "FindMember makes no id";
}

// Getter used by several tests. It reads from self, so on an inherited accessor the result shows
// which object was passed. The object must have a member called base, since the lookup is used
// unchecked.
void ReadTwice(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  RValue_SetUndefined(result);
  result->val = 2.0 * self->FindMember("base")->val;
  result->kind = VALUE_REAL;
}

TEST_F(Objects, AccessorMembersReadThroughTheirGetterOnlyInGetSlotRef) {
  CObjectBase* o = NewRootedStruct("o");
  o->AddReal("base", 21, 7);
  // The returned cell holds the accessor, not a value. GetSlotRef runs the getter and hands back
  // another cell with 2 * 21 = 42, while the own-slot lookups give the accessor cell itself.
  RValue* raw = o->AddProperty("twice", true, ReadTwice, nullptr, 0);
  ASSERT_TRUE(RValue_HoldsPropertyAccessor(raw));

  RValue* read = o->GetSlotRef(Id("twice"));
  EXPECT_NE(read, raw);
  EXPECT_EQ(read->kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(read->val, 42.0);
  EXPECT_EQ(o->GetOwnSlotRef(Id("twice")), raw);
  EXPECT_EQ(o->FindSlot(Id("twice")), raw);
}

TEST_F(Objects, TypedSettersStoreKindPayloadAndFlags) {
  CObjectBase* o = NewRootedStruct("o");
  CObjectBase* child = NewStruct().pObj;
  RValue* c;
  c = o->AddBool("b", 1, 3);
  EXPECT_EQ(c->kind, uint32_t(VALUE_BOOL));
  EXPECT_EQ(c->val, 1.0);
  EXPECT_EQ(c->flags, 3u);
  // A plain int is stored as a real; the 64-bit setter below keeps its own kind, so large values
  // stay exact integers.
  c = o->AddInt("i", -5, 0);
  EXPECT_EQ(c->kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(c->val, -5.0);
  c = o->AddInt64ById(Id("l"), int64_t(1) << 40, 7);
  EXPECT_EQ(c->kind, uint32_t(VALUE_INT64));
  EXPECT_EQ(c->v64, int64_t(1) << 40);
  c = o->AddRef("r", MakeReferenceHandle(REFID_BUFFER, 3), 0);
  EXPECT_EQ(c->kind, uint32_t(VALUE_REF));
  EXPECT_EQ(ReferenceHandle_Index(c->v64), 3);
  c = o->AddPtr("p", o, 0);
  EXPECT_EQ(c->kind, uint32_t(VALUE_PTR));
  EXPECT_EQ(c->ptr, o);
  c = o->AddObject("o", child, 7);
  EXPECT_EQ(c->kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(c->pObj, child);
  c = o->AddString("s", "text", 7);
  EXPECT_STREQ(RValue_GetString(c), "text");

  // Overwriting releases the old counted value.
  RefString* record = c->pRefString;
  // The extra count keeps the record alive past the overwrite. It goes from 2 to 1 when the member
  // lets go, and the final Dec releases the last hold.
  record->Inc();
  o->AddReal("s", 1.5, 0);
  EXPECT_EQ(record->m_RefCount, 1);
  record->Dec();

  // Without this flag the setters return null for existing members as well as new ones, so the
  // earlier 1.5 remains.
  o->m_Flags &= ~OBJECT_FLAG_EXTENSIBLE;
  EXPECT_EQ(o->AddReal("new", 1, 7), nullptr);
  EXPECT_EQ(o->AddReal("s", 2, 7), nullptr) << "nothing changes on a sealed object";
  EXPECT_EQ(o->FindMember("s")->val, 1.5);
}

TEST_F(Objects, AddRValueCopiesWithTheObjectAsContainer) {
  CObjectBase* old = NewRootedStruct("old");
  // The container is made older than the value stored in it. Such a reference has to be
  // remembered, because a collection of the young generation alone would not visit the old object.
  old->m_Generation = 2;
  CObjectBase* young = NewStruct().pObj;
  RValue v = {{0}, 5, VALUE_OBJECT};
  v.pObj = young;
  RValue* cell = old->AddRValue("child", &v, 7);
  EXPECT_EQ(cell->pObj, young);
  // The flags come from the argument, 7, and not from the source value, which carries 5.
  EXPECT_EQ(cell->flags, 7u);
  EXPECT_TRUE(young->m_Flags & OBJECT_FLAG_REMEMBERED) << "the copy's write barrier saw the object as container";
  EXPECT_NE(g_GCGenerations[0].m_pRemembered->Find(young), nullptr);

  // Overwriting a member records the generation of the object it let go. The field is reset to -1
  // first, so the 1 can come only from this write.
  g_GC.highestDropped = -1;
  young->m_Generation = 1;
  old->AddRValue("child", &g_undefinedRV, 7);
  EXPECT_EQ(g_GC.highestDropped, 1);
  // Both generations were set by hand, so they go back to 0 before the fixture ends.
  young->m_Generation = 0;
  old->m_Generation = 0;
}

TEST_F(Objects, MemberMapsGrowAndNeverShrink) {
  CObjectBase* o = NewStruct().pObj;
  const char* names[] = {"m0", "m1", "m2", "m3", "m4", "m5"};
  // Five members still fit a capacity of 8; the sixth doubles it to 16. The values are then read
  // again, because growing must carry each entry over.
  for (int i = 0; i < 5; ++i) o->AddInt(names[i], i, 7);
  EXPECT_EQ(o->m_pMembers->capacity, 8);
  o->AddInt(names[5], 5, 7);
  EXPECT_EQ(o->m_pMembers->capacity, 16);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(o->FindMember(names[i])->val, double(i));
  // Even with the request to keep the map, one that has grown is dropped, unlike the map of
  // capacity 8 in the pooling test above.
  CObjectBase::Recycle(o, true);
  EXPECT_EQ(o->m_pMembers, nullptr) << "a map grown past 8 is not kept by the pool";
}

TEST_F(Objects, ReleasedCellsGoBackToTheGlobalFreeList) {
  CObjectBase* o = NewStruct().pObj;
  o->AddInt("x", 1, 7);
  RValue* cell = o->FindMember("x");
  // Counted while the cell of x is still in use, so releasing that one member adds exactly one.
  const int32_t before = RValuePool_GlobalFreeCount();
  CObjectBase::Recycle(o, false);
  EXPECT_EQ(RValuePool_GlobalFreeCount(), before + 1);
  EXPECT_EQ(RValuePool_AllocCell(), cell) << "the global free list is used first";
  // The cell was taken straight from the pool and belongs to no object, so it is given back by
  // hand.
  RValuePool_FreeCell(cell);
}

TEST(RValuePoolBlocks, FirstCellIsTheLastOfTheBlockAndFreeCellsAreChecked) {
  // A pool of its own keeps the counts free of cells that other tests hold.
  static RValuePool* const pool = new RValuePool();  // blocks are never given back
  auto* first = static_cast<RValue*>(pool->Alloc());
  EXPECT_EQ(pool->GetCounts().used, 1);
  EXPECT_EQ(pool->GetCounts().free, int32_t(RValuePool::kCellsPerBlock) - 1);
  auto* second = static_cast<RValue*>(pool->Alloc());
  EXPECT_EQ(second, first - 1) << "cells are handed out from the top of the block down";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 16, 0u);
  // The free-list link takes the first 8 bytes of a cell, so the fill is still visible from byte 8
  // on.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(first)[8], 0x78) << "a fresh block is filled with 'x'";
  EXPECT_TRUE(pool->Free(second));
  RValue outside;
  // An address that lies in none of the blocks is refused, and the free count does not change.
  EXPECT_FALSE(pool->Free(&outside));
  pool->CheckFreeList();
  EXPECT_EQ(pool->GetCounts().free, int32_t(RValuePool::kCellsPerBlock) - 1);
  EXPECT_EQ(pool->GetFreeBytes(), uint64_t(RValuePool::kCellsPerBlock - 1) * 16);
}

// A block's cells are written as the free list reaches them, some at a time: every one of a whole
// block, past each batch, reads as the block was filled whole (the fill and a link to the cell
// below), and the free list checks out with cells freed back in the middle of the run.
TEST(RValuePoolBlocks, EveryCellOfABlockReadsAsFilledWhole) {
  static RValuePool* const pool = new RValuePool();
  std::vector<RValue*> cells;
  for (uint32_t i = 0; i < RValuePool::kCellsPerBlock; ++i) {
    cells.push_back(static_cast<RValue*>(pool->Alloc()));
    // Index 1023 is the 1024th cell handed out. Freeing 500 and then 1023 puts 1023 at the head,
    // so the two come back in reverse order and the vector still matches the pool.
    if (i == 1100) {  // past the first batch, the lowest of which is freed again
      pool->CheckFreeList();
      EXPECT_TRUE(pool->Free(cells[500]));
      EXPECT_TRUE(pool->Free(cells[1023]));
      pool->CheckFreeList();
      ASSERT_EQ(pool->Alloc(), cells[1023]);
      ASSERT_EQ(pool->Alloc(), cells[500]);
    }
  }
  for (uint32_t i = 1; i < cells.size(); ++i) {
    ASSERT_EQ(cells[i], cells[i - 1] - 1) << i;
    const auto* bytes = reinterpret_cast<const uint8_t*>(cells[i]);
    // The cells at 500 and 1023 were relinked when they were freed, so their links no longer point
    // to the neighbour below. The last cell has no neighbour and is checked after the loop.
    if (i + 1 < cells.size() && i != 500 && i != 1023) {
      ASSERT_EQ(RValuePool_NextFree(cells[i]), cells[i] - 1) << i;
    }
    ASSERT_TRUE(std::all_of(bytes + 8, bytes + 16, [](uint8_t b) { return b == 'x'; })) << i;
  }
  EXPECT_EQ(RValuePool_NextFree(cells.back()), nullptr) << "the lowest cell ends the list";
  EXPECT_EQ(pool->GetCounts().free, 0);
  // The block is used up, with no free cell left, so this call must bring in another one.
  RValue* next = static_cast<RValue*>(pool->Alloc());
  EXPECT_TRUE(std::find(cells.begin(), cells.end(), next) == cells.end()) << "a second block";
  EXPECT_EQ(pool->GetCounts().free, int32_t(RValuePool::kCellsPerBlock) - 1);
  pool->CheckFreeList();
}

TEST_F(Objects, CopyMembersSharesValuesIntoAFreshMap) {
  CObjectBase* src = NewRootedStruct("src");
  src->AddString("name", "n", 7);
  src->AddReal("v", 3, 7);
  CObjectBase* dst = NewRootedStruct("dst");
  dst->AddReal("old", 1, 7);
  // The copy replaces the whole map, so the member old disappears. Strings are shared, not
  // duplicated: both objects point to one record, whose count becomes 2.
  dst->CopyMembers(src, false);
  EXPECT_EQ(dst->FindMember("old"), nullptr);
  EXPECT_EQ(dst->FindMember("v")->val, 3.0);
  EXPECT_EQ(dst->FindMember("name")->pRefString, src->FindMember("name")->pRefString);
  EXPECT_EQ(src->FindMember("name")->pRefString->m_RefCount, 2);
}

TEST_F(Objects, InitClassBuildsOnePrototypeWithAccessorMembers) {
  static CObjectBase* holder = nullptr;
  // A static is initialised once per process, so it is cleared here for a repeated run of the
  // test. InitClass builds a prototype only while the holder is null.
  holder = nullptr;
  const ClassMember members[] = {{"twice", ReadTwice, nullptr}, {"also", ReadTwice, nullptr}};
  CObjectBase* a = NewRootedStruct("a");
  CObjectBase* b = NewRootedStruct("b");
  // The first call builds the prototype and stores it in the holder; the second finds it there and
  // links b to the same one.
  CObjectBase::InitClass(a, &holder, "Thing", "ThingPrototype", members, 2);
  CObjectBase* proto = holder;
  ASSERT_NE(proto, nullptr);
  CObjectBase::InitClass(b, &holder, "Thing", "ThingPrototype", members, 2);
  EXPECT_EQ(holder, proto) << "built once";
  EXPECT_EQ(a->m_pPrototype, proto);
  EXPECT_EQ(b->m_pPrototype, proto);
  EXPECT_STREQ(a->m_pClassName, "Thing");
  EXPECT_EQ(a->m_GetOwnProperty, JS_Struct_GetOwnProperty);
  EXPECT_EQ(proto->m_Kind, OBJECT_KIND_PROTOTYPE);
  EXPECT_STREQ(proto->m_pClassName, "ThingPrototype");
  EXPECT_EQ(proto->m_pPrototype, g_pStructPrototype);
  EXPECT_TRUE(RValue_HoldsPropertyAccessor(proto->FindMember("also")));
  EXPECT_NE(g_pRootObjectContainer->m_Objects.Find(proto), nullptr);

  // Only b has base, so the 10 shows that the getter received b and not the prototype where it was
  // found.
  b->AddReal("base", 5, 7);
  EXPECT_EQ(b->GetSlotRef(Id("twice"))->val, 10.0) << "the prototype's accessor acts on the object read";
  CollectAll();
  EXPECT_GE(proto->m_GCIndex, 0) << "the root container keeps the prototype";
}

TEST_F(Objects, InitStructObjectMakesAPlainObjectStruct) {
  RValue v = NewStruct();
  // Without arguments the object becomes a plain struct: it gets the class name Object and the
  // shared prototype, which exists once the call returns.
  InitStructObject(&v, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = v.pObj;
  EXPECT_STREQ(o->m_pClassName, "Object");
  ASSERT_NE(g_pStructObjectPrototype, nullptr);
  EXPECT_EQ(o->m_pPrototype, g_pStructObjectPrototype);
  EXPECT_STREQ(g_pStructObjectPrototype->m_pClassName, "___struct___");
  EXPECT_EQ(g_pStructObjectPrototype->m_Kind, OBJECT_KIND_PROTOTYPE);
  EXPECT_EQ(o->m_DeleteProperty, JS_Struct_Delete);
}

TEST_F(Objects, WeakRefReadsItsTargetUntilTheTargetIsCollected) {
  CObjectBase* target = NewRootedStruct("target");
  WeakRef* weak = new WeakRef();
  // The global object holds the weak reference, so it outlives the collection below and can be
  // asked for its target afterwards.
  g_GlobalObject->AddObject("weak", weak, 7);
  weak->SetTarget(target);
  // SetTarget alone links one way. The target must also list the weak reference, so that its own
  // end can clear m_pTarget.
  target->AppendExtraRef(weak);
  EXPECT_STREQ(weak->m_pClassName, "WeakRef");
  EXPECT_EQ(weak->m_Kind, OBJECT_KIND_WEAKREF);

  RValue* ref = weak->GetSlotRef(Id("ref"));
  EXPECT_EQ(ref->kind, uint32_t(VALUE_OBJECT));
  EXPECT_EQ(ref->pObj, target);

  RValue indexed = {{0}, 0, VALUE_UNDEFINED};
  // The member ref gives one object, so reading it with an index is reported as an error.
  RValue_GetIndexed(&indexed, weak->FindMember("ref"), weak, 0, false, false);
  EXPECT_EQ(Errors().back(), "trying to index a property which is not an array");

  // Overwriting the global member drops the root. The weak reference does not keep its target
  // alive, so the collection takes it and ref reads as undefined.
  g_GlobalObject->AddRValue("target", &g_undefinedRV, 7);
  CollectAll();
  EXPECT_EQ(weak->m_pTarget, nullptr);
  EXPECT_EQ(weak->GetSlotRef(Id("ref"))->kind, uint32_t(VALUE_UNDEFINED));
}

TEST_F(Objects, WeakRefFreedFirstLeavesItsTargetsList) {
  CObjectBase* target = NewRootedStruct("target");
  WeakRef* gone = new WeakRef();
  WeakRef* kept = new WeakRef();
  for (WeakRef* w : {gone, kept}) {
    w->SetTarget(target);
    target->AppendExtraRef(w);
  }
  ASSERT_EQ(target->m_ExtraRefCount, 2u);
  // A recycled weak reference must remove itself from the list, or the target would keep a pointer
  // to an object that is gone. The remaining entry moves down from index 1 to 0.
  CObjectBase::Recycle(gone, false);
  ASSERT_EQ(target->m_ExtraRefCount, 1u);
  EXPECT_EQ(target->m_pExtraRefs[0], kept);

  // Unreachable together: freed last index first, so the weak reference goes before its target.
  g_GlobalObject->AddRValue("target", &g_undefinedRV, 7);
  CollectAll();
  // Reading the target here relies on a recycled struct staying in memory in its pool. An index of
  // -1 means the collector no longer tracks it.
  EXPECT_EQ(target->m_GCIndex, -1);
  EXPECT_EQ(target->m_ExtraRefCount, 0u);
}

// Setter for the test below. It stores the written value under another name, so the call leaves a
// visible trace.
void SetFromArgument(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  self->AddRValue("stored", &args[0], 7);
}

TEST_F(Objects, PropertyWritesGoThroughTheSetter) {
  CObjectBase* o = NewRootedStruct("o");
  RValue* cell = o->AddProperty("p", true, ReadTwice, SetFromArgument, 0);
  RValue v = Num(8);
  // With no index this is a plain write, and since the cell holds an accessor the value 8 goes to
  // the setter instead of replacing the cell.
  RValue_SetIndexed(cell, &v, o, ARRAY_INDEX_NONE);
  EXPECT_EQ(o->FindMember("stored")->val, 8.0);
  EXPECT_TRUE(RValue_HoldsPropertyAccessor(cell)) << "the accessor itself stays";
}

TEST_F(Objects, DepthOfAnythingButAnInstanceIsTheDefault) {
  CObjectBase* o = NewStruct().pObj;
  g_DefaultDepth = 12;
  EXPECT_EQ(o->GetDepth(), 12.0);
  // With the hook installed a struct still gives the default 12; only the change of kind below
  // brings in the -3 from the hook.
  g_pfnInstanceGetDepth = [](const CObjectBase*) { return -3.0; };
  EXPECT_EQ(o->GetDepth(), 12.0);
  o->m_Kind = OBJECT_KIND_INSTANCE;
  EXPECT_EQ(o->GetDepth(), -3.0);
  // The object was allocated as a struct and goes back to that kind before the fixture ends, since
  // pools are kept by kind. The hook and the default depth are global and would otherwise reach
  // later tests.
  o->m_Kind = OBJECT_KIND_STRUCT;
  g_pfnInstanceGetDepth = nullptr;
  g_DefaultDepth = 0;
}

}  // namespace
