// The misc unit's events, external calls, debug_event, collector, speed and alarm built-ins, the
// other platforms' stubs, live wallpapers, and the registration of every group.
#include <cstring>

#include "audio/Audio_Interface.h"
#include "MiscFixture.h"
#include "assets/Sprite.h"
#include "builtins/Function_Math.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/threads/Mutex.h"
#include "foundation/values/GC.h"
#include "io/AsyncRequest.h"
#include "io/Function_File.h"
#include "runner/Run_Main.h"
#include "vm/VMCall.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"

namespace {

// Calls the misc built-ins by name through the Misc fixture and checks what they return, log,
// raise or queue. IndexOfName gives a name's place in the function table, or -1 when it is not
// registered, and the order tests rest on those places. Several tests change process-wide state,
// such as the registration table, VM flags, collector settings, game speed and audio switch, and
// put it back before they end.
int32_t IndexOfName(const char* name) {
  int32_t index = -1;
  Function_Find(name, &index);
  return index;
}

// ---- Registration ----

TEST_F(Misc, TheWholeDriverRegistersEveryNameOnce) {
  // The fixture has already entered the misc groups, and the driver enters them again below.
  // Without an empty table their names would count as duplicates.
  Function_Clear();
  RegisterRoutine saved[REG_COUNT];
  // The Install calls overwrite entries of this global table, so it is copied here and written
  // back once the driver has run.
  std::copy(std::begin(g_RegisterFunctions), std::end(g_RegisterFunctions), saved);
  Function_Misc_Install();
  Function_File_Install();
  Function_DataStructures_Install();
  Function_Math_Install();
  Function_Matrix_Install();
  // The error text is caught so that the table can be restored before anything is checked. An
  // empty text means that no registration raised.
  const std::string error = Raised([] { InitKVLFunctions(); });
  std::copy(std::begin(saved), std::end(saved), g_RegisterFunctions);
  EXPECT_EQ(error, "");
  for (const char* name : {"event_user", "debug_get_callstack", "gif_open", "variable_clone", "date_get_timezone",
                           "extension_exists", "os_get_info", "switch_mask_profanity", "win8_share_text",
                           "uwp_device_touchscreen_available", "wallpaper_set_subscriptions"})
    EXPECT_GE(IndexOfName(name), 0) << name;
}

// Only relative order is tested, so names may be added between the listed ones. The three runs are
// not compared with one another.
TEST_F(Misc, GroupsKeepTheirOrder) {
  // Each run of names follows the one before it.
  const std::vector<std::vector<const char*>> kOrders = {
      {"event_inherited", "event_perform", "event_perform_async", "event_user", "event_perform_object",
       "external_define", "external_call", "external_free", "window_handle", "window_post_message",
       "show_debug_message", "show_debug_message_ext", "show_debug_overlay", "show_debug_log", "debug_event",
       "debug_get_callstack", "gif_add_surface", "gif_open", "alarm_set", "alarm_get", "variable_global_exists",
       "variable_clone", "static_set", "gc_collect", "gc_get_target_frame_time", "clipboard_has_text",
       "clipboard_get_text", "date_current_datetime", "date_get_timezone", "game_set_speed", "game_get_speed",
       "extension_exists", "extension_get_option_value"},
      {"virtual_key_add", "push_local_notification", "achievement_show_challenge_notifications", "cloud_file_save",
       "url_open", "url_get_domain", "clickable_add", "shop_leave_rating", "display_set_gui_maximize",
       "achievement_login_status", "Torvik_IsKeypadOpen", "device_mouse_check_button", "device_mouse_y",
       "device_mouse_raw_x", "window_has_focus", "base64_encode", "sha1_file", "os_is_network_connected",
       "analytics_event", "kvl_release_mode", "application_surface_is_enabled", "extension_stubfunc_real",
       "extension_stubfunc_string", "ps4_share_screenshot_enable", "plx_rewarded_ad", "debug_input_record",
       "ps4_gamepad_reset_color", "video_open", "video_get_volume", "switch_get_operation_mode",
       "switch_mask_profanity"},
      {"win8_livetile_tile_notification", "win8_livetile_notification_end", "uwp_livetile_tile_clear",
       "uwp_device_touchscreen_available", "wallpaper_set_config", "wallpaper_set_subscriptions"},
  };
  // A name missing from the table has index -1, which fails as the right-hand side of a
  // comparison.
  for (const auto& order : kOrders)
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LT(IndexOfName(order[i - 1]), IndexOfName(order[i])) << order[i];
  // The platform unit enters 537 names, the Windows stubs 54.
  EXPECT_EQ(IndexOfName("switch_mask_profanity") - IndexOfName("virtual_key_add"), 536);
  // The first and last names are both counted, so 54 names lie 53 places apart.
  EXPECT_EQ(IndexOfName("uwp_device_touchscreen_available") - IndexOfName("win8_livetile_tile_notification"), 53);
}

// ---- Stubs and wallpapers ----

TEST_F(Misc, StubsAnswerTheirFixedValue) {
  // A null line means that the stub must log nothing.
  const struct {
    const char* name;
    double value;
    const char* line;
  } kCases[] = {
      {"achievement_login", 0, nullptr},          {"push_local_notification", 0, nullptr},
      {"plx_rewarded_ad", 0, nullptr},            {"extension_stubfunc_real", 0, nullptr},
      {"xboxlive_get_user_count", -1, nullptr},   {"switch_accounts_get_accounts", -1, nullptr},
      {"plx_start_movie_recording", -1, nullptr}, {"psn_notice_screen_skip_flag", -1, nullptr},
      {"win8_share_text", 0, "Windows8 functionality not supported\n"},
      {"uwp_appbar_enable", 0, "Windows UWP functionality not supported\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The captured log keeps growing, so it is emptied to compare just this call's output.
    LogCapture::Text().clear();
    const RValue r = Call(c.name, {S("a"), S("b"), S("c")});
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_EQ(r.val, c.value);
    EXPECT_EQ(LogCapture::Text(), c.line ? c.line : "");
  }
  // CallText returns the kind name in angle brackets for a value that is not a string, so an empty
  // result also shows that the stub answers with a string.
  EXPECT_EQ(CallText("extension_stubfunc_string"), "");
}

// The functions answer undefined and the variables' getters return false, but both log the same
// line.
TEST_F(Misc, WallpapersAreNotSupported) {
  for (const char* name : {"wallpaper_set_config", "wallpaper_set_subscriptions"}) {
    LogCapture::Text().clear();
    EXPECT_EQ(CallKind(name, {Num(1)}), VALUE_UNDEFINED);
    EXPECT_EQ(LogCapture::Text(), "LiveWallpaper is not supported on the current platform!\n");
  }
  // The variable table is started afresh, so the two wallpaper variables can be registered and
  // looked up by name.
  Variable_InitEmpty();
  RegisterVariables_Wallpaper();
  for (const char* name : {"wallpaper_config", "wallpaper_subscription_data"}) {
    LogCapture::Text().clear();
    RValue r = Num(0);
    EXPECT_FALSE(g_BuiltinVariables[Variable_BuiltIn_Find(name)].getter(nullptr, ARRAY_INDEX_NONE, &r));
    EXPECT_EQ(LogCapture::Text(), "LiveWallpaper is not supported on the current platform!\n");
  }
}

// ---- Events ----

void FreeChain(HTTP_REQ_CONTEXT* c) {
  while (c) {
    // The link is read before the request is deleted, and cleanup runs while the request still
    // exists.
    HTTP_REQ_CONTEXT* next = c->next;
    if (c->cleanup) c->cleanup(c);
    delete c;
    c = next;
  }
}

TEST_F(Misc, PerformAsyncQueuesTheMap) {
  const int32_t map = CreateDsMap(1, "k", 1.0, nullptr);
  // Held to the end of the test, so code that takes this mutex on another thread cannot add or
  // remove requests between the two drains.
  ScopedLock<Mutex> lock(HttpMutex());
  // Requests left over from earlier work are dropped, so the chain taken next holds only what this
  // call queued.
  FreeChain(HttpList_TakeAll());
  Call("event_perform_async", {Num(70), Num(map)});
  HTTP_REQ_CONTEXT* queued = HttpList_TakeAll();
  ASSERT_NE(queued, nullptr);
  EXPECT_EQ(queued->next, nullptr);
  // The request is queued as already complete, since there is no transfer to wait for.
  EXPECT_EQ(queued->state, kHttpComplete);
  // The user data starts with two 32-bit integers: the map's id and then the event number.
  const int32_t* info = static_cast<const int32_t*>(queued->userData);
  EXPECT_EQ(info[0], map);
  EXPECT_EQ(info[1], 70);
  FreeChain(queued);
  // The event never runs here, so the test has to destroy the map itself.
  DestroyDsMap(map, true);
}

TEST_F(Misc, ExternalDefineChecksItsArgumentsAndFindsNoLibrary) {
  // Builds an argument list: two strings, two numbers, the count of the external function's
  // arguments, and then one type for each of them, where 1 stands for a string.
  auto args = [&](std::initializer_list<double> numbers) {
    std::vector<RValue> v{S("lib"), S("f")};
    for (double d : numbers) v.push_back(Num(d));
    return v;
  };
  // 22 arguments in all, less the two strings, leaves 20 numbers: two leading ones, the count and
  // 17 types. The list therefore agrees with its count, and only the limit of 16 can refuse it.
  std::vector<double> many(22 - 2, 0.0);
  many[2] = 17;
  std::vector<RValue> seventeen{S("lib"), S("f")};
  for (double d : many) seventeen.push_back(Num(d));
  const struct {
    std::vector<RValue> args;
    const char* error;
  } kCases[] = {
      {args({0, 0, 2, 0, 1}), "Error defining an external function."},
      {args({0, 0, 5, 0, 0, 0, 0, 1}), "DLL functions with more than 4 arguments cannot have string arguments"},
      {seventeen, "DLL functions can have at most 16 arguments"},
      {args({0, 0, 2, 0}), "Wrong number of arguments to external_define()"},
      {{S("lib"), S("f"), Num(0)}, "Wrong number of arguments to external_define()"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ErrorFrom("external_define", c.args), c.error) << c.args.size();
  // An id that no definition returned gives -1 and raises nothing.
  EXPECT_EQ(CallReal("external_call", {Num(-1)}), -1);
}

// ---- debug_event ----

std::vector<std::string> MemberNames(const RValue& s) { return Misc::Names(s.pObj); }

TEST_F(Misc, DebugEventMatchesCommandPrefixes) {
  // Both flags are global to the VM, so they are kept here and restored after the four commands.
  const bool trace = g_VMTrace, badRefs = g_VMBadRefsTolerated;
  // Text after the command name is ignored, so this still turns tracing on.
  Call("debug_event", {S("VMTraceOnPlease")});
  EXPECT_TRUE(g_VMTrace);
  Call("debug_event", {S("VMTraceOff")});
  EXPECT_FALSE(g_VMTrace);
  Call("debug_event", {S("VMBadRefsIgnore")});
  EXPECT_TRUE(g_VMBadRefsTolerated);
  Call("debug_event", {S("VMBadRefsCrash")});
  EXPECT_FALSE(g_VMBadRefsTolerated);
  g_VMTrace = trace;
  g_VMBadRefsTolerated = badRefs;

  const RValue used = Call("debug_event", {S("GetUsedMem")});
  EXPECT_EQ(Member(used.pObj, "usedMem")->val, -1);
  // The second argument asks for quiet: the struct is filled but the totals are not printed, which
  // the log check below confirms.
  const RValue memory = Call("debug_event", {S("DumpMe"), B(true)});  // six letters of DumpMemory
  EXPECT_NE(Member(memory.pObj, "totalUsed"), nullptr);
  EXPECT_FALSE(m_Log.Contains("Total memory used"));
  // An unknown command raises nothing and still returns a struct, but one without members.
  const RValue unknown = Call("debug_event", {S("NoSuchCommand")});
  ASSERT_EQ(RValue_Kind(&unknown), VALUE_OBJECT);
  EXPECT_TRUE(MemberNames(unknown).empty());
}

TEST_F(Misc, ResourceCountsFillTheStructAndPrintUnlessQuiet) {
  Call("ds_list_create");
  Call("ds_list_create");
  Sprite_Init();
  Sprite_New("spr_counted");
  // Audio never started here: its emitter row is read silently only with audio off.
  Audio_SetDisabled(true);
  LogCapture::Text().clear();
  const RValue quiet = Call("debug_event", {S("ResourceCounts"), B(true)});
  EXPECT_EQ(LogCapture::Text(), "");
  EXPECT_EQ(Member(quiet.pObj, "listCount")->val, 2);
  // Indices start at 0, so two lists give a highest index of 1. With none made it is -1, as the DS
  // Maps line further down shows.
  EXPECT_EQ(Member(quiet.pObj, "listMaxIndex")->val, 1);
  // Only the presence of these members is checked, not their values.
  for (const char* key : {"mapCount", "bufferArrayAllocatedSize", "surfaceCount", "partEmitterCount",
                          "timeSourceCount", "timelineCount"})
    EXPECT_NE(Member(quiet.pObj, key), nullptr) << key;

  Call("debug_event", {S("ResourceCounts")});
  // The expected text stops before the allocated size, so the test does not depend on how the list
  // table grows.
  EXPECT_TRUE(m_Log.Contains("Resource Counts\nDS Lists: 2 (Max Index 1 Allocated Size "));
  EXPECT_TRUE(m_Log.Contains("DS Maps: 0 (Max Index -1 Allocated Size "));
  EXPECT_TRUE(m_Log.Contains("Sprites: 1\n"));
  EXPECT_TRUE(m_Log.Contains("Timelines: 0\n"));
  // Sprites and the audio switch outlive the test, so both are put back for the tests that follow.
  Sprite_FreeAll();
  Audio_SetDisabled(false);
}

// ---- Collector, speed, alarms, window ----

TEST_F(Misc, CollectorSwitchesAndStats) {
  const bool enabled = g_GCAutoCollect;
  const int64_t target = g_GCTargetFrameTime;
  Call("gc_enable", {B(false)});
  EXPECT_EQ(CallReal("gc_is_enabled"), 0);
  Call("gc_enable", {B(true)});
  EXPECT_EQ(CallReal("gc_is_enabled"), 1);
  // A negative target is stored as given, without clamping, and reads back as a 64-bit integer.
  Call("gc_target_frame_time", {Num(-250)});
  const RValue t = Call("gc_get_target_frame_time");
  EXPECT_EQ(RValue_Kind(&t), VALUE_INT64);
  EXPECT_EQ(t.v64, -250);
  g_GCAutoCollect = enabled;
  g_GCTargetFrameTime = target;

  const RValue stats = Call("gc_get_stats");
  // Names walks the slots of the member map, so this comparison fixes the order of the members as
  // well as their names.
  EXPECT_EQ(MemberNames(stats),
            (std::vector<std::string>{"objects_touched", "objects_collected", "traversal_time", "collection_time",
                                      "gc_frame", "generation_collected", "num_generations",
                                      "num_objects_in_generation"}));
}

TEST_F(Misc, GameSpeed) {
  const double before = g_GameSpeed.GetTarget();
  Call("game_set_speed", {Num(30), Num(0)});
  // The second argument of game_set_speed and the only one of game_get_speed choose the unit: 0 is
  // frames per second, 1 is microseconds per frame. 30 frames per second read back as 1000000 /
  // 30, about 33333.33.
  EXPECT_NEAR(CallReal("game_get_speed", {Num(1)}), 1000000.0 / 30, 1e-6);
  EXPECT_EQ(CallReal("game_get_speed", {Num(0)}), 30);
  Call("game_set_speed", {Num(20000), Num(1)});  // microseconds per frame
  // 1000000 / 20000 = 50 frames per second.
  EXPECT_EQ(CallReal("game_get_speed", {Num(0)}), 50);
  // An unknown unit changes nothing and raises nothing, so the speed stays 50.
  Call("game_set_speed", {Num(60), Num(7)});
  EXPECT_EQ(CallReal("game_get_speed", {Num(0)}), 50);
  EXPECT_EQ(ErrorFrom("game_set_speed", {Num(-1), Num(0)}), "game_set_speed() - game time can't run backwards");
  // The refused negative speed left the old one in place.
  EXPECT_EQ(CallReal("game_get_speed", {Num(0)}), 50);
  // Zero microseconds per frame gives a target of 0, where a plain conversion would divide by
  // zero.
  Call("game_set_speed", {Num(0), Num(1)});
  EXPECT_EQ(g_GameSpeed.GetTarget(), 0);
  g_GameSpeed.Reset(before);
}

TEST_F(Misc, AlarmsAndWindowWithoutAnInstance) {
  // A read that finds no alarm answers -1, while the matching set answers undefined. Neither
  // raises an error.
  EXPECT_EQ(CallReal("alarm_get", {Num(12)}), -1);
  EXPECT_EQ(CallKind("alarm_set", {Num(12), Num(5)}), VALUE_UNDEFINED);
  EXPECT_EQ(CallKind("window_handle"), VALUE_UNDEFINED);
  EXPECT_EQ(CallKind("window_device"), VALUE_UNDEFINED);
}

}  // namespace
