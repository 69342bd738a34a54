// The collision index and the collision-event pass: overlapping instances get their events both
// ways every frame even when neither moves, each pair once per pass; a solid pair meets at its
// previous positions; an instance destroyed by an event takes no further part; only instances
// that can collide are indexed; per-frame masks search again.
#include <map>
#include <utility>

#include "CollisionFixture.h"
#include "instance/CollisionList.h"

namespace {

class CollisionEvents : public CollisionWorld {
 protected:
  enum { A, B, WALL, PLAIN };
  void SetUp() override {
    CollisionWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("obj_a"), other = Object("obj_b"), wall = Object("obj_wall"),
                      plain = Object("obj_plain");
    wall.solid = true;
    a.events.push_back({4, B, b.AddCode("kvl_Object_obj_a_Collision_1", CallHook())});
    other.events.push_back({4, A, b.AddCode("kvl_Object_obj_b_Collision_0", CallHook())});
    a.events.push_back({4, WALL, b.AddCode("kvl_Object_obj_a_Collision_2", CallHook())});
    b.objects = {a, other, wall, plain};
    ASSERT_TRUE(Load(b));
    m_Sprite = BoxSprite(16, 16);
    Hook() = [this](CInstance* self) {
      m_Events.push_back({self->m_ID, self->m_X});
      if (m_OnEvent) m_OnEvent(self);
    };
  }
  CInstance* Make(int32_t object, float x, float y) { return At(object, m_Sprite, x, y); }
  // The events of one pass, by instance id.
  std::map<int32_t, int32_t> Pass() {
    m_Events.clear();
    Collision_ProcessEvents();
    std::map<int32_t, int32_t> counts;
    for (const auto& e : m_Events) ++counts[e.first];
    return counts;
  }

  int32_t m_Sprite = -1;
  std::vector<std::pair<int32_t, float>> m_Events;  // {self id, self x when the event ran}
  std::function<void(CInstance*)> m_OnEvent;
};

TEST_F(CollisionEvents, AnOverlappingPairCollidesBothWaysEveryFrameWithoutMoving) {
  CInstance* a = Make(A, 0, 0);
  CInstance* b = Make(B, 8, 8);
  for (int32_t frame = 0; frame < 4; ++frame) {
    const std::map<int32_t, int32_t> counts = Pass();
    EXPECT_EQ(counts, (std::map<int32_t, int32_t>{{a->m_ID, 1}, {b->m_ID, 1}})) << frame;
  }
  // Apart, the events stop; together again, they resume.
  b->SetPosition(100, 100);
  EXPECT_TRUE(Pass().empty());
  EXPECT_TRUE(Pass().empty());
  b->SetPosition(10, 0);
  EXPECT_EQ(Pass().size(), 2u);
}

TEST_F(CollisionEvents, ObjectsWithoutAnEventBetweenThemNeverPair) {
  Make(PLAIN, 0, 0);
  Make(B, 4, 4);
  CInstance* b2 = Make(B, 2, 2);  // obj_b has no event with obj_b
  (void)b2;
  EXPECT_TRUE(Pass().empty());
}

TEST_F(CollisionEvents, EveryPairIsHandledOncePerPass) {
  CInstance* a = Make(A, 0, 0);
  std::vector<CInstance*> bs;
  for (int32_t k = 0; k < 5; ++k) bs.push_back(Make(B, float(k), float(k)));
  for (int32_t frame = 0; frame < 3; ++frame) {
    const std::map<int32_t, int32_t> counts = Pass();
    EXPECT_EQ(counts.at(a->m_ID), 5) << frame;
    for (CInstance* b : bs) EXPECT_EQ(counts.at(b->m_ID), 1) << frame;
  }
}

TEST_F(CollisionEvents, AnInstanceDestroyedByAnEventIsNotTestedAgainInThePass) {
  CInstance* a = Make(A, 10, 10);
  Make(B, 0, 0);
  Make(B, 20, 20);
  m_OnEvent = [a](CInstance* self) {
    if (self == a) a->m_InstanceFlags |= IFLAG_MARKED;
  };
  const std::map<int32_t, int32_t> counts = Pass();
  EXPECT_EQ(counts.at(a->m_ID), 1);
  int32_t total = 0;
  for (const auto& [id, n] : counts) total += n;
  EXPECT_EQ(total, 2);  // one pair, both ways
}

TEST_F(CollisionEvents, ASolidPairMeetsAtThePositionsItHadBeforeTheStep) {
  CInstance* a = Make(A, 0, 0);
  CInstance* wall = Make(WALL, 40, 0);
  // The step moves a into the wall.
  a->m_XPrevious = 0;
  a->SetPosition(30, 0);
  wall->m_XPrevious = 40;
  Pass();
  ASSERT_EQ(m_Events.size(), 1u);  // the wall's object has no event of its own
  EXPECT_EQ(m_Events[0].second, 0);
  EXPECT_EQ(a->m_X, 0);
  EXPECT_EQ(wall->m_X, 40);
}

TEST_F(CollisionEvents, UnderTheSwitchASolidPairStepsAgainAndBacksOffWhenStillMeeting) {
  g_Options.collisionCompatibility = true;
  CInstance* a = Make(A, 30, 0);
  Make(WALL, 40, 0);
  a->m_XPrevious = 20;
  a->SetHSpeed(10);
  Pass();
  EXPECT_EQ(m_Events.size(), 1u);
  EXPECT_EQ(a->m_X, 20);  // stepped to 30 again, still in the wall, back to 20
  a->SetHSpeed(-10);
  a->SetPosition(30, 0);
  Pass();
  EXPECT_EQ(a->m_X, 10);  // back to 20, then a free step away from the wall
}

TEST_F(CollisionEvents, OnlyInstancesThatCanCollideAreIndexed) {
  CInstance* plain = Make(PLAIN, 0, 0);
  CInstance* a = Make(A, 50, 0);
  CInstance* wall = Make(WALL, 100, 0);
  CInstance* bare = Create(WALL, 200, 0);  // solid, but no sprite: a point box
  bare->ComputeBoundingBox(true);
  Collision_UpdateDirty();
  EXPECT_FALSE(plain->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_TRUE(a->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_TRUE(wall->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_FALSE(bare->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  // Removal takes the instance out of its tree and both lists.
  Collision_RemoveInstance(a);
  EXPECT_FALSE(a->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  EXPECT_FALSE(a->m_CollisionEventNode.Linked());
  int32_t hits = 0;
  RTree* tree = Collision_GetTree(0);
  tree->Search(tree->m_pRoot, {-1000, -1000, 1000, 1000}, &hits, nullptr, nullptr);
  EXPECT_EQ(hits, 1);  // the wall
}

TEST_F(CollisionEvents, PerFrameMasksSearchAgainNextFrame) {
  const int32_t animated = MaskSprite({"##", "##"});
  Sprite_Get(animated)->num_subimages = 2;
  CInstance* still = At(A, MaskSprite({"##", "##"}), 0, 0);
  CInstance* moving = At(A, animated, 100, 0);
  Pass();
  EXPECT_FALSE(still->m_CollisionEventNode.Linked());
  EXPECT_TRUE(moving->m_CollisionEventNode.Linked());
}

TEST_F(CollisionEvents, InstancesOfDifferentCollisionSpacesNeverPair) {
  Make(A, 0, 0);
  CInstance* b = Make(B, 4, 4);
  b->m_InstanceFlags |= IFLAG_UI_LAYER;
  Collision_RebuildTrees(false);
  EXPECT_TRUE(Pass().empty());
  b->m_InstanceFlags &= ~uint32_t(IFLAG_UI_LAYER);
  Collision_RebuildTrees(false);
  EXPECT_EQ(Pass().size(), 2u);
}

TEST_F(CollisionEvents, ABulkRemovalDropsTheTreesAndTheRebuildEntersTheLiveInstances) {
  CInstance* a = Make(A, 0, 0);
  CInstance* b = Make(B, 4, 4);
  Collision_BeginBulkRemoval();
  Collision_RemoveInstance(b);
  Collision_RebuildTrees(false);
  EXPECT_TRUE(a->m_InstanceFlags & IFLAG_IN_COLLISION_TREE);
  int32_t hits = 0;
  RTree* tree = Collision_GetTree(0);
  tree->Search(tree->m_pRoot, {-1000, -1000, 1000, 1000}, &hits, nullptr, nullptr);
  EXPECT_EQ(hits, 2);  // b is still in the room's active list: the rebuild enters it again
}

}  // namespace
