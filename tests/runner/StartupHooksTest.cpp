// What the runner's own start-up installs, seen in this process after InitRunner: the header's
// globals through a restart and the next run, the input services of the built-in variables, the
// instance depth the object layer reads, struct disposal, the stack pages in the memory figures,
// and a full variable table reported in the message box.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ObjectBase.h"
#include "instance/Instance.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "kvb/GameBuilder.h"
#include "runner/GameSave.h"
#include "runner/MessageBox.h"
#include "runner/Run_Main.h"
#include "runner/Run_Room.h"
#include "runner/RunnerSeam.h"
#include "runner/Runner_Form.h"
#include "runner/Run_Command.h"
#include "runner/VirtualKeyboard.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Services.h"

namespace {

// Gives each test a runner on temporary folders. Start() writes a one-object game and runs
// InitRunner, and the static helpers then read built-in variables through the same getter table
// that game code uses. Runner state is global, so SetUp and TearDown both put it back to that of a
// first run.
class StartupHooks : public testing::Test {
 protected:
  void SetUp() override {
    Code_Variable_Free();
    m_SavedHook = GetRaiseErrorHook();
    // Errors go to the log instead of the runner's own handling, and the previous hook is kept for
    // TearDown.
    SetRaiseErrorHook([](const char* message) { KV_LOG("%s", message); });
    LoadSave_SetBundlePath((m_Bundle.Path() + "/").c_str());
    LoadSave_SetSaveDirectory((m_Save.Path() + "/").c_str());
    LoadSave_SetTempDirectory(m_Temp.Path().c_str());
    LoadSave_InstallHooks();
    g_FirstRun = 1;
    Runner_SetProcessArguments(0, nullptr);
  }
  void TearDown() override {
    // The game file can be loaded although the runner never reached its running state, so either
    // one calls for a shutdown.
    if (g_RunnerRunning || g_pGameFile) Runner_Shutdown();
    g_FirstRun = 1;
    // The paths are reset after the shutdown, because ending a run may still write to the save
    // folder.
    LoadSave_SetBundlePath(nullptr);
    LoadSave_SetSaveDirectory(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetTempDirectory(nullptr);
    SetRaiseErrorHook(m_SavedHook);
  }
  // A game with the header's id and names, and one instance (id 100001) of an object at depth 7.
  void Start() {
    // Calls InitRunner itself, so everything a test wants in place before start-up must be set
    // first. The ASSERT at its end leaves only this method, not the calling test.
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    b.header.gameId = 4242;
    b.header.projectName = "ProbeProject";
    b.header.displayName = "Probe Display";
    b.header.flags = 1u << 10;
    kvb::ObjectRecord object;
    object.name = "obj_probe";
    object.depth = 7;
    b.objects.emplace_back(object);
    kvb::RoomInstance placed;
    placed.id = 100001;
    kvb::RoomRecord room;
    room.name = "rm_start";
    room.instances = {placed};
    b.rooms = {room};
    b.header.roomOrder = {0};
    b.header.lastInstanceId = 100001;
    b.WriteBundle(m_Bundle.Path());
    InitRunner();
    ASSERT_TRUE(g_RunnerRunning);
  }
  static const BuiltinVariable& Entry(const char* name) {
    const int32_t i = Variable_BuiltIn_Find(name);
    EXPECT_GE(i, 0) << name;
    return g_BuiltinVariables[i];
  }
  // The caller owns the result. Reading .val directly suits numbers, while a string result has to
  // be released, which Text() does.
  static RValue Get(const char* name, CObjectBase* self = nullptr) {
    RValue r = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    Entry(name).getter(self, ARRAY_INDEX_NONE, &r);
    return r;
  }
  static std::string Text(const char* name) {
    RValue r = Get(name);
    const std::string text = RValue_GetString(&r) ? RValue_GetString(&r) : "<none>";
    RValue_Free(&r);
    return text;
  }

  TempFolder m_Bundle, m_Save, m_Temp;
  RaiseErrorHook m_SavedHook = nullptr;
};

TEST_F(StartupHooks, HeaderGlobalsHoldThroughRestartSaveAndTheNextRun) {
  Start();
  EXPECT_EQ(Get("game_id").val, 4242);
  EXPECT_EQ(Text("game_project_name"), "ProbeProject");
  EXPECT_EQ(Text("game_display_name"), "Probe Display");
  EXPECT_EQ(Get("debug_mode").val, 0) << "the header disables debugging";

  // The saved game carries the header's id right after its marker.
  const int32_t buffer = Buffer_Create(0, eBufferKind_Grow, 1);
  ASSERT_TRUE(Game_SaveToBuffer(buffer));
  int32_t savedId = 0;
  // Skips the four bytes of the marker and copies the next four. memcpy avoids an unaligned read.
  memcpy(&savedId, Buffer_Get(buffer)->m_pData + 4, 4);
  EXPECT_EQ(savedId, 4242);
  Buffer_Free(buffer);

  // Setting the pending room only asks for the change; the call below carries out the restart at
  // once, without a frame.
  g_PendingRoom = kRoomRestart;
  Run_ProcessRoomChange();
  EXPECT_EQ(Get("game_id").val, 4242) << "a restart keeps the header's id";

  Runner_Shutdown();
  EXPECT_EQ(g_RunGlobals.projectName, nullptr) << "no text of the freed file is kept";
  EXPECT_STREQ(g_RunGlobals.displayName, "Made with Kelvane");
  // Marks the coming start as a later run, which takes the kept command line instead of building a
  // new one.
  g_FirstRun = 0;
  InitRunner();
  ASSERT_TRUE(g_RunnerRunning);
  EXPECT_EQ(Get("game_id").val, 4242) << "the next run reads the header again";
  EXPECT_EQ(Text("game_project_name"), "ProbeProject");
}

TEST_F(StartupHooks, FoldersComeFromTheHostWithTheirSeparator) {
  LogCapture log;
  Start();
  EXPECT_EQ(Text("working_directory"), m_Bundle.Path() + "/games/");
  EXPECT_EQ(Text("game_save_id"), m_Save.Path() + "/");
  // The expected folder is that of this test's own executable, read from the Linux /proc link,
  // with the separator added because parent_path drops it.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(Text("program_directory"), program);
  const std::string text = LogCapture::Text();
  const size_t first = text.find("####!!!!$$$$$$ pwd - ");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching again from one character past the first match finds a second announcement if there
  // is one.
  EXPECT_EQ(text.find("####!!!!$$$$$$ pwd - ", first + 1), std::string::npos) << "announced once\n" << text;
}

TEST_F(StartupHooks, MouseOnAUILayerIsInGUISpaceAndKeyboardStringReachesTheKeyboard) {
  Start();
  std::vector<RValue> size = {{{.val = 320}, 0, VALUE_REAL}, {{.val = 240}, 0, VALUE_REAL}};
  RValue ignored;
  ASSERT_TRUE(CallBuiltin("display_set_gui_size", size, ignored));
  CInstance* probe = Instance_Find(100001);
  ASSERT_NE(probe, nullptr);
  g_IOInputState.rawX[0] = 200;
  g_IOInputState.rawY[0] = 100;
  // The flag is set only for the two mouse reads, and the saved flags go back before the rest of
  // the test.
  const uint32_t flags = probe->m_InstanceFlags;
  probe->m_InstanceFlags |= IFLAG_COLLISION_SPACE_2;
  // The window is the header's 640 x 480: a GUI of half its size halves the position.
  EXPECT_FLOAT_EQ(float(Get("mouse_x", probe).val), 100.0f);
  // The raw position is (200, 100), so x is 200 * 320 / 640 = 100 and y is 100 * 240 / 480 = 50.
  EXPECT_FLOAT_EQ(float(Get("mouse_y", probe).val), 50.0f);
  probe->m_InstanceFlags = flags;

  RunnerKeyboardController keyboard;
  // The controller lives on this test's stack, so the global pointer must be cleared before the
  // test returns. It is cleared before the last read too, which shows that the variable answers
  // without a controller.
  g_pKeyboardController = &keyboard;
  RValue typed = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&typed, "typed here");
  EXPECT_TRUE(Entry("keyboard_string").setter(nullptr, ARRAY_INDEX_NONE, &typed));
  RValue_Free(&typed);
  g_pKeyboardController = nullptr;
  EXPECT_EQ(keyboard.Text(), "typed here");
  EXPECT_EQ(Text("keyboard_string"), "typed here");
}

TEST_F(StartupHooks, InstancesAnswerTheirDepthAndStructsAreDisposed) {
  Start();
  const CInstance* probe = Instance_Find(100001);
  ASSERT_NE(probe, nullptr);
  // The depth is asked for through the base type, as the object layer does, and must be the 7
  // given to obj_probe.
  EXPECT_EQ(static_cast<const CObjectBase*>(probe)->GetDepth(), 7.0);
  EXPECT_TRUE(g_StructDisposeEnabled) << "the run turns struct disposal on";
}

TEST_F(StartupHooks, FreeStackPagesCountAsPooledBytes) {
  Start();
  // A page is taken out before the first measurement so that returning it adds exactly one page to
  // the pool.
  void* page = g_VMStackPool.GetPage(false);
  ASSERT_NE(page, nullptr);
  const uint64_t before = MemoryManager::GetPooledBytes();
  ASSERT_TRUE(g_VMStackPool.ReturnPage(page));
  // The bound of 16384 is half of the page's 32768 bytes, which leaves room for cells that other
  // threads take meanwhile.
  const uint64_t after = MemoryManager::GetPooledBytes();
  // One 32 KiB page more is pooled; other threads' small cells move the figure far less.
  EXPECT_GE(after, before + 16384) << before << " -> " << after;
}

// The dialog host holds plain function pointers, so its lambda cannot capture anything and leaves
// the text in this global.
std::string g_Shown;
const DialogHost kRecordingHost = {[](const char*, const char* text) {
                                     g_Shown = text;
                                     return 0;
                                   },
                                   nullptr, nullptr, nullptr, nullptr};

TEST_F(StartupHooks, AFullVariableTableIsShownInTheMessageBox) {
  Start();
  Dialog_InstallHost(&kRecordingHost);
  g_Shown.clear();
  const auto getter = [](CObjectBase*, int32_t, RValue*) { return true; };
  // Fills the table to exactly its limit. Each name carries the current count, so no two are the
  // same, and the next addition is the first to be refused.
  while (g_BuiltinVariableCount < MAX_BUILTIN_VARIABLES)
    Variable_BuiltIn_Add(("probe_" + std::to_string(g_BuiltinVariableCount)).c_str(), getter, nullptr);
  Variable_BuiltIn_Add("one_too_many", getter, nullptr);
  // The host is removed before the checks, so a failed expectation cannot leave the recorder
  // installed for later tests.
  Dialog_InstallHost(nullptr);
  EXPECT_EQ(g_Shown, "INTERNAL ERROR: Adding too many variables");
  EXPECT_EQ(Variable_BuiltIn_Find("one_too_many"), -1);
}

}  // namespace
