#include "instance/Collision.h"

#include "instance/Instance.h"
#include "instance/Motion.h"
#include "vm/Variable_Services.h"

int32_t g_CollisionPartialRebuilds = 0;
bool g_CollisionBulkRemoval = false;

void Collision_AddInstance(CInstance* instance) {
  instance->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
  g_InstanceServices.collisionMarkDirty(instance);
}

void Collision_MarkDirty(CInstance* instance) {
  instance->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
  g_InstanceServices.collisionMarkDirty(instance);
}

void Collision_BeginBulkRemoval() { g_CollisionBulkRemoval = true; }

void Collision_RebuildTrees(bool full) {
  if (!full) ++g_CollisionPartialRebuilds;
  g_CollisionBulkRemoval = false;
}

void Collision_ResetTrees() { g_CollisionBulkRemoval = false; }

void Collision_ClearPendingRebuild() {}

void Collision_UpdateInstance(CInstance*, const SpriteBox&) {}

void Collision_ProcessEvents() {}

bool Collision_PlaceFree(CInstance*, float, float) { return true; }

bool Collision_PlaceMeeting(CInstance*, float, float, const RValue&, int64_t*) { return false; }

void Motion_MoveContact(CInstance*, bool, float, float) {}

void Motion_MoveOutside(CInstance*, bool, float, float) {}

void Motion_MoveBounce(CInstance*, bool, bool) {}
