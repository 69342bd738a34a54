// Layer, background, sprite, instance, tilemap, tileset and tile built-ins.
#include "room/LayerHolder.h"

void RegisterLayers_Elements() {}
void RegisterLayers_TilesetTextures() {}
void RegisterLayers_TilesetInfo() {}
void RegisterLayers_Tiles() {}
