/*
 * Moves a running game from room to room and carries the instances that outlive a room across the
 * change. A request waits in g_PendingRoom until Run_ProcessRoomChange ends the run, restarts it
 * or switches rooms, and a switch is Run_EndRoom followed by Run_StartRoom. Ending a room lists
 * the surviving instances with their layer names in the g_Persistent arrays, and starting the next
 * one places them and empties the list, so the two must run in that order. Built rooms sit in
 * g_LiveRooms by room index: a persistent room stays there and is re-entered, while another is
 * deleted and built afresh on its next visit.
 */
#include "runner/Run_Room.h"

#include <cstring>
#include <vector>

#include "audio/Audio_Interface.h"
#include "debug/DebugLink.h"
#include "debug/Debug_Events.h"
#include "extension/Extension_Main.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "graphics/FXManager.h"
#include "graphics/RenderState.h"
#include "graphics/Text.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "io/IO_Main.h"
#include "particles/Particle.h"
#include "particles/Particle_Effects.h"
#include "physics/Physics.h"
#include "room/Room.h"
#include "room/Camera.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "runner/Run_Main.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "ui/UILayer_Room.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Exception.h"
#include "vm/VM_Error.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"
#include "foundation/values/RealToInt.h"

int32_t g_PendingRoom = kRoomNone;
int32_t g_CurrentRoomIndex = -1;
bool g_RoomStarted = false;

CInstance** g_PersistentInstances = nullptr;
char** g_PersistentLayerNames = nullptr;
int32_t g_PersistentCount = 0;

namespace {

// The slot number is the room index. A null slot means the room is not built, which makes
// Run_StartRoom create it from its definition.
std::vector<CRoom*> g_LiveRooms;
int32_t g_PersistentCapacity = 0;

// Frees the name copies but leaves the instances, both arrays and the count alone, so it has to
// run while the count still covers the names.
void FreeLayerNames() {
  for (int32_t k = 0; k < g_PersistentCount; ++k) {
    KV_FREE(g_PersistentLayerNames[k]);
    g_PersistentLayerNames[k] = nullptr;
  }
}

// Both arrays become `capacity` empty entries.
void ResetPersistentArrays(int32_t capacity) {
  // The names go first because freeing them needs the old array and the old count. A capacity of 0
  // leaves both arrays null, and the next Run_AddPersistentInstance then sees count equal to
  // capacity and allocates.
  FreeLayerNames();
  KV_FREE(g_PersistentInstances);
  KV_FREE(g_PersistentLayerNames);
  g_PersistentInstances = capacity ? static_cast<CInstance**>(KV_ALLOC(sizeof(CInstance*) * size_t(capacity))) : nullptr;
  g_PersistentLayerNames = capacity ? static_cast<char**>(KV_ALLOC(sizeof(char*) * size_t(capacity))) : nullptr;
  g_PersistentCapacity = capacity;
  g_PersistentCount = 0;
}

// The paths that start a room pass false and those that end one pass true. Run_Room is tested
// after the flush because there may be no current room.
void FlushAndDestroy(bool rollbackFrame) {
  Run_FlushInstanceChanges();
  if (Run_Room) Run_Room->ProcessDeferredDestroys(rollbackFrame);
}

// Has to run before g_CurrentRoomIndex changes, since the "from" name is read through it.
void LogSwitch(int32_t to) {
  Debug_ReapplyBreakpoints();  // a debugger restart suspended them until the next room
  if (!g_GameHeader.debugDisabled)
    Debug_LogEvent(2, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex), Room_GetName(to));
}

// Creation code (a room's, or a placed instance's pre-creation and creation code) runs as no
// object's event: event object -1, type -2, number -1, restored after.
void RunCreationCode(CObjectBase* self, CCode* code) {
  const int32_t type = g_CurrentEventType, number = g_CurrentEventNumber, object = g_CurrentEventObject;
  g_CurrentEventObject = -1;
  g_CurrentEventType = -2;
  g_CurrentEventNumber = -1;
  // The destructor puts the event state back when the code returns and also when a script
  // exception unwinds through here.
  struct Restore {
    int32_t type, number, object;
    ~Restore() {
      g_CurrentEventType = type;
      g_CurrentEventNumber = number;
      g_CurrentEventObject = object;
    }
  } restore{type, number, object};
  RValue result{};
  result.kind = VALUE_UNDEFINED;
  try {
    // The same object is passed as self and other. The result is not used, but it is freed on both
    // the normal and the throwing path.
    Code_ExecuteEvent(self, self, code, &result);
  } catch (...) {
    RValue_Free(&result);
    throw;
  }
  RValue_Free(&result);
}

// The room's creation code has a fresh plain object as self and other.
void RunRoomCreationCode(CRoom* room) {
  // The larger of the two variable counts sets the size: counts of 40 and 25 give 40 slots.
  const uint32_t slots = uint32_t(std::max(g_VariableInstanceCount, g_VariableGlobalCount));
  CObjectBase* self = CObjectBase::Alloc(slots, VALUE_UNSET, OBJECT_KIND_STRUCT);
  // The root keeps the new object from being collected while the creation code runs, and Pop drops
  // it on return or on an exception.
  GC_PushRoot(self);
  struct Pop {
    ~Pop() { GC_PopRoots(1); }
  } pop;
  RunCreationCode(self, room->m_pCreationCode);
}

// Instances of a kept persistent room come back into the object lists, the id table and the
// collision lists.
// The instances a persistent room keeps while another room runs: out of their objects' lists and
// the id table, still in the room.
constexpr uint32_t kStaysListed = IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_PERSISTENT | IFLAG_DESTROY_PENDING | IFLAG_UI_LAYER;

// Undoes what Run_EndRoom did when it suspended the room. Both test kStaysListed, so an instance
// that was left in its object's list and the id table is not added a second time; changing the
// mask for one side only would break that pairing.
void ReenterKeptRoom(CRoom* room) {
  for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
    if (!(i->m_InstanceFlags & kStaysListed)) {
      if (i->m_pObject) i->m_pObject->AddInstance(i);
      Instance_AddToTable(i);
    }
    Collision_AddInstance(i);
    i->RefreshPhysicsObject(room);
    // Run_EndRoom reset the collision trees, so the flag from the earlier visit no longer holds.
    i->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
  }
  // Deactivated instances get their physics object back but join neither the object lists nor the
  // collision lists.
  for (CInstance* i = room->m_pInactiveFirst; i; i = i->m_pNext) {
    i->RefreshPhysicsObject(room);
    i->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
  }
}

}  // namespace

CRoom* Run_GetLiveRoom(int32_t index) {
  return index >= 0 && size_t(index) < g_LiveRooms.size() ? g_LiveRooms[size_t(index)] : nullptr;
}
// Counts slots, including the null ones of rooms that are not built, so a caller walking the
// indices must expect null from Run_GetLiveRoom.
int32_t Run_LiveRoomCount() { return int32_t(g_LiveRooms.size()); }
std::vector<CRoom*>& Run_LiveRooms() { return g_LiveRooms; }

// Finds an instance only while it is listed, between the end of one room and its placement in the
// next; after placement the count is 0 and the answer is false.
bool Run_IsPersistentId(int32_t id) {
  for (int32_t k = 0; k < g_PersistentCount; ++k)
    if (g_PersistentInstances[k]->m_ID == id) return true;
  return false;
}

void Run_InstallRoomState() {
  g_PendingRoom = kRoomNone;
  g_pfnGetPendingRoom = [] { return g_PendingRoom; };
  g_pfnSetPendingRoom = [](int32_t room) { g_PendingRoom = room; };
  g_pfnGetCurrentRoom = [] { return g_CurrentRoomIndex; };
  Room_InstallServices();
}

// Returns true only when the game is to end. The room is not closed here: clearing g_RunnerRunning
// leads to Runner_Shutdown, which calls Run_EndGame.
bool Run_ProcessRoomChange() {
  const int32_t code = g_PendingRoom;
  if (code == kRoomNone) return false;
  if (code == kRoomEndGame || code == kRoomEndGameAlt) {
    g_RunnerRunning = false;
    return true;
  }
  if (code == kRoomRestart) {
    // A restart happens inside the same process run: the rooms are torn down, then
    // Run_InitGame(true) keeps the UI layer instances and enters the first room again.
    Run_EndGame();
    Gamepad_AnnounceAll();
    Run_InitGame(true);
    return false;
  }
  if (code >= 0) Run_SwitchRoom(code);
  return false;
}

// Also serves a switch to the room already running: if it is not persistent it is deleted and
// rebuilt, otherwise it is suspended and re-entered.
void Run_SwitchRoom(int32_t index) {
  LogSwitch(index);
  Run_EndRoom(false);
  Run_StartRoom(index, false);
}

void Run_StartRoom(int32_t index, bool first) {
  // Cleared before any event runs, so that a value found later can only be a request made during
  // this start.
  g_PendingRoom = kRoomNone;
  if (first) IO_Clear();
  Effects_Clear();
  if (index < 0) return;  // no room asked for: the callers check the index first
  // With 3 slots and index 5 the table grows to 6, and the new slots are null.
  if (g_LiveRooms.size() < size_t(index) + 1) g_LiveRooms.resize(size_t(index) + 1, nullptr);
  g_CurrentRoomIndex = index;
  g_RunGlobals.room = index;
  CRoom* room = g_LiveRooms[size_t(index)];
  // Only a fresh room runs Create events and creation code; a re-entered one goes on to its Room
  // Start event.
  const bool fresh = room == nullptr;
  if (!fresh) {
    Run_Room = room;
    ReenterKeptRoom(room);
  } else {
    room = new CRoom();
    // The slot and Run_Room are set before the copy, so code reached from CopyFrom already finds
    // this room as the current one.
    g_LiveRooms[size_t(index)] = room;
    Run_Room = room;
    room->CopyFrom(Room_Get(index), false, true);
  }
  Collision_RebuildTrees(true);
  CCameraManager::CreateScriptInstance();
  ParticleSystem_RoomStart();
  Room_UpdatePortSize();
  CLayerManager::AddPendingLayers(room);
  UILayer_CreateRoomLayers();
  // Carried instances are placed before the Create events below, so that code can already find
  // them in the room.
  Run_PlacePersistentInstances();
  CLayerManager::StartRoom(room);

  if (fresh) {
    // Placed instances in creation order; carried instances already ran theirs.
    for (int32_t k = 0; k < room->m_CreationOrder.count; ++k) {
      CInstance* i = Instance_Find(room->m_CreationOrder.ids[k]);
      // The order list holds ids, not pointers, because an earlier instance's events may have
      // removed a later one.
      if (!i) continue;
      if (i->m_InstanceFlags & IFLAG_CARRIED) {
        i->m_InstanceFlags &= ~uint32_t(IFLAG_CARRIED);
        continue;
      }
      if (i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING)) continue;
      // Once an event has asked for another room, ordinary instances of a non-persistent room skip
      // their remaining creation events. Those that will outlive the switch still get them, as
      // they would otherwise arrive uncreated.
      const bool keeps = (i->m_InstanceFlags & (IFLAG_PERSISTENT | IFLAG_UI_LAYER)) || room->persistent;
      if (g_PendingRoom != kRoomNone && !keeps) continue;
      // The author's code for this placement follows each event: the pre-creation code after
      // Pre-Create (it sets the variables the Create event reads), the creation code after Create.
      PerformEventObject(i, i, i->m_ObjectIndex, EVENT_PRE_CREATE, 0, false);
      if (i->m_pPreCreationCode) RunCreationCode(i, i->m_pPreCreationCode);
      // Tested again because the Pre-Create event or the pre-creation code may itself have asked
      // for another room.
      if (g_PendingRoom != kRoomNone && !keeps) continue;
      i->m_InstanceFlags |= IFLAG_CREATED;
      PerformEventObject(i, i, i->m_ObjectIndex, EVENT_CREATE, 0, false);
      if (i->m_pCreationCode) RunCreationCode(i, i->m_pCreationCode);
    }
    // The order is used once. Clearing it leaves no dangling ids pointer in a room that is kept.
    KV_FREE(room->m_CreationOrder.ids);
    room->m_CreationOrder = {};
  }
  FlushAndDestroy(false);
  g_PersistentCount = 0;
  if (first) {
    // Game Start comes after every Create event of the first room and before the room's creation
    // code and Room Start.
    PerformEventAll(EVENT_OTHER, OTHER_GAME_START);
    FlushAndDestroy(false);
  }
  if (fresh && room->m_pCreationCode) RunRoomCreationCode(room);
  PerformEventAll(EVENT_OTHER, OTHER_ROOM_START);
  FXObject_CallOnRoomLayers("room_start");
  FlushAndDestroy(false);
  g_RoomStarted = true;
}

void Run_EndRoom(bool gameEnd) {
  CRoom* room = Run_Room;
  if (!room) return;
  // The keep marks must be set before CCameraManager::EndRoom runs; a persistent room's view
  // cameras are kept for its return.
  for (CView* v : room->views) {
    if (CCamera* c = CCameraManager::GetCamera(v->cameraId)) c->SetKeep(room->persistent);
  }
  CCameraManager::EndRoom();
  Run_FlushInstanceChanges();
  room->ProcessDeferredDestroys(true);
  {
    // The end events run as if nothing were pending, so that they are not held back.
    const int32_t saved = g_PendingRoom;
    g_PendingRoom = kRoomNone;
    struct Restore {
      int32_t code;
      // The saved request overwrites whatever an end event asked for: if room 4 was pending and
      // Room End asks for room 7, 4 is pending again afterwards.
      ~Restore() { g_PendingRoom = code; }
    } restore{saved};
    FXObject_CallOnRoomLayers("room_end");
    PerformEventAll(EVENT_OTHER, OTHER_ROOM_END);
    FlushAndDestroy(true);
    if (gameEnd) {
      PerformEventAll(EVENT_OTHER, OTHER_GAME_END);
      room->CleanUpPersistentInstances();
      FlushAndDestroy(true);
    }
  }
  ParticleSystem_RoomEnd();
  IO_EndRoom();
  // Pending activations are applied before collecting, because the collection treats the active
  // and inactive lists differently.
  room->ProcessActivations();
  g_ActivationChanges.clear();
  Run_CollectPersistentInstances(true);
  g_ActiveListsChanged = g_InactiveListsChanged = 1;
  if (room->persistent) {
    CLayerManager::SuspendRoom(room);
    for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
      // Skipped instances stay registered while the room sleeps; ReenterKeptRoom skips the same
      // ones.
      if (i->m_InstanceFlags & kStaysListed) continue;
      if (i->m_pObject) i->m_pObject->RemoveInstance(i);
      Instance_RemoveFromTable(i);
    }
    CLayerManager::EndRoomElements(room);
    Collision_ResetTrees();
  } else {
    CLayerManager::EndRoomElements(room);
    // The slot is emptied before the delete, so no lookup can reach a freed room and the next
    // visit builds a new one.
    for (CRoom*& slot : g_LiveRooms)
      if (slot == room) slot = nullptr;
    delete room;
    if (Run_Room == room) Run_Room = nullptr;
  }
  g_ActivationChanges.clear();
}

void Run_CollectPersistentInstances(bool includePersistent) {
  ResetPersistentArrays(10);
  CRoom* room = Run_Room;
  if (!room) return;
  for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
    // Every instance loses its physics object, carried or not. RefreshPhysicsObject is called
    // again when it is placed or its room is re-entered.
    Physics_DestroyObject(i);
    const uint32_t f = i->m_InstanceFlags;
    // The masked comparison accepts a persistent instance only if none of the other bits in the
    // mask is set. UI layer instances are taken whatever their other flags are.
    if ((f & IFLAG_UI_LAYER) || (includePersistent && (f & 0x100043u) == IFLAG_PERSISTENT)) Run_AddPersistentInstance(i);
  }
  for (CInstance* i = room->m_pInactiveFirst; i; i = i->m_pNext) {
    Physics_DestroyObject(i);
    if (i->m_InstanceFlags & IFLAG_UI_LAYER) Run_AddPersistentInstance(i);
  }
  if (room->persistent) {
    // Detaching waits until both walks are over, so the lists are not changed while m_pNext is
    // being followed.
    for (int32_t k = 0; k < g_PersistentCount; ++k) room->DetachInstance(g_PersistentInstances[k], true);
  }
  FlushAndDestroy(true);
}

void Run_AddPersistentInstance(CInstance* instance) {
  if (g_PersistentCount == g_PersistentCapacity) {
    // Grows by six entries at a time: a full list of 10 becomes 16. Both arrays grow together
    // because they share one index.
    const int32_t capacity = g_PersistentCount + 6;
    g_PersistentInstances = static_cast<CInstance**>(KV_REALLOC(g_PersistentInstances, sizeof(CInstance*) * size_t(capacity)));
    g_PersistentLayerNames = static_cast<char**>(KV_REALLOC(g_PersistentLayerNames, sizeof(char*) * size_t(capacity)));
    g_PersistentCapacity = capacity;
  }
  const int32_t k = g_PersistentCount++;
  g_PersistentInstances[k] = instance;
  const CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, instance->m_LayerID);
  // The name is copied because the room that owns the layer may be deleted before placement. A
  // dynamic or unnamed layer gives null, which places the instance without a layer.
  g_PersistentLayerNames[k] = layer && !layer->m_Dynamic && layer->m_pName ? String_Duplicate(layer->m_pName) : nullptr;
}

void Run_PlacePersistentInstances() {
  CRoom* room = Run_Room;
  for (int32_t k = 0; room && k < g_PersistentCount; ++k) {
    CInstance* carried = g_PersistentInstances[k];
    const char* layerName = g_PersistentLayerNames[k];
    CLayer* layer = nullptr;
    if (layerName) {
      layer = CLayerManager::GetLayerFromName(room, layerName);
      // A room lacking a layer of that name gets one at the instance's depth, rounded to an
      // integer by Real_ToInt32.
      if (!layer) layer = CLayerManager::AddLayer(room, Real_ToInt32(carried->m_Depth), layerName);
    }
    const int32_t layerId = layer ? layer->m_ID : -1;
    CInstance* same = Instance_Find(carried->m_ID);
    if (same && same != carried && room->HasInstance(same)) {
      // A kept persistent room already holds an instance with this id: it takes the carried state.
      same->m_Depth = carried->m_Depth;
      // Taken off its old layer while m_LayerID still names it, since the copy below may replace
      // that field.
      if (same->m_LayerID != layerId) CLayerManager::RemoveInstance(room, same);
      // The copy takes the whole flags word, but `same` stays on the list that holds it.
      const uint32_t listBit = same->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST;
      same->CopyFrom(carried, true);
      // If `same` is on the active list and the carried flags say inactive, the bit is cleared
      // again, so the flag keeps matching the list.
      same->m_InstanceFlags = (same->m_InstanceFlags & ~uint32_t(IFLAG_ON_INACTIVE_LIST)) | listBit;
      same->RefreshPhysicsObject(room);
      same->m_InstanceFlags = (same->m_InstanceFlags & ~0x6000500u) | IFLAG_CARRIED;
      same->m_LayerID = layerId;
      CLayerManager::AddInstance(room, same);
      same->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
      continue;
    }
    if (!carried->m_pObject) carried->m_pObject = Object_Get(carried->m_ObjectIndex);
    // A deactivated instance stays out of its object's list.
    if (!(carried->m_InstanceFlags & IFLAG_DEACTIVATED) && carried->m_pObject) carried->m_pObject->AddInstance(carried);
    Collision_MarkDirty(carried);
    carried->RefreshPhysicsObject(room);
    room->PlaceCarriedInstance(carried, layer);
    carried->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
    // Tells the creation loop in Run_StartRoom to skip this instance's Create events; the loop
    // clears the flag when it meets it.
    carried->m_InstanceFlags |= IFLAG_CARRIED;
  }
  FreeLayerNames();
  g_PersistentCount = 0;
}

// Returns false when no room could be entered, either because extensions failed to initialize, the
// game was already asked to end, or there is no valid first room.
bool Run_InitGame(bool restart) {
  FXManager_Init();
  g_pConsole->Output("Done g_EffectsManager.Init()\n");
  RenderStateManager& states = g_RenderStateManager;
  states.SetDefaults();
  states.PopStates(0);
  states.PushStates();
  g_pConsole->Output("Done RenderStateManager\n");
  Object_BuildEventLists();
  g_pConsole->Output("Done ObjectLists\n");
  if (!Extension_Initialize()) return false;
  g_pConsole->Output("Done Extension_Initialize\n");
  if (restart) UILayer_Reload();
  g_FirstRoomEntered = false;  // a run, restarted or not, enters its first room in the file's order
  for (CRoom* room : g_LiveRooms) delete room;
  g_LiveRooms.assign(size_t(Room_GetCount()), nullptr);
  if (g_PersistentCount > 0) {
    g_pConsole->Output("Doing Persistent Instances\n");
    int32_t kept = 0;
    for (int32_t k = 0; k < g_PersistentCount; ++k) {
      CInstance* i = g_PersistentInstances[k];
      // Survivors are packed to the front: from UI, ordinary, UI the entries 0 and 2 end up at 0
      // and 1 and the count becomes 2. Run_StartRoom then places them.
      if (restart && (i->m_InstanceFlags & IFLAG_UI_LAYER)) {
        g_PersistentInstances[kept] = i;
        g_PersistentLayerNames[kept++] = g_PersistentLayerNames[k];
        continue;
      }
      i->m_pObject = nullptr;  // out of its object's lists already; freed by the collector later
      GC_RemoveRoot(i);
      KV_FREE(g_PersistentLayerNames[k]);
    }
    g_PersistentCount = kept;
    g_pConsole->Output("Done Persistent Instances\n");
  }
  if (!restart) ResetPersistentArrays(0);
  if (g_PendingRoom == kRoomEndGame || g_PendingRoom == kRoomEndGameAlt) {
    g_pConsole->Output("Game ended before loading first room\n");
    g_RunnerRunning = false;
    return false;
  }
  // A room asked for while the game was set up (by a global script) is the first room.
  const int32_t code = g_PendingRoom >= 0 ? g_PendingRoom : Room_First();
  if (Room_OrderCount() == 0 || code < 0 || code >= Room_GetCount() || !Room_Exists(code)) {
    if (Room_OrderCount() == 0)
      g_pConsole->Output("The game has no rooms in its room order: it cannot start\n");
    else
      g_pConsole->Output("The first room (%d) is not in the game's room table (%d rooms): it cannot start\n", code,
                         Room_GetCount());
    g_RunnerRunning = false;
    return false;
  }
  g_pConsole->Output("About to startroom\n");
  Run_StartRoom(code, true);
  // The first room may ask for another while it starts, and that switch is made here. A request
  // made by the second room stays pending for Run_ProcessRoomChange.
  if (g_PendingRoom >= 0) {
    const int32_t next = g_PendingRoom;
    LogSwitch(next);
    Run_EndRoom(false);
    Run_StartRoom(next, false);
  }
  MemoryManager::DumpMemory(nullptr, nullptr, true);
  return true;
}

// Instances that Run_EndRoom listed are still in the arrays afterwards: Run_InitGame(true) sorts
// them on a restart, and Run_FreePersistentInstances deletes them at shutdown.
void Run_EndGame() {
  UILayer_DestroyAll();
  Run_EndRoom(true);
  for (CRoom*& room : g_LiveRooms) {
    CRoom* r = room;
    // Emptied before the delete, so code run by the room's destructor cannot find it through the
    // table.
    room = nullptr;
    delete r;
  }
  g_LiveRooms.clear();
  Run_Room = nullptr;
  g_CurrentRoomIndex = -1;
  if (!Extension_Finalize()) return;
  Audio_SoundStopAll(1);  // every voice cut at once: the library outlives the game
  GR_Text_Reset();
  Collision_ResetTrees();
  FXManager_Reset();
  GC_Collect(4);
}

void Run_FreePersistentInstances() {
  // Listed instances are out of every room and the id table, and their roots keep them alive
  // while listed: each is freed here exactly once.
  for (int32_t k = 0; k < g_PersistentCount; ++k) {
    CInstance* i = g_PersistentInstances[k];
    // The root goes before the delete, so the collector is not left holding a pointer to freed
    // memory.
    GC_RemoveRoot(i);
    delete i;
  }
  ResetPersistentArrays(0);
}
