// Particle systems: the id table, creation and destruction, placement on layers and depths, what
// room changes do to systems, and the start-up and shutdown of the particle engine.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RealToInt.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "particles/Particle_Effects.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_Layers.h"

namespace {

// Ids the engine hands out index the direct part; ids from room data live in the sorted part.
struct SystemTable {
  // The id is the index. A destroyed system leaves a null here, which a later creation fills, so
  // an id can come to name another system.
  std::vector<CParticleSystem*> direct;
  CParticleSystem** sorted = nullptr;
  int32_t sortedCount = 0;
  // Size of the first allocation. It doubles when the array is full and halves when a quarter or
  // less is used, but does not go below 2.
  int32_t sortedCapacity = 2;
  // The last system found in the sorted part. RemoveFromTable drops it before the record is freed,
  // or Get would read freed memory.
  CParticleSystem* cache = nullptr;
} g_Table;

int32_t g_EmitterCount = 0;  // emitters in use, all systems
// The strings come from strdup and are released with free, not KV_FREE. Table positions must not
// shift between the two calls, or a name would go to another system.
std::vector<char*> g_LayerNames;  // per table position, between room end and room start
std::vector<int32_t> g_PendingDepths;

void SetIdentity(Matrix* m) { Matrix_Identity(m); }

// Leaves the id, element, emitters and destroyAtRoomEnd as they are, so Clear can run on a live
// system without losing its place in the table or its lifetime.
void SetDefaults(CParticleSystem* s) {
  s->assetIndex = -1;
  s->oldToNew = true;
  s->depth = 0;
  s->xorigin = s->yorigin = 0;
  s->x = s->y = 0;
  s->automaticUpdate = s->automaticDraw = true;
  s->colour = 0xFFFFFF;
  s->alpha = 1;
  s->angle = 0;
  s->globalSpace = false;
  SetIdentity(&s->matrix);
}

// Ids from 8388608 (2 to the 23rd) up belong to the sorted part. Through the unsigned cast a
// negative id also answers true, so callers must rule negatives out themselves.
bool IsSortedId(int32_t id) { return (uint32_t(id) >> 23) != 0; }

// First sorted entry whose id is not smaller than id.
int32_t LowerBound(int32_t id) {
  int32_t lo = 0, hi = g_Table.sortedCount;
  // Entries before lo are smaller than id and those from hi on are not. With sorted ids 10000000,
  // 20000000 and 30000000, asking for 20000000 gives 1, 25000000 gives 2 and 40000000 gives 3, the
  // count. A lookup must therefore check both the bound and the id found.
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (g_Table.sorted[mid]->id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

void SortedInsert(CParticleSystem* s) {
  SystemTable& t = g_Table;
  if (!t.sorted) t.sorted = static_cast<CParticleSystem**>(KV_ALLOC(sizeof(CParticleSystem*) * size_t(t.sortedCapacity)));
  // Grow before moving, because the memmove below writes one entry past the present end.
  if (t.sortedCount == t.sortedCapacity) {
    t.sortedCapacity *= 2;
    t.sorted = static_cast<CParticleSystem**>(
        KV_REALLOC(t.sorted, sizeof(CParticleSystem*) * size_t(t.sortedCapacity)));
  }
  const int32_t at = LowerBound(s->id);
  memmove(t.sorted + at + 1, t.sorted + at, sizeof(CParticleSystem*) * size_t(t.sortedCount - at));
  t.sorted[at] = s;
  ++t.sortedCount;
}

// Leaves the system with an empty list, so it can be called again. Emitters not in use are freed
// too, but the shared count covers just those in use.
void DestroyEmittersOf(CParticleSystem* s) {
  for (int32_t i = 0; i < s->emitterCount; ++i) {
    CParticleEmitter* e = s->emitters[i];
    if (!e) continue;
    if (e->inUse) --g_EmitterCount;
    ParticleEmitter_Free(e);
  }
  KV_FREE(s->emitters);
  s->emitters = nullptr;
  s->emitterCount = 0;
}

// Frees the record itself, never looking it up by id: it may be out of the table already.
void FreeSystemRecord(CParticleSystem* s) {
  DestroyEmittersOf(s);
  delete s;
}

// Takes a system out of the table and frees it.
void RemoveFromTable(CParticleSystem* s) {
  SystemTable& t = g_Table;
  // A direct slot stays as a null so that the ids behind it keep their index; the sorted part
  // closes its gap instead.
  if (!IsSortedId(s->id)) {
    t.direct[size_t(s->id)] = nullptr;
    FreeSystemRecord(s);
    return;
  }
  if (t.cache == s) t.cache = nullptr;
  // Search before freeing: LowerBound reads ids through the pointers, this one's included.
  const int32_t at = LowerBound(s->id);
  FreeSystemRecord(s);
  memmove(t.sorted + at, t.sorted + at + 1, sizeof(CParticleSystem*) * size_t(t.sortedCount - at - 1));
  --t.sortedCount;
  // With capacity 16 and 4 entries left it goes to 8, which leaves room before the next doubling.
  // An empty table keeps its array.
  if (t.sortedCount != 0 && t.sortedCount <= t.sortedCapacity / 4) {
    t.sortedCapacity /= 2;
    t.sorted = static_cast<CParticleSystem**>(
        KV_REALLOC(t.sorted, sizeof(CParticleSystem*) * size_t(t.sortedCapacity)));
  }
}

// Looks in the running room. The kind is compared before the cast, since the id alone does not
// prove what sort of element it names.
CLayerParticleElement* ElementOf(const CParticleSystem* s, CLayer** layer = nullptr) {
  if (layer) *layer = nullptr;
  if (!Run_Room || s->elementId == -1) return nullptr;
  CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, s->elementId, layer);
  return e && (e->m_Kind & 0xFFFF) == eLayerElementType_ParticleSystem ? static_cast<CLayerParticleElement*>(e)
                                                                        : nullptr;
}

// Leaves elementId as it was: callers go on to set it anew or to free the record.
void RemoveElementOf(CParticleSystem* s) {
  if (Run_Room && s->elementId != -1) CLayerManager::RemoveElement(Run_Room, s->elementId, true, false, false);
}

// A fresh element carrying the system, added at the depth in the current room; its id or -1.
int32_t AddElementAtDepth(CParticleSystem* s, int32_t depth) {
  CLayerParticleElement* e = CLayerManager::AllocParticleSystemElement();
  e->m_SystemID = s->id;
  const int32_t id = CLayerManager::AddNewElementAtDepth(Run_Room, depth, e, true, true);
  if (id == -1) LayerPools_GiveElement(e);
  return id;
}

// Destroys every system, staying on a position after removing a sorted one (the later entries
// move down into it).
void DestroyAllSystems() {
  // The number of visits is fixed at the start, while pos moves only past direct slots. With three
  // direct slots and sorted systems C and D there are five visits: C goes from position 3, D moves
  // down into 3 and goes on the last one.
  const int32_t positions = ParticleSystem_SlotCount();
  for (int32_t visit = 0, pos = 0; visit < positions; ++visit) {
    CParticleSystem* s = ParticleSystem_AtPosition(pos);
    if (!s) {
      ++pos;
      continue;
    }
    const bool sorted = IsSortedId(s->id);
    ParticleSystem_Destroy(s->id);
    if (!sorted) ++pos;
  }
}

// Frees records without looking at their elements, so DestroyAllSystems runs first to take those
// out of the room. Afterwards ids start from 0 again.
void ClearTable() {
  SystemTable& t = g_Table;
  for (CParticleSystem* s : t.direct)
    if (s) FreeSystemRecord(s);
  for (int32_t i = 0; i < t.sortedCount; ++i) FreeSystemRecord(t.sorted[i]);
  t.direct.clear();
  t.direct.shrink_to_fit();
  KV_FREE(t.sorted);
  t.sorted = nullptr;
  t.sortedCount = 0;
  t.sortedCapacity = 2;
  t.cache = nullptr;
}

void FreeNames() {
  for (char* n : g_LayerNames) free(n);
  g_LayerNames.clear();
  g_LayerNames.shrink_to_fit();
}

}  // namespace

// ---- Table ----

CParticleSystem* ParticleSystem_Get(int32_t id) {
  if (id < 0) return nullptr;
  SystemTable& t = g_Table;
  if (!IsSortedId(id)) return size_t(id) < t.direct.size() ? t.direct[size_t(id)] : nullptr;
  if (t.cache && t.cache->id == id) return t.cache;
  const int32_t at = LowerBound(id);
  // For an absent id LowerBound gives the next larger entry or the end, so the id is compared
  // before it is cached.
  if (at < t.sortedCount && t.sorted[at]->id == id) return t.cache = t.sorted[at];
  return nullptr;
}
bool ParticleSystem_Exists(int32_t id) { return ParticleSystem_Get(id) != nullptr; }
// Counts empty direct slots too, so it bounds the positions and can be larger than the number of
// live systems.
int32_t ParticleSystem_SlotCount() { return int32_t(g_Table.direct.size()) + g_Table.sortedCount; }
int32_t ParticleSystem_SortedCapacity() { return g_Table.sortedCapacity; }

// Direct slots come first, then the sorted part: with 3 direct slots, position 4 is sorted[1].
// Null means an empty slot or a position outside the table.
CParticleSystem* ParticleSystem_AtPosition(int32_t p) {
  const int32_t direct = int32_t(g_Table.direct.size());
  if (p < 0) return nullptr;
  if (p < direct) return g_Table.direct[size_t(p)];
  return p - direct < g_Table.sortedCount ? g_Table.sorted[p - direct] : nullptr;
}

int32_t ParticleSystem_GetStats(int32_t* highest, int32_t* size) {
  const int32_t positions = ParticleSystem_SlotCount();
  int32_t live = 0, last = -1;
  for (int32_t p = 0; p < positions; ++p)
    if (ParticleSystem_AtPosition(p)) {
      ++live;
      last = p;
    }
  if (highest) *highest = last;
  if (size) *size = positions;
  return live;
}

int32_t ParticleEmitter_Count() { return g_EmitterCount; }
void ParticleEmitter_CountChange(int32_t delta) { g_EmitterCount += delta; }

// ---- Creation and destruction ----

int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t requestedId) {
  CLayerParticleElement* e = CLayerManager::AllocParticleSystemElement();
  // Without a layer the element goes to depth 0. If the room refuses it the system is still made,
  // but without an element.
  if (layerId == -1) {
    if (CLayerManager::AddNewElementAtDepth(Run_Room, 0, e, true, true) == -1) {
      LayerPools_GiveElement(e);
      e = nullptr;
    }
  } else {
    CRoom* target = CLayerManager::GetTargetRoomObj();
    CLayer* layer = target ? CLayerManager::GetLayerFromID(target, layerId) : nullptr;
    // A layer that does not exist makes the whole call fail: no system is created.
    if (!layer) {
      LayerPools_GiveElement(e);
      return -1;
    }
    // When another room is the target, the layer serves just to check the id; the element still
    // goes into the running room, at depth 0.
    if (target == Run_Room) {
      if (CLayerManager::AddNewElement(target, layer, e, true) == -1) {
        CLayerManager::RemoveElement(target, e->m_ID, false, false, false);
        return -1;
      }
    } else if (CLayerManager::AddNewElementAtDepth(Run_Room, 0, e, true, true) == -1) {
      LayerPools_GiveElement(e);
      e = nullptr;
    }
  }
  return ParticleSystem_CreateWithElement(layerId, persistent, e, requestedId);
}

// Puts the system in the table first, then resets it, then ties system and element to each other.
// Clear finds the system by id, so the table entry has to exist before it is called.
int32_t ParticleSystem_CreateWithElement(int32_t layerId, bool persistent, CLayerParticleElement* element,
                                         int32_t requestedId) {
  SystemTable& t = g_Table;
  auto* s = new CParticleSystem{};
  // An explicit id must be one the sorted part serves and not yet in use; anything else (room
  // data can carry it) gets a new engine id, which the element then carries.
  if (requestedId != -1 && IsSortedId(requestedId) && requestedId > 0 && !ParticleSystem_Get(requestedId)) {
    s->id = requestedId;
    SortedInsert(s);
  } else {
    size_t slot = 0;
    while (slot < t.direct.size() && t.direct[slot]) ++slot;
    if (slot == t.direct.size()) t.direct.push_back(nullptr);
    s->id = int32_t(slot);
    t.direct[slot] = s;
  }
  s->elementId = -1;
  ParticleSystem_Clear(s->id, false);
  if (element) {
    element->m_SystemID = s->id;
    s->elementId = element->m_ID;
  }
  s->destroyAtRoomEnd = !persistent;
  // Read after Clear, which sets the depth to 0.
  if (layerId != -1 && element && element->m_pLayer) s->depth = float(element->m_pLayer->m_Depth);
  return s->id;
}

// Drops the emitters with their particles and restores the defaults; with rehome the element also
// follows the depth back to 0. Whether the system outlives the room is left unchanged.
void ParticleSystem_Clear(int32_t id, bool rehome) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  ParticleSystem_DestroyEmitters(id);
  SetDefaults(s);
  if (!rehome) return;
  CLayer* layer = nullptr;
  ElementOf(s, &layer);
  if (layer && layer->m_Depth == 0) return;
  RemoveElementOf(s);
  s->elementId = AddElementAtDepth(s, 0);
}

// The element is removed while the record still holds its id; the record itself goes last.
void ParticleSystem_Destroy(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  ParticleSystem_Clear(id, false);
  RemoveElementOf(s);
  RemoveFromTable(s);
}

void ParticleSystem_ClearParticles(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  for (int32_t i = 0; i < s->emitterCount; ++i) {
    CParticleEmitter* e = s->emitters[i];
    if (!e) continue;
    // Runs to capacity, not count, because records past the live ones stay allocated after their
    // particles die.
    for (int32_t k = 0; k < e->capacity; ++k) delete e->particles[k];
    KV_FREE(e->particles);
    e->particles = nullptr;
    e->capacity = e->count = 0;
  }
}

void ParticleSystem_DestroyEmitters(int32_t id) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) DestroyEmittersOf(s);
}

int32_t ParticleSystem_ParticleCount(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return 0;
  int32_t n = 0;
  for (int32_t i = 0; i < s->emitterCount; ++i)
    if (s->emitters[i]) n += s->emitters[i]->count;
  return n;
}

// ---- Layers and depth ----

int32_t ParticleSystem_GetLayer(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return -1;
  CLayer* layer = nullptr;
  ElementOf(s, &layer);
  return layer ? layer->m_ID : -1;
}

// The old element goes first, so the system is not left with two. On success it takes over the
// layer's depth.
void ParticleSystem_SetLayer(int32_t id, int32_t layerId) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  RemoveElementOf(s);
  s->elementId = -1;
  CLayerParticleElement* e = CLayerManager::AllocParticleSystemElement();
  e->m_SystemID = id;
  CRoom* target = CLayerManager::GetTargetRoomObj();
  CLayer* layer = target ? CLayerManager::GetLayerFromID(target, layerId) : nullptr;
  if (!layer || target != Run_Room) {
    LayerPools_GiveElement(e);  // left without an element until a layer or depth is given
    return;
  }
  const int32_t added = CLayerManager::AddNewElement(target, layer, e, true);
  if (added != -1) {
    s->elementId = added;
    s->depth = float(layer->m_Depth);
    return;
  }
  CLayerManager::RemoveElement(target, e->m_ID, false, false, false);
  s->elementId = AddElementAtDepth(s, Real_ToInt32(s->depth));
}

// Queues the id, not the depth: with depth 5 and then 9 set before a flush, the element moves
// once, to 9.
void ParticleSystem_QueueDepth(int32_t id) {
  for (int32_t queued : g_PendingDepths)
    if (queued == id) return;
  g_PendingDepths.push_back(id);
}
void ParticleSystem_FlushDepths() {
  // Moving an element may run code that queues again: take the list first.
  std::vector<int32_t> ids;
  ids.swap(g_PendingDepths);
  for (int32_t id : ids) ParticleSystem_ApplyDepth(id);
}
int32_t ParticleSystem_PendingDepthCount() { return int32_t(g_PendingDepths.size()); }

void ParticleSystem_Depth(int32_t id, float depth) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  s->depth = depth;
  ParticleSystem_QueueDepth(id);
}

// Replaces the element instead of moving it, so elementId changes. An id whose system is gone by
// the time of the flush is skipped.
void ParticleSystem_ApplyDepth(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  RemoveElementOf(s);
  s->elementId = AddElementAtDepth(s, Real_ToInt32(s->depth));
}

// ---- Settings ----

void ParticleSystem_Position(int32_t id, float x, float y) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) {
    s->x = x;
    s->y = y;
  }
}
void ParticleSystem_Angle(int32_t id, float angle) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) s->angle = angle;
}
void ParticleSystem_Colour(int32_t id, int32_t colour, float alpha) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) {
    s->colour = colour;
    s->alpha = alpha;
  }
}
void ParticleSystem_DrawOrder(int32_t id, bool oldToNew) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) s->oldToNew = oldToNew;
}
void ParticleSystem_GlobalSpace(int32_t id, bool on) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) s->globalSpace = on;
}
void ParticleSystem_AutomaticUpdate(int32_t id, bool on) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) s->automaticUpdate = on;
}
void ParticleSystem_AutomaticDraw(int32_t id, bool on) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) s->automaticDraw = on;
}
// Holds until the system's next update, which rebuilds the matrix from position, angle and
// element.
void ParticleSystem_SetMatrix(int32_t id, const float m[16]) {
  if (CParticleSystem* s = ParticleSystem_Get(id)) memcpy(s->matrix.m, m, sizeof s->matrix.m);
}

// ---- Room changes ----

void ParticleSystem_RoomEnd() {
  const int32_t positions = ParticleSystem_SlotCount();
  // Names past the new size would be lost by the resize, so free them first.
  for (size_t k = size_t(positions); k < g_LayerNames.size(); ++k) free(g_LayerNames[k]);
  g_LayerNames.resize(size_t(positions), nullptr);
  for (int32_t visit = 0, pos = 0; visit < positions; ++visit) {
    CParticleSystem* s = ParticleSystem_AtPosition(pos);
    if (!s) {
      ++pos;
      continue;
    }
    CLayer* layer = nullptr;
    CLayerParticleElement* e = ElementOf(s, &layer);
    if (s->destroyAtRoomEnd) {
      // An element of the room's own layers stays with the room; only the system goes.
      if (e && layer && !layer->m_Dynamic) {
        // With elementId at -1 the removal inside Destroy leaves this element alone.
        e->m_SystemID = -1;
        s->elementId = -1;
      }
      // A sorted system that moves down into this position must not inherit the name kept here.
      if (size_t(pos) < g_LayerNames.size()) {
        free(g_LayerNames[size_t(pos)]);
        g_LayerNames[size_t(pos)] = nullptr;
      }
      const bool sorted = IsSortedId(s->id);
      ParticleSystem_Destroy(s->id);
      if (!sorted) ++pos;
      continue;
    }
    // A named layer that is not dynamic is remembered by name; other survivors come back by depth
    // in RoomStart.
    const bool named = layer && layer->m_pName && !layer->m_Dynamic;
    RemoveElementOf(s);
    s->elementId = -1;
    if (named && size_t(pos) < g_LayerNames.size()) {
      free(g_LayerNames[size_t(pos)]);
      g_LayerNames[size_t(pos)] = strdup(layer->m_pName);
    }
    ++pos;
  }
}

void ParticleSystem_RoomStart() {
  const int32_t positions = ParticleSystem_SlotCount();
  if (g_LayerNames.size() < size_t(positions)) g_LayerNames.resize(size_t(positions), nullptr);
  for (int32_t pos = 0; pos < positions; ++pos) {
    CParticleSystem* s = ParticleSystem_AtPosition(pos);
    if (!s || s->elementId != -1) continue;
    const char* name = g_LayerNames[size_t(pos)];
    int32_t added = -1;
    if (name && Run_Room) {
      CLayer* layer = CLayerManager::GetLayerFromName(Run_Room, name);
      // The new room lacks the layer: make one of that name at the system's depth.
      if (!layer) layer = CLayerManager::AddLayer(Run_Room, Real_ToInt32(s->depth), name);
      if (layer) {
        CLayerParticleElement* e = CLayerManager::AllocParticleSystemElement();
        e->m_SystemID = s->id;
        added = CLayerManager::AddNewElement(Run_Room, layer, e, true);
        if (added == -1) LayerPools_GiveElement(e);
      }
    }
    if (added == -1) added = AddElementAtDepth(s, Real_ToInt32(s->depth));
    s->elementId = added;
  }
  FreeNames();
}

// ---- Engine life ----

void Particle_FreeAll() {
  // Built-in shape textures and particle assets are kept here; Particle_Shutdown lets go of those
  // as well.
  ParticleType_FreeAll();
  Effects_ForgetTypes();
  DestroyAllSystems();
  ClearTable();
  g_PendingDepths.clear();
  FreeNames();
}

void Particle_Shutdown() {
  const int32_t positions = ParticleSystem_SlotCount();
  // Neither call in this loop changes the table, so plain positions work; the systems themselves
  // go in DestroyAllSystems.
  for (int32_t p = 0; p < positions; ++p)
    if (CParticleSystem* s = ParticleSystem_AtPosition(p)) {
      ParticleSystem_ClearParticles(s->id);
      ParticleSystem_DestroyEmitters(s->id);
    }
  ParticleType_FreeAll();
  Effects_ForgetTypes();
  DestroyAllSystems();
  ClearTable();
  g_PendingDepths.clear();
  FreeNames();
  Particle_FreeShapes();
  ParticleAssets_FreeAll();  // the run is over: the next one loads its file's assets again
}
