/*
 * Keeps the table of built-in variables and carries out variable reads and writes on objects. A
 * name maps to a table index, which serves as the variable id; for an instance, ids before the
 * first global entry go to a native getter or setter, and other accesses go to member slots. The
 * target functions turn an object index, an instance id or -3 (the room) into instances and pass
 * them to Variable_GetValue or Variable_SetValue. The instance group must be registered before the
 * global one, because the position of "argument_relative" divides them.
 */
#include "vm/Variable_BuiltIn.h"

#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/NameMap.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Game.h"
#include "vm/Variable_Global.h"
#include "vm/Variable_Instance.h"

BuiltinVariable g_BuiltinVariables[MAX_BUILTIN_VARIABLES];
int32_t g_BuiltinVariableCount = 0;
int32_t g_ArgumentRelativeIndex = -1;

uint8_t RollbackSessionFlag = 0;
int32_t ReadOnlyDepth = 0;
char ReadOnlyReason[256] = "";
uint8_t g_InstanceNotFound = 0;

namespace {
NameMap* g_pBuiltinNames = nullptr;
}  // namespace

// ---- Registry ----

void Variable_InitEmpty() {
  // The shutdown still clears the old map, so it must come before the delete. On the first call
  // the map is null and both steps pass over it.
  Variable_Shutdown();
  delete g_pBuiltinNames;
  g_pBuiltinNames = new NameMap(8);
}

void Variable_Init() {
  Variable_InitEmpty();
  // This order defines the id ranges: with 40 instance variables, "argument_relative" gets index
  // 40 and ids 0 to 39 count as instance variables.
  RegisterVariables_Instance();
  RegisterVariables_Global();
}

void Variable_BuiltIn_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter) {
  // A full table reports the problem and drops the variable with the count unchanged, which is how
  // Variable_BuiltIn_AddFloatField can tell that nothing was added.
  if (g_BuiltinVariableCount == MAX_BUILTIN_VARIABLES) {
    const char* text = "INTERNAL ERROR: Adding too many variables";
    if (g_pfnShowMessage)
      g_pfnShowMessage(text);
    else
      KV_LOG("Kelvane: %s\n", text);
    return;
  }
  if (!g_pBuiltinNames) Variable_InitEmpty();
  BuiltinVariable& entry = g_BuiltinVariables[g_BuiltinVariableCount];
  KV_FREE(entry.name);
  // The entry owns its copy of the name until Variable_Shutdown frees it. A null setter makes the
  // variable read-only, and the omitted last member takes its default of -1.
  entry = {String_Duplicate(name), getter, setter, uint8_t(setter != nullptr)};
  NameMap_Insert(g_pBuiltinNames, entry.name, g_BuiltinVariableCount);
  if (g_ArgumentRelativeIndex < 0 && strcmp(name, "argument_relative") == 0) g_ArgumentRelativeIndex = g_BuiltinVariableCount;
  ++g_BuiltinVariableCount;
}

void Variable_BuiltIn_AddFloatField(const char* name, BuiltinGetter getter, BuiltinSetter setter, int32_t offset) {
  const int32_t id = g_BuiltinVariableCount;
  Variable_BuiltIn_Add(name, getter, setter);
  // The count has moved by one only if the entry was really added; otherwise id may lie one past
  // the table's end.
  if (g_BuiltinVariableCount == id + 1) g_BuiltinVariables[id].floatField = offset;
}

int32_t Variable_BuiltIn_Find(const char* name) {
  if (!g_pBuiltinNames || !name) return -1;
  const int32_t* index = g_pBuiltinNames->Find(name);
  return index ? *index : -1;
}

const char* Variable_BuiltIn_GetName(int32_t index) {
  if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
  return g_BuiltinVariables[index].name;
}

void Variable_Shutdown() {
  // Resetting each entry also nulls its name, so a second shutdown does not free the same text
  // twice.
  for (BuiltinVariable& entry : g_BuiltinVariables) {
    KV_FREE(entry.name);
    entry = BuiltinVariable{};
  }
  g_BuiltinVariableCount = 0;
  g_ArgumentRelativeIndex = -1;
  if (g_pBuiltinNames) g_pBuiltinNames->Clear();
  Variable_Global_Free();
}

// ---- Value access ----

namespace {

// The id alone is not enough: on an object that is not an instance, the same id is an ordinary
// member slot.
bool IsInstanceBuiltin(const CObjectBase* object, int32_t id) {
  return id >= 0 && id < Variable_InstanceVariableCount() && Instance_Is(object);
}

// Reads the cell with the object published as the current member holder.
bool ReadCell(RValue* cell, CObjectBase* holder, CObjectBase* owner, int32_t index, RValue* result, bool makeArray,
              bool readFlag) {
  // Restoring the earlier holder lets a read nested in another leave the outer one's holder in
  // place. For an inherited member, holder is the prototype that has the slot and owner the object
  // the read began at.
  CObjectBase* const saved = g_CurrentContainer;
  g_CurrentContainer = holder;
  const bool read = RValue_GetIndexed(result, cell, owner, index, makeArray, readFlag);
  g_CurrentContainer = saved;
  return read;
}

// The first object of the chain that holds the slot.
CObjectBase* FindHolder(CObjectBase* first, int32_t id, RValue** cell) {
  // The nearest object wins, so a member hides one of the same id further up. After a search that
  // finds nothing, cell is null; with a null first it is not touched.
  for (CObjectBase* o = first; o; o = o->m_pPrototype)
    if ((*cell = o->FindSlot(id))) return o;
  return nullptr;
}

const char* ObjectTypeName(const CObjectBase* instance) {
  return g_VMInstances.objectName(g_VMInstances.getObjectIndex(instance));
}

// Managed instances of a rollback session: true when the write must not happen (reported).
bool ManagedWriteRefused(CObjectBase* object, int32_t id, const RValue* value) {
  if (!RollbackSessionFlag || !Instance_Is(object)) return false;
  if (!(g_VMInstances.objectFlags(g_VMInstances.getObjectIndex(object)) & OBJECT_TYPE_MANAGED)) return false;
  // While the depth is 1 or more, any write to a managed instance is refused, whatever the value.
  if (ReadOnlyDepth >= 1) {
    Foundation_RaiseError("Writing to variable '%s' in managed object '%s' which is read-only. %s",
                          Code_Variable_GetName(id), ObjectTypeName(object), ReadOnlyReason);
    return true;
  }
  // A managed instance may not refer to an unmanaged one. A reference whose id finds no instance
  // passes.
  if ((value->kind & KIND_MASK) == VALUE_REF && value->v32 >= 0) {
    CObjectBase* target = VM_FindInstanceById(value->v32);
    if (target && !(g_VMInstances.getFlags(target) & INSTANCE_MANAGED)) {
      Foundation_RaiseError("Writing reference to unmanaged object '%s' to variable '%s' in managed object '%s'.",
                            ObjectTypeName(target), Code_Variable_GetName(id), ObjectTypeName(object));
      return true;
    }
  }
  return false;
}

}  // namespace

bool Variable_GetValue(CObjectBase* object, int32_t id, int32_t index, RValue* result, bool makeArray, bool readFlag) {
  if (!object) {
    result->kind = VALUE_UNSET;
    return false;
  }
  if (IsInstanceBuiltin(object, id)) return g_BuiltinVariables[id].getter(object, index, result);
  RValue* cell = object->FindSlot(id);
  if (cell) return ReadCell(cell, object, object, index, result, makeArray, readFlag);
  // The object's own slots have just been tried, so the search starts at its prototype. The
  // running code's statics are consulted only for an object that has no prototype at all.
  CObjectBase* holder = FindHolder(object->m_pPrototype, id, &cell);
  if (!holder && !object->m_pPrototype && g_pCurrentFrame && g_pCurrentFrame->pLevel->pCode)
    holder = FindHolder(g_pCurrentFrame->pLevel->pCode->m_pStaticStruct, id, &cell);
  if (holder) return ReadCell(cell, holder, object, index, result, makeArray, readFlag);
  if (makeArray) {
    // The new array goes into the object itself, since no holder was found above it.
    cell = object->FindOrAllocSlot(id);
    if (cell) {
      RValue_SetUndefined(cell);
      // The kind is set only after pArray holds the new array, so the cell is not marked as an
      // array while its pointer is stale. The barrier then tells the collector about the new link
      // from object to array.
      cell->pArray = ArrayRef_New();
      cell->kind = VALUE_ARRAY;
      GC_WriteBarrier(object, cell->pArray->m_pObject);
      return ReadCell(cell, object, object, index, result, makeArray, readFlag);
    }
  }
  result->kind = VALUE_UNSET;
  return false;
}

bool Variable_SetValue(CObjectBase* object, int32_t id, int32_t index, RValue* value) {
  if (!object) return false;
  // A refused write has already been reported and counts as handled: true here does not mean that
  // the value was stored.
  if (ManagedWriteRefused(object, id, value)) return true;
  if (IsInstanceBuiltin(object, id)) {
    const BuiltinVariable& entry = g_BuiltinVariables[id];
    if (entry.canSet) return entry.setter(object, index, value);
    Foundation_RaiseError("unable to set built in variable %s\n", entry.name);
    return false;
  }
  // Keeps the object rooted while a slot is allocated and the value stored. The pop below must
  // match it, so no path may return in between.
  GC_PushRoot(object);
  RValue* cell = object->FindSlot(id);
  // Of inherited members, only a property accessor on the direct prototype takes the write. A
  // plain inherited value stays as it is: with x = 5 on the prototype, writing 7 gives the object
  // its own x of 7, which hides the 5 from later reads through it.
  if (!cell && object->m_pPrototype) {
    RValue* inherited = object->m_pPrototype->FindSlot(id);
    if (inherited && RValue_HoldsPropertyAccessor(inherited)) cell = inherited;
  }
  if (!cell) cell = object->FindOrAllocSlot(id);
  if (cell) RValue_SetIndexed(cell, value, object, index);
  GC_PopRoots(1);
  return true;
}

namespace {

struct FirstLive {
  int32_t ancestor;  // -1: any
  CObjectBase* found;
};

// Walk callback: true moves on to the next instance, false ends the walk with the match in found.
bool TakeFirstLive(CObjectBase* instance, void* context) {
  auto* c = static_cast<FirstLive*>(context);
  if (!Instance_IsLive(instance) || (c->ancestor >= 0 && !Instance_OfObject(instance, c->ancestor))) return true;
  c->found = instance;
  return false;
}

// The first live instance of the object: its own list, then the changed-object list, then the
// activation-change set.
CObjectBase* FirstLiveOfObject(int32_t objectIndex) {
  FirstLive first{-1, nullptr};
  if (g_VMInstances.objectExists(objectIndex)) g_VMInstances.walkObject(objectIndex, TakeFirstLive, &first);
  // The object's own list needs no filter, but the next two walks do, so the ancestor is set only
  // now. Each later list is walked only if nothing was found before it.
  first.ancestor = objectIndex;
  if (!first.found) g_VMInstances.walkChanged(TakeFirstLive, &first);
  if (!first.found) g_VMInstances.walkActivation(TakeFirstLive, &first);
  return first.found;
}

}  // namespace

bool Variable_GetValueForObject(int32_t objectIndex, int32_t id, int32_t index, RValue* result, bool makeArray,
                                bool readFlag) {
  CObjectBase* instance = FirstLiveOfObject(objectIndex);
  if (!instance) {
    // A miss leaves the result untouched; the flag is what tells it apart from a variable that
    // could not be read. Variable_GetValueForTarget clears the flag first, this function does not.
    g_InstanceNotFound = 1;
    return false;
  }
  return Variable_GetValue(instance, id, index, result, makeArray, readFlag);
}

bool Variable_GetValueForTarget(int32_t target, int32_t id, int32_t index, RValue* result, bool makeArray,
                                bool readFlag) {
  g_InstanceNotFound = 0;
  if (target >= 0 && target < INSTANCE_ID_BASE)
    return Variable_GetValueForObject(target, id, index, result, makeArray, readFlag);
  CObjectBase* instance = nullptr;
  if (target == -3) {
    FirstLive first{-1, nullptr};
    g_VMInstances.walkRoom(TakeFirstLive, &first);
    instance = first.found;
  } else if (target >= INSTANCE_ID_BASE) {
    instance = VM_FindInstanceById(target);
    // An instance that is marked or waiting to be destroyed can still be found by id, but is
    // treated here as missing.
    if (instance && (g_VMInstances.getFlags(instance) & (INSTANCE_MARKED | INSTANCE_PENDING_DESTROY))) instance = nullptr;
  }
  if (!instance) {
    g_InstanceNotFound = 1;
    return false;
  }
  return Variable_GetValue(instance, id, index, result, makeArray, readFlag);
}

namespace {

struct WriteAll {
  int32_t ancestor;  // -1: any
  int32_t id, index;
  RValue* value;
  int32_t written;
  bool last;
};

bool WriteOne(CObjectBase* instance, void* context) {
  auto* w = static_cast<WriteAll*>(context);
  if (!Instance_IsLive(instance) || (w->ancestor >= 0 && !Instance_OfObject(instance, w->ancestor))) return true;
  // Only the answer of the latest write is kept, while written counts attempts, including refused
  // ones. The walk goes on even after a write fails.
  w->last = Variable_SetValue(instance, w->id, w->index, w->value);
  ++w->written;
  return true;
}

}  // namespace

bool Variable_SetValueForTarget(int32_t target, int32_t id, int32_t index, RValue* value) {
  WriteAll w{-1, id, index, value, 0, false};
  if (target == -3) {
    if (!g_VMInstances.roomIsCurrent()) return false;
    g_VMInstances.walkRoom(WriteOne, &w);
    if (w.written == 0) {
      Foundation_RaiseError("Unable to find any instance for object index '%d'", -3);
      return false;
    }
    return w.last;
  }
  if (target < 0) return false;
  if (target >= INSTANCE_ID_BASE) {
    CObjectBase* instance = VM_FindInstanceById(target);
    if (!instance) {
      Foundation_RaiseError("Unable to find any instance for object index '%d'", target);
      return false;
    }
    // Unlike an unknown id, an instance on its way out fails the write without raising an error.
    if (g_VMInstances.getFlags(instance) & (INSTANCE_MARKED | INSTANCE_PENDING_DESTROY)) return false;
    return Variable_SetValue(instance, id, index, value);
  }
  const bool exists = g_VMInstances.objectExists(target);
  // A write reaches every matching instance, so all three sources are walked, where a read stops
  // at its first find. The ancestor filter is again set only after the object's own list.
  if (exists) g_VMInstances.walkObject(target, WriteOne, &w);
  w.ancestor = target;
  g_VMInstances.walkChanged(WriteOne, &w);
  g_VMInstances.walkActivation(WriteOne, &w);
  if (w.written == 0) {
    Foundation_RaiseError("Unable to find any instance for object index '%d' name '%s'", target,
                          exists ? g_VMInstances.objectName(target) : "(null)");
    return false;
  }
  return w.last;
}

const char* Variable_GetTargetName(CObjectBase* self, CObjectBase* other, int32_t scope, int32_t id) {
  // Scopes other than -6 and -8 are worked out again from the id: a declared global or a
  // non-instance built-in gives -5, anything else -1.
  if (scope != -6 && scope != -8) {
    const bool global = Variable_Global_IsDeclared(id) || (id >= Variable_InstanceVariableCount() && id < BUILTIN_VARIABLE_LIMIT);
    scope = global ? -5 : -1;
  }
  CObjectBase* first = nullptr;
  VM_WalkTarget(scope, self, other, [](CObjectBase* o, void* c) {
    *static_cast<CObjectBase**>(c) = o;
    // Returning false stops the walk, so only the first object of the scope is named.
    return false;
  }, &first);
  if (first) {
    if (first->m_Kind == OBJECT_KIND_METHOD) return "function";
    if (first->m_Kind == OBJECT_KIND_ACCESSOR_PAIR) return "accessor";
    if (Instance_Is(first)) {
      const int32_t objectIndex = g_VMInstances.getObjectIndex(first);
      return g_VMInstances.objectExists(objectIndex) ? g_VMInstances.objectName(objectIndex) : "<unknown_object>";
    }
    if (const char* name = first->m_pClassName) {
      // A class name is shortened for messages: "___struct___7" becomes "struct", and
      // "kvl_Script_Enemy" loses its 11-character prefix and becomes "Enemy".
      if (strncmp(name, "___struct___", 12) == 0) return "struct";
      return strncmp(name, "kvl_Script_", 11) == 0 ? name + 11 : name;
    }
  }
  g_InstanceNotFound = 1;
  return "<unknown_object>";
}

CObjectBase* FindInstanceForObjectIndex(int32_t n) {
  if (n < INSTANCE_ID_BASE && g_VMInstances.objectExists(n)) {
    FirstLive first{-1, nullptr};
    g_VMInstances.walkObject(n, TakeFirstLive, &first);
    if (first.found) {
      // Here the later lists win: a live match in the changed list replaces the one from the
      // object's own list, and one in the activation set replaces both. They are searched only
      // when the object's own list gave a live instance.
      first.ancestor = n;
      CObjectBase* candidate = first.found;
      first.found = nullptr;
      g_VMInstances.walkChanged(TakeFirstLive, &first);
      if (first.found) candidate = first.found;
      first.found = nullptr;
      g_VMInstances.walkActivation(TakeFirstLive, &first);
      return first.found ? first.found : candidate;
    }
  }
  // Reached also by a valid object index without live instances, so n is then tried as an instance
  // id. This path makes no liveness test.
  if (n >= 0)
    if (CObjectBase* instance = VM_FindInstanceById(n)) return instance;
  Foundation_RaiseError("Unable to find any instance for object index '%d' name '%s'", n,
                        n < INSTANCE_ID_BASE && g_VMInstances.objectExists(n) ? g_VMInstances.objectName(n) : "(null)");
  return nullptr;
}
