// Layer and element records, ids, draw order, instances on layers, depth changes and removal.
#include <cmath>
#include <cstring>
#include <vector>
#include <strings.h>

#include "foundation/memory/MemoryManager.h"
#include "instance/Instance.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "room/Room_Layers.h"
#include "room/Room_Main.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

int32_t CLayerManager::s_ElementIdCounter = 0;
// The last id handed out and the highest id seen in a file. NewLayerId goes on from the larger of
// the two, so ids made at run time stay clear of the file's.
int32_t CLayerManager::s_LastLayerId = 0;
int32_t CLayerManager::s_MaxFileLayerId = 0;
// -1 stands for the running room; any other value is a room index that GetTargetRoomObj resolves.
int32_t CLayerManager::s_TargetRoom = -1;
CLayer* CLayerManager::s_PendingFirst = nullptr;
CLayer* CLayerManager::s_PendingLast = nullptr;
int32_t CLayerManager::s_PendingCount = 0;
CInstance* CLayerManager::s_pScriptInstance = nullptr;
// Elements waiting for RemovePendingElements. An element that is removed earlier by another path
// must be erased from the set as well, or the flush would work on a record already back in its
// pool.
std::unordered_set<CLayerElementBase*> g_PendingElementRemovals;

namespace {

constexpr uint32_t kLayerSpaceFlags = IFLAG_COLLISION_SPACE_1 | IFLAG_COLLISION_SPACE_2;

// ---- Element lists ----

void LinkElementBefore(LayerElementList& list, CLayerElementBase* e, CLayerElementBase* before) {
  // A null `before` appends. Both of the element's own links are taken from the old neighbours
  // before those are patched. Neither m_pLayer nor the room's maps are touched, which leaves them
  // to the caller.
  e->m_pNext = before;
  e->m_pPrev = before ? before->m_pPrev : list.last;
  (e->m_pPrev ? e->m_pPrev->m_pNext : list.first) = e;
  (before ? before->m_pPrev : list.last) = e;
  // The count is more than a statistic: a dynamic layer whose count reaches 0 is removed. The kind
  // must read the same here and in UnlinkElement, otherwise the animated total drifts.
  ++list.count;
  if (LayerElement_IsAnimated(e->m_Kind)) ++list.animated;
}

void UnlinkElement(LayerElementList& list, CLayerElementBase* e) {
  (e->m_pPrev ? e->m_pPrev->m_pNext : list.first) = e->m_pNext;
  (e->m_pNext ? e->m_pNext->m_pPrev : list.last) = e->m_pPrev;
  // Cleared only after both neighbours have been joined. With no m_pPrev and not being the list's
  // head, an element can be recognised as unlinked, which RemoveElementFromLayer depends on.
  e->m_pNext = e->m_pPrev = nullptr;
  --list.count;
  if (LayerElement_IsAnimated(e->m_Kind)) --list.animated;
}

CInstance* InstanceOf(const CLayerElementBase* e) {
  return e->m_Kind == eLayerElementType_Instance ? static_cast<const CLayerInstanceElement*>(e)->m_pInstance
                                                  : nullptr;
}

// An instance element whose instance is missing or not deactivated: the run that leads a room
// layer's list.
bool LeadsRoomLayer(const CLayerElementBase* e) {
  if (e->m_Kind != eLayerElementType_Instance) return false;
  const CInstance* i = static_cast<const CLayerInstanceElement*>(e)->m_pInstance;
  // An element still without its instance counts as leading, so it does not end the run when a
  // place is sought behind it.
  return !i || !(i->m_InstanceFlags & IFLAG_DEACTIVATED);
}

// ---- Layer lists ----

void LinkLayerBefore(CRoom* room, CLayer* layer, CLayer* before) {
  // Links only. The room's layer count and id map are kept by InsertLayer and DropLayer, so
  // SetLayerDepth can unlink and relink a layer without disturbing them.
  layer->m_pNext = before;
  layer->m_pPrev = before ? before->m_pPrev : room->m_pLayerLast;
  (layer->m_pPrev ? layer->m_pPrev->m_pNext : room->m_pLayerFirst) = layer;
  (before ? before->m_pPrev : room->m_pLayerLast) = layer;
}

void UnlinkLayer(CRoom* room, CLayer* layer) {
  (layer->m_pPrev ? layer->m_pPrev->m_pNext : room->m_pLayerFirst) = layer->m_pNext;
  (layer->m_pNext ? layer->m_pNext->m_pPrev : room->m_pLayerLast) = layer->m_pPrev;
  layer->m_pNext = layer->m_pPrev = nullptr;
}

// The layer leaves the room for good: unlinked, out of the map, released and back in its pool.
void DropLayer(CRoom* room, CLayer* layer) {
  // The layer must have no elements left: RemoveLayer empties it first and MergeLayer moves them
  // away. The id is needed for the map before the record is released, and after Give the pointer
  // must not be used.
  UnlinkLayer(room, layer);
  --room->m_LayerCount;
  room->m_pLayerMap->Remove(layer->m_ID);
  CLayer::Release(layer);
  g_LayerPools.layers.Give(layer);
}

void ClearInstanceLayer(CInstance* i) {
  i->m_LayerID = -1;
  i->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER | kLayerSpaceFlags);
}

void BindInstance(CLayer* layer, CLayerInstanceElement* e, CInstance* i) {
  e->m_pInstance = i;
  i->m_LayerID = layer->m_ID;
  // The old space bits go first, so an instance that comes from a UI layer does not carry them
  // into a room layer. A room layer sets neither bit, a UI layer the first, and a GUI layer both.
  i->m_InstanceFlags &= ~kLayerSpaceFlags;
  if (layer->m_Kind != LAYER_KIND_ROOM) i->m_InstanceFlags |= IFLAG_COLLISION_SPACE_1;
  if (layer->m_Kind == LAYER_KIND_UI_GUI) i->m_InstanceFlags |= IFLAG_COLLISION_SPACE_2;
  i->m_InstanceFlags |= IFLAG_ON_LAYER;
}

// Destroys an instance known by id as instance_destroy would (no self, no other).
void DestroyInstanceById(int32_t id) {
  if (CInstance* i = Instance_Find(id)) Instance_Destroy(i);
}

bool KnownKind(int32_t kind) { return kind >= eLayerElementType_Background && kind <= eLayerElementType_Text; }

}  // namespace

// An element whose kind word names no kind cannot be given back to a pool. Code that empties a
// whole layer takes it off the list and out of the room's maps instead, so that emptying ends;
// the kind word is returned for the error report.
int32_t Layer_DropUnknownElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
  g_PendingElementRemovals.erase(e);
  if (room) {
    room->m_pElementMap->Remove(e->m_ID);
    // GetElementFromID answers from this cache before it looks at the map, so a stale entry would
    // keep returning the dropped element for its id.
    if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
  }
  UnlinkElement(layer->m_Elements, e);
  delete[] e->m_pClipRect;
  e->m_pClipRect = nullptr;
  e->m_pLayer = nullptr;
  return e->m_Kind;
}

namespace {

}  // namespace

// Shared with the room-life unit.
void Layer_UnlinkElement(CLayer* layer, CLayerElementBase* e) { UnlinkElement(layer->m_Elements, e); }
void Layer_LinkElementBefore(CLayer* layer, CLayerElementBase* e, CLayerElementBase* before) {
  LinkElementBefore(layer->m_Elements, e, before);
}
// The pending bit is taken off before the range test; with it on, an ordinary element waiting for
// removal would look like an unknown kind.
bool Layer_KnownKind(int32_t kind) { return KnownKind(kind & ~LAYER_ELEMENT_PENDING_REMOVAL); }
void Layer_UnlinkFromRoom(CRoom* room, CLayer* layer) { UnlinkLayer(room, layer); }
void Layer_AppendToRoom(CRoom* room, CLayer* layer) { LinkLayerBefore(room, layer, nullptr); }

// ---- Pools and ids ----

void CLayerManager::InitPools() {
  // Later calls change nothing, so a global tile mask set by a script is not reset by a second
  // call.
  if (g_LayerPoolsReady) return;
  g_LayerPoolsReady = true;
  // Each pool fills with its first size on its first take (LayerPool::Take): a kind of record a
  // game never uses takes no memory.
  s_pScriptInstance = nullptr;
  // Every bit except the top one.
  g_TileMask = 0x7FFFFFFF;
}

void CLayerManager::SetMaxLayerId(int32_t id) {
  if (id > s_MaxFileLayerId) s_MaxFileLayerId = id;
}

int32_t CLayerManager::NewLayerId() {
  // Counted and compared as unsigned: past a file's id of 2^31 - 1 the ids go on from the most
  // negative, each still new (file ids are never below 0).
  const uint32_t last = uint32_t(s_LastLayerId), fileMax = uint32_t(s_MaxFileLayerId);
  // With a last id of 10 and a file maximum of 25 the next id is 26, and then 27, because the last
  // id is now the larger.
  s_LastLayerId = int32_t((last > fileMax ? last : fileMax) + 1u);
  return s_LastLayerId;
}

// ---- Layers ----

CLayer* CLayerManager::AllocLayer() { return g_LayerPools.layers.Take(); }

void CLayerManager::InsertLayer(CRoom* room, CLayer* layer) {
  if (!room || !layer) return;
  // Keeps the list in two groups, the UI kinds first and then the room layers, each by rising
  // depth. A room layer walks past the UI group, while a UI layer stops at the first room layer.
  // Equal depths are passed, so with room layers at 0, 100 and 200 a new one at 100 lands behind
  // the existing 100.
  CLayer* at = room->m_pLayerFirst;
  if (layer->m_Kind == LAYER_KIND_ROOM) {
    while (at && (at->m_Kind != LAYER_KIND_ROOM || at->m_Depth <= layer->m_Depth)) at = at->m_pNext;
  } else {
    while (at && at->m_Kind != LAYER_KIND_ROOM && at->m_Depth <= layer->m_Depth) at = at->m_pNext;
  }
  LinkLayerBefore(room, layer, at);
  ++room->m_LayerCount;
  room->m_pLayerMap->Insert(layer->m_ID, layer);
}

CLayer* CLayerManager::AddLayer(CRoom* room, int32_t depth, const char* name, int32_t kind) {
  if (!room) return nullptr;
  CLayer* layer = AllocLayer();
  // Id, depth and kind must be set before InsertLayer, which sorts by the last two and files the
  // layer under the first.
  layer->m_ID = NewLayerId();
  layer->m_Depth = depth;
  layer->m_Dynamic = false;
  layer->m_Kind = kind;
  if (name) layer->m_pName = String_Duplicate(name);
  InsertLayer(room, layer);
  return layer;
}

CLayer* CLayerManager::AddDynamicLayer(CRoom* room, int32_t depth) {
  CLayer* layer = AddLayer(room, depth, nullptr, LAYER_KIND_ROOM);
  // The mark allows the layer to be removed when its last element goes and to be merged with
  // another dynamic layer at the same depth. It has no name, so GetLayerFromName cannot find it.
  if (layer) layer->m_Dynamic = true;
  return layer;
}

CLayer* CLayerManager::GetLayerFromID(CRoom* room, int32_t id) {
  if (!room || !room->m_pLayerMap) return nullptr;
  CLayer** found = room->m_pLayerMap->Find(id);
  return found ? *found : nullptr;
}

CLayer* CLayerManager::GetLayerFromName(CRoom* room, const char* name) {
  if (!room || !name) return nullptr;
  for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
    if (l->m_pName && strcasecmp(l->m_pName, name) == 0) return l;
  return nullptr;
}

CLayer* CLayerManager::GetLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly) {
  if (!room) return nullptr;
  for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) {
    // With dynamicOnly, a layer that is not dynamic is passed over even at the right depth.
    if (l->m_Depth == depth && (!dynamicOnly || l->m_Dynamic)) return l;
    if (l->m_Depth > depth) break;
  }
  return nullptr;
}

namespace {

// Every element of `from` joins the dynamic layer `into`; `from` is then dropped.
void MergeLayer(CRoom* room, CLayer* from, CLayer* into) {
  LayerElementList& d = into->m_Elements;
  // The insertion points are fixed before anything moves. Linking each newcomer in front of the
  // same old element keeps the newcomers in their own order, where following the changing head
  // would reverse them.
  CLayerElementBase* firstOfD = d.first;
  CLayerElementBase* afterRun = d.first;
  while (afterRun && afterRun->m_Kind == eLayerElementType_Instance && InstanceOf(afterRun) &&
         !(InstanceOf(afterRun)->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST))
    afterRun = afterRun->m_pNext;
  CLayerElementBase* firstInactive = d.first;
  // Finds where the instances on the inactive list begin; null when there are none, and then
  // inactive newcomers go to the tail.
  while (firstInactive && !(firstInactive->m_Kind == eLayerElementType_Instance && InstanceOf(firstInactive) &&
                            (InstanceOf(firstInactive)->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST)))
    firstInactive = firstInactive->m_pNext;
  while (CLayerElementBase* e = from->m_Elements.first) {
    UnlinkElement(from->m_Elements, e);
    e->m_pLayer = into;
    CLayerElementBase* before = afterRun;
    if (e->m_Kind == eLayerElementType_Instance) {
      CInstance* i = InstanceOf(e);
      if (i) i->m_LayerID = into->m_ID;
      // Active instances go to the front, inactive ones before the first inactive one, and other
      // kinds after the leading active run. Merging active x, sprite S and inactive z into active
      // a, tilemap T and inactive q gives x, a, S, T, z, q. Ids and addresses stay the same, so
      // the room's element maps need no change.
      before = i && (i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) ? firstInactive : firstOfD;
    }
    LinkElementBefore(d, e, before);
  }
  DropLayer(room, from);
}

}  // namespace

void CLayerManager::SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge) {
  if (!room || !layer || layer->m_Depth == depth) return;
  const bool nearer = depth < layer->m_Depth;
  layer->m_Depth = depth;
  const bool canMerge = merge && layer->m_Dynamic;
  if (nearer) {
    // Towards the head, layers at the same depth are passed as well, so the moved layer lands in
    // front of them: taking 300 to 100 among 0, 100, 200, 300 puts it right after 0. The walk ends
    // where the kind changes, which keeps the layer inside its group.
    CLayer* at = layer->m_pPrev;
    for (; at && at->m_Kind == layer->m_Kind && at->m_Depth >= depth; at = at->m_pPrev) {
      if (canMerge && at->m_Depth == depth && at->m_Dynamic) {
        // MergeLayer gives the layer's record back to the pool, so nothing may touch `layer` after
        // it; hence the immediate return.
        MergeLayer(room, layer, at);
        return;
      }
    }
    // No neighbour was passed, so the new depth already fits the present place.
    if (layer->m_pPrev == at) return;
    UnlinkLayer(room, layer);
    LinkLayerBefore(room, layer, at ? at->m_pNext : room->m_pLayerFirst);
  } else {
    // Away from the head, layers at the same depth are passed too, so here the moved layer lands
    // behind them: taking 0 to 200 among 0, 100, 200, 300 puts it just before 300.
    CLayer* at = layer->m_pNext;
    for (; at && at->m_Kind == layer->m_Kind && at->m_Depth <= depth; at = at->m_pNext) {
      if (canMerge && at->m_Depth == depth && at->m_Dynamic) {
        MergeLayer(room, layer, at);
        return;
      }
    }
    if (layer->m_pNext == at) return;
    UnlinkLayer(room, layer);
    LinkLayerBefore(room, layer, at);
  }
}

void CLayerManager::RemoveLayer(CRoom* room, int32_t id) {
  CLayer* layer = GetLayerFromID(room, id);
  if (!layer || layer->m_Removing) return;
  // Destroying the instances below can lead back here for the same layer; the mark makes such a
  // nested call return at once.
  layer->m_Removing = true;
  int32_t unknown = 0;
  // The head is read afresh each round because removing one element may take others off the list
  // too. Each unknown element is unlinked, so it cannot hold the loop up.
  while (CLayerElementBase* e = layer->m_Elements.first) {
    if (Layer_KnownKind(e->m_Kind))
      RemoveElementFromLayer(room, layer, e, true, true);
    else if (!unknown)
      unknown = Layer_DropUnknownElement(room, layer, e);
    else
      Layer_DropUnknownElement(room, layer, e);
  }
  DropLayer(room, layer);
  // Raised last, when the layer is already gone. Only the first unknown kind met is named.
  if (unknown) RaiseError("Trying to remove layer element of unknown type: %d\n", unknown);
}

// ---- Elements ----

CLayerSpriteElement* CLayerManager::AllocSpriteElement() { return g_LayerPools.sprites.Take(); }
CLayerParticleElement* CLayerManager::AllocParticleSystemElement() { return g_LayerPools.particles.Take(); }
CLayerSequenceElement* CLayerManager::AllocSequenceElement() { return g_LayerPools.sequences.Take(); }
CLayerTextElement* CLayerManager::AllocTextElement() { return g_LayerPools.texts.Take(); }

int32_t CLayerManager::AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool start) {
  if (!room || !layer || !element) return -1;
  // The id comes first because InsertElement files the element under it.
  element->m_ID = NewElementId();
  InsertElement(room, layer, element, false);
  if (start) StartElement(room, layer, element);
  return element->m_ID;
}

int32_t CLayerManager::AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element, bool start,
                                            bool dynamicLayer) {
  if (!room || !element) return -1;
  // With dynamicLayer set, only a dynamic layer will do and one is made when missing. Without it
  // any layer at the depth is accepted, but none is created and the call answers -1.
  CLayer* layer = GetLayerAtDepth(room, depth, dynamicLayer);
  if (!layer) {
    if (!dynamicLayer) return -1;
    layer = AddDynamicLayer(room, depth);
  }
  return AddNewElement(room, layer, element, start);
}

void CLayerManager::InsertElement(CRoom* room, CLayer* layer, CLayerElementBase* e, bool atEnd) {
  if (!room || !layer || !e) return;
  LayerElementList& list = layer->m_Elements;
  if (atEnd) {
    LinkElementBefore(list, e, nullptr);
  } else if (layer->m_Kind != LAYER_KIND_ROOM) {
    // On a UI layer the elements run by falling m_Order, and equal orders are passed: with 5, 3, 1
    // in the list, a new 3 goes between the old 3 and the 1.
    CLayerElementBase* at = list.first;
    while (at && at->m_Order >= e->m_Order) at = at->m_pNext;
    LinkElementBefore(list, e, at);
  } else if (e->m_Kind == eLayerElementType_Instance) {
    LinkElementBefore(list, e, list.first);
  } else {
    // Behind the leading instances but ahead of what follows them, so a new element of this sort
    // precedes the earlier ones.
    CLayerElementBase* at = list.first;
    while (at && LeadsRoomLayer(at)) at = at->m_pNext;
    LinkElementBefore(list, e, at);
  }
  e->m_pLayer = layer;
  room->m_pElementMap->Insert(e->m_ID, e);
  // An instance element is filed twice: by its element id above and by its instance id here. Every
  // removal has to clear both entries.
  if (e->m_Kind == eLayerElementType_Instance)
    room->m_pInstanceElementMap->Insert(static_cast<CLayerInstanceElement*>(e)->m_InstanceID, e);
}

CLayerElementBase* CLayerManager::GetElementFromID(CRoom* room, int32_t id, CLayer** layerOut) {
  if (!room) return nullptr;
  auto* cached = static_cast<CLayerElementBase*>(room->m_pLastElement);
  // The last hit is kept because scripts tend to ask for the same element repeatedly. A miss
  // leaves the cache alone, and the element found may be one that is pending removal.
  if (!cached || cached->m_ID != id) {
    void** found = room->m_pElementMap ? room->m_pElementMap->Find(id) : nullptr;
    if (!found) return nullptr;
    cached = static_cast<CLayerElementBase*>(*found);
    room->m_pLastElement = cached;
  }
  if (layerOut) *layerOut = cached->m_pLayer;
  return cached;
}

void CLayerManager::RemoveElement(CRoom* room, int32_t id, bool removeEmptyDynamic, bool destroyInstance,
                                  bool pending) {
  CLayerElementBase* e = GetElementFromID(room, id);
  if (e) RemoveElementNow(room, e, removeEmptyDynamic, destroyInstance, pending);
}

void CLayerManager::RemoveElementNow(CRoom* room, CLayerElementBase* e, bool removeEmptyDynamic,
                                     bool destroyInstance, bool pending) {
  if (!room || !e) return;
  // Read before the removal, since the element's record goes back to its pool in the next call.
  CLayer* layer = e->m_pLayer;
  RemoveElementFromLayer(room, layer, e, destroyInstance, pending);
  if (removeEmptyDynamic && layer && layer->m_Dynamic && layer->m_Elements.count == 0) RemoveLayer(room, layer->m_ID);
}

void CLayerManager::RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElementBase* e, bool destroyInstance,
                                           bool pending) {
  if (!layer || !e) return;
  // The pending bit must be gone before the switch, where it would make a known kind fall into the
  // default case. Callers that pass false have either cleared it already or know it is not set.
  if (pending) {
    g_PendingElementRemovals.erase(e);
    e->m_Kind &= ~LAYER_ELEMENT_PENDING_REMOVAL;
  }
  if (room) {
    // Out of the maps before anything else happens, so a script run by the instance's Destroy
    // event no longer finds this element by its id.
    room->m_pElementMap->Remove(e->m_ID);
    if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
  }
  EndElement(room, e);
  switch (e->m_Kind) {
    case eLayerElementType_Background: {
      auto* b = static_cast<CLayerBackgroundElement*>(e);
      delete b->m_pBackground;
      b->m_pBackground = nullptr;
      break;
    }
    case eLayerElementType_Instance: {
      auto* ie = static_cast<CLayerInstanceElement*>(e);
      if (room) room->m_pInstanceElementMap->Remove(ie->m_InstanceID);
      // The instance is cut loose before it is destroyed. With the on-layer flag cleared,
      // RemoveInstance returns at once for it, so this element is not removed a second time from
      // within.
      if (ie->m_pInstance) {
        ie->m_pInstance->m_LayerID = -1;
        ie->m_pInstance->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER | IFLAG_COLLISION_SPACE_1);
      }
      if (destroyInstance && ie->m_InstanceID != LAYER_RESERVED_INSTANCE_ID) DestroyInstanceById(ie->m_InstanceID);
      break;
    }
    case eLayerElementType_OldTilemap: {
      auto* t = static_cast<CLayerOldTilemapElement*>(e);
      KV_FREE(t->m_pTiles);
      t->m_pTiles = nullptr;
      FreeTileChunkList(&t->m_Chunks);
      break;
    }
    case eLayerElementType_Tilemap: {
      auto* t = static_cast<CLayerTilemapElement*>(e);
      // Cells that have not been decoded may still lie inside the loaded game file, which is not
      // ours to free piecemeal; only cells outside it are freed. The text case below follows the
      // same rule.
      if (t->m_pTiles && !Wad_ContainsPointer(t->m_pTiles)) KV_FREE(t->m_pTiles);
      t->m_pTiles = nullptr;
      break;
    }
    case eLayerElementType_Text: {
      auto* t = static_cast<CLayerTextElement*>(e);
      if (t->m_pText && !Wad_ContainsPointer(t->m_pText)) KV_FREE(const_cast<char*>(t->m_pText));
      t->m_pText = nullptr;
      break;
    }
    case eLayerElementType_Sprite:
    case eLayerElementType_ParticleSystem:
    case eLayerElementType_Tile:
    case eLayerElementType_Sequence: break;
    default: RaiseError("Trying to remove layer element of unknown type: %d\n", e->m_Kind); return;
  }
  // The element may have left its list while its instance's Destroy event ran.
  if (e->m_pLayer == layer && (e->m_pPrev || layer->m_Elements.first == e)) UnlinkElement(layer->m_Elements, e);
  delete[] e->m_pClipRect;
  e->m_pClipRect = nullptr;
  LayerPools_GiveElement(e);
}

// ---- Instances ----

void CLayerManager::AddInstance(CRoom* room, CInstance* i) {
  if (!room || !i || (i->m_InstanceFlags & IFLAG_ON_LAYER)) return;
  // A layer id already set on the instance takes precedence. When no such layer exists in the
  // room, its depth decides instead.
  if (i->m_LayerID != -1) {
    if (CLayer* layer = GetLayerFromID(room, i->m_LayerID)) {
      AddInstanceToLayer(room, layer, i, 0);
      return;
    }
  }
  const auto depth = Real_ToInt32(i->m_Depth);
  // Only a dynamic layer is accepted, so an instance placed by depth alone does not join a layer
  // that happens to share the depth but is not dynamic.
  CLayer* layer = GetLayerAtDepth(room, depth, true);
  if (!layer) layer = AddDynamicLayer(room, depth);
  AddInstanceToLayer(room, layer, i, 0);
}

void CLayerManager::AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* i, int32_t order) {
  if (!room || !layer || !i || (i->m_InstanceFlags & IFLAG_ON_LAYER)) return;
  CLayerInstanceElement* e = nullptr;
  // The room may already hold an element for this instance id with no instance bound to it. That
  // element is reused and keeps its place and order; one that has an instance means a second add,
  // which is refused with a warning.
  const bool reused = room->m_pInstanceElementMap->Find(i->m_ID) != nullptr;
  if (reused) {
    e = static_cast<CLayerInstanceElement*>(*room->m_pInstanceElementMap->Find(i->m_ID));
    if (e->m_pInstance) {
      RaiseWarning("Attempting to add instance %d multiple times to a layer\n", i->m_ID);
      return;
    }
  } else {
    e = g_LayerPools.instances.Take();
    e->m_ID = NewElementId();
    e->m_InstanceID = i->m_ID;
    e->m_Order = order;
  }
  BindInstance(layer, e, i);
  // The layer's whole-number depth replaces the instance's own, so 100.25 becomes 100 on a layer
  // at 100.
  i->m_Depth = float(layer->m_Depth);
  e->m_Live = true;
  if (!reused)
    InsertElement(room, layer, e, (i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) != 0);
  else if (i->m_InstanceFlags & IFLAG_DEACTIVATED)
    RepositionInstanceElement(room, i);
}

void CLayerManager::RepositionInstanceElement(CRoom* room, CInstance* i) {
  if (!room || !i) return;
  CLayer* layer = GetLayerFromID(room, i->m_LayerID);
  if (!layer || layer->m_Kind != LAYER_KIND_ROOM) return;
  void** found = room->m_pInstanceElementMap->Find(i->m_ID);
  if (!found) return;
  auto* e = static_cast<CLayerElementBase*>(*found);
  CLayer* holder = e->m_pLayer;
  if (!holder) return;
  // Unlinked first, because the new place is read from the list afterwards. If the element was the
  // head, reading `first` earlier would link it in front of itself. Deactivated instances go to
  // the tail and others to the head; UI layers were turned away above and keep their m_Order.
  UnlinkElement(holder->m_Elements, e);
  LinkElementBefore(holder->m_Elements, e, (i->m_InstanceFlags & IFLAG_DEACTIVATED) ? nullptr : holder->m_Elements.first);
}

void CLayerManager::RemoveInstance(CRoom* room, CInstance* i) {
  if (!room || !i || !(i->m_InstanceFlags & IFLAG_ON_LAYER)) return;
  // If the layer no longer exists there is no list to unlink from, and only the instance's own id
  // and flags are reset.
  if (CLayer* layer = GetLayerFromID(room, i->m_LayerID))
    RemoveInstanceFromLayer(room, layer, i);
  else
    ClearInstanceLayer(i);
}

namespace {

void RemoveInstanceElement(CRoom* room, CLayer* layer, int32_t instanceId, CInstance* i) {
  void** found = room->m_pInstanceElementMap->Find(instanceId);
  if (!found) return;
  auto* e = static_cast<CLayerInstanceElement*>(*found);
  if (!e->m_pLayer) return;
  // A mismatch changes nothing beyond the warning: unlinking from the wrong list would corrupt its
  // ends and its count.
  if (e->m_pLayer != layer) {
    RaiseWarning("Layer system integrity compromised, instance %d not on layer %d\n", instanceId, layer->m_ID);
    return;
  }
  room->m_pElementMap->Remove(e->m_ID);
  room->m_pInstanceElementMap->Remove(instanceId);
  UnlinkElement(layer->m_Elements, e);
  if (room->m_pLastElement == e) room->m_pLastElement = nullptr;
  delete[] e->m_pClipRect;
  e->m_pClipRect = nullptr;
  g_LayerPools.instances.Give(e);
  if (i) ClearInstanceLayer(i);
  // Comes last, when the element is out of the list and the count is right. If the layer is
  // already being removed, RemoveLayer sees its mark and returns.
  if (layer->m_Dynamic && layer->m_Elements.count == 0) CLayerManager::RemoveLayer(room, layer->m_ID);
}

}  // namespace

void CLayerManager::RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* i) {
  if (!room || !layer || !i || !(i->m_InstanceFlags & IFLAG_ON_LAYER)) return;
  RemoveInstanceElement(room, layer, i->m_ID, i);
}

void CLayerManager::RemoveInstanceElementById(CRoom* room, CLayer* layer, int32_t instanceId) {
  if (!room || !layer || instanceId == -1) return;
  // No instance is passed, so only the element goes; the layer id and flags of an instance that
  // may still exist are left as they are.
  RemoveInstanceElement(room, layer, instanceId, nullptr);
}

void CLayerManager::MoveInstanceToLayer(CRoom* room, CInstance* i) {
  if (!room || !i || !(i->m_InstanceFlags & IFLAG_ON_LAYER)) return;
  CLayer* layer = GetLayerFromID(room, i->m_LayerID);
  if (!layer) return;
  const auto depth = Real_ToInt32(i->m_Depth);
  if (layer->m_Depth == depth) return;
  void** found = room->m_pInstanceElementMap->Find(i->m_ID);
  const bool alone = found && layer->m_Elements.count == 1 && layer->m_Elements.first == *found;
  // An instance alone on a dynamic layer takes the layer along for a short move, which saves
  // giving back one element and layer and taking new ones. From 100 to 115 the layer moves, or
  // merges with a dynamic layer at 115; from 100 to 120 the difference is exactly 20 and the long
  // way is used.
  if (std::fabs(i->m_Depth - float(layer->m_Depth)) < 20.0f && layer->m_Dynamic && alone) {
    SetLayerDepth(room, layer, depth, true);
    return;
  }
  RemoveInstanceFromLayer(room, layer, i);
  // With -1 here AddInstance chooses the layer by depth instead of returning to the old one.
  i->m_LayerID = -1;
  AddInstance(room, i);
}

int32_t CLayerManager::GetInstanceLayerId(CRoom* room, int32_t instanceId) {
  CLayer* layer = GetLayerForInstanceId(room, instanceId);
  return layer ? layer->m_ID : -1;
}

CLayer* CLayerManager::GetLayerForInstanceId(CRoom* room, int32_t instanceId) {
  if (!room || !room->m_pInstanceElementMap) return nullptr;
  void** found = room->m_pInstanceElementMap->Find(instanceId);
  return found ? static_cast<CLayerElementBase*>(*found)->m_pLayer : nullptr;
}

// ---- Target room ----

CRoom* CLayerManager::GetTargetRoomObj() {
  if (s_TargetRoom == -1) return Run_Room;
  // Compared as unsigned, so a negative index other than -1 fails the test as well. A live
  // persistent room is preferred to the one Room_Get returns, and an index that names no room
  // falls back to the running room.
  if (uint32_t(s_TargetRoom) < uint32_t(Run_LiveRoomCount())) {
    CRoom* live = Run_GetLiveRoom(s_TargetRoom);
    if (live && live->persistent) return live;
  }
  CRoom* room = Room_Get(s_TargetRoom);
  return room ? room : Run_Room;
}

// ---- The flush ----

void CLayerManager::RemovePendingElements(CRoom* room) {
  if (g_PendingElementRemovals.empty()) return;
  // Each removal may run no script (instances are not destroyed), but take a copy all the same:
  // the set is emptied whatever the removals do.
  std::vector<CLayerElementBase*> pending(g_PendingElementRemovals.begin(), g_PendingElementRemovals.end());
  g_PendingElementRemovals.clear();
  for (CLayerElementBase* e : pending) {
    // The set is already empty, so only the kind bit has to be cleared, and the removal is told
    // not to look for a pending entry. Instances are left alive, while a dynamic layer emptied by
    // this goes too.
    e->m_Kind &= ~LAYER_ELEMENT_PENDING_REMOVAL;
    RemoveElementNow(room, e, true, false, false);
  }
}

void CLayerManager::ResetForTests() {
  while (CLayer* layer = s_PendingFirst) {
    // The list moves on before the layer is released, because its m_pNext cannot be relied on once
    // the record is back in the pool.
    s_PendingFirst = layer->m_pNext;
    CLayer::Release(layer);
    g_LayerPools.layers.Give(layer);
  }
  s_PendingLast = nullptr;
  s_PendingCount = 0;
  s_TargetRoom = -1;
  s_pScriptInstance = nullptr;
  g_PendingElementRemovals.clear();
}
