// Members of structs and instances by name or slot id, the global variables by name, the static
// structs, struct_foreach and variable_clone.
#include <cstring>

#include "builtins/BuiltinResult.h"
#include "builtins/Function_Misc.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/Clone.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Class.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"

namespace {

using builtins::Bool;
using builtins::Real;

constexpr uint32_t kInstanceSkipFlags = 0x100003;  // marked, deactivated, destruction deferred

CObjectBase* AsObject(CInstance* p) { return reinterpret_cast<CObjectBase*>(p); }

// The object a member built-in works on: a struct argument itself, else the first instance the
// argument names.
CObjectBase* Target(RValue* args, CInstance* self, CInstance* other) {
  // The result can be null, so callers test it. For anything but a struct only one instance is
  // picked, which means a get or set works on a single instance while the exists built-ins look
  // through all that the argument names.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) return args[0].pObj;
  return VM_FirstInstanceOfTarget(QZGI32(args, 0), AsObject(self), AsObject(other));
}

// Built-in variables win over script names of the same text. Nothing is allocated, so asking for a
// name never adds it; callers treat a negative slot as not found.
int32_t ReadSlot(const char* name) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  return builtin >= 0 ? builtin : Code_Variable_Find(name);
}
// The same precedence as ReadSlot, but an unknown script name is given an id, because a write may
// create the member.
int32_t WriteSlot(const char* name) {
  const int32_t builtin = Variable_BuiltIn_Find(name);
  return builtin >= 0 ? builtin : Code_Variable_FindAlloc(name);
}

// Unset means there is no value at all. A member that holds undefined is set, and therefore
// exists.
bool IsSet(const RValue& v) { return v.kind != VALUE_UNSET; }

// Two routes: structs are searched slot by slot, instances through Variable_GetValue, which also
// covers their built-in variables.
bool MemberExists(CObjectBase* object, int32_t id) {
  if (id < 0 || !object) return false;
  if (object->m_Kind != OBJECT_KIND_INSTANCE) {
    // The nearest slot decides. If an object has the slot but it is unset, the answer is false
    // even when a prototype further up has a value.
    for (CObjectBase* o = object; o; o = o->m_pPrototype)
      if (RValue* cell = o->FindSlot(id)) return IsSet(*cell);
    return false;
  }
  RValue v = {{.v64 = 0}, 0, VALUE_UNSET};
  const bool read = Variable_GetValue(object, id, ARRAY_INDEX_NONE, &v, false, false);
  const bool exists = read && IsSet(v);
  // The value was fetched only for the test, so it is released here; GetSlotValue, by contrast,
  // passes it on.
  if (IsSet(v)) RValue_Free(&v);
  return exists;
}

struct ExistsWalk {
  int32_t id;
  bool found;
};
bool ExistsVisit(CObjectBase* instance, void* context) {
  auto* walk = static_cast<ExistsWalk*>(context);
  // One of these flags is enough to pass over an instance. Returning true moves on to the next
  // one.
  if (g_VMInstances.getFlags(instance) & kInstanceSkipFlags) return true;
  walk->found = MemberExists(instance, walk->id);
  // False ends the walk at the first instance that has the member.
  return !walk->found;
}

// For a struct the answer is about that struct alone. Otherwise it is true as soon as one of the
// named instances has the member, and false if there are none or all are skipped. A negative id
// spares the walk.
bool ExistsFor(RValue* args, CInstance* self, CInstance* other, int32_t id) {
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) return MemberExists(args[0].pObj, id);
  ExistsWalk walk{id, false};
  if (id >= 0) VM_WalkTarget(QZGI32(args, 0), AsObject(self), AsObject(other), ExistsVisit, &walk);
  return walk.found;
}

void GetSlotValue(RValue& result, CObjectBase* target, int32_t id) {
  if (!target || id < 0) return;
  RValue v = {{.v64 = 0}, 0, VALUE_UNSET};
  // The value moves into result together with whatever it refers to, so v must not be freed here.
  // If nothing is found, result keeps what the caller put in it.
  if (Variable_GetValue(target, id, ARRAY_INDEX_NONE, &v, false, false) && IsSet(v)) result = v;
}

// ---- exists / get / set ----

void StructExists(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  Bool(result, ExistsFor(args, self, other, ReadSlot(QZGS(args, 1))));
}
void StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  // The number is used as the slot directly, with no lookup of a built-in name as in StructExists.
  Bool(result, ExistsFor(args, self, other, QZGI32(args, 1)));
}

void StructGet(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  GetSlotValue(result, target, ReadSlot(QZGS(args, 1)));
}
void StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  GetSlotValue(result, target, QZGI32(args, 1));
}

// The slot a script may write by name; -1 after the error for an empty or internal name.
int32_t CheckedWriteSlot(const char* name, const char* emptyText) {
  if (!name || !*name) {
    RaiseError("%s", emptyText);
    return -1;
  }
  // The second character is read only if the first is '@', so a one-character name is not read
  // past its end. A single leading '@' is allowed.
  if (name[0] == '@' && name[1] == '@') {
    RaiseError("illegal to use internal names (names that start with @@)");
    return -1;
  }
  // Reached only after both checks, so a refused name is never given an id.
  return WriteSlot(name);
}

void StructSet(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  // Runs even without a target, so a bad name raises its error in either case.
  const int32_t id = CheckedWriteSlot(QZGS(args, 1), "variable_struct_set: illegal to use empty names");
  if (target && id >= 0) Variable_SetValue(target, id, ARRAY_INDEX_NONE, &args[2]);
}
void StructSetFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  // No name is checked on this route; only a negative number is ignored.
  const int32_t id = QZGI32(args, 1);
  if (target && id >= 0) Variable_SetValue(target, id, ARRAY_INDEX_NONE, &args[2]);
}

// variable_struct_set_pre and _post: the written value, or the value before the write.
void SetAndAnswer(RValue& result, CInstance* self, CInstance* other, RValue* args, bool answerPrevious) {
  CObjectBase* target = Target(args, self, other);
  const int32_t id = CheckedWriteSlot(QZGS(args, 1), "illegal to use empty names");
  if (!target || id < 0) return;
  RValue* value = &args[2];
  // Slots from Variable_InstanceVariableCount() up are plain members, so the cell can be read and
  // written in place. Lower ids and the global object go through Variable_SetValue below.
  if (target != g_GlobalObject && id >= Variable_InstanceVariableCount()) {
    // Keeps the target alive for the collector while a slot may be allocated and values are
    // copied. It has to be matched by the pop below, including when no cell was obtained.
    GC_PushRoot(target);
    RValue* cell = target->FindOrAllocSlot(id);
    if (cell) {
      // Must come before COPY_RValue, which overwrites the cell. With a member at 5 and 6 written,
      // the post form answers 5 and the pre form 6.
      RValue_AssignReleased(&result, answerPrevious ? cell : value);
      // A cell that held no value yet would hand an unset value to the script; it becomes
      // undefined instead.
      if (result.kind == VALUE_UNSET) result.kind = VALUE_UNDEFINED;
      COPY_RValue(cell, value);
    }
    GC_PopRoots(1);
    return;
  }
  // The old value has to be fetched before the write and the new one answered after it, the same
  // order as in the branch above.
  if (answerPrevious) GetSlotValue(result, target, id);
  Variable_SetValue(target, id, ARRAY_INDEX_NONE, value);
  if (!answerPrevious) RValue_AssignReleased(&result, value);
}
void StructSetPre(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  SetAndAnswer(result, self, other, args, false);
}
void StructSetPost(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  SetAndAnswer(result, self, other, args, true);
}

// ---- names ----

// A member counts when it is set and its slot has a known name ("<u..." names none).
template <class Visit>
void ForEachNamedMember(CObjectBase* object, Visit&& visit) {
  if (!object->m_pMembers) return;
  // Goes over the whole table, free entries included, so names come out in table order, which need
  // not be the order in which they were added.
  for (int32_t i = 0; i < object->m_pMembers->capacity; ++i) {
    const auto& e = object->m_pMembers->entries[i];
    if (e.hash == 0 || !e.value || !IsSet(*e.value)) continue;
    const char* name = Code_Variable_GetName(e.key);
    if (name && name[0] == '<' && name[1] == 'u') continue;
    // A member whose slot has no name at all still counts, under an empty text.
    visit(name ? name : "");
  }
}

void StructGetNames(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  // The array is made before the target is looked up, so a missing target gives an empty array and
  // not undefined.
  result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
  result.pArray->m_Owner = g_ArrayOwner;
  CObjectBase* target = Target(args, self, other);
  if (!target) return;
  int32_t n = 0;
  ForEachNamedMember(target, [&](const char* name) {
    RValue item = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&item, name);
    Array_SetElement(&result, &item, nullptr, n++);
    RValue_SetUndefined(&item);
  });
  ScriptArray_Resize(result.pArray, n);
}

// Uses the same filter as StructGetNames, so the count equals the length of that array. A missing
// target gives -1, which tells it apart from an empty struct with 0.
void StructNamesCount(RValue& result, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  if (!target) {
    Real(result, -1);
    return;
  }
  int32_t n = 0;
  ForEachNamedMember(target, [&](const char*) { ++n; });
  Real(result, n);
}

// ---- remove ----

bool RemoveMember(CObjectBase* target, int32_t id) {
  // Expects m_pMembers to be non-null, which both callers check. Only the object's own members are
  // searched, never those of its prototype.
  RValue** found = target->m_pMembers->Find(id);
  if (!found) return false;
  // found points into the table, so the cell's address is copied out before Remove changes the
  // entry. The value is then cleared before the cell goes back to the pool.
  RValue* cell = *found;
  target->m_pMembers->Remove(id);
  RValue_SetUndefined(cell);
  RValuePool_FreeCell(cell);
  return true;
}

void StructRemove(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  const char* name = QZGS(args, 1);
  const int32_t id = ReadSlot(name);
  if (!target || id < 0 || !target->m_pMembers) return;
  // A name that is also a built-in variable may hold a member under its own name id.
  if (!RemoveMember(target, id)) {
    // This lookup does not allocate, and comparing with id avoids searching a second time for the
    // slot that just failed.
    const int32_t own = Code_Variable_Find(name);
    if (own >= 0 && own != id) RemoveMember(target, own);
  }
}

void StructRemoveFromHash(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  CObjectBase* target = Target(args, self, other);
  const int32_t id = QZGI32(args, 1);
  if (target && id >= 0 && target->m_pMembers) RemoveMember(target, id);
}

void VariableGetHash(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* name = QZGS(args, 0);
  // An unknown name is given an id, so the hash can be used for a later write. Built-in names are
  // not consulted here, unlike in ReadSlot. The one excluded name answers -1, which the from_hash
  // built-ins treat as no slot.
  Real(result, strcmp(name, "@@Dispose@@") == 0 ? -1 : Code_Variable_FindAlloc(name));
}

// ---- globals ----

void GlobalExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t id = ReadSlot(QZGS(args, 0));
  bool exists = false;
  if (id >= 0 && g_GlobalObject) {
    RValue v = {{.v64 = 0}, 0, VALUE_UNSET};
    exists = Variable_GetValue(g_GlobalObject, id, ARRAY_INDEX_NONE, &v, false, false) && IsSet(v);
    if (IsSet(v)) RValue_Free(&v);
  }
  Bool(result, exists);
}

void GlobalGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t id = ReadSlot(QZGS(args, 0));
  // Ids below the count belong to instance variables and are not served as globals; result then
  // stays as the caller left it.
  if (id < 0 || id < Variable_InstanceVariableCount() || !g_GlobalObject) return;
  GetSlotValue(result, g_GlobalObject, id);
}

void GlobalSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t id = WriteSlot(QZGS(args, 0));
  // The same limit as in GlobalGet, so a built-in instance variable's name is not written on the
  // global object.
  if (id < 0 || id < Variable_InstanceVariableCount() || !g_GlobalObject) return;
  Variable_SetValue(g_GlobalObject, id, ARRAY_INDEX_NONE, &args[1]);
}

// ---- foreach, statics, clone ----

void StructForeach(RValue&, CInstance* self, CInstance* other, int, RValue* args) {
  if (RValue_Kind(&args[0]) != VALUE_OBJECT || !args[0].pObj) {
    RaiseError("struct_foreach :: argument 0 should be of type struct");
    return;
  }
  CObjectBase* object = args[0].pObj;
  RValue* method = QZGMethod(args, 1, AsObject(self), AsObject(other));
  // Ends quietly if no method could be had from the argument; no error is raised at this point.
  if (!method) return;
  // The map is looked up again after every call: the callback may add or remove members.
  for (int32_t i = 0; object->m_pMembers && i < object->m_pMembers->capacity; ++i) {
    // This reference must not be used after the call below, which may change the table. Name and
    // value are therefore taken into pair first. A member added by the callback may or may not
    // still be visited, depending on where it lands.
    const auto& e = object->m_pMembers->entries[i];
    // Looser than ForEachNamedMember: unset values and names starting with "<u" are not filtered
    // out here.
    if (e.hash == 0 || !e.value) continue;
    RValue pair[2];
    pair[0] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    const char* name = Code_Variable_GetName(e.key);
    RValue_SetString(&pair[0], name ? name : "");
    pair[1] = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_AssignReleased(&pair[1], e.value);
    RValue ignored = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    JS_CallMethodValue(AsObject(self), AsObject(other), &ignored, method, 2, pair);
    // All three locals are cleared on every pass; otherwise what they refer to would pile up with
    // each member.
    RValue_SetUndefined(&ignored);
    RValue_SetUndefined(&pair[0]);
    RValue_SetUndefined(&pair[1]);
  }
}

void StaticGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CObjectBase* statics = nullptr;
  // Three sources: a method answers its script's statics, another struct its prototype, and
  // everything else, instances included, is read as a script index.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_Kind != OBJECT_KIND_INSTANCE) {
    CObjectBase* object = args[0].pObj;
    const bool isMethod = object->m_pClassName && !strcmp(object->m_pClassName, "method");
    // Both the class name and the kind must agree before the cast to CMethodObject. An object that
    // passes only one of the tests is treated as an ordinary struct.
    if (isMethod && object->m_Kind == OBJECT_KIND_METHOD) {
      auto* method = static_cast<CMethodObject*>(object);
      statics = method->m_pScript ? method->m_pScript->m_pStatics : nullptr;
    } else {
      statics = object->m_pPrototype;
    }
  } else {
    statics = Script_GetStaticStruct(QZGI32(args, 0));
  }
  if (statics) result = {{.pObj = statics}, 0, VALUE_OBJECT};
}

void StaticSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CObjectBase* target = QZGStruct(args, 0);
  CObjectBase* statics = QZGStruct(args, 1);
  if (!target) return;
  // Walks from the new statics up to the root. If B already has A as its prototype, static_set(A,
  // B) meets A on the second step and is refused, and static_set(A, A) on the first. Such a loop
  // would keep the prototype walk in MemberExists from ending.
  for (CObjectBase* o = statics; o; o = o->m_pPrototype)
    if (o == target) {
      RaiseError("static_set :: infinite loop detected, unable to set");
      return;
    }
  target->m_pPrototype = statics;
  // Tells the collector about the new reference from target to statics; null adds no reference.
  if (statics) GC_WriteBarrier(target, statics);
}

void VariableClone(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  int32_t depth = kCloneDefaultDepth;
  if (argc > 1) {
    depth = QZGI32(args, 1);
    // A negative depth is treated as 0, not as the default, which applies only when the argument
    // is absent.
    if (depth < 0) depth = 0;
  }
  Clone_Value(&result, &args[0], depth);
  if (result.kind == VALUE_UNSET) result.kind = VALUE_UNDEFINED;
}

}  // namespace

// The variable_instance_*, variable_struct_* and struct_* names share their handlers, so a change
// to one handler shows under all of its names. The empty-name error of StructSet therefore says
// variable_struct_set whichever name was called.
void RegisterFunctions_Struct() {
  Function_Add("variable_global_exists", GlobalExists, 1);
  Function_Add("variable_global_get", GlobalGet, 1);
  Function_Add("variable_global_set", GlobalSet, 2);
  Function_Add("variable_instance_exists", StructExists, 2);
  Function_Add("variable_instance_get", StructGet, 2);
  Function_Add("variable_instance_set", StructSet, 3);
  Function_Add("variable_instance_get_names", StructGetNames, 1);
  Function_Add("variable_instance_names_count", StructNamesCount, 1);
  Function_Add("variable_struct_exists", StructExists, 2);
  Function_Add("variable_struct_get", StructGet, 2);
  Function_Add("variable_struct_set", StructSet, 3);
  Function_Add("variable_struct_set_pre", StructSetPre, 3);
  Function_Add("variable_struct_set_post", StructSetPost, 3);
  Function_Add("variable_struct_get_names", StructGetNames, 1);
  Function_Add("variable_struct_names_count", StructNamesCount, 1);
  Function_Add("variable_struct_remove", StructRemove, 2);
  Function_Add("variable_clone", VariableClone, -1);
  Function_Add("variable_get_hash", VariableGetHash, 1);
  Function_Add("struct_exists", StructExists, 2);
  Function_Add("struct_exists_from_hash", StructExistsFromHash, 2);
  Function_Add("struct_get", StructGet, 2);
  Function_Add("struct_get_from_hash", StructGetFromHash, 2);
  Function_Add("struct_set", StructSet, 3);
  Function_Add("struct_set_from_hash", StructSetFromHash, 3);
  Function_Add("struct_get_names", StructGetNames, 1);
  Function_Add("struct_names_count", StructNamesCount, 1);
  Function_Add("struct_remove", StructRemove, 2);
  Function_Add("struct_remove_from_hash", StructRemoveFromHash, 2);
  Function_Add("struct_foreach", StructForeach, 2);
  Function_Add("static_get", StaticGet, 1);
  Function_Add("static_set", StaticSet, 2);
}
