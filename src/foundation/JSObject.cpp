#include "foundation/JSObject.h"

#include "foundation/GC.h"
#include "foundation/MethodObject.h"
#include "foundation/ObjectHooks.h"

CObjectBase* g_pStructPrototype = nullptr;

void JS_Struct_GetOwnProperty(CObjectBase* object, RValue* out, const char* name) {
  out->kind = VALUE_UNSET;
  if (!object->m_pMembers || !g_pfnCodeVariableFindAlloc) return;
  const int32_t id = g_pfnCodeVariableFindAlloc(name);
  if (const RValue* cell = id < 0 ? nullptr : object->FindSlot(id)) *out = *cell;
}

void JS_Struct_Delete(CObjectBase*, RValue* out, const char*, bool) {
  out->val = 0.0;
  out->kind = VALUE_BOOL;
}

int32_t JS_Struct_DefineOwnProperty(CObjectBase* object, const char* name, RValue* descriptor, bool) {
  RValue* cell = object->IsExtensible() ? object->FindOrAllocMember(name) : nullptr;
  if (!cell) return 0;
  const uint32_t attributes = descriptor->flags;
  COPY_RValue(cell, descriptor);
  cell->flags = attributes;
  return 1;
}

void JS_SetStandardHooks(CObjectBase* object) {
  object->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  object->m_DeleteProperty = JS_Struct_Delete;
  object->m_DefineOwnProperty = JS_Struct_DefineOwnProperty;
}

CObjectBase* JS_CreateStructPrototype() {
  RValue holder = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&holder);
  CObjectBase* proto = holder.pObj;
  GC_WriteBarrier(g_GlobalObject, proto);
  proto->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  proto->m_Kind = OBJECT_KIND_PROTOTYPE;
  proto->m_pClassName = "struct";
  JS_SetStandardHooks(proto);
  return proto;
}

bool JS_IsFunctionObject(const CObjectBase* object) { return object && object->m_Kind == OBJECT_KIND_METHOD; }

void JS_CallMethodValue2(CObjectBase* self, RValue* result, RValue* callee, int argc, RValue* args) {
  if (callee->kind != VALUE_OBJECT || !JS_IsFunctionObject(callee->pObj)) return;
  auto* method = static_cast<CMethodObject*>(callee->pObj);
  CObjectBase* other = self;
  if (method->m_BoundSelf.kind == VALUE_OBJECT && method->m_BoundSelf.pObj) self = method->m_BoundSelf.pObj;
  if (!method->m_pNative) return;
  GC_PushRoot(self);
  method->m_pNative(*result, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), argc, args);
  GC_PopRoots(1);
}
