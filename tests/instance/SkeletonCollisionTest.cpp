// Instances whose collision shape is a skeleton's hit box: the sprite's own skeleton posed at the
// instance's frame (with the frames its animation step wrapped away) by the collision tests,
// a skeleton mask's state made and dropped with mask_index, and pairs of a skeleton with another
// skeleton, a per-pixel mask and a plain box.
#include "CollisionFixture.h"
#include "assets/SkeletonSprite.h"
#include "kvb/Skeleton.h"

namespace {

// Sprite 0: a skeleton whose 10 x 10 hit box rides bone "arm"; its walk animation carries the arm
// 0..30 along x over one second, a pixel a frame at the sprite's 30 frames a second, and raises
// an event at frame 3.
kvb::KitSkeleton RidingBox() {
  kvb::KitSkeleton k;
  k.bones = {{.name = "root"}, {.name = "arm", .parent = "root"}};
  k.slots = {{.name = "hit", .bone = "arm", .attachment = "hit"}};
  kvb::KitSkin skin;
  skin.attachments = {{.slot = "hit", .name = "hit", .type = "boundingbox", .vertices = {-5, -5, 5, -5, 5, 5, -5, 5}}};
  k.skins = {skin};
  k.events = {{.name = "touch"}};
  k.animations = {{.name = "walk",
                   .bones = {{.bone = "arm", .kind = "translate", .keys = {{0, 0, 0}, {1, 30, 0}}}},
                   .events = {{.time = 0.1f, .name = "touch"}}}};
  return k;
}

class SkeletonCollision : public CollisionWorld {
 protected:
  void SetUp() override {
    CollisionWorld::SetUp();
    kvb::GameBuilder b;
    b.texturePages.push_back({.width = 64, .height = 64});
    kvb::SpriteRecord r{.name = "spr_riding", .collisionKind = COLLISION_SKELETON, .extended = true, .type = 2,
                        .speed = 30, .dataVersion = 2};
    r.pages = {0};
    r.json = kvb::WriteKitJson(RidingBox());
    r.atlas = kvb::WriteKitAtlas({{.name = "page.png"}});
    r.pageRecords.push_back({64, 64, 0});
    b.sprites.push_back(r);
    // Its skeleton events (Other 59) call the test's hook.
    kvb::ObjectRecord a = Object("obj_a");
    a.events = {{7, 59, b.AddCode("kvl_Object_obj_a_Other_59", CallHook())}};
    b.objects = {a};
    ASSERT_TRUE(Load(b));
    ASSERT_TRUE(Sprite_Get(0) && Sprite_Get(0)->skeleton && Sprite_Get(0)->skeleton->IsValid());
  }
  static CInstance* Skeleton(float x, float y, float angle = 0) {
    CInstance* i = Create(0, x, y);
    i->SetSpriteIndex(0);
    i->SetImageAngle(angle);
    i->ComputeBoundingBox(true);
    return i;
  }
  static void ExpectBox(const CInstance* i, float left, float top, float right, float bottom, const char* what) {
    EXPECT_NEAR(i->m_BBoxLeft, left, 1e-3) << what;
    EXPECT_NEAR(i->m_BBoxTop, top, 1e-3) << what;
    EXPECT_NEAR(i->m_BBoxRight, right, 1e-3) << what;
    EXPECT_NEAR(i->m_BBoxBottom, bottom, 1e-3) << what;
  }
};

TEST_F(SkeletonCollision, TheHitBoxIsPosedAtTheInstanceFrameWithItsCarry) {
  CInstance* i = Skeleton(100, 50);
  ASSERT_TRUE(i->m_pSkeletonAnimation);
  ExpectBox(i, 95, 45, 105, 55, "frame 0");
  EXPECT_TRUE(i->m_InstanceFlags & IFLAG_PRECISE);
  EXPECT_TRUE(i->CollisionPoint(true, 100, 50));
  EXPECT_FALSE(i->CollisionPoint(true, 110, 50));
  // image_index moves without touching the box: the test poses the skeleton and moves the box.
  i->m_ImageIndex = 10;
  EXPECT_TRUE(i->CollisionPoint(true, 110, 50));
  ExpectBox(i, 105, 45, 115, 55, "frame 10");
  EXPECT_FALSE(i->CollisionPoint(true, 100, 50));
  // Wrapped to 2 with 30 frames carried: 32 frames in, the arm at 2; the carry is used up.
  i->m_ImageIndex = 2;
  i->m_FrameWrap = 30;
  EXPECT_TRUE(i->CollisionPoint(true, 102, 50));
  EXPECT_FLOAT_EQ(i->m_FrameWrap, 0);
  ExpectBox(i, 97, 45, 107, 55, "frame 32");
}

// The box poses the skeleton for its instance, which receives the events of the keys passed; one
// whose script drops the skeleton (a sprite change) leaves the box the pose gave, and the state
// goes once the box has been read from it.
TEST_F(SkeletonCollision, TheBoxPoseRaisesItsEventsEvenOneThatDropsTheSkeleton) {
  CInstance* i = Skeleton(100, 50);
  int32_t events = 0;
  Hook() = [&events](CInstance* self) {
    ++events;
    self->SetSpriteIndex(-1);
  };
  i->m_ImageIndex = 10;
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
  i->ComputeBoundingBox(true);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(i->m_pSkeletonAnimation, nullptr);
  ExpectBox(i, 105, 45, 115, 55, "frame 10, taken before the state went");
  i->ComputeBoundingBox(true);
  ExpectBox(i, 100, 50, 100, 50, "no sprite: the point box");
}

// Turned 45 degrees the hit box is a diamond reaching 7.07 along each axis from (100, 50), inside
// a box of the same reach: the box's corners lie outside the shape.
TEST_F(SkeletonCollision, PointsRectanglesLinesAndEllipsesMeetTheTurnedShape) {
  CInstance* i = Skeleton(100, 50, 45);
  ExpectBox(i, 92.929f, 42.929f, 107.071f, 57.071f, "turned");
  struct Case {
    const char* what;
    bool hit;
    std::function<bool(bool prec)> test;
  } cases[] = {
      {"a point inside", true, [&](bool p) { return i->CollisionPoint(p, 106, 50); }},
      {"a point in the box's corner", false, [&](bool p) { return i->CollisionPoint(p, 104, 54); }},
      {"a rectangle across an edge", true, [&](bool p) { return i->CollisionRectangle(p, 98, 48, 120, 52); }},
      // Only edges are crossed: a rectangle wholly inside, its diagonal too, touches nothing.
      {"a rectangle wholly inside", false, [&](bool p) { return i->CollisionRectangle(p, 98, 48, 102, 52); }},
      {"a rectangle in the corner", false, [&](bool p) { return i->CollisionRectangle(p, 104, 54, 107, 57); }},
      {"a line through", true, [&](bool p) { return i->CollisionLine(p, 104, 40, 104, 60); }},
      {"a line across the corner", false, [&](bool p) { return i->CollisionLine(p, 103, 57, 107, 53); }},
      {"an ellipse round the middle", true, [&](bool p) { return i->CollisionEllipse(p, 97, 47, 103, 53); }},
      {"an ellipse in the corner", false, [&](bool p) { return i->CollisionEllipse(p, 104, 54, 107, 57); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.test(true), c.hit) << c.what;
    EXPECT_TRUE(c.test(false)) << c.what << ": without precision the box answers";
  }
}

TEST_F(SkeletonCollision, AMaskSkeletonStateGivesItsFirstFrameAndGoesWithTheMask) {
  CInstance* i = Create(0, 100, 50);
  i->SetSpriteIndex(BoxSprite(8, 8));
  i->SetMaskIndex(0);
  i->m_ImageIndex = 10;  // a mask keeps its first frame
  i->ComputeBoundingBox(true);
  EXPECT_TRUE(i->m_pMaskSkeletonAnimation);
  EXPECT_FALSE(i->m_pSkeletonAnimation);
  ExpectBox(i, 95, 45, 105, 55, "the mask's frame 0");
  EXPECT_TRUE(i->UsesSkeletonCollision());
  EXPECT_EQ(i->GetCollisionSkeleton(), i->m_pMaskSkeletonAnimation);
  EXPECT_TRUE(i->CollisionPoint(true, 101, 51));
  EXPECT_FALSE(i->CollisionPoint(true, 110, 50));
  // Without the mask the state goes and the sprite's box is back.
  i->SetMaskIndex(-1);
  EXPECT_TRUE(i->CollisionPoint(true, 107, 57));
  EXPECT_FALSE(i->m_pMaskSkeletonAnimation);
  ExpectBox(i, 100, 50, 108, 58, "the sprite's box");
}

TEST_F(SkeletonCollision, PairsMeetByShapeAgainstSkeletonsAndMasksByBoxAgainstBoxes) {
  CInstance* a = Skeleton(100, 50, 45);
  CInstance* b = Skeleton(112, 62, 45);  // the boxes overlap in a corner; the diamonds do not
  EXPECT_FALSE(a->CollisionInstance(b, true));
  EXPECT_FALSE(b->CollisionInstance(a, true));
  b->SetPosition(110, 50);
  EXPECT_TRUE(a->CollisionInstance(b, true));
  EXPECT_TRUE(b->CollisionInstance(a, true));

  const int32_t dot = MaskSprite({"####", "####", "####", "####"});
  CInstance* d = At(0, dot, 104, 54);  // its box overlaps a's box in the corner
  EXPECT_FALSE(d->CollisionInstance(a, true));
  EXPECT_FALSE(a->CollisionInstance(d, true));
  d->SetPosition(102, 51);
  EXPECT_TRUE(d->CollisionInstance(a, true));
  // A box-only sprite has no finer shape: box overlap is the answer.
  CInstance* box = At(0, BoxSprite(4, 4), 104, 54);
  EXPECT_TRUE(box->CollisionInstance(a, true));
}

}  // namespace
