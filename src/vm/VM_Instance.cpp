/*
 * Holds the one table of callbacks through which the interpreter sees instances and object types,
 * and builds flag tests, parent-chain tests and target walks on it. Installing a table replaces
 * all of g_VMInstances and plugs its gaps with do-nothing functions, so the filled entries are
 * called with no null test. Searches are walks too: the visitor stores its find through the
 * context pointer and stops the walk by answering false.
 */
#include "vm/VM_Instance.h"

#include "foundation/values/GC.h"

namespace {

CObjectBase* NoInstance(int32_t) { return nullptr; }
int32_t NoId(const CObjectBase*) { return -1; }
uint32_t NoFlags(const CObjectBase*) { return 0; }
bool NoObject(int32_t) { return false; }
const char* UndefinedName(int32_t) { return "<undefined>"; }
int32_t NoParent(int32_t) { return -1; }
uint32_t NoObjectFlags(int32_t) { return 0; }
bool NoRoom() { return false; }
void WalkNothing(VMInstanceVisitor, void*) {}
void WalkNoObject(int32_t, VMInstanceVisitor, void*) {}

// The last two entries, walkTarget and collectActive, are null here and get no filler below: null
// tells their users to take the plainer walks.
constexpr VMInstanceServices kEmpty = {NoInstance, NoId,        NoFlags,     NoId,
                                       NoObject,   UndefinedName, NoParent,  NoObjectFlags,
                                       NoRoom,     WalkNothing, WalkNoObject, WalkNothing,
                                       WalkNothing, nullptr,      nullptr};

template <class F>
void Fill(F& field, F fallback) {
  if (!field) field = fallback;
}

}  // namespace

VMInstanceServices g_VMInstances = kEmpty;

void VM_SetInstanceServices(const VMInstanceServices* services) {
  // The struct is copied, so the caller's table need not outlive this call.
  g_VMInstances = services ? *services : kEmpty;
  VMInstanceServices& s = g_VMInstances;
  Fill(s.findById, kEmpty.findById);
  Fill(s.getId, kEmpty.getId);
  Fill(s.getFlags, kEmpty.getFlags);
  Fill(s.getObjectIndex, kEmpty.getObjectIndex);
  Fill(s.objectExists, kEmpty.objectExists);
  Fill(s.objectName, kEmpty.objectName);
  Fill(s.objectParent, kEmpty.objectParent);
  Fill(s.objectFlags, kEmpty.objectFlags);
  Fill(s.roomIsCurrent, kEmpty.roomIsCurrent);
  Fill(s.walkRoom, kEmpty.walkRoom);
  Fill(s.walkObject, kEmpty.walkObject);
  Fill(s.walkChanged, kEmpty.walkChanged);
  Fill(s.walkActivation, kEmpty.walkActivation);
}

bool Instance_IsActive(const CObjectBase* instance) {
  // One compare tests four bits: flags 0x4 pass, while 0x6 (also deactivated) and 0x100004 (also
  // pending destruction) fail.
  return (g_VMInstances.getFlags(instance) & (INSTANCE_PENDING_DESTROY | 0x7)) == INSTANCE_CREATED;
}

bool Instance_IsLive(const CObjectBase* instance) {
  // Unlike Instance_IsActive this does not ask for INSTANCE_CREATED: flags of 0 are live but not
  // active.
  return !(g_VMInstances.getFlags(instance) & (INSTANCE_MARKED | INSTANCE_DEACTIVATED | INSTANCE_PENDING_DESTROY));
}

bool Object_IsOrDescends(int32_t objectIndex, int32_t ancestor) {
  // Parent chains are short; the bound only guards against a cycle in damaged data.
  for (int depth = 0; objectIndex >= 0 && depth < 1000; ++depth) {
    // The object is tested before its parent, so it counts as its own ancestor; a negative index
    // gives false even for ancestor -1.
    if (objectIndex == ancestor) return true;
    objectIndex = g_VMInstances.objectParent(objectIndex);
  }
  return false;
}

bool Instance_OfObject(const CObjectBase* instance, int32_t ancestor) {
  return Object_IsOrDescends(g_VMInstances.getObjectIndex(instance), ancestor);
}

CObjectBase* VM_FindInstanceById(int32_t id) { return id < 0 ? nullptr : g_VMInstances.findById(id); }

void VM_WalkTarget(int32_t target, CObjectBase* self, CObjectBase* other, VMInstanceVisitor visit, void* context) {
  if (g_VMInstances.walkTarget) {
    g_VMInstances.walkTarget(target, self, other, visit, context);
    return;
  }
  switch (target) {
    case -1: if (self) visit(self, context); return;
    case -2: if (other) visit(other, context); return;
    case -3: g_VMInstances.walkRoom(visit, context); return;
    case -5: if (g_GlobalObject) visit(g_GlobalObject, context); return;
    default: break;
  }
  // -4 and unlisted negatives end here with no visit. Of the rest, 99999 is still an object index,
  // 100000 an instance id.
  if (target < 0) return;
  if (target >= INSTANCE_ID_BASE) {
    if (CObjectBase* instance = VM_FindInstanceById(target)) visit(instance, context);
    return;
  }
  g_VMInstances.walkObject(target, visit, context);
}

CObjectBase* VM_FirstInstanceOfTarget(int32_t target, CObjectBase* self, CObjectBase* other) {
  CObjectBase* found = nullptr;
  VM_WalkTarget(target, self, other, [](CObjectBase* o, void* c) {
    // Flags are read for instances only; any other object, such as the global one, is taken as it
    // comes. A deactivated instance is not passed over.
    if (Instance_Is(o) && (g_VMInstances.getFlags(o) & (INSTANCE_MARKED | INSTANCE_PENDING_DESTROY))) return true;
    *static_cast<CObjectBase**>(c) = o;
    return false;
  }, &found);
  return found;
}
