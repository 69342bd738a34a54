// Physics particles: groups and their slots, values read back, buffers, and the drawing and debug
// mappings.
#include <cmath>

#include "physics/PhysicsDraw.h"
#include "physics/PhysicsWorldFixture.h"

namespace {

// Growth adds one slot more each time, 1 + 2 + 3 + 4, and only when the array is full: the fourth
// group (k = 3) takes it from 3 to 6, the seventh from 6 to 10. One begin serves all seven ends,
// because the definition survives the end and can be used again.
TEST_F(PhysicsWorld, GroupSlotsGrowZeroOneThreeSixTenAndReuseTheLowestEmpty) {
  Enter();
  Call("physics_particle_group_begin", {N(0), N(0), N(100), N(100), N(0), N(0), N(0), N(0), N(0xFFFFFF), N(1), N(1), N(0)});
  Call("physics_particle_group_box", {N(10), N(10)});
  std::vector<size_t> sizes;
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(Num("physics_particle_group_end"), k);
    sizes.push_back(World()->m_pParticles->m_Slots.size());
  }
  EXPECT_EQ(sizes, std::vector<size_t>({1, 3, 3, 6, 6, 6, 10}));
  // No frame runs before the next end, so the slot is free as soon as its group is deleted,
  // without waiting for a step.
  Call("physics_particle_group_delete", {N(0)});
  EXPECT_EQ(Num("physics_particle_group_end"), 0);
}

// The angle comes back with its sign turned, 30 in and -30 out, while the angular velocity of 90
// keeps its sign. The negative radius of -20 pixels acts as 20, which is 2 metres at this scale.
TEST_F(PhysicsWorld, AGroupReadsBackItsBeginValues) {
  Enter();
  Call("physics_particle_group_begin",
       {N(0), N(3), N(100), N(50), N(30), N(0), N(0), N(90), N(0x0000FF), N(0.5), N(1), N(5)});
  Call("physics_particle_group_circle", {N(-20)});
  const double g = Num("physics_particle_group_end");
  EXPECT_NEAR(Num("physics_particle_group_get_angle", {N(g)}), -30, 1e-4);
  EXPECT_NEAR(Num("physics_particle_group_get_ang_vel", {N(g)}), 90, 1e-2);
  EXPECT_NEAR(Num("physics_particle_group_get_x", {N(g)}), 100, 1e-4);
  EXPECT_EQ(Num("physics_particle_get_group_flags", {N(g)}), 3);
  const double n = Num("physics_particle_group_count", {N(g)});
  // A 2-metre radius filled at 0.75 m spacing.
  EXPECT_GT(n, 15);
  // The area of about 12.6 square metres over 0.5625 for each particle gives about 22, so the two
  // bounds leave room for how the lattice meets the circle's edge.
  EXPECT_LT(n, 30);
  // Each particle weighs the density of 1 times its square of the lattice, 0.75 by 0.75 metres.
  EXPECT_NEAR(Num("physics_particle_group_get_mass", {N(g)}), n * 0.75 * 0.75, 1e-3);
  // The lattice need not lie evenly about the centre, so the tolerance is about half its spacing
  // of 7.5 pixels.
  EXPECT_NEAR(Num("physics_particle_group_get_centre_x", {N(g)}), 100, 4);
  // A group number that was never given out answers 0 and does not fail.
  EXPECT_EQ(Num("physics_particle_group_count", {N(9)}), 0);
  EXPECT_EQ(Num("physics_particle_count"), n);
  // Defaults: a diameter of 1 metre, density, gravity scale and damping 1, no maximum.
  EXPECT_NEAR(Num("physics_particle_get_radius"), 5, 1e-4);
  EXPECT_EQ(Num("physics_particle_get_density"), 1);
  EXPECT_EQ(Num("physics_particle_get_max_count"), 0);
}

// Joining merges the group flags as well as the particles: 1 and 2 become 3. The emptied second
// group then counts 0. Deletion only marks the particles, so the total is unchanged until a frame
// has run.
TEST_F(PhysicsWorld, JoiningAppendsTheSecondGroupAndDeletingLeavesAtTheNextStep) {
  Enter();
  Call("physics_particle_group_begin", {N(0), N(1), N(100), N(50), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_box", {N(10), N(10)});
  const double a = Num("physics_particle_group_end");
  Call("physics_particle_group_begin", {N(0), N(2), N(300), N(50), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  const double b = Num("physics_particle_group_end");
  const double na = Num("physics_particle_group_count", {N(a)}), nb = Num("physics_particle_group_count", {N(b)});
  Call("physics_particle_group_join", {N(a), N(b)});
  EXPECT_EQ(Num("physics_particle_group_count", {N(a)}), na + nb);
  EXPECT_EQ(Num("physics_particle_get_group_flags", {N(a)}), 3);
  EXPECT_EQ(Num("physics_particle_group_count", {N(b)}), 0);
  Call("physics_particle_group_delete", {N(a)});
  EXPECT_EQ(Num("physics_particle_count"), na + nb);
  Frame();
  EXPECT_EQ(Num("physics_particle_count"), 0);
}

TEST_F(PhysicsWorld, ParticleDataGoesToTheBufferFromItsPositionWhichStays) {
  Enter();
  for (int k = 0; k < 3; ++k)
    Call("physics_particle_create", {N(0), N(10 * k), N(20), N(0), N(0), N(0xFF0000), N(1), N(7)});
  RValue buffer = Call("buffer_create", {N(1), N(1), N(1)});  // grow, alignment 1
  // Starts the write in the middle of the buffer, to show that data goes in at the current
  // position and that the buffer grows to hold it.
  Call("buffer_seek", {buffer, N(0), N(100)});
  RValue again = Call("buffer_create", {N(1), N(1), N(1)});
  EXPECT_EQ(Num("physics_particle_get_data", {buffer, N(2)}), -1);
  EXPECT_EQ(Num("buffer_tell", {buffer}), 100);
  EXPECT_GE(Num("buffer_get_size", {buffer}), 100 + 3 * 8);
  // Each position takes 8 bytes, so 100 + 8 is the x of the second particle, created at 10 pixels.
  // The value is in pixels, not metres.
  EXPECT_FLOAT_EQ(Num("buffer_peek", {buffer, N(108), N(8)}), 10);
  // The single-particle form reads three arguments; with the two it is registered with, nothing.
  EXPECT_EQ(Num("physics_particle_get_data_particle", {N(0), again}), -1);
  EXPECT_EQ(Num("buffer_get_size", {again}), 1);
  // The particles are 0 to 2, so 3 is one past the last.
  Call("physics_particle_get_data_particle", {N(3), again, N(1)});
  EXPECT_EQ(Num("buffer_tell", {again}), 0);
  // Flag 16 selects the value given as the last argument of physics_particle_create, here 7.
  Call("physics_particle_get_data_particle", {N(1), again, N(16)});
  EXPECT_EQ(Num("buffer_peek", {again, N(0), N(6)}), 7);
  // The particles were created with 7 and the call passes 0, yet all three take the new flags.
  Call("physics_particle_set_category_flags", {N(0), N(4)});
  EXPECT_EQ(World()->m_pParticles->m_Flags, std::vector<uint32_t>({4, 4, 4}));
}

TEST_F(PhysicsWorld, ParticlesFallAndStayOutOfFixtures) {
  Enter();
  Bind(BoxFixture(100, 8, 0), 100002);  // ground top at y 192
  Call("physics_particle_group_begin", {N(0), N(0), N(100), N(150), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_box", {N(20), N(10)});
  const double g = Num("physics_particle_group_end");
  // Type flag 4 makes a particle that gravity does not move; it must end exactly where it began,
  // at (1, 1) metres.
  const double wall = Num("physics_particle_create", {N(4), N(10), N(10), N(0), N(0), N(0), N(1), N(0)});
  for (int k = 0; k < 120; ++k) Frame();
  const CPhysicsParticleSystem* ps = World()->m_pParticles;
  for (int32_t i = 0; i < ps->Count(); ++i) {
    if (i == int32_t(wall)) continue;
    // Particle positions are in metres, so the ground's top at 192 pixels is 19.2 here, with a
    // small tolerance.
    EXPECT_LT(ps->m_Position[size_t(i)].y, 19.2f + 0.01f) << i;
  }
  // The bound above would also hold for particles that never moved; this shows that the group did
  // fall from y 150.
  EXPECT_GT(Num("physics_particle_group_get_centre_y", {N(g)}), 160);
  EXPECT_EQ(ps->m_Position[size_t(wall)], b2Vec2(1, 1));
}

TEST_F(PhysicsWorld, AFewerThanThreePointGroupPolygonIsTheOneMetreBox) {
  Enter();
  // With debugging on, Box2D's assertion on the point count is raised as an error, which makes the
  // rejected polygon visible.
  Call("physics_debug", {N(1)});
  Call("physics_particle_group_begin", {N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_polygon");
  Call("physics_particle_group_add_point", {N(0), N(0)});
  Call("physics_particle_group_end");
  EXPECT_EQ(Raised(), "3 <= count && count <= b2_maxPolygonVertices");
  // While errors are captured the call carries on past the assertion, so the second end, with the
  // same single point, does make a group.
  g_VMErrorCapture = 1;
  const double g = Num("physics_particle_group_end");
  EXPECT_EQ(Num("physics_particle_group_count", {N(g)}), 9);  // -1..1 at 0.75: 3 by 3 lattice points
  // PhysicsWorld's own TearDown resets only the first of these two.
  g_VMErrorCapture = 0;
  g_VMErrorOccurred = 0;
}

// Far from the origin a lattice step no longer changes a float: the group is made empty instead
// of filling forever.
TEST_F(PhysicsWorld, AGroupShapeWhereTheLatticeStepVanishesEndsEmpty) {
  // At 0.1 metres a pixel, 2e8 pixels is 2e7 metres, where neighbouring floats are 2 apart: adding
  // 0.75 gives the same number again. The triangle's sides of 100 metres are long enough that its
  // size is not why it stays empty.
  Enter();
  Call("physics_particle_group_begin", {N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(0), N(1), N(1), N(0)});
  Call("physics_particle_group_polygon");
  for (auto [x, y] : {std::pair{2e8, 0.0}, {2e8 + 1000, 0.0}, {2e8, 1000.0}})
    Call("physics_particle_group_add_point", {N(x), N(y)});
  const double g = Num("physics_particle_group_end");
  EXPECT_EQ(Num("physics_particle_group_count", {N(g)}), 0);
}

// The two sets of bits differ in order, so they cannot be passed straight through: 4 becomes the
// centre of mass bit 0x10, 8 the bounding box bit 0x4 and 64 the pair bit 0x8. Script flags 16 and
// 32 select nothing.
TEST(PhysicsDrawing, ScriptDebugFlagsSelectBox2DsFlags) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 0x1}, {2, 0x2}, {4, 0x10}, {8, 0x4}, {64, 0x8}, {16, 0}, {32, 0}, {0, 0}};
  for (auto [script, box2d] : cases) EXPECT_EQ(Physics_DebugFlags(script), box2d) << script;
}

// Components are multiplied by 256 and cut to a byte, with red lowest: 0.9 gives 230, 0.5 gives
// 128, and a full 1.0 gives 256, which wraps to 0.
TEST(PhysicsDrawing, ColourComponentsWrapAtTwoHundredFiftySix) {
  EXPECT_EQ(Physics_DebugColour(b2Color(0.9f, 1.0f, 0.5f)), (128u << 16) | (0u << 8) | 230u);
}

// A quad is six vertices, so a chunk must be a multiple of six or a quad would be split between
// two draws: 16380 is 2730 quads and the remaining 1620 are 270.
TEST(PhysicsDrawing, ParticleVerticesGoInChunksOfWholeQuads) {
  EXPECT_EQ(Physics_ParticleChunks(18000), std::vector<int32_t>({16380, 1620}));
  EXPECT_EQ(Physics_ParticleChunks(6), std::vector<int32_t>({6}));
  EXPECT_TRUE(Physics_ParticleChunks(0).empty());
}

TEST_F(PhysicsWorld, ParticleBuiltInsWithoutAWorldRaiseWithTheirOwnNames) {
  // Enter would give the room a world, so the test builds a plain room itself.
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.objects = {Object("thing")};
  b.rooms = {Room("plain")};
  b.header.roomOrder = {0};
  ASSERT_TRUE(Load(b, false));
  ASSERT_TRUE(Run_InitGame(false));
  EXPECT_EQ(Num("physics_particle_count"), -1);
  EXPECT_EQ(Raised(), "physics_particle_count() The current room does not have a physics world representation");
  Call("physics_particle_draw", {N(0), N(0), N(0), N(0)});
  // The name in the message is not always the one called: physics_particle_draw and
  // physics_particle_get_data report under other names, and physics_world_gravity gives none.
  // Hence the whole text is compared.
  EXPECT_EQ(Raised(), "physics_particles_draw() The current room does not have a physics world representation");
  Call("physics_particle_get_data", {N(0), N(0)});
  EXPECT_EQ(Raised(), "physics_particle_data() The current room does not have a physics world representation");
  Call("physics_world_gravity", {N(0), N(1)});
  EXPECT_EQ(Raised(), "The current room does not have a physics world representation");
  Call("physics_world_create", {N(0.1)});
  EXPECT_NE(World(), nullptr);
  // Creating a world where one exists is allowed and takes effect: the scale goes from 0.1 to 0.5.
  Call("physics_world_create", {N(0.5)});
  EXPECT_FLOAT_EQ(World()->m_Scale, 0.5f);
}

}  // namespace
