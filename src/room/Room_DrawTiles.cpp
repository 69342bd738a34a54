// Tile and tilemap drawing.
#include "room/Room_DrawElements.h"

void Room_DrawLegacyTileGroups(const ViewBounds&, CLayer*, CLayerOldTilemapElement*) {}
void Room_DrawLegacyTile(const ViewBounds&, CLayer*, CLayerTileElement*) {}
int32_t Tilemap_Draw(const ViewBounds&, CLayer*, CLayerTilemapElement*, float, float, float) { return 0; }
