// The layer unit's support: a layer's holder and script values, effect parameter blocks, the
// release of a layer, port-space drawing, and the hooks that connect the layer manager to the
// interpreter and the collector.
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RValue.h"
#include "graphics/FXManager.h"
#include "graphics/TextureGroups.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Background.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/ScriptRef.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Function.h"
#include "vm/Variable_Services.h"
#include "foundation/values/RealToInt.h"

// ---- The holder ----

CLayerScriptHolder::CLayerScriptHolder(CLayer* layer) : CObjectBase(0, VALUE_UNSET), m_pLayer(layer) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_CONTAINER;
  // The holder is a root from construction until Release, so the layer values it marks stay alive
  // even when no script refers to it.
  GC_AddRoot(this);
}

bool CLayerScriptHolder::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  // The script values live in the layer, which the collector reaches only through this holder.
  // After Release the pointer is null, so a released layer is no longer touched.
  if (m_pLayer) {
    GC_MarkRValue(&m_pLayer->m_BeginScript, this);
    GC_MarkRValue(&m_pLayer->m_EndScript, this);
    GC_MarkRValue(&m_pLayer->m_Effect, this);
  }
  return true;
}

void CLayerScriptHolder::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  // The object is gone after this line; callers must not use it again.
  delete this;
}

void CLayerScriptHolder::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

void CLayerScriptHolder::Release() {
  // The holder isn't deleted here. It loses its layer and its root, and the collector frees it
  // later through FreeContents or FreeContentsToList.
  m_pLayer = nullptr;
  GC_RemoveRoot(this);
}

void Layer_ReleaseEffect(CLayerScriptHolder* holder) {
  if (!holder) return;
  // The layer's pointer is cleared first, because Release drops the back link needed to find it.
  if (holder->m_pLayer) holder->m_pLayer->m_pHolder = nullptr;
  holder->Release();
}

// ---- Script values ----

void RValue_RetainCopy(RValue* slot, const RValue* value) {
  // Only strings, arrays and objects are copied. For any other kind the slot stays unchanged, so
  // the caller must store plain numbers itself.
  switch (value->kind & KIND_MASK) {
    case VALUE_STRING:
    case VALUE_ARRAY:
    case VALUE_OBJECT:
      slot->flags = value->flags;
      slot->kind = value->kind;
      RValue_CopyRefs(slot, value);
      break;
    default: break;
  }
}

namespace {

CLayerScriptHolder* EnsureHolder(CLayer* layer) {
  if (!layer->m_pHolder) layer->m_pHolder = new CLayerScriptHolder(layer);
  return layer->m_pHolder;
}

// Stores a copy of the value in the layer's slot, the old value released. Values the collector
// tracks are kept alive by the layer's holder.
void StoreLayerValue(CLayer* layer, RValue* slot, const RValue* value) {
  // A value the collector tracks needs a holder before it is stored, or nothing would mark it.
  // Other values don't create one, but an existing holder is still rooted during the copy.
  CObjectBase* holder = KindIsCollected(value->kind) ? EnsureHolder(layer) : layer->m_pHolder;
  if (holder) GC_PushRoot(holder);
  COPY_RValue(slot, value);
  if (holder) GC_PopRoots(1);
}

void SetScript(CLayer* layer, RValue* slot, const RValue* value, const char* builtin) {
  // A reference that fails validation leaves the old script in place.
  if (!layer || !value || !Script_ValidateRef(value, builtin)) return;
  StoreLayerValue(layer, slot, value);
}

}  // namespace

void CLayer::SetBeginScript(CLayer* layer, const RValue* value) {
  if (layer) SetScript(layer, &layer->m_BeginScript, value, "layer_script_begin");
}

void CLayer::SetEndScript(CLayer* layer, const RValue* value) {
  if (layer) SetScript(layer, &layer->m_EndScript, value, "layer_script_end");
}

void CLayer::SetEffect(CLayer* layer, const RValue* value) {
  if (!layer || !value) return;
  // Unlike the two script setters, the effect isn't checked by Script_ValidateRef; it only needs
  // the holder so that Mark can reach it.
  if ((value->kind & KIND_MASK) == VALUE_OBJECT) EnsureHolder(layer);
  StoreLayerValue(layer, &layer->m_Effect, value);
}

void CLayerManager::NoteScriptValue(const RValue* value) {
  // One instance serves all layers, so once it exists later calls return at once. It is made for a
  // method or a script index of 0 or more; a value of -1 makes none. Int64 values are cut to 32
  // bits before the sign test.
  if (s_pScriptInstance || !value) return;
  bool needs = false;
  switch (value->kind & KIND_MASK) {
    case VALUE_OBJECT: needs = value->pObj && value->pObj->m_Kind == OBJECT_KIND_METHOD; break;
    case VALUE_REAL:
    case VALUE_BOOL: needs = Real_ToInt32(value->val) >= 0; break;
    case VALUE_INT32: needs = value->v32 >= 0; break;
    case VALUE_INT64: needs = int32_t(value->v64) >= 0; break;
    default: break;
  }
  if (!needs) return;
  s_pScriptInstance = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
}

// ---- Effect parameters ----

void EffectParams_Free(EffectParams* block) {
  if (!block) return;
  // Memory is freed from the inside out: the strings, their pointer array, then the parameter
  // array and the block, since each level is found through the next. Only string parameters own a
  // second level.
  for (int32_t k = 0; k < block->count; ++k) {
    EffectParam& p = block->params[k];
    KV_FREE(p.name);
    if (p.kind == EFFECT_PARAM_STRING && p.data) {
      auto** strings = static_cast<char**>(p.data);
      for (int32_t n = 0; n < p.count; ++n) KV_FREE(strings[n]);
    }
    KV_FREE(p.data);
  }
  KV_FREE(block->params);
  KV_FREE(block->typeName);
  KV_FREE(block);
}

// The fields of dest are overwritten without freeing, so it must not own anything yet. The copy
// shares no memory with the source, and EffectParams_Free can release either one without harming
// the other.
void LayerParamRecord_Copy(EffectParams* dest, const EffectParams* source) {
  dest->typeName = String_Duplicate(source->typeName);
  dest->count = source->count;
  dest->params = nullptr;
  if (source->count > 0) {
    dest->params = static_cast<EffectParam*>(KV_ALLOC(sizeof(EffectParam) * size_t(source->count)));
    for (int32_t k = 0; k < source->count; ++k) {
      const EffectParam& s = source->params[k];
      EffectParam& d = dest->params[k];
      d.name = String_Duplicate(s.name);
      d.kind = s.kind;
      d.count = s.count;
      d.data = nullptr;
      // The count is kept even when data stays null, so readers must test data before using count,
      // as EffectParams_Free does.
      if (!s.data || s.count <= 0) continue;
      switch (s.kind) {
        case EFFECT_PARAM_FLOAT:
        case EFFECT_PARAM_INT:
          // Both kinds take 4 bytes per value, so 3 values copy 12 bytes.
          d.data = KV_ALLOC(size_t(s.count) * 4);
          memcpy(d.data, s.data, size_t(s.count) * 4);
          break;
        case EFFECT_PARAM_BYTE:
          d.data = KV_ALLOC(size_t(s.count));
          memcpy(d.data, s.data, size_t(s.count));
          break;
        case EFFECT_PARAM_STRING: {
          auto** to = static_cast<char**>(KV_ALLOC(size_t(s.count) * sizeof(char*)));
          auto* const* from = static_cast<char* const*>(s.data);
          // Each string is duplicated, because EffectParams_Free frees them one by one and shared
          // pointers would be freed twice.
          for (int32_t n = 0; n < s.count; ++n) to[n] = String_Duplicate(from[n]);
          d.data = to;
          break;
        }
        default: break;  // other kinds carry no values
      }
    }
  }
  dest->flag = source->flag;
}

EffectParams* EffectParams_Copy(const EffectParams* source) {
  if (!source) return nullptr;
  auto* block = static_cast<EffectParams*>(KV_ALLOC(sizeof(EffectParams)));
  LayerParamRecord_Copy(block, source);
  return block;
}

// ---- Release ----

void CLayer::Release(CLayer* layer) {
  if (!layer) return;
  // A name may point into the loaded game data instead of its own allocation; only one outside
  // that data is freed.
  if (layer->m_pName && !Wad_ContainsPointer(layer->m_pName)) KV_FREE(const_cast<char*>(layer->m_pName));
  layer->m_pName = nullptr;
  EffectParams_Free(layer->m_pEffectParams);
  layer->m_pEffectParams = nullptr;
  // The holder is detached before the values are cleared, so a later mark doesn't come back to
  // this layer.
  Layer_ReleaseEffect(layer->m_pHolder);
  layer->m_pHolder = nullptr;
  RValue_SetUndefined(&layer->m_BeginScript);
  RValue_SetUndefined(&layer->m_EndScript);
  RValue_SetUndefined(&layer->m_Effect);
  // Elements still listed go back to their pools (the managers empty a layer before releasing it).
  while (CLayerElementBase* e = layer->m_Elements.first) {
    // The head moves on before the element is given away, because its links are cleared and the
    // pool may reuse it. The clip rectangle belongs to the element and is freed first, so a reused
    // element starts without one.
    layer->m_Elements.first = e->m_pNext;
    e->m_pNext = e->m_pPrev = nullptr;
    delete[] e->m_pClipRect;
    e->m_pClipRect = nullptr;
    LayerPools_GiveElement(e);
  }
  layer->m_Elements = {};
}

// ---- Port-space drawing ----

LayerDrawState g_LayerDrawState;

namespace {
float s_SavedCameraAngle = 0;
}

void Layer_BeginPortSpaceDraw(CLayer* layer) {
  if (!layer || layer->m_Kind != LAYER_KIND_UI_VIEWS) return;
  LayerDrawState& s = g_LayerDrawState;
  memcpy(layer->m_SavedViewport, s.viewport, sizeof s.viewport);
  if (s.cameraActive) {
    s_SavedCameraAngle = s.cameraAngle;
    memcpy(layer->m_SavedView, s.cameraView, sizeof s.cameraView);
  }
  CRoom* room = Run_Room;
  if (!room || !room->viewsEnabled) return;
  // A view index outside the range falls back to view 0.
  const CView* v = room->views[s.viewIndex >= 0 && s.viewIndex < ROOM_VIEW_COUNT ? s.viewIndex : 0];
  float width = float(v->wport), height = float(v->hport);
  // With an active camera the visible size stays that of its view, taken from the copy saved
  // above; otherwise the port size is used.
  if (s.cameraActive) width = layer->m_SavedView[2], height = layer->m_SavedView[3];
  // The port is scaled to the target: a width of 640 at a scale of 1.5 gives 960 pixels, with
  // fractions cut off.
  s.viewport[0] = int32_t(float(v->xport) * s.portScaleX);
  s.viewport[1] = int32_t(float(v->yport) * s.portScaleY);
  s.viewport[2] = int32_t(float(v->wport) * s.portScaleX);
  s.viewport[3] = int32_t(float(v->hport) * s.portScaleY);
  // The view starts at 0, 0 without rotation, so the layer's positions don't move with the camera.
  const float view[4] = {0, 0, width, height};
  memcpy(s.cameraView, view, sizeof view);
  s.cameraAngle = 0;
}

void Layer_EndPortSpaceDraw(CLayer* layer) {
  if (!layer || layer->m_Kind != LAYER_KIND_UI_VIEWS) return;
  LayerDrawState& s = g_LayerDrawState;
  // The viewport goes back only under the condition for which Layer_BeginPortSpaceDraw replaces
  // it, a current room with views enabled.
  if (Run_Room && Run_Room->viewsEnabled) memcpy(s.viewport, layer->m_SavedViewport, sizeof s.viewport);
  if (s.cameraActive) {
    s.cameraAngle = s_SavedCameraAngle;
    s.cameraView[0] = layer->m_SavedView[0];
    s.cameraView[1] = layer->m_SavedView[1];
    s.cameraView[2] = float(int32_t(layer->m_SavedView[2]));
    s.cameraView[3] = float(int32_t(layer->m_SavedView[3]));
    s.cameraAngle = 0;
  }
}

// ---- Registration and hooks ----

// The layer built-ins in their fixed order, group by group.
void RegisterFunctions_Layers() {
  RegisterLayers_Elements();
  RegisterLayers_TilesetTextures();
  RegisterLayers_TilesetInfo();
  RegisterLayers_Tiles();
  RegisterLayers_Sequences();
  RegisterLayers_Particles();
  RegisterLayers_Text();
}

namespace {

bool LayerInfoOf(int32_t id, LayerInfo* out) {
  // An unknown id returns false and leaves out untouched.
  const CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, id);
  if (!layer) return false;
  out->kind = layer->m_Kind;
  out->madeForDepth = layer->m_Dynamic;
  return true;
}

void LayerRemoveInstance(CInstanceBase* instance) {
  CLayerManager::RemoveInstance(Run_Room, static_cast<CInstance*>(instance));
}

void LayerAddInstance(int32_t id, CInstanceBase* instance) {
  CLayerManager::AddInstanceToLayer(Run_Room, CLayerManager::GetLayerFromID(Run_Room, id),
                                    static_cast<CInstance*>(instance));
}

// A run-time texture group that goes takes the tilesets it lists with it.
void DeleteGroupTileset(int32_t tileset) { Background_Delete(tileset); }

int32_t (*s_PreviousFixedRoots)(CObjectBase**, int32_t) = nullptr;

// The shared script instance stays alive while a room is current.
int32_t CollectFixedRoots(CObjectBase** out, int32_t max) {
  // The hook installed earlier fills its roots first and this one appends after them, so it must
  // be called even when no room is current. The instance is added only while there is space below
  // max.
  int32_t n = s_PreviousFixedRoots ? s_PreviousFixedRoots(out, max) : 0;
  if (Run_Room && CLayerManager::s_pScriptInstance && n < max) out[n++] = CLayerManager::s_pScriptInstance;
  return n;
}

}  // namespace

void Function_Layers_Install() {
  g_RegisterFunctions[REG_LAYERS] = RegisterFunctions_Layers;
  g_AssetServices.layerInfo = LayerInfoOf;
  g_AssetServices.layerRemoveInstance = LayerRemoveInstance;
  g_AssetServices.layerAddInstance = LayerAddInstance;
  g_pfnDeleteGroupTileset = DeleteGroupTileset;
  // Installing twice would save CollectFixedRoots as its own predecessor, and it would then call
  // itself without end. The test keeps the real previous hook in the chain.
  if (g_pfnCollectFixedRoots != CollectFixedRoots) {
    s_PreviousFixedRoots = g_pfnCollectFixedRoots;
    g_pfnCollectFixedRoots = CollectFixedRoots;
  }
}
