// What the interpreter needs of instances and object types. The instance subsystem installs the
// services at start-up; until then every table is empty: no instance exists, no object type
// either, and the run lists are empty.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

// Instance flag bits the interpreter reads.
constexpr uint32_t INSTANCE_MARKED = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4;
constexpr uint32_t INSTANCE_PENDING_DESTROY = 0x100000;
constexpr uint32_t INSTANCE_MANAGED = 0x200000;
constexpr uint32_t OBJECT_TYPE_MANAGED = 0x80;
constexpr int32_t INSTANCE_ID_BASE = 100000;

// Visits instances in list order; the visitor returns false to stop.
using VMInstanceVisitor = bool (*)(CObjectBase* instance, void* context);
using VMInstanceWalk = void (*)(VMInstanceVisitor visit, void* context);

struct VMInstanceServices {
  CObjectBase* (*findById)(int32_t id);  // the instance-id table; null when absent
  int32_t (*getId)(const CObjectBase* instance);
  uint32_t (*getFlags)(const CObjectBase* instance);
  int32_t (*getObjectIndex)(const CObjectBase* instance);
  bool (*objectExists)(int32_t objectIndex);
  const char* (*objectName)(int32_t objectIndex);  // Object_GetName: "<undefined>" when missing
  int32_t (*objectParent)(int32_t objectIndex);    // -1 at the root
  uint32_t (*objectFlags)(int32_t objectIndex);
  bool (*roomIsCurrent)();
  VMInstanceWalk walkRoom;  // the current room's active list
  // The object's instance list (the object's instances and its descendants').
  void (*walkObject)(int32_t objectIndex, VMInstanceVisitor visit, void* context);
  VMInstanceWalk walkChanged;      // instances whose object changed this step
  VMInstanceWalk walkActivation;   // instances whose activation changes at the next flush
  // Every instance a target names, in the instance iterator's order (null: the walks above).
  void (*walkTarget)(int32_t target, CObjectBase* self, CObjectBase* other, VMInstanceVisitor visit, void* context);
  // The active instances (as Instance_IsActive) of the object's instance list, in its order,
  // written to `out` when they all fit in `capacity`: returns how many were written; when they
  // may not fit, a count above `capacity` (at least how many there are) and `out` may hold
  // anything. A with statement over an object's instances takes them in one or two calls instead
  // of a visit and a flag read each (null: walkObject and getFlags).
  int32_t (*collectActive)(int32_t objectIndex, CObjectBase** out, int32_t capacity);
};
extern VMInstanceServices g_VMInstances;
// Puts the empty services back (null fields are filled with them too).
void VM_SetInstanceServices(const VMInstanceServices* services);

inline bool Instance_Is(const CObjectBase* object) { return object && object->m_Kind == OBJECT_KIND_INSTANCE; }
// Created, not marked for removal, not deactivated, not waiting for deferred destruction.
bool Instance_IsActive(const CObjectBase* instance);
// Neither marked for removal, deactivated nor pending destruction.
bool Instance_IsLive(const CObjectBase* instance);
// Whether the object is `ancestor` or descends from it.
bool Object_IsOrDescends(int32_t objectIndex, int32_t ancestor);
bool Instance_OfObject(const CObjectBase* instance, int32_t ancestor);

// The instance with that id, or null for a negative id or one no instance has.
CObjectBase* VM_FindInstanceById(int32_t id);

// Visits what a target denotes: -1 self, -2 other, -3 the room's active list, -4 nothing, -5 the
// global object, 100000 and up that instance, any other value the object's instance list.
void VM_WalkTarget(int32_t target, CObjectBase* self, CObjectBase* other, VMInstanceVisitor visit, void* context);
// The first object a target denotes that is neither marked for removal nor pending destruction.
CObjectBase* VM_FirstInstanceOfTarget(int32_t target, CObjectBase* self, CObjectBase* other);
