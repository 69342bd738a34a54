// The motion built-ins called with an instance (or a struct) as self: snapping tests, wrapping,
// distances, random placement inside the room, sliding moves, motion vectors, and starting and
// ending paths.
#include <cmath>

#include "InstanceFixture.h"
#include "assets/Sprite.h"
#include "foundation/text/Random.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Function_Game.h"
#include "instance/Path.h"

namespace {

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

// Loads two objects, so the tests name obj_a as index 0 and obj_b as index 1, and calls built-ins
// directly instead of through compiled code.
class MotionBuiltins : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    // The table of register routines is global, so its game slot is saved before the install and
    // put back at the very end of TearDown; otherwise later tests would inherit it.
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    Function_Game_Install();
    kvb::GameBuilder b;
    b.objects = {Object("obj_a"), Object("obj_b")};
    ASSERT_TRUE(Load(b));
    // The expected values below rest on this size, such as 639 after wrapping and 470 as the
    // highest y of a box 10 high.
    Run_Room->width = 640;
    Run_Room->height = 480;
  }
  void TearDown() override {
    Path_FreeAll();
    Sprite_FreeAll();
    InstanceWorld::TearDown();
    g_RegisterFunctions[REG_GAME] = m_SavedGame;
  }
  // Calls the built-in with self as the calling instance (or struct).
  static RValue Call(const char* name, CObjectBase* self, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    // The index is used directly on g_pBuiltinFunctions, so one of 100000 or more is refused too.
    // ADD_FAILURE does not stop the test: the caller gets an undefined value whose bits are zero,
    // and the failure stays recorded.
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    // The cast only satisfies the routine's signature. When self is a struct, the routine has to
    // find that out itself before it uses instance fields, which the path test at the end checks.
    g_pCurrentBuiltin->routine(result, reinterpret_cast<CInstance*>(self), nullptr, int(args.size()), args.data());
    g_pCurrentBuiltin = saved;
    return result;
  }
  // Reads the number without looking at the kind, so it means something only for built-ins that
  // answer with a number.
  static double Real(const RValue& v) { return v.val; }
  RegisterRoutine m_SavedGame = nullptr;
};

TEST_F(MotionBuiltins, TheMotionGroupIsRegisteredWithItsCounts) {
  // These are the registered counts, which Call does not check: move_and_collide is registered
  // with 5 here, yet the tests below pass it 3 and 8 arguments.
  const std::pair<const char*, int32_t> names[] = {
      {"move_random", 2},       {"move_snap", 2},         {"move_towards_point", 3}, {"move_contact_solid", 2},
      {"move_contact_all", 2},  {"move_outside_solid", 2}, {"move_outside_all", 2},  {"move_and_collide", 5},
      {"move_bounce_solid", 1}, {"move_bounce_all", 1},   {"move_wrap", 3},          {"motion_set", 2},
      {"motion_add", 2},        {"place_snapped", 2},     {"distance_to_point", 2},  {"distance_to_object", 1},
      {"path_start", 4},        {"path_end", 0}};
  for (const auto& [name, count] : names) {
    int32_t index = -1;
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    const char* found = nullptr;
    TRoutine routine = nullptr;
    // Starts at a value no entry in the table has, so a lookup that leaves it unset cannot pass.
    int32_t argc = -2;
    Function_GetByIndex(index, &found, &routine, &argc);
    EXPECT_EQ(argc, count) << name;
  }
}

TEST_F(MotionBuiltins, PlaceSnappedAllowsAThousandth) {
  // 32.0005 lies 0.0005 from 32, a multiple of 16, and passes; 32.002 lies 0.002 away and fails.
  CInstance* i = Create(0, 32.0005f, 7);
  EXPECT_EQ(Real(Call("place_snapped", i, {Num(16), Num(0)})), 1) << "a snap of 0 ignores y";
  i->SetPosition(32.002f, 7);
  EXPECT_EQ(Real(Call("place_snapped", i, {Num(16), Num(0)})), 0);
  i->SetPosition(32, 7);
  EXPECT_EQ(Real(Call("place_snapped", i, {Num(16), Num(16)})), 0);
}

TEST_F(MotionBuiltins, MoveWrapCrossesTheRoomEdges) {
  struct Case {
    float from, to;
  };
  // Wrapping shifts by the room width: -1 + 640 = 639 and 641 - 640 = 1, while 320 is inside and
  // stays. The y of -5 is outside as well, so it would change if vertical wrapping ran.
  for (const Case& c : {Case{-1, 639}, Case{641, 1}, Case{320, 320}}) {
    CInstance* i = Create(0, c.from, -5);
    Call("move_wrap", i, {Num(1), Num(0), Num(0)});
    EXPECT_EQ(i->m_X, c.to) << c.from;
    EXPECT_EQ(i->m_Y, -5) << "vertical wrapping is off";
  }
  CInstance* i = Create(0, -5, 0);
  Call("move_wrap", i, {Num(1), Num(0), Num(10)});
  EXPECT_EQ(i->m_X, -5) << "within the margin";
}

TEST_F(MotionBuiltins, Distances) {
  const int32_t s = Sprite_New("spr_box");
  CSprite* sprite = Sprite_Get(s);
  sprite->bbox_left = sprite->bbox_top = 0;
  sprite->bbox_right = sprite->bbox_bottom = 9;
  CInstance* a = Create(0, 0, 0);
  a->SetSpriteIndex(s);  // box 0..10
  EXPECT_EQ(Real(Call("distance_to_point", a, {Num(5), Num(5)})), 0) << "inside the box";
  // The point is 13 - 10 = 3 right of the box and 14 - 10 = 4 below it, so the distance is 5.
  EXPECT_DOUBLE_EQ(Real(Call("distance_to_point", a, {Num(13), Num(14)})), 5);
  EXPECT_EQ(Real(Call("distance_to_object", a, {Num(1)})), 1000000) << "no instance of obj_b";
  EXPECT_EQ(Real(Call("distance_to_object", a, {Num(0)})), 1000000) << "only itself";
  CInstance* b = Create(1, 40, 50);
  b->SetSpriteIndex(s);  // box 40..50 x 50..60
  // The gaps between the boxes are 40 - 10 = 30 and 50 - 10 = 40, which gives 50.
  EXPECT_FLOAT_EQ(float(Real(Call("distance_to_object", a, {Num(1)}))), 50);
  CInstance* c = Create(1, 5, 5);
  c->SetSpriteIndex(s);
  EXPECT_EQ(Real(Call("distance_to_object", a, {Num(1)})), 0) << "the nearest overlaps";
  // Only the flag is set and the instance still overlaps, so a search that ignored the flag would
  // answer 0 again.
  c->m_InstanceFlags |= IFLAG_DEACTIVATED;
  EXPECT_FLOAT_EQ(float(Real(Call("distance_to_object", a, {Num(1)}))), 50) << "only live instances count";
}

TEST_F(MotionBuiltins, MoveRandomSnapsAndKeepsTheBoxInside) {
  const int32_t s = Sprite_New("spr_box");
  CSprite* sprite = Sprite_Get(s);
  sprite->bbox_left = sprite->bbox_top = 0;
  // The right and bottom edges are inclusive, so the box is 32 wide and high. The furthest places
  // are 640 - 32 = 608 and 480 - 32 = 448, both multiples of the snap.
  sprite->bbox_right = sprite->bbox_bottom = 31;
  CInstance* i = Create(0, 0, 0);
  i->SetSpriteIndex(s);
  for (int n = 0; n < 50; ++n) {
    Call("move_random", i, {Num(32), Num(32)});
    EXPECT_EQ(std::fmod(i->m_X, 32.0f), 0);
    EXPECT_EQ(std::fmod(i->m_Y, 32.0f), 0);
    EXPECT_GE(i->m_X, 0);
    EXPECT_LE(i->m_X + 32, 640);
    EXPECT_LE(i->m_Y + 32, 480);
  }
}

TEST_F(MotionBuiltins, MoveRandomWithABoxThatFillsTheRoomStaysInside) {
  const int32_t s = Sprite_New("spr_wide");
  CSprite* sprite = Sprite_Get(s);
  sprite->bbox_left = sprite->bbox_top = 0;
  sprite->bbox_right = 639;  // as wide as the room
  sprite->bbox_bottom = 9;
  // Starting at 100 shows that x is really set to 0, not just left alone.
  CInstance* i = Create(0, 100, 0);
  i->SetSpriteIndex(s);
  RandomState before;
  Random_SaveState(&before);
  Call("move_random", i, {Num(0), Num(0)});
  EXPECT_EQ(i->m_X, 0) << "no room to move on x: the range's start";
  EXPECT_GE(i->m_Y, 0);
  EXPECT_LE(i->m_Y, 470);
  // Still one draw per axis, x first: the y drawn is the second output.
  Random_RestoreState(&before);
  // This draw stands for x and its result is dropped. The next one uses 470, the room height 480
  // less the box height 10, and with a snap of 0 it is the y itself.
  Random_IntMod(1);
  const uint32_t second = Random_IntMod(470);
  EXPECT_EQ(i->m_Y, float(second));
}

TEST_F(MotionBuiltins, MoveAndCollide) {
  CInstance* i = Create(0, 10, 10);
  RValue result = Call("move_and_collide", i, {Num(0), Num(0), Num(1)});
  ASSERT_EQ(RValue_Kind(&result), VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Length(result.pArray), 0);
  EXPECT_EQ(i->m_X, 10);
  // The returned array belongs to the caller, so it is released before result is assigned again.
  RValue_Free(&result);

  // No instance of obj_b exists, so only the limits matter: the 0 holds x at 10, while the -1 sets
  // no limit and y goes from 10 to 15.
  result = Call("move_and_collide", i, {Num(12), Num(5), Num(1), Num(4), Num(0), Num(0), Num(0), Num(-1)});
  EXPECT_EQ(ArrayRef_Length(result.pArray), 0) << "nothing met";
  EXPECT_EQ(i->m_X, 10) << "max_x_move 0 keeps x";
  EXPECT_FLOAT_EQ(i->m_Y, 15);
  RValue_Free(&result);

  result = Call("move_and_collide", i, {Num(3), Num(4), Num(-4)});
  EXPECT_EQ(i->m_Y, 15) << "noone: nothing happens";
  RValue_Free(&result);
}

TEST_F(MotionBuiltins, MotionVectorsAndSnapping) {
  CInstance* i = Create(0, 21, 39);
  // -90 is brought into range as 270. Since y grows downwards, that heading gives a positive
  // vertical speed.
  Call("motion_set", i, {Num(-90), Num(4)});
  EXPECT_EQ(i->m_Direction, 270);
  EXPECT_EQ(i->m_VSpeed, 4);
  // An equal vector the opposite way cancels the motion: 4 - 4 = 0.
  Call("motion_add", i, {Num(90), Num(4)});
  EXPECT_EQ(i->m_Speed, 0);
  // The offset to the target is (3, -4), of length 5; scaled to a speed of 10 it becomes (6, -8).
  Call("move_towards_point", i, {Num(24), Num(35), Num(10)});
  EXPECT_NEAR(i->m_HSpeed, 6, 1e-5);
  EXPECT_NEAR(i->m_VSpeed, -8, 1e-5);
  // The calls above changed only the speeds, so x is still 21 and its nearest multiple of 16 is
  // 16. A snap of 0 leaves y alone.
  Call("move_snap", i, {Num(16), Num(0)});
  EXPECT_EQ(i->m_X, 16);
  EXPECT_EQ(i->m_Y, 39);
}

TEST_F(MotionBuiltins, PathsStartAndEndOnlyFromAnInstance) {
  const int32_t p = Path_Add();
  Path_Get(p)->AddPoint(0, 0, 100);
  Path_Get(p)->AddPoint(0, 50, 100);
  CInstance* i = Create(0, 5, 5);
  const RValue path = {{.v64 = MakeReferenceHandle(REFID_PATH, p)}, 0, VALUE_REF};
  Call("path_start", i, {path, Num(2), Num(1), Num(1)});
  ASSERT_TRUE(i->m_pPathTimeline);
  EXPECT_EQ(i->m_pPathTimeline->pathIndex, p);
  EXPECT_EQ(i->m_pPathTimeline->pathScale, 1);
  EXPECT_EQ(i->m_X, 0) << "absolute: moved to the start";
  Call("path_end", i, {});
  // Ending the path keeps the timeline object and marks it with index -1, so a non-null pointer
  // alone does not mean that a path is running.
  EXPECT_EQ(i->m_pPathTimeline->pathIndex, -1);

  // A struct has no path state, so both calls must report an error and stop, one report each and
  // in call order.
  CObjectBase* method = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Call("path_start", method, {path, Num(2), Num(1), Num(1)});
  Call("path_end", method, {});
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "path_start :: function cannot be called from outside the scope of an instance",
                          "path_end :: function cannot be called from outside the scope of an instance"}));
}

}  // namespace
