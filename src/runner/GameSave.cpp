#include "runner/GameSave.h"

#include <cstring>
#include <memory>

#include "debug/Debug_Events.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "instance/Collision.h"
#include "instance/Instance.h"
#include "io/Buffer.h"
#include "io/BufferState.h"
#include "io/LoadSave.h"
#include "io/VirtualKey.h"
#include "room/Room.h"
#include "room/RoomState.h"
#include "room/Room_Draw.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Global.h"
#include "vm/Variable_Services.h"

namespace {

// The waiting load: its own copy of the bytes, and whether it came from a file (game_load).
IBuffer* g_QueuedLoad = nullptr;
bool g_QueuedFromFile = false;

constexpr int64_t kVirtualKeyEntryBytes = 2 + 2 + 10 * 4;

bool DebugAllowed() { return !g_GameHeader.debugDisabled; }

const char* CaptionText(const RefString* caption) { return caption ? caption->m_Text : nullptr; }

void SetCaption(RefString** caption, char* text) {
  if (*caption) (*caption)->Dec();
  *caption = RefString::NewCopy(text);
  KV_FREE(text);
}

// A copy of the buffer's bytes with its kind, alignment and used size, cursor at the start.
IBuffer* CopyOf(const IBuffer* source) {
  IBuffer* copy = source->m_Type == eBufferKind_Fast ? new FastBuffer(source->m_Size, source->m_Type, 1)
                                                     : new IBuffer(source->m_Size, source->m_Type, 1);
  if (source->m_Size > 0 && !copy->m_pData) {
    delete copy;
    return nullptr;
  }
  copy->m_Alignment = source->m_Alignment;
  if (source->m_Size > 0) memcpy(copy->m_pData, source->m_pData, size_t(source->m_Size));
  copy->m_UsedSize = source->m_UsedSize;
  return copy;
}

void Queue(IBuffer* buffer, bool fromFile) {
  delete g_QueuedLoad;
  g_QueuedLoad = buffer;
  g_QueuedFromFile = fromFile;
  if (DebugAllowed()) Debug_LogEvent(2, "Load game");
}

int32_t GlobalMemberCount() {
  return g_GlobalObject && g_GlobalObject->m_pMembers ? g_GlobalObject->m_pMembers->count : 0;
}

// The game-state fields after the marker, read as the loader reads them; the current room index
// and the pending room code are kept for the checks below.
void WalkGameFields(StateReader& r, int32_t* current, int32_t* pending) {
  r.S32();
  *current = r.S32();
  *pending = r.S32();
  for (int k = 0; k < 4; ++k) r.S32();
  KV_FREE(r.Str());
  r.S32(), r.S32();
  KV_FREE(r.Str());
  r.F64();
  r.S32();
  KV_FREE(r.Str());
  r.S32(), r.S32(), r.S32();
}

// The global-variables section: a game with another number of globals, or another number of
// global members, cannot take the stream ("Save game format has changed", raised here before the
// game changes rather than halfway through the load).
bool CheckGlobals(StateReader& r) {
  const int32_t version = r.S32();
  if (!r.Ok()) return false;
  if (version != int32_t(g_VariableGlobalCount)) {
    RaiseError("Save game format has changed");
    return false;
  }
  const int32_t flags = r.S32();
  if (!r.CountFits(flags, 4)) return false;
  for (int32_t k = 0; k < flags; ++k) r.S32();
  const int32_t members = r.S32();
  if (!r.Ok() || !r.CountFits(members, 8)) return false;
  if (members != GlobalMemberCount()) RaiseError("Save game format has changed");
  for (int32_t k = 0; k < members; ++k) {
    r.S32();
    if (!RoomState_CheckValue(r)) return false;
  }
  return r.Ok();
}

bool CheckInput(StateReader& r) {
  if (r.S32() != kGameSaveMarker) return false;
  const int32_t count = r.S32();
  if (!r.Ok() || !r.CountFits(count, kVirtualKeyEntryBytes)) return false;
  IBuffer* b = r.Buffer();
  for (int32_t k = 0; k < count; ++k) {
    RValue v = {{.val = 0}, 0, VALUE_REAL};
    if (b->Read(4, &v) != 0 || b->Read(4, &v) != 0) return false;
    for (int j = 0; j < 10; ++j) r.S32();
    if (!r.Ok()) return false;
  }
  return true;
}

// A pending room code the end of the frame can carry out: nothing, the end of the game, a
// restart, or a room that exists. Any other code would stop every later frame's Update at its
// first stage and skip its Draw, with no room change ever made to clear it.
bool PendingRoomUsable(int32_t code) {
  return code == kRoomNone || code == kRoomEndGame || code == kRoomEndGameAlt || code == kRoomRestart ||
         (code >= 0 && Room_Exists(code));
}

}  // namespace

// ---- Saving ----

void Game_WriteState(IBuffer* buffer) {
  const RunGlobals& g = g_RunGlobals;
  StateWriter w(buffer);
  w.S32(kGameSaveMarker);
  w.S32(g.gameId);
  w.S32(g_CurrentRoomIndex);
  w.S32(g_PendingRoom);
  w.S32(g.transitionKind);
  w.S32(g.score);
  w.Bool(g.showScore);
  w.Bool(g.showScoreSet);
  w.Str(CaptionText(g.captionScore));
  w.S32(g.lives);
  w.Bool(g.showLives);
  w.Str(CaptionText(g.captionLives));
  w.F64(g.health);
  w.Bool(g.showHealth);
  w.Str(CaptionText(g.captionHealth));
  w.S32(g.cursorSprite);
  w.S32(g_DrawCounter);
  w.Bool(g_DrawEventsEnabled);
  Variable_Global_Serialise(buffer);
  CameraState_Write(buffer);
  const int32_t rooms = Run_LiveRoomCount();
  w.S32(rooms);
  w.S32(g_LastInstanceId);
  w.S32(int32_t(g_GameHeader.secondIdCounter));
  for (int32_t i = 0; i < rooms; ++i) {
    CRoom* room = Run_GetLiveRoom(i);
    w.S32(room ? 1 : 0);
    if (room) room->Serialise(buffer);
  }
  VirtualKey_SaveState(buffer);
}

bool Game_SaveToBuffer(int32_t index) {
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return false;
  // A stream that does not fit ends at the first value that does not fit.
  const bool stop = buffer->m_StopAtFirstRefusal, refused = buffer->m_WriteRefused;
  buffer->m_StopAtFirstRefusal = true;
  buffer->m_WriteRefused = false;
  struct Restore {
    IBuffer* b;
    bool stop, refused;
    ~Restore() {
      b->m_StopAtFirstRefusal = stop;
      b->m_WriteRefused = refused;
    }
  } restore{buffer, stop, refused};
  Game_WriteState(buffer);
  if (DebugAllowed()) Debug_LogEvent(2, "Save game");
  return true;
}

bool Game_SaveToFile(const char* name) {
  if (!name) return false;
  const int32_t index = Buffer_Create(kGameSaveFileBuffer, eBufferKind_Grow, 1);
  if (index < 0) return false;
  struct Free {
    int32_t index;
    ~Free() { Buffer_Free(index); }
  } free{index};
  if (!Game_SaveToBuffer(index)) return false;
  // The file layer replaces the file only once the whole stream is on the disk: a failed save
  // (a full disk) keeps the previous one whole, and the game is told on the console.
  if (Buffer_Get(index)->Save(name, 0, -1)) return true;
  char path[2048];
  KV_LOG("game_save failed writing %s\n", LoadSave_MakeSavePath(path, sizeof path, name) == 0 ? path : name);
  return false;
}

// ---- Queueing ----

bool Game_QueueLoadBuffer(int32_t index) {
  if (g_QueuedLoad && g_QueuedFromFile) {
    KV_LOG("WARNING: Load game being ignored due to load game already queued\n");
    return false;
  }
  IBuffer* buffer = Buffer_Get(index);
  IBuffer* copy = buffer ? CopyOf(buffer) : nullptr;
  if (!copy) {
    KV_LOG("WARNING: No buffer available for %d\n", index);
    return false;
  }
  Queue(copy, false);
  return true;
}

void Game_QueueLoadFile(const char* name) {
  if (!name) {
    KV_LOG("WARNING: Game load failed, null filename passed\n");
    return;
  }
  int64_t length = 0;
  uint8_t* bytes = nullptr;
  if (LoadSave_SaveFileExists(name))
    bytes = LoadSave_ReadSaveFile(name, &length);
  else if (LoadSave_BundleFileExists(name))
    bytes = LoadSave_ReadBundleFile(name, &length);
  if (!bytes || length > kBufferMaxSize) {
    KV_FREE(bytes);
    char path[2048];
    LoadSave_MakeSavePath(path, sizeof path, name);
    KV_LOG("WARNING: Game load failed, %s not found\n", path);
    return;
  }
  auto* buffer = new IBuffer(int32_t(length), eBufferKind_Grow, 1);
  if (length > 0) memcpy(buffer->m_pData, bytes, size_t(length));
  buffer->m_UsedSize = int32_t(length);
  KV_FREE(bytes);
  if (g_QueuedLoad && g_QueuedFromFile) {
    KV_LOG("WARNING: Load game being ignored due to load game already queued\n");
    delete buffer;
    return;
  }
  Queue(buffer, true);
}

bool Game_LoadQueued() { return g_QueuedLoad != nullptr; }

void Game_ClearQueuedLoad() {
  delete g_QueuedLoad;
  g_QueuedLoad = nullptr;
  g_QueuedFromFile = false;
}

// ---- Loading ----

bool Game_ReadState(IBuffer* buffer) {
  StateReader r(buffer);
  if (r.S32() != kGameSaveMarker || !r.Ok()) return false;
  RunGlobals& g = g_RunGlobals;
  g.gameId = r.S32();
  g_CurrentRoomIndex = r.S32();
  g_PendingRoom = r.S32();
  g.transitionKind = r.S32();
  g.score = r.S32();
  g.showScore = r.Bool();
  g.showScoreSet = r.Bool();
  SetCaption(&g.captionScore, r.Str());
  g.lives = r.S32();
  g.showLives = r.Bool();
  SetCaption(&g.captionLives, r.Str());
  g.health = r.F64();
  g.showHealth = r.Bool();
  SetCaption(&g.captionHealth, r.Str());
  g.cursorSprite = r.S32();
  g_DrawCounter = r.S32();
  g_DrawEventsEnabled = r.Bool();
  return r.Ok();
}

bool Game_CheckStream(IBuffer* buffer) {
  const int32_t start = buffer->m_Position, phase = buffer->m_AlignPhase;
  StateReader r(buffer);
  bool ok = r.S32() == kGameSaveMarker && r.Ok();
  int32_t current = -1, pending = kRoomNone;
  if (ok) {
    WalkGameFields(r, &current, &pending);
    ok = r.Ok() && PendingRoomUsable(pending) && CheckGlobals(r) && RoomState_CheckCameras(r);
  }
  if (ok) {
    const int32_t rooms = r.S32();
    r.S32(), r.S32();
    ok = r.Ok() && r.CountFits(rooms, 4);
    // The loaded game runs in the current room's slot: an index outside the table or naming an
    // empty slot would leave a game without a room, every instance gone.
    bool currentPresent = false;
    for (int32_t i = 0; ok && i < rooms; ++i) {
      const bool present = r.S32() != 0;
      if (present) ok = RoomState_CheckRoom(r);
      if (i == current) currentPresent = present;
      ok = ok && r.Ok();
    }
    ok = ok && currentPresent;
  }
  ok = ok && CheckInput(r);
  buffer->m_Position = start;
  buffer->m_AlignPhase = phase;
  return ok;
}

bool Game_LoadFromStream(IBuffer* buffer, bool restoreAll) {
  // Nothing of the game changes unless the whole stream can be read.
  if (!Game_CheckStream(buffer)) return false;
  if (!Game_ReadState(buffer)) return false;
  const int32_t current = g_CurrentRoomIndex;
  if (!Variable_Global_DeSerialise(buffer, restoreAll)) return false;
  if (!CameraState_Read(buffer)) return false;

  // The running room gives up its instances; those on UI layers are carried into the room read.
  if (CRoom* room = Run_Room) {
    Run_CollectPersistentInstances(false);
    room->ClearActiveInstances(true);
    room->ClearDeactivatedInstances(true);
  }
  StateReader r(buffer);
  const int32_t count = r.S32();
  g_LastInstanceId = r.S32();
  g_GameHeader.secondIdCounter = uint32_t(r.S32());
  std::vector<CRoom*>& rooms = Run_LiveRooms();
  for (size_t i = size_t(count); i < rooms.size(); ++i) {
    CRoom* extra = rooms[i];
    rooms[i] = nullptr;
    if (Run_Room == extra) Run_Room = nullptr;
    delete extra;
  }
  rooms.resize(size_t(count), nullptr);
  Run_Room = nullptr;
  bool ok = true;
  for (int32_t i = 0; i < count; ++i) {
    if (CRoom* old = rooms[size_t(i)]) {
      rooms[size_t(i)] = nullptr;
      for (CView* v : old->views) v->cameraId = -1;
      delete old;
    }
    if (r.S32() == 0 || !ok) continue;
    auto* room = new CRoom();
    rooms[size_t(i)] = room;
    const bool isCurrent = i == current;
    if (isCurrent) Run_Room = room;  // elements read into the current room start at once
    ok = room->Deserialise(buffer, isCurrent);
  }

  CRoom* room = current >= 0 && current < count ? rooms[size_t(current)] : nullptr;
  Run_Room = room;
  g_RunGlobals.room = current;
  if (room) {
    Room_UpdatePortSize();
    CLayerManager::AddPendingLayers(room);
    Run_PlacePersistentInstances();
    for (CInstance* i = room->m_pActiveFirst; i; i = i->m_pNext) {
      if (Instance_Find(i->m_ID) != i) {
        Instance_AddToTable(i);
        CLayerManager::AddInstance(room, i);
      }
      Collision_AddInstance(i);
    }
    Collision_RebuildTrees(true);
  }
  return VirtualKey_LoadState(buffer) && ok;
}

bool Game_ProcessQueuedLoad() {
  if (!g_QueuedLoad) return false;
  std::unique_ptr<IBuffer> buffer(g_QueuedLoad);
  const bool fromFile = g_QueuedFromFile;
  g_QueuedLoad = nullptr;
  g_QueuedFromFile = false;
  if (buffer->m_Size > 0) buffer->Seek(0, 0);
  // A load from a buffer restores every global; a load from a file keeps the struct, method and
  // accessor globals the game holds now.
  return Game_LoadFromStream(buffer.get(), !fromFile);
}
