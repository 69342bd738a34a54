// Runner start-up and the end of a run. The host calls InitRunner once before the first frame
// tick; when the running flag is clear after a tick it calls Runner_Shutdown and, for a fresh
// run, InitRunner again.
#pragma once
#include <cstdint>
#include <ctime>

#include "foundation/values/MethodObject.h"

extern bool g_RunnerRunning;        // set by Run_Start, cleared when the game ends
extern bool g_WaitingForDebugger;
extern uint8_t g_ReleaseMode;       // 1 while the checked forms of the fast built-ins are installed
extern int64_t g_RunnerStartMicroseconds;
extern time_t g_GameStartTime;
extern bool g_StartupFailed;        // the last InitRunner stopped before the run started

void InitRunner();
bool Runner_PreInit();
void Runner_StartEngine();
// The graphics start-up step: the device set up for the header's window size and flags; false
// stops the start-up.
bool GR_D3D_Init();
bool Runner_StartGame();
bool PrepareGame();
void Game_Prepare();
void Run_Start();
// The empty platform hook called between start-up steps.
void ProcessMessages();

// The built-ins that have a checked and an unchecked routine register both here; SetReleaseMode
// installs the checked ones (flag 1) or the unchecked ones (flag 0) in a fixed order.
void ReleaseMode_Register(const char* name, TRoutine checked, TRoutine unchecked);
void SetReleaseMode(bool checked);

void Runner_Shutdown();
void Runner_FreeAll();
// How a fatal error, an unhandled exception or a load that cannot go on ends the process: the
// run's high-score table is saved as the end of a run saves it, then the process exits with the
// status (the exit handlers write a requested profile dump and remove the temporary folder). A
// second call on the way out exits at once.
[[noreturn]] void Runner_Exit(int32_t status);
