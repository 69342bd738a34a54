// Instance creation, change and destruction in the current room, the destroy pass and what a
// destroyed room does to its instances.
#include "RoomWorld.h"

#include <functional>

#include "foundation/values/MethodObject.h"
#include "instance/Collision.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Update.h"
#include "vm/Code_Variable.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Object indices follow the order of b.objects in SetUp, so the two must be kept in step.
constexpr int32_t kA = 0, kB = 1;

// The fixture has two objects whose events write their label to a log that Take() returns and
// empties. A has all four life-cycle events, B only the two that run at creation, so the log shows
// which object's events ran and in what order.
class InstanceCreation : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), bObj = Object("B");
    AddEvent(b, a, 14, 0, "PreCreate");
    AddEvent(b, a, 0, 0, "Create");
    AddEvent(b, a, 1, 0, "Destroy");
    AddEvent(b, a, 12, 0, "CleanUp");
    AddEvent(b, bObj, 14, 0, "PreCreate");
    AddEvent(b, bObj, 0, 0, "Create");
    // The records are copied as they stand, so the events have to be added before this line.
    b.objects = {a, bObj};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    // Set again after loading, so the first instance a test makes has id 100001.
    g_LastInstanceId = 100000;
  }
};

TEST_F(InstanceCreation, ANewInstanceGetsPreCreateThenCreate) {
  std::vector<uint32_t> flags;
  // The hook runs inside each event, so it sees the instance's state at that moment, which can't
  // be read any more once creation has returned.
  Hook() = [&flags](CInstance* self) { flags.push_back(self->m_InstanceFlags & IFLAG_CREATED); };
  CInstance* i = Instance_CreateDepth(kA, 5, nullptr, nullptr, 3, 4);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->m_ID, 100001);
  EXPECT_EQ(g_LastInstanceId, 100001);
  EXPECT_FLOAT_EQ(i->m_Depth, 5);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A PreCreate", "A Create"}));
  EXPECT_EQ(flags, (std::vector<uint32_t>{0, IFLAG_CREATED})) << "0x4 is set between the two events";
  EXPECT_EQ(Instance_Find(100001), i);
  EXPECT_EQ(Run_Room->m_pActiveLast, i);
  // With no owner given, none of the three bits the next test expects for an owned instance may be
  // set.
  EXPECT_EQ(i->m_InstanceFlags & 0x830000u, 0u);
}

TEST_F(InstanceCreation, AnOwnedInstanceIsFlaggedAndKeepsItsOwner) {
  CObjectBase* owner = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // Only this test holds the owner until the instance does, so it is rooted to keep the collector
  // from freeing it during creation.
  GC_AddRoot(owner);
  CInstance* i = Instance_CreateDepth(kA, 0, owner, nullptr, 0, 0);
  EXPECT_EQ(i->m_InstanceFlags & 0x830000u, 0x830000u);
  EXPECT_EQ(i->m_pOwner, owner);
  GC_RemoveRoot(owner);
}

TEST_F(InstanceCreation, CreationFailuresReturnNull) {
  struct Case {
    std::function<CInstance*()> create;
    const char* error;
  } cases[] = {
      {[] { return Instance_CreateDepth(7, 0, nullptr, nullptr, 0, 0); }, "Creating instance for non-existing object: 7"},
      {[] { return Instance_CreateLayer(kA, 3, nullptr, nullptr, 0, 0); },
       "instance_create_layer :: specified layer (3) does not exist"},
      {[] { return Instance_CreateLayerByName(kA, "Instances", nullptr, nullptr, 0, 0); },
       "instance_create_layer :: specified layer \"Instances\" does not exist"},
      {[] { return Instance_CreateLayer(9, 3, nullptr, nullptr, 0, 0); }, "Creating instance for non-existing object: 9"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RaisedBy(c.create), c.error);
    // Each case runs twice: once with the error raised out of the call, and once with capture on,
    // where the call goes on after the report and must return null.
    g_VMErrorCapture = 1;  // the report returns: the operation answers null
    EXPECT_EQ(c.create(), nullptr) << c.error;
    g_VMErrorCapture = 0;
  }
  EXPECT_EQ(g_LastInstanceId, 100000) << "the id counter is kept";
  Room_EndCurrent();
  // Starts as a pointer that isn't null, so the null checked below must have come from the call.
  CInstance* made = reinterpret_cast<CInstance*>(1);
  EXPECT_EQ(RaisedBy([&made] { made = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0); }), "")
      << "no room: no message";
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(Take().empty());
}

TEST_F(InstanceCreation, TheVariableStructComesBetweenPreCreateAndCreate) {
  std::vector<float> xs;
  Hook() = [&xs](CInstance* self) { xs.push_back(self->m_X); };
  CObjectBase* vars = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The struct is rooted while names are added and events run, as nothing else refers to it. The
  // pop after creation must match this push.
  GC_PushRoot(vars);
  vars->AddRealById(Variable_BuiltIn_Find("x"), 10, 0);
  const int32_t speedSlot = Code_Variable_FindOrAddName("my_speed");
  // x is a built-in variable and ends up in m_X, while my_speed is an ordinary one and gets a slot
  // on the instance. Both paths are checked.
  vars->AddRealById(speedSlot, 4, 0);
  CInstance* i = Instance_CreateDepth(kA, 0, nullptr, vars, 1, 2);
  GC_PopRoots(1);
  EXPECT_EQ(xs, (std::vector<float>{1, 10})) << "Pre-Create sees the argument, Create the struct's x";
  RValue* speed = i->FindSlot(speedSlot);
  ASSERT_NE(speed, nullptr);
  EXPECT_DOUBLE_EQ(speed->val, 4);
}

TEST_F(InstanceCreation, AMethodBoundToTheStructIsReboundToTheInstance) {
  CObjectBase* vars = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  GC_PushRoot(vars);
  auto* method = new CMethodObject(4, int32_t(0xFFFFFF));
  // Binding the method to the struct itself is what makes it eligible here: its self is the very
  // struct handed to the creation call.
  method->m_BoundSelf.kind = VALUE_OBJECT;
  method->m_BoundSelf.pObj = vars;
  const int32_t slot = Code_Variable_FindOrAddName("act");
  vars->AddObjectById(slot, method, 0);
  CInstance* i = Instance_CreateDepth(kA, 0, nullptr, vars, 0, 0);
  RValue* cell = i->FindSlot(slot);
  ASSERT_NE(cell, nullptr);
  ASSERT_EQ(RValue_Kind(cell), VALUE_OBJECT);
  auto* copy = static_cast<CMethodObject*>(cell->pObj);
  EXPECT_NE(copy, method) << "the instance gets its own method object";
  EXPECT_EQ(copy->m_BoundSelf.pObj, i);
  EXPECT_EQ(method->m_BoundSelf.pObj, i) << "and the struct's method is rebound too";
  // Popped last, because the original method is reached only through the struct and is still read
  // just above.
  GC_PopRoots(1);
}

TEST_F(InstanceCreation, DestroyRunsItsEventsOnceAndMarksTheInstance) {
  CInstance* i = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  Take();
  Instance_Destroy(i);
  // The second call finds the instance already marked and does nothing, so the events and the
  // destroyed count stay at one.
  Instance_Destroy(i);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A Destroy", "A CleanUp"}));
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_MARKED);
  EXPECT_EQ(g_InstanceDestroyedCount, 1);
  EXPECT_EQ(Run_Room->m_pActiveFirst, i) << "it stays listed until the destroy pass";
  // The pass takes the marked instance out of both the room's active list and the id lookup.
  Run_Room->ProcessDeferredDestroys(false);
  EXPECT_EQ(Run_Room->m_pActiveFirst, nullptr);
  EXPECT_EQ(Instance_Find(i->m_ID), nullptr);

  CObjectBase* notInstance = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  EXPECT_EQ(RaisedBy([notInstance] { Instance_Destroy(notInstance); }), "not an instance");
}

TEST_F(InstanceCreation, ChangeRunsTheOldObjectsEndAndTheNewObjectsStart) {
  CInstance* i = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  Take();
  Instance_Change(i, kA, true);
  EXPECT_TRUE(Take().empty()) << "the same object does nothing";
  Instance_Change(i, kB, true);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A Destroy", "A CleanUp", "B PreCreate", "B Create"}));
  CInstance* j = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  // Destroying j first marks it and runs A's end events, so the change that follows must skip them
  // and run only B's start events.
  Instance_Destroy(j);
  Take();
  Instance_Change(j, kB, true);
  EXPECT_EQ(Take(), (std::vector<std::string>{"B PreCreate", "B Create"})) << "destroy events ran already";
  EXPECT_EQ(RaisedBy([i] { Instance_Change(i, 12, true); }), "Asking to change into non-existing object: 12");
}

TEST_F(InstanceCreation, PositionDestroyTakesTheInstancesAtThePoint) {
  CInstance* near = Instance_CreateDepth(kA, 0, nullptr, nullptr, 10, 10);
  CInstance* far = Instance_CreateDepth(kA, 0, nullptr, nullptr, 50, 50);
  for (CInstance* i : {near, far}) {
    // Boxes of 2 to each side put the point (11, 9) inside 8 to 12 around the near instance and
    // well outside 48 to 52 around the far one.
    i->m_BBoxLeft = i->m_X - 2, i->m_BBoxRight = i->m_X + 2;
    i->m_BBoxTop = i->m_Y - 2, i->m_BBoxBottom = i->m_Y + 2;
    // With the dirty flag left on, the box could be worked out anew and the values set by hand
    // would be lost.
    i->m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
  }
  Position_Destroy(11, 9);
  EXPECT_TRUE(near->m_InstanceFlags & IFLAG_MARKED);
  EXPECT_FALSE(far->m_InstanceFlags & IFLAG_MARKED);
}

TEST_F(InstanceCreation, ADeferredDestroyRunsInTheFirstPassAboveItsFrame) {
  CInstance* i = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  Take();
  i->m_InstanceFlags |= IFLAG_DESTROY_PENDING;
  i->m_DeferredDestroyFrame = 5;
  // The flag on the instance and this pending count go together, so both are set by hand. The pass
  // brings the count back to 0 when it destroys the instance.
  g_DeferredDestroysPending = 1;
  // The frame must be greater than the stored 5: passes at 4 and at 5 itself leave the instance
  // alone, and 6 is the first that destroys it.
  for (int64_t frame : {4, 5}) {
    Run_SetRollbackSyncFrame(frame);
    Run_Room->ProcessDeferredDestroys(false);
    EXPECT_EQ(Instance_Find(i->m_ID), i) << "frame " << frame;
  }
  Run_SetRollbackSyncFrame(6);
  Run_Room->ProcessDeferredDestroys(false);
  EXPECT_EQ(Instance_Find(i->m_ID), nullptr);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A CleanUp"})) << "without the destroy-event flag: Clean Up only";
  EXPECT_EQ(g_DeferredDestroysPending, 0);
  // The frame number is global and would otherwise carry over into later tests.
  Run_SetRollbackSyncFrame(0);
}

TEST_F(InstanceCreation, ManyRemovalsRebuildTheCollisionTreesOnce) {
  // The two sizes sit on either side of the limit: 250 removals in one pass cause no rebuild, 251
  // cause exactly one. B has no end events, so the log stays out of it.
  for (int32_t n : {250, 251}) {
    std::vector<CInstance*> made;
    for (int32_t k = 0; k < n; ++k) made.push_back(Instance_CreateDepth(kB, 0, nullptr, nullptr, 0, 0));
    for (CInstance* i : made) Instance_Destroy(i);
    // The rebuild counter keeps running across both rounds, so only its difference over the pass
    // is compared.
    const int32_t before = g_CollisionPartialRebuilds;
    Run_Room->ProcessDeferredDestroys(false);
    EXPECT_EQ(g_CollisionPartialRebuilds - before, n == 251 ? 1 : 0) << n;
    EXPECT_EQ(Run_Room->m_pActiveFirst, nullptr);
    EXPECT_EQ(g_InstanceDestroyedCount, 0);
  }
}

TEST_F(InstanceCreation, DestroyingARoomCleansUpOnlyItsOrdinaryInstances) {
  CInstance* plain = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  CInstance* persistent = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  CInstance* marked = Instance_CreateDepth(kA, 0, nullptr, nullptr, 0, 0);
  persistent->m_InstanceFlags |= IFLAG_PERSISTENT;
  // Marked by hand, so no Destroy or Clean Up has run for it. Its absence from the result shows
  // that the room skips marked instances instead of cleaning them up itself.
  marked->m_InstanceFlags |= IFLAG_MARKED;
  // The id is kept beforehand, since the instance should not be read once its room has ended.
  const int32_t plainId = plain->m_ID;
  std::vector<int32_t> cleaned;
  Hook() = [&cleaned](CInstance* self) { cleaned.push_back(self->m_ID); };
  Take();
  Room_EndCurrent();
  EXPECT_EQ(cleaned, (std::vector<int32_t>{plainId}));
  EXPECT_EQ(Take(), (std::vector<std::string>{"A CleanUp"}));
}

}  // namespace
