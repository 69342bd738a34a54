// The built-in global and instance variables: registration order, conversions, side effects and
// texts, over recording stand-ins for the subsystems they read and write.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "VmFixture.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/InstanceBase.h"
#include "foundation/system/Time.h"
#include "support/LogCapture.h"
#include "vm/VMArith.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Game.h"
#include "vm/Variable_Instance.h"
#include "vm/Variable_Services.h"

namespace {

// Reads and writes built-in variables through the getter and setter of their table entry and
// checks the values, the messages and the calls made to other subsystems. The base fixture saves
// the service tables and puts in lambdas that count calls or hand out the room and views kept at
// file level; tests set that state, call Get or Set and look at what was recorded. A second
// fixture adds a live instance for the per-instance variables. One long test runs
// compare-and-branch programs in two interpreter loops and compares the outcomes. Teardown puts
// the saved tables back.
struct Recorded {
  std::vector<std::pair<int32_t, int32_t>> events;
  int32_t buttonSets = 0, keySets = 0, removes = 0, marks = 0;
  int32_t gotoRoom = -1;
};
Recorded s_Rec;

RoomState s_Room;
CView s_Views[ROOM_VIEW_COUNT];
// Looked at on each call of g_RoomServices.current, so a test can open or close the room midway by
// flipping it.
bool s_HasRoom = false;

class BuiltinVariables : public VmFixture {
 protected:
  void SetUp() override {
    VmFixture::SetUp();
    Variable_Init();  // the real groups in place of the fixture's argument stand-ins
    s_Rec = {};
    // The tables are copied whole before the first lambda goes in, so a test may replace further
    // entries, as InputRanges and Physics do, and leave the undoing to TearDown.
    m_SavedInstance = g_InstanceServices;
    m_SavedRoom = g_RoomServices;
    m_SavedInput = g_InputServices;
    m_SavedHost = g_HostServices;
    m_SavedAssets = g_AssetServices;
    m_SavedPhysics = g_PhysicsServices;
    m_SavedRun = g_RunGlobals;
    g_HostServices.performEventAll = [](int32_t type, int32_t number) { s_Rec.events.push_back({type, number}); };
    g_InputServices.setCurrentButton = [](int32_t, int32_t) { ++s_Rec.buttonSets; };
    g_InputServices.setCurrentKey = [](int32_t) { ++s_Rec.keySets; };
    g_InstanceServices.collisionRemove = [](CInstanceBase*) { ++s_Rec.removes; };
    g_InstanceServices.collisionMarkDirty = [](CInstanceBase*) { ++s_Rec.marks; };
    g_RoomServices.current = [] { return s_HasRoom ? &s_Room : nullptr; };
    g_RoomServices.gotoRoom = [](int32_t room, int32_t) { s_Rec.gotoRoom = room; };
    s_Room = RoomState{};
    // The reset above wipes the view pointers, so they are wired up again after it, each to a view
    // back at its defaults.
    for (int i = 0; i < ROOM_VIEW_COUNT; ++i) {
      s_Views[i] = CView{};
      s_Room.views[i] = &s_Views[i];
    }
    s_HasRoom = false;
    g_RunGlobals = RunGlobals{};
    DepthChangedList_Clear();
  }
  void TearDown() override {
    g_InstanceServices = m_SavedInstance;
    g_RoomServices = m_SavedRoom;
    g_InputServices = m_SavedInput;
    g_HostServices = m_SavedHost;
    g_AssetServices = m_SavedAssets;
    g_PhysicsServices = m_SavedPhysics;
    g_RunGlobals = m_SavedRun;
    // The Arguments test points g_pArgs at an array on its own stack, which is gone by now.
    g_pArgs = nullptr;
    g_ArgCount = 0;
    DepthChangedList_Clear();
    VmFixture::TearDown();
  }

  static const BuiltinVariable& Entry(const char* name) {
    const int32_t index = Variable_BuiltIn_Find(name);
    EXPECT_GE(index, 0) << name;
    return g_BuiltinVariables[index];
  }
  static RValue Get(const char* name, CObjectBase* instance = nullptr, int32_t index = ARRAY_INDEX_NONE) {
    RValue r = Num(0);
    Entry(name).getter(instance, index, &r);
    return r;
  }
  // The kind is checked because r.val of an int64 or a reference would be its bits read as a
  // double. Such variables go through Get.
  static double GetNum(const char* name, CObjectBase* instance = nullptr, int32_t index = ARRAY_INDEX_NONE) {
    const RValue r = Get(name, instance, index);
    EXPECT_TRUE(r.kind == VALUE_REAL) << name << " gave kind " << r.kind;
    return r.val;
  }
  // v is a copy, so the caller still owns a string it passes and frees it afterwards. canSet is
  // not consulted here; a write from a program is refused by it, as the os_type case shows.
  static bool Set(const char* name, RValue v, CObjectBase* instance = nullptr, int32_t index = ARRAY_INDEX_NONE) {
    return Entry(name).setter(instance, index, &v);
  }

  InstanceServices m_SavedInstance;
  RoomServices m_SavedRoom;
  InputServices m_SavedInput;
  HostServices m_SavedHost;
  AssetServices m_SavedAssets;
  PhysicsServices m_SavedPhysics;
  RunGlobals m_SavedRun;
};

TEST_F(BuiltinVariables, RegistrationOrder) {
  // The first group takes indices 0 to 92, the second 93 to 193 and the 14 checked in the next
  // test 194 to 207. A variable added in the middle shifts the indices after it.
  EXPECT_EQ(g_BuiltinVariableCount, 93 + 101 + 14);
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "x");
  EXPECT_STREQ(Variable_BuiltIn_GetName(92), "drawn_by_sequence");
  EXPECT_EQ(Variable_BuiltIn_Find("argument_relative"), 93);
  EXPECT_EQ(Variable_BuiltIn_Find("argument"), 94);
  EXPECT_EQ(Variable_BuiltIn_Find("argument0"), 95);
  EXPECT_EQ(Variable_BuiltIn_Find("argument15"), 110);
  EXPECT_EQ(Variable_BuiltIn_Find("audio_bus_main"), 193);
  for (const char* readOnly : {"id", "object_index", "fps", "argument_count", "instance_count", "phy_mass"})
    EXPECT_FALSE(Entry(readOnly).canSet) << readOnly;
  for (const char* writable : {"x", "depth", "room_speed", "argument3", "error_last", "layer"})
    EXPECT_TRUE(Entry(writable).canSet) << writable;
}

TEST_F(BuiltinVariables, OSRollbackAndWallpaperVariablesFollowTheGlobalOnes) {
  struct {
    const char* name;
    RValue value;
  } const kCases[] = {
      {"os_type", Num(3)},
      {"os_device", Num(0)},
      {"os_version", Num(0)},
      {"os_browser", Num(-1)},
      {"browser_width", Num(0)},
      {"browser_height", Num(0)},
      {"rollback_current_frame", RValue{{.v64 = 0}, 0, VALUE_INT64}},
      {"rollback_confirmed_frame", RValue{{.v64 = -1}, 0, VALUE_INT64}},  // no session
      {"rollback_event_id", RValue{{.v64 = 0}, 0, VALUE_INT64}},
      {"rollback_event_param", g_undefinedRV},
      {"rollback_game_running", RValue{{.val = 0}, 0, VALUE_BOOL}},
      {"rollback_api_server", Str("https://")},
  };
  int32_t index = 194;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Variable_BuiltIn_Find(c.name), index++);
    EXPECT_FALSE(Entry(c.name).canSet);
    RValue r = Get(c.name);
    EXPECT_EQ(r.kind, c.value.kind);
    // Comparing v64 compares the raw bits, which covers doubles, bools and int64 alike. Strings
    // hold pointers that differ, so both sides become 0 here and the texts are compared below.
    EXPECT_EQ(r.kind == VALUE_STRING ? 0 : r.v64, c.value.kind == VALUE_STRING ? 0 : c.value.v64);
    if (r.kind == VALUE_STRING) {
      EXPECT_EQ(TextOf(r), TextOf(c.value));
    }
    RValue_Free(&r);
    RValue expected = c.value;
    RValue_Free(&expected);
  }
  // Live wallpapers are not supported: reading says so and fails.
  for (const char* name : {"wallpaper_config", "wallpaper_subscription_data"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Variable_BuiltIn_Find(name), index++);
    EXPECT_FALSE(Entry(name).canSet);
    LogCapture log;
    RValue r = Num(0);
    EXPECT_FALSE(Entry(name).getter(nullptr, ARRAY_INDEX_NONE, &r));
    EXPECT_TRUE(log.Contains("LiveWallpaper is not supported on the current platform!"));
  }
  EXPECT_EQ(index, g_BuiltinVariableCount);

  // A game that names them binds them as built-ins, reads them and cannot write them.
  EXPECT_EQ(RunText("push.v builtin.os_type\nret.v").val, 3);
  EXPECT_EQ(RunText("pushbltn.v os_browser\nret.v").val, -1);
  EXPECT_EQ(ErrorOf("push.i 1\nconv.i.v\npop.v.v builtin.os_type\nexit"), "unable to set built in variable os_type\n");
}

TEST_F(BuiltinVariables, Arguments) {
  // Three slots but a count of two at first: the third already holds undefined, the way a call
  // pads arguments that were not passed.
  RValue args[3] = {Num(10), Num(20), g_undefinedRV};
  g_pArgs = args;
  g_ArgCount = 2;
  // The indexed form raises past the count, while the named argument5 checked next gives
  // undefined.
  EXPECT_EQ(Raised([&] { Get("argument", nullptr, 5); }),
            "illegal access of argument, argument is not provided to script");
  EXPECT_EQ(Get("argument5").kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(GetNum("argument", nullptr, 1), 20);
  EXPECT_EQ(GetNum("argument1"), 20);

  // A script declared with 3 arguments called with 1: the call pads the area.
  g_ArgCount = 3;
  EXPECT_EQ(GetNum("argument_count"), 3);
  EXPECT_EQ(Get("argument2").kind, uint32_t(VALUE_UNDEFINED));

  EXPECT_TRUE(Set("argument", Num(7), nullptr, 99));  // outside 0..15: slot 0
  EXPECT_EQ(args[0].val, 7);
  EXPECT_TRUE(Set("argument1", Num(8)));
  EXPECT_EQ(args[1].val, 8);
  EXPECT_TRUE(Set("argument9", Num(1)));  // beyond the area: nothing is written
  EXPECT_EQ(GetNum("argument_relative"), 0);
}

TEST_F(BuiltinVariables, Constants) {
  EXPECT_EQ(Get("pointer_invalid").v64, -1);
  EXPECT_EQ(Get("pointer_null").kind, uint32_t(VALUE_PTR));
  EXPECT_EQ(Get("undefined").kind, uint32_t(VALUE_UNDEFINED));
  // Compared as bits, since NaN is not equal even to itself.
  EXPECT_EQ(Get("NaN").v64, 0x7FF8000000000000);
  EXPECT_EQ(GetNum("infinity"), HUGE_VAL);
  EXPECT_EQ(GetNum("debug_mode"), 1);
  g_RunGlobals.headerFlags = 1;
  EXPECT_EQ(GetNum("debug_mode"), 0);
}

// The event fires on the step from above zero down to zero, not on the value itself. Lives go 3,
// 0, 0 and give one event; health written as 0 and -5 after the reset gives none, and 10 followed
// by 0 gives one.
TEST_F(BuiltinVariables, LivesAndHealthEvents) {
  Set("lives", Num(3));
  Set("lives", Num(0));
  Set("lives", Num(0));
  ASSERT_EQ(s_Rec.events.size(), 1u);
  EXPECT_EQ(s_Rec.events[0], std::make_pair(7, 6));
  Set("health", Num(0));
  Set("health", Num(-5));
  EXPECT_EQ(s_Rec.events.size(), 1u);
  Set("health", Num(10));
  Set("health", Num(0));
  ASSERT_EQ(s_Rec.events.size(), 2u);
  EXPECT_EQ(s_Rec.events[1], std::make_pair(7, 9));
  Set("score", Num(2.5));  // ties to even
  EXPECT_EQ(GetNum("score"), 2);
}

TEST_F(BuiltinVariables, RoomState) {
  EXPECT_EQ(GetNum("room_width"), -1);
  EXPECT_EQ(GetNum("instance_count"), -1);
  EXPECT_TRUE(Set("room_speed", Num(0.4)));  // no room: nothing happens
  s_HasRoom = true;
  EXPECT_EQ(Raised([&] { EXPECT_FALSE(Set("room_speed", Num(0.4))); }), "Trying to set the room speed to a value <= 0.");
  // 0.4 was refused though it is above zero, so the limit is not zero itself; an accepted speed
  // keeps its fraction.
  EXPECT_TRUE(Set("room_speed", Num(30.6)));
  EXPECT_DOUBLE_EQ(g_GameSpeed.GetTarget(), 30.6);
  // g_GameSpeed is not among the state that TearDown restores.
  g_GameSpeed.Reset(0);

  Set("room_width", Num(640.5));
  EXPECT_EQ(s_Room.width, 640);
  RValue caption = g_undefinedRV;
  RValue_SetString(&caption, "Level 1");
  Set("room_caption", caption);
  EXPECT_STREQ(s_Room.caption, "Level 1");
  RValue_Free(&caption);
  Set("room_caption", Num(1));
  EXPECT_EQ(s_Room.caption, nullptr);

  s_Room.instanceCount = 2;
  // With two instances the valid indices are 0 and 1. Index 2 gives an instance reference to -4
  // instead of an error.
  const RValue none = Get("instance_id", nullptr, 2);
  EXPECT_EQ(none.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(ReferenceHandle_Index(none.v64), -4);
  EXPECT_EQ(ReferenceHandle_Type(none.v64), REFID_INSTANCE);

  RValue room{{.v64 = MakeReferenceHandle(REFID_ROOM, 4)}, 0, VALUE_REF};
  Set("room", room);
  EXPECT_EQ(s_Rec.gotoRoom, 4);
}

TEST_F(BuiltinVariables, Views) {
  s_HasRoom = true;
  s_Views[0].xview = 12.5f;
  s_Views[3].xview = 3;
  // Index 9 and no index at all both fall back to view 0.
  EXPECT_EQ(GetNum("view_xview", nullptr, 9), 12.5);
  EXPECT_EQ(GetNum("view_xview"), 12.5);
  EXPECT_EQ(GetNum("view_xview", nullptr, 3), 3);
  Set("view_xport", Num(7.5), nullptr, 3);
  // The port is a whole number reached by rounding: 7.5 becomes 8, where cutting would give 7.
  EXPECT_EQ(s_Views[3].xport, 8);
  Set("view_visible", Num(0.4), nullptr, 1);
  EXPECT_EQ(s_Views[1].visible, 0);
  s_HasRoom = false;
  EXPECT_EQ(GetNum("view_xview"), -1);
  EXPECT_EQ(GetNum("view_camera"), 0);
}

TEST_F(BuiltinVariables, InputRanges) {
  // 0 and 6 are out of range for a button, as 300 and -1 are for a key; such writes do not reach
  // the service.
  Set("mouse_button", Num(0));
  Set("mouse_button", Num(6));
  EXPECT_EQ(s_Rec.buttonSets, 0);
  Set("mouse_button", Num(2));
  EXPECT_EQ(s_Rec.buttonSets, 1);
  Set("keyboard_key", Num(300));
  Set("keyboard_key", Num(-1));
  EXPECT_EQ(s_Rec.keySets, 0);
  Set("keyboard_key", Num(65));
  EXPECT_EQ(s_Rec.keySets, 1);

  static int32_t s_Char = 0;
  g_InputServices.setLastChar = [](int32_t c) { s_Char = c; };
  g_InputServices.getLastChar = [] { return s_Char; };
  RValue text = g_undefinedRV;
  // Just the first character counts, and it is decoded from UTF-8: C3 A9 gives 3 * 64 + 41 = 233,
  // which is 0xE9. Reading it back encodes the same two bytes.
  RValue_SetString(&text, "\xC3\xA9t\xC3\xA9");  // é first
  Set("keyboard_lastchar", text);
  EXPECT_EQ(s_Char, 0xE9);
  RValue back = Get("keyboard_lastchar");
  EXPECT_STREQ(RValue_GetString(&back), "\xC3\xA9");
  RValue_Free(&back);
  RValue_Free(&text);
}

TEST_F(BuiltinVariables, TransitionAndErrors) {
  LogCapture log;
  Set("transition_kind", Num(5));
  EXPECT_EQ(GetNum("transition_kind"), 0);
  EXPECT_TRUE(log.Contains("BUG: Room transitions don't function well - setting to 0"));
  Set("error_occurred", RValue{{.val = 1.0}, 0, VALUE_BOOL});
  EXPECT_EQ(GetNum("error_occurred"), 1);
  Set("error_occurred", Num(0.4));
  EXPECT_EQ(GetNum("error_occurred"), 0);

  RValue text = g_undefinedRV;
  RValue_SetString(&text, "boom");
  Set("error_last", text);
  RValue_Free(&text);
  RValue last = Get("error_last");
  EXPECT_STREQ(RValue_GetString(&last), "boom");
  RValue_Free(&last);
  RValue page = Get("font_texture_page_size");
  EXPECT_EQ(page.kind, uint32_t(VALUE_INT64));
  EXPECT_EQ(page.v64, 1024);
}

TEST_F(BuiltinVariables, Clock) {
  const int64_t before = Time_GetMicroseconds() / 1000;
  // The reading is bracketed by two of the same clock in whole milliseconds, so the test does not
  // depend on how long it takes.
  const double now = GetNum("current_time");
  EXPECT_GE(now, double(before));
  EXPECT_LE(now, double(Time_GetMicroseconds() / 1000));
  EXPECT_GE(GetNum("current_year"), 2000);
  const double month = GetNum("current_month");
  EXPECT_TRUE(month >= 1 && month <= 12);
}

TEST_F(BuiltinVariables, WorkingDirectory) {
  LogCapture log;
  // The folder is the path up to and including its last slash. A bare file name has none and gives
  // "/".
  Variable_InitWorkingDirectory("/games/demo/game.ios");
  RValue folder = Get("working_directory");
  EXPECT_STREQ(RValue_GetString(&folder), "/games/demo/");
  RValue_Free(&folder);
  EXPECT_TRUE(log.Contains("####!!!!$$$$$$ pwd - /games/demo/"));
  EXPECT_TRUE(log.Contains(std::string(73, '#')));
  Variable_InitWorkingDirectory("game.ios");
  folder = Get("working_directory");
  EXPECT_STREQ(RValue_GetString(&folder), "/");
  RValue_Free(&folder);
  Variable_InitWorkingDirectory(nullptr);
}

// ---- Instance variables ----

class InstanceVariables : public BuiltinVariables {
 protected:
  void SetUp() override {
    BuiltinVariables::SetUp();
    m_Instance = new CInstanceBase();
  }
  void TearDown() override {
    CObjectBase::Recycle(m_Instance, false);  // out of the collector table, then deleted
    BuiltinVariables::TearDown();
  }
  double Read(const char* name, int32_t index = ARRAY_INDEX_NONE) { return GetNum(name, m_Instance, index); }
  bool Write(const char* name, double v, int32_t index = ARRAY_INDEX_NONE) {
    return Set(name, Num(v), m_Instance, index);
  }
  CInstanceBase* m_Instance = nullptr;
};

TEST_F(InstanceVariables, Flags) {
  // Cleared first, so that the 1 read back must come from the write. -1 turns visible on but
  // timeline_running off: the two convert numbers differently.
  m_Instance->m_InstanceFlags &= ~IFLAG_VISIBLE;
  Write("visible", -1);
  EXPECT_EQ(Read("visible"), 1);
  Write("timeline_running", 1);
  EXPECT_EQ(Read("timeline_running"), 1);
  Write("timeline_running", -1);
  EXPECT_EQ(Read("timeline_running"), 0);

  // Turning solid on marks the instance for the collision service and turning it off removes it;
  // 1.5 counts as on, 0.5 as off.
  Write("solid", 1.5);
  EXPECT_EQ(Read("solid"), 1);
  EXPECT_EQ(s_Rec.marks, 1);
  Write("solid", 0.5);
  EXPECT_EQ(Read("solid"), 0);
  EXPECT_EQ(s_Rec.removes, 1);
  g_KeepAllInCollisionTree = 1;
  Write("solid", 0);
  g_KeepAllInCollisionTree = 0;
  EXPECT_EQ(s_Rec.removes, 1);
}

// Index 12 and no index both mean alarm 0. Values are cut toward zero, not rounded: 2.9 becomes 2
// and -2.9 becomes -2.
TEST_F(InstanceVariables, Alarms) {
  Write("alarm", 5, 12);
  EXPECT_EQ(m_Instance->m_Alarm[0], 5);
  EXPECT_EQ(Read("alarm"), 5);
  EXPECT_EQ(Read("alarm", 12), 5);
  Write("alarm", 2.9, 0);
  EXPECT_EQ(Read("alarm", 0), 2);
  Write("alarm", -2.9, 3);
  EXPECT_EQ(Read("alarm", 3), -2);
}

// The first reads see an instance without a path and timeline record and get fallback values.
// Writing path_speed makes the record, and its own fields show through: path_scale turns from 1 to
// 0 and timeline_speed from -1 to 1. path_position is held to at most 1, so 3 reads back as 1.
TEST_F(InstanceVariables, PathAndTimelineDefaults) {
  EXPECT_EQ(Read("path_scale"), 1);
  EXPECT_EQ(Read("timeline_speed"), -1);
  EXPECT_EQ(Read("timeline_position"), -1);
  EXPECT_EQ(ReferenceHandle_Index(Get("path_index", m_Instance).v64), -1);
  Write("path_speed", 2);
  EXPECT_EQ(Read("path_scale"), 0);
  EXPECT_EQ(Read("timeline_speed"), 1);
  Write("path_position", 3);
  EXPECT_EQ(Read("path_position"), 1);
  Write("path_endaction", 1.5);
  EXPECT_EQ(Read("path_endaction"), 2);
}

TEST_F(InstanceVariables, TimelineRecordMadeByAPositionWrite) {
  Write("timeline_running", 1);  // the flags make no record
  EXPECT_EQ(m_Instance->m_pPathTimeline, nullptr);
  Write("timeline_position", 4);
  EXPECT_EQ(Read("timeline_speed"), 1);
  EXPECT_EQ(Read("timeline_position"), 4);
}

TEST_F(InstanceVariables, Depth) {
  // The depth is already 0, so nothing is queued. The two writes after it queue the instance once,
  // not twice.
  Write("depth", 0);
  EXPECT_EQ(g_DepthChangedList.count, 0);
  Write("depth", 10);
  Write("depth", 20);
  EXPECT_EQ(g_DepthChangedList.count, 1);
  EXPECT_EQ(Read("depth"), 20);

  m_Instance->m_InstanceFlags |= IFLAG_COLLISION_SPACE_1;
  EXPECT_EQ(Raised([&] { Write("depth", 5); }), "Can't set depth on instance on ui layers");
}

TEST_F(InstanceVariables, ImageState) {
  // Starting from 4 shows that a negative write leaves the index alone and sets the speed to 1.
  // image_single reads -1 while the image is animating; a write of 2 sets the index, stops the
  // animation and reads back as 2.
  m_Instance->m_ImageIndex = 4;
  Write("image_single", -3);
  EXPECT_EQ(m_Instance->m_ImageSpeed, 1);
  EXPECT_EQ(m_Instance->m_ImageIndex, 4);
  EXPECT_EQ(Read("image_single"), -1);
  Write("image_single", 2);
  EXPECT_EQ(m_Instance->m_ImageIndex, 2);
  EXPECT_EQ(m_Instance->m_ImageSpeed, 0);
  EXPECT_EQ(Read("image_single"), 2);

  // The flag follows the values: off at alpha 0.5, on again at 1, and off once the blend changes,
  // even with alpha still 1.
  Write("image_alpha", 0.5);
  EXPECT_FALSE(m_Instance->m_InstanceFlags & IFLAG_NO_TRANSFORM);
  Write("image_alpha", 1);
  EXPECT_TRUE(m_Instance->m_InstanceFlags & IFLAG_NO_TRANSFORM);
  Write("image_blend", -1);  // the unsigned conversion: 0xFFFFFFFF
  EXPECT_EQ(Read("image_blend"), 0xFFFFFFFFu);
  EXPECT_FALSE(m_Instance->m_InstanceFlags & IFLAG_NO_TRANSFORM);

  // Fills in the size for any sprite but reports success for 3 alone, so the 0 read for sprite 4
  // comes from the false result. For sprite 3 the x scale of 2 doubles the width 32 to 64 and the
  // offset 4 to 8.
  g_AssetServices.spriteInfo = [](int32_t sprite, SpriteInfo* out) {
    *out = {32, 16, 4, 2};
    return sprite == 3;
  };
  m_Instance->m_SpriteIndex = 3;
  m_Instance->m_ImageXScale = 2;
  EXPECT_EQ(Read("sprite_width"), 64);
  EXPECT_EQ(Read("sprite_xoffset"), 8);
  m_Instance->m_SpriteIndex = 4;
  EXPECT_EQ(Read("sprite_width"), 0);
}

TEST_F(InstanceVariables, IdentityAndPosition) {
  m_Instance->m_ID = 100004;
  m_Instance->m_ObjectIndex = 2;
  const RValue id = Get("id", m_Instance);
  EXPECT_EQ(id.kind, uint32_t(VALUE_REF));
  EXPECT_EQ(ReferenceHandle_Type(id.v64), REFID_INSTANCE);
  EXPECT_EQ(ReferenceHandle_Index(id.v64), 100004);
  EXPECT_EQ(ReferenceHandle_Type(Get("object_index", m_Instance).v64), REFID_OBJECT);
  m_Instance->m_pClassName = "Object";
  EXPECT_EQ(Read("id"), -1);

  Write("x", 1.25);
  Write("y", 2.5);
  EXPECT_EQ(Read("x"), 1.25);
  EXPECT_EQ(Read("y"), 2.5);
  EXPECT_TRUE(m_Instance->m_InstanceFlags & IFLAG_BBOX_DIRTY);
  static int s_Boxes = 0;
  g_InstanceServices.computeBoundingBox = [](CInstanceBase* i) {
    ++s_Boxes;
    i->m_BBoxRight = 9;
    i->m_InstanceFlags &= ~IFLAG_BBOX_DIRTY;
  };
  EXPECT_EQ(Read("bbox_right"), 9);
  EXPECT_EQ(Read("bbox_right"), 9);
  EXPECT_EQ(s_Boxes, 1);
}

// A variable of self, of other and of the global object, an instance's built-in x and an
// ordinary variable, compared with an int32 constant and branched on, for every compare kind on
// true and on false: the plain loop's fused tests against the handlers, for numbers at the
// epsilon's edges (x holds them as its float), NaN, infinities and the kinds no fused test takes.
TEST_F(InstanceVariables, AVariableTestedAgainstAConstantBranchesAsTheHandlersDo) {
  const char* const kKinds[] = {"lt", "le", "eq", "ne", "ge", "gt"};
  const char* const kVariables[] = {"self.v", "other.v", "global.g", "self.x", "other.x"};
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double saved = g_VMCompareEpsilon;
  // The value is stored into the variable first (x through its setter, which keeps numbers only),
  // and the test reads it after another instruction, so that the read starts the test's entry.
  auto run = [&](int entry, const RValue& value) {
    // -1 is a value that neither branch returns, so a run that ends without a result can be told
    // apart.
    RValue result = Num(-1);
    std::vector<RValue> args = {value};
    const std::string raised = Raised([&] {
      VM_Execute(Code(entry), m_Instance, m_Instance, &result, nullptr, 1, args.data());
    });
    // An error becomes part of the string, so a raise in one loop and a result in the other
    // compare as different.
    return raised.empty() ? std::to_string(result.val) : "error: " + raised;
  };
  for (const char* variable : kVariables) {
    for (const int k : {2, -3, 0}) {
      for (const char* kind : kKinds) {
        for (const char* branch : {"bt", "bf"}) {
          kvb::GameBuilder b;
          const std::string v = variable;
          // The program stores the argument, runs an unrelated push and pop, reads the variable
          // back, compares it with k and branches. It returns 1 where the branch is taken and 0
          // where it falls through.
          const int entry = b.AddCode("t", "push.v arg.argument0\npop.v.v " + v + "\npush.i 7\npopz.i\npush.v " + v + "\npush.i " +
                                               std::to_string(k) + "\ncmp.i.v " + kind + "\n" + branch +
                                               " yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v");
          ASSERT_TRUE(Load(b));
          // With 1e-11 the nearby values merge once x holds them: floats just above 2 are about
          // 2.4e-7 apart, so 2 + 1e-11 is stored as 2. The plain variables keep the difference.
          for (const double eps : {0.00001, 0.5, 1e-11}) {
            g_VMCompareEpsilon = eps;
            const double at = double(k);
            std::vector<RValue> values;
            // Probes both edges from inside, on, just past and well past, then the values that are
            // unordered, unbounded or a negative zero.
            for (const double d : {at, at + eps, at - eps, at + eps / 2, at - eps / 2, at + 2 * eps, at - 2 * eps,
                                   std::nextafter(at + eps, inf), std::nextafter(at - eps, -inf), at + 1, at - 1,
                                   -0.0, nan, -nan, inf, -inf})
              values.push_back(Num(d));
            values.push_back(Int(k));
            values.push_back(RValue{{.v64 = k}, 0, VALUE_INT64});
            values.push_back(RValue{{.val = 1}, 0, VALUE_BOOL});
            values.push_back(RValue{{.v64 = 0}, 0, VALUE_UNDEFINED});
            for (const RValue& value : values) {
              SCOPED_TRACE(v + " " + kind + " " + branch + " " + std::to_string(k) + " eps " + std::to_string(eps) +
                           " kind " + std::to_string(value.kind) + " " + std::to_string(value.val));
              // The two loops are compared with each other, whatever the outcome is; the expected
              // results themselves are fixed by kEdges below.
              const auto outcome = InBothLoops([&] { return run(entry, value); });
              EXPECT_EQ(outcome[0], outcome[1]);
            }
            RValue text = Str("2");
            const auto outcome = InBothLoops([&] { return run(entry, text); });
            EXPECT_EQ(outcome[0], outcome[1]) << v << " " << kind << " " << branch << " a string";
            RValue_Free(&text);
          }
        }
      }
    }
  }
  g_VMCompareEpsilon = saved;
  // The edges themselves, by the plain loop: a difference of exactly the epsilon is equal, one
  // past it is not; NaN is only unequal. x holds 1.5, 2.5 and the floats next to them exactly.
  struct Edge {
    const char* variable;
    const char* kind;
    const char* branch;
    double x;
    // 1 when the branch jumps. For bf that is the opposite of the comparison, so the NaN pairs
    // flip: lt is false, bt gives 0 and bf gives 1.
    double taken;
  } const kEdges[] = {
      {"self.v", "lt", "bt", 1.5, 0},   {"self.v", "lt", "bt", std::nextafter(1.5, 0.0), 1},
      {"self.v", "lt", "bf", 1.5, 1},   {"global.g", "gt", "bt", 2.5, 0},
      {"global.g", "gt", "bt", std::nextafter(2.5, 3.0), 1}, {"global.g", "gt", "bf", 2.5, 1},
      {"self.v", "lt", "bt", nan, 0},   {"self.v", "lt", "bf", nan, 1},
      {"global.g", "gt", "bt", nan, 0}, {"global.g", "gt", "bf", nan, 1},
      {"self.x", "lt", "bt", 1.5, 0},   {"self.x", "lt", "bt", double(std::nextafter(1.5f, 0.0f)), 1},
      {"self.x", "lt", "bf", 1.5, 1},   {"other.x", "gt", "bt", 2.5, 0},
      {"other.x", "gt", "bt", double(std::nextafter(2.5f, 3.0f)), 1}, {"other.x", "gt", "bf", 2.5, 1},
      {"self.x", "le", "bt", 2.5, 1},   {"self.x", "ge", "bt", 1.5, 1},
  };
  // An epsilon of 0.5 around the constant 2 puts the edges at 1.5 and 2.5. So 1.5 counts as equal
  // and is not less, while the next double below it is.
  g_VMCompareEpsilon = 0.5;
  for (const Edge& e : kEdges) {
    SCOPED_TRACE(std::string(e.variable) + " " + e.kind + " " + e.branch + " " + std::to_string(e.x));
    kvb::GameBuilder b;
    const std::string v = e.variable;
    const int entry = b.AddCode("t", "push.v arg.argument0\npop.v.v " + v + "\npush.i 7\npopz.i\npush.v " + v +
                                         "\npush.i 2\ncmp.i.v " +
                                         e.kind + "\n" + e.branch +
                                         " yes\npush.i 0\nconv.i.v\nret.v\nyes:\npush.i 1\nconv.i.v\nret.v");
    ASSERT_TRUE(Load(b));
    EXPECT_EQ(run(entry, Num(e.x)), std::to_string(e.taken));
  }
  g_VMCompareEpsilon = saved;
}

TEST_F(InstanceVariables, Physics) {
  // Three stages come before a write works: without a room it is ignored, without a physics world
  // it raises, and without a physics object it raises another message that names the object. The
  // reads tried meanwhile give undefined.
  EXPECT_EQ(Raised([&] { Write("phy_position_x", 1); }), "");  // no room: ignored
  EXPECT_EQ(Get("phy_mass", m_Instance).kind, uint32_t(VALUE_UNDEFINED));
  s_HasRoom = true;
  EXPECT_EQ(Raised([&] { Write("phy_position_x", 1); }),
            "Can not set any physics properties as physics has not been in this room.");
  static int s_World;
  s_Room.physicsWorld = &s_World;
  EXPECT_EQ(Raised([&] { Write("phy_position_x", 1); }),
            "Can not set the physics property for object \"<undefined>\", as physics have not been enabled for this "
            "object.");
  EXPECT_EQ(Raised([&] { Get("phy_collision_x", m_Instance); }), "");  // no physics object: undefined

  static int s_Body;
  static float s_SetX, s_SetY;
  m_Instance->m_pPhysicsObject = &s_Body;
  g_PhysicsServices.bodyState = [](void*, PhysicsBodyState* b) {
    *b = PhysicsBodyState{};
    b->x = 2;
    b->y = 3;
    b->mass = 2;
    b->localCentreX = 1;
    b->inertia = 0.5f;
    b->type = 2;
    b->angle = 3.1415927f;
    return true;
  };
  g_PhysicsServices.worldScale = [](void*) { return 0.5f; };
  g_PhysicsServices.setPosition = [](void*, float x, float y) {
    s_SetX = x;
    s_SetY = y;
  };
  // Positions are the body's units divided by the scale: 2 / 0.5 = 4, and the write below turns 10
  // into 5. Inertia 2.5 matches 0.5 plus the mass 2 times the squared centre offset 1.
  EXPECT_EQ(Read("phy_position_x"), 4);
  EXPECT_EQ(Read("phy_inertia"), 2.5);
  EXPECT_EQ(Read("phy_dynamic"), 1);
  EXPECT_NEAR(Read("phy_rotation"), 180, 1e-4);
  Write("phy_position_x", 10);
  EXPECT_EQ(s_SetX, 5);
  // Both coordinates go to the service at once, so the y that was not written is taken from the
  // body, still 3 in its own units.
  EXPECT_EQ(s_SetY, 3);
  // A missing index arrives as ARRAY_INDEX_NONE and is printed as that number, so these variables
  // need an explicit index.
  EXPECT_EQ(Raised([&] { Get("phy_collision_x", m_Instance); }), "Invalid index passed to phy_collision_x -2147483648");
  EXPECT_EQ(Raised([&] { Get("phy_col_normal_y", m_Instance, -1); }), "Invalid index passed to phy_col_normal_y -1");
}

TEST_F(InstanceVariables, Layers) {
  // Layer 7 has the type that counts as a UI layer, and layer 5 carries the flag that makes layer
  // read as -1. Other ids fail, which is what the write of 9 runs into.
  g_AssetServices.layerInfo = [](int32_t id, LayerInfo* out) {
    *out = {id == 7 ? 4 : 1, id == 5};
    return id == 5 || id == 7;
  };
  m_Instance->m_InstanceFlags |= IFLAG_ON_LAYER;
  m_Instance->m_LayerID = 5;  // made by the room for a bare depth
  EXPECT_EQ(ReferenceHandle_Index(Get("layer", m_Instance).v64), -1);
  EXPECT_EQ(Read("on_ui_layer"), 0);
  static int32_t s_Added = -1;
  g_AssetServices.layerAddInstance = [](int32_t id, CInstanceBase*) { s_Added = id; };
  RValue layer{{.v64 = MakeReferenceHandle(REFID_LAYER, 7)}, 0, VALUE_REF};
  Set("layer", layer, m_Instance);
  EXPECT_EQ(s_Added, 7);
  EXPECT_EQ(ReferenceHandle_Index(Get("layer", m_Instance).v64), 7);
  EXPECT_EQ(Read("on_ui_layer"), 1);
  Set("layer", Num(9), m_Instance);  // no such layer: recorded, added to nothing
  EXPECT_EQ(m_Instance->m_LayerID, 9);
  EXPECT_EQ(s_Added, 7);
}

}  // namespace
