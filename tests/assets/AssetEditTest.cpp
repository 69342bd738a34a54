// The script, path, timeline, object and room built-ins of the resource table: their places in
// the table, indirect calls with argument lists, lenient and strict readers, path and timeline
// edits, object flags and ancestry (a looping parent chain included), room definitions and their
// description, and the run-length tile cells.
#include <map>
#include <set>

#include "../instance/InstanceFixture.h"
#include "vm/VM_Exception.h"
#include "assets/Function_Resource.h"
#include "assets/RoomInfo.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "room/Camera.h"
#include "vm/Script_Main.h"

namespace {

// Runs the call; a runtime error it raises (which ends the call, as outside a try block) is kept
// with the other reports.
template <class Run>
void Raised(Run&& run) {
  try {
    run();
  } catch (const QZKVLException& e) {
    // The thrown value may carry no object, or an object without a string message. Both still push
    // an entry, "?", so tests that count reports see every caught error.
    const RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
    InstanceWorld::Errors().push_back(text && RValue_Kind(text) == VALUE_STRING ? text->pRefString->m_Text : "?");
  }
}

// Num, Ref and Undefined fill the three RValue fields in place: payload, flags 0, kind. Nothing is
// allocated, so their results need no RValue_Free, unlike the arrays, strings and structs the
// tests hold.
RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
RValue Undefined() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }
// Checks the kind before following the string pointer, so a wrong kind shows up as a failed
// comparison with a telling text rather than a bad read.
std::string Text(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING ? v.pRefString->m_Text : "<not a string>"; }

// A test built-in that keeps the arguments it was called with.
std::vector<double>& Recorded() {
  // One list shared by Record and the tests, living as long as the process. It keeps the last
  // call's arguments from test to test, so a test must seed it before relying on its content.
  static std::vector<double> args;
  return args;
}
// Reads .val without looking at the kind, so only reals should be passed through it. The argument
// count is the answer, and clearing first means the list describes just the latest call.
void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Recorded().clear();
  for (int k = 0; k < argc; ++k) Recorded().push_back(args[k].val);
  result = Num(argc);
}

// Fixture for the built-ins that need a loaded game. SetUp swaps two registration slots before the
// game is loaded, LoadGame builds the common game, and Call runs a built-in by name outside any
// script.
class AssetEdit : public InstanceWorld {
 protected:
  void SetUp() override {
    // The instance fixture leaves the interpreter's error hook behind; the font loader tests of
    // this binary read load errors through the hook that was there before.
    m_OuterHook = GetRaiseErrorHook();
    InstanceWorld::SetUp();
    // Both slots are saved before Function_Resource_Install and the assignment below it. Saving
    // later would make TearDown put the test's own routines back.
    m_SavedResource = g_RegisterFunctions[REG_RESOURCE];
    m_SavedMath = g_RegisterFunctions[REG_MATH];
    Function_Resource_Install();
    // Registers test_record with an argument count of -1, as script_execute has, because the
    // slices passed to it differ in length.
    g_RegisterFunctions[REG_MATH] = [] { Function_Add("test_record", Record, -1); };
  }
  // Paths are freed while the world still stands, then the base fixture ends, and the slots and
  // hook are restored last so that nothing the base teardown does can replace them again.
  void TearDown() override {
    Path_FreeAll();
    InstanceWorld::TearDown();
    g_RegisterFunctions[REG_RESOURCE] = m_SavedResource;
    g_RegisterFunctions[REG_MATH] = m_SavedMath;
    SetRaiseErrorHook(m_OuterHook);
  }
  // obj_a (0), obj_b (1) child of obj_a, obj_c (2) child of obj_b; script "add" (index 0);
  // a run-time path (0) from (0, 0) to (10, 0); rooms r0 (2 views, one placed instance), r1 and
  // an empty slot.
  void LoadGame() {
    // ASSERT_TRUE needs a function that returns void, which is why this helper hands nothing back
    // and the tests use the fixed indices listed above.
    kvb::GameBuilder b;
    auto a = Object("obj_a");
    a.solid = true;
    b.objects = {a, Object("obj_b", 0), Object("obj_c", 1)};
    // Scripts are called by 100000 plus their index, so this one, at index 0, is 100000 in the
    // tests.
    b.AddScriptSource("add", "push.v arg.argument0\npush.v arg.argument1\nadd.v.v\nret.v", {.args = 2});
    kvb::RoomRecord r0;
    r0.name = "r0";
    r0.width = 300;
    kvb::RoomView view;
    view.visible = true;
    view.portX = 4, view.portY = 5, view.portWidth = 6, view.portHeight = 7;
    // An object index: room_get_info is expected to show it as a reference to object 2, obj_c.
    view.follow = 2;
    r0.views = {view, kvb::RoomView{}};
    kvb::RoomInstance placed;
    placed.x = 12, placed.y = 13, placed.object = 1, placed.id = 100050;
    r0.instances = {placed};
    kvb::RoomRecord r1;
    r1.name = "r1";
    // The third entry has no room but still takes slot 2, so the next room made lands in slot 3.
    // The room_assign and room_duplicate checks depend on this.
    b.rooms = {r0, r1, std::nullopt};
    b.header.roomOrder = {0, 1};
    ASSERT_TRUE(Load(b));
    ASSERT_TRUE(Script_Prepare());
    const int32_t p = Path_Add();
    // The two points are 10 apart, which gives the length test its numbers.
    Path_Get(p)->AddPoint(0, 0, 100);
    Path_Get(p)->AddPoint(10, 0, 100);
  }
  // The arguments are taken by value because the routine receives a writable RValue pointer. The
  // result starts as undefined and keeps that value if the built-in is not found or raises before
  // answering. Both instance arguments are null, so only built-ins that can work without an
  // instance fit here. A struct or array in the result belongs to the caller, who frees it.
  static RValue Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result = Undefined();
    // Indices from 100000 up are scripts. They must be turned away here because the index is used
    // directly in g_pBuiltinFunctions below.
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    // The current built-in is put back afterwards. Raised swallows the runtime error, so the
    // restoring line is reached even when the routine throws.
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    Raised([&] { g_pCurrentBuiltin->routine(result, nullptr, nullptr, int(args.size()), args.data()); });
    g_pCurrentBuiltin = saved;
    return result;
  }
  static int32_t BuiltinIndex(const char* name) {
    int32_t index = -1;
    Function_Find(name, &index);
    return index;
  }
  RegisterRoutine m_SavedResource = nullptr, m_SavedMath = nullptr;
  RaiseErrorHook m_OuterHook = nullptr;
};

TEST_F(AssetEdit, TheRunsTakeTheirPlacesInTheResourceTable) {
  // Without this, test_record would be registered too and could shift the positions being
  // compared. Load has to come after it, since the registration routines fill the table from these
  // slots.
  g_RegisterFunctions[REG_MATH] = nullptr;
  kvb::GameBuilder b;
  ASSERT_TRUE(Load(b));
  std::vector<std::pair<std::string, int32_t>> table;
  // Two names are left out of the copy, so the positions below count only the remaining entries.
  for (int32_t k = 0; k < g_BuiltinFunctionCount; ++k) {
    const std::string name = g_pBuiltinFunctions[k].name;
    if (name != "show_debug_message" && name != "test_call") table.emplace_back(name, g_pBuiltinFunctions[k].argCount);
  }
  // Positions (from 1) and counts of the scripts-to-rooms runs and the cache run.
  const std::pair<const char*, int32_t> cache[] = {
      {"sprite_set_cache_size", 2}, {"sprite_set_cache_size_ext", 3}, {"font_set_cache_size", 2}, {"sprite_get_tpe", 2}};
  // The order of this list is part of the check: entry k must sit at position 73 + k with the same
  // argument count. An insertion or a swap makes every entry it moves fail.
  const std::pair<const char*, int32_t> run[] = {
      {"script_exists", 1}, {"script_get_name", 1}, {"script_execute", -1}, {"script_execute_ext", -1},
      {"path_exists", 1}, {"path_get_name", 1}, {"path_get_length", 1}, {"path_get_kind", 1},
      {"path_get_closed", 1}, {"path_get_precision", 1}, {"path_get_number", 1}, {"path_get_point_x", 2},
      {"path_get_point_y", 2}, {"path_get_point_speed", 2}, {"path_get_x", 2}, {"path_get_y", 2},
      {"path_get_speed", 2}, {"path_set_kind", 2}, {"path_set_closed", 2}, {"path_set_precision", 2}, {"path_add", 0},
      {"path_duplicate", 1}, {"path_assign", 2}, {"path_append", 2}, {"path_delete", 1}, {"path_add_point", 4},
      {"path_insert_point", 5}, {"path_change_point", 5}, {"path_delete_point", 2}, {"path_clear_points", 1},
      {"path_reverse", 1}, {"path_mirror", 1}, {"path_flip", 1}, {"path_rotate", 2}, {"path_rescale", 3},
      {"path_shift", 3}, {"timeline_exists", 1}, {"timeline_get_name", 1}, {"timeline_add", 0},
      {"timeline_delete", 1}, {"timeline_moment_clear", 2}, {"timeline_clear", 1},
      {"timeline_moment_add_script", 3}, {"timeline_size", 1}, {"timeline_max_moment", 1}, {"object_exists", 1},
      {"object_get_name", 1}, {"object_get_sprite", 1}, {"object_get_solid", 1}, {"object_get_visible", 1},
      {"object_get_persistent", 1}, {"object_get_mask", 1}, {"object_get_parent", 1}, {"object_get_physics", 1},
      {"object_is_ancestor", 2}, {"object_set_sprite", 2}, {"object_set_solid", 2}, {"object_set_visible", 2},
      {"object_set_persistent", 2}, {"object_set_mask", 2}, {"room_exists", 1}, {"room_get_name", 1},
      {"room_get_info", 1}, {"room_set_width", 2}, {"room_set_height", 2}, {"room_set_persistent", 2},
      {"room_set_background_color", 3}, {"room_set_background_colour", 3}, {"room_set_viewport", 7},
      {"room_get_viewport", 2}, {"room_set_view_enabled", 2}, {"room_add", 0}, {"room_duplicate", 1},
      {"room_assign", 2}, {"room_instance_add", 4}, {"room_instance_clear", 1}, {"room_get_camera", 2},
      {"room_set_camera", 3}, {"asset_get_index", 1}};
  // The run has 79 entries starting at offset 72, so the last one read is table[150] and 151
  // entries are enough. This must be an ASSERT, because the loops index without a bound of their
  // own.
  ASSERT_GE(table.size(), 151u);
  // Offsets count from 0 and the printed positions from 1, hence 13 + k against 14 + k.
  for (size_t k = 0; k < std::size(cache); ++k)
    EXPECT_EQ(table[13 + k], (std::pair<std::string, int32_t>{cache[k].first, cache[k].second})) << 14 + k;
  for (size_t k = 0; k < std::size(run); ++k)
    EXPECT_EQ(table[72 + k], (std::pair<std::string, int32_t>{run[k].first, run[k].second})) << 73 + k;
  // The two background-colour names answer zero.
  EXPECT_EQ(Call("room_set_background_colour", {Num(0), Num(0), Num(0)}).val, 0);
}

// The third argument is the offset into the array and the fourth the number of elements. With {1,
// 2, 3, 4}, offset 1 and count 2 pass {2, 3}; without a count the rest of the array is passed.
// Offset 4, equal to the length, is allowed and passes nothing, as does a negative count, while 5
// and -1 are reported. For a value that is no array the length counts as 0 and the offset is
// checked first, so offset 1 gives the range message, not the array one.
TEST_F(AssetEdit, ScriptExecuteExtTakesASliceOfItsArray) {
  LoadGame();
  RValue array{};
  CreateRealArray(&array, 4, 1.0, 2.0, 3.0, 4.0);
  // Passed as a plain number below 100000, which script_execute_ext takes as a built-in.
  const RValue f = Num(BuiltinIndex("test_record"));
  struct Case {
    std::vector<RValue> args;
    std::vector<double> passed;
    std::string error;
  } cases[] = {
      {{f, array, Num(1), Num(2)}, {2, 3}, ""},
      {{f, array, Num(1)}, {2, 3, 4}, ""},
      {{f, array, Num(4)}, {}, ""},
      {{f, array, Num(0), Num(-3)}, {}, ""},
      {{f}, {}, ""},
      {{f, array, Num(5)}, {}, "array base offset 5 is out of range 0..4"},
      {{f, array, Num(-1)}, {}, "array base offset -1 is out of range 0..4"},
      {{f, Num(7)}, {}, "script_execute_ext : argument 2 is not an array"},
      {{f, Num(7), Num(1)}, {}, "array base offset 1 is out of range 0..0"},
  };
  for (Case& c : cases) {
    // The seed tells "called with no arguments" (an empty list) from "not called" (still -99).
    Recorded() = {-99};
    Errors().clear();
    Call("script_execute_ext", c.args);
    if (c.error.empty()) {
      EXPECT_TRUE(Errors().empty()) << Errors().front();
      EXPECT_EQ(Recorded(), c.passed);
    } else {
      // Exactly one report is wanted, and the size is asserted first because the next line reads
      // element 0.
      ASSERT_EQ(Errors().size(), 1u);
      EXPECT_EQ(Errors()[0], c.error);
      EXPECT_EQ(Recorded(), std::vector<double>{-99}) << "not called";
    }
  }
  RValue_Free(&array);
  // Scripts: the script's result is the answer; a missing script is reported.
  EXPECT_EQ(Call("script_execute", {Num(100000), Num(2), Num(3)}).val, 5);
  RValue pair{};
  CreateRealArray(&pair, 2, 20.0, 22.0);
  // The script is named by a typed reference here and by a plain number above. Without an offset
  // the whole array is passed: 20 + 22 = 42.
  EXPECT_EQ(Call("script_execute_ext", {Ref(REFID_SCRIPT, 100000), pair}).val, 42);
  RValue_Free(&pair);
  Errors().clear();
  // One number lies past the loaded scripts and one is negative; both must give the same text,
  // hence the list of two equal strings.
  Call("script_execute", {Num(100007)});
  Call("script_execute", {Num(-1)});
  EXPECT_EQ(Errors(), (std::vector<std::string>(2, "Trying to execute non-existing script.")));
}

TEST_F(AssetEdit, ScriptNamesAndExistence) {
  LoadGame();
  // The built-in's index depends on registration order, so the expected existence is worked out
  // from it. script_get_name takes the number as a built-in and answers "test_record", but
  // script_exists takes it as a script index, and only script 0 is loaded. It therefore answers 1
  // only if the index happens to be 0.
  const int32_t record = BuiltinIndex("test_record");
  struct Case {
    RValue value;
    std::string name;
    double exists;
  } cases[] = {
      // A number below 100000 is a script index when it is read as a script.
      {Num(100000), "add", 1},       {Num(record), "test_record", record == 0 ? 1.0 : 0.0}, {Num(-1), "<undefined>", 0},
      {Num(90000), "<unknown>", 0},  {Undefined(), "<undefined>", 0}, {Ref(REFID_SCRIPT, 100000), "add", 1},
  };
  // The final check that no error was raised covers the whole table: unknown and undefined values
  // are answered, not reported.
  for (const Case& c : cases) {
    EXPECT_EQ(Text(Call("script_get_name", {c.value})), c.name) << c.name;
    EXPECT_EQ(Call("script_exists", {c.value}).val, c.exists) << c.name;
  }
  EXPECT_TRUE(Errors().empty());
}

TEST_F(AssetEdit, PathsAreReadLenientlyOrStrictlyAndEdited) {
  LoadGame();
  EXPECT_EQ(Call("path_exists", {Undefined()}).val, 0);
  EXPECT_EQ(Text(Call("path_get_name", {Num(40)})), "<undefined>");
  EXPECT_TRUE(Errors().empty()) << "lenient readers report nothing";
  // The same missing index is an error for this strict reader. The "max" in its text is the number
  // of path slots, here 1, not the highest valid index.
  Call("path_get_length", {Num(40)});
  ASSERT_EQ(Errors().size(), 1u);
  EXPECT_EQ(Errors()[0], "path_get_length argument 1 invalid reference to (path) - requested 40 max is 1");
  EXPECT_EQ(Call("path_get_length", {Num(0)}).val, 20) << "closed: there and back";
  // A precision of 12 is brought down to 8, the highest value kept.
  Call("path_set_precision", {Num(0), Num(12)});
  EXPECT_EQ(Call("path_get_precision", {Num(0)}).val, 8);
  // Inserting at an index equal to the count appends: with two points, index 2 makes a third. The
  // next call uses index 4 against a count of 3, so it changes nothing.
  Call("path_insert_point", {Num(0), Num(2), Num(10), Num(10), Num(50)});
  Call("path_insert_point", {Num(0), Num(4), Num(99), Num(99), Num(50)});
  EXPECT_EQ(Call("path_get_number", {Num(0)}).val, 3) << "count + 1 does nothing";
  EXPECT_EQ(Call("path_get_point_speed", {Num(0), Num(2)}).val, 50);
  const RValue copy = Call("path_duplicate", {Num(0)});
  EXPECT_EQ(copy.val, 1);
  EXPECT_EQ(Text(Call("path_get_name", {Num(1)})), "__newpath1");
  // The copy was taken after the insertion and has three points, so the path grows from 3 to 6.
  Call("path_append", {Num(0), Num(1)});
  EXPECT_EQ(Call("path_get_number", {Num(0)}).val, 6);
  Errors().clear();
  // Deleting empties slot 1 but keeps it, which is why the reports below say "max is 2".
  EXPECT_EQ(Call("path_delete", {Num(1)}).val, 1);
  // A deleted path is an empty slot: the strict reader reports it before the built-in's own text.
  Call("path_append", {Num(0), Num(1)});
  Call("path_assign", {Num(0), Num(1)});
  const std::vector<std::string> expected = {"path_append argument 2 invalid reference to (path) - requested 1 max is 2",
                                             "path_assign argument 2 invalid reference to (path) - requested 1 max is 2"};
  EXPECT_EQ(Errors(), expected);
  // The result is a typed reference, so its type is read from v64; the index path_duplicate
  // returned was compared as a plain number.
  const RValue added = Call("path_add", {});
  EXPECT_EQ(ReferenceHandle_Type(added.v64), uint32_t(REFID_PATH));
}

TEST_F(AssetEdit, TimelinesKeepTheirMomentsInStepOrder) {
  LoadGame();
  const RValue t = Call("timeline_add", {});
  ASSERT_EQ(ReferenceHandle_Type(t.v64), uint32_t(REFID_TIMELINE));
  EXPECT_EQ(Call("timeline_max_moment", {t}).val, 0);
  // The later step is added first on purpose. A maximum of 30 after adding 10 shows that the
  // answer does not simply follow the order of insertion.
  Call("timeline_moment_add_script", {t, Num(30), Num(100000)});
  Call("timeline_moment_add_script", {t, Num(10), Num(100000)});
  EXPECT_EQ(Call("timeline_size", {t}).val, 2);
  EXPECT_EQ(Call("timeline_max_moment", {t}).val, 30);
  // Removes the whole moment at step 30, so the maximum falls back to 10.
  Call("timeline_moment_clear", {t, Num(30)});
  EXPECT_EQ(Call("timeline_max_moment", {t}).val, 10);
  Errors().clear();
  EXPECT_EQ(Call("timeline_delete", {t}).val, 1);
  EXPECT_EQ(Call("timeline_exists", {t}).val, 0);
  // The old reference now points at an empty slot, which the strict reader reports with one slot
  // counted.
  Call("timeline_delete", {t});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back(), "timeline_delete argument 1 invalid reference to (timeline) - requested 0 max is 1");
}

TEST_F(AssetEdit, ObjectFlagsAndAncestry) {
  LoadGame();
  EXPECT_EQ(Call("object_get_solid", {Num(0)}).val, 1);
  Call("object_set_solid", {Num(0), Num(0)});
  Call("object_set_persistent", {Num(0), Num(1)});
  EXPECT_EQ(Call("object_get_solid", {Num(0)}).val, 0);
  EXPECT_EQ(Call("object_get_persistent", {Num(0)}).val, 1);
  const RValue parent = Call("object_get_parent", {Num(2)});
  EXPECT_EQ(parent.v64, MakeReferenceHandle(REFID_OBJECT, 1));
  // No parent is still a reference of the object type, with index -1, and not the plain number -1.
  EXPECT_EQ(Call("object_get_parent", {Num(0)}).v64, MakeReferenceHandle(REFID_OBJECT, -1));
  // obj_c reaches obj_a through obj_b, so the walk goes past the direct parent. An object is not
  // its own ancestor, and the relation does not run from parent to child.
  struct Case {
    int32_t object, ancestor;
    double answer;
  } cases[] = {{2, 0, 1}, {2, 1, 1}, {1, 1, 0}, {0, 2, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(Call("object_is_ancestor", {Num(c.object), Num(c.ancestor)}).val, c.answer) << c.object << c.ancestor;
  // A parent chain that loops (a crafted file) ends the walk instead of spinning.
  Object_Get(0)->m_ParentIndex = 2;
  // The chain now runs 2, 1, 0, 2. Object 5 is not on it, so the walk cannot end by a match and
  // has to notice the loop.
  EXPECT_EQ(Call("object_is_ancestor", {Num(2), Num(5)}).val, 0);
  // Mended at once so that nothing later in the test or in the teardown walks a looping chain.
  Object_Get(0)->m_ParentIndex = -1;
  const RValue exists = Call("object_exists", {Undefined()});
  EXPECT_EQ(RValue_Kind(&exists), uint32_t(VALUE_BOOL));
  EXPECT_EQ(exists.val, 0);
  EXPECT_EQ(Text(Call("object_get_name", {Num(1)})), "obj_b");
}

TEST_F(AssetEdit, RoomDefinitionsAreDescribedAndEdited) {
  LoadGame();
  // With only the room given, all parts are included. The pointers taken below (views, view0,
  // instances, placed) are borrowed from info and must not be used after RValue_Free.
  RValue info = Call("room_get_info", {Num(0)});
  ASSERT_EQ(RValue_Kind(&info), uint32_t(VALUE_OBJECT));
  EXPECT_EQ(info.pObj->FindMember("width")->val, 300);
  const RValue* views = info.pObj->FindMember("views");
  ASSERT_NE(views, nullptr);
  // All eight view slots are described although the record defines only two.
  ASSERT_EQ(ArrayRef_Length(views->pArray), 8);
  CObjectBase* view0 = ArrayRef_Item(views->pArray, 0)->pObj;
  EXPECT_EQ(view0->FindMember("xport")->val, 4);
  EXPECT_EQ(view0->FindMember("object")->v64, MakeReferenceHandle(REFID_OBJECT, 2));
  const RValue* instances = info.pObj->FindMember("instances");
  ASSERT_NE(instances, nullptr);
  ASSERT_EQ(ArrayRef_Length(instances->pArray), 1);
  CObjectBase* placed = ArrayRef_Item(instances->pArray, 0)->pObj;
  // The object is given by name here, while the instance id next to it is a typed reference.
  EXPECT_EQ(Text(*placed->FindMember("object_index")), "obj_b");
  EXPECT_EQ(placed->FindMember("id")->v64, MakeReferenceHandle(REFID_INSTANCE, 100050));
  RValue_Free(&info);
  RValue none = Call("room_get_info", {Num(0), Num(0), Num(0), Num(0)});
  EXPECT_EQ(none.pObj->FindMember("views"), nullptr);
  EXPECT_EQ(none.pObj->FindMember("instances"), nullptr);
  RValue_Free(&none);

  // A placed instance of an object that does not exist names no object: -1.
  const RValue added = Call("room_instance_add", {Num(1), Num(1), Num(2), Num(55)});
  EXPECT_EQ(ReferenceHandle_Type(added.v64), uint32_t(REFID_INSTANCE));
  RValue other = Call("room_get_info", {Num(1)});
  const RValue* list = other.pObj->FindMember("instances");
  ASSERT_EQ(ArrayRef_Length(list->pArray), 1);
  EXPECT_EQ(ArrayRef_Item(list->pArray, 0)->pObj->FindMember("object_index")->val, -1);
  RValue_Free(&other);

  // View 8 is just past the last index, 7. The answer is still an array of five zeros, not an
  // error.
  RValue port = Call("room_get_viewport", {Num(0), Num(8)});
  ASSERT_EQ(RValue_Kind(&port), uint32_t(VALUE_ARRAY));
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(ArrayRef_Item(port.pArray, k)->val, 0);
  RValue_Free(&port);
  // The five values after the room and the view are stored in order, so the 9 comes back as item
  // 1.
  Call("room_set_viewport", {Num(0), Num(0), Num(1), Num(9), Num(8), Num(7), Num(6)});
  RValue set = Call("room_get_viewport", {Num(0), Num(0)});
  EXPECT_EQ(ArrayRef_Item(set.pArray, 1)->val, 9);
  RValue_Free(&set);

  CCamera* camera = CCameraManager::CreateCamera();
  camera->m_RoomView = 1;  // made for a room's view: destroyed when that room ends
  Call("room_set_camera", {Num(0), Num(1), Num(camera->GetId())});
  // Slots 0 to 2 are taken, the empty one included, so the copy becomes room 3 and is named after
  // that number.
  const RValue copy = Call("room_duplicate", {Num(0)});
  EXPECT_EQ(Text(Call("room_get_name", {copy})), "__newroom3");
  // The copy's view has a camera of its own, which outlives room changes.
  const CCamera* copied = CCameraManager::GetCamera(int32_t(Call("room_get_camera", {copy, Num(1)}).val));
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, camera);
  // The source camera has 1 here, so the mark must not be carried over with the rest of the
  // camera.
  EXPECT_EQ(copied->m_RoomView, 0);
  Errors().clear();
  Call("room_assign", {Num(0), Num(2)});
  EXPECT_EQ(Errors(), std::vector<std::string>{"Error assigning a room."}) << "the empty slot passes the reader";
  // Inside a try block a missing room's report returns, and the answer is the -1 room.
  g_VMErrorCapture = 1;
  EXPECT_EQ(Call("room_duplicate", {Num(7)}).v64, MakeReferenceHandle(REFID_ROOM, -1));
  // Both globals outlive the test. The check above is an EXPECT, so this reset runs even when it
  // fails.
  g_VMErrorCapture = g_VMErrorOccurred = 0;
}

TEST_F(AssetEdit, RoomInfoDescribesLayersElementsAndTiles) {
  kvb::GameBuilder b;
  b.objects = {Object("obj_a")};
  kvb::RoomRecord r;
  r.name = "r_layers";
  kvb::RoomInstance placed;
  placed.id = 100009;
  r.instances = {placed};
  kvb::RoomLayer instances;
  instances.name = "Instances";
  instances.id = 4;
  instances.depth = 100;
  // The layer refers to the placed instance by its id, so this number has to match placed.id.
  instances.instances = {100009};
  kvb::RoomLayer tiles;
  tiles.name = "Tiles";
  tiles.id = 5;
  tiles.type = kvb::kLayerTilemap;
  tiles.tileset = 0;
  tiles.cellsWide = 3, tiles.cellsHigh = 2;
  // The control byte 0x83 followed by the word 7 stands for four cells of 7, and 0x02 is followed
  // by two separate words, 1 and 2. That makes six cells, exactly 3 x 2. Words are four bytes,
  // lowest byte first.
  tiles.cellStream = {0x83, 7, 0, 0, 0, 0x02, 1, 0, 0, 0, 2, 0, 0, 0};
  r.layers = {instances, tiles};
  r.version = 2;
  b.rooms = {r};
  b.header.roomOrder = {0};
  ASSERT_TRUE(Load(b));

  RValue info = Call("room_get_info", {Num(0)});
  ASSERT_EQ(RValue_Kind(&info), uint32_t(VALUE_OBJECT));
  const RValue* layers = info.pObj->FindMember("layers");
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(ArrayRef_Length(layers->pArray), 2);
  // Layers are looked up by name so that the test does not depend on the order in which they are
  // listed.
  std::map<std::string, CObjectBase*> byName;
  for (int32_t k = 0; k < 2; ++k) {
    CObjectBase* layer = ArrayRef_Item(layers->pArray, k)->pObj;
    byName[Text(*layer->FindMember("name"))] = layer;
  }
  // Two layers with the same name would collapse into one entry. Stopping here keeps byName[...]
  // from adding a null layer that the next lines would follow.
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["Instances"]->FindMember("depth")->val, 100);
  const RValue* placedElements = byName["Instances"]->FindMember("elements");
  ASSERT_NE(placedElements, nullptr);
  ASSERT_EQ(ArrayRef_Length(placedElements->pArray), 1);
  EXPECT_EQ(ArrayRef_Item(placedElements->pArray, 0)->pObj->FindMember("inst_id")->v64,
            MakeReferenceHandle(REFID_INSTANCE, 100009));
  const RValue* tileElements = byName["Tiles"]->FindMember("elements");
  ASSERT_NE(tileElements, nullptr);
  ASSERT_EQ(ArrayRef_Length(tileElements->pArray), 1);
  CObjectBase* tilemap = ArrayRef_Item(tileElements->pArray, 0)->pObj;
  EXPECT_EQ(tilemap->FindMember("type")->val, 5);
  const RValue* cells = tilemap->FindMember("tiles");
  ASSERT_NE(cells, nullptr);
  std::vector<double> values;
  for (int32_t k = 0; k < ArrayRef_Length(cells->pArray); ++k) values.push_back(ArrayRef_Item(cells->pArray, k)->val);
  // The cells come as one flat array of decoded values, not as runs.
  EXPECT_EQ(values, (std::vector<double>{7, 7, 7, 7, 1, 2}));
  RValue_Free(&info);

  // The parts left out: no layers; layers without elements; elements without tiles.
  RValue bare = Call("room_get_info", {Num(0), Num(1), Num(1), Num(0)});
  EXPECT_EQ(bare.pObj->FindMember("layers"), nullptr);
  RValue_Free(&bare);
  // The arguments after the room switch parts off when 0: the fourth the layers, the fifth their
  // elements, the sixth the tiles. The layers themselves must still be listed here.
  RValue noElements = Call("room_get_info", {Num(0), Num(1), Num(1), Num(1), Num(0)});
  EXPECT_EQ(ArrayRef_Item(noElements.pObj->FindMember("layers")->pArray, 0)->pObj->FindMember("elements"), nullptr);
  RValue_Free(&noElements);
  RValue noTiles = Call("room_get_info", {Num(0), Num(1), Num(1), Num(1), Num(1), Num(0)});
  for (int32_t k = 0; k < 2; ++k) {
    CObjectBase* layer = ArrayRef_Item(noTiles.pObj->FindMember("layers")->pArray, k)->pObj;
    CObjectBase* element = ArrayRef_Item(layer->FindMember("elements")->pArray, 0)->pObj;
    EXPECT_EQ(element->FindMember("tiles"), nullptr);
  }
  RValue_Free(&noTiles);
}

TEST_F(AssetEdit, SpriteTpeWantsARealFrame) {
  kvb::GameBuilder b;
  kvb::SpriteRecord s;
  s.name = "spr";
  b.sprites = {s};
  ASSERT_TRUE(Load(b));
  RValue text{};
  RValue_SetString(&text, "a");
  EXPECT_EQ(Call("sprite_get_tpe", {Num(0), text}).val, 0);
  // The answer is 0 here too, but without a report. The single entry expected in Errors() comes
  // from the string argument alone.
  EXPECT_EQ(Call("sprite_get_tpe", {Num(0), Num(0)}).val, 0);
  EXPECT_EQ(Errors(), (std::vector<std::string>{"sprite_get_tpe argument 2 should be a Real!"}));
  RValue_Free(&text);
}

// Calls the decoder directly on byte data, so it needs no loaded game and no fixture.
TEST(RoomTiles, RunsDecodeWithinTheDataAndTheTilemap) {
  // Builds the stream from mixed parts: a control part becomes one byte, any other part four
  // bytes, lowest first. Both lists must have the same length, since the flag iterator advances
  // with the parts and is not checked.
  auto bytes = [](std::initializer_list<uint32_t> parts, std::initializer_list<bool> isControl) {
    std::vector<uint8_t> out;
    auto c = isControl.begin();
    for (uint32_t p : parts) {
      if (*c++) {
        out.push_back(uint8_t(p));
      } else {
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(p >> (8 * k)));
      }
    }
    return out;
  };
  // 14 bytes in all: 1 + 4 for the repeated 7, then 1 + 4 + 4 for the two single words. A length
  // of 7 ends one byte into the word 1, so only the four 7s come out; a length of 3 ends inside
  // the first word and yields nothing.
  const std::vector<uint8_t> runs = bytes({0x83, 7, 0x02, 1, 2}, {true, false, true, false, false});
  struct Case {
    int32_t width, height;
    size_t length;
    std::vector<int32_t> tiles;
  } cases[] = {
      {3, 2, runs.size(), {7, 7, 7, 7, 1, 2}},
      {3, 1, runs.size(), {7, 7, 7}},           // stops at width x height, in the middle of a run
      {4, 4, runs.size(), {7, 7, 7, 7, 1, 2}},  // the data ends first
      {3, 2, 7, {7, 7, 7, 7}},                  // a word cut short is not read
      {3, 2, 3, {}},                            // so is a repeated word
      {0, 5, runs.size(), {}},
  };
  for (const Case& c : cases) {
    // Four spare entries follow the tilemap's cells and everything is filled with -5, a value no
    // case decodes to. For 3 x 2 that is 10 entries, so a write past the returned count is seen
    // instead of running off the buffer.
    std::vector<int32_t> out(size_t(std::max(c.width * c.height, 1)) + 4, -5);
    const int32_t n = RoomInfo_DecodeTiles(runs.data(), c.length, c.width, c.height, out.data());
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), c.tiles) << c.width << "x" << c.height;
    for (size_t k = size_t(n); k < out.size(); ++k) EXPECT_EQ(out[k], -5) << "nothing written past the values";
  }
}

}  // namespace
