// The runner's side of the host seam: start-up, the end of a run, options and the working folder.
#include "runner/RunnerSeam.h"

#include <cstdio>
#include <cstdlib>

#include "builtins/Torvik_Functions.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/formats/IniFile.h"
#include "foundation/system/DebugConsole.h"
#include "io/AsyncDialog.h"
#include "io/IO_Main.h"
#include "io/Gamepad.h"
#include "io/LoadSave.h"
#include "runner/Run_Command.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Main.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"

// Forwards the host's calls to the runner's global functions and keeps one piece of state of its
// own, the running flag. Start and Tick refresh that flag from g_RunnerRunning, Shutdown clears
// it, and IsRunning only reads it. Callers reach the object through Runner(), so a seam put in
// with Runner_Install receives these calls instead.
IOInputState g_IOInputState;

void RunnerSeam::SetArguments(int argc, char** argv) { Runner_SetProcessArguments(argc, argv); }

void RunnerSeam::Start() {
  InitRunner();
  m_running = g_RunnerRunning;
  // A game that cannot start would start again, and fail again, every frame.
  if (g_StartupFailed) {
    g_pConsole->Output("The game could not be started\n");
    exit(1);
  }
}

int RunnerSeam::Tick() {
  const int fps = Runner_Tick();
  m_running = g_RunnerRunning;
  return fps;
}

bool RunnerSeam::IsRunning() { return m_running; }

void RunnerSeam::Shutdown() {
  Runner_Shutdown();
  m_running = false;
}

void RunnerSeam::ClearFirstRun() { g_FirstRun = 0; }
void RunnerSeam::RegisterPauseEvent() { Platform_RegisterPauseEvent(); }

// The host's events carry texts and whole numbers (insets, the keyboard's height).
void RunnerSeam::PostAsyncEvent(const AsyncEventEntry* entries, int count, int eventNumber) {
  const int32_t map = DsMap_New();
  // A negative handle means there is no map to fill, so the event is dropped.
  if (map < 0) return;
  for (int i = 0; i < count; ++i) {
    const AsyncEventEntry& e = entries[i];
    // A non-null text wins over the number; otherwise the fraction is cut off, so 2.9 is posted as
    // 2.
    if (e.text) DsMap_AddCString(map, e.key, e.text);
    else DsMap_AddInt(map, e.key, int32_t(e.number));
  }
  Platform_PostAsyncEvent(map, eventNumber);
}

const char* RunnerSeam::GetOption(const char* section, const char* key) {
  // The text belongs to the loaded options: don't keep it across RunnerLoadGame or WAD_Free, which
  // delete g_pOptionsIni.
  const IniKey* k = g_pOptionsIni ? g_pOptionsIni->GetKey(section, key) : nullptr;
  return k ? k->value : nullptr;
}

void RunnerSeam::PreloadOptions(const char* path) {
  if (g_pOptionsIni || !path || !*path) return;
  // Opened only to see that the file can be read; on failure g_pOptionsIni stays null, so a later
  // call can still load one.
  FILE* file = std::fopen(path, "rb");
  if (!file) return;
  std::fclose(file);
  g_pOptionsIni = new IniFile(path, true, true);
}

const char* RunnerSeam::GetWorkingDirectory() {
  const char* folder = LoadSave_GetWorkingDirectory();
  return folder[0] ? folder : nullptr;
}

void RunnerSeam::QueueKeyEvent(int kind, int key, uint32_t character) { IO_QueueKeyEvent(kind, key, character); }
void RunnerSeam::SetKeyboardString(const uint32_t* codePoints, int count) { IO_SetInputText(codePoints, count); }
void RunnerSeam::SetInputQueryResult(int requestId, int status, const char* text) {
  InputQuery_SetResult(requestId, status, text);
}
void RunnerSeam::SetControllers(const PlatformController* controllers, int count) {
  Gamepad_SetPlatformControllers(controllers, count);
}

void RunnerSeam::ArcadeButton(int bit, bool down) { Gamepad_iCadeButton(bit, down ? 1 : 0); }

void RunnerSeam::SetTilt(float x, float y, float z) {
  g_DeviceTilt[0] = x;
  g_DeviceTilt[1] = y;
  g_DeviceTilt[2] = z;
}

namespace {
RunnerSeam g_OwnSeam;
RunnerSeam* g_pSeam = &g_OwnSeam;
}  // namespace

RunnerSeam& Runner() { return *g_pSeam; }

RunnerSeam* Runner_Install(RunnerSeam* seam) {
  RunnerSeam* previous = g_pSeam;
  // Never left null, so Runner() can dereference it unchecked. The seam is not owned: the caller
  // keeps it alive while installed.
  g_pSeam = seam ? seam : &g_OwnSeam;
  return previous;
}

void Runner_PostEvent(int eventNumber, const char* key, const char* text) {
  // With a null text the entry posts the number 0 under the key.
  AsyncEventEntry entry{key, 0.0, text};
  Runner().PostAsyncEvent(&entry, 1, eventNumber);
}
