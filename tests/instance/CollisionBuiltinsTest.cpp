// The collision and geometry built-ins: registration, targets given as arrays and references
// (wrong handle kinds raise the built-in's message), the _list forms appending and counting,
// ordering by distance, place_meeting writing the resolved caller back, and the point and
// rectangle tests on their edges.
#include <algorithm>
#include <string>

#include "CollisionFixture.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Function_Game.h"

namespace {

// Braces fill the value, a middle field of zero and the kind, in that order; Ref and Array build
// their values the same way.
RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
// The array is sized before the copy because ArrayRef_Item hands back a pointer to an existing
// slot. Elements keep the order of the braces, which matters to the tests where a target array is
// searched in order.
RValue Array(std::initializer_list<RValue> items) {
  ArrayRef* a = ArrayRef_New();
  ScriptArray_Resize(a, int32_t(items.size()));
  int32_t k = 0;
  for (const RValue& v : items) *ArrayRef_Item(a, k++) = v;
  return {{.pArray = a}, 0, VALUE_ARRAY};
}
// The low word 0xFFFFFFFC is -4 as a signed 32-bit number, and the high word carries the instance
// type. "Nothing found" is therefore expected as an instance reference with index -4, not as the
// plain number -4.
constexpr int64_t kNoone = int64_t((uint64_t(REFID_INSTANCE) << 32) | 0xFFFFFFFCu);
// The id goes through uint32_t before the OR so that it is not sign-extended over the type in the
// upper 32 bits.
int64_t InstanceRef(const CInstance* i) { return int64_t((uint64_t(REFID_INSTANCE) << 32) | uint32_t(i->m_ID)); }

class CollisionBuiltins : public CollisionWorld {
 protected:
  // The values double as object indices, so they must follow the order in which SetUp fills
  // b.objects.
  enum { WALL, THING, MOVER };
  void SetUp() override {
    CollisionWorld::SetUp();
    // The slot is saved before the install so that TearDown can put back whatever was registered
    // there.
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    Function_Game_Install();
    kvb::GameBuilder b;
    kvb::ObjectRecord wall = Object("obj_wall");
    // Only the wall is solid; this is what lets place_free and place_empty give different answers
    // for the same spot.
    wall.solid = true;
    b.objects = {wall, Object("obj_thing"), Object("obj_mover")};
    ASSERT_TRUE(Load(b));
    m_Box = BoxSprite(16, 16);
    m_List = g_DsLists.Add(new DsList());
  }
  // The list goes before the world is torn down, and the registration slot is restored last, the
  // reverse of the order in SetUp.
  void TearDown() override {
    DsList_Destroy(m_List);
    CollisionWorld::TearDown();
    g_RegisterFunctions[REG_GAME] = m_SavedGame;
  }
  CInstance* Make(int32_t object, float x, float y) { return At(object, m_Box, x, y); }
  // Runs a built-in directly through its table entry. The arguments come in by reference, so a
  // test that keeps its own vector can see what the routine wrote into them. The result starts as
  // undefined, and a routine that stops early without writing one leaves it so. An unknown name
  // records a failure and returns that undefined value instead of indexing the table.
  static RValue Call(const char* name, CObjectBase* self, std::vector<RValue>& args, CObjectBase* other = nullptr) {
    int32_t index = -1;
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    // The current built-in is switched for the length of the call and then restored, so one call
    // leaves no trace for the next.
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    g_pCurrentBuiltin->routine(result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other),
                               int(args.size()), args.data());
    g_pCurrentBuiltin = saved;
    return result;
  }
  // For braced argument lists. Inside the body args is a named variable, hence an lvalue, so this
  // picks the overload above rather than calling itself. Anything the routine writes into the
  // arguments is lost with the temporary.
  static RValue Call(const char* name, CObjectBase* self, std::vector<RValue>&& args) { return Call(name, self, args); }
  DsList* List() { return g_DsLists.Get(m_List); }
  // Collects the raw 64 bits of each item whatever its kind, so a real number in the list must be
  // compared by its bit pattern, not by its value.
  std::vector<int64_t> ListRefs() {
    std::vector<int64_t> refs;
    for (int32_t k = 0; k < List()->GetCount(); ++k) refs.push_back(List()->GetItem(k)->v64);
    return refs;
  }

  int32_t m_Box = -1;
  int32_t m_List = -1;
  RegisterRoutine m_SavedGame = nullptr;
};

TEST_F(CollisionBuiltins, TheCollisionGroupIsRegisteredWithItsCounts) {
  const std::pair<const char*, int32_t> names[] = {
      {"place_free", 2},         {"place_empty", 2},          {"place_meeting", 3},
      {"collision_point", 5},    {"collision_point_list", 7}, {"collision_rectangle", 7},
      {"collision_rectangle_list", 9}, {"collision_circle", 6}, {"collision_circle_list", 8},
      {"collision_ellipse", 7},  {"collision_ellipse_list", 9}, {"collision_line", 7},
      {"collision_line_list", 9}, {"instance_position", 3},   {"instance_position_list", 4},
      {"instance_place", 3},     {"instance_place_list", 5},  {"position_empty", 2},
      {"position_meeting", 3},   {"point_in_rectangle", 6},   {"point_in_triangle", 8},
      {"point_in_circle", 5},    {"rectangle_in_rectangle", 8}, {"rectangle_in_triangle", 10},
      {"rectangle_in_circle", 7}};
  for (const auto& [name, count] : names) {
    int32_t index = -1;
    // This has to be an ASSERT: after a failed lookup the index could still be -1, and the next
    // line would read outside the table.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_EQ(g_pBuiltinFunctions[index].argCount, count) << name;
  }
}

TEST_F(CollisionBuiltins, SingleQueriesAnswerAnInstanceReferenceOrNoone) {
  CInstance* wall = Make(WALL, 0, 0);
  CInstance* thing = Make(THING, 100, 0);
  // The boxes are 16 wide, so the wall covers roughly x 0 to 16 and the thing 100 to 116. Point
  // (5, 5) falls in the first, and x 50 below falls in the gap between them.
  RValue r = Call("collision_point", nullptr, {Num(5), Num(5), Num(-3), Num(1), Num(0)});
  EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_REF));
  EXPECT_EQ(r.v64, InstanceRef(wall));
  r = Call("collision_point", nullptr, {Num(50), Num(5), Num(-3), Num(1), Num(0)});
  EXPECT_EQ(r.v64, kNoone);
  // An array is tried in order: the first element that meets something answers.
  r = Call("collision_rectangle", nullptr, {Num(0), Num(0), Num(200), Num(10), Array({Num(THING), Num(WALL)}), Num(0), Num(0)});
  EXPECT_EQ(r.v64, InstanceRef(thing));
  // The first element is a tilemap reference that yields no hit. The search must go on to the next
  // element, where the line at y 5 crosses the wall.
  r = Call("collision_line", nullptr, {Num(0), Num(5), Num(200), Num(5), Array({Ref(REFID_TILEMAP, 12345), Num(WALL)}), Num(0), Num(0)});
  EXPECT_EQ(r.v64, InstanceRef(wall));
  r = Call("collision_circle", nullptr, {Num(108), Num(8), Num(3), Ref(REFID_OBJECT, THING), Num(1), Num(0)});
  EXPECT_EQ(r.v64, InstanceRef(thing));
  r = Call("collision_ellipse", nullptr, {Num(100), Num(0), Num(110), Num(10), Ref(REFID_INSTANCE, thing->m_ID), Num(1), Num(0)});
  EXPECT_EQ(r.v64, InstanceRef(thing));
  // instance_position takes no notme argument, so the calling instance can be its own answer.
  r = Call("instance_position", thing, {Num(101), Num(1), Num(-3)});
  EXPECT_EQ(r.v64, InstanceRef(thing));
  // notme skips an instance caller.
  r = Call("collision_point", thing, {Num(101), Num(1), Num(-3), Num(1), Num(1)});
  EXPECT_EQ(r.v64, kNoone);
  // The same point with notme still set, but with no caller there is nothing to skip, and the
  // thing is found.
  r = Call("collision_point", nullptr, {Num(101), Num(1), Num(-3), Num(1), Num(1)});
  EXPECT_EQ(r.v64, InstanceRef(thing));
}

TEST_F(CollisionBuiltins, AWrongHandleRaisesTheBuiltInsMessage) {
  Make(WALL, 0, 0);
  const RValue sound = Ref(REFID_SOUND, 0);
  const struct {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  } cases[] = {
      {"collision_rectangle", {Num(0), Num(0), Num(9), Num(9), sound, Num(0), Num(0)},
       "collision_rectangle being called with handle that isn't a tilemap, instance or object 16777218\n"},
      {"collision_point", {Num(0), Num(0), sound, Num(0), Num(0)},
       "collision_point being called with handle that isn't a tilemap, instance or object 16777218\n"},
      {"collision_line_list", {Num(0), Num(0), Num(9), Num(9), sound, Num(0), Num(0), Num(m_List), Num(0)},
       "collision_line_list being called with handle that isn't a tilemap, instance or object 16777218\n"},
      {"position_meeting", {Num(0), Num(0), sound},
       "position_meeting being called with handle that isn't a tilemap, instance or object 16777218\n"},
      {"collision_circle", {Num(0), Num(0), Num(5), sound, Num(0), Num(0)},
       "Collision test being called with handle that isn't a tilemap, instance or object 16777218\n"},
      {"collision_ellipse_list", {Num(0), Num(0), Num(9), Num(9), sound, Num(0), Num(0), Num(m_List), Num(0)},
       "Collision test being called with handle that isn't a tilemap, instance or object 16777218\n"},
  };
  // Each case is copied because the table is const while Call needs arguments that the routine may
  // modify.
  for (auto c : cases) {
    // Clearing first makes the size check below mean exactly one message from this call.
    Errors().clear();
    Call(c.name, nullptr, c.args);
    ASSERT_EQ(Errors().size(), 1u) << c.name;
    EXPECT_EQ(Errors()[0], c.message);
  }
  CInstance* mover = Make(MOVER, 0, 0);
  // These three need a calling instance, and they report the general "Collision test" text, unlike
  // position_meeting above, whose message carries its own name.
  for (const char* name : {"place_meeting", "place_empty", "instance_place"}) {
    Errors().clear();
    Call(name, mover, {Num(0), Num(0), sound});
    ASSERT_EQ(Errors().size(), 1u) << name;
    EXPECT_EQ(Errors()[0], "Collision test being called with handle that isn't a tilemap, instance or object 16777218\n");
  }
}

// The things are created at x 10, 40 and 25, so creation order differs from distance order and the
// two kinds of result cannot be confused.
TEST_F(CollisionBuiltins, ListFormsAppendCountAndOrderByDistance) {
  CInstance* near = Make(THING, 10, 0);
  CInstance* far = Make(THING, 40, 0);
  CInstance* middle = Make(THING, 25, 0);
  // An item already in the list shows that the built-ins append instead of clearing it first.
  RValue before = Num(7);
  List()->Add(&before);
  RValue r = Call("collision_circle_list", nullptr, {Num(0), Num(8), Num(100), Num(THING), Num(0), Num(0), Num(m_List), Num(1)});
  // The return value counts what this call added, 3, while the list now holds 4 items.
  EXPECT_EQ(r.val, 3);
  EXPECT_EQ(ListRefs(), (std::vector<int64_t>{before.v64, InstanceRef(near), InstanceRef(middle), InstanceRef(far)}));
  // Unordered: the order the walk met them (the object's list).
  r = Call("collision_circle_list", nullptr, {Num(0), Num(8), Num(100), Num(THING), Num(0), Num(0), Num(m_List), Num(0)});
  EXPECT_EQ(r.val, 3);
  EXPECT_EQ(List()->GetCount(), 7);
  const std::vector<int64_t> refs = ListRefs();
  // Offset 4 skips the initial number and the three references of the ordered call, leaving only
  // what the second call appended.
  EXPECT_EQ(std::vector<int64_t>(refs.begin() + 4, refs.end()),
            (std::vector<int64_t>{InstanceRef(near), InstanceRef(far), InstanceRef(middle)}));
  // Ordered from the far end of a rectangle's centre.
  List()->DestroyNested();
  // The centre lies at x (30 + 90) / 2 = 60. The thing at 40 is 20 away and the one at 25 is 35
  // away, so they come out in that order. The one at 10 ends near x 26, short of the left edge at
  // 30.
  r = Call("collision_rectangle_list", nullptr, {Num(30), Num(0), Num(90), Num(10), Num(THING), Num(0), Num(0), Num(m_List), Num(1)});
  EXPECT_EQ(r.val, 2);
  EXPECT_EQ(ListRefs(), (std::vector<int64_t>{InstanceRef(far), InstanceRef(middle)}));
  List()->DestroyNested();
  // Placed at x 30, the caller spans about 30 to 46 and meets the things at 25 and 40, which are 5
  // and 10 away. The caller itself is not listed although the target covers it.
  r = Call("instance_place_list", near, {Num(30), Num(0), Num(-3), Num(m_List), Num(1)});
  EXPECT_EQ(r.val, 2);
  EXPECT_EQ(ListRefs(), (std::vector<int64_t>{InstanceRef(middle), InstanceRef(far)}));
  // A list that does not exist stops the built-in with the lookup's message.
  Errors().clear();
  r = Call("collision_point_list", nullptr, {Num(12), Num(1), Num(-3), Num(0), Num(0), Num(m_List + 50), Num(0)});
  // Call preset the result to undefined, so a count of 0 here would mean that the built-in had
  // carried on past the failed lookup.
  EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_UNDEFINED));
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "Data structure with index does not exist.");
}

TEST_F(CollisionBuiltins, PlaceMeetingWritesTheResolvedCallerBack) {
  CInstance* mover = Make(MOVER, 0, 0);
  CInstance* other = Make(THING, 100, 0);
  // The vector is named so that the write to args[2] can be read afterwards: the -1 passed in
  // comes back as the id of the caller.
  std::vector<RValue> args = {Num(0), Num(0), Num(-1)};
  RValue r = Call("place_meeting", mover, args);
  EXPECT_EQ(r.val, 0);  // never itself
  EXPECT_EQ(args[2].val, mover->m_ID);
  // Here -2 stands for the other instance handed to Call. At x 95 the mover would reach about 111
  // and so overlap the box that starts at 100.
  args = {Num(95), Num(0), Num(-2)};
  r = Call("place_meeting", mover, args, other);
  EXPECT_EQ(r.val, 1);
  EXPECT_EQ(args[2].val, other->m_ID);
  // place_empty without a target tests every instance; place_free only solid ones.
  EXPECT_EQ(Call("place_empty", mover, {Num(95), Num(0)}).val, 0);
  EXPECT_EQ(Call("place_free", mover, {Num(95), Num(0)}).val, 1);
  // With WALL as the target the spot counts as empty, because this test creates no wall; the thing
  // standing there is ignored.
  EXPECT_EQ(Call("place_empty", mover, {Num(95), Num(0), Num(WALL)}).val, 1);
  RValue met = Call("instance_place", mover, {Num(95), Num(0), Num(THING)});
  EXPECT_EQ(met.v64, InstanceRef(other));
  met = Call("instance_place", mover, {Num(300), Num(0), Num(THING)});
  EXPECT_EQ(met.v64, kNoone);
  // position_meeting resolves the caller too, and position_empty looks at every instance.
  EXPECT_EQ(Call("position_meeting", mover, {Num(5), Num(5), Num(-1)}).val, 1);
  // The thing is nowhere near (5, 5), so the answer comes from the -1 inside the array. It also
  // relies on the mover still being at x 0 after the queries that tried it at 95 and 300.
  EXPECT_EQ(Call("position_meeting", mover, {Num(5), Num(5), Array({Num(THING), Num(-1)})}).val, 1);
  EXPECT_EQ(Call("position_empty", mover, {Num(105), Num(5)}).val, 0);
  EXPECT_EQ(Call("position_empty", mover, {Num(55), Num(5)}).val, 1);
  // move_and_collide goes through the same place query and reports what it met.
  r = Call("move_and_collide", mover, {Num(200), Num(0), Num(THING)});
  // The kind and the length are asserted, not just expected, because the next lines read the
  // result as an array and take its first item.
  ASSERT_EQ(RValue_Kind(&r), uint32_t(VALUE_ARRAY));
  ASSERT_GE(ArrayRef_Length(r.pArray), 1);
  EXPECT_EQ(ArrayRef_Item(r.pArray, 0)->v64, InstanceRef(other));
}

TEST_F(CollisionBuiltins, WithoutARoomSingleFormsAnswerNooneAndListsNothing) {
  // The room is put back by hand at the end, so the checks in between use EXPECT: a failing ASSERT
  // would return early and leave Run_Room null for TearDown.
  CRoom* room = Run_Room;
  Run_Room = nullptr;
  EXPECT_EQ(Call("collision_point", nullptr, {Num(0), Num(0), Num(-3), Num(0), Num(0)}).v64, kNoone);
  // The list handle is valid here, so the 0 comes from the absent room and not from a failed list
  // lookup.
  EXPECT_EQ(Call("collision_line_list", nullptr, {Num(0), Num(0), Num(9), Num(9), Num(-3), Num(0), Num(0), Num(m_List), Num(1)}).val, 0);
  Run_Room = room;
}

// The rectangle_in_ forms answer 0 for no overlap, 1 when the first rectangle lies wholly inside
// and 2 for a partial overlap. Shared edges count between rectangles: one starting at x 10 against
// one ending there gives 2, and at 10.5 gives 0. Reversed corners are accepted by
// rectangle_in_rectangle, but point_in_rectangle finds nothing between 10 and 0.
TEST_F(CollisionBuiltins, PointAndRectangleTestsOnTheirEdges) {
  const struct {
    const char* name;
    std::vector<RValue> args;
    // Worked rows: (3, 4) is exactly 5 from the origin and counts as in the circle. For the
    // triangle, x + y must stay below 10, so the rectangle from (2, 2) to (8, 8) is partly in,
    // while one starting at (6, 6) is out. Corner (8, 8) is about 11.3 from the centre, beyond
    // radius 10.
    double expected;
  } cases[] = {
      {"point_in_rectangle", {Num(5), Num(5), Num(10), Num(10), Num(0), Num(0)}, 0},
      {"point_in_rectangle", {Num(0), Num(0), Num(0), Num(0), Num(0), Num(0)}, 1},
      {"point_in_rectangle", {Num(10), Num(0), Num(0), Num(0), Num(10), Num(10)}, 1},
      {"point_in_circle", {Num(3), Num(4), Num(0), Num(0), Num(5)}, 1},
      {"point_in_circle", {Num(3), Num(4.01), Num(0), Num(0), Num(5)}, 0},
      // Triangle (0, 0), (10, 0), (0, 10): the edge from the second to the third vertex is out.
      {"point_in_triangle", {Num(5), Num(5), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 0},
      {"point_in_triangle", {Num(5), Num(0), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 1},
      {"point_in_triangle", {Num(0), Num(5), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 1},
      {"point_in_triangle", {Num(2), Num(2), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 1},
      {"point_in_triangle", {Num(-1), Num(2), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 0},
      {"rectangle_in_rectangle", {Num(0), Num(0), Num(10), Num(10), Num(0), Num(0), Num(10), Num(10)}, 1},
      {"rectangle_in_rectangle", {Num(10), Num(10), Num(0), Num(0), Num(-1), Num(-1), Num(11), Num(11)}, 1},
      {"rectangle_in_rectangle", {Num(0), Num(0), Num(10), Num(10), Num(10), Num(0), Num(20), Num(10)}, 2},
      {"rectangle_in_rectangle", {Num(-5), Num(4), Num(15), Num(6), Num(4), Num(-5), Num(6), Num(15)}, 2},
      {"rectangle_in_rectangle", {Num(0), Num(0), Num(10), Num(10), Num(10.5), Num(0), Num(20), Num(10)}, 0},
      // Circle about (0, 0) of radius 10.
      {"rectangle_in_circle", {Num(10), Num(-5), Num(20), Num(5), Num(0), Num(0), Num(10)}, 2},
      {"rectangle_in_circle", {Num(-5), Num(-5), Num(5), Num(5), Num(0), Num(0), Num(10)}, 1},
      {"rectangle_in_circle", {Num(8), Num(8), Num(20), Num(20), Num(0), Num(0), Num(10)}, 0},
      // Triangle (0, 0), (10, 0), (0, 10).
      {"rectangle_in_triangle", {Num(1), Num(1), Num(2), Num(2), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 1},
      {"rectangle_in_triangle", {Num(2), Num(2), Num(8), Num(8), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 2},
      {"rectangle_in_triangle", {Num(10), Num(0), Num(20), Num(10), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 0},
      {"rectangle_in_triangle", {Num(-5), Num(-5), Num(20), Num(20), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 2},
      {"rectangle_in_triangle", {Num(6), Num(6), Num(9), Num(9), Num(0), Num(0), Num(10), Num(0), Num(0), Num(10)}, 0},
  };
  for (auto c : cases) {
    // No caller is passed, since these tests work on their numeric arguments alone.
    const RValue r = Call(c.name, nullptr, c.args);
    // Many rows share a name, so the first two arguments are printed to help tell which one
    // failed.
    EXPECT_EQ(r.val, c.expected) << c.name << " " << c.args[0].val << "," << c.args[1].val;
  }
}

}  // namespace
