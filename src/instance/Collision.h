// The collision index as rooms see it: instances join it when they enter a room, leave it when
// they leave, and the trees are rebuilt at room start and after a bulk removal. The R-tree index
// and the collision-event pass come with their own issue; until then the index only keeps the
// in-tree flag and counts its rebuilds.
#pragma once
#include <cstdint>

class CInstance;

// Computes the instance's box and registers it for collision events.
void Collision_AddInstance(CInstance* instance);
// Queues the instance for a box update (flag 0x8).
void Collision_MarkDirty(CInstance* instance);
// Many instances leave at once: the next rebuild replaces per-instance removal.
void Collision_BeginBulkRemoval();
// Rebuilds the trees; `full` also rebuilds the ones of every collision space from scratch.
void Collision_RebuildTrees(bool full);
// Empties the trees (game end, leaving a persistent room).
void Collision_ResetTrees();
// Clears the index's pending-rebuild flag.
void Collision_ClearPendingRebuild();

// Counts kept for tests and reports: partial rebuilds (without `full`) since start.
extern int32_t g_CollisionPartialRebuilds;
extern bool g_CollisionBulkRemoval;
