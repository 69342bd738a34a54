// Tilemap collision tests. Until tile cells exist every tilemap is empty and nothing is hit.
#include "instance/TilemapCollision.h"

bool Tilemap_PointPlace(int64_t, DsList*, float, float) { return false; }
bool Tilemap_CollisionRect(int64_t, DsList*, bool, float, float, float, float) { return false; }
bool Tilemap_CollisionEllipse(int64_t, DsList*, bool, float, float, float, float) { return false; }
bool Tilemap_CollisionLine(int64_t, DsList*, bool, float, float, float, float) { return false; }
bool Tilemap_InstancePlace(CInstance*, int64_t, DsList*, bool, float, float) { return false; }
