// The free calls of layer effects: what layers, rooms and the frame step call.
#include "graphics/FXManager.h"

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "graphics/EffectsManager.h"
#include "instance/Event.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"

// ---- Free calls ----

bool IsFXObject(const RValue* value) {
  // The kind is tested before pObj is read, since the payload shares its storage with plain
  // numbers and a real's bits must not be followed as a pointer.
  return value && RValue_Kind(value) == VALUE_OBJECT && value->pObj && value->pObj->m_Kind == OBJECT_KIND_FXOBJECT;
}

CObjectBase* FXObject_GetHost(const RValue* value) {
  const FXObject* fx = FXObject_FromValue(value);
  return fx ? fx->m_pHost : nullptr;
}

// A slot that exists but is unset counts as absent, so *found is true exactly when the returned
// pointer is non-null. A null object or name also gives null.
RValue* FX_FindMember(CObjectBase* object, const char* name, bool* found) {
  RValue* v = object && name ? object->FindMember(name) : nullptr;
  if (v && RValue_Kind(v) == VALUE_UNSET) v = nullptr;
  if (found) *found = v != nullptr;
  return v;
}

bool FilterHost_CallMethod(CObjectBase* host, const char* name, int32_t argc, RValue* args, RValue* result) {
  RValue* method = FX_FindMember(host, name, nullptr);
  if (!method || RValue_Kind(method) != VALUE_OBJECT || !method->pObj || method->pObj->m_Kind != OBJECT_KIND_METHOD)
    return false;
  // The call needs somewhere to write, so a caller without a result gets this local, freed below.
  // A result passed in is left for the caller to release.
  RValue discarded = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue* out = result ? result : &discarded;
  RValue callee = *method;  // the member map may grow during the call
  // Rooted so the host stays alive even if the called script drops its other references. The pop
  // count must match this single push.
  GC_PushRoot(host);
  JS_CallMethodValue(host, host, out, &callee, argc, args);
  GC_PopRoots(1);
  if (!result) RValue_Free(&discarded);
  return true;
}

// ---- The room's list of effect layers ----

namespace {

bool ListHas(const IdList& list, int32_t id) {
  for (int32_t i = 0; i < list.count; ++i)
    if (list.ids[i] == id) return true;
  return false;
}

}  // namespace

void EffectLayers_Add(CRoom* room, int32_t layerId) {
  if (!room || ListHas(room->m_EffectLayerIds, layerId)) return;
  IdList& list = room->m_EffectLayerIds;
  // Room grows by doubling: 16 at first, then the 17th id takes it to 32.
  if (list.count == list.capacity) {
    const int32_t capacity = list.capacity ? list.capacity * 2 : 16;
    list.ids = static_cast<int32_t*>(KV_REALLOC(list.ids, size_t(capacity) * sizeof(int32_t)));
    list.capacity = capacity;
  }
  list.ids[list.count++] = layerId;
}

void EffectLayers_Remove(CRoom* room, int32_t layerId) {
  if (!room) return;
  IdList& list = room->m_EffectLayerIds;
  for (int32_t i = 0; i < list.count; ++i)
    if (list.ids[i] == layerId) {
      // Order is not kept: removing 5 from {5, 7, 9} leaves {9, 7}. Stopping at the first match is
      // enough because EffectLayers_Add refuses duplicates.
      list.ids[i] = list.ids[--list.count];  // the last id takes the freed place
      return;
    }
}

void FXManager_Init() { g_EffectsManager.Init(); }
void FXManager_Reset() { g_EffectsManager.Shutdown(); }
void FXObject_StepRoomLayers() { g_EffectsManager.Step(nullptr); }
void FXObject_CallOnRoomLayers(const char* method) { FXObject_CallOnRoomLayers(method, nullptr, false); }

void FXObject_CallOnRoomLayers(const char* method, CRoom* room, bool visibleOnly) {
  if (!room) room = Run_Room;
  if (!room) return;
  // Count and array are read afresh on each pass, because a called method may add a layer and the
  // reallocation can move the ids.
  for (int32_t i = 0; i < room->m_EffectLayerIds.count; ++i) {
    CLayer* layer = CLayerManager::GetLayerFromID(room, room->m_EffectLayerIds.ids[i]);
    if (!layer || (visibleOnly && !layer->m_Visible)) continue;
    if (CObjectBase* host = FXObject_GetHost(&layer->m_Effect)) FilterHost_CallMethod(host, method, 0, nullptr);
  }
}

bool FXManager_LayerEffectCall(const RValue* effect, const char* method, int32_t layerId) {
  CObjectBase* host = FXObject_GetHost(effect);
  if (!host) return false;
  // The flag latched by this frame's effect step, not the one a script may have changed since.
  const CLayer* layer = Run_Room ? CLayerManager::GetLayerFromID(Run_Room, layerId) : nullptr;
  // A layer that cannot be found does not block the call; a found layer with its latched flag off
  // does.
  if (layer && !layer->m_EffectEnabled) return false;
  // The previous event is put back after the call, so code running around the layer still sees its
  // own event type and number.
  const int32_t savedType = g_CurrentEventType, savedNumber = g_CurrentEventNumber;
  g_CurrentEventType = 8, g_CurrentEventNumber = 0;
  RValue id = {{.val = double(layerId)}, 0, VALUE_REAL};
  const bool called = FilterHost_CallMethod(host, method, 1, &id);
  g_CurrentEventType = savedType, g_CurrentEventNumber = savedNumber;
  return called;
}
