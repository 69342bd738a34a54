// Instance motion and the collision-event pass, as the frame's stages call them. Friction,
// gravity, paths and the collision index come with their parts; until then motion is the
// speeds added to the position and no collision events are found.
#pragma once

class CInstance;

void Instance_ApplyFrictionAndGravity(CInstance* instance);
// True when the instance reached the end of its path this step.
bool Instance_AdaptToPath(CInstance* instance);
void Instance_ComputeBoundingBox(CInstance* instance);
void Collision_ProcessEvents();
