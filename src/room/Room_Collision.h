// The room's collision and proximity queries: which instances of a target lie at a point, in a
// rectangle, an ellipse or along a line; what the calling instance would meet at another place;
// whether a place is free of solid instances or of all instances; how many instances a target
// has; and the contact motions built on them.
//
// A target is -3 (every instance of the room), an object index 0..99999 (its instances and those
// of its descendants) or an instance id (100000 and above); any other number matches nothing.
// With a list every match is appended (as a pointer value) and null is returned; without one the
// first match is returned. The place queries move the calling instance for the test and always
// move it back.
#pragma once
#include <cstdint>

#include "instance/Collision.h"

class CInstance;
class DsList;

CInstance* Collision_Point(CInstance* self, int32_t target, bool precise, bool notme, DsList* list, float x, float y);
CInstance* Collision_Ellipse(CInstance* self, int32_t target, bool precise, bool notme, DsList* list, float x1,
                             float y1, float x2, float y2);
CInstance* Collision_Rectangle(CInstance* self, int32_t space, int32_t target, bool precise, bool notme, DsList* list,
                               float x1, float y1, float x2, float y2);
CInstance* Collision_Line(CInstance* self, int32_t space, int32_t target, bool precise, bool notme, DsList* list,
                          float x1, float y1, float x2, float y2);
// Always the precise point test, never skipping the caller.
CInstance* Collision_InstancePosition(int32_t space, int32_t target, DsList* list, float x, float y);
bool Collision_PositionOccupied(int32_t space, int32_t target, float x, float y);
// The caller moved to (x, y) against the target's instances of its own space.
CInstance* Collision_InstancePlace(CInstance* self, int32_t target, DsList* list, float x, float y);
bool Collision_PlaceMeeting(CInstance* self, int32_t target, float x, float y);
// True when the caller at (x, y) meets no instance of the target.
bool Collision_PlaceEmpty(CInstance* self, int32_t target, float x, float y);

// Live instances of the target: -3 all, an instance id, or an object with its descendants,
// counting by the object they have now the instances changed this step and those waiting for
// their activation.
int32_t Instance_Number(int32_t target);

// How a query searches for the target, filling the trees on first use: -1 nothing to find, 1 the
// collision tree, 2 a walk of the target's instances.
int32_t Collision_PrepareTarget(int32_t target);

// Managed (rollback) instances leave the trees while managed play runs.
void Collision_SetManagedSpace();
void Collision_ClearManagedSpace();
