// Debug drawing of a world draws in its own colours and leaves the game's draw colour as it was.
#include "graphics/GraphicsFixture.h"
#include "physics/PhysicsWorldFixture.h"

namespace {

// A PhysicsWorld whose test also needs graphics: a GLRecorder and freshly reset globals, put back
// before the world is torn down.
class PhysicsDebugDraw : public PhysicsWorld {
 protected:
  void SetUp() override {
    PhysicsWorld::SetUp();
    ResetGraphicsGlobals();
    g_RenderStateManager.Flush();
  }
  void TearDown() override {
    GR_Batch_Reset();
    g_GraphicsReady = 0;
    PhysicsWorld::TearDown();
  }
  GLRecorder gl;
};

TEST_F(PhysicsDebugDraw, EveryFlagDrawsAndTheDrawColourIsRestored) {
  Enter();
  const int32_t box = BoxFixture(8, 8, 1), ground = BoxFixture(100, 8, 0);
  ASSERT_EQ(Bind(box, 100001), 0);
  ASSERT_EQ(Bind(ground, 100002), 0);
  // Gives flag 2 something to draw, since that flag alone must fill the batch below.
  ASSERT_GE(World()->CreateDistanceJoint(Body(100001), Body(100002), false, 0, 0, 10, 10), 0);
  Frame();
  for (uint32_t flags : {1u, 2u, 4u, 8u, 64u, 0xFFu}) {
    // Emptied on each pass, so the count checked below comes from this flag alone and not from an
    // earlier one.
    GR_Batch_Reset();
    GR_SetDrawColour(0x123456);
    const uint32_t before = GR_GetDrawColour();
    World()->DrawDebug(flags);
    EXPECT_EQ(GR_GetDrawColour(), before) << "flags " << flags;
    if (flags == 1u || flags == 2u) { EXPECT_GT(g_Batch.count, 0) << "shapes and joints are drawn, flags " << flags; }
  }
}

}  // namespace
