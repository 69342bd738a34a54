#include "runner/Run_Room.h"

#include "foundation/system/DebugConsole.h"
#include "graphics/RenderState.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "runner/Run_Main.h"
#include "runner/Runner_Form.h"
#include "vm/VM_Services.h"

int32_t g_PendingRoom = kRoomNone;
int32_t g_CurrentRoomIndex = -1;

void Run_InstallRoomState() {
  g_PendingRoom = kRoomNone;
  g_pfnGetPendingRoom = [] { return g_PendingRoom; };
  g_pfnSetPendingRoom = [](int32_t room) { g_PendingRoom = room; };
  g_pfnGetCurrentRoom = [] { return g_CurrentRoomIndex; };
}

int32_t Room_First() {
  return g_GameHeader.roomCount > 0 && g_GameHeader.roomOrder ? int32_t(g_GameHeader.roomOrder[0]) : -1;
}

bool Run_ProcessRoomChange() {
  const int32_t code = g_PendingRoom;
  if (code == kRoomNone) return false;
  if (code == kRoomEndGame) {
    g_RunnerRunning = false;
    return true;
  }
  if (code == kRoomRestart) {
    Run_EndGame();
    Run_InitGame(true);
    return false;
  }
  if (code >= 0) Run_SwitchRoom(code);
  return false;
}

void Run_SwitchRoom(int32_t index) {
  Run_EndRoom(false);
  Run_StartRoom(index, false);
}

void Run_StartRoom(int32_t index, bool) {
  g_PendingRoom = kRoomNone;
  g_CurrentRoomIndex = index;
  Room_StartEmpty(index);
}

void Run_EndRoom(bool) { Room_EndCurrent(); }

void Run_InitGame(bool) {
  RenderStateManager& states = g_RenderStateManager;
  states.SetDefaults();
  states.PopStates(0);
  states.PushStates();
  g_pConsole->Output("Done RenderStateManager\n");
  Object_BuildEventLists();
  g_pConsole->Output("Done ObjectLists\n");
  if (g_PendingRoom == kRoomEndGame) {
    g_pConsole->Output("Game ended before loading first room\n");
    g_RunnerRunning = false;
    return;
  }
  // A room asked for while the game was set up (by a global script) is the first room.
  const int32_t code = g_PendingRoom >= 0 ? g_PendingRoom : Room_First();
  g_pConsole->Output("About to startroom\n");
  Run_StartRoom(code, true);
}

void Run_EndGame() {
  Room_EndCurrent();
  g_CurrentRoomIndex = -1;
}
