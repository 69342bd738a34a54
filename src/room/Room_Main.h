// The room table: the template rooms of the ROOM chunk in numbered slots with their names, the
// room order of the header, the queries on rooms, rooms added at run time, and the requests to
// change room, restart or end the game (they only set the pending room code; the frame carries
// the change out at its end).
#pragma once
#include <cstdint>
#include <vector>

class CRoom;

// Loads the ROOM chunk: {int32 count; count record offsets (0: no room)}. False (after a load
// error) when the table or a record does not lie inside the file.
bool ROOM_Load(const uint8_t* payload, uint32_t length, uint8_t* base, uint64_t fileSize);
// Copies the room order out of the header payload (its place depends on the header version).
// False when the order does not fit the payload.
bool Room_SetOrder(const uint8_t* gen8, uint32_t length);
// Where the order's count lies in a header of that version.
uint32_t Room_OrderOffset(uint8_t version);
void Room_FreeAll();
void Room_Shutdown();
void Room_ResetAll();
bool Room_Prepare();

int32_t Room_GetCount();
bool Room_Exists(int32_t index);
CRoom* Room_Get(int32_t index);
const char* Room_GetName(int32_t index);
int32_t Room_Find(const char* name);
void Room_GetIds(std::vector<int32_t>& ids);
int32_t Room_CountFilled();

// The room order: first and last item (-1 when the order is empty), neighbours.
int32_t Room_First();
int32_t Room_Last();
int32_t Room_Previous(int32_t room);
int32_t Room_Next(int32_t room);
bool Room_IsFirstRoom(const CRoom* room);
int32_t Room_OrderCount();
const int32_t* Room_Order();

int32_t Room_Add();
int32_t Room_Duplicate(int32_t index);
int32_t Room_Assign(int32_t index, int32_t source);

void Room_Goto(int32_t index);
void Room_GotoPrevious();
void Room_GotoNext();
void Room_Restart();
void Game_Restart();
void Game_RunEndScripts();
// Set while the game-end scripts run (game_end does nothing then); the debugger's restart flag.
extern bool g_GameEndCodeRunning;
extern bool g_DebuggerRestartRequested;

// Installs the room services of the interpreter and the variable layer (room names for error
// reports, the current room's fields, the `room` variable's setter).
void Room_InstallServices();
