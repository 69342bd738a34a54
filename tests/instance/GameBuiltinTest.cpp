// The instance, room and game built-ins called as scripts call them: finding and counting live
// instances, existence by kind, destroying with and without the Destroy event and under rollback
// play, copying, changing, deactivating and activating (also by region), the room neighbours,
// game_end's marker and sleep's limits.
#include <chrono>
#include <set>

#include "InstanceFixture.h"
#include "vm/VM_Exception.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/JSObject.h"
#include "instance/Function_Game.h"
#include "instance/InstanceBuiltins.h"
#include "runner/Option_Main.h"
#include "runner/Run_Frame.h"
#include "support/LogCapture.h"

namespace {

// Runs the call; a runtime error it raises (which ends the call, as outside a try block) is kept
// with the other reports.
template <class Run>
void Raised(Run&& run) {
  // Only QZKVLException is caught here, so another exception type still reaches the test framework
  // and fails the test.
  try {
    run();
  } catch (const QZKVLException& e) {
    // The message is looked up as a member of the thrown object. With no object, no such member or
    // a member that is not a string, "?" is recorded, so a test that reads Errors() still sees
    // that the call raised something.
    const RValue* text = e.m_Value.pObj ? e.m_Value.pObj->FindMember("message") : nullptr;
    InstanceWorld::Errors().push_back(text && RValue_Kind(text) == VALUE_STRING ? text->pRefString->m_Text : "?");
  }
}

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
RValue Self(CInstance* i) { return {{.pObj = i}, 0, VALUE_OBJECT}; }
// Answers -999 for a result that is not a reference. The tests expect -1 and -4 as real answers,
// so a wrong kind of result cannot pass for either of them.
int32_t IdOf(const RValue& v) { return RValue_Kind(&v) == VALUE_REF ? ReferenceHandle_Index(v.v64) : -999; }

// Puts the real game group into the fixture's world and calls its built-ins directly by name,
// without compiling script code. LoadObjects gives the common set of objects; tests that need
// rooms or end scripts build their own game instead.
class GameBuiltins : public InstanceWorld {
 protected:
  void SetUp() override {
    InstanceWorld::SetUp();
    // The registration table is global and outlives the test, so the slot's earlier routine is
    // kept before Function_Game_Install runs and goes back in TearDown.
    m_SavedGame = g_RegisterFunctions[REG_GAME];
    Function_Game_Install();
  }
  void TearDown() override {
    // Single tests change these globals, and a failed ASSERT leaves a test before its own resets.
    // They are therefore reset here, ahead of the base class, so that the game is unloaded with
    // rollback play off and the lock at 0.
    Run_SetRollbackActive(false);
    g_ManagedObjectLock = 0;
    g_Options.allowInstanceChange = false;
    g_GameExitCode = 0;
    InstanceWorld::TearDown();
    g_RegisterFunctions[REG_GAME] = m_SavedGame;
  }
  // obj_a (0) with Destroy and Clean Up events that show, obj_b (1) whose parent is obj_a, obj_c.
  void LoadObjects() {
    kvb::GameBuilder b;
    auto a = Object("obj_a");
    // AddShowEvent appends to the local record, so the events must be added before the record is
    // copied into b.objects below.
    AddShowEvent(b, a, EVENT_DESTROY, 0, "destroy");
    AddShowEvent(b, a, EVENT_CLEANUP, 0, "cleanup");
    AddShowEvent(b, a, EVENT_CREATE, 0, "create");
    auto managed = Object("obj_m");
    managed.managed = true;
    // A position in this list is the object index the tests pass: obj_c is 2 and the managed obj_m
    // is 3. Since obj_b names 0 as its parent, a search for object 0 finds obj_b's instances too.
    b.objects = {a, Object("obj_b", 0), Object("obj_c"), managed};
    ASSERT_TRUE(Load(b));
  }
  // Finds the built-in by name and calls its routine with the given self and no other instance.
  // The argument count is not compared with the registered one, so a test can pass an extra
  // argument, as the fifth one to instance_create_depth.
  static RValue Call(const char* name, CObjectBase* self, std::vector<RValue> args) {
    int32_t index = -1;
    // Starts as undefined, so a call that raises before it writes a result gives back undefined,
    // which IdOf turns into -999.
    RValue result{{.v64 = 0}, 0, VALUE_UNDEFINED};
    // Indices from 100000 up belong to game scripts and would reach past the built-in table, so
    // such a match counts as not found.
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return result;
    }
    // The routine runs with g_pCurrentBuiltin pointing at its own entry. Raised swallows the
    // script exception, so the line that restores the old pointer is reached even when the call
    // fails.
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    Raised([&] {
      g_pCurrentBuiltin->routine(result, reinterpret_cast<CInstance*>(self), nullptr, int(args.size()), args.data());
    });
    g_pCurrentBuiltin = saved;
    return result;
  }
  RegisterRoutine m_SavedGame = nullptr;
};

// The whole game unit: 100 names, each with its count. Only the game unit is registered here.
TEST_F(GameBuiltins, TheGameUnitRegistersItsHundredNames) {
  kvb::GameBuilder b;
  ASSERT_TRUE(Load(b));
  const std::pair<const char*, int32_t> names[] = {
      {"move_random", 2}, {"move_snap", 2}, {"move_towards_point", 3}, {"move_contact_solid", 2},
      {"move_contact_all", 2}, {"move_outside_solid", 2}, {"move_outside_all", 2}, {"move_and_collide", 5},
      {"move_bounce_solid", 1}, {"move_bounce_all", 1}, {"move_wrap", 3}, {"motion_set", 2}, {"motion_add", 2},
      {"place_snapped", 2}, {"distance_to_point", 2}, {"distance_to_object", 1}, {"path_start", 4}, {"path_end", 0},
      {"place_free", 2}, {"place_empty", 2}, {"place_meeting", 3}, {"sphere_is_visible", 4},
      {"mp_linear_step", 4}, {"mp_linear_path", 5}, {"mp_linear_step_object", 4}, {"mp_linear_path_object", 5},
      {"mp_potential_settings", 4}, {"mp_potential_step", 4}, {"mp_potential_path", 6},
      {"mp_potential_step_object", 4}, {"mp_potential_path_object", 6}, {"mp_grid_create", 6},
      {"mp_grid_destroy", 1}, {"mp_grid_clear_all", 1}, {"mp_grid_clear_cell", 3}, {"mp_grid_clear_rectangle", 5},
      {"mp_grid_add_cell", 3}, {"mp_grid_get_cell", 3}, {"mp_grid_add_rectangle", 5}, {"mp_grid_add_instances", 3},
      {"mp_grid_path", 7}, {"mp_grid_draw", 1}, {"mp_grid_to_ds_grid", 2}, {"collision_point", 5},
      {"collision_point_list", 7}, {"collision_rectangle", 7}, {"collision_rectangle_list", 9},
      {"collision_circle", 6}, {"collision_circle_list", 8}, {"collision_ellipse", 7}, {"collision_ellipse_list", 9},
      {"collision_line", 7}, {"collision_line_list", 9}, {"instance_position", 3}, {"instance_position_list", 4},
      {"instance_place", 3}, {"instance_place_list", 5}, {"position_empty", 2}, {"position_meeting", 3},
      {"instance_find", 2}, {"instance_exists", 1}, {"instance_number", 1}, {"instance_nearest", 3},
      {"instance_furthest", 3}, {"instance_create_depth", 4}, {"instance_create_layer", 4}, {"instance_copy", 1},
      {"instance_change", 2}, {"instance_destroy", -1}, {"position_destroy", 2}, {"position_change", 4},
      {"instance_id_get", 1}, {"instance_deactivate_all", 1}, {"instance_deactivate_object", 1},
      {"instance_deactivate_region", 6}, {"instance_activate_all", 0}, {"instance_activate_object", 1},
      {"instance_activate_region", 5}, {"room_goto", 1}, {"room_goto_previous", 0}, {"room_goto_next", 0},
      {"room_previous", 1}, {"room_next", 1}, {"room_restart", 0}, {"game_end", -1}, {"game_restart", 0},
      {"game_load", 1}, {"game_save", 1}, {"game_save_buffer", 1}, {"game_load_buffer", 1}, {"game_change", 2},
      {"sleep", 1}, {"scheduler_resolution_set", 1}, {"scheduler_resolution_get", 0}, {"point_in_rectangle", 6},
      {"point_in_triangle", 8}, {"point_in_circle", 5}, {"rectangle_in_rectangle", 8},
      {"rectangle_in_triangle", 10}, {"rectangle_in_circle", 7}};
  // Checked while compiling: a row lost from or added to the table stops the build before the
  // count below is compared.
  static_assert(std::size(names) == 100);
  // Only what the game unit registers.
  Function_Clear();
  // Calls the unit's registration directly on an emptied table, so the show_debug_message and
  // test_call entries of the fixture do not count towards the 100.
  RegisterFunctions_Game();
  EXPECT_EQ(g_BuiltinFunctionCount, 100);
  std::set<std::string> expected;
  for (const auto& [name, count] : names) {
    expected.insert(name);
    int32_t index = -1;
    if (!Function_Find(name, &index)) {
      ADD_FAILURE() << "not registered: " << name;
      continue;
    }
    const char* found = nullptr;
    TRoutine routine = nullptr;
    // The table uses -1 for a variable number of arguments, so -2 matches no row, and a lookup
    // that leaves argc unwritten is reported as a mismatch.
    int32_t argc = -2;
    Function_GetByIndex(index, &found, &routine, &argc);
    EXPECT_EQ(argc, count) << name;
  }
  // The loop above only finds missing names; comparing the sets also finds extra ones. Together
  // with the count of 100, equality rules out a name registered twice.
  std::set<std::string> registered;
  for (int32_t k = 0; k < g_BuiltinFunctionCount; ++k) registered.insert(g_pBuiltinFunctions[k].name);
  EXPECT_EQ(registered, expected);
}

TEST_F(GameBuiltins, FindingAndCountingSeeLiveInstancesOnly) {
  LoadObjects();
  CInstance* a = Create(0, 10, 0);
  CInstance* marked = Create(1, 20, 0);
  CInstance* child = Create(1, 30, 0);
  CInstance* off = Create(0, 40, 0);
  CInstance* pending = Create(0, 50, 0);
  // The flags are set by hand, which moves nothing between lists. These three instances can
  // therefore be left out of the answers only by a test of their flags.
  marked->m_InstanceFlags |= IFLAG_MARKED;
  off->m_InstanceFlags |= IFLAG_DEACTIVATED;
  pending->m_InstanceFlags |= IFLAG_DESTROY_PENDING;
  // The index counts live instances only: 0 is a, 1 skips the marked one and gives child, and 2 is
  // past the end, which answers -4, as a negative index does.
  struct Case {
    int32_t n;
    int32_t id;
  } finds[] = {{0, a->m_ID}, {1, child->m_ID}, {2, -4}, {-1, -4}};
  for (const Case& c : finds) EXPECT_EQ(IdOf(Call("instance_find", nullptr, {Num(0), Num(c.n)})), c.id) << c.n;
  EXPECT_EQ(Call("instance_number", nullptr, {Num(0)}).val, 2);
  // With -3 the instances of all objects are counted, and with -1 just the calling one, which
  // gives 0 when that instance is itself marked.
  EXPECT_EQ(Call("instance_number", nullptr, {Num(-3)}).val, 2);
  EXPECT_EQ(Call("instance_number", a, {Num(-1)}).val, 1);
  EXPECT_EQ(Call("instance_number", marked, {Num(-1)}).val, 0);
  // Measured from x = 28, child at 30 is 2 away and a at 10 is 18 away. The pending instance at 50
  // would be 22 away, so a is the furthest only because pending ones are skipped.
  EXPECT_EQ(IdOf(Call("instance_nearest", nullptr, {Num(28), Num(0), Num(0)})), child->m_ID);
  EXPECT_EQ(IdOf(Call("instance_furthest", nullptr, {Num(28), Num(0), Num(0)})), a->m_ID);
  EXPECT_EQ(IdOf(Call("instance_nearest", nullptr, {Num(0), Num(0), Num(2)})), -4);
  EXPECT_EQ(IdOf(Call("instance_id_get", nullptr, {Num(1)})), marked->m_ID) << "any flags, list order";
  // Five instances were created and flagged ones count here, so 4 is the last valid index and 5 is
  // the first one past the end.
  EXPECT_EQ(IdOf(Call("instance_id_get", nullptr, {Num(5)})), -4);
  EXPECT_EQ(IdOf(Call("instance_id_get", nullptr, {Num(-1)})), -4);
}

TEST_F(GameBuiltins, ExistenceByKind) {
  LoadObjects();
  CInstance* a = Create(0);
  CInstance* gone = Create(2);
  // This was the only instance of object 2. That is why, in the table below, the number 2 answers
  // false as an object index, while object 0 still has a live instance.
  Call("instance_destroy", nullptr, {Num(gone->m_ID)});
  RValue plain{{.v64 = 0}, 0, VALUE_UNDEFINED};
  // A struct has the same value kind as an instance, so this case needs the built-in to look at
  // the object itself and not just at the kind.
  JS_ConstructStruct(plain, nullptr, nullptr, 0, nullptr);
  // The array pointer is null, so this case also requires that the built-in answers without
  // following it.
  RValue array{{.pArray = nullptr}, 0, VALUE_ARRAY};
  const std::pair<RValue, bool> cases[] = {
      {Self(a), true},
      {plain, false},
      {array, false},
      {{{.v64 = 0}, 0, VALUE_UNDEFINED}, false},
      {Ref(REFID_SPRITE, 0), false},
      {Ref(REFID_OBJECT, 0), true},
      {Ref(REFID_INSTANCE, a->m_ID), true},
      {Ref(REFID_INSTANCE, gone->m_ID), false},
      {Num(a->m_ID), true},
      {Num(2), false},
  };
  int k = 0;
  for (const auto& [value, exists] : cases) {
    EXPECT_EQ(Call("instance_exists", nullptr, {value}).val, exists ? 1 : 0) << "case " << k;
    ++k;
  }
  RValue_Free(&plain);
}

TEST_F(GameBuiltins, DestroyRunsTheEventsItIsAskedFor) {
  LoadObjects();
  CInstance* a = Create(0);
  CInstance* b = Create(0);
  // Drops whatever the two creations showed, since obj_a has a Create event that shows text too.
  Shown().clear();
  // Without arguments the calling instance is destroyed, and Destroy runs before Clean Up.
  Call("instance_destroy", a, {});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"obj_a destroy", "obj_a cleanup"}));
  EXPECT_TRUE(a->m_InstanceFlags & IFLAG_MARKED);
  Shown().clear();
  // The second argument 0 leaves out the Destroy event only; Clean Up still runs and the instance
  // is still marked.
  Call("instance_destroy", nullptr, {Num(b->m_ID), Num(0)});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"obj_a cleanup"}));
  EXPECT_TRUE(b->m_InstanceFlags & IFLAG_MARKED);
  Shown().clear();
  Call("instance_destroy", nullptr, {Num(b->m_ID)});
  EXPECT_TRUE(Shown().empty()) << "a marked instance is left alone";
}

TEST_F(GameBuiltins, ManagedInstancesWaitForTheDeferredPassInRollbackPlay) {
  LoadObjects();
  CInstance* m = Create(3);
  ASSERT_TRUE(m->m_InstanceFlags & IFLAG_MANAGED);
  Run_SetRollbackActive(true);
  // Taken as a baseline, so the check further down measures only what this test adds to the global
  // counter.
  const int32_t pending = g_DeferredDestroysPending;
  Call("instance_destroy", nullptr, {Num(m->m_ID), Num(0)});
  // Both bits are masked and compared with one of them: the instance must be pending, and the
  // request not to run the Destroy event must have been remembered as a clear bit.
  EXPECT_EQ(m->m_InstanceFlags & (IFLAG_DESTROY_PENDING | IFLAG_DEFERRED_DESTROY_EVENT), IFLAG_DESTROY_PENDING);
  EXPECT_FALSE(m->m_InstanceFlags & IFLAG_MARKED);
  // This call asks for the Destroy event, the first did not. The first request stands, and the
  // counter has gone up by one and not two.
  Call("instance_destroy", nullptr, {Num(m->m_ID), Num(1)});
  EXPECT_EQ(m->m_InstanceFlags & IFLAG_DEFERRED_DESTROY_EVENT, 0u) << "a second call changes nothing";
  EXPECT_EQ(g_DeferredDestroysPending, pending + 1);
  g_ManagedObjectLock = 1;
  // The instance is already pending, yet the call reports, so the lock is looked at before a
  // pending instance is passed over.
  Call("instance_destroy", nullptr, {Num(m->m_ID)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back(),
            "Unable to destroy managed object during draw or destroy event and before the rollback start event.");
}

TEST_F(GameBuiltins, CopyTakesANewIdAndRunsCreationOnlyWhenAsked) {
  LoadObjects();
  CInstance* a = Create(0, 5, 6);
  a->m_InstanceFlags |= IFLAG_ON_LAYER;
  Shown().clear();
  // The argument says whether the copy runs its creation code; with 0 nothing is shown, although
  // obj_a has a Create event.
  const RValue quiet = Call("instance_copy", a, {Num(0)});
  EXPECT_TRUE(Shown().empty());
  CInstance* copy = Instance_Find(IdOf(quiet));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->m_ID, a->m_ID);
  EXPECT_EQ(copy->m_X, 5);
  EXPECT_EQ(copy->m_Y, 6);
  EXPECT_TRUE(Run_Room->HasInstance(copy));
  Call("instance_copy", a, {Num(1)});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"obj_a create"}));
  // The source is the calling instance and not an argument, so a call without self has nothing to
  // copy and reports that.
  Call("instance_copy", nullptr, {Num(0)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().back(), "instance_copy : source is not an instance");
  Room_EndCurrent();
  EXPECT_EQ(Call("instance_copy", a, {Num(0)}).val, -1) << "no room";
}

TEST_F(GameBuiltins, ChangeIsRefusedWhenDeprecatedAndReportsTheLock) {
  LoadObjects();
  CInstance* m = Create(3);
  // The option is off at this point, so both calls are turned away before any change, and the
  // object index checked below is still 3.
  Call("instance_change", m, {Num(2), Num(0)});
  Call("position_change", nullptr, {Num(0), Num(0), Num(2), Num(0)});
  ASSERT_EQ(Errors().size(), 2u);
  EXPECT_EQ(Errors()[0], "Calling instance_change when it is marked as deprecated");
  EXPECT_EQ(Errors()[1], "Calling position_change when it is marked as deprecated");
  EXPECT_EQ(m->m_ObjectIndex, 3);
  g_Options.allowInstanceChange = true;
  g_ManagedObjectLock = 1;
  Errors().clear();
  Call("instance_change", m, {Num(2), Num(0)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], "Unable to change managed object: No error");
  // The lock has to be opened again first, so that the report checked next is about the missing
  // object and not about the managed one.
  g_ManagedObjectLock = 0;
  Errors().clear();
  Call("instance_change", m, {Num(77), Num(0)});
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors()[0], "Asking to change into non-existing object: 77");
}

TEST_F(GameBuiltins, CreationTakesAStructOrReportsAnotherKind) {
  LoadObjects();
  Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(0), Num(2), Num(7)});
  ASSERT_EQ(Errors().size(), 1u);
  // Outside a try block the report ends the call, so exactly one error is recorded and nothing
  // after it is reported.
  EXPECT_EQ(Errors()[0], "argument 5 needs to be a struct");
  // Inside a try block the reports return: the instance is made without the struct, and a
  // missing object answers id -1 (depth) or noone (layer).
  g_VMErrorCapture = 1;
  // The same wrong fifth argument as above, but now the call continues after its report and must
  // answer with the id of a findable instance.
  const RValue made = Call("instance_create_depth", nullptr, {Num(1), Num(2), Num(0), Num(2), Num(7)});
  EXPECT_NE(Instance_Find(IdOf(made)), nullptr);
  EXPECT_EQ(IdOf(Call("instance_create_depth", nullptr, {Num(0), Num(0), Num(0), Num(42)})), -1);
  EXPECT_EQ(IdOf(Call("instance_create_layer", nullptr, {Num(0), Num(0), Num(5), Num(42)})), -4);
  // Several calls have reported by now and the value is still 1: it says that an error occurred,
  // not how many.
  EXPECT_EQ(g_VMErrorOccurred, 1);
  g_VMErrorCapture = g_VMErrorOccurred = 0;
}

TEST_F(GameBuiltins, DeactivationAndActivationByRegion) {
  LoadObjects();
  CInstance* caller = Create(2, 500, 500);
  CInstance* inside = Create(2, 10, 10);
  CInstance* outside = Create(2, 300, 300);
  // The arguments are left, top, width, height, inside and notme. With inside at 0 the instances
  // outside the 100 by 100 square go, so the one at (10, 10) stays. The caller at (500, 500) is
  // outside as well and is spared only by the last argument.
  Call("instance_deactivate_region", caller, {Num(0), Num(0), Num(100), Num(100), Num(0), Num(1)});
  EXPECT_FALSE(inside->m_InstanceFlags & IFLAG_DEACTIVATED);
  EXPECT_TRUE(outside->m_InstanceFlags & IFLAG_DEACTIVATED) << "wholly outside";
  EXPECT_FALSE(caller->m_InstanceFlags & IFLAG_DEACTIVATED) << "notme";
  // A sprite-less instance is inside when its position is.
  Call("instance_activate_region", nullptr, {Num(250), Num(250), Num(100), Num(100), Num(1)});
  // The third and fourth arguments are a size: 250 plus 100 reaches 350, so the instance at (300,
  // 300) is inside. Read as right and bottom edges they would leave it out.
  EXPECT_FALSE(outside->m_InstanceFlags & IFLAG_DEACTIVATED);
  Call("instance_deactivate_all", caller, {Num(1)});
  EXPECT_TRUE(inside->m_InstanceFlags & IFLAG_DEACTIVATED);
  EXPECT_FALSE(caller->m_InstanceFlags & IFLAG_DEACTIVATED);
  Call("instance_activate_object", nullptr, {Num(inside->m_ID)});
  EXPECT_FALSE(inside->m_InstanceFlags & IFLAG_DEACTIVATED);
  // All three instances are of object 2, so this names every one of them, the caller included,
  // before the call that activates everything.
  Call("instance_deactivate_object", nullptr, {Num(2)});
  Call("instance_activate_all", nullptr, {});
  for (CInstance* i : {caller, inside, outside}) EXPECT_FALSE(i->m_InstanceFlags & IFLAG_DEACTIVATED);
}

TEST_F(GameBuiltins, TheCachedListIsKeptUntilSomethingChanges) {
  LoadObjects();
  CInstance* a = Create(0);
  Create(0);
  const auto* first = &Instance_GetActiveList(0);
  // A copy of the contents is needed, because first refers to the cached list itself, which a
  // rebuild may overwrite.
  const std::vector<CInstance*> before = *first;
  // An instance slipped in behind the list's back is not seen until a change marks it stale.
  CInstance* c = Create(2);
  // Takes back the mark that creating c left, so the next request has no reason to rebuild the
  // list.
  g_ActiveListsChanged = 0;
  EXPECT_EQ(Instance_GetActiveList(0), before);
  a->Deactivate();
  // Deactivate marked the list stale, so it is rebuilt: a drops out, the second instance stays and
  // c comes in, which makes two. As c is of object 2, the argument 0 is not an object filter.
  const std::vector<CInstance*> after = Instance_GetActiveList(0);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.back(), c);
}

TEST_F(GameBuiltins, RoomNeighboursStopAtTheEndsOfTheOrder) {
  kvb::GameBuilder b;
  for (const char* name : {"r0", "r1", "r2"}) {
    kvb::RoomRecord r;
    r.name = name;
    b.rooms.emplace_back(r);
  }
  b.header.roomOrder = {0, 1, 2};
  ASSERT_TRUE(Load(b));
  struct Case {
    const char* fn;
    int32_t room, answer;
  } cases[] = {{"room_previous", 0, -1}, {"room_previous", 2, 1}, {"room_next", 2, -1}, {"room_next", 0, 1}};
  // At either end of the order the answer is still a room reference, with -1 as its index, so the
  // type is checked for each case.
  for (const Case& c : cases) {
    const RValue r = Call(c.fn, nullptr, {Ref(REFID_ROOM, c.room)});
    EXPECT_EQ(ReferenceHandle_Type(r.v64), uint32_t(REFID_ROOM));
    EXPECT_EQ(IdOf(r), c.answer) << c.fn << " " << c.room;
  }
}

TEST_F(GameBuiltins, GameEndLogsItsMarkerEachTimeAndRunsTheEndScriptsOnce) {
  kvb::GameBuilder b;
  b.AddGameEndScript(b.AddCode("kvl_GameEnd_0", Show("end script")));
  ASSERT_TRUE(Load(b));
  LogCapture log;
  Call("game_end", nullptr, {Num(3)});
  // Called without a code, it logs 3 again: the code from the first call is kept, and the end
  // script does not run a second time.
  Call("game_end", nullptr, {});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"end script"}));
  EXPECT_EQ(log.Count("###game_end###3"), 2u) << log.Text();
  // Called while the end scripts run, it does nothing more.
  g_GameEndCodeRunning = true;
  Call("game_end", nullptr, {Num(9)});
  g_GameEndCodeRunning = false;
  // The text searched for stops before the code, so it would also match a marker with 9; the count
  // staying at 2 shows none was written.
  EXPECT_EQ(log.Count("###game_end###"), 2u);
}

TEST_F(GameBuiltins, SleepWrapsItsProductAndStopsAtThreeSeconds) {
  kvb::GameBuilder b;
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Game_SleepMicroseconds(5), 5000);
  // 2147484 times 1000 is 2147484000, above the 32-bit maximum of 2147483647; less 4294967296 that
  // gives -2147483296. For INT32_MIN the product is a multiple of 2 to the power 32, so it wraps
  // to 0.
  EXPECT_EQ(Game_SleepMicroseconds(2147484), -2147483296) << "the 32-bit product wraps";
  EXPECT_EQ(Game_SleepMicroseconds(INT32_MIN), 0);
  using Clock = std::chrono::steady_clock;
  auto elapsed = [](std::vector<RValue> args) {
    const auto start = Clock::now();
    Call("sleep", nullptr, args);
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  EXPECT_LT(elapsed({Num(2147484)}), 0.5) << "a wrapped, negative product sleeps not at all";
  EXPECT_LT(elapsed({Num(0)}), 0.5);
  // Asks for 5 seconds and really waits for the 3 second limit, so this test is slow by design.
  // The bounds leave a little room for timer precision below and for a busy machine above.
  const double capped = elapsed({Num(5000)});
  EXPECT_GE(capped, 2.9);
  EXPECT_LT(capped, 4.0);
  EXPECT_EQ(Call("scheduler_resolution_get", nullptr, {}).val, -1);
}

}  // namespace
