/*
 * Creates, changes and destroys instances of the current room and runs their events in a fixed
 * order. The creation calls validate the object, and the layer where one is named, then go through
 * TakeOwner and RunCreation, so the owner is in place before any script of the new instance runs.
 * Destruction runs events and sets flags here without unlinking the instance. The position calls
 * walk the room's active list and apply the same destroy or change to each instance whose bounding
 * box covers the point.
 */
#include "room/Room_Instances.h"

#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/RValue.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"
#include "foundation/values/ArrayRef.h"

#include <vector>

namespace {

constexpr uint32_t kOwnedFlags = 0x830000;

// A null owner leaves the instance as it was made, with neither flags nor owner set.
void TakeOwner(CInstance* i, CObjectBase* owner) {
  if (!owner) return;
  i->m_InstanceFlags |= kOwnedFlags;
  i->m_pOwner = owner;
  // The owner is the sequence instance that made it: scripts see it as sequence_instance from
  // the Pre-Create event on.
  i->m_pSequenceInstance = owner;
  // The barrier follows both pointer stores; they hold the same object, so one call covers them.
  GC_WriteBarrier(i, owner);
}

// The Pre-Create, struct and Create steps of a new instance. False when the Pre-Create dispatch
// was held back (nothing more then happens when `stopIfHeld`).
void RunCreation(CInstance* i, CObjectBase* variables, bool stopIfHeld) {
  const bool dispatched = PerformEventInstance(i, i, EVENT_PRE_CREATE, 0);
  // The layer calls stop here, leaving the struct unapplied, IFLAG_CREATED clear and Create not
  // run, though the caller still gets the instance. Instance_CreateDepth passes false and carries
  // on.
  if (!dispatched && stopIfHeld) return;
  // The struct is written between the two events, so it overrides what Pre-Create set and Create
  // already sees its values.
  Instance_ApplyVariableStruct(i, variables);
  i->m_InstanceFlags |= IFLAG_CREATED;
  PerformEventInstance(i, i, EVENT_CREATE, 0);
}

// Both layer calls end here; they have already made sure that the room and layer exist.
CInstance* CreateOnLayer(int32_t objectIndex, CLayer* layer, CObjectBase* owner, CObjectBase* variables, float x,
                         float y) {
  CInstance* i = Run_Room->CreateInstanceLayer(layer, objectIndex, x, y);
  if (!i) return nullptr;
  TakeOwner(i, owner);
  RunCreation(i, variables, true);
  return i;
}

void DestroyEvents(CInstance* i) {
  PerformEventInstance(i, i, EVENT_DESTROY, 0);
  PerformEventInstance(i, i, EVENT_CLEANUP, 0);
}

}  // namespace

CInstance* Instance_CreateDepth(int32_t objectIndex, int32_t depth, CObjectBase* owner, CObjectBase* variables,
                                float x, float y) {
  if (!Run_Room) return nullptr;
  if (!Object_Exists(objectIndex)) {
    RaiseError("Creating instance for non-existing object: %d", objectIndex);
    return nullptr;
  }
  CInstance* i = Run_Room->CreateInstanceDepth(depth, objectIndex, x, y);
  TakeOwner(i, owner);
  RunCreation(i, variables, false);
  return i;
}

CInstance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, CObjectBase* owner, CObjectBase* variables,
                                float x, float y) {
  if (!Object_Exists(objectIndex)) {
    RaiseError("Creating instance for non-existing object: %d", objectIndex);
    return nullptr;
  }
  // Having no current room gives a null layer too, so it raises the same error as an unknown id.
  CLayer* layer = Run_Room ? CLayerManager::GetLayerFromID(Run_Room, layerId) : nullptr;
  if (!layer) {
    RaiseError("instance_create_layer :: specified layer (%d) does not exist", layerId);
    return nullptr;
  }
  return CreateOnLayer(objectIndex, layer, owner, variables, x, y);
}

CInstance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, CObjectBase* owner,
                                      CObjectBase* variables, float x, float y) {
  if (!Object_Exists(objectIndex)) {
    RaiseError("Creating instance for non-existing object: %d", objectIndex);
    return nullptr;
  }
  CLayer* layer = Run_Room && layerName ? CLayerManager::GetLayerFromName(Run_Room, layerName) : nullptr;
  if (!layer) {
    RaiseError("instance_create_layer :: specified layer \"%s\" does not exist", layerName ? layerName : "");
    return nullptr;
  }
  return CreateOnLayer(objectIndex, layer, owner, variables, x, y);
}

void Instance_ApplyVariableStruct(CInstance* instance, CObjectBase* variables) {
  if (!variables || !variables->m_pMembers) return;
  // The setters called below can run code, so the struct is rooted until the matching pop at the
  // end. The early return above comes before the push and needs no pop.
  GC_PushRoot(variables);
  // The writes may run setters that change the struct: walk a snapshot of its members.
  struct Member {
    int32_t id;
    RValue value;
  };
  std::vector<Member> members;
  for (auto& e : *variables->m_pMembers) {
    RValue copy{};
    copy.kind = VALUE_UNSET;
    COPY_RValue(&copy, e.value);
    members.push_back({e.key, copy});
  }
  for (Member& m : members) {
    // A refused write skips only this member; the rest are still applied.
    if (!Variable_SetValue(instance, m.id, ARRAY_INDEX_NONE, &m.value)) continue;
    // The slot is read back after the write, since what is stored there may differ from the
    // snapshot. Only a method bound to this very struct goes on; one bound to anything else keeps
    // its self.
    RValue* cell = instance->FindSlot(m.id);
    if (!cell || RValue_Kind(cell) != VALUE_OBJECT || !cell->pObj || cell->pObj->m_Kind != OBJECT_KIND_METHOD)
      continue;
    auto* method = static_cast<CMethodObject*>(cell->pObj);
    if (RValue_Kind(&method->m_BoundSelf) != VALUE_OBJECT || method->m_BoundSelf.pObj != variables) continue;
    // A method bound to the struct is bound to the new instance instead, in both places.
    auto* rebound = new CMethodObject(method->m_SlotCountHint, int32_t(0xFFFFFF));
    rebound->m_pScript = method->m_pScript;
    rebound->m_pNative = method->m_pNative;
    rebound->m_pCompiled = method->m_pCompiled;
    rebound->m_pConstruct = method->m_pConstruct;
    rebound->m_pInstanceTest = method->m_pInstanceTest;
    rebound->m_pNewObjectPrototype = method->m_pNewObjectPrototype;
    rebound->m_pPrototype = method->m_pPrototype;
    rebound->m_pName = method->m_pName;
    rebound->m_ExtensionIndex = method->m_ExtensionIndex;
    RValue self{};
    self.kind = VALUE_OBJECT;
    self.pObj = instance;
    COPY_RValue(&rebound->m_BoundSelf, &self);
    GC_WriteBarrier(rebound, instance);
    RValue value{};
    value.kind = VALUE_OBJECT;
    value.pObj = rebound;
    COPY_RValue(cell, &value);
    GC_WriteBarrier(instance, rebound);
    COPY_RValue(&method->m_BoundSelf, &self);
    GC_WriteBarrier(method, instance);
  }
  // The snapshot's values are copies of their own and the vector doesn't release them, so each is
  // freed by hand.
  for (Member& m : members) RValue_Free(&m.value);
  GC_PopRoots(1);
}

void Instance_Destroy(CObjectBase* self) {
  CInstance* i = AsInstance(self);
  if (!i) {
    RaiseError("not an instance");
    return;
  }
  if (i->m_InstanceFlags & IFLAG_DESTROY_RAN) return;
  // Set before the events run, so a Destroy event that destroys its own instance returns at once
  // instead of running the events again.
  i->m_InstanceFlags |= IFLAG_DESTROY_RAN;
  DestroyEvents(i);
  // The instance is marked only after its events. The flag raised below depends on whether it is
  // deactivated, so the change is noted for the right lists.
  i->m_InstanceFlags |= IFLAG_MARKED;
  ++g_InstanceDestroyedCount;
  (i->m_InstanceFlags & IFLAG_DEACTIVATED ? g_InactiveListsChanged : g_ActiveListsChanged) = 1;
}

void Instance_Change(CObjectBase* self, int32_t objectIndex, bool performEvents) {
  if (!Object_Exists(objectIndex)) {
    RaiseError("Asking to change into non-existing object: %d", objectIndex);
    return;
  }
  CInstance* i = AsInstance(self);
  // Changing into the same object does nothing at all, events included.
  if (i && i->m_ObjectIndex == objectIndex) return;
  if (!i) {
    RaiseError("not an instance");
    return;
  }
  if (!performEvents) {
    i->ChangeObject(objectIndex);
    return;
  }
  // The old object's events run before ChangeObject and the creation events after it, so each pair
  // belongs to the right object. IFLAG_DESTROY_RAN is not set here, which lets the changed
  // instance be destroyed later.
  if (!(i->m_InstanceFlags & IFLAG_DESTROY_RAN)) DestroyEvents(i);
  i->ChangeObject(objectIndex);
  PerformEventInstance(i, i, EVENT_PRE_CREATE, 0);
  PerformEventInstance(i, i, EVENT_CREATE, 0);
}

bool Instance_CollisionPoint(CInstance* i, float x, float y) {
  // The box is recomputed only when marked dirty. All four edges count as inside: with left 10 and
  // right 20, an x of 20 still hits.
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
  return x >= i->m_BBoxLeft && x <= i->m_BBoxRight && y >= i->m_BBoxTop && y <= i->m_BBoxBottom;
}

void Position_Destroy(float x, float y) {
  if (!Run_Room) return;
  for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
    // The next link is taken before the events run, as they may alter the links of this instance.
    CInstance* next = i->m_pNext;
    if (Instance_CollisionPoint(i, x, y)) Instance_Destroy(i);
    i = next;
  }
}

void Position_Change(int32_t objectIndex, bool performEvents, float x, float y) {
  if (!Object_Exists(objectIndex)) {
    RaiseError("Asking to change into non-existing object: %d", objectIndex);
    return;
  }
  if (!Run_Room) return;
  for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
    CInstance* next = i->m_pNext;
    if (Instance_CollisionPoint(i, x, y)) Instance_Change(i, objectIndex, performEvents);
    i = next;
  }
}
