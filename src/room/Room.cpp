#include "room/Room.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/RValue.h"
#include "graphics/ImageCodecs.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Camera.h"
#include "room/Room_Layers.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/Run_Frame.h"
#include "runner/Run_Room.h"
#include "runner/Run_Update.h"
#include "physics/Physics.h"
#include "runner/Runner_Form.h"
#include "sequence/SequenceManager.h"
#include "vm/Code_Main.h"
#include "vm/VM_Error.h"

CRoom* Run_Room = nullptr;
namespace {
CRoom* g_pBlankRoom = nullptr;  // the room Room_StartEmpty made
}
bool g_FirstRoomEntered = false;
int32_t g_LastInstanceId = 100000;
int32_t g_InstanceDestroyedCount = 0;
int32_t g_DeferredDestroysPending = 0;

namespace {

// A room's record offsets: bytes 40 to 56 hold lists, 92 and 96 the layer and sequence lists.
constexpr int32_t kBackgrounds = 40, kViews = 44, kInstances = 48, kTiles = 52, kCreationOrder = 56;
constexpr int32_t kPrivateRecordSize = 108;
constexpr int32_t kCreationOrderBlock = 256;

uint32_t ReadWord(const uint8_t* p, int32_t at) {
  uint32_t v;
  memcpy(&v, p + at, 4);
  return v;
}
float ReadFloat(const uint8_t* p, int32_t at) {
  float v;
  memcpy(&v, p + at, 4);
  return v;
}
void WriteWord(uint8_t* p, int32_t at, uint32_t v) { memcpy(p + at, &v, 4); }

// The list an instance is on is told by its on-inactive-list bit, which every link and unlink
// below keeps: set when the instance joins the deactivated list, cleared when it joins the active
// list or leaves either.
constexpr uint32_t kOnInactive = IFLAG_ON_INACTIVE_LIST;

// Whether the instance is linked into the list {first, last} as its neighbours see it: a member's
// previous instance points forward to it (or it is the first), its next points back (or it is the
// last). With the list bit this refuses an instance of the other list or of none, whose unlinking
// would rewrite this list's ends and count.
bool LinkedInto(const CInstance* first, const CInstance* last, const CInstance* i) {
  return (i->m_pPrev ? i->m_pPrev->m_pNext == i : first == i) && (i->m_pNext ? i->m_pNext->m_pPrev == i : last == i);
}

bool OnList(const CInstance* first, const CInstance* i) {
  for (const CInstance* at = first; at; at = at->m_pNext)
    if (at == i) return true;
  return false;
}

void AppendId(IdList& list, int32_t id, int32_t initialCapacity, int32_t growBy) {
  if (list.count == list.capacity) {
    const int32_t capacity = list.capacity ? list.capacity + growBy : (initialCapacity > 0 ? initialCapacity : growBy);
    list.ids = static_cast<int32_t*>(KV_REALLOC(list.ids, size_t(capacity) * sizeof(int32_t)));
    list.capacity = capacity;
  }
  list.ids[list.count++] = id;
}

void FreeIds(IdList& list) {
  KV_FREE(list.ids);
  list = {};
}

void ResetView(CView* v) {
  v->visible = 0;
  v->xview = v->yview = 0;
  v->wview = 640, v->hview = 480;
  v->xport = v->yport = 0;
  v->wport = 640, v->hport = 480;
  v->angle = 0;
  v->hborder = v->vborder = 32;
  v->hspeed = v->vspeed = -1;
  v->object = -1;
  v->cameraId = -1;
}

// The placed-instance array and the records that follow it in one block (rooms that own their
// records).
RoomInstanceArray* NewInstanceArray(int64_t count, bool withRecords) {
  const size_t table = sizeof(int64_t) + size_t(count) * sizeof(RoomInstanceRecord*);
  const size_t size = table + (withRecords ? size_t(count) * sizeof(RoomInstanceRecord) : 0);
  auto* a = static_cast<RoomInstanceArray*>(KV_ALLOC(size));
  a->count = count;
  if (withRecords) {
    auto* records = reinterpret_cast<RoomInstanceRecord*>(reinterpret_cast<uint8_t*>(a) + table);
    for (int64_t i = 0; i < count; ++i) a->items[i] = &records[i];
  }
  return a;
}

// Objects taking part in collision pairs (or already marked so) keep their instances indexed.
void NoteCollisionObject(CInstance* i) {
  for (CObjectType* o = i->m_pObject; o; o = o->m_pParent) {
    if (o->m_Flags & (OBJECT_COLLISION_EVENTS | OBJECT_QUERIED)) {
      i->m_pObject->m_Flags |= OBJECT_QUERIED;
      return;
    }
  }
}

}  // namespace

// ---- Construction ----

CRoom::CRoom() {
  width = 640, height = 480;
  persistent = viewsEnabled = 0;
  caption = nullptr;
  physicsWorld = nullptr;
  instanceCount = 0;
  for (CView*& v : views) {
    v = new CView{};
    v->surfaceId = -1;
    v->cameraId = -1;
  }
  MakeMaps();
  Clear();
  FreeMaps();
  MakeMaps();
}

void CRoom::MakeMaps() {
  if (!m_pLayerMap) m_pLayerMap = new HashMap<int32_t, CLayer*, HashMapIntKey>(8);
  if (!m_pElementMap) m_pElementMap = new HashMap<int32_t, void*, HashMapIntKey>(8);
  if (!m_pInstanceElementMap) m_pInstanceElementMap = new HashMap<int32_t, void*, HashMapIntKey>(8);
}

void CRoom::FreeMaps() {
  delete m_pLayerMap;
  delete m_pElementMap;
  delete m_pInstanceElementMap;
  m_pLayerMap = nullptr;
  m_pElementMap = nullptr;
  m_pInstanceElementMap = nullptr;
}

void CRoom::Clear() {
  m_Speed = 30;
  width = 640, height = 480;
  persistent = viewsEnabled = 0;
  m_ClearPerView = m_ClearDisplay = false;
  for (CView* v : views) ResetView(v);
  KV_FREE(caption);
  caption = nullptr;
  if (m_OwnsRecord) KV_FREE(m_pRecord);
  if (m_OwnsRecord || m_OwnsInstanceRecords) KV_FREE(m_pInstanceRecords);
  m_OwnsInstanceRecords = false;
  m_pRecord = m_pBase = nullptr;
  m_pInstanceRecords = nullptr;
  m_pCreationCode = nullptr;
  ClearActiveInstances(false);
  ClearDeactivatedInstances(false);
  FreeIds(m_CreationOrder);
  CLayerManager::ClearRoomLayers(this);
  if (m_pLayerMap) m_pLayerMap->Clear();
  if (m_pElementMap) m_pElementMap->Clear();
  if (m_pInstanceElementMap) m_pInstanceElementMap->Clear();
  m_pLastElement = nullptr;
  FreeIds(m_SequenceElementIds);
  Collision_RebuildTrees(true);
  Collision_ClearPendingRebuild();
  // After the instances: a world frees the physics objects of the bodies it still holds.
  delete static_cast<CPhysicsWorld*>(physicsWorld);
  physicsWorld = nullptr;
}

CRoom::~CRoom() {
  CRoom* previous = Run_Room;
  Run_Room = this;
  for (CInstance* i = m_pActiveFirst; i; i = i->m_pNext) {
    const uint32_t f = i->m_InstanceFlags;
    if (f & (IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_PERSISTENT | IFLAG_UI_LAYER)) continue;
    i->m_InstanceFlags |= IFLAG_DESTROY_RAN;
    PerformEventInstance(i, i, EVENT_CLEANUP, 0);
  }
  for (CInstance* i = m_pInactiveFirst; i; i = i->m_pNext) {
    const uint32_t f = i->m_InstanceFlags;
    if (f & (IFLAG_MARKED | IFLAG_PERSISTENT | IFLAG_UI_LAYER)) continue;
    i->m_InstanceFlags |= IFLAG_DESTROY_RAN;
    PerformEventInstance(i, i, EVENT_CLEANUP, 0);
  }
  for (int32_t k = 0; k < g_PersistentCount; ++k) {
    CInstance* i = g_PersistentInstances[k];
    RemoveInstance(i, false, !(i->m_InstanceFlags & IFLAG_UI_LAYER), true);
  }
  if (m_OwnsRecord) KV_FREE(m_pRecord);
  if (m_OwnsRecord || m_OwnsInstanceRecords) KV_FREE(m_pInstanceRecords);
  m_OwnsInstanceRecords = false;
  m_pInstanceRecords = nullptr;
  m_pRecord = nullptr;
  KV_FREE(m_pCreationCodeName);
  m_pCreationCodeName = nullptr;
  Clear();
  if (m_OwnsCreationCode) delete m_pCreationCode;
  for (CView*& v : views) {
    delete v;
    v = nullptr;
  }
  FreeMaps();
  FreeIds(m_EffectLayerIds);
  KV_FREE(m_pName);
  if (g_pBlankRoom == this) g_pBlankRoom = nullptr;
  Run_Room = previous == this ? nullptr : previous;
}

// ---- Loading ----

bool CRoom::LoadFromChunk(uint8_t* record, uint8_t* base, uint64_t size) {
  Clear();
  MakeMaps();
  const uint64_t at = uint64_t(record - base);
  auto fits = [&](uint64_t offset, uint64_t n) { return offset <= size && n <= size - offset; };
  if (!fits(at, 40)) {
    WAD_LoadError("Error on load\nRoom record at %llu runs past the file\n", (unsigned long long)at);
    return false;
  }
  const uint32_t flags = ReadWord(record, 36);
  m_RecordVersion = int32_t(flags) >> 16;
  const bool physicsWords = g_GameHeader.version >= 6;
  uint64_t needed = 60;
  if (physicsWords) needed = 92;
  if (m_RecordVersion >= 2) needed = 96;
  if (m_RecordVersion >= 3) needed = ROOM_RECORD_SIZE;
  if (physicsWords && needed < 92) needed = 92;
  if (!fits(at, needed)) {
    WAD_LoadError("Error on load\nRoom record at %llu runs past the file\n", (unsigned long long)at);
    return false;
  }
  auto textOk = [&](uint32_t offset) { return offset < size; };
  const uint32_t name = ReadWord(record, 0), captionText = ReadWord(record, 4);
  if (!textOk(name) || !textOk(captionText)) {
    WAD_LoadError("Error on load\nRoom name or caption outside the file\n");
    return false;
  }
  // Every list the record names must lie inside the file before anything is read from it.
  auto listOk = [&](uint32_t offset, uint64_t entrySize, bool entriesAreOffsets, uint64_t recordSize) {
    if (offset == 0) return true;
    if (!fits(offset, 4)) return false;
    const uint32_t n = ReadWord(base, int32_t(offset));
    if (!fits(uint64_t(offset) + 4, uint64_t(n) * entrySize)) return false;
    if (!entriesAreOffsets) return true;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t e = ReadWord(base + offset + 4, int32_t(4 * k));
      if (e == 0 || !fits(e, recordSize) || e % 4 != 0) return false;
    }
    return true;
  };
  const uint32_t views_ = ReadWord(record, kViews), placed = ReadWord(record, kInstances);
  const uint32_t order = m_RecordVersion >= 4 ? ReadWord(record, kCreationOrder) : 0;
  const uint32_t backgrounds = ReadWord(record, kBackgrounds), tiles = ReadWord(record, kTiles);
  if (!listOk(views_, 4, true, ROOM_VIEW_RECORD_SIZE) || !listOk(placed, 4, true, sizeof(RoomInstanceRecord)) ||
      !listOk(order, 4, false, 0) || !listOk(backgrounds, 4, false, 0) || !listOk(tiles, 4, false, 0)) {
    WAD_LoadError("Error on load\nRoom %s: a list runs past the file\n",
                  name ? reinterpret_cast<const char*>(base + name) : "");
    return false;
  }
  if (backgrounds && ReadWord(base, int32_t(backgrounds)) != 0) {
    RaiseError("Background found");
    return false;
  }
  if (tiles && ReadWord(base, int32_t(tiles)) != 0) {
    RaiseError("Room tiles found\n");
    return false;
  }

  m_pRecord = record;
  m_pBase = base;
  KV_FREE(m_pName);
  m_pName = String_Duplicate(name ? reinterpret_cast<const char*>(base + name) : "");
  caption = captionText ? String_Duplicate(reinterpret_cast<const char*>(base + captionText)) : nullptr;
  width = int32_t(ReadWord(record, 8));
  height = int32_t(ReadWord(record, 12));
  m_Speed = int32_t(ReadWord(record, 16));
  persistent = ReadWord(record, 20) != 0;
  if (g_CodeChunkPresent) {
    KV_FREE(m_pCreationCodeName);
    m_pCreationCodeName = String_Duplicate("");
    const int32_t code = int32_t(ReadWord(record, 32));
    if (code != -1) {
      m_pCreationCode = new CCode(code, 0);
      m_OwnsCreationCode = true;
    }
  }
  viewsEnabled = (flags & 1) != 0;
  m_ClearPerView = (flags & 2) != 0;
  m_ClearDisplay = (flags & 4) == 0;
  if (physicsWords) {
    m_PhysicsEnabled = ReadWord(record, 60) != 0;
    // Gravity is kept in whole units: 9.8 becomes 9. A word that is no number is no gravity,
    // and one past the integers' range is held at its end.
    const auto whole = [](float g) { return g != g ? 0 : int32_t(std::clamp(g, -2147483648.0f, 2147483520.0f)); };
    m_GravityX = whole(ReadFloat(record, 80));
    m_GravityY = whole(ReadFloat(record, 84));
    m_PixelsPerMetre = ReadFloat(record, 88);
    if (m_PhysicsEnabled) {
      auto* world = new CPhysicsWorld(Physics_Truncate(g_GameHeader.fps), m_PixelsPerMetre);
      world->SetGravity(float(m_GravityX), float(m_GravityY));
      physicsWorld = world;
    }
  }
  if (views_) {
    const uint32_t n = ReadWord(base, int32_t(views_));
    // A room has eight view slots: entries beyond them are not read.
    for (uint32_t k = 0; k < n && k < uint32_t(ROOM_VIEW_COUNT); ++k) {
      const uint8_t* v = base + ReadWord(base + views_ + 4, int32_t(4 * k));
      CView* view = views[k];
      view->visible = ReadWord(v, 0) != 0;
      view->xview = float(int32_t(ReadWord(v, 4)));
      view->yview = float(int32_t(ReadWord(v, 8)));
      view->wview = float(int32_t(ReadWord(v, 12)));
      view->hview = float(int32_t(ReadWord(v, 16)));
      // Ports are places on the window, which is no larger than the device's largest texture:
      // words past that are held to it (their sums are taken as ints, and become viewports).
      const int32_t side = Image_LargestSide();
      const auto port = [&](int32_t at) { return std::clamp(int32_t(ReadWord(v, at)), -side, side); };
      view->xport = port(20);
      view->yport = port(24);
      view->wport = port(28);
      view->hport = port(32);
      view->hborder = int32_t(ReadWord(v, 36));
      view->vborder = int32_t(ReadWord(v, 40));
      view->hspeed = int32_t(ReadWord(v, 44));
      view->vspeed = int32_t(ReadWord(v, 48));
      view->object = int32_t(ReadWord(v, 52));
      view->cameraId = CCameraManager::CreateCameraFromView(v);
    }
  }
  const uint32_t placedCount = placed ? ReadWord(base, int32_t(placed)) : 0;
  if (placedCount == 0) {
    WriteWord(record, kInstances, 0);
  } else {
    m_pInstanceRecords = NewInstanceArray(placedCount, false);
    m_OwnsInstanceRecords = true;  // its copies share it; the room of the data file frees it
    for (uint32_t k = 0; k < placedCount; ++k) {
      auto* r = reinterpret_cast<RoomInstanceRecord*>(base + ReadWord(base + placed + 4, int32_t(4 * k)));
      m_pInstanceRecords->items[k] = r;
      r->creationCode = Code_Add(r->creationCode, 0);
      r->preCreateCode = Code_Add(r->preCreateCode, 0);
    }
  }
  if (order) {
    const uint32_t n = ReadWord(base, int32_t(order));
    for (uint32_t k = 0; k < n; ++k)
      AppendId(m_CreationOrder, int32_t(ReadWord(base + order + 4, int32_t(4 * k))), int32_t(n), kCreationOrderBlock);
  }
  if (m_RecordVersion >= 2 && !CLayerManager::LoadRoomLayers(this, ReadWord(record, 92), base, size)) return false;
  if (m_RecordVersion >= 3) SequenceManager::LoadRoomSequences(this, ReadWord(record, 96));
  return true;
}

void CRoom::CreateEmptyRecord() {
  auto* record = static_cast<uint8_t*>(KV_ALLOC(kPrivateRecordSize));
  WriteWord(record, 16, 30);
  WriteWord(record, kInstances, 92);
  WriteWord(record, kTiles, 100);
  m_pRecord = m_pBase = record;
  m_Speed = 30;
}

// ---- Copying ----

void CRoom::CopyFrom(CRoom* source, bool clearFirst, bool createInstances) {
  if (clearFirst) Clear();
  if (!source) return;
  KV_FREE(caption);
  caption = source->caption ? String_Duplicate(source->caption) : nullptr;
  width = source->width, height = source->height;
  m_Speed = source->m_Speed;
  persistent = source->persistent;
  KV_FREE(m_pCreationCodeName);
  m_pCreationCodeName = source->m_pCreationCodeName ? String_Duplicate(source->m_pCreationCodeName) : nullptr;
  m_pCreationCode = source->m_pCreationCode;
  m_PhysicsEnabled = source->m_PhysicsEnabled;
  m_GravityX = source->m_GravityX, m_GravityY = source->m_GravityY;
  m_PixelsPerMetre = source->m_PixelsPerMetre;
  if (source->physicsWorld) {
    delete static_cast<CPhysicsWorld*>(physicsWorld);
    physicsWorld = new CPhysicsWorld(*static_cast<const CPhysicsWorld*>(source->physicsWorld));
  }
  viewsEnabled = source->viewsEnabled;
  m_ClearPerView = source->m_ClearPerView;
  m_ClearDisplay = source->m_ClearDisplay;
  if (!m_pName && source->m_pName) m_pName = String_Duplicate(source->m_pName);
  for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k) {
    const int32_t surface = views[k]->surfaceId;
    *views[k] = *source->views[k];
    views[k]->surfaceId = surface;
    views[k]->cameraId = CCameraManager::CloneCamera(source->views[k]->cameraId);
  }
  CLayerManager::CopyRoomLayers(this, source);
  if (m_OwnsRecord) {
    if (m_pRecord == source->m_pRecord) m_pRecord = nullptr;  // never free what the source holds
    KV_FREE(m_pRecord);
    KV_FREE(m_pInstanceRecords);
    m_pRecord = static_cast<uint8_t*>(KV_ALLOC(kPrivateRecordSize));
    WriteWord(m_pRecord, kInstances, 92);
    WriteWord(m_pRecord, kTiles, 100);
    WriteWord(m_pRecord, 16, uint32_t(source->m_Speed));
    m_pBase = m_pRecord;
    m_pInstanceRecords = nullptr;
    const int64_t n = source->RecordCount();
    if (n > 0) {
      m_pInstanceRecords = NewInstanceArray(n, true);
      for (int64_t i = 0; i < n; ++i) *m_pInstanceRecords->items[i] = *source->m_pInstanceRecords->items[i];
    }
  } else {
    m_pRecord = source->m_pRecord;
    m_pBase = source->m_pBase;
    if (m_OwnsInstanceRecords) KV_FREE(m_pInstanceRecords);
    m_OwnsInstanceRecords = false;
    m_pInstanceRecords = source->m_pInstanceRecords;
  }
  const bool sourceIsFirst = Room_IsFirstRoom(source);
  if (source->m_CreationOrder.count > 0 && !g_FirstRoomEntered && sourceIsFirst) {
    for (int32_t k = 0; k < source->m_CreationOrder.count; ++k)
      AppendId(m_CreationOrder, source->m_CreationOrder.ids[k], source->m_CreationOrder.count, kCreationOrderBlock);
  }
  if (createInstances && source->m_pRecord && source->m_pInstanceRecords) {
    const bool fileOrder = !g_FirstRoomEntered && sourceIsFirst;
    const int64_t n = source->m_pInstanceRecords->count;
    for (int64_t k = 0; k < n; ++k) {
      const RoomInstanceRecord& r = *source->m_pInstanceRecords->items[k];
      if (r.objectIndex < 0 || Run_IsPersistentId(r.id)) continue;
      auto* i = new CInstance(r.id, r.objectIndex, true, float(r.x), float(r.y));
      i->m_pCreationCode = Code_Get(r.creationCode);
      i->m_pPreCreationCode = Code_Get(r.preCreateCode);
      g_InstanceServices.setImageXScale(i, r.xScale);
      g_InstanceServices.setImageYScale(i, r.yScale);
      i->m_ImageSpeed = r.imageSpeed;
      i->m_ImageIndex = float(r.imageIndex);
      i->m_ImageBlend = r.colour & 0xFFFFFF;
      i->m_ImageAlpha = float(r.colour >> 24) / 255.0f;
      const bool plain = r.xScale == 1 && r.yScale == 1 && i->m_ImageBlend == 0xFFFFFF && r.angle == 0 &&
                         i->m_ImageAlpha == 1;
      i->m_InstanceFlags = plain ? (i->m_InstanceFlags | IFLAG_NO_TRANSFORM) : (i->m_InstanceFlags & ~uint32_t(IFLAG_NO_TRANSFORM));
      g_InstanceServices.setImageAngle(i, r.angle);
      i->CreatePhysicsObject(this);
      CLayerManager::AddInstanceToLayer(this, CLayerManager::GetLayerForInstanceId(this, i->m_ID), i);
      GC_AddRoot(i);
      LinkInstance(i, false, false);
      Instance_AddToTable(i);
      Collision_AddInstance(i);
      if (!fileOrder) AppendCreationOrder(i->m_ID, int32_t(n));
    }
  }
  if (Room_IsFirstRoom(this)) g_FirstRoomEntered = true;
  // Live instances of the source (a room duplicated while it runs) are copied, ids and all.
  for (int pass = 0; pass < 2; ++pass) {
    for (CInstance* s = pass ? source->m_pInactiveFirst : source->m_pActiveFirst; s; s = s->m_pNext) {
      auto* i = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
      i->CopyFrom(s, true);
      GC_AddRoot(i);
      LinkInstance(i, pass == 1, false);
      Instance_AddToTable(i);
    }
  }
}

void CRoom::AppendCreationOrder(int32_t id, int32_t initialCapacity) {
  AppendId(m_CreationOrder, id, initialCapacity > 0 ? initialCapacity : kCreationOrderBlock, kCreationOrderBlock);
}

int32_t CRoom::AddInstanceRecord(int32_t objectIndex, float x, float y) {
  const int64_t n = RecordCount();
  RoomInstanceArray* grown = NewInstanceArray(n + 1, true);
  for (int64_t i = 0; i < n; ++i) *grown->items[i] = *m_pInstanceRecords->items[i];
  // An array shared with the room it was copied from is that room's to free.
  if (m_OwnsRecord || m_OwnsInstanceRecords) KV_FREE(m_pInstanceRecords);
  m_pInstanceRecords = grown;
  m_OwnsInstanceRecords = true;
  const int32_t id = ++g_LastInstanceId;
  // Code index -1 names no code: a record made at run time has neither creation nor pre-create
  // code (index 0 would be whichever placed instance's code was loaded first).
  *grown->items[n] = {int32_t(x), int32_t(y), objectIndex, id, -1, 1.0f, 1.0f, 1.0f, 0, 0xFFFFFFFFu, 0.0f, -1};
  if (!g_FirstRoomEntered && Room_IsFirstRoom(this)) AppendId(m_CreationOrder, id, kCreationOrderBlock, kCreationOrderBlock);
  return id;
}

void CRoom::ClearInstanceRecords() {
  if (m_OwnsRecord || m_OwnsInstanceRecords) KV_FREE(m_pInstanceRecords);
  m_OwnsInstanceRecords = false;
  m_pInstanceRecords = nullptr;
}

// ---- Instances entering ----

void CRoom::JoinRoom(CInstance* i) {
  GC_AddRoot(i);
  LinkInstance(i, false, false);
  Instance_AddToTable(i);
  CLayerManager::AddInstance(this, i);
  if (i->m_pObject) NoteCollisionObject(i);
  Collision_AddInstance(i);
}

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y) {
  auto* i = new CInstance(++g_LastInstanceId, objectIndex, true, x, y);
  i->CreatePhysicsObject(this);
  JoinRoom(i);
  return i;
}

CInstance* CRoom::CreateInstanceDepth(int32_t depth, int32_t objectIndex, float x, float y) {
  auto* i = new CInstance(++g_LastInstanceId, objectIndex, true, x, y);
  i->CreatePhysicsObject(this);
  i->m_Depth = float(depth);
  JoinRoom(i);
  return i;
}

CInstance* CRoom::CreateInstanceLayer(CLayer* layer, int32_t objectIndex, float x, float y) {
  if (!layer) return nullptr;
  auto* i = new CInstance(++g_LastInstanceId, objectIndex, true, x, y);
  i->CreatePhysicsObject(this);
  i->m_Depth = float(layer->m_Depth);
  GC_AddRoot(i);
  LinkInstance(i, false, false);
  Instance_AddToTable(i);
  CLayerManager::AddInstanceToLayer(this, layer, i);
  if (i->m_pObject) NoteCollisionObject(i);
  Collision_AddInstance(i);
  return i;
}

CInstance* CRoom::AddInstance(CInstance* instance) {
  JoinRoom(instance);
  return instance;
}

void CRoom::PlaceCarriedInstance(CInstance* i, CLayer* layer) {
  // At the head, so that what the game carried runs first in Room Start, Room End, Game End and
  // with (all); a deactivated one goes back on the deactivated list, where its list bit says it is.
  GC_AddRoot(i);
  LinkInstance(i, (i->m_InstanceFlags & IFLAG_DEACTIVATED) != 0, true);
  Instance_AddToTable(i);
  // A UI-layer instance belongs to its UI layer, which places it; any other takes the layer its
  // name was carried to (its depth's layer when it had none).
  if (!(i->m_InstanceFlags & IFLAG_UI_LAYER)) {
    // The room's own element for this id (the room places it itself when the carried instance
    // started here) goes when it lies on another layer than the one the instance goes to.
    if (void** found = m_pInstanceElementMap ? m_pInstanceElementMap->Find(i->m_ID) : nullptr) {
      CLayer* holder = static_cast<CLayerElementBase*>(*found)->m_pLayer;
      if (holder && holder != layer) CLayerManager::RemoveInstanceElementById(this, holder, i->m_ID);
    }
    i->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER);
    i->m_LayerID = layer ? layer->m_ID : -1;
    CLayerManager::AddInstance(this, i);
  }
  if (i->m_pObject) NoteCollisionObject(i);
  Collision_AddInstance(i);
}

// ---- Instances leaving ----

bool CRoom::HasInstance(const CInstance* instance) const {
  return OnList(m_pActiveFirst, instance) || OnList(m_pInactiveFirst, instance);
}

void CRoom::LinkInstance(CInstance* i, bool deactivatedList, bool atHead) {
  CInstance*& first = deactivatedList ? m_pInactiveFirst : m_pActiveFirst;
  CInstance*& last = deactivatedList ? m_pInactiveLast : m_pActiveLast;
  if (atHead) {
    i->m_pPrev = nullptr;
    i->m_pNext = first;
    (first ? first->m_pPrev : last) = i;
    first = i;
  } else {
    i->m_pNext = nullptr;
    i->m_pPrev = last;
    (last ? last->m_pNext : first) = i;
    last = i;
  }
  ++(deactivatedList ? m_InactiveCount : instanceCount);
  if (!deactivatedList) ++m_ActiveChanges;
  i->m_InstanceFlags = deactivatedList ? (i->m_InstanceFlags | kOnInactive) : (i->m_InstanceFlags & ~kOnInactive);
}

bool CRoom::UnlinkInstance(CInstance* i, bool deactivatedList) {
  CInstance*& first = deactivatedList ? m_pInactiveFirst : m_pActiveFirst;
  CInstance*& last = deactivatedList ? m_pInactiveLast : m_pActiveLast;
  if (bool(i->m_InstanceFlags & kOnInactive) != deactivatedList || !LinkedInto(first, last, i)) return false;
  (i->m_pPrev ? i->m_pPrev->m_pNext : first) = i->m_pNext;
  (i->m_pNext ? i->m_pNext->m_pPrev : last) = i->m_pPrev;
  i->m_pNext = i->m_pPrev = nullptr;
  --(deactivatedList ? m_InactiveCount : instanceCount);
  if (!deactivatedList) ++m_ActiveChanges;
  i->m_InstanceFlags &= ~kOnInactive;
  return true;
}

void CRoom::RemoveInstance(CInstance* i, bool release, bool fromLayer, bool checkMembership) {
  // The list is the one the instance is on: an instance deactivated in this step stays on the
  // active list until the flush moves it.
  const bool inactive = i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST;
  if (checkMembership && !OnList(inactive ? m_pInactiveFirst : m_pActiveFirst, i)) return;
  if (release || fromLayer) CLayerManager::RemoveInstance(this, i);
  Instance_RemoveFromTable(i);
  CObjectType* object = i->m_pObject;
  i->Unlink();
  if (release) {
    // A released instance is freed by the collector later, perhaps after the object types:
    // it keeps no link to its object.
    i->m_pObject = nullptr;
    GC_RemoveRoot(i);
  } else {
    i->m_pObject = object;  // a detached instance keeps its object for the next room
  }
  // Forgetting the instance's pending changes may already have taken it off its list: then the
  // checked unlink finds it on none and changes nothing.
  UnlinkInstance(i, inactive);
}

void CRoom::DetachInstance(CInstance* i, bool fromLayer) {
  RemoveInstance(i, false, fromLayer && !(i->m_InstanceFlags & IFLAG_UI_LAYER), true);
}

void CRoom::RemoveInstanceFromLists(CInstance* i) {
  if (UnlinkInstance(i, true) || UnlinkInstance(i, false)) GC_RemoveRoot(i);
}

void CRoom::ClearActiveInstances(bool keep) {
  for (CInstance* i = m_pActiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (!(keep && (i->m_InstanceFlags & IFLAG_UI_LAYER))) {
      CLayerManager::RemoveInstance(this, i);
      Instance_RemoveFromTable(i);
      UnlinkInstance(i, false);
      i->Unlink();  // also the frame's pending lists
      i->m_pObject = nullptr;
      GC_RemoveRoot(i);
    }
    i = next;
  }
}

void CRoom::ClearDeactivatedInstances(bool keep) {
  for (CInstance* i = m_pInactiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (!(keep && (i->m_InstanceFlags & IFLAG_UI_LAYER))) {
      CLayerManager::RemoveInstance(this, i);
      Instance_RemoveFromTable(i);
      UnlinkInstance(i, true);
      i->Unlink();
      i->m_pObject = nullptr;
      GC_RemoveRoot(i);
    }
    i = next;
  }
}

void CRoom::CleanUpPersistentInstances() {
  for (CInstance* i = m_pActiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->m_InstanceFlags & IFLAG_PERSISTENT) PerformEventInstance(i, i, EVENT_CLEANUP, 0);
    i = next;
  }
}

// ---- Per-frame passes ----

void CRoom::ProcessDeferredDestroys(bool rollbackFrame) {
  const int64_t frame = rollbackFrame ? Run_GetRollbackFrame() + 1 : Run_GetRollbackSyncFrame();
  for (CInstance* i = m_pActiveFirst; i && g_DeferredDestroysPending > 0;) {
    CInstance* next = i->m_pNext;
    if ((i->m_InstanceFlags & IFLAG_DESTROY_PENDING) && i->m_DeferredDestroyFrame < frame) {
      i->m_InstanceFlags &= ~uint32_t(IFLAG_DESTROY_PENDING);
      if (i->m_InstanceFlags & IFLAG_DEFERRED_DESTROY_EVENT) {
        Instance_Destroy(i);
      } else {
        PerformEventInstance(i, i, EVENT_CLEANUP, 0);
        i->m_InstanceFlags |= IFLAG_MARKED;
        ++g_InstanceDestroyedCount;
      }
      --g_DeferredDestroysPending;
    }
    i = next;
  }
  const bool bulk = g_InstanceDestroyedCount >= 251;
  if (bulk) Collision_BeginBulkRemoval();
  for (CInstance** first : {&m_pActiveFirst, &m_pInactiveFirst}) {
    for (CInstance* i = *first; i && g_InstanceDestroyedCount > 0;) {
      CInstance* next = i->m_pNext;
      if (i->m_InstanceFlags & IFLAG_MARKED) {
        RemoveInstance(i, true, true, false);
        --g_InstanceDestroyedCount;
      }
      i = next;
    }
  }
  if (bulk) Collision_RebuildTrees(false);
  g_InstanceDestroyedCount = 0;
}

void CRoom::ProcessActivations() {
  for (CInstance* i = m_pInactiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (!(i->m_InstanceFlags & IFLAG_DEACTIVATED)) {
      UnlinkInstance(i, true);
      LinkInstance(i, false, false);
      if (i->m_pObject) i->m_pObject->AddInstance(i);
      CLayerManager::RepositionInstanceElement(this, i);
    }
    i = next;
  }
  for (CInstance* i = m_pActiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (i->m_InstanceFlags & IFLAG_DEACTIVATED) {
      UnlinkInstance(i, false);
      LinkInstance(i, true, false);
      if (i->m_pObject) i->m_pObject->RemoveInstance(i);
      CLayerManager::RepositionInstanceElement(this, i);
    }
    i = next;
  }
}

// ---- Rooms without a data file ----

void Room_StartEmpty(int32_t) {
  if (g_pBlankRoom) Room_EndCurrent();
  g_pBlankRoom = new CRoom();
  Run_Room = g_pBlankRoom;
}

void Room_EndCurrent() {
  if (g_pBlankRoom && Run_Room == g_pBlankRoom) {
    CRoom* room = g_pBlankRoom;
    g_pBlankRoom = nullptr;
    delete room;
  }
  Run_Room = nullptr;
}
