// Collision tests against the solid (non-empty) tiles of one tilemap element. The handle's low
// 32 bits are the element id in the layer target room. With a list, the hit tilemap is added to
// it. Each answers whether the shape meets a solid tile.
#pragma once
#include <cstdint>

class CInstance;
class DsList;

bool Tilemap_PointPlace(int64_t tilemap, DsList* list, float x, float y);
bool Tilemap_CollisionRect(int64_t tilemap, DsList* list, bool precise, float x1, float y1, float x2, float y2);
// The ellipse inside the box (x1, y1)-(x2, y2).
bool Tilemap_CollisionEllipse(int64_t tilemap, DsList* list, bool precise, float x1, float y1, float x2, float y2);
bool Tilemap_CollisionLine(int64_t tilemap, DsList* list, bool precise, float x1, float y1, float x2, float y2);
// The instance's mask moved to (x, y).
bool Tilemap_InstancePlace(CInstance* instance, int64_t tilemap, DsList* list, bool precise, float x, float y);
