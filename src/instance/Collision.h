// The collision index as rooms and motion see it: instances join it when they enter a room,
// leave it when they leave, and the trees are rebuilt at room start and after a bulk removal.
// The R-tree index, the collision tests and the collision-event pass come with their own issue;
// until then the index only keeps the in-tree flag and counts its rebuilds, every place is free
// and nothing is ever met.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;
struct SpriteBox;

// Computes the instance's box and registers it for collision events.
void Collision_AddInstance(CInstance* instance);
// Queues the instance for a box update (flag 0x8).
void Collision_MarkDirty(CInstance* instance);
// Moves the instance's entry in its collision tree after its box changed from `old`.
void Collision_UpdateInstance(CInstance* instance, const SpriteBox& old);
// Many instances leave at once: the next rebuild replaces per-instance removal.
void Collision_BeginBulkRemoval();
// Rebuilds the trees; `full` also rebuilds the ones of every collision space from scratch.
void Collision_RebuildTrees(bool full);
// Empties the trees (game end, leaving a persistent room).
void Collision_ResetTrees();
// Clears the index's pending-rebuild flag.
void Collision_ClearPendingRebuild();
// The collision-event pass of the frame.
void Collision_ProcessEvents();

// Whether the instance placed at (x, y) would meet no solid instance.
bool Collision_PlaceFree(CInstance* instance, float x, float y);
// The place query: what the instance placed at (x, y) meets of `target` (an object, instance,
// tilemap or array of them); true with the met reference (instance or tilemap) in `hit`.
bool Collision_PlaceMeeting(CInstance* instance, float x, float y, const RValue& target, int64_t* hit);

// Counts kept for tests and reports: partial rebuilds (without `full`) since start.
extern int32_t g_CollisionPartialRebuilds;
extern bool g_CollisionBulkRemoval;
