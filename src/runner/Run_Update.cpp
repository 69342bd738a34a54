#include "runner/Run_Update.h"

#include "runner/Run_Async.h"
#include "runner/Run_Room.h"
#include "runner/Services.h"

uint8_t g_DrawEventsEnabled = 1;
int32_t g_DrawCounter = 0;

void Run_Update() {
  TimingMark mark("Update", 0xFF0000FF);
  Run_ProcessAsyncEvents();
}

void Run_Draw() {
  if (g_PendingRoom != kRoomNone) return;
  TimingMark mark("Draw", 0xFF00FFFF);
  ++g_DrawCounter;
}
