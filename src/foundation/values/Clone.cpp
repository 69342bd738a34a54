/*
 * Copies a graph of script arrays, structs and methods in two passes that share one CloneContext.
 * CloneInto sorts each value by kind and recurses through CloneArray and CloneStruct, which enter
 * a new array or object in the context before they go into its contents. FixupScriptRefs then
 * walks the result and uses the source-to-copy map to move bound selves over to the copies. It has
 * to come second, because a method can be copied before the object it is bound to. Both entry
 * points drop the visited map's references between the passes.
 */
#include "foundation/values/Clone.h"

#include <unordered_map>

#include "foundation/ds/HashMap.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"

namespace {

using ObjectMap = PtrHashMap<const CObjectBase*, CObjectBase*>;

// The bookkeeping of one copy: every array payload and object already copied, with the value of
// its copy (the visited map), and source object -> copied object (the clone map) for the method
// rebinding pass, which also remembers what it walked (the fix-up set).
struct CloneContext {
  std::unordered_map<const void*, RValue> visited;
  // Keys here are objects, so an array is entered under its m_pObject, while the visited map knows
  // it by its ArrayRef.
  ObjectMap cloneMap{8};
  ObjectMap fixedUp{8};

  explicit CloneContext(int32_t depth) { visited.reserve(size_t(depth > 0 ? depth : 1)); }
  ~CloneContext() { ForgetVisited(); }
  // The visited map holds counted copies; they are released once the copying is done.
  void ForgetVisited() {
    for (auto& [key, value] : visited) RValue_SetUndefined(&value);
    visited.clear();
  }
  void Remember(const void* payload, const RValue& copy, const CObjectBase* source, CObjectBase* made) {
    RValue kept = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_AssignReleased(&kept, &copy);
    visited.emplace(payload, kept);
    cloneMap.Insert(source, made);
  }
};

// The pointer that identifies a shared payload. Null, for other kinds and for empty array or
// object values, means there is nothing to look up among the visited ones.
const void* PayloadOf(const RValue* v) {
  switch (RValue_Kind(v)) {
    case VALUE_ARRAY: return v->pArray;
    case VALUE_OBJECT: return v->pObj;
    default: return nullptr;
  }
}

// Kinds copied as they are: number, string, ptr, undefined, int32, int64, bool, ref.
constexpr uint32_t kPlainKinds = 0xA4AB;

void ShareValue(RValue* dest, const RValue* source) { RValue_AssignReleased(dest, source); }

void CloneInto(RValue* dest, const RValue* source, int32_t depth, CloneContext& context);

// Stores a copied member in the new object's cell for that slot.
void StoreMember(CObjectBase* object, int32_t slot, RValue* copy) {
  GC_PushRoot(object);
  if (RValue* cell = object->FindOrAllocSlot(slot)) COPY_RValue(cell, copy);
  GC_PopRoots(1);
  // The caller's copy is emptied whether or not a cell was found, so the caller has nothing left
  // to release.
  RValue_SetUndefined(copy);
}

void CloneArray(RValue* dest, const RValue* source, int32_t depth, CloneContext& context) {
  ArrayRef* from = source->pArray;
  ArrayRef* to = ArrayRef_New();
  to->m_Owner = g_ArrayOwner;
  *dest = {{.pArray = to}, 0, VALUE_ARRAY};
  // Must come before the elements are copied: for an array that holds itself, the inner reference
  // then finds this entry and shares the new array instead of recursing again.
  context.Remember(from, *dest, from->m_pObject, to->m_pObject);
  // From the last element down, so that the first store sizes the array once.
  for (int32_t i = from->m_Length - 1; i >= 0; --i) {
    RValue copy = {{.v64 = 0}, 0, VALUE_UNSET};
    CloneInto(&copy, &from->m_Items[i], depth - 1, context);
    // A kind that CloneInto does not copy leaves the value unset. An array position cannot be left
    // out as a struct member can, so it becomes undefined.
    if (copy.kind == VALUE_UNSET) copy.kind = VALUE_UNDEFINED;
    Array_SetElement(dest, &copy, nullptr, i);
    RValue_SetUndefined(&copy);
  }
}

CObjectBase* NewMethodLike(const CMethodObject* from) {
  RValue holder = {{.v64 = 0}, 0, VALUE_UNSET};
  RValue_NewMethodObject(&holder);
  auto* to = static_cast<CMethodObject*>(holder.pObj);
  to->m_pScript = from->m_pScript;
  to->m_pNative = from->m_pNative;
  to->m_pCompiled = from->m_pCompiled;
  to->m_pNewObjectPrototype = from->m_pNewObjectPrototype;
  to->m_pInstanceTest = from->m_pInstanceTest;
  to->m_pConstruct = from->m_pConstruct;
  to->m_pName = from->m_pName;
  to->m_ExtensionIndex = from->m_ExtensionIndex;
  to->m_Flags = from->m_Flags;
  to->m_GetOwnProperty = from->m_GetOwnProperty;
  to->m_DeleteProperty = from->m_DeleteProperty;
  to->m_DefineOwnProperty = from->m_DefineOwnProperty;
  GC_PushRoot(to);
  // The bound self still names the source's object at this point; FixupMember replaces it once the
  // whole graph has been copied.
  COPY_RValue(&to->m_BoundSelf, &from->m_BoundSelf);
  COPY_RValue(&to->m_Scope, &from->m_Scope);
  GC_PopRoots(1);
  return to;
}

// On a null object or a static struct dest is left as it came in, which the recursive callers see
// as an unset value.
void CloneStruct(RValue* dest, const RValue* source, int32_t depth, CloneContext& context) {
  CObjectBase* from = source->pObj;
  if (!from) {
    Foundation_RaiseError("variable_clone(): Trying to clone variable of object type but object pointer is null");
    return;
  }
  CObjectBase* to;
  switch (from->m_Kind) {
    case OBJECT_KIND_STRUCT: {
      RValue holder = {{.v64 = 0}, 0, VALUE_UNSET};
      RValue_NewStruct(&holder);
      InitStructObject(&holder, nullptr, nullptr, 0, nullptr);
      to = holder.pObj;
      break;
    }
    case OBJECT_KIND_METHOD: to = NewMethodLike(static_cast<const CMethodObject*>(from)); break;
    case OBJECT_KIND_PROTOTYPE:
      Foundation_RaiseError("variable_clone(): Unable to clone a static structure");
      return;
    default:
      KV_LOG("variable_clone(): Trying to clone unsupported object type - object will only be shallow copied\n");
      ShareValue(dest, source);
      return;
  }
  to->m_pClassName = from->m_pClassName;
  to->m_pPrototype = from->m_pPrototype;  // shared, not copied
  // The prototype pointer is stored directly, so the collector has to be told of the new reference
  // here.
  if (to->m_pPrototype) GC_WriteBarrier(to, to->m_pPrototype);
  *dest = {{.pObj = to}, 0, VALUE_OBJECT};
  context.Remember(from, *dest, from, to);
  if (!from->m_pMembers) return;
  // Entries are read by position: a copy never changes the source's map.
  for (int32_t i = 0; i < from->m_pMembers->capacity; ++i) {
    const auto& e = from->m_pMembers->entries[i];
    // A hash of 0 marks an empty slot of the map. Unset members are passed over here because
    // CloneInto would raise an error for them.
    if (e.hash == 0 || !e.value || e.value->kind == VALUE_UNSET) continue;
    RValue copy = {{.v64 = 0}, 0, VALUE_UNSET};
    CloneInto(&copy, e.value, depth - 1, context);
    if (copy.kind == VALUE_UNSET) continue;  // kinds that are not copied stay unset
    StoreMember(to, e.key, &copy);
  }
}

void CloneInto(RValue* dest, const RValue* source, int32_t depth, CloneContext& context) {
  if (!source) return;
  // Looked up before the depth is tested, so that even below the depth limit a reference to
  // something already copied leads to its copy and not back to the source.
  if (const void* payload = PayloadOf(source)) {
    if (auto it = context.visited.find(payload); it != context.visited.end()) {
      ShareValue(dest, &it->second);
      return;
    }
  }
  // Depth 0 still copies the outermost container: for [1, [2]] the outer array is new, its
  // elements arrive here with -1, and the inner array is shared. Depth 1 copies both.
  if (depth < 0) {
    ShareValue(dest, source);
    return;
  }
  const uint32_t kind = RValue_Kind(source);
  if (kind == VALUE_UNSET) {
    Foundation_RaiseError("variable_clone :: argument is unset");
    return;
  }
  // Keeps the shift below within the 16 bits that the mask describes; dest stays untouched for
  // higher kinds.
  if (kind > 15) return;
  // One bit per kind: 0xA4AB >> 13 is 5, which is odd, so kind 13 is shared, while 0xA4AB >> 4 is
  // 0xA4A, which is even, so kind 4 goes on to the tests below.
  if ((kPlainKinds >> kind) & 1) {
    ShareValue(dest, source);
  } else if (kind == VALUE_ARRAY) {
    if (source->pArray) CloneArray(dest, source, depth, context);
    else ShareValue(dest, source);
  } else if (kind == VALUE_OBJECT) {
    CloneStruct(dest, source, depth, context);
  }
  // vec3, vec4, vec44, accessor, null and iterator values are not copied.
}

// Rebinds the methods of the copy whose bound self is an object that was copied.
void FixupScriptRefs(const RValue* value, int32_t depth, CloneContext& context);

// A method is handled here and its own members are not walked; other values go one level deeper.
void FixupMember(RValue* v, int32_t depth, CloneContext& context) {
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_METHOD) {
    auto* method = static_cast<CMethodObject*>(v->pObj);
    context.fixedUp.Insert(method, method);
    RValue& bound = method->m_BoundSelf;
    if (RValue_Kind(&bound) == VALUE_OBJECT && bound.pObj) {
      // A bound self that was not copied has no entry, and the method stays bound to the original
      // object.
      if (CObjectBase** copy = context.cloneMap.Find(bound.pObj)) {
        bound.pObj = *copy;
        GC_WriteBarrier(method, *copy);
      }
    }
    return;
  }
  FixupScriptRefs(v, depth - 1, context);
}

void FixupScriptRefs(const RValue* value, int32_t depth, CloneContext& context) {
  if (depth <= 0) return;
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_ARRAY) {
    ArrayRef* array = value->pArray;
    if (!array || !array->m_pObject) {
      Foundation_RaiseError("Fixup_Scriptrefs: NULL array pointer");
      return;
    }
    // Stops the walk on cyclic structures and spares shared ones a second visit.
    if (context.fixedUp.Find(array->m_pObject)) return;
    context.fixedUp.Insert(array->m_pObject, array->m_pObject);
    for (int32_t i = array->m_Length - 1; i >= 0; --i) FixupMember(&array->m_Items[i], depth, context);
  } else if (kind == VALUE_OBJECT) {
    CObjectBase* object = value->pObj;
    if (!object) {
      Foundation_RaiseError("Fixup_Scriptrefs: NULL object pointer");
      return;
    }
    if (context.fixedUp.Find(object)) return;
    context.fixedUp.Insert(object, object);
    if (!object->m_pMembers) return;
    for (int32_t i = 0; object->m_pMembers && i < object->m_pMembers->capacity; ++i) {
      auto& e = object->m_pMembers->entries[i];
      if (e.hash != 0 && e.value) FixupMember(e.value, depth, context);
    }
  }
}

}  // namespace

void Clone_Value(RValue* dest, const RValue* source, int32_t depth) {
  CloneContext context(depth);
  CloneInto(dest, source, depth, context);
  // The copying is over, so the extra references can go; the clone map that the next pass reads
  // holds plain pointers and is not affected.
  context.ForgetVisited();
  FixupScriptRefs(dest, depth, context);
}

void CloneObjectMembers(CObjectBase* destination, CObjectBase* source, int32_t depth) {
  if (!source->m_pMembers) return;
  CloneContext context(depth);
  // There is no new object for the source itself, so the destination is entered as its copy; this
  // is what moves methods bound to the source over to it.
  context.cloneMap.Insert(source, destination);
  if (!destination->m_pMembers) destination->m_pMembers = new MemberMap(kMemberMapInitialCapacity);
  for (int32_t i = 0; i < source->m_pMembers->capacity; ++i) {
    const auto& e = source->m_pMembers->entries[i];
    if (e.hash == 0 || !e.value) continue;
    RValue* cell = RValuePool_AllocCell();
    *cell = {{.v64 = 0}, 0, VALUE_UNSET};
    // The depth is passed on as it is: the members sit at the level of the copied object.
    CloneInto(cell, e.value, depth, context);
    // CloneArray and CloneStruct build their results with flags 0, so the member's flags are put
    // back after the copy.
    cell->flags = e.value->flags;
    GC_PushRoot(destination);
    if (RValue** old = destination->m_pMembers->Find(e.key)) {
      // The cell pointer is read out first because `old` points into the map, which Remove
      // changes. The cell is emptied and returned to the pool only after the map has let go of it.
      RValue* previous = *old;
      destination->m_pMembers->Remove(e.key);
      RValue_SetUndefined(previous);
      RValuePool_FreeCell(previous);
    }
    destination->m_pMembers->Insert(e.key, cell);
    if (RValue_Kind(cell) == VALUE_OBJECT && cell->pObj) GC_WriteBarrier(destination, cell->pObj);
    GC_PopRoots(1);
  }
  context.ForgetVisited();
  // A plain wrapper that takes no reference. The walk covers the whole destination, so members it
  // had before are rebound too when their bound self was copied.
  const RValue self = {{.pObj = destination}, 0, VALUE_OBJECT};
  FixupScriptRefs(&self, depth, context);
}
