/*
 * Gives objects members computed by native routines, and makes the structs that hold static
 * members. An accessor is an object with three pointer slots, filled by Property_Create and read
 * back by Property_CallGetter and Property_CallSetter, which pick a self, pack the arguments and
 * call the routine. Code_InstallObjectHooks publishes these functions, with the variable name
 * lookups, through function pointers for the object model.
 */
#include "vm/Code_Property.h"

#include <string>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectHooks.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// The slot numbers double as positions in the parts array of Property_Create, so the two orders
// must change together.
enum : int32_t { SLOT_SELF = 0, SLOT_GETTER = 1, SLOT_SETTER = 2 };

// Null stands for a missing slot as well as for a slot holding a null pointer. Property_CallSetter
// tells the two apart and so looks up its cells itself.
void* PartOf(CObjectBase* accessor, int32_t slot) {
  const RValue* cell = accessor->FindSlot(slot);
  return cell ? cell->ptr : nullptr;
}

// The self an accessor runs with: its bound self, else the self of the access.
CObjectBase* AccessorSelf(CObjectBase* bound, CObjectBase* contextSelf) {
  CObjectBase* self = bound ? bound : contextSelf;
  // The error call can return while errors are being captured, so null can come back and both
  // callers test for it.
  if (!self) Foundation_RaiseError("Dynamically bound property called with NULL self");
  return self;
}

RValue Int64Value(int64_t v) { return RValue{{.v64 = v}, 0, VALUE_INT64}; }

}  // namespace

CObjectBase* Property_Create(CObjectBase* boundSelf, TPropertyRoutine getter, TPropertyRoutine setter) {
  CObjectBase* accessor = CObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
  accessor->m_pPrototype = nullptr;
  accessor->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  accessor->m_pClassName = "Property";
  JS_SetStandardHooks(accessor);
  void* const parts[3] = {boundSelf, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
  for (int32_t slot = 0; slot < 3; ++slot) *accessor->FindOrAllocSlot(slot) = RValue{{.ptr = parts[slot]}, 0, VALUE_PTR};
  return accessor;
}

void Property_CallGetter(RValue* result, RValue* cell, CObjectBase* contextSelf, int32_t index) {
  CObjectBase* accessor = cell->pObj;
  auto getter = reinterpret_cast<TPropertyRoutine>(PartOf(accessor, SLOT_GETTER));
  if (!getter) {
    Foundation_RaiseError("Unable to get property");
    return;  // errors are being captured: there is nothing to call
  }
  CObjectBase* self = AccessorSelf(static_cast<CObjectBase*>(PartOf(accessor, SLOT_SELF)), contextSelf);
  if (!self || self->m_Kind == OBJECT_KIND_PROTOTYPE) return;  // prototypes do not answer their own
  RValue argument = Int64Value(index);
  getter(self, self, result, 1, &argument);
  // The routine may have stored a collected object in result; no owning object is known here, so
  // the barrier names the collector's top root as the holder.
  if (KindIsCollected(result->kind) && result->pObj) GC_WriteBarrier(GC_TopRoot(), result->pObj);
}

void Property_CallSetter(RValue* cell, RValue* value, CObjectBase* contextSelf, int32_t index) {
  CObjectBase* accessor = cell->pObj;
  const RValue* boundCell = accessor->FindSlot(SLOT_SELF);
  const RValue* setterCell = accessor->FindSlot(SLOT_SETTER);
  // An object lacking either slot is ignored without an error, while a setter slot holding null
  // raises one.
  if (!boundCell || !setterCell) return;
  auto setter = reinterpret_cast<TPropertyRoutine>(setterCell->ptr);
  if (!setter) {
    Foundation_RaiseError("Unable to set property");
    return;
  }
  CObjectBase* self = AccessorSelf(static_cast<CObjectBase*>(boundCell->ptr), contextSelf);
  if (!self) return;
  RValue scratch{{.val = 0.0}, 0, VALUE_REAL};
  RValue arguments[2] = {*value, Int64Value(index)};
  setter(self, self, &scratch, 1, arguments);
}

CObjectBase* Method_New() {
  RValue holder{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&holder);
  CObjectBase* method = holder.pObj;
  // The shared struct prototype may not exist yet, in which case it is made here.
  if (!g_pStructPrototype) g_pStructPrototype = JS_CreateStructPrototype();
  method->m_pPrototype = g_pStructPrototype;
  method->m_pClassName = "[[Method]]";
  method->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  method->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  GC_AddRoot(method);
  return method;
}

void Method_ToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  const CObjectBase* object = reinterpret_cast<const CObjectBase*>(self);
  const char* name = nullptr;
  if (object && object->m_Kind == OBJECT_KIND_METHOD) {
    const auto* method = static_cast<const CMethodObject*>(object);
    // The method's own name wins over its script's: a method named foo gives "function foo", and
    // with neither name the text is the bare word.
    name = method->m_pName ? method->m_pName : method->m_pScript ? method->m_pScript->m_pName : nullptr;
  }
  RValue_SetString(&result, name ? (std::string("function ") + name).c_str() : "function");
}

void Code_InstallObjectHooks() {
  g_pfnCodeVariableFind = Code_Variable_Find;
  g_pfnCodeVariableFindAlloc = Code_Variable_FindAlloc;
  g_pfnCodeVariableLookup = Code_Variable_Lookup;
  g_pfnVariableBuiltInFind = Variable_BuiltIn_Find;
  g_pfnPropertyCreate = Property_Create;
  g_pfnPropertyCallGetter = Property_CallGetter;
  g_pfnPropertyCallSetter = Property_CallSetter;
}
