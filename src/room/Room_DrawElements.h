// The drawers of the element kinds that live beside the room drawing: tiles and tilemaps,
// sequences and text. The room's layer walk calls them with the view bounds it culls against.
#pragma once
#include <cstdint>

#include "graphics/Matrices.h"

class CLayer;
class CLayerOldTilemapElement;
class CLayerTileElement;
class CLayerTilemapElement;
class CLayerSequenceElement;
class CLayerTextElement;

// Element kind 3: every visible legacy tile of the element's groups.
void Room_DrawLegacyTileGroups(const ViewBounds& bounds, CLayer* layer, CLayerOldTilemapElement* element);
// Element kind 7: one legacy tile.
void Room_DrawLegacyTile(const ViewBounds& bounds, CLayer* layer, CLayerTileElement* element);
// Element kind 5 (layer may be null for draw_tilemap); the number of vertices written.
int32_t Tilemap_Draw(const ViewBounds& bounds, CLayer* layer, CLayerTilemapElement* element, float x, float y,
                     float depth);
// Element kind 8.
void Room_DrawSequenceElement(const ViewBounds& bounds, CLayer* layer, CLayerSequenceElement* element);
// Element kind 9.
void Room_DrawTextElement(const ViewBounds& bounds, CLayer* layer, CLayerTextElement* element);
