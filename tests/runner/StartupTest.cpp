// Runner start-up and the end of a run, in this process: the order of the start-up steps, the
// options file, the kept command line of later runs, and a data file that stops start-up.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assets/Font.h"
#include "io/Gamepad.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/Directory.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/TextureGroups.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "kvb/Backgrounds.h"
#include "kvb/Fonts.h"
#include "kvb/GameBuilder.h"
#include "room/Background.h"
#include "runner/HostState.h"
#include "runner/Run_Command.h"
#include "runner/Run_Main.h"
#include "runner/Run_Score.h"
#include "runner/RunnerSeam.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Variable_Services.h"
#include "runner/Runner_Form.h"
#include "support/DrainedEvents.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"

namespace {

// Runs whole starts and ends of the runner inside the test process. A test builds a game with
// Game(), writes it with Bundle(), calls InitRunner and then reads the log and the runner's
// globals. Because those globals outlive a test, SetUp and TearDown return them to the state
// before a first run, and a test that wants a second run clears g_FirstRun between Runner_Shutdown
// and InitRunner.
class StartupTest : public testing::Test {
 protected:
  void SetUp() override {
    // As in a fresh process: no game code loaded, so start-up errors are displayed, not thrown.
    Code_Variable_Free();
    m_SavedHook = GetRaiseErrorHook();
    // Start-up errors then end up in the log, where LogCapture can find them.
    SetRaiseErrorHook([](const char* message) { KV_LOG("%s", message); });
    LoadSave_SetBundlePath((m_Bundle.Path() + "/").c_str());
    LoadSave_SetSaveDirectory((m_Save.Path() + "/").c_str());
    LoadSave_SetTempDirectory(m_Temp.Path().c_str());
    LoadSave_InstallHooks();
    g_FirstRun = 1;
    // With no process arguments, start-up builds its command line from the bundle path set above.
    Runner_SetProcessArguments(0, nullptr);
  }
  void TearDown() override {
    // A start can stop with the data file already loaded, so the running flag alone does not tell
    // whether there is something to shut down.
    if (g_RunnerRunning || g_pGameFile) Runner_Shutdown();
    g_FirstRun = 1;
    LoadSave_SetBundlePath(nullptr);
    LoadSave_SetSaveDirectory(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetTempDirectory(nullptr);
    RemoveTempDirectory();  // a run that failed to start was never shut down
    SetRaiseErrorHook(m_SavedHook);
  }
  void Bundle(kvb::GameBuilder& b) { b.WriteBundle(m_Bundle.Path()); }
  // A game whose global script runs without built-ins.
  static kvb::GameBuilder Game() {
    // The smallest game that starts: one script, one empty room and debugging off. Tests change
    // the returned builder before writing it.
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    b.AddGlobalScript(b.AddCode("kvl_GlobalScript_init", "push.i 1\npopz.i\nexit"));
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.header.roomOrder = {0};
    return b;
  }

  TempFolder m_Bundle, m_Save, m_Temp;
  RaiseErrorHook m_SavedHook = nullptr;
};

TEST_F(StartupTest, StepsRunInOrderAndTheRunStarts) {
  kvb::GameBuilder b = Game();
  Bundle(b);
  LogCapture log;
  InitRunner();
  EXPECT_TRUE(g_RunnerRunning);
  EXPECT_FALSE(g_StartupFailed);
  const std::string game = m_Bundle.Path() + "/games/game.ios";
  const std::vector<std::string> steps = {
      "*     Torvik Works iPad Runner V0.1      *",
      "CommandLine: -game \"" + game + "\"",
      "MemoryManager allocated: ",
      " *     Kelvane v0.1.0.0    *",
      "####!!!!$$$$$$ pwd - " + m_Bundle.Path() + "/games/",
      "Reading File " + game + " took ",
      "Variable_Global_Init()",
      "PrepareGame()",
      "Audio_Init()",
      "Game_Prepare()",
      "Script_Prepare() ",
      "TimeLine_Prepare() ",
      "Object_Prepare() ",
      "Room_Prepare() ",
      "Finished PrepareGame() ",
      "Run_Start",
      "Entering main loop.",
      "Current Memory Stats",
  };
  // Each search begins where the previous match ended, so a step that is printed too early counts
  // as missing. The loop stops at the first gap, since later positions would mean nothing.
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = LogCapture::Text().find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << LogCapture::Text();
    at = found + step.size();
  }
  EXPECT_FALSE(log.Contains("Start debug server2")) << "the header disables debugging";
  // The two parameters are the -game switch and the path of the data file.
  EXPECT_EQ(Runner_GetParameterCount(), 2);
  EXPECT_STREQ(Runner_GetGamePath(), game.c_str());
}

TEST_F(StartupTest, OptionsFileIsReadAndServedThroughTheSeam) {
  kvb::GameBuilder b = Game();
  b.optionsIni.Set("iOS", "OrientPortrait", "True");
  b.optionsIni.Set("iOS", "Custom", "value");
  Bundle(b);
  InitRunner();
  // The single OrientPortrait entry yields the mask 4, so no other orientation bit is set by
  // default.
  EXPECT_EQ(g_OrientationMask, 4u);
  EXPECT_STREQ(Runner().GetOption("iOS", "Custom"), "value");
  EXPECT_STREQ(Runner().GetWorkingDirectory(), (m_Bundle.Path() + "/games/").c_str());
  Runner_Shutdown();
  // The lookup gives null once the run is over, so a pointer from GetOption should not be kept
  // past the shutdown.
  EXPECT_EQ(Runner().GetOption("iOS", "Custom"), nullptr) << "the run's options go with it";
}

TEST_F(StartupTest, LaterRunsParseTheKeptCommandLineAgain) {
  kvb::GameBuilder b = Game();
  Bundle(b);
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  // Changes the table so that the shutdown has something to save.
  HighScore_Add("winner", 10);
  Runner_Shutdown();
  EXPECT_FALSE(g_RunnerRunning);
  EXPECT_TRUE(std::filesystem::exists(m_Save.Path() + "/hiscore.dat")) << "the changed table is saved at the end";
  g_FirstRun = 0;
  // A path that does not hold the game proves the point: if the second start used it, no data file
  // would be found and the run would not begin.
  LoadSave_SetBundlePath("/elsewhere/");  // not used again: the command line is kept
  InitRunner();
  EXPECT_TRUE(g_RunnerRunning);
  EXPECT_EQ(Runner_GetParameterCount(), 2);
  EXPECT_STREQ(Runner_GetParameter(1), (m_Bundle.Path() + "/games/game.ios").c_str());
}

TEST_F(StartupTest, ASecondRunStartsWithEmptyTablesAndTheGamesDefaults) {
  kvb::GameBuilder b = Game();
  Bundle(b);
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  // Read before anything is changed, so that the same default can be expected of the second run
  // below.
  EXPECT_EQ(g_RunGlobals.lives, -1);
  // What the game leaves behind: containers, buffers, changed game values and an event that
  // never got its frame.
  const int32_t map = DsMap_New();
  ASSERT_GE(map, 0);
  DsMap_AddCString(map, "kept", "by the first run");
  ASSERT_GE(Buffer_Create(16, 1, 1), 0);
  Runner_PostEvent(kAsyncEventSystem, "event_type", "onResume");
  g_RunGlobals.score = 120;
  g_RunGlobals.lives = 3;
  g_RunGlobals.cursorSprite = 4;
  g_RunGlobals.transitionKind = 2;
  ASSERT_NE(Gamepad_Get(1), nullptr);
  Runner_Shutdown();
  EXPECT_EQ(DsMap_Get(map), nullptr);
  // The buffer made above was the first one, so slot 0 is the one that must be empty now.
  EXPECT_EQ(Buffer_Get(0), nullptr);
  EXPECT_EQ(HttpList_Head(), nullptr);
  EXPECT_EQ(Gamepad_Get(1), nullptr) << "the pads go with the run";

  g_FirstRun = 0;
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  DrainedEvents events;
  // Only the second run's own audio status event: the first run's event is not the second run's.
  const auto& left = events.Drain();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].code, 75);
  EXPECT_EQ(left[0].Get("event_type"), "audio_system_status");
  EXPECT_EQ(g_RunGlobals.score, 0);
  EXPECT_EQ(g_RunGlobals.lives, -1);
  EXPECT_EQ(g_RunGlobals.cursorSprite, -1);
  EXPECT_EQ(g_RunGlobals.transitionKind, 0);
  for (int32_t i = 0; i < g_DsMaps.m_Count; ++i) EXPECT_EQ(g_DsMaps.Get(i), nullptr) << "map " << i;
  // A table that merely freed its entries without starting over could hand out a higher index
  // here.
  EXPECT_EQ(DsMap_New(), 0) << "the table starts again at the first slot";
  EXPECT_EQ(Buffer_Create(4, 1, 1), 0);
  EXPECT_NE(Gamepad_Get(4), nullptr);
}

// What the host hands over through the runner's own seam reaches the game: the accelerometer's
// tilt, and the arcade reader's state bits as pad 0 (bit 0x80 is button 1, bit 0x2 pushes the
// stick right).
TEST_F(StartupTest, TheHostsTiltAndArcadeBitsReachTheGameThroughTheSeam) {
  kvb::GameBuilder b = Game();
  // Arguments are pushed last first, so the listing reads backwards: "tilt " is pushed last and
  // begins the line. The ten pieces form "tilt x y z pad button axis", with the button and axis of
  // pad 0 at the end.
  const std::string step =
      "push.d 32785\nconv.d.v\npush.d 0\nconv.d.v\ncall.i gamepad_axis_value 2\n"
      "push.s \" \"\nconv.s.v\n"
      "push.d 32770\nconv.d.v\npush.d 0\nconv.d.v\ncall.i gamepad_button_check_pressed 2\n"
      "push.s \" pad \"\nconv.s.v\n"
      "call.i device_get_tilt_z 0\npush.s \" \"\nconv.s.v\n"
      "call.i device_get_tilt_y 0\npush.s \" \"\nconv.s.v\n"
      "call.i device_get_tilt_x 0\npush.s \"tilt \"\nconv.s.v\n"
      "call.i string_concat 10\ncall.i show_debug_message 1\npopz.v\nexit\n";
  kvb::ObjectRecord probe;
  probe.name = "probe";
  probe.events = {{3, 0, b.AddCode("kvl_Object_probe_Step_0", step)}};
  b.objects = {probe};
  kvb::RoomInstance placed;
  placed.id = 100001;
  b.rooms.front()->instances = {placed};
  b.header.lastInstanceId = 100001;
  Bundle(b);
  Runner().Start();
  ASSERT_TRUE(g_RunnerRunning);
  // Capturing starts after the runner has, so the log holds just the lines of the three ticks that
  // follow.
  LogCapture log;
  // One frame with nothing set gives the resting line, "tilt 0 0 0 pad 0 0".
  Runner().Tick();
  Runner().SetTilt(0.25f, -0.5f, -1);
  Runner().ArcadeButton(0x80, true);
  Runner().ArcadeButton(0x2, true);
  Runner().Tick();
  // The stick bit is let go while 0x80 stays held. In the next frame the axis is back to 0, and
  // the button reads 0 as well, because the script asks whether it was pressed in this frame and
  // not whether it is down.
  Runner().ArcadeButton(0x2, false);
  Runner().Tick();
  std::vector<std::string> shown;
  std::istringstream lines(LogCapture::Text());
  // Only the probe's own lines are compared, since the runner may log other things during a tick.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("tilt ", 0) == 0) shown.push_back(line);
  EXPECT_EQ(shown, (std::vector<std::string>{"tilt 0 0 0 pad 0 0", "tilt 0.25 -0.50 -1 pad 1 1",
                                             "tilt 0.25 -0.50 -1 pad 0 0"}))
      << LogCapture::Text();
  // Tilt and the held button go back to rest, so that a later test does not begin with them.
  Runner().SetTilt(0, 0, 0);
  Runner().ArcadeButton(0x80, false);
}

// Deleting a texture group made at run time deletes the sprites, fonts and tilesets it lists:
// each table's deletion is the run's own from start-up on.
TEST_F(StartupTest, ARunTimeTextureGroupTakesTheFontsAndTilesetsItListsWithIt) {
  kvb::GameBuilder b = Game();
  b.fonts.push_back({.name = "fnt_grouped"});
  b.fonts.push_back({.name = "fnt_kept"});
  b.backgrounds.push_back(kvb::BackgroundRecord{.name = "ts_grouped"});
  b.backgrounds.push_back(kvb::BackgroundRecord{.name = "ts_kept"});
  Bundle(b);
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  // Index 0 is the grouped entry and index 1 the kept one in both tables. Both must exist first,
  // or their absence later would prove nothing.
  ASSERT_TRUE(Font_Exists(0) && Font_Exists(1));
  ASSERT_TRUE(Background_Get(0) && Background_Get(1));
  int32_t group = -1;
  TextureGroup* g = TextureGroup_Alloc(&group);
  g->type = 3;
  // The lists are allocated with the engine's own allocator and handed to the group, so the test
  // does not free them after the deletion.
  auto* fonts = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  auto* tilesets = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t)));
  // Both lists name index 0, so entry 1 of each table must survive.
  fonts[0] = tilesets[0] = 0;
  g->fonts = fonts, g->fontCount = 1;
  g->tilesets = tilesets, g->tilesetCount = 1;
  ASSERT_TRUE(TextureGroup_Delete(group));
  EXPECT_FALSE(Font_Exists(0));
  EXPECT_TRUE(Font_Exists(1));
  EXPECT_EQ(Background_Get(0), nullptr);
  EXPECT_NE(Background_Get(1), nullptr);
}

// The end of a run frees the function prototype with the other globals; each run makes its own,
// so method values of a later run still find toString.
TEST_F(StartupTest, EachRunGivesFunctionsAPrototype) {
  kvb::GameBuilder b = Game();
  Bundle(b);
  for (int run = 0; run < 2; ++run) {
    // The first pass is a first run and the second a later one, so both ways into InitRunner are
    // covered.
    g_FirstRun = run == 0;
    InitRunner();
    ASSERT_TRUE(g_RunnerRunning) << "run " << run;
    // Stops the test on null, because the next line looks inside the prototype.
    ASSERT_NE(g_pFunctionPrototype, nullptr) << "run " << run;
    EXPECT_TRUE(JS_HasProperty(g_pFunctionPrototype, "toString")) << "run " << run;
    Runner_Shutdown();
  }
}

TEST_F(StartupTest, EachRunHasItsOwnTemporaryFolderAndTakesItAwayAtTheEnd) {
  kvb::GameBuilder b = Game();
  Bundle(b);
  InitRunner();
  ASSERT_NE(GetTempDirectory(), nullptr);
  // Copied into a string, because the folder's name is no longer available after the shutdown.
  const std::string first = GetTempDirectory();
  // rfind with position 0 matches only at the beginning, so this tests that the folder lies inside
  // m_Temp.
  EXPECT_EQ(first.rfind(m_Temp.Path() + "/", 0), 0u) << first;
  // The name is joined without a slash, so it relies on the folder's path ending in a separator.
  // The nested file makes the removal recursive; deleting just an empty folder would not be
  // enough.
  std::filesystem::create_directories(first + "sub");
  std::ofstream(first + "sub/file.txt") << "scratch";
  Runner_Shutdown();
  EXPECT_FALSE(std::filesystem::exists(first)) << "the folder and what the run wrote into it are gone";
  EXPECT_EQ(GetTempDirectory(), nullptr);

  g_FirstRun = 0;
  InitRunner();
  ASSERT_NE(GetTempDirectory(), nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(GetTempDirectory()));
  Runner_Shutdown();
  // Looking at the parent also catches a folder that the first run might have left behind.
  EXPECT_TRUE(std::filesystem::is_empty(m_Temp.Path()));
}

TEST_F(StartupTest, DebuggableGameRunsOnWhenNoDebuggerPortOpens) {
  // Five taken ports in a row: the server gives up and the game runs without a debugger.
  std::vector<int> taken;
  int first = 0;
  // Looks for five neighbouring free ports and holds them all. If 47102 is in use, 47100 and 47101
  // are released and the search goes on from 47107. It ends once five are held or the range runs
  // out.
  for (int base = 47100; base < 48000 && taken.size() < 5; base += 7) {
    for (int fd : taken) close(fd);
    taken.clear();
    for (int port = base; port < base + 5; ++port) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      a.sin_port = htons(uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The sockets also listen, so each port is fully in use when the debug server tries it.
      if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        break;
      }
      taken.push_back(fd);
    }
    // Set on every round, so after a successful one it is the lowest of the five held ports.
    first = base;
  }
  ASSERT_EQ(taken.size(), 5u);
  kvb::GameBuilder b = Game();
  b.header.debugDisabled = 0;
  // The server starts at the header's port and tries the following ones, which are exactly those
  // held here.
  b.header.debuggerPort = uint32_t(first);
  Bundle(b);
  LogCapture log;
  InitRunner();
  // The ports must stay taken until InitRunner has returned; released earlier, one of them could
  // be opened by the server.
  for (int fd : taken) close(fd);
  EXPECT_TRUE(log.Contains("Start debug server2\n"));
  for (int port = first; port < first + 5; ++port)
    EXPECT_TRUE(log.Contains("Creating Debugger server port:" + std::to_string(port) + "\n")) << port;
  EXPECT_TRUE(log.Contains("[DbgServer]Failed\n"));
  EXPECT_FALSE(log.Contains("Waiting for debugger"));
  EXPECT_TRUE(g_RunnerRunning);
}

// Covers two refusals in one test: an unknown chunk, then a container whose size is wrong. Neither
// may get as far as preparing the game.
TEST_F(StartupTest, RejectedDataFileStopsStartUp) {
  kvb::GameBuilder b = Game();
  b.SetRawChunk("ABCD", {0, 0, 0, 0});
  Bundle(b);
  LogCapture log;
  InitRunner();
  EXPECT_TRUE(g_StartupFailed);
  EXPECT_FALSE(g_RunnerRunning);
  EXPECT_TRUE(log.Contains("Failed to load the game\n"));
  EXPECT_FALSE(log.Contains("PrepareGame()"));
  // Cleans up after the failed start, and the call below unloads the game code, so the second
  // start shows its errors as a fresh process would.
  Runner_Shutdown();
  Code_Variable_Free();

  std::vector<uint8_t> image = Game().Build();
  // Byte 4 is the lowest byte of the container size that follows the four-letter tag, so flipping
  // its lowest bit makes the size wrong by one.
  image[4] ^= 1;
  std::ofstream(m_Bundle.Path() + "/games/game.ios", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  InitRunner();
  EXPECT_TRUE(g_StartupFailed);
  // The capture spans both starts, so this holds for the unknown chunk as well as for the wrong
  // size.
  EXPECT_FALSE(log.Contains("Variable_Global_Init()")) << "the first pass stops start-up at once";
}

TEST_F(StartupTest, ALaterRunReportsALoaderErrorAsTheFirstDoes) {
  kvb::GameBuilder good = Game();
  Bundle(good);
  // A complete run comes first, so that the failing start below meets whatever a finished game
  // leaves in the process.
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  Runner_Shutdown();

  kvb::GameBuilder bad = Game();
  // Read as a little-endian number the bytes are 0x7FFFFFFF, or 2,147,483,647, in a chunk that is
  // four bytes long.
  bad.SetRawChunk("CODE", {0xFF, 0xFF, 0xFF, 0x7F});  // an entry table far outside the chunk
  Bundle(bad);
  LogCapture log;
  InitRunner();  // the error is shown and start-up stops; no script exception leaves it
  EXPECT_TRUE(g_StartupFailed);
  EXPECT_TRUE(log.Contains("CODE chunk: entry table outside the chunk")) << log.Text();
}

// Registers two routines under one name and looks up which of them the function table holds after
// each switch of the mode.
TEST(ReleaseMode, InstallsTheCheckedOrTheUncheckedRoutines) {
  // Static, because a lambda that captures cannot become the plain function pointer that TRoutine
  // needs.
  static const char* called = nullptr;
  TRoutine checked = [](RValue&, CInstance*, CInstance*, int, RValue*) { called = "checked"; };
  TRoutine unchecked = [](RValue&, CInstance*, CInstance*, int, RValue*) { called = "unchecked"; };
  // The function is added to the table before its pair is registered, so the name already exists
  // when the mode is switched.
  Function_Add("ds_grid_get", checked, 3);
  ReleaseMode_Register("ds_grid_get", checked, unchecked);
  // Looks the name up afresh on each call, since switching the mode replaces the routine and a
  // pointer kept from before would still be the old one. The routines read none of their
  // arguments, so null instances and no values will do.
  auto call = [] {
    int32_t index = -1;
    const char* name = nullptr;
    TRoutine routine = nullptr;
    int32_t argc = 0;
    Function_Find("ds_grid_get", &index);
    Function_GetByIndex(index, &name, &routine, &argc);
    RValue result{};
    routine(result, nullptr, nullptr, 0, nullptr);
    return std::string(called);
  };
  // The two settings are easy to mix up: with release mode off the unchecked routine is installed,
  // and with it on the checked one.
  SetReleaseMode(false);
  EXPECT_EQ(g_ReleaseMode, 0);
  EXPECT_EQ(call(), "unchecked");
  SetReleaseMode(true);
  EXPECT_EQ(g_ReleaseMode, 1);
  EXPECT_EQ(call(), "checked");
  // Empties the table so that the test's lambdas are not found under this name later.
  Function_Clear();
}

}  // namespace
