// Room changes. Built-ins never change the room where they are called: they set the pending room
// code, Update stops at the next stage boundary, Draw is skipped, and the end of the frame carries
// the change out. The rooms themselves come with the room subsystem; until then a room start only
// records the current room index.
#pragma once
#include <cstdint>

// Pending room codes besides a room index (>= 0).
constexpr int32_t kRoomNone = -1, kRoomEndGame = -400, kRoomRestart = -200;

extern int32_t g_PendingRoom;
extern int32_t g_CurrentRoomIndex;

// Makes this state the interpreter's pending-room and current-room services.
void Run_InstallRoomState();
// The first room of the data file's room order, or -1 when it has none.
int32_t Room_First();

// The end-of-frame change; true when the game ended (the running flag is then clear).
bool Run_ProcessRoomChange();
void Run_SwitchRoom(int32_t index);
void Run_StartRoom(int32_t index, bool first);
void Run_EndRoom(bool gameEnd);
// The set-up of a run and its first room: from Run_Start (restart false) and from a restart.
void Run_InitGame(bool restart);
void Run_EndGame();
