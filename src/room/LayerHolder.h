// What keeps a layer's script values alive, and the small services the layer unit offers the
// drawing and effect code: the collectable holder of a layer, the retaining copy of a script
// value, the copy of an effect parameter record, and the switch of a UI layer drawn with the
// views into port space and back.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"
#include "room/Layer.h"

// A collectable object (a collector root while its layer points at it) that marks the layer's
// begin-script, end-script and effect values.
class CLayerScriptHolder final : public CObjectBase {
 public:
  explicit CLayerScriptHolder(CLayer* layer);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;
  // The layer goes away: the holder forgets it and stops being a root.
  void Release();

  CLayer* m_pLayer;
};
using CLayerHolder = CLayerScriptHolder;

// Detaches a layer's holder from its layer and leaves it to the collector.
void Layer_ReleaseEffect(CLayerScriptHolder* holder);

// Copies a string, array or struct value into the slot with the reference that goes with it;
// a value of any other kind leaves the slot as it was.
void RValue_RetainCopy(RValue* slot, const RValue* value);

// Deep copy of an effect parameter record into dest (whose old contents are not freed).
void LayerParamRecord_Copy(EffectParams* dest, const EffectParams* source);

// Around the drawing of a layer: a UI layer drawn with the views (kind 2) is drawn in the
// coordinates of the current view's port. Other layers are left alone.
void Layer_BeginPortSpaceDraw(CLayer* layer);
void Layer_EndPortSpaceDraw(CLayer* layer);

// The viewport and camera state port-space drawing changes, until the renderer's and the camera
// manager's own are wired in: the viewport last set, the active camera's view, and the port
// scale of the room unit.
struct LayerDrawState {
  int32_t viewport[4] = {0, 0, 0, 0};
  bool cameraActive = false;
  float cameraView[4] = {0, 0, 0, 0};  // x, y, width, height
  float cameraAngle = 0;
  int32_t viewIndex = 0;  // the view being drawn
  float portScaleX = 1, portScaleY = 1;
};
extern LayerDrawState g_LayerDrawState;

// Registers the layer_*, tilemap_* and tile_* built-ins.
void RegisterFunctions_Layers();
// The groups of RegisterFunctions_Layers, in its order: layers with their background, sprite,
// instance and tilemap elements; tileset textures; tileset information; tilemaps, tiles and the
// older tile elements; sequence elements; particle-system elements; text elements.
void RegisterLayers_Elements();
void RegisterLayers_TilesetTextures();
void RegisterLayers_TilesetInfo();
void RegisterLayers_Tiles();
void RegisterLayers_Sequences();
void RegisterLayers_Particles();
void RegisterLayers_Text();
// Installs the layer manager's hooks: the built-in group, the instance variables' layer services
// and the collector's fixed root.
void Function_Layers_Install();
