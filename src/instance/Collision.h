// The collision index and the collision-event pass. The index keeps, per collision space, an
// R-tree of the bounding boxes of the instances that collision events and queries need: solid
// instances, those of objects with collision events, those of objects a query named, or every
// instance once a query asked for all of them. It is kept lazily: an instance whose box changed
// is queued on the dirty list and re-entered before the next use. Once per frame the pass finds
// the overlapping pairs whose objects have a collision event between them and runs the events
// both ways.
#pragma once
#include <cstdint>

#include "instance/CollisionTree.h"

class CInstance;
struct RValue;
struct SpriteBox;

// The tree of collision space 0, 1 or 2, made on first use.
RTree* Collision_GetTree(int32_t space);
// 0, 1 or 2 from the instance's flags; for a non-instance or null, the space of the instance
// running the current script (0 when there is none).
int32_t Collision_GetInstanceSpace(CInstance* instance);
// Space 3 matches every instance.
bool Collision_InstanceInSpace(const CInstance* instance, int32_t space);

// Computes the instance's box (entering it) and lists it for the collision-event pass when its
// object takes part in collision events.
void Collision_AddInstance(CInstance* instance);
// Marks the box out of date (0x8) and queues the instance for re-entry.
void Collision_MarkDirty(CInstance* instance);
// Takes the instance out of its tree and both lists.
void Collision_RemoveInstance(CInstance* instance);
// Moves the instance's entry after its box changed from `previous` (the box computation calls it).
void Collision_UpdateInstance(CInstance* instance, const SpriteBox& previous);
// Recomputes every queued instance's box.
void Collision_UpdateDirty();
// Many instances leave at once: the trees are dropped, and rebuilt by the next rebuild.
void Collision_BeginBulkRemoval();
// New trees with every active instance of the room re-entered; `clearQueryMarks` also forgets
// which objects queries named and leaves the all-instances-indexed mode.
void Collision_RebuildTrees(bool clearQueryMarks);
// Empty trees and lists (room end, game start).
void Collision_ResetTrees();
// Destroys the trees; they are made again on demand.
void Collision_FreeTrees();
void Collision_ClearPendingRebuild();
// The frame's collision-event pass.
void Collision_ProcessEvents();
// Installs the index's entry points in the interpreter's instance services.
void Collision_InstallServices();

// The all-instances-indexed mode (a query asked for all instances).
bool Collision_AllInstancesIndexed();
void Collision_SetAllInstancesIndexed(bool on);
// Instance flags that keep an instance out of a rebuilt tree (0x108003; managed play adds
// 0x200000).
extern uint32_t g_CollisionExcludedFlags;
// The number of the current pass (an instance stamps it after its own search).
extern int32_t g_CollisionPass;

// The place query of instance_place, place_meeting, place_empty and move_and_collide: what the
// instance placed at (x, y) meets of `target` (an object, instance, tilemap, or an array of
// them): the instance or tilemap reference, or -1.
int64_t Collision_InstancePlaceAny(CInstance* self, const RValue& target, float x, float y);
// Whether the instance placed at (x, y) meets no solid instance.
bool Collision_PlaceFree(CInstance* instance, float x, float y);

// Counts kept for tests and reports: rebuilds after a bulk removal since start.
extern int32_t g_CollisionPartialRebuilds;
extern bool g_CollisionBulkRemoval;
