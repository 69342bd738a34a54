// The frame count that wraps the image index of background and sprite elements (the layer
// update and the layer_background_* built-ins use it): 0 for no sprite.
#pragma once
#include <cstdint>

class CRoom;

int32_t Sprite_GetFrameCount(int32_t spriteIndex);

// A tilemap's animation frame after one game frame: frameTime microseconds per tile frame at
// fps game frames a second, wrapped into 0..frames. Unchanged without frames or at fps 0.
float Tilemap_AdvanceFrame(float frame, int32_t frames, int64_t frameTime, double fps);
// The tileset table's answer for a tileset index: its animation frame count and frame time in
// microseconds; false for no tileset. Tests put their own tilesets in its place.
extern bool (*g_pfnTilesetAnimation)(int32_t tileset, int32_t* frames, int64_t* frameTime);
// One frame of the layer update at that game speed (CLayerManager::UpdateLayers passes the
// game's frames per second): layer offsets, background and sprite image indices, tilemap frames.
void Layers_Update(CRoom* room, double fps);
