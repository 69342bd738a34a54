#include "runner/Run_Main.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "builtins/Function_Data_Structures.h"
#include "builtins/Function_Math.h"
#include "builtins/Function_Matrix.h"
#include "builtins/GifWriter.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/text/CRC32.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/threads/JobManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "foundation/system/Support.h"
#include "foundation/system/Time.h"
#include "graphics/Device.h"
#include "graphics/Text.h"
#include "io/Gamepad.h"
#include "io/GamepadMapping.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "graphics/RenderState.h"
#include "graphics/Function_GPU.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Shader.h"
#include "graphics/VertexFormat.h"
#include "assets/AssetLookup.h"
#include "audio/Audio_Interface.h"
#include "assets/Function_Resource.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/Function_Game.h"
#include "physics/Physics.h"
#include "instance/MotionPlanning.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/BufferVertex.h"
#include "io/Function_File.h"
#include "io/LoadSave.h"
#include "builtins/Function_Misc.h"
#include "net/Network.h"
#include "net/NetworkManager.h"
#include "particles/Function_Particle.h"
#include "particles/Particle.h"
#include "net/rollback/RollbackState.h"
#include "room/Background.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"
#include "runner/Option_Main.h"
#include "runner/Input_Dispatch.h"
#include "runner/Run_Async.h"
#include "debug/DebugLink.h"
#include "debug/Profiler.h"
#include "runner/Run_Command.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Room.h"
#include "runner/Run_Score.h"
#include "runner/Run_StageServices.h"
#include "runner/Run_Unzip.h"
#include "runner/Run_Update.h"
#include "room/Camera.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Main.h"
#include "runner/Runner_Form.h"
#include "runner/VirtualKeyboard.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "runner/Services.h"
#include "sequence/Sequence.h"
#include "sequence/Function_Time.h"
#include "sequence/TimeSource.h"
#include "ui/FlexPanel.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Services.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Global.h"
#include "vm/Variable_Services.h"

bool g_RunnerRunning = false;
bool g_WaitingForDebugger = false;
uint8_t g_ReleaseMode = 0;
int64_t g_RunnerStartMicroseconds = 0;
time_t g_GameStartTime = 0;
bool g_StartupFailed = false;

void ProcessMessages() {}

namespace {

// A script exception that leaves a start-up or shutdown step goes to the interpreter's report,
// which ends the process.
template <class Step>
auto ReportingScriptExceptions(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const QZKVLException& e) {
    VM_ReportUnhandledException(&e.m_Value);
  }
}

}  // namespace

void InitRunner() {
  g_pConsole->Output("\n***************************************\n*     Torvik Works iPad Runner V0.1      *\n"
                     "***************************************\t \n");
  if (g_FirstRun) {
    if (!Runner_UseProcessArguments()) Runner_BuildDefaultCommandLine(GetBundlePath());
    g_pConsole->Output("CommandLine: %s\n", Runner_GetCommandLine());
  }
  MemoryManager::Init();
  g_pConsole->Output("MemoryManager allocated: %d\n", int(MemoryManager::GetHeldBytes()));
  Runner_ParseCommandLine();
  g_StartupFailed = true;
  if (ReportingScriptExceptions(Runner_PreInit)) ReportingScriptExceptions(Runner_StartEngine);
  g_StartupFailed = !g_RunnerRunning;
}

bool Runner_PreInit() {
  Time_Init();
  g_RunnerStartMicroseconds = Time_GetMicroseconds();
  CRC32_InitTable();
  // The cache folder is named after the app's bundle identifier.
  const PlistValue* identifier = g_AppPropertyList.Find("CFBundleIdentifier");
  LoadSave_SetBundleIdentifier(identifier ? identifier->text.c_str() : nullptr);
  CreateTempDirectory();
  setlocale(LC_CTYPE, "C.UTF-8");
  setlocale(LC_NUMERIC, "C");
  setlocale(LC_TIME, "");
  g_pfnShowMessage = ShowMessage;  // before the registries: a full table is reported through it
  g_pfnVMExit = Runner_Exit;
  g_pfnQuitRequested = [] { return g_HostQuitSignal != 0; };  // the start-up wait for a debugger
  Function_Misc_Install();
  Rollback_Install();  // before the variables: it installs their registration
  Variable_Init();
  Run_ResetGlobals();
  TimeSource_Init();
  Function_Time_Install();
  RegisterFunctions_Camera();
  HighScore_Clear();
  Run_ClearPendingLists();
  Instance_InstallServices();
  Function_Layers_Install();
  Event_InstallServices();
  Function_File_Install();
  Function_Buffer_Install();
  Function_Gamepad_Install();
  Function_DataStructures_Install();
  Function_Math_Install();
  Function_Resource_Install();
  AssetLookup_Install();
  Function_Matrix_Install();
  Function_VertexFormat_Install();
  Function_Shader_Install();
  Function_D3D_Install();  // takes the D3D slot: the matrix, gpu_* and light built-ins
  Function_Graphics_Install();
  Function_Game_Install();
  Function_Particle_Install();
  Function_Network_Install();
  Physics_Install();
  Particle_FreeAll();
  for (const DsAccessorPair& pair : g_DsGridAccessors) ReleaseMode_Register(pair.name, pair.checked, pair.unchecked);
  g_pfnShutdownAudio = Audio_Quit;
  g_InputServices.virtualKeyboardSetText = VirtualKeyboard_SetText;
  Function_Sound_Install();
  g_UnzipHooks = {Unzip_ExtractAll, Unzip_StartAsync};
  ProcessMessages();
  return true;
}

void Runner_StartEngine() {
  MarkMainThread();
  g_NullConsole.Output("Create Error Form\n");
  // One job manager serves the whole process: later runs keep the one the first made.
  if (!g_pJobManager) {
    g_pJobManager = new JobManager();
    g_pJobManager->Init();
    g_pJobManager->Start();
  }
  RefString::InitLock();
  AsyncRequest_InstallPostHook();
  Run_InstallRoomState();
  RunnerLoadGame();
  g_GameStartTime = time(nullptr);

  g_NullConsole.Output("Get Resolution\n");
  // A file that fails its container check or a first-pass chunk stops start-up here.
  if (!WAD_PrePass(g_pGameFile, g_GameFileSize)) return;

  g_NullConsole.Output("Create Window\n");
  Window_Create(int32_t(g_GameHeader.windowWidth), int32_t(g_GameHeader.windowHeight));
  g_NullConsole.Output("Init Graphics\n");
  if (!GR_D3D_Init()) return;
  g_NullConsole.Output("Tileset_InitTextures()\n");
  Background_InitTextures();
  g_NullConsole.Output("Sprite_InitTextures()\n");
  Sprite_CreateAllTextures();
  g_NullConsole.Output("IO Init\n");
  IO_Init();
  g_NullConsole.Output("Process Messages\n");
  ProcessMessages();
  g_NullConsole.Output("Splash!\n");  // the platform has no runner splash
  g_NullConsole.Output("Start Frame\n");
  GR_D3D_StartFrame();
  g_NullConsole.Output("Part Create Textures\n");
  Particle_InitShapes();
  g_NullConsole.Output("Debug Init Remote Interface\n");
  g_NullConsole.Output("VM Init\n");
  VM_Init();
  if (g_LiveWallpaperMode) {
    g_NullConsole.Output("Wallpaper Network\n");
    NetworkManager_Create();
  }

  if (!g_GameHeader.debugDisabled && !g_DebugLink.server)
    Debug_StartUp(g_GameHeader.debuggerPort ? int32_t(g_GameHeader.debuggerPort) : 6502);
  g_NullConsole.Output("Create Load Form\n");
  g_NullConsole.Output("Do The Work\n");
  Runner_StartGame();
  // Skeletons whose texts did not read are reported once, when the game has started.
  const char* lastSkeletonError = nullptr;
  if (const int32_t errors = Skeleton_GetLoadErrors(&lastSkeletonError); errors > 0)
    RaiseError("Spine Errors Detected: %d errors found - last error:\n%s\n see console output for further errors",
               errors, lastSkeletonError);
}

bool GR_D3D_Init() {
  g_NullConsole.Output("GR_D3D_Init()\n");
  return GR_D3D_InitDevice(g_Window.nativeHandle, int32_t(g_GameHeader.windowWidth),
                           int32_t(g_GameHeader.windowHeight), g_GameHeader.flags);
}

bool Runner_StartGame() {
  TextureLoadManager_Get();  // the manager and its mutex, before anything asks for a page
  srand(unsigned(time(nullptr)));
  CRC32_InitTable();
  if (!LoadGameData()) {
    g_pConsole->Output("Failed to load the game\n");
    return false;
  }
  g_pConsole->Output("Variable_Global_Init()\n");
  Variable_Global_Init();
  g_pConsole->Output("PrepareGame()\n");
  if (!PrepareGame()) return false;
  g_pConsole->Output("Run_Start\n");
  Run_Start();
  Audio_PostSystemStatusEvent();
  return true;
}

void Game_Prepare() {
  GR_Text_Reset();
  g_GameSpeed.Reset(g_GameHeader.fps);
  g_RunGlobals.score = 0;
  g_RunGlobals.lives = -1;
  g_RunGlobals.cursorSprite = -1;
  g_DrawCounter = 0;
  g_RunGlobals.transitionKind = 0;
  GR_D3D_SetTexFilter(g_PixelInterpolation ? 1 : 0);
}

bool PrepareGame() {
  g_pConsole->Output("Audio_Init()\n");
  Audio_Init();
  Gamepad_Init();
  g_pConsole->Output("Game_Prepare()\n");
  Game_Prepare();
  g_pConsole->Output("Script_Prepare() \n");
  if (!Script_Prepare()) {
    ShowMessage("Failed to compile the scripts.");
    return false;
  }
  g_pConsole->Output("TimeLine_Prepare() \n");
  if (!TimeLine_Prepare()) {
    ShowMessage("Failed to compile the actions in the time lines.");
    return false;
  }
  g_pConsole->Output("Object_Prepare() \n");
  g_pConsole->Output("Room_Prepare() \n");
  if (!Sequence_Prepare()) {
    ShowMessage("Failed to prepare Sequences");
    return false;
  }
  g_RenderStateManager.PushStates();
  g_pConsole->Output("Finished PrepareGame() \n");
  return true;
}

void Run_Start() {
  g_VMGameEnded = 0;
  // Structs with a dispose method (a script effect's "cleanup") get their call before they go.
  g_StructDisposeEnabled = true;
  if (!g_RunnerRunning) {
    g_RunnerRunning = true;
    Run_InitGame(false);
  }
  g_WaitingForDebugger = false;
  // A debug-built game profiles for the debugger (or for -profiledump) and, while the debugger
  // has not attached yet, starts paused.
  if (!g_GameHeader.debugDisabled || !g_ProfileDumpPath.empty()) {
    Profiler_InstallSeams();
    g_Profiler.Init(g_ProfileDumpPath.empty() ? nullptr : g_ProfileDumpPath.c_str(), g_ProfileDumpInterval);
    g_Profiler.SetGamePath(Runner_GetGamePath());
    // The host may end the process after its last frame without a shutdown: the report is still
    // written then (a shutdown writes it first and frees the profiler, which makes this a no-op).
    static const bool s_DumpAtExit = (std::atexit([] { g_Profiler.DumpIfRequested(); }), true);
    (void)s_DumpAtExit;
  }
  if (g_DebugLink.server && g_DebugLink.startWait) {
    g_DebugLink.paused = true;
    g_WaitingForDebugger = true;
    g_pConsole->Output("...Waiting for debugger to connect...\n");
  }
  Run_ResetFrameTiming();
  ProcessMessages();
  g_pConsole->Output("**********************************.\n");
  g_pConsole->Output("Entering main loop.\n");
  g_pConsole->Output("**********************************.\n");
  g_pConsole->Output("Current Memory Stats\n");
  MemoryManager::DumpMemory(nullptr, nullptr, false);
}

// ---- Release mode ----

namespace {

struct CheckedPair {
  TRoutine checked, unchecked;
};
std::map<std::string, CheckedPair>& ReleaseModePairs() {
  static std::map<std::string, CheckedPair> pairs;
  return pairs;
}

}  // namespace

void ReleaseMode_Register(const char* name, TRoutine checked, TRoutine unchecked) {
  ReleaseModePairs()[name] = {checked, unchecked};
}

void SetReleaseMode(bool checked) {
  static const char* const kNames[] = {"ds_grid_set",     "ds_grid_get",        "vertex_position", "vertex_position_3d",
                                       "vertex_colour",   "vertex_color",       "vertex_argb",     "vertex_texcoord",
                                       "vertex_normal",   "vertex_float1",      "vertex_float2",   "vertex_float3",
                                       "vertex_float4",   "vertex_ubyte4",      "vertex_submit",   "vertex_submit_ext",
                                       "vertex_freeze"};
  g_ReleaseMode = checked ? 1 : 0;
  g_DebugChecks = checked;
  for (const char* name : kNames) {
    auto it = ReleaseModePairs().find(name);
    if (it != ReleaseModePairs().end()) Function_Replace(name, checked ? it->second.checked : it->second.unchecked);
  }
}

// ---- End of a run ----

void Runner_FreeAll() {
  HighScore_Save();
  GR_Text_Shutdown();  // the built-in font's page goes with the texture table
  Function_Clear();
  Run_FreeGlobals();
  TimeSource_Shutdown();  // while the collector's roots still exist: sources let theirs go
  Run_FreePersistentInstances();
  Room_EndCurrent();
  Particle_Shutdown();
  Sequence_Shutdown();
  Instance_FreeAll();
  Object_FreeEventLists();
  Object_FreeAll();
  TimeLine_FreeAll();
  Path_FreeAll();
  MotionGrid_FreeAll();
  Room_FreeAll();
  GR_D3D_ReleaseResources();
  GR_Texture_FreeAll();
  Script_Free();
  Variable_Shutdown();
  FlexPanel_FreeAll();   // flex nodes hold variable ids and collector roots
  Code_Variable_Free();  // the game's variable names: a later run starts as a fresh process does
  File_CloseAll();
  GifWriter_CloseAll();  // writers a game left unsaved, while their buffers exist
  VertexBuffer_DeleteAll();  // while the renderer can still free their GPU objects
  Run_FreeDeferredCalls();
  WAD_Free();
  Audio_Quit();
  GR_D3D_Shutdown();
  Window_Destroy(g_Window.nativeHandle);
  g_Window.nativeHandle = nullptr;
  Buffer_FreeAll();
  GC_WaitForThread();
  Ds_DestroyAll();
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
}

void Runner_Exit(int32_t status) {
  static bool s_Exiting = false;
  if (!s_Exiting) {
    s_Exiting = true;
    HighScore_Save();  // a requested profile dump and the temporary folder go at exit
  }
  exit(status);
}

void Runner_Shutdown() {
  ReportingScriptExceptions(Run_EndGame);
  g_Profiler.DumpIfRequested();
  g_Profiler.Free();
  Debug_ResetLink();
  Gesture_Clear();
  IO_CloseRecording();
  g_RunnerRunning = false;
  Network_FreeAll();
  ReportingScriptExceptions(Runner_FreeAll);
  IO_End();  // the pads and the virtual keys: the next run's input start makes its own
  RemoveTempDirectory();  // the next run makes its own
}
