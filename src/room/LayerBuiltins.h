// What the layer built-in units share: result writers, the forced drawing depth, the element
// destruction every element family uses and the registration of each family in table order.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class CInstance;
class CRoom;

// layer_force_draw_depth: while on, every layer draws at the forced depth.
extern bool g_ForceDrawDepth;
extern float g_ForcedDrawDepth;

namespace layer_builtins {

inline void Real(RValue& r, double v) {
  RValue_SetUndefined(&r);
  r = {{.val = v}, 0, VALUE_REAL};
}
inline void Bool(RValue& r, bool v) {
  RValue_SetUndefined(&r);
  r = {{.val = v ? 1.0 : 0.0}, 0, VALUE_BOOL};
}
inline void Ref(RValue& r, uint32_t type, int32_t index) {
  RValue_SetUndefined(&r);
  r = {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF};
}

// The element destruction of layer_tilemap_destroy, layer_background_destroy,
// layer_sprite_destroy and layer_tile_destroy: any element kind, by id, in the target room.
void DestroyElement(RValue& result, int32_t argc, RValue* args, const char* name);

}  // namespace layer_builtins

// The element families, in the order RegisterLayers_Elements and RegisterLayers_Tiles enter them.
void RegisterLayerBackgroundsAndSprites();  // 27 background then 24 sprite names
void RegisterLayerTilemaps();               // layer_tilemap_* and the first five tilemap_* names
void RegisterTilemapBuiltins();             // the other tilemap_*, draw_tilemap, draw_tile, tile_*
void RegisterLegacyTiles();                 // layer_tile_* and layer_instance_get_instance
void RegisterTilesetTextures();
void RegisterTilesetInfo();
