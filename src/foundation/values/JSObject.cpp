// Property operations, the standard hooks, structs and function objects.
#include "foundation/values/JSObject.h"

#include <cstdlib>
#include <cstring>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RealToInt.h"

// Reads, writes, defines and deletes named properties, and builds structs, function objects and
// argument objects. JS_Get goes through JS_GetProperty, which asks the own-property hook of one
// object after another along the prototype chain. JS_Put first asks JS_CanPut, then ends in a
// setter or a define routine, with the attributes travelling in the descriptor's flags. For
// "Array" and "Arguments" objects, digit names lead to a separate element object kept in slot 1.
// Structs share the prototype held in this global, which JS_StructPrototype creates on first use.
CObjectBase* g_pStructPrototype = nullptr;

namespace {

// Slot ids of names (the interpreter's name table; -1 until it is installed).
int32_t FindAllocId(const char* name) { return g_pfnCodeVariableFindAlloc ? g_pfnCodeVariableFindAlloc(name) : -1; }
int32_t FindId(const char* name) { return g_pfnCodeVariableFind ? g_pfnCodeVariableFind(name) : -1; }

inline bool IsUnset(const RValue* v) { return RValue_Kind(v) == VALUE_UNSET; }
// JS_CanPut and JS_Struct_DefineOwnProperty treat a member holding undefined as absent, whereas
// the prototype-chain lookup stops at it.
inline bool IsUnsetOrUndefined(const RValue* v) { return IsUnset(v) || RValue_Kind(v) == VALUE_UNDEFINED; }
inline void SetUnset(RValue* v) { v->kind = VALUE_UNSET; }

// The hooks of an object: its own, else the nearest along its prototype chain.
GetOwnPropertyFn GetOwnHook(const CObjectBase* o) {
  for (; o; o = o->m_pPrototype)
    if (o->m_GetOwnProperty) return o->m_GetOwnProperty;
  return nullptr;
}
DefineOwnPropertyFn DefineHook(const CObjectBase* o) {
  for (; o; o = o->m_pPrototype)
    if (o->m_DefineOwnProperty) return o->m_DefineOwnProperty;
  // Defining falls back to the standard routine when no hook is found; reading has no such
  // fallback and reports the member as absent.
  return JS_Struct_DefineOwnProperty;
}

// An accessor slot (0 getter, 1 setter) that holds a routine.
bool HasAccessorSlot(const RValue* property, int32_t slot) {
  // The caller must have checked that the property holds an accessor pair, because its pObj is
  // followed without a test.
  const RValue* cell = property->pObj->FindSlot(slot);
  return cell && !IsUnsetOrUndefined(cell);
}

bool IsElementClass(const CObjectBase* o) {
  const char* name = o->m_pClassName;
  return name && (!strcmp(name, "Array") || !strcmp(name, "Arguments"));
}

// A name of decimal digits only (an empty name counts when allowEmpty).
bool IsDigitName(const char* name, bool allowEmpty) {
  if (!*name) return allowEmpty;
  for (const char* p = name; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// The value of a digit name (an empty name is 0); saturates far above any element count.
int64_t DigitIndex(const char* name) { return strtoll(name, nullptr, 10); }

// The element object of an "Arguments" or "Array" object (member slot 1), or null.
CObjectBase* ElementObject(const CObjectBase* o) {
  const RValue* cell = o->FindSlot(1);
  return cell && RValue_Kind(cell) == VALUE_OBJECT ? cell->pObj : nullptr;
}

// Copies a descriptor into a member cell with the copy rules, attributes included.
void StoreDescriptor(RValue* cell, const RValue* descriptor, uint32_t attributes) {
  COPY_RValue(cell, descriptor);
  // Set after the copy, so the attributes passed in win over the descriptor's own flags.
  cell->flags = attributes;
}

// Only turns the flag into the answer; it raises nothing itself.
int32_t Refuse(bool throwFlag) { return throwFlag ? 2 : 0; }

}  // namespace

// ---- Lookups ----

void JS_GetOwnProperty(CObjectBase* object, RValue* out, const char* name) {
  // An object with no hook anywhere on its chain therefore reports the member as absent.
  SetUnset(out);
  if (GetOwnPropertyFn hook = GetOwnHook(object)) hook(object, out, name);
}

void JS_GetProperty(CObjectBase* object, RValue* out, const char* name) {
  for (CObjectBase* o = object; o; o = o->m_pPrototype) {
    JS_GetOwnProperty(o, out, name);
    // Only unset continues the search. A member that holds undefined ends it and hides one of the
    // same name further up.
    if (!IsUnset(out)) return;
  }
  SetUnset(out);
}

bool JS_HasProperty(CObjectBase* object, const char* name) {
  RValue found;
  JS_GetProperty(object, &found, name);
  // A member whose value is undefined still counts as present, and no getter runs.
  return !IsUnset(&found);
}

void JS_Get(CObjectBase* object, RValue* out, const char* name) {
  JS_GetProperty(object, out, name);
  if (!RValue_HoldsAccessorPair(out)) return;
  // The accessor pair is copied out so that it stays readable while the output is replaced.
  RValue property = *out;
  if (!HasAccessorSlot(&property, 0)) {
    *out = g_undefinedRV;
    return;
  }
  RValue value = g_undefinedRV;
  // The getter runs on the object the read started from, even when the pair was found on a
  // prototype.
  JS_CallGetter(object, &value, &property);
  *out = value;  // the getter's result moves into the output with its reference
}

// ---- Writes ----

bool JS_CanPut(CObjectBase* object, const char* name) {
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  if (!IsUnsetOrUndefined(&own)) {
    // For an own accessor the presence of a setter decides; the writable bit is not consulted.
    if (RValue_HoldsAccessorPair(&own)) return HasAccessorSlot(&own, 1);
    return own.flags & RVALUE_FLAG_WRITABLE;
  }
  if (!object->m_pPrototype) return object->IsExtensible();
  RValue inherited;
  JS_GetProperty(object->m_pPrototype, &inherited, name);
  if (IsUnsetOrUndefined(&inherited) || RValue_HoldsAccessorPair(&inherited)) return object->IsExtensible();
  // A read-only member on a prototype blocks the write here, even though the object itself has no
  // such member.
  return inherited.flags & RVALUE_FLAG_WRITABLE;
}

void JS_Put(CObjectBase* object, RValue* value, const char* name, bool throwFlag) {
  if (!JS_CanPut(object, name)) {
    if (throwFlag) Foundation_RaiseError("NoMessage");
    return;
  }
  RValue own;
  JS_GetOwnProperty(object, &own, name);
  if (!IsUnset(&own) && !RValue_HoldsAccessorPair(&own)) {
    // Works on a copy so that the caller's value keeps its own flags.
    RValue descriptor = *value;
    // Assigning a value must not change the member's attributes: a hidden member with flags 6
    // keeps 6 instead of becoming enumerable with 7.
    descriptor.flags = own.flags;
    const char* cls = object->m_pClassName;
    // These classes keep digit names in their element object, so a member that already exists is
    // redefined through their own routines, which know where it lives.
    if (cls && !strcmp(cls, "Array"))
      JS_Array_DefineOwnProperty(object, &descriptor, name);
    else if (cls && !strcmp(cls, "Arguments"))
      JS_Arguments_DefineOwnProperty(object, &descriptor, name);
    else
      DefineHook(object)(object, name, &descriptor, throwFlag);
    return;
  }
  RValue found;
  // Reached when the object has no own member or has an own accessor, so this search finds either
  // that accessor or an inherited one.
  JS_GetProperty(object, &found, name);
  if (RValue_HoldsAccessorPair(&found)) {
    // The setter receives the object being written to, not the prototype that holds the pair.
    JS_CallSetter(object, value, &found);
    return;
  }
  RValue descriptor = *value;
  // A new member starts enumerable, configurable and writable, whatever flags came with the value.
  descriptor.flags = ATTRIBUTES_DEFAULT;
  DefineHook(object)(object, name, &descriptor, throwFlag);
}

// ---- Standard hooks ----

void JS_Struct_GetOwnProperty(CObjectBase* object, RValue* out, const char* name) {
  SetUnset(out);
  if (!object->m_pMembers) return;
  const int32_t id = FindAllocId(name);
  // With no id or no cell the output stays unset. The cell is copied bit for bit, so the output
  // owns no reference of its own.
  if (const RValue* cell = id < 0 ? nullptr : object->FindSlot(id)) *out = *cell;
}

bool JS_SameValue(const RValue* a, const RValue* b) {
  const uint32_t kind = RValue_Kind(a);
  // Kinds must match before values are compared, so the int32 1 and the real 1.0 differ. Strings
  // compare by text, with a null pointer read as empty, and objects by identity.
  if (kind != RValue_Kind(b)) return false;
  switch (kind) {
    case VALUE_REAL: return a->val == b->val;
    case VALUE_INT32: return a->v32 == b->v32;
    case VALUE_INT64: case VALUE_REF: return a->v64 == b->v64;
    case VALUE_UNDEFINED: case VALUE_NULL: return true;
    case VALUE_STRING: {
      const char* ta = RValue_GetString(a);
      const char* tb = RValue_GetString(b);
      return !strcmp(ta ? ta : "", tb ? tb : "");
    }
    case VALUE_OBJECT: return a->pObj == b->pObj;
    default: return false;
  }
}

// An absent or undefined member is simply created if the object is extensible. For an existing
// one, the current attributes are checked against the wanted ones before anything is stored, so a
// refusal leaves the member unchanged.
int32_t JS_Struct_DefineOwnProperty(CObjectBase* object, const char* name, RValue* descriptor, bool throwFlag) {
  GC_PushRoot(object);
  // Takes the root off again on each of the many returns below.
  struct PopRoot {
    ~PopRoot() { GC_PopRoots(1); }
  } popRoot;

  RValue current;
  JS_GetOwnProperty(object, &current, name);
  if (IsUnsetOrUndefined(&current)) {
    if (!object->IsExtensible()) return Refuse(throwFlag);
    RValue* cell = object->FindOrAllocMember(name);
    if (!cell) return Refuse(throwFlag);
    StoreDescriptor(cell, descriptor, descriptor->flags);
    return 1;
  }
  // An unset descriptor asks for no change and counts as done.
  if (IsUnset(descriptor)) return 1;
  if (RValue_Kind(&current) == RValue_Kind(descriptor) && JS_SameValue(&current, descriptor) &&
      current.flags == descriptor->flags)
    return 1;

  const uint32_t have = current.flags;
  const uint32_t want = descriptor->flags;
  // A non-configurable member can be made neither configurable nor enumerable again: with current
  // flags 4, wanted flags 5 are refused.
  if (!(have & RVALUE_FLAG_CONFIGURABLE)) {
    if (want & RVALUE_FLAG_CONFIGURABLE) return Refuse(throwFlag);
    if (!(have & RVALUE_FLAG_ENUMERABLE) && (want & RVALUE_FLAG_ENUMERABLE)) return Refuse(throwFlag);
  }
  uint32_t attributes = want;
  const bool currentAccessor = RValue_HoldsAccessorPair(&current);
  const bool newAccessor = RValue_HoldsAccessorPair(descriptor);
  if (currentAccessor != newAccessor) {
    if (!(have & RVALUE_FLAG_CONFIGURABLE)) return Refuse(throwFlag);
    const uint32_t kept = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE;
    // In a switch between data and accessor, the enumerable and configurable bits survive only if
    // both sides have them. With current flags 6 and wanted 7 the result is 4 | (7 & 6 & 3) = 6,
    // so the member stays hidden.
    attributes = (want & ~kept) | (want & have & kept);
  } else if (currentAccessor) {
    Foundation_RaiseError("these are both accessors i guess??");
  } else if (!(have & (RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE))) {
    // A member that is neither writable nor configurable accepts only a definition that keeps it
    // read-only and repeats its value.
    if ((want & RVALUE_FLAG_WRITABLE) || !JS_SameValue(descriptor, &current)) return Refuse(throwFlag);
  }

  if (FindId(name) < 0) {
    object->AddRValue(name, descriptor, attributes);
    return 1;
  }
  // Stores the attributes worked out above, which may differ from the descriptor's flags.
  if (RValue* cell = object->FindOrAllocMember(name)) StoreDescriptor(cell, descriptor, attributes);
  return 1;
}

void JS_Struct_Delete(CObjectBase* object, RValue* out, const char* name, bool strict) {
  out->kind = VALUE_BOOL;
  out->flags = 0;
  out->val = 0.0;
  if (IsDigitName(name, false) && IsElementClass(object)) {
    CObjectBase* elements = ElementObject(object);
    const long long index = DigitIndex(name);
    // An index outside the elements answers false: with three elements, "2" can be deleted and "3"
    // cannot.
    if (!elements || index >= int64_t(elements->m_SlotCountHint)) return;
    // The element becomes undefined but the count stays, so later elements keep their indexes.
    if (RValue* cell = elements->FindOrAllocSlot(int32_t(index))) RValue_SetUndefined(cell);
    out->val = 1.0;
    return;
  }
  out->val = 1.0;
  // A name without a slot id cannot be a member, and deleting an absent member answers true.
  if (FindId(name) < 0) return;
  RValue* cell = object->FindOrAllocMember(name);
  if (!cell || IsUnset(cell)) return;
  if (cell->flags & RVALUE_FLAG_CONFIGURABLE) {
    RValue_SetUndefined(cell);
    // The cell itself stays in place. Unset is what lookups read as absent, so an inherited member
    // of that name becomes visible again.
    cell->kind = VALUE_UNSET;
    return;
  }
  // A non-configurable member stays and the answer is false; only strict mode also raises an
  // error.
  out->val = 0.0;
  if (strict) Foundation_RaiseError("Trying to delete a non-configurable variable in a strict mode script.");
}

// Overwrites all three hooks, so a special hook has to be installed afterwards, as
// JS_CreateArgumentsObject does.
void JS_SetStandardHooks(CObjectBase* object) {
  object->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  object->m_DeleteProperty = JS_Struct_Delete;
  object->m_DefineOwnProperty = JS_Struct_DefineOwnProperty;
}

// ---- Argument and array objects ----

void JS_Arguments_GetOwnProperty(CObjectBase* object, RValue* out, const char* name) {
  // An empty name counts as index 0 here.
  if (IsDigitName(name, true)) {
    const CObjectBase* elements = ElementObject(object);
    const long long index = DigitIndex(name);
    if (elements && index < int64_t(elements->m_SlotCountHint)) {
      *out = g_undefinedRV;  // a release-free destination for the counted copy
      // When the index is within the count but has no cell, the output stays undefined instead of
      // unset.
      if (const RValue* cell = elements->FindSlot(int32_t(index))) COPY_RValue(out, cell);
      return;
    }
  }
  JS_Struct_GetOwnProperty(object, out, name);
}

// The descriptor comes before the name and there is no throwFlag, unlike in the define hook's
// signature, so JS_Put calls this routine directly.
void JS_Arguments_DefineOwnProperty(CObjectBase* object, RValue* descriptor, const char* name) {
  if (!IsDigitName(name, true)) {
    DefineHook(object)(object, name, descriptor, false);
    return;
  }
  CObjectBase* elements = ElementObject(object);
  const long long index = DigitIndex(name);
  // This limit keeps the narrowing to int32_t below exact.
  if (!elements || index > INT32_MAX) return;
  if (RValue* cell = elements->FindOrAllocSlot(int32_t(index))) StoreDescriptor(cell, descriptor, descriptor->flags);
}

// Digit names store into the element object, which grows to hold the index; an index beyond
// 32 bits is ignored.
void JS_Array_DefineOwnProperty(CObjectBase* object, RValue* descriptor, const char* name) {
  if (!IsDigitName(name, true)) {
    DefineHook(object)(object, name, descriptor, false);
    return;
  }
  CObjectBase* elements = ElementObject(object);
  const long long index = DigitIndex(name);
  // INT32_MAX itself is excluded too, so the highest index is 2147483646 and the count after it is
  // still 2147483647.
  if (!elements || index >= INT32_MAX) return;
  RValue* cell = elements->FindOrAllocSlot(int32_t(index));
  if (!cell) return;
  StoreDescriptor(cell, descriptor, descriptor->flags);
  // The count grows only after the cell exists. Storing index 5 into three elements raises the
  // count from 3 to 6.
  if (uint32_t(index) >= elements->m_SlotCountHint) elements->m_SlotCountHint = uint32_t(index) + 1;
}

int32_t JS_GetElement(RValue* container, RValue* key, RValue* out) {
  if (RValue_Kind(container) != VALUE_OBJECT || !container->pObj) return 0;
  const CObjectBase* elements = ElementObject(container->pObj);
  // Every miss below then reads as undefined with answer 1. The key is examined after this write,
  // so key and out must be different RValues.
  RValue_SetUndefined(out);
  if (RValue_Kind(key) == VALUE_UNDEFINED || !elements) return 1;
  int64_t index;
  // Real keys are clamped before the cast, which is undefined for doubles that do not fit. NaN and
  // values far below zero become -1, values from 2^31 up become INT32_MAX, and the rest lose their
  // fraction, so 2.9 reads element 2.
  if (RValue_Kind(key) == VALUE_REAL)
    index = key->val != key->val ? -1 : key->val >= 2147483648.0 ? INT32_MAX : key->val <= -2147483649.0 ? -1 : int64_t(key->val);
  else
    index = g_pfnArgToInt32 ? g_pfnArgToInt32(key, 0) : 0;
  if (index < 0 || index >= int64_t(elements->m_SlotCountHint)) return 1;
  if (const RValue* cell = elements->FindSlot(int32_t(index))) COPY_RValue(out, cell);
  return 1;
}

void JS_CreateArgumentsObject(RValue* out, CMethodObject* function, int32_t count, RValue* args, bool strict) {
  JS_ConstructStruct(*out, nullptr, nullptr, 0, nullptr);
  CObjectBase* arguments = out->pObj;
  // The object must survive the allocations that follow; the matching pop is at the end.
  GC_PushRoot(arguments);
  arguments->m_pClassName = "Arguments";
  arguments->m_GetOwnProperty = JS_Arguments_GetOwnProperty;
  arguments->AddRealById(FindAllocId("length"), count, ATTRIBUTES_HIDDEN);

  RValue length;
  JS_GetProperty(function, &length, "length");
  // A missing, non-real, NaN or non-positive "length" counts as no declared parameters.
  int64_t declared = RValue_Kind(&length) == VALUE_REAL && length.val > 0 ? Real_ToInt64(length.val) : 0;
  if (declared > INT32_MAX) declared = INT32_MAX;
  // There is a slot for each declared parameter even when fewer arguments are passed. With three
  // declared and one passed, slots 1 and 2 are undefined while "length" says 1.
  CObjectBase* elements =
      CObjectBase::Alloc(uint32_t(declared > count ? declared : count), VALUE_UNDEFINED, OBJECT_KIND_STRUCT);
  // The element object is attached to the rooted arguments object before it is filled, so it is
  // reachable during the later steps.
  RValue* slot = arguments->FindOrAllocSlot(1);
  slot->pObj = elements;
  slot->flags = 0;
  slot->kind = VALUE_OBJECT;
  // The slot was written field by field, so the collector has to be told of the new reference by
  // hand.
  GC_WriteBarrier(arguments, elements);
  for (int32_t i = count - 1; i >= 0; --i)
    if (RValue* cell = elements->FindOrAllocSlot(i)) StoreDescriptor(cell, &args[i], ATTRIBUTES_DEFAULT);

  if (!strict) {
    RValue callee{{.pObj = function}, ATTRIBUTES_HIDDEN, VALUE_OBJECT};
    DefineHook(arguments)(arguments, "callee", &callee, false);
  }
  GC_PopRoots(1);
}

// ---- Structs and function objects ----

CObjectBase* JS_StructPrototype() {
  if (!g_pStructPrototype) g_pStructPrototype = JS_CreateStructPrototype();
  return g_pStructPrototype;
}

void JS_ConstructStruct(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The result may still hold a counted value, which is released before the new struct replaces
  // it; its kind must therefore be initialised.
  if (KindIsRefCounted(result.kind)) RValue_Free(&result);
  result.flags = 0;
  RValue_NewStruct(&result);
  CObjectBase* object = result.pObj;
  CObjectBase* prototype = JS_StructPrototype();
  object->m_pPrototype = prototype;
  GC_WriteBarrier(object, prototype);
  object->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  object->m_pClassName = "struct";
  JS_SetStandardHooks(object);
}

CObjectBase* JS_CreateStructPrototype() {
  // Builds the object by hand instead of through JS_ConstructStruct, which would ask for the
  // struct prototype while the global is still null and recurse without end.
  RValue holder = g_undefinedRV;
  RValue_NewStruct(&holder);
  CObjectBase* prototype = holder.pObj;
  GC_WriteBarrier(g_GlobalObject, prototype);
  prototype->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  prototype->m_Kind = OBJECT_KIND_PROTOTYPE;
  prototype->m_pClassName = "struct";
  JS_SetStandardHooks(prototype);
  // Nothing else is known to hold the prototype yet, so it is rooted while the function object is
  // allocated.
  GC_PushRoot(prototype);
  CMethodObject* toString = JS_CreateNativeFunction(JS_Struct_ToString, 0, false);
  prototype->AddObjectById(FindAllocId("toString"), toString, ATTRIBUTES_HIDDEN);
  GC_PopRoots(1);
  return prototype;
}

CMethodObject* JS_CreateNativeFunction(TRoutine routine, int32_t length, bool isConstructor) {
  RValue holder = g_undefinedRV;
  RValue_NewMethodObject(&holder);
  auto* function = static_cast<CMethodObject*>(holder.pObj);
  function->m_pClassName = "Function";
  function->m_pPrototype = g_pFunctionPrototype;
  // A function made before the function prototype exists gets a null prototype, and there is then
  // no reference to report.
  if (g_pFunctionPrototype) GC_WriteBarrier(function, g_pFunctionPrototype);
  function->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  JS_SetStandardHooks(function);
  function->m_pNative = routine;
  function->m_pInstanceTest = JS_Function_HasInstance;
  if (isConstructor) function->m_pConstruct = JS_ConstructStruct;
  // With attributes 0 the member is neither writable, configurable nor enumerable.
  // JS_CreateArgumentsObject reads it as the declared parameter count.
  function->AddRealById(FindAllocId("length"), length, 0);
  return function;
}

void JS_Struct_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (g_pfnStructToString)
    g_pfnStructToString(result, self, other, argc, args);
  else
    RValue_SetString(&result, "{  }");
}

// Code that casts an object to CMethodObject relies on this kind test; null is not a function.
bool JS_IsFunctionObject(const CObjectBase* object) { return object && object->m_Kind == OBJECT_KIND_METHOD; }

int32_t JS_Function_HasInstance(CObjectBase* function, RValue* value) {
  if (RValue_Kind(value) != VALUE_OBJECT) return 0;
  const RValue* prototype = function->FindOrAllocSlot(0);
  // Slot 0 holds the prototype object to look for. This is checked before the empty reference
  // below, so a function without one answers 2 even for such a value.
  if (!prototype || RValue_Kind(prototype) != VALUE_OBJECT || !prototype->pObj) return 2;
  if (!value->pObj) return 0;
  // The walk starts at the value's prototype, not at the value, so the prototype object is not an
  // instance by being itself.
  for (const CObjectBase* o = value->pObj->m_pPrototype; o; o = o->m_pPrototype)
    if (o == prototype->pObj) return 1;
  return 0;
}
