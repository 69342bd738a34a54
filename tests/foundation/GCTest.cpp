#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/memory/Sanitizers.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/GCThreadWork.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RefString.h"
#include "foundation/system/Time.h"
#include "foundation/values/WeakRef.h"
#include "support/ScriptWorld.h"

namespace {

class Collector : public ScriptWorld {
 protected:
  // A struct made while objects are born into the given generation.
  static CObjectBase* StructInGeneration(int32_t generation) {
    GC_SetNewObjectGeneration(generation);
    CObjectBase* o = NewStruct().pObj;
    GC_SetNewObjectGeneration(0);
    return o;
  }
  static bool Alive(const CObjectBase* o) { return o->m_GCIndex >= 0; }
  // New structs stored into cells [from, from + count) of the old array in slot (each an
  // old-to-young reference for the remembered sets), and noted in young.
  static void StoreYoungStructs(RValue* slot, int from, int count, std::vector<CObjectBase*>& young) {
    RValue ref = {{0}, 0, VALUE_OBJECT};
    GC_PushRoot(slot->pArray->m_pObject);
    for (int i = from; i < from + count; ++i) {
      ref.pObj = NewStruct().pObj;
      young.push_back(ref.pObj);
      RValue_SetIndexed(slot, &ref, g_GlobalObject, i);
    }
    GC_PopRoots(1);
  }
  static void Drop(const char* member) { g_GlobalObject->AddRValue(member, &g_undefinedRV, 7); }
  // Unforced steps until the cycle in progress, or a new one, completes.
  static int StepUntilComplete() {
    int steps = 0;
    do {
      GC_Collect(-1);
      ++steps;
    } while (!g_GC.cycleCompletedThisFrame && steps < 100000);
    return steps;
  }
  // Unforced steps with no time to spare until the cycle in progress is in the phase.
  static void StepUntilPhase(GCPhase phase) {
    g_GCTargetFrameTime = 0;
    for (int steps = 0; steps < 100000 && !(g_GC.state == 1 && g_GC.phase == phase); ++steps) GC_Collect(-1);
  }
  static std::vector<CObjectBase*> Children(CObjectBase* parent, int count) {
    std::vector<CObjectBase*> children;
    for (int i = 0; i < count; ++i) {
      children.push_back(NewStruct().pObj);
      parent->AddObject(("c" + std::to_string(i)).c_str(), children.back(), 7);
    }
    return children;
  }
};

TEST_F(Collector, YoungChildOfAnOldObjectSurvivesThroughTheRememberedSet) {
  CObjectBase* old = StructInGeneration(4);
  g_GlobalObject->AddObject("old", old, 7);
  CObjectBase* child = NewStruct().pObj;
  CObjectBase* garbage = NewStruct().pObj;
  old->AddObject("child", child, 7);
  EXPECT_TRUE(g_GCGenerations[0].Remembers(child));

  GC_Collect(0);
  EXPECT_TRUE(g_GC.cycleCompletedThisFrame);
  EXPECT_TRUE(Alive(child));
  EXPECT_FALSE(Alive(garbage));
  EXPECT_EQ(g_GCGenerations[0].m_Collected, 1);
}

TEST_F(Collector, WriteBarrierEntersTheOlderObjectInTheGenerationsBetween) {
  CObjectBase* old = StructInGeneration(3);
  g_GlobalObject->AddObject("old", old, 7);
  CObjectBase* young = NewStruct().pObj;
  old->AddObject("young", young, 7);
  EXPECT_TRUE(young->m_Flags & OBJECT_FLAG_REMEMBERED);
  EXPECT_TRUE(g_GCGenerations[0].Remembers(young));
  for (int g : {1, 2}) EXPECT_TRUE(g_GCGenerations[g].Remembers(old)) << g;
  EXPECT_EQ(old->m_Flags & (OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY),
            OBJECT_FLAG_REMEMBERED | OBJECT_FLAG_REMEMBERED_MANY);

  // A collection of any generation from 0 to 2 keeps the young object.
  for (int g : {0, 1, 2}) {
    GC_Collect(g);
    EXPECT_TRUE(Alive(young)) << g;
  }
}

TEST_F(Collector, ObjectsReachedDuringMarkingSurviveTheCycle) {
  CObjectBase* root = NewRootedStruct("root");
  for (int i = 0; i < 3000; ++i) root->AddObject(("c" + std::to_string(i)).c_str(), NewStruct().pObj, 7);
  CObjectBase* unreferenced = NewStruct().pObj;  // older than the cycle, unreachable so far
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1) << "the first step should stop after its budget";
  ASSERT_EQ(g_GC.collecting, 0);
  EXPECT_EQ(g_GC.tracedCount, 1) << "the root's 3,000 pushes call for a clock reading right after it, "
                                    "and the step, with no budget, stops there";
  ASSERT_EQ(root->m_VisitStamp, g_GC.stamp);

  CObjectBase* made = NewStruct().pObj;
  root->AddObject("made", made, 7);
  root->AddObject("late", unreferenced, 7);
  StepUntilComplete();
  EXPECT_TRUE(Alive(made)) << "created during the cycle";
  EXPECT_TRUE(Alive(unreferenced)) << "stored into an object the cycle had already visited";
}

TEST_F(Collector, ObjectsCreatedDuringACycleAreNotCondemnedByIt) {
  CObjectBase* root = NewRootedStruct("root");
  for (int i = 0; i < 3000; ++i) root->AddObject(("c" + std::to_string(i)).c_str(), NewStruct().pObj, 7);
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1);
  CObjectBase* unreachable = NewStruct().pObj;
  StepUntilComplete();
  EXPECT_TRUE(Alive(unreachable));
  GC_Collect(0);
  EXPECT_FALSE(Alive(unreachable)) << "the next cycle frees it";
}

TEST_F(Collector, RequestedCollectionRunsGenerationsZeroToThreeAtOnceEvenWhenDisabled) {
  g_GCAutoCollect = false;
  CObjectBase* garbage = StructInGeneration(2);
  GC_Collect(-1);
  GC_Collect(4);
  EXPECT_TRUE(Alive(garbage)) << "nothing runs with automatic collection off";
  EXPECT_FALSE(g_GC.cycleCompletedThisFrame);

  GC_RequestCollection();
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  EXPECT_TRUE(g_GC.cycleCompletedThisFrame) << "a forced cycle completes in one call";
  EXPECT_EQ(g_GC.lastCollected, 3);
  EXPECT_FALSE(Alive(garbage));
  EXPECT_FALSE(g_GC.collectRequested);
}

TEST_F(Collector, AYoungObjectMovedIntoAnOldObjectWhileMarkingSurvives) {
  CObjectBase* old = StructInGeneration(4);
  g_GlobalObject->AddObject("old", old, 7);
  CObjectBase* root = NewRootedStruct("root");
  CObjectBase* holder = Children(root, 3000).back();
  CObjectBase* moved = NewStruct().pObj;
  holder->AddObject("moved", moved, 7);
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_LT(holder->m_VisitStamp, g_GC.stamp) << "the holder is still to be visited";

  // The old object is never traced by a collection of generation 0: only the store tells the cycle.
  old->AddObject("moved", moved, 7);
  holder->AddRValue("moved", &g_undefinedRV, 7);
  StepUntilComplete();
  EXPECT_TRUE(Alive(moved));
}

TEST_F(Collector, LongArraysAreMarkedARunOfElementsAtATime) {
  CObjectBase* holder = NewRootedStruct("holder");
  RValue items = {{0}, 0, VALUE_UNDEFINED};
  RValue ref = {{0}, 0, VALUE_OBJECT};
  std::vector<CObjectBase*> elements;
  GC_PushRoot(holder);
  for (int i = 0; i < 5000; ++i) {
    ref.pObj = NewStruct().pObj;
    elements.push_back(ref.pObj);
    RValue_SetIndexed(&items, &ref, holder, i);
  }
  GC_PopRoots(1);
  holder->AddRValue("items", &items, 7);
  RValue_Free(&items);

  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
  const int reached = int(std::count_if(elements.begin(), elements.end(), [](const CObjectBase* o) {
    return (o->m_Flags & OBJECT_FLAG_ON_MARK_STACK) || o->m_VisitStamp == g_GC.stamp;
  }));
  EXPECT_GT(reached, 0);
  EXPECT_LE(reached, 32 * 32) << "a step with no time left reaches a few runs of the array, not all of it";

  // An element stored while its run is still to come is marked by the store.
  RValue* stored = holder->FindMember("items");
  ref.pObj = NewStruct().pObj;
  CObjectBase* late = elements.back();
  GC_PushRoot(holder);
  RValue_SetIndexed(stored, &ref, holder, 4999);
  GC_PopRoots(1);
  StepUntilComplete();
  for (size_t i = 0; i + 1 < elements.size(); ++i) ASSERT_TRUE(Alive(elements[i])) << i;
  EXPECT_TRUE(Alive(ref.pObj));
  GC_Collect(0);
  EXPECT_FALSE(Alive(late)) << "replaced, so garbage for the next cycle";
}

TEST_F(Collector, FreeingSpreadsOverStepsAndWeakReferencesReadCondemnedTargetsAsGone) {
  CObjectBase* target = NewStruct().pObj;  // the lowest index: freed last
  WeakRef* weak = new WeakRef();
  g_GlobalObject->AddObject("weak", weak, 7);
  weak->SetTarget(target);
  target->AppendExtraRef(weak);
  const int32_t live = GC_ObjectCount() - 1;
  for (int i = 0; i < 3000; ++i) NewStruct();

  StepUntilPhase(GC_PHASE_FREE);
  ASSERT_EQ(g_GC.phase, GC_PHASE_FREE);
  ASSERT_TRUE(Alive(target)) << "the freeing has not reached it yet";
  EXPECT_TRUE(GC_IsCondemned(target));
  EXPECT_FALSE(GC_IsCondemned(weak));
  RValue read = Num(1);
  WeakRef_GetRef(weak, nullptr, &read, 0, nullptr);
  EXPECT_EQ(read.kind, uint32_t(VALUE_UNDEFINED)) << "nothing may reach a condemned object again";

  const int steps = StepUntilComplete();
  EXPECT_GT(steps, 1);
  EXPECT_FALSE(Alive(target));
  EXPECT_EQ(weak->m_pTarget, nullptr);
  EXPECT_EQ(GC_ObjectCount(), live);
}

TEST_F(Collector, AForcedCollectionFinishesTheFreeingOfTheCycleInProgress) {
  CObjectBase* kept = NewRootedStruct("kept");
  const int32_t live = GC_ObjectCount();
  for (int i = 0; i < 3000; ++i) NewStruct();
  StepUntilPhase(GC_PHASE_FREE);
  ASSERT_EQ(g_GC.phase, GC_PHASE_FREE);
  const int32_t counter = g_GC.counter;
  GC_Collect(4);
  EXPECT_EQ(g_GC.state, 0);
  EXPECT_EQ(g_GC.counter, counter + 2) << "the cycle in progress completes, then the forced one runs";
  EXPECT_EQ(g_GC.lastCollected, 4);
  EXPECT_TRUE(Alive(kept));
  EXPECT_EQ(GC_ObjectCount(), live);
}

TEST_F(Collector, StoresDuringThePromotionWalkFollowTheGenerationsItWillGive) {
  CObjectBase* old = StructInGeneration(4);
  g_GlobalObject->AddObject("old", old, 7);
  std::vector<CObjectBase*> children = Children(NewRootedStruct("root"), 3000);
  CObjectBase* y = children[children.size() - 2];
  CObjectBase* z = children.back();
  old->AddObject("z", z, 7);
  g_GC.nextGeneration = 2;
  StepUntilPhase(GC_PHASE_COMPACT);
  ASSERT_EQ(g_GC.phase, GC_PHASE_COMPACT);
  ASSERT_EQ(y->m_Generation, 0) << "the walk has not reached it yet";
  ASSERT_EQ(z->m_Generation, 0);
  ASSERT_TRUE(g_GCGenerations[1].Remembers(z)) << "the remembered sets have moved up already";

  old->AddObject("y", y, 7);
  GC_ForgetNewObject(z);  // as the interpreter does before freeing a locals object
  EXPECT_FALSE(g_GCGenerations[1].Remembers(z));
  EXPECT_FALSE(g_GCGenerations[0].Remembers(y));

  StepUntilComplete();
  ASSERT_EQ(y->m_Generation, 1);
  EXPECT_TRUE(g_GCGenerations[1].Remembers(y));
  for (int g : {2, 3}) EXPECT_TRUE(g_GCGenerations[g].Remembers(old)) << g;
}

TEST_F(Collector, RememberedRootsArePushedOverSeveralStepsAndCountWhileTheirSetHoldsThem) {
  CObjectBase* old = StructInGeneration(4);
  g_GlobalObject->AddObject("old", old, 7);
  std::vector<CObjectBase*> children = Children(old, 3000);  // reachable only through generation 0's set
  std::vector<CObjectBase*> grandchildren;
  for (CObjectBase* child : children) grandchildren.push_back(Children(child, 1).front());
  g_GCTargetFrameTime = 0;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
  ASSERT_EQ(g_GC.collecting, 0);
  std::vector<size_t> waiting;
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i]->m_VisitStamp < g_GC.stamp && !(children[i]->m_Flags & OBJECT_FLAG_ON_MARK_STACK)) waiting.push_back(i);
  ASSERT_GT(waiting.size(), children.size() / 2) << "most of the remembered roots are still to be pushed";

  // Released by the game while its entry waits: it is no root any more.
  const size_t released = waiting[waiting.size() / 2];
  old->AddRValue(("c" + std::to_string(released)).c_str(), &g_undefinedRV, 7);
  GC_ForgetNewObject(children[released]);
  EXPECT_GT(StepUntilComplete(), 10);
  for (size_t i = 0; i < children.size(); ++i) {
    if (i == released) continue;
    ASSERT_TRUE(Alive(children[i])) << i;
    ASSERT_TRUE(Alive(grandchildren[i])) << i;
  }
  EXPECT_FALSE(Alive(children[released]));
  EXPECT_FALSE(Alive(grandchildren[released]));
}

// After a collection of generation 2 the remembered sets of generations 0 and 1 become one: the
// smaller set's entries join the larger's live table over several steps, counting as generation
// 1's meanwhile (whichever generation held the larger), and an entry released meanwhile does not
// come back.
class RememberedSetMerge : public Collector, public ::testing::WithParamInterface<int> {};

TEST_P(RememberedSetMerge, TheSmallerSetJoinsTheLargerOverSeveralSteps) {
  // 3,000 young children of one old struct fill generation 0's set; each generation-1 struct
  // held by an old holder is an entry of generation 1's set.
  const int olderEntries = GetParam();
  CObjectBase* old = StructInGeneration(4);
  g_GlobalObject->AddObject("old", old, 7);
  std::vector<CObjectBase*> children = Children(old, 3000);
  std::vector<CObjectBase*> holders, olderValues;
  for (int i = 0; i < olderEntries; ++i) {
    holders.push_back(StructInGeneration(4));
    g_GlobalObject->AddObject(("holder" + std::to_string(i)).c_str(), holders.back(), 7);
    olderValues.push_back(StructInGeneration(1));
    holders.back()->AddObject("v", olderValues.back(), 7);
  }
  ASSERT_TRUE(g_GCGenerations[1].Remembers(olderValues[0]));
  const bool childrenJoin = olderEntries > int(children.size());
  const std::vector<CObjectBase*>& joining = childrenJoin ? children : olderValues;

  g_GC.nextGeneration = 2;
  StepUntilPhase(GC_PHASE_COMPACT);
  ASSERT_EQ(g_GC.phase, GC_PHASE_COMPACT);
  auto inGenerationOne = [](const CObjectBase* o) { return g_GCGenerations[1].Remembers(o); };
  auto inLiveTable = [](const CObjectBase* o) { return g_GCGenerations[1].m_pRemembered->Find(const_cast<CObjectBase*>(o)) != nullptr; };
  std::vector<size_t> waiting;
  for (size_t i = 0; i < joining.size(); ++i) {
    ASSERT_TRUE(inGenerationOne(joining[i])) << i;
    if (!inLiveTable(joining[i])) waiting.push_back(i);
  }
  ASSERT_GT(waiting.size(), 0u) << "the merge is still going";

  // While the merge goes on the game releases one waiting entry and stores a new young object.
  const size_t released = waiting.back();
  if (childrenJoin)
    old->AddRValue(("c" + std::to_string(released)).c_str(), &g_undefinedRV, 7);
  else
    holders[released]->AddRValue("v", &g_undefinedRV, 7);
  GC_ForgetNewObject(joining[released]);
  CObjectBase* stored = NewStruct().pObj;
  old->AddObject("stored", stored, 7);
  EXPECT_FALSE(inGenerationOne(joining[released]));
  StepUntilComplete();
  EXPECT_FALSE(inGenerationOne(joining[released]));
  for (const std::vector<CObjectBase*>* entries : {&children, &olderValues})
    for (CObjectBase* o : *entries)
      if (o != joining[released]) {
        ASSERT_TRUE(inLiveTable(o)) << "the merge is done when the cycle completes";
      }
  GC_Collect(0);
  EXPECT_TRUE(Alive(stored));

  // The old object's own entry is a second way in: without it, a collection of generation 1 does
  // not trace the old object, and the merged entries alone keep the children.
  g_GCGenerations[1].RemoveObject(old);
  GC_Collect(1);
  for (const std::vector<CObjectBase*>* entries : {&children, &olderValues})
    for (CObjectBase* o : *entries) {
      if (o == joining[released]) continue;
      ASSERT_EQ(o->m_Generation, 1);
      ASSERT_TRUE(Alive(o));
    }
  EXPECT_FALSE(Alive(joining[released]));
}

// Generation 1's set larger than generation 0's, then smaller.
INSTANTIATE_TEST_SUITE_P(Collector, RememberedSetMerge, ::testing::Values(6000, 1500));

// The next generation after a completed collection of g, from g's statistics.
TEST_F(Collector, NextGenerationAfterACollection) {
  struct Row {
    const char* name;
    int32_t g;
    int32_t traced, collected, refTraced, refCollected;
    float ratio;
    int64_t time, youngerTime;
    int32_t next;
    float ratioAfter;
  };
  const Row rows[] = {
      {"few objects traced in little time", 0, 200, 5000, 0, 0, 4096.0f, 500, 0, 0, 4096.0f},
      {"time over its threshold is enough to go on", 0, 10, 10, 0, 0, 4096.0f, 501, 0, 1, 4505.6f},
      {"growth above 2 from generation 0", 0, 1000, 0, 400, 0, 4096.0f, 0, 0, 1, 4096.0f},
      {"growth above 2 from generation 2", 2, 1000, 0, 400, 0, 4096.0f, 0, 0, 3, 4096.0f},
      {"growth above 2 from generation 3 stays at 3", 3, 1000, 0, 400, 0, 4096.0f, 0, 0, 3, 4096.0f},
      {"growth above 2 from generation 4 comes down to 3", 4, 1000, 0, 400, 0, 4096.0f, 0, 0, 3, 4096.0f},
      {"growth of exactly 2 is not above it", 0, 1000, 200, 400, 0, 0.4f, 0, 0, 0, 0.44f},
      {"a reference below 1 reads as no growth", 0, 1000, 0, 100, 100, -1.0f, 0, 0, 0, -1.0f},
      {"a collect ratio of 0", 1, 1000, 500, 1000, 0, 0.0f, 0, 0, 2, 0.0f},
      {"few collected per traced against the ratio", 1, 1000, 100, 1000, 0, 1.0f, 0, 0, 2, 1.1f},
      {"the ratio test uses the ratio before it grows", 0, 100, 52, 100, 0, 1.0f, 501, 0, 0, 1.1f},
      {"4 collected per traced is too many", 1, 100, 400, 1000, 0, 4096.0f, 1000, 600, 0, 4505.6f},
      {"twice the younger generation's time", 1, 100, 400, 1000, 0, 4096.0f, 1300, 600, 2, 4505.6f},
      {"the time test needs a younger time", 2, 100, 400, 1000, 0, 4096.0f, 100000, 0, 0, 4505.6f},
      {"no ratio or time test above generation 2", 3, 1000, 100, 1000, 0, 0.0f, 100000, 10, 0, 0.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    GCGeneration& gen = g_GCGenerations[row.g];
    gen.m_Traced = row.traced;
    gen.m_Collected = row.collected;
    gen.m_RefTraced = row.refTraced;
    gen.m_RefCollected = row.refCollected;
    gen.m_CollectRatio = row.ratio;
    gen.m_TraversalTime = row.time;
    if (row.g > 0) g_GCGenerations[row.g - 1].m_TraversalTime = row.youngerTime;
    if (row.g != 3) g_GCGenerations[3].m_RefTraced = -1;
    EXPECT_EQ(GC_ChooseNextGeneration(row.g), row.next);
    EXPECT_FLOAT_EQ(gen.m_CollectRatio, row.ratioAfter);
    if (row.g >= 3 && row.next == 3) {
      EXPECT_EQ(g_GCGenerations[3].m_RefTraced, g_GCGenerations[3].m_Traced) << "generation 3's reference moves up";
    }
  }
}

int s_DisposeCalls = 0;
CObjectBase* s_DisposedSelf = nullptr;
void CountDispose(RValue&, CInstance* self, CInstance*, int argc, RValue*) {
  ++s_DisposeCalls;
  s_DisposedSelf = reinterpret_cast<CObjectBase*>(self);
  EXPECT_EQ(argc, 0);
}

TEST_F(Collector, DisposeRunsInOneCycleAndTheStructIsFreedInALaterOne) {
  g_StructDisposeEnabled = true;
  TestNames_FindAlloc("@@Dispose@@");
  s_DisposeCalls = 0;
  CObjectBase* disposable = NewStruct().pObj;
  RValue method = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewMethodObject(&method);
  static_cast<CMethodObject*>(method.pObj)->m_pNative = CountDispose;
  disposable->AddRValue("@@Dispose@@", &method, 7);
  CObjectBase* plain = NewStruct().pObj;

  CollectAll();
  EXPECT_EQ(s_DisposeCalls, 1);
  EXPECT_EQ(s_DisposedSelf, disposable);
  EXPECT_TRUE(disposable->m_Flags & OBJECT_FLAG_DISPOSED);
  EXPECT_TRUE(Alive(disposable));
  EXPECT_TRUE(Alive(plain)) << "nothing at all is freed in the cycle that called dispose methods";
  EXPECT_EQ(g_GC.state, 0);

  CollectAll();
  EXPECT_EQ(s_DisposeCalls, 1);
  EXPECT_FALSE(Alive(disposable));
  EXPECT_FALSE(Alive(plain));
}

TEST_F(Collector, ReachableAgainClearsTheDisposedFlag) {
  g_StructDisposeEnabled = true;
  TestNames_FindAlloc("@@Dispose@@");
  s_DisposeCalls = 0;
  CObjectBase* o = NewStruct().pObj;
  RValue method = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewMethodObject(&method);
  static_cast<CMethodObject*>(method.pObj)->m_pNative = CountDispose;
  o->AddRValue("@@Dispose@@", &method, 7);
  CollectAll();
  ASSERT_EQ(s_DisposeCalls, 1);
  g_GlobalObject->AddObject("back", o, 7);
  CollectAll();
  EXPECT_FALSE(o->m_Flags & OBJECT_FLAG_DISPOSED);
  Drop("back");
  CollectAll();
  EXPECT_EQ(s_DisposeCalls, 2) << "disposed again once unreachable again";
}

TEST_F(Collector, CollectingGenerationTwoPromotesTheYoungerSurvivors) {
  CObjectBase* zero = NewRootedStruct("zero");
  CObjectBase* one = StructInGeneration(1);
  g_GlobalObject->AddObject("one", one, 7);
  CObjectBase* garbage = StructInGeneration(1);
  ASSERT_TRUE(g_GCGenerations[0].Remembers(zero));

  GC_Collect(2);
  EXPECT_EQ(zero->m_Generation, 1);
  EXPECT_EQ(one->m_Generation, 1);
  EXPECT_FALSE(Alive(garbage));
  EXPECT_TRUE(g_GCGenerations[1].Remembers(zero)) << "remembered entries move up with the objects";
  EXPECT_EQ(g_GCGenerations[0].RememberedCount(), 0);

  GC_Collect(0);
  EXPECT_TRUE(Alive(zero));
  GC_Collect(1);
  EXPECT_TRUE(Alive(zero));
  EXPECT_TRUE(Alive(one));
}

TEST_F(Collector, CompactionPacksSurvivorsBelowFreedIndices) {
  std::vector<CObjectBase*> garbage;
  for (int i = 0; i < 50; ++i) garbage.push_back(NewStruct().pObj);
  CObjectBase* survivor = NewRootedStruct("survivor");
  const int32_t before = survivor->m_GCIndex;
  GC_Collect(2);
  EXPECT_LT(survivor->m_GCIndex, before);
  EXPECT_EQ(g_GCGenerations[1].m_LowestIndex, survivor->m_GCIndex);
  CObjectBase* next = NewStruct().pObj;
  EXPECT_GT(next->m_GCIndex, survivor->m_GCIndex) << "new objects come after the packed survivors";
}

TEST_F(Collector, DroppedReferencesRaiseTheNextGeneration) {
  CObjectBase* two = StructInGeneration(2);
  g_GlobalObject->AddObject("two", two, 7);
  GC_Collect(0);
  ASSERT_EQ(g_GC.nextGeneration, 0);
  Drop("two");
  EXPECT_EQ(g_GC.highestDropped, 2);
  g_GCTargetFrameTime = 1000000;
  GC_Collect(-1);
  EXPECT_EQ(g_GC.lastCollected, 3);
  EXPECT_FALSE(Alive(two));
  EXPECT_EQ(g_GC.highestDropped, -1);
}

TEST_F(Collector, UnreachableCyclesAreFreed) {
  CObjectBase* a = NewStruct().pObj;
  CObjectBase* b = NewStruct().pObj;
  a->AddObject("b", b, 7);
  b->AddObject("a", a, 7);
  RValue arr = {{0}, 0, VALUE_UNDEFINED};
  RValue ref = {{0}, 0, VALUE_OBJECT};
  ref.pObj = a;
  RValue_SetIndexed(&arr, &ref, nullptr, 0);
  a->AddRValue("arr", &arr, 7);
  RValue_Free(&arr);
  CollectAll();
  EXPECT_FALSE(Alive(a));
  EXPECT_FALSE(Alive(b));
}

TEST_F(Collector, DeadValuesReleaseDeadArraysBeforeTheArraysGo) {
  // Arrays made before and after their holders, nested, all unreachable together.
  RValue early = {{0}, 0, VALUE_UNDEFINED};
  RValue n = Num(1);
  RValue_SetIndexed(&early, &n, nullptr, 0);
  CObjectBase* holder = NewStruct().pObj;
  RValue late = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetIndexed(&late, &early, nullptr, 0);
  holder->AddRValue("early", &early, 7);
  holder->AddRValue("late", &late, 7);
  RValue_Free(&early);
  RValue_Free(&late);
  CollectAll();
  EXPECT_FALSE(Alive(holder));
  EXPECT_EQ(GC_ObjectCount(), 2);
}

TEST_F(Collector, EngineRootsLiveUntilRemoved) {
  CObjectBase* kept = NewStruct().pObj;
  GC_AddRoot(kept);
  CollectAll();
  EXPECT_TRUE(Alive(kept));
  static CObjectBase* released = nullptr;
  g_pfnInstanceReleasePhysics = [](CObjectBase* o) { released = o; };
  kept->m_Kind = OBJECT_KIND_INSTANCE;
  GC_RemoveRoot(kept);
  kept->m_Kind = OBJECT_KIND_STRUCT;
  g_pfnInstanceReleasePhysics = nullptr;
  EXPECT_EQ(released, kept);
  CollectAll();
  EXPECT_FALSE(Alive(kept));
}

// An engine root that is released is garbage for the young collections at once, unless an older
// object of the game's holds it too, whichever came first.
TEST_F(Collector, ReleasedEngineRootsAreFreedByYoungCollectionsUnlessAnOlderObjectHoldsThem) {
  enum Holder { kNone, kStoredBeforeRooting, kStoredAfterRooting };
  for (Holder holder : {kNone, kStoredBeforeRooting, kStoredAfterRooting}) {
    CObjectBase* old = StructInGeneration(4);
    g_GlobalObject->AddObject("old", old, 7);
    CObjectBase* root = NewStruct().pObj;
    CObjectBase* child = NewStruct().pObj;
    root->AddObject("child", child, 7);
    if (holder == kStoredBeforeRooting) old->AddObject("held", root, 7);
    GC_AddRoot(root);
    if (holder == kStoredAfterRooting) old->AddObject("held", root, 7);
    GC_Collect(0);
    ASSERT_TRUE(Alive(root)) << holder;
    GC_RemoveRoot(root);
    GC_Collect(0);
    EXPECT_EQ(Alive(root), holder != kNone) << holder;
    EXPECT_EQ(Alive(child), holder != kNone) << holder;
    Drop("old");
    CollectAll();
  }
}

// A step's least work follows what the game allocates, whatever its time budget: a game that
// replaces 500 live young objects a frame, with no time left for the collector at all, keeps a
// flat object table.
TEST_F(Collector, StepsKeepUpWithTheAllocationRateWithoutATimeBudget) {
  g_GCTargetFrameTime = 0;
  // A frame that began long ago lifts the frame's share of collector time: its steps do the least
  // work the frame owes and no more, whatever else the machine is running, so the pace alone is
  // what is measured.
  const int64_t frameStart = g_GCFrameStartTime;
  g_GCFrameStartTime = Time_GetMicroseconds() - (int64_t{1} << 40);
  int32_t early = 0, late = 0;
  for (int frame = 0; frame < 600; ++frame) {
    CObjectBase* holder = NewStruct().pObj;
    g_GlobalObject->AddObject("holder", holder, 7);
    Children(holder, 500);
    GC_CollectFrame();
    if (frame >= 100 && frame < 200) early = std::max(early, GC_ObjectCount());
    if (frame >= 500) late = std::max(late, GC_ObjectCount());
  }
  g_GCFrameStartTime = frameStart;
  // Where the cycles fall moves the peak by a third either way (more under the sanitizers); a
  // collector that falls behind grows the table past any such bound.
  EXPECT_LE(late, 2 * early) << "the table grew from " << early << " to " << late;
  EXPECT_LT(late, 20 * 501);
}

// A game whose garbage asks for more work a frame than one step's ceiling allows gets several
// steps in the frame, and its table stays flat; what it keeps lives.
TEST_F(Collector, SeveralStepsAFrameKeepUpWhenOneStepCannot) {
  g_GCTargetFrameTime = 0;
  const int64_t frameStart = g_GCFrameStartTime;
  g_GCFrameStartTime = Time_GetMicroseconds() - (int64_t{1} << 40);
  CObjectBase* keeper = NewRootedStruct("keeper");
  std::vector<CObjectBase*> kept;
  int32_t early = 0, late = 0, mostSteps = 0;
  for (int frame = 0; frame < 150; ++frame) {
    for (int i = 0; i < 20000; ++i) {
      CObjectBase* o = NewStruct().pObj;
      if (i == 0 && frame % 10 == 0) {
        kept.push_back(o);
        keeper->AddObject(("k" + std::to_string(frame)).c_str(), o, 7);
      }
    }
    int32_t steps = 0;
    for (bool first = true; GC_CollectFrameStep(first); first = false) ++steps;
    ++steps;
    mostSteps = std::max(mostSteps, steps);
    if (frame >= 30 && frame < 60) early = std::max(early, GC_ObjectCount());
    if (frame >= 120) late = std::max(late, GC_ObjectCount());
  }
  g_GCFrameStartTime = frameStart;
  EXPECT_GT(mostSteps, 1) << "20,000 objects a frame ask for more than one step's work";
  EXPECT_LE(late, 2 * early) << "the table grew from " << early << " to " << late;
  for (CObjectBase* o : kept) ASSERT_TRUE(Alive(o));
}

// Objects made while the compaction walk of a cycle runs take free indices in its range once the
// room above it is used up, rather than growing the table.
TEST_F(Collector, ObjectsMadeDuringTheCompactionWalkReuseFreeIndicesBeforeTheTableGrows) {
  CObjectBase* holder = NewRootedStruct("holder");
  std::vector<CObjectBase*> kept;
  for (int i = 0; i < 20000; ++i) {
    CObjectBase* o = NewStruct().pObj;
    if (i % 10 == 0) {
      kept.push_back(o);
      holder->AddObject(("k" + std::to_string(i)).c_str(), o, 7);
    }
  }
  g_GC.nextGeneration = 2;
  StepUntilPhase(GC_PHASE_COMPACT);
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_EQ(g_GC.phase, GC_PHASE_COMPACT);
  const int32_t capacity = GC_TableCapacity();
  const int32_t room = capacity - GC_ObjectCount();
  ASSERT_GT(room, 1000);
  std::vector<CObjectBase*> made;
  for (int i = 0; i < room - 100; ++i) made.push_back(NewStruct().pObj);
  EXPECT_EQ(GC_TableCapacity(), capacity);
  for (int i = 0; i < 100; ++i) holder->AddObject(("m" + std::to_string(i)).c_str(), made[size_t(i) * 97], 7);
  StepUntilComplete();
  for (CObjectBase* o : kept) ASSERT_TRUE(Alive(o));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(Alive(made[size_t(i) * 97]));
  std::set<int32_t> indices;
  for (CObjectBase* o : kept) indices.insert(o->m_GCIndex);
  for (CObjectBase* o : made) indices.insert(o->m_GCIndex);
  EXPECT_EQ(indices.size(), kept.size() + made.size()) << "every object has its own index";
  CollectAll();
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(Alive(made[size_t(i) * 97]));
}

// However much work the allocation rate asks of a step, it stops at its ceiling (0.5 ms here,
// the frame having taken no time before it) and goes on in the next.
TEST_F(Collector, AStepStopsAtItsCeilingWhateverItsLeastWork) {
  CObjectBase* root = NewRootedStruct("root");
  std::vector<CObjectBase*> holders;
  for (int i = 0; i < 2000; ++i) {
    holders.push_back(NewStruct().pObj);
    root->AddObject(("h" + std::to_string(i)).c_str(), holders.back(), 7);
    Children(holders.back(), 100);
  }
  GC_Collect(-1);  // a first step: the estimate starts from the next one
  StepUntilComplete();
  g_GC.workEstimate = 1e9f;
  g_GCTargetFrameTime = 100;
  g_GCFrameStartTime = Time_GetMicroseconds();
  const int64_t start = Time_GetMicroseconds();
  GC_Collect(-1);
  const int64_t spent = Time_GetMicroseconds() - start;
  EXPECT_EQ(g_GC.state, 1) << "the cycle over 200,000 objects should not complete in one step (" << spent << " us)";
  StepUntilComplete();
  for (CObjectBase* h : holders) ASSERT_TRUE(Alive(h));
}

// A clock for the collector's steps that moves on by a fixed time at every reading, so that how
// far a step goes is set by its clock checks rather than by the machine's speed.
class SteppedClock {
 public:
  explicit SteppedClock(int64_t microsecondsPerRead) {
    s_Step = microsecondsPerRead * 1000;
    m_Saved = Time_SetPlatform({Now, [](int64_t) {}});
    s_Now.store(m_Saved.nowNanoseconds());  // on from the real clock, which the base came from
  }
  ~SteppedClock() { Time_SetPlatform(m_Saved); }
  static int64_t Now() { return s_Now.fetch_add(s_Step); }

 private:
  static inline std::atomic<int64_t> s_Now{0};
  static inline int64_t s_Step = 0;
  TimePlatform m_Saved;
};

// The stepped clock, save that a stretch of work between two readings that took more than a
// third of a step's ceiling in the thread's processor time is added to it as well: the time of a
// unit of work that no clock check inside the step can break up. Processor time, not wall time,
// so that the machine's load does not count.
// An old array (made in generation 4) holding `count` young structs: each is an entry of
// generation 0's remembered set.
std::vector<CObjectBase*> YoungStructsInAnOldArray(const char* member, int count) {
  RValue* slot = g_GlobalObject->FindOrAllocMember(member);
  GC_SetNewObjectGeneration(4);
  RValue last = ScriptWorld::Num(0);
  RValue_SetIndexed(slot, &last, g_GlobalObject, count - 1);  // the array, at its full length
  GC_SetNewObjectGeneration(0);
  std::vector<CObjectBase*> young;
  RValue ref = {{0}, 0, VALUE_OBJECT};
  GC_PushRoot(slot->pArray->m_pObject);
  for (int i = 0; i < count; ++i) {
    ref.pObj = ScriptWorld::NewStruct().pObj;
    young.push_back(ref.pObj);
    RValue_SetIndexed(slot, &ref, g_GlobalObject, i);
  }
  GC_PopRoots(1);
  return young;
}

// A remembered set of 500,000 entries is never rebuilt, copied or merged whole within one step:
// growing puts its table aside, a cycle walks it as roots a run at a time, and after a collection
// of generation 2 its entries join generation 1's set over many steps. No entry is lost on the way.
TEST_F(Collector, ALargeRememberedSetIsWorkedThroughARunAtATime) {
  constexpr int kEntries = 500000;
  const std::vector<CObjectBase*> young = YoungStructsInAnOldArray("old", kEntries);
  const GCGeneration& zero = g_GCGenerations[0];
  ASSERT_GE(zero.RememberedCount(), kEntries);
  EXPECT_LT(zero.m_pRemembered->count, kEntries / 2) << "growing put the full tables aside rather than rehashing them";

  auto visited = [&] {
    int n = 0;
    for (CObjectBase* o : young) n += o->m_VisitStamp == g_GC.stamp || (o->m_Flags & OBJECT_FLAG_ON_MARK_STACK);
    return n;
  };
  g_GCTargetFrameTime = 0;
  g_GC.workEstimate = 1e9f;
  {
    // Every reading is past the step's ceiling: a step stops at its first clock check.
    SteppedClock clock(1000);
    g_GCFrameStartTime = Time_GetMicroseconds();  // the frame took no time before the step
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, 1);
    ASSERT_EQ(g_GC.collecting, 0);
    EXPECT_LE(visited(), 64) << "the cycle's first step took a run of its roots, not all of them";
    g_GCFrameStartTime = Time_GetMicroseconds();
    GC_Collect(-1);
    EXPECT_LE(visited(), 128);
  }
  StepUntilComplete();
  for (CObjectBase* o : young) ASSERT_TRUE(Alive(o));

  g_GC.nextGeneration = 2;
  StepUntilPhase(GC_PHASE_COMPACT);
  ASSERT_EQ(g_GC.phase, GC_PHASE_COMPACT);
  for (CObjectBase* o : young) ASSERT_TRUE(g_GCGenerations[1].Remembers(o)) << "the joining entries count as generation 1's";
  auto joined = [&] {
    int n = 0;
    for (CObjectBase* o : young) n += g_GCGenerations[1].m_pRemembered->Find(o) != nullptr;
    return n;
  };
  {
    SteppedClock clock(1000);
    const int before = joined();
    g_GCFrameStartTime = Time_GetMicroseconds();
    GC_Collect(-1);
    EXPECT_EQ(g_GC.phase, GC_PHASE_COMPACT);
    EXPECT_LE(joined() - before, 64) << "a step moves a run of the joining entries";
  }
  StepUntilComplete();
  EXPECT_EQ(joined(), kEntries);
  // Reachable only through the remembered set that joined generation 1's: a collection of
  // generation 1 keeps them all.
  GC_Collect(1);
  for (CObjectBase* o : young) {
    ASSERT_EQ(o->m_Generation, 1);
    ASSERT_TRUE(Alive(o));
  }
}

// A remembered set that grows past a million entries while the steps go on, its live tables
// reaching a million slots and more (the steps zero each ahead of need, a run at a time): on the
// collector's clock no step passes its ceiling (0.5 ms and a few readings), neither while the set
// grows and its tables put aside are walked nor while it joins generation 1's. No entry is lost:
// every young object that only the old array holds survives.
TEST_F(Collector, NoStepPassesItsCeilingWhileARememberedSetGrowsPastAMillion) {
  constexpr int kEntries = 1100000, kBatch = 50000;
  RValue* slot = g_GlobalObject->FindOrAllocMember("old");
  GC_SetNewObjectGeneration(4);
  RValue last = Num(0);
  RValue_SetIndexed(slot, &last, g_GlobalObject, kEntries - 1);
  GC_SetNewObjectGeneration(0);

  SteppedClock clock(1);
  g_GCTargetFrameTime = 0;
  int64_t longest = 0;
  int32_t largestTable = 0;
  int steps = 0;
  auto step = [&] {
    g_GC.workEstimate = 1e9f;  // the allocation rate asks more than any step can do
    g_GCFrameStartTime = Time_GetMicroseconds();
    const int64_t start = Time_GetMicroseconds();
    GC_Collect(-1);
    longest = std::max(longest, Time_GetMicroseconds() - start);
    ++steps;
    for (const GCGeneration& gen : g_GCGenerations)
      if (gen.m_pRemembered) largestTable = std::max(largestTable, gen.m_pRemembered->capacity);
  };

  std::vector<CObjectBase*> young;
  young.reserve(kEntries);
  for (int from = 0; from < kEntries; from += kBatch) {
    StoreYoungStructs(slot, from, kBatch, young);
    for (int i = 0; i < 20; ++i) step();
  }
  int32_t remembered = 0;
  for (int g = 0; g < GC_NUM_GENERATIONS - 1; ++g) remembered += g_GCGenerations[g].RememberedCount();
  EXPECT_GE(remembered, kEntries);
  while (g_GC.state != 0 && steps < 1000000) step();
  g_GC.nextGeneration = 2;  // the young survivors rise and their entries join generation 1's set
  do step();
  while (g_GC.state != 0 && steps < 1000000);
  for (int i = 0; i < 20000 && g_GCGenerations[1].m_pRemembered->count < g_GCGenerations[1].RememberedCount(); ++i)
    step();

  EXPECT_GE(largestTable, 1 << 20) << "a table of a million slots or more was made on the way";
  EXPECT_LE(longest, 500 + 8) << "the longest of " << steps << " steps: the ceiling and a few readings, 1 us apart";
  GC_Collect(1);
  for (CObjectBase* o : young) ASSERT_TRUE(Alive(o));
}

// Entries released while their table waited to be walked into the live table (cleared in place)
// count as work too: the steps go through a table of them a run at a time, not in one step. What
// the game holds survives.
TEST_F(Collector, ReleasedRememberedEntriesAreWalkedARunAtATime) {
  constexpr int kEntries = 200000;
  const std::vector<CObjectBase*> young = YoungStructsInAnOldArray("old", kEntries);
  CObjectBase* holder = NewRootedStruct("holder");
  const std::vector<CObjectBase*> held = Children(holder, 10);
  RValue* array = g_GlobalObject->FindOrAllocMember("old");
  RValue zero = Num(0);
  for (int i = 0; i < kEntries; ++i) {
    RValue_SetIndexed(array, &zero, g_GlobalObject, i);
    GC_ForgetNewObject(young[i]);  // as the interpreter releases what it drops
  }
  const int32_t waiting = g_GCGenerations[0].RememberedCount();
  ASSERT_GT(waiting, kEntries / 2) << "the released entries wait in tables put aside";

  // A cycle of generation 1, while which generation 0's tables are walked into its live table.
  g_GCTargetFrameTime = 0;
  g_GC.nextGeneration = 1;
  {
    // Every reading is past the step's ceiling: a step stops at its first clock check.
    SteppedClock clock(1000);
    g_GCFrameStartTime = Time_GetMicroseconds();
    GC_Collect(-1);
  }
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_EQ(g_GC.collecting, 1);
  EXPECT_GT(g_GCGenerations[0].RememberedCount(), waiting - 2000) << "a step walked a run of the tables";
  StepUntilComplete();
  EXPECT_LT(g_GCGenerations[0].RememberedCount(), 100) << "the released entries are gone once walked";
  ASSERT_TRUE(Alive(holder));
  for (CObjectBase* o : held) ASSERT_TRUE(Alive(o));
}

// The walk of the tables put aside owes, each frame, as many entries as the sets took since the
// last: a frame whose first step could not do it all takes further steps for it. Nothing is lost.
TEST_F(Collector, AFrameWalksTheTablesPutAsideForAsManyEntriesAsTheSetsTook) {
  constexpr int kEntries = 100000;
  const std::vector<CObjectBase*> young = YoungStructsInAnOldArray("old", kEntries);
  const GCGeneration& zero = g_GCGenerations[0];
  ASSERT_LT(zero.m_pRemembered->count, kEntries / 2) << "most entries wait in tables put aside";
  g_GCTargetFrameTime = 0;
  g_GC.workEstimate = 0;
  g_GC.nextGeneration = 1;  // generation 0's tables are walked while generation 1 is collected
  g_GC.highestDropped = -1;
  const int64_t frameStart = g_GCFrameStartTime;
  g_GCFrameStartTime = Time_GetMicroseconds() - (int64_t{1} << 40);  // a frame share without end
  int steps = 0;
  for (bool first = true, more = true; more; first = false, ++steps) more = GC_CollectFrameStep(first);
  g_GCFrameStartTime = frameStart;
  ASSERT_EQ(g_GC.state, 1) << "the cycle is not what kept the frame going";
  EXPECT_EQ(zero.m_pRemembered->count, zero.RememberedCount()) << "every table put aside was walked, in " << steps << " steps";
  StepUntilComplete();
  for (CObjectBase* o : young) ASSERT_TRUE(Alive(o));
}

// However much work the allocation rate asks of a frame, each of its steps stops at the ceiling,
// 0.5 ms; the frame takes further steps up to its share of collector time, the longer of 0.8 ms
// and a quarter of the time the frame took before its first step.
TEST_F(Collector, AFramesStepsStopAtTheCeilingUpToTheFramesShare) {
  struct Row {
    int64_t frameSoFar, share;
  };
  for (const Row& row : {Row{0, 800}, Row{2000, 800}, Row{8000, 2000}, Row{16000, 4000}}) {
    SCOPED_TRACE(row.frameSoFar);
    g_GC.workEstimate = 0;
    CObjectBase* root = NewRootedStruct("root");
    for (int i = 0; i < 100; ++i) {
      CObjectBase* holder = NewStruct().pObj;
      root->AddObject(("h" + std::to_string(i)).c_str(), holder, 7);
      Children(holder, 400);
    }
    GC_Collect(-1);  // a first step: the estimate starts from the next one
    StepUntilComplete();
    SteppedClock clock(10);
    g_GCTargetFrameTime = 100;
    g_GC.workEstimate = 1e9f;
    // The oldest generation, whatever the last cycles' timings chose: its cycle traces all 40,000.
    g_GC.nextGeneration = GC_NUM_GENERATIONS - 1;
    g_GC.highestDropped = -1;
    g_GCFrameStartTime = Time_GetMicroseconds() - row.frameSoFar;
    const int64_t frameStart = Time_GetMicroseconds();
    int steps = 0;
    for (bool first = true, more = true; more; first = false) {
      const int64_t start = Time_GetMicroseconds();
      more = GC_CollectFrameStep(first);
      ++steps;
      ASSERT_LE(Time_GetMicroseconds() - start, 500 + 60) << "step " << steps << ": the ceiling and a few readings, 10 us apart";
    }
    const int64_t spent = Time_GetMicroseconds() - frameStart;
    EXPECT_EQ(g_GC.state, 1) << "the cycle over 40,000 objects should not complete in the frame";
    EXPECT_GE(spent, row.share);
    EXPECT_LE(spent, row.share + 100 + 20 * steps);
    EXPECT_EQ(steps, (row.share + 499) / 500);
    g_GCFrameStartTime = Time_GetMicroseconds();
    Drop("root");
    CollectAll();
  }
}

// The mark bitmap grows with the object table, at the registration that grows it: the marks a
// cycle has set before the table grows four times over are kept. Everything the game holds and
// every object made during the cycle survive it; what was garbage before it goes, and so does the
// new garbage in the next cycle.
TEST_F(Collector, TheTableGrowingWhileACycleMarksLosesNoMark) {
  CObjectBase* root = NewRootedStruct("root");
  const std::vector<CObjectBase*> held = Children(root, 2000);
  std::vector<CObjectBase*> garbage;
  for (int i = 0; i < 2000; ++i) garbage.push_back(NewStruct().pObj);
  g_GCTargetFrameTime = 0;
  g_GC.nextGeneration = 0;
  g_GC.highestDropped = -1;
  GC_Collect(-1);
  ASSERT_EQ(g_GC.state, 1);
  ASSERT_EQ(g_GC.phase, GC_PHASE_MARK);
  ASSERT_EQ(g_GC.collecting, 0);
  ASSERT_EQ(root->m_VisitStamp, g_GC.stamp) << "the first step marked the root";

  const int32_t capacity = GC_TableCapacity();
  CObjectBase* late = NewRootedStruct("late");
  std::vector<CObjectBase*> made, dropped;
  while (GC_TableCapacity() < 4 * capacity) {
    made.push_back(NewStruct().pObj);
    late->AddObject(("m" + std::to_string(made.size())).c_str(), made.back(), 7);
    dropped.push_back(NewStruct().pObj);
  }
  StepUntilComplete();
  ASSERT_TRUE(Alive(root));
  for (CObjectBase* o : held) ASSERT_TRUE(Alive(o));
  for (CObjectBase* o : made) ASSERT_TRUE(Alive(o));
  for (CObjectBase* o : dropped) ASSERT_TRUE(Alive(o)) << "made during the cycle";
  for (CObjectBase* o : garbage) ASSERT_FALSE(Alive(o));
  GC_Collect(0);
  for (CObjectBase* o : made) ASSERT_TRUE(Alive(o));
  for (CObjectBase* o : dropped) ASSERT_FALSE(Alive(o));
}

// A cycle clears the marks of its sweep range before it marks, a page of the bitmap at a time: a
// step whose every clock reading is past its ceiling clears one run and marks nothing. The marks
// of the cycle before are all gone once it marks: what they covered and the game has dropped since
// is freed.
TEST_F(Collector, TheMarksOfTheLastCycleAreClearedARunAtATime) {
  constexpr int kHeld = 200000;  // the range's bitmap is several pages
  CObjectBase* root = NewRootedStruct("root");
  RValue* slot = root->FindOrAllocMember("items");
  RValue ref = {{0}, 0, VALUE_OBJECT};
  GC_PushRoot(root);
  for (int i = 0; i < kHeld; ++i) {
    ref.pObj = NewStruct().pObj;
    RValue_SetIndexed(slot, &ref, root, i);
  }
  GC_PopRoots(1);
  GC_Collect(0);  // every held struct is marked
  const int32_t before = GC_ObjectCount();
  Drop("root");
  g_GCTargetFrameTime = 0;
  g_GC.nextGeneration = GC_NUM_GENERATIONS - 1;  // the root stays in generation 0's remembered set
  g_GC.highestDropped = -1;
  {
    SteppedClock clock(1000);
    g_GCFrameStartTime = Time_GetMicroseconds();
    GC_Collect(-1);
    ASSERT_EQ(g_GC.state, 1);
    ASSERT_EQ(g_GC.collecting, GC_NUM_GENERATIONS - 1);
    EXPECT_EQ(g_GC.tracedCount, 0) << "the step cleared a run of the bitmap and marked nothing";
  }
  StepUntilComplete();
  EXPECT_EQ(GC_ObjectCount(), before - kHeld - 2) << "the structs, their array and the root are freed";
}

// With the collector thread running, the tables that a large remembered set lets go of (grown,
// walked, merged, emptied) are handed to the thread to free. Every entry still counts on the way,
// and stopping the thread frees what it had not reached.
TEST_F(Collector, ALargeRememberedSetLetGoOfWhileTheThreadRunsLosesNoEntry) {
  GC_StartThread();
  g_GCThreadedFree = g_GCThreadedFreePending = true;
  g_GCTargetFrameTime = 0;
  std::vector<CObjectBase*> young;
  for (int round = 0; round < 3; ++round) {
    young = YoungStructsInAnOldArray("old", 200000);
    for (int i = 0; i < 50; ++i) GC_Collect(-1);
    g_GC.nextGeneration = 2;  // the survivors rise and their entries join generation 1's set
    StepUntilComplete();
    for (CObjectBase* o : young) ASSERT_TRUE(Alive(o));
    Drop("old");
    GC_Collect(3);
  }
  GC_StopThread();
  GC_Collect(GC_NUM_GENERATIONS - 1);
  for (CObjectBase* o : young) ASSERT_FALSE(Alive(o));
}

// Page faults taken by the calling thread so far.
long ThreadPageFaults() {
  rusage r;
  getrusage(RUSAGE_THREAD, &r);
  return r.ru_minflt + r.ru_majflt;
}

// With the collector thread running, the table that a large remembered set's live table takes
// next is made and written by the thread between the steps: the steps, which walk the tables put
// aside into it, fault in none of its pages (on a virtual machine each fault costs from ten
// microseconds to most of a millisecond that no clock check can cut). No entry is lost.
TEST_F(Collector, TheThreadWritesTheNextTableOfALargeRememberedSetOutsideTheSteps) {
  constexpr int kEntries = 600000, kBatch = 20000;
  GC_StartThread();
  g_GCThreadedFree = g_GCThreadedFreePending = true;
  RValue* slot = g_GlobalObject->FindOrAllocMember("old");
  GC_SetNewObjectGeneration(4);
  RValue last = Num(0);
  RValue_SetIndexed(slot, &last, g_GlobalObject, kEntries - 1);
  GC_SetNewObjectGeneration(0);
  CollectAll();
  g_GCTargetFrameTime = 0;
  long stepFaults = 0;
  int32_t largestTable = 0;
  std::vector<CObjectBase*> young;
  young.reserve(kEntries);
  for (int from = 0; from < kEntries; from += kBatch) {
    StoreYoungStructs(slot, from, kBatch, young);
    // Frames of a game: a step each, and time between them for the thread.
    for (int i = 0; i < 20; ++i) {
      g_GCFrameStartTime = Time_GetMicroseconds();
      const long faults = ThreadPageFaults();
      GC_Collect(-1);
      stepFaults += ThreadPageFaults() - faults;
      for (const GCGeneration& gen : g_GCGenerations)
        if (gen.m_pRemembered) largestTable = std::max(largestTable, gen.m_pRemembered->capacity);
      // A game's frame leaves the thread far more than a millisecond; a machine busy with other
      // work may not run it in one, so it gets until it has done what was asked of it.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (int wait = 0; wait < 1000 && GC_ThreadWorkPending(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_GE(largestTable, 1 << 19);
#ifndef KV_ASAN  // there every page the steps touch has shadow pages of its own to fault in
  const long tablePages = long(largestTable) * long(sizeof(GCObjectSet::Entry)) / 4096;
  EXPECT_LT(stepFaults, tablePages / 4) << "faults in the steps, against the " << tablePages
                                        << " pages of the largest live table";
#else
  (void)stepFaults;
#endif
  GC_StopThread();
  GC_Collect(1);
  for (CObjectBase* o : young) ASSERT_TRUE(Alive(o));
}

// Freeing on the main thread while the collector thread runs, a dead array's items of many pages
// are handed to the thread, and the array's record is recycled in the step: nothing of it is left
// once the thread has stopped.
TEST_F(Collector, ADeadArraysLargeItemsHandedToTheThreadAreFreed) {
  GC_StartThread();
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  CollectAll();
  const uint64_t before = MemoryManager::GetHeldBytes();
  RValue* big = g_GlobalObject->FindOrAllocMember("big");
  RValue* small = g_GlobalObject->FindOrAllocMember("small");
  RValue last = Num(1);
  RValue_SetIndexed(big, &last, g_GlobalObject, 99999);  // 1.6 MB of items
  RValue_SetIndexed(small, &last, g_GlobalObject, 3);
  ASSERT_GT(MemoryManager::GetHeldBytes(), before + 1500000);
  const int32_t count = GC_ObjectCount();
  Drop("big");
  Drop("small");
  g_GCTargetFrameTime = 1000000000;
  g_GC.nextGeneration = GC_NUM_GENERATIONS - 1;
  g_GC.highestDropped = -1;
  StepUntilComplete();
  EXPECT_EQ(GC_ObjectCount(), count - 2) << "both arrays are freed";
  GC_StopThread();
  EXPECT_LT(MemoryManager::GetHeldBytes(), before + 64 * 1024) << "the items went with the thread's last turn";
}

TEST_F(Collector, ObjectTableGrowsByHalfAndThree) {
  if (GC_TableCapacity() != 128) GTEST_SKIP() << "needs a fresh object table (ctest runs each test alone)";
  std::vector<CObjectBase*> held;
  while (GC_ObjectCount() < 128) held.push_back(NewStruct().pObj);
  EXPECT_EQ(GC_TableCapacity(), 128);
  held.push_back(NewStruct().pObj);
  EXPECT_EQ(GC_TableCapacity(), 193);
  while (GC_ObjectCount() <= 193) held.push_back(NewStruct().pObj);
  EXPECT_EQ(GC_TableCapacity(), 291);
  std::set<int32_t> indices;
  for (CObjectBase* o : held) indices.insert(o->m_GCIndex);
  EXPECT_EQ(indices.size(), held.size()) << "every object has its own index";
}

TEST_F(Collector, OffCollectorRegistersNothing) {
  g_GCEnabled = false;
  RValue v = NewStruct();
  EXPECT_EQ(v.pObj->m_GCIndex, -1);
  GC_Collect(4);
  EXPECT_FALSE(g_GC.cycleCompletedThisFrame);
  g_GCEnabled = true;
  delete v.pObj;
}

TEST_F(Collector, StatsReportTheLastCompletedCycle) {
  NewRootedStruct("kept");
  for (int i = 0; i < 10; ++i) NewStruct();
  GC_Collect(0);
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.generationCollected, 0);
  EXPECT_EQ(stats.objectsCollected, 10);
  EXPECT_GE(stats.objectsTouched, 1);
  EXPECT_EQ(stats.numGenerations, 5);
  EXPECT_EQ(stats.numObjectsInGeneration[4], 2) << "the global object and the root container";
  EXPECT_EQ(stats.numObjectsInGeneration[0], 1);

  RValue s = {{0}, 0, VALUE_UNDEFINED};
  GC_MakeStatsStruct(&s);
  CObjectBase* o = s.pObj;
  for (const char* key : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame",
                          "generation_collected", "num_generations"})
    EXPECT_TRUE(o->HasMember(key)) << key;
  EXPECT_EQ(o->FindMember("objects_collected")->val, 10.0);
  RValue* counts = o->FindMember("num_objects_in_generation");
  ASSERT_EQ(counts->kind, uint32_t(VALUE_ARRAY));
  EXPECT_EQ(counts->pArray->m_Length, 5);
  EXPECT_EQ(counts->pArray->m_Items[4].val, 2.0);

  GC_Collect(-1);  // a step that completes nothing this frame reports zeros
  g_GC.cycleCompletedThisFrame = false;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.objectsCollected, 0);
}

// ---- Freeing on the collector thread ----

struct Graph {
  std::vector<CObjectBase*> structs;
  std::vector<bool> reachable;
};

// A random graph of structs linked through members and arrays, with strings shared between
// live and dead structs; some structs are rooted in the global object.
Graph BuildGraph(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  Graph g;
  for (int i = 0; i < count; ++i) g.structs.push_back(ScriptWorld::NewStruct().pObj);
  RValue shared = {{0}, 0, VALUE_UNDEFINED};
  String_New(&shared, "shared text");
  std::vector<std::vector<int>> edges(count);
  for (int i = 0; i < count; ++i) {
    CObjectBase* o = g.structs[i];
    o->AddInt("id", i, 7);
    if (rng() % 3 == 0) o->AddRValue("text", &shared, 7);
    if (rng() % 4 == 0) o->AddString("own", "own text", 7);
    const int links = rng() % 3;
    for (int k = 0; k < links; ++k) {
      const int to = rng() % count;
      o->AddObject(("m" + std::to_string(k)).c_str(), g.structs[to], 7);
      edges[i].push_back(to);
    }
    if (rng() % 5 == 0) {
      RValue arr = {{0}, 0, VALUE_UNDEFINED};
      const int to = rng() % count;
      RValue ref = {{0}, 0, VALUE_OBJECT};
      ref.pObj = g.structs[to];
      RValue_SetIndexed(&arr, &ref, o, 0);
      RValue_SetIndexed(&arr, &shared, o, 1);
      o->AddRValue("arr", &arr, 7);
      RValue_Free(&arr);
      edges[i].push_back(to);
    }
  }
  RValue_Free(&shared);
  g.reachable.assign(count, false);
  std::vector<int> work;
  for (int i = 0; i < count; i += 37) {
    g_GlobalObject->AddObject(("root" + std::to_string(i)).c_str(), g.structs[i], 7);
    work.push_back(i);
  }
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    if (g.reachable[i]) continue;
    g.reachable[i] = true;
    for (int to : edges[i]) work.push_back(to);
  }
  return g;
}

class FreeingMode : public Collector, public testing::WithParamInterface<bool> {};

TEST_P(FreeingMode, ThreadedAndForcedFreeingLeaveTheReachableStructs) {
  const bool threaded = GetParam();
  Graph graph = BuildGraph(7, 4000);
  RValue probe = {{0}, 0, VALUE_UNDEFINED};
  String_New(&probe, "probe");
  RefString* record = probe.pRefString;
  for (size_t i = 0; i < graph.structs.size(); ++i)
    if (!graph.reachable[i]) graph.structs[i]->AddRValue("probe", &probe, 7);
  const int32_t dead = int32_t(std::count(graph.reachable.begin(), graph.reachable.end(), false));
  ASSERT_GT(dead, 0);
  ASSERT_EQ(record->m_RefCount, dead + 1);

  if (threaded) {
    GC_StartThread();
    g_GCThreadedFree = g_GCThreadedFreePending = true;
    g_GCTargetFrameTime = 1000000000;  // the frame's steps go on until the cycle completes
    g_GC.nextGeneration = 4;
    GC_CollectFrame();
    ASSERT_TRUE(g_GC.cycleCompletedThisFrame);
  } else {
    CollectAll();
  }
  for (size_t i = 0; i < graph.structs.size(); ++i)
    EXPECT_EQ(Alive(graph.structs[i]), graph.reachable[i]) << "struct " << i;

  GC_StopThread();  // waits for the thread to finish its hand-over
  GC_FlushDeferredReleases();
  EXPECT_EQ(record->m_RefCount, 1) << "every dead struct's string was released on the main thread";
  int32_t pooled = 0;
  for (CObjectBase* o = CObjectBase::PoolHead(OBJECT_KIND_STRUCT); o; o = o->m_pPoolNext) ++pooled;
  EXPECT_GE(pooled, dead);
  RValue_Free(&probe);

  // The survivors are intact.
  for (size_t i = 0; i < graph.structs.size(); ++i) {
    if (!graph.reachable[i]) continue;
    ASSERT_EQ(graph.structs[i]->FindMember("id")->val, double(i));
  }
}

INSTANTIATE_TEST_SUITE_P(Collector, FreeingMode, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Threaded" : "Forced"; });

TEST_F(Collector, ThreadFreesInTheBackgroundAcrossFrames) {
  GC_StartThread();
  g_GCThreadedFree = g_GCThreadedFreePending = true;
  g_GCTargetFrameTime = 1000000000;
  CObjectBase* root = NewRootedStruct("root");
  for (int frame = 0; frame < 40; ++frame) {
    for (int i = 0; i < 200; ++i) {
      CObjectBase* o = NewStruct().pObj;
      o->AddString("s", "text", 7);
      RValue arr = {{0}, 0, VALUE_UNDEFINED};
      RValue n = Num(i);
      RValue_SetIndexed(&arr, &n, o, 3);
      o->AddRValue("a", &arr, 7);
      RValue_Free(&arr);
      if (i % 50 == 0) root->AddObject(("keep" + std::to_string(frame) + "_" + std::to_string(i)).c_str(), o, 7);
    }
    GC_Collect(-1);
  }
  GC_StopThread();
  GC_FlushDeferredReleases();
  CollectAll();
  EXPECT_EQ(GC_ObjectCount(), 2 + 1 + 40 * 4 * 2) << "global, container, root and each kept struct with its array";
}

// A load that raised out of a section holding a struct on the stack of temporary roots (a
// loader's parse of a bad value) ends the run with it there; the end of the run frees it. The
// next run starts with no temporary roots: its stores are not told of the freed struct.
TEST_F(Collector, TheNextRunStartsWithNoTemporaryRootsOfARaise) {
  const int32_t before = GC_RootDepth();
  ThrowOnError(true);
  try {
    RValue parsed = NewStruct();
    GC_PushRoot(parsed.pObj);
    Foundation_RaiseError("a value the loader cannot take");
    GC_PopRoots(1);
  } catch (const RaisedError&) {
  }
  ThrowOnError(false);
  ASSERT_EQ(GC_RootDepth(), before + 1) << "the raise left its root";
  // The run ends: its objects go, the left root's struct among them.
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
  EXPECT_EQ(GC_RootDepth(), 0);
  EXPECT_EQ(GC_TopRoot(), nullptr);
  // The next run stores structs in its global object (each copy goes through the barrier with
  // the top root as its container).
  GC_CreateGlobalObject(8);
  RValue value = NewStruct();
  RValue copy = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  COPY_RValue(&copy, &value);
  g_GlobalObject->AddRValue("kept", &copy, 7);
  RValue_SetUndefined(&copy);
  EXPECT_NE(g_GlobalObject->FindMember("kept"), nullptr);
}

}  // namespace
