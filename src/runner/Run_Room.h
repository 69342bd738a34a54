// Room changes. Built-ins never change the room where they are called: they set the pending room
// code, Update stops at the next stage boundary, Draw is skipped, and the end of the frame carries
// the change out: the old room's end events, the carrying of persistent instances, the new room's
// start events. Also the set-up of a run with its first room, game end and restart.
#pragma once
#include <cstdint>
#include <vector>

class CInstance;
class CRoom;

// Pending room codes besides a room index (>= 0).
constexpr int32_t kRoomNone = -1, kRoomEndGame = -400, kRoomEndGameAlt = -100, kRoomRestart = -200;

extern int32_t g_PendingRoom;
extern int32_t g_CurrentRoomIndex;
extern bool g_RoomStarted;  // set at the end of every room start

// The run's live rooms: a slot holds the room while it is current and keeps a persistent room
// after it is left.
CRoom* Run_GetLiveRoom(int32_t index);
int32_t Run_LiveRoomCount();
// The table itself, for a loaded game that replaces every room in it.
std::vector<CRoom*>& Run_LiveRooms();

// Instances carried to the next room, with the names of the layers they were on.
extern CInstance** g_PersistentInstances;
extern char** g_PersistentLayerNames;
extern int32_t g_PersistentCount;
bool Run_IsPersistentId(int32_t id);

// Makes this state the interpreter's pending-room and current-room services.
void Run_InstallRoomState();

// The end-of-frame change; true when the game ended (the running flag is then clear).
bool Run_ProcessRoomChange();
void Run_SwitchRoom(int32_t index);
void Run_StartRoom(int32_t index, bool first);
void Run_EndRoom(bool gameEnd);
// The set-up of a run and its first room: from Run_Start (restart false) and from a restart.
// False when the game cannot start (no room order, or a first room the table does not hold).
bool Run_InitGame(bool restart);
void Run_EndGame();

void Run_CollectPersistentInstances(bool includePersistent);
void Run_AddPersistentInstance(CInstance* instance);
void Run_PlacePersistentInstances();
// End of a run: the listed instances (kept alive by their roots while listed) are freed.
void Run_FreePersistentInstances();
