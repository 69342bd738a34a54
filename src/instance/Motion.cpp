#include "instance/Motion.h"

#include "instance/Instance.h"
#include "vm/Variable_Services.h"

void Instance_ApplyFrictionAndGravity(CInstance*) {}
bool Instance_AdaptToPath(CInstance*) { return false; }
void Instance_ComputeBoundingBox(CInstance* instance) { g_InstanceServices.computeBoundingBox(instance); }
void Collision_ProcessEvents() {}
