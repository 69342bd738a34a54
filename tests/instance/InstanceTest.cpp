// CInstance: construction defaults, the object link and its change, activation, copying, the id
// table, and what a departing instance takes out of the frame's lists.
#include "InstanceFixture.h"
#include "assets/Sprite.h"
#include "vm/Variable_Services.h"

namespace {

// Loads three objects whose properties differ on purpose: A (0) is solid with its own depth and
// mask, B (1) is hidden and persistent, and C (2) is a child of A with nothing set, so a property
// wrongly taken from the parent shows up on C.
class Instances : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), bObj = Object("B"), c = Object("C", 0);
    a.solid = true;
    a.depth = 7;
    a.mask = 2;
    bObj.visible = false;
    bObj.persistent = true;
    b.objects = {a, bObj, c};
    ASSERT_TRUE(Load(b));
  }
  // Compares instance pointers along the list. A node refers to its instance, so one instance can
  // be on its object's own list and on an ancestor's with-children list at once.
  static bool Lists(const InstanceList& list, const CInstance* i) {
    for (InstanceNode* n = list.head; n; n = n->next)
      if (n->instance == i) return true;
    return false;
  }
};

TEST_F(Instances, ConstructionDefaults) {
  // A value set by hand, so the creation stamp checked below can be traced to this counter.
  g_EventPassCounter = 41;
  auto* i = new CInstance(100123, 2, true, 10, 20);
  EXPECT_EQ(i->m_Kind, OBJECT_KIND_INSTANCE);
  EXPECT_STREQ(i->m_pClassName, "[[Instance]]");
  ASSERT_NE(i->m_pPrototype, nullptr);
  EXPECT_STREQ(i->m_pPrototype->m_pClassName, "[[Instance]]");
  EXPECT_EQ(i->m_CreateCounter, 41);
  EXPECT_EQ(i->m_InstanceFlags, 0x1000000u | IFLAG_BBOX_DIRTY | IFLAG_VISIBLE);
  for (int32_t alarm : i->m_Alarm) EXPECT_EQ(alarm, -1);
  EXPECT_FLOAT_EQ(i->m_GravityDirection, 270);
  EXPECT_FLOAT_EQ(i->m_XStart, 10);
  EXPECT_FLOAT_EQ(i->m_YPrevious, 20);
  EXPECT_EQ(i->m_LayerID, -1);
  EXPECT_EQ(i->m_MaskIndex, -1) << "C's own mask: properties are not inherited";
  EXPECT_EQ(i->m_pObject, Object_Get(2));
  EXPECT_TRUE(Lists(Object_Get(2)->m_Instances, i));
  EXPECT_TRUE(Lists(Object_Get(0)->m_InstancesWithChildren, i)) << "the parent's with-children list";
  EXPECT_FALSE(Lists(Object_Get(0)->m_Instances, i));
  // Deleting must also take the instance off the parent's list, or A would keep a node that points
  // to freed memory.
  delete i;
  EXPECT_EQ(Object_Get(0)->m_InstancesWithChildren.count, 0);

  // With false as the third argument the instance takes its properties from object 0 but does not
  // join its lists. The count of 0 at the end of this test depends on that, since a is still alive
  // there.
  CInstance a(100125, 0, false, 0, 0);
  EXPECT_EQ(a.m_MaskIndex, 2) << "the object's mask";
  EXPECT_FLOAT_EQ(a.m_Depth, 7) << "the object's depth";
  CInstance none(100124, -1, true, 0, 0);
  EXPECT_EQ(none.m_ObjectIndex, 0) << "object_index -1 reads 0";
  EXPECT_EQ(none.m_pObject, nullptr) << "but the lookup used -1";
  EXPECT_EQ(Object_Get(0)->m_Instances.count, 0);
}

TEST_F(Instances, ObjectFlagsFollowTheObject) {
  CInstance solid(100001, 0, false, 0, 0);
  EXPECT_TRUE(solid.m_InstanceFlags & IFLAG_SOLID);
  CInstance hidden(100002, 1, false, 0, 0);
  EXPECT_FALSE(hidden.m_InstanceFlags & (IFLAG_SOLID | IFLAG_VISIBLE));
  EXPECT_TRUE(hidden.m_InstanceFlags & IFLAG_PERSISTENT);
}

TEST_F(Instances, ChangingTwiceKeepsTheFirstObjectAndRelinksOnce) {
  CInstance* i = Create(0);
  i->ChangeObject(1);
  i->ChangeObject(2);
  // Only the first change records the old object, because the instance is still on that object's
  // lists; recording B at the second change would make the flush search lists it never joined.
  EXPECT_EQ(i->m_pObjectBeforeChange, Object_Get(0));
  EXPECT_EQ(i->m_pObject, Object_Get(2));
  EXPECT_EQ(i->m_ObjectIndex, 2);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_OBJECT_CHANGED);
  EXPECT_EQ(g_ObjectChangeList.count, 1) << "listed once";
  EXPECT_TRUE(Lists(Object_Get(0)->m_Instances, i)) << "lists untouched until the flush";
  // The flags follow the new object at once, while the lists wait for the flush, so between the
  // two an instance can have C's flags and still be on A's lists.
  EXPECT_FALSE(i->m_InstanceFlags & IFLAG_SOLID) << "C is not solid";
  Run_FlushInstanceChanges();
  EXPECT_FALSE(Lists(Object_Get(0)->m_Instances, i));
  EXPECT_FALSE(Lists(Object_Get(1)->m_InstancesWithChildren, i));
  EXPECT_TRUE(Lists(Object_Get(2)->m_Instances, i));
  EXPECT_TRUE(Lists(Object_Get(0)->m_InstancesWithChildren, i)) << "C descends from A";
  // The instance was on this list as an A and is on it again as a C. A count of 1 shows that the
  // old entry was removed and not doubled.
  EXPECT_EQ(Object_Get(0)->m_InstancesWithChildren.count, 1);
  EXPECT_EQ(i->m_pObjectBeforeChange, nullptr);
  EXPECT_FALSE(i->m_InstanceFlags & IFLAG_OBJECT_CHANGED);
  EXPECT_EQ(g_ObjectChangeList.count, 0);

  i->ChangeObject(77);
  EXPECT_EQ(i->m_pObject, nullptr) << "no such object: no pointer, nothing else changes";
  EXPECT_EQ(i->m_ObjectIndex, 77);
}

TEST_F(Instances, ActivationGoesThroughTheSetAndTheFlush) {
  CInstance* i = Create(0);
  // Creating the instance may have raised these already; at zero, what is read below comes from
  // Deactivate alone.
  g_ActiveListsChanged = g_InactiveListsChanged = 0;
  i->Deactivate();
  EXPECT_EQ(g_ActivationChanges.count(i), 1u);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_DEACTIVATED);
  EXPECT_EQ(g_ActiveListsChanged + g_InactiveListsChanged, 2);
  EXPECT_EQ(Run_Room->m_pActiveFirst, i) << "moved only by the flush";
  Run_FlushInstanceChanges();
  EXPECT_EQ(Run_Room->m_pActiveFirst, nullptr);
  EXPECT_EQ(Run_Room->m_pInactiveFirst, i);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST);
  EXPECT_TRUE(g_ActivationChanges.empty());

  g_ActiveListsChanged = g_InactiveListsChanged = 0;
  i->Deactivate();
  EXPECT_TRUE(g_ActivationChanges.empty()) << "already on the inactive list";
  EXPECT_EQ(g_ActiveListsChanged, 0) << "flags unchanged";
  i->Activate();
  EXPECT_EQ(g_ActivationChanges.count(i), 1u);
  Run_FlushInstanceChanges();
  EXPECT_EQ(Run_Room->m_pActiveFirst, i);
  EXPECT_FALSE(i->m_InstanceFlags & (IFLAG_ON_INACTIVE_LIST | IFLAG_DEACTIVATED));

  // Only the flag changes here. With no entry in the set, a flush has nothing to move, so the
  // instance would stay on the active list.
  i->SetDeactivated(true);
  EXPECT_TRUE(g_ActivationChanges.empty()) << "SetDeactivated leaves the set alone";
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_DEACTIVATED);
}

TEST_F(Instances, CopyFromCopiesTheIdButNotTheStampOrLinks) {
  CInstance* source = Create(0, 5, 6);
  source->m_Alarm[3] = 9;
  source->m_ImageSpeed = 0.5f;
  // Moves the counter on so that the two instances get different stamps; with equal ones, the
  // check that the stamp is not copied would prove nothing.
  g_EventPassCounter += 10;
  // Made as object 1 on purpose: CopyFrom has to take the copy off B's list and put it on A's, as
  // the last two checks ask.
  CInstance* copy = Create(1);
  const int64_t stamp = copy->m_CreateCounter;
  copy->CopyFrom(source, true);
  // Both instances now answer to the same id, so a caller that wants a separate instance has to
  // give the copy a new one.
  EXPECT_EQ(copy->m_ID, source->m_ID);
  EXPECT_EQ(copy->m_CreateCounter, stamp);
  EXPECT_EQ(copy->m_pNext, nullptr) << "room links are its own";
  EXPECT_EQ(copy->m_Alarm[3], 9);
  EXPECT_FLOAT_EQ(copy->m_X, 5);
  EXPECT_FLOAT_EQ(copy->m_ImageSpeed, 0.5f);
  EXPECT_EQ(copy->m_pObject, Object_Get(0));
  EXPECT_TRUE(Lists(Object_Get(0)->m_Instances, copy));
  EXPECT_FALSE(Lists(Object_Get(1)->m_Instances, copy));
}

TEST_F(Instances, IdTableFindsIdsThatShareABucket) {
  Room_EndCurrent();
  // The ids are 512 apart and each leaves 160 when divided by 512. Removing the middle one checks
  // that the others in the bucket can still be reached.
  CInstance a(100000, 0, false, 0, 0), b(100512, 0, false, 0, 0), c(101024, 0, false, 0, 0);
  for (CInstance* i : {&a, &b, &c}) Instance_AddToTable(i);
  EXPECT_EQ(Instance_Find(100512), &b);
  EXPECT_EQ(Instance_Find(101024), &c);
  EXPECT_EQ(VM_FindInstanceById(100000), &a) << "the interpreter's lookup is the table";
  Instance_RemoveFromTable(&b);
  EXPECT_EQ(Instance_Find(100512), nullptr);
  EXPECT_EQ(Instance_Find(101024), &c);
  EXPECT_EQ(Instance_TableCount(), 2);
  // a and c are locals, so they are taken out before the scope ends and the table keeps no pointer
  // to them.
  Instance_RemoveFromTable(&a);
  Instance_RemoveFromTable(&c);
}

TEST_F(Instances, ASpriteChangeKeepsAFrameTheNewSpriteHas) {
  const int32_t four = Sprite_New("spr_four");
  Sprite_Get(four)->num_subimages = 4;
  const int32_t two = Sprite_New("spr_two");
  Sprite_Get(two)->num_subimages = 2;
  CInstance* i = Create(1);
  i->m_ImageIndex = 3.5f;
  g_InstanceServices.setSpriteIndex(i, four);  // the variable layer's setter is the instance's
  EXPECT_EQ(i->m_SpriteIndex, four);
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 3.5f);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  i->m_FrameWrap = 8;
  g_InstanceServices.setSpriteIndex(i, two);
  // Frame 3.5 with two frames goes back to 0 and is not wrapped to 1.5. The wrap value was set to
  // 8 first so that its reset can be seen.
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 0) << "frame 3 is past the new sprite's frames";
  EXPECT_FLOAT_EQ(i->m_FrameWrap, 0);
  // Frame 1.5 is valid for the two-frame sprite, so the reset that follows can only come from the
  // missing sprite.
  i->m_ImageIndex = 1.5f;
  g_InstanceServices.setSpriteIndex(i, 99);
  EXPECT_FLOAT_EQ(i->m_ImageIndex, 0) << "no such sprite";
  // Cleared by hand, since the sprite changes above had set it; the mask setter must now set it by
  // itself.
  i->m_InstanceFlags &= ~IFLAG_BBOX_DIRTY;
  g_InstanceServices.setMaskIndex(i, two);
  EXPECT_EQ(i->m_MaskIndex, two);
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  // The fixture's Unload does not free sprites, so the test frees the ones it made.
  Sprite_FreeAll();
}

// A changed instance is still on its first object's lists until the flush: it must leave those.
TEST_F(Instances, ADepartingInstanceLeavesThePendingLists) {
  // Built with true, so it is linked to object 0's lists, and then put on both pending lists.
  // Deleting it before a flush must clear all of these, or the next flush would follow a dangling
  // pointer.
  auto* i = new CInstance(100900, 0, true, 0, 0);
  i->ChangeObject(1);
  DepthChangedList_Add(i);
  ASSERT_EQ(g_ObjectChangeList.count, 1);
  delete i;
  EXPECT_EQ(g_ObjectChangeList.count, 0);
  EXPECT_EQ(g_DepthChangedList.count, 0);
  EXPECT_EQ(Object_Get(0)->m_Instances.count, 0);
}

}  // namespace
