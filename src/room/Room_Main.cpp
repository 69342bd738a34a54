/*
 * Keeps template rooms in numbered slots with a parallel list of names, plus a separate list of
 * room indices that gives the play order. ROOM_Load fills the slots and names, Room_SetOrder fills
 * the order, and Room_Add, Room_Duplicate and Room_Assign change the slots later. The goto and
 * restart functions only write a room index or a special code into g_PendingRoom, and Room_Goto
 * refuses to replace a pending end code. Room_InstallServices passes the lookups to other layers
 * as function pointers.
 */
#include "room/Room_Main.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "debug/Debug_Events.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/IntToText.h"
#include "foundation/values/GC.h"
#include "foundation/values/RValue.h"
#include "instance/Instance.h"
#include "room/Camera.h"
#include "room/Room.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"
#include "vm/VM_Error.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"

bool g_GameEndCodeRunning = false;
bool g_DebuggerRestartRequested = false;

namespace {

// Slots own their rooms; a room replaced by Room_Assign is kept until the table is freed, since
// a live room made from it may still share its record and placed-instance records.
std::vector<CRoom*> g_Rooms;
// Runs parallel to g_Rooms: one string per slot, owned here and released with KV_FREE, and null
// where a slot holds no room.
std::vector<char*> g_Names;
std::vector<CRoom*> g_Replaced;
std::vector<int32_t> g_Order;
// Set after the first run of the end scripts, even one cut short by an exception, and cleared only
// by Room_ResetAll.
bool g_EndScriptsDone = false;

bool InRange(int32_t index) { return index >= 0 && size_t(index) < g_Rooms.size(); }

void DestroyRooms() {
  // Live rooms are the run's; only templates and replaced rooms are destroyed here.
  for (CRoom*& room : g_Rooms) {
    delete room;
    room = nullptr;
  }
  g_Rooms.clear();
  for (CRoom* room : g_Replaced) delete room;
  g_Replaced.clear();
}

void FreeNames() {
  for (char* name : g_Names) KV_FREE(name);
  g_Names.clear();
}

// Appends a slot (and its name) for a room made at run time; the names and slots grow together.
int32_t AppendRoom(CRoom* room, int32_t nameNumber) {
  char name[128];
  snprintf(name, sizeof name, "__newroom%d", nameNumber);
  // Brings the names to the slot count first, so both push_back calls land on the same index: with
  // 5 slots filled, the new name and the new room both become number 5.
  g_Names.resize(g_Rooms.size(), nullptr);
  g_Names.push_back(String_Duplicate(name));
  g_Rooms.push_back(room);
  return int32_t(g_Rooms.size() - 1);
}

}  // namespace

// ---- Loading ----

bool ROOM_Load(const uint8_t* payload, uint32_t length, uint8_t* base, uint64_t fileSize) {
  if (length < 4) {
    WAD_LoadError("Error on load\nROOM chunk too short\n");
    return false;
  }
  int32_t n;
  memcpy(&n, payload, 4);
  // The size is worked out in 64 bits: in 32 bits a count of 0x40000000 would wrap to a size of 4
  // and pass.
  if (n < 0 || 4 + 4 * uint64_t(n) > length) {
    WAD_LoadError("Error on load\nROOM table of %d rooms runs past its chunk\n", n);
    return false;
  }
  // The old table is dropped only once the new one has passed its checks, so a bad table leaves
  // the loaded rooms in place. Cameras are cleared before the loop because the rooms' views take
  // camera slots while they load.
  DestroyRooms();
  FreeNames();
  CCameraManager::Clear();
  Room_CreateDefaultCamera();
  // All slots start null, so a zero offset or a refused record leaves a gap and later rooms keep
  // their numbers.
  g_Rooms.assign(size_t(n), nullptr);
  g_Names.assign(size_t(n), nullptr);
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t offset;
    memcpy(&offset, payload + 4 + 4 * size_t(i), 4);
    if (offset == 0) continue;
    if (offset >= fileSize || offset % 4 != 0) {
      WAD_LoadError("Error on load\nROOM record %d at %u lies outside the file\n", i, offset);
      // One bad record does not stop the load: the remaining rooms are still read, and the result
      // is false.
      ok = false;
      continue;
    }
    // A record the room refuses (its report may leave through a script exception) takes its
    // half-made room with it.
    std::unique_ptr<CRoom> room(new CRoom());
    if (!room->LoadFromChunk(base + offset, base, fileSize)) {
      ok = false;
      continue;
    }
    g_Names[size_t(i)] = String_Duplicate(room->m_pName ? room->m_pName : "");
    g_Rooms[size_t(i)] = room.release();
  }
  // The cameras of the rooms' views keep their slots for the whole run.
  CCameraManager::SetSearchStartToLastFound();
  return ok;
}

uint32_t Room_OrderOffset(uint8_t version) {
  if (version <= 7) return 44;
  if (version <= 9) return 100;
  if (version == 10) return 104;
  if (version == 11) return 112;
  if (version == 12) return 120;
  if (version == 13) return 124;
  return 128;
}

bool Room_SetOrder(const uint8_t* gen8, uint32_t length) {
  if (length < 2) return false;
  // Byte 1 is the header version that picks the offset. For version 10 the count lies at 104, so
  // an order of three rooms needs 104 + 4 + 12 = 120 bytes. Each failure returns before g_Order is
  // touched, which keeps the previous order.
  const uint32_t at = Room_OrderOffset(gen8[1]);
  if (uint64_t(at) + 4 > length) return false;
  int32_t count;
  memcpy(&count, gen8 + at, 4);
  if (count < 0 || uint64_t(at) + 4 + 4 * uint64_t(count) > length) return false;
  g_Order.resize(size_t(count));
  if (count) memcpy(g_Order.data(), gen8 + at + 4, 4 * size_t(count));
  return true;
}

void Room_FreeAll() {
  // Cleared before the templates go, so services that read Run_Room find no room afterwards.
  Run_Room = nullptr;
  DestroyRooms();
  g_Order.clear();
  FreeNames();
}

void Room_Shutdown() { Room_FreeAll(); }

// Goes further than Room_FreeAll by clearing the run flags too, so the end scripts can run again.
void Room_ResetAll() {
  DestroyRooms();
  FreeNames();
  g_Order.clear();
  g_EndScriptsDone = false;
  g_GameEndCodeRunning = false;
  g_FirstRoomEntered = false;
}

bool Room_Prepare() { return true; }

// ---- Queries ----

int32_t Room_GetCount() { return int32_t(g_Rooms.size()); }
bool Room_Exists(int32_t index) { return InRange(index) && g_Rooms[size_t(index)]; }
CRoom* Room_Get(int32_t index) { return InRange(index) ? g_Rooms[size_t(index)] : nullptr; }

const char* Room_GetName(int32_t index) {
  if (!Room_Exists(index)) return "<undefined>";
  const char* name = size_t(index) < g_Names.size() ? g_Names[size_t(index)] : nullptr;
  return name ? name : "<undefined>";
}

int32_t Room_Find(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < g_Rooms.size(); ++i)
    if (g_Rooms[i] && i < g_Names.size() && g_Names[i] && strcmp(g_Names[i], name) == 0) return int32_t(i);
  return -1;
}

void Room_GetIds(std::vector<int32_t>& ids) {
  for (size_t i = 0; i < g_Rooms.size(); ++i)
    if (g_Rooms[i]) ids.push_back(int32_t(i));
}

int32_t Room_CountFilled() {
  int32_t n = 0;
  for (CRoom* room : g_Rooms) n += room != nullptr;
  return n;
}

// ---- The order ----

int32_t Room_First() { return g_Order.empty() ? -1 : g_Order.front(); }
int32_t Room_Last() { return g_Order.empty() ? -1 : g_Order.back(); }
int32_t Room_OrderCount() { return int32_t(g_Order.size()); }
const int32_t* Room_Order() { return g_Order.data(); }

// Searches from the second item, so k - 1 is always a valid index. With the order 4, 7, 9, room 9
// gives 7; a room that is not in the order gives the last item but one, here 7.
int32_t Room_Previous(int32_t room) {
  const int32_t n = int32_t(g_Order.size());
  if (n < 2) return -1;
  int32_t k = 1;
  while (k < n - 1 && g_Order[size_t(k)] != room) ++k;
  return g_Order[size_t(k - 1)];
}

// Mirrors Room_Previous, searching down from the last item but one so that k + 1 stays valid. With
// 4, 7, 9, room 4 gives 7; a room that is not in the order gives the second item.
int32_t Room_Next(int32_t room) {
  const int32_t n = int32_t(g_Order.size());
  if (n < 2) return -1;
  int32_t k = n - 2;
  while (k > 0 && g_Order[size_t(k)] != room) --k;
  return g_Order[size_t(k + 1)];
}

bool Room_IsFirstRoom(const CRoom* room) {
  if (g_Order.empty() || !room) return false;
  // The unsigned cast lets one comparison reject negative entries as well: -1 becomes 4294967295.
  const uint32_t first = uint32_t(g_Order.front());
  if (first >= g_Rooms.size() || !g_Rooms[first]) return false;
  // Compares records, not addresses, because a live room is a different object from its template
  // but may share its record.
  return g_Rooms[first]->m_pRecord == room->m_pRecord;
}

// ---- Run-time changes ----

int32_t Room_Add() {
  auto* room = new CRoom();
  room->CreateEmptyRecord();
  room->m_OwnsRecord = true;
  return AppendRoom(room, int32_t(g_Names.size()));
}

int32_t Room_Duplicate(int32_t index) {
  if (!Room_Exists(index)) return -1;
  auto* room = new CRoom();
  const int32_t at = AppendRoom(room, int32_t(g_Rooms.size()));
  room->m_OwnsRecord = true;
  // The source is looked up by index after the append, since growing g_Rooms may move its storage.
  room->CopyFrom(g_Rooms[size_t(index)], false, false);
  return at;
}

// The slot keeps its number and its name; only the room behind them changes. Returns 1 on success
// and 0 when either index has no room.
int32_t Room_Assign(int32_t index, int32_t source) {
  if (!Room_Exists(index) || !Room_Exists(source)) return 0;
  auto* room = new CRoom();
  g_Replaced.push_back(g_Rooms[size_t(index)]);
  g_Rooms[size_t(index)] = room;
  room->CopyFrom(g_Rooms[size_t(source)], false, true);
  return 1;
}

// ---- Requests ----

void Room_Goto(int32_t index) {
  if (g_PendingRoom == kRoomEndGameAlt || g_PendingRoom == kRoomEndGame) {
    g_pConsole->Output("Unable to change room when exiting the game\n");
    return;
  }
  // Overwrites an earlier room request, so the last one made before the switch wins.
  g_PendingRoom = index;
  g_RunGlobals.transitionKind = 0;
  if (Room_Exists(index)) return;
  static char s_Message[64];
  char number[kIntToTextBufferSize];
  snprintf(s_Message, sizeof s_Message, "Unexisting room number: %s", IntToText(index, number, 10));
  // The game ends before the report: the report leaves through a script exception, and the
  // frame must not go on to switch to a room that does not exist.
  g_PendingRoom = kRoomEndGame;
  RaiseError("%s", s_Message);
}

void Room_GotoPrevious() {
  if (g_CurrentRoomIndex == Room_First()) {
    // The end code is stored before the error is raised, since RaiseError may leave through an
    // exception and nothing after it would run. Room_GotoNext keeps the same order.
    g_PendingRoom = kRoomEndGame;
    RaiseError("Moving to previous room before the first room.");
    return;
  }
  Room_Goto(Room_Previous(g_CurrentRoomIndex));
}

void Room_GotoNext() {
  if (g_CurrentRoomIndex == Room_Last()) {
    g_PendingRoom = kRoomEndGame;
    RaiseError("Moving to next room after the last room.");
    return;
  }
  Room_Goto(Room_Next(g_CurrentRoomIndex));
}

void Room_Restart() { Room_Goto(g_CurrentRoomIndex); }

void Game_Restart() {
  g_PendingRoom = kRoomRestart;
  if (g_GameHeader.debugDisabled == 0) Debug_LogEvent(2, "Game restarted");
}

void Game_RunEndScripts() {
  if (g_DebuggerRestartRequested || g_EndScriptsDone) return;
  g_GameEndCodeRunning = true;
  // The destructor sets the flags on both ways out, so a throwing script cannot leave
  // g_GameEndCodeRunning set.
  struct Done {
    ~Done() {
      g_EndScriptsDone = true;
      g_GameEndCodeRunning = false;
    }
  } done;
  for (uint32_t k = 0; k < g_GameEndScripts.count; ++k) {
    auto* code = new CCode(int32_t(WAD_ReadU32(g_GameEndScripts.entries + k)), 0);
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    try {
      Code_Execute(g_GlobalObject, g_GlobalObject, code, &result);
    } catch (...) {
      // Frees the result and the code object before passing the exception on; the scripts after
      // this one are then skipped.
      RValue_Free(&result);
      delete code;
      throw;
    }
    RValue_Free(&result);
    delete code;
  }
}

// ---- Services ----

namespace {

RoomState* CurrentRoomState() { return Run_Room; }

// Counts down along the active list: zero or a negative n gives the first instance, and n past the
// end gives null.
CObjectBase* NthActive(int32_t n) {
  if (!Run_Room) return nullptr;
  CInstance* i = Run_Room->m_pActiveFirst;
  for (; i && n > 0; --n) i = i->m_pNext;
  return i;
}

}  // namespace

void Room_InstallServices() {
  g_pfnRoomGetName = Room_GetName;
  g_RoomServices.current = CurrentRoomState;
  g_RoomServices.activeInstance = NthActive;
  g_RoomServices.first = Room_First;
  g_RoomServices.last = Room_Last;
  // The service signature has a second argument that Room_Goto has no use for, so it is dropped
  // here.
  g_RoomServices.gotoRoom = [](int32_t room, int32_t) { Room_Goto(room); };
}
