// Instance motion as the frame's stages call it: friction and gravity, one step along a path,
// and the bounding box recomputed when it is out of date. The setters themselves are CInstance's
// (Instance.h).
#pragma once

class CInstance;

void Instance_ApplyFrictionAndGravity(CInstance* instance);
// True when the instance reached the end of its path this step.
bool Instance_AdaptToPath(CInstance* instance);
void Instance_ComputeBoundingBox(CInstance* instance);
// A speed, direction or motion component within 0.0001 of an integer becomes that integer.
float Motion_Snap(float value);

// The motion routines of the built-ins. Snapping and heading for a point are plain motion; the
// contact, outside and bounce moves are built on the room's place queries (Room_Collision.cpp).
void Motion_MoveSnap(CInstance* instance, float hsnap, float vsnap);
void Motion_MoveTowardsPoint(CInstance* instance, float x, float y, float speed);
void Motion_MoveContact(CInstance* instance, bool solidOnly, float direction, float maxDistance);
void Motion_MoveOutside(CInstance* instance, bool solidOnly, float direction, float maxDistance);
void Motion_MoveBounce(CInstance* instance, bool advanced, bool solidOnly);
