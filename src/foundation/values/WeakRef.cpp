/*
 * Builds a struct whose "ref" member is computed by a getter at each read, so it follows whatever
 * SetTarget stored last.
 */
#include "foundation/values/WeakRef.h"

#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"

WeakRef::WeakRef() : CObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_WEAKREF;
  RValue self = {{0}, 0, VALUE_OBJECT};
  self.pObj = this;
  InitStructObject(&self, nullptr, nullptr, 0, nullptr);
  m_pClassName = "WeakRef";
  AddProperty("ref", true, WeakRef_GetRef, nullptr, 0);
}

void WeakRef::ReleaseExtraRefs() {
  CObjectBase::ReleaseExtraRefs();
  SetTarget(nullptr);
}

void WeakRef::SetTarget(CObjectBase* target) {
  // Setting the same target again keeps its list entry; null just leaves the old list.
  if (m_pTarget && m_pTarget != target) m_pTarget->RemoveExtraRef(this);
  m_pTarget = target;
}

void WeakRef_GetRef(CObjectBase* self, CObjectBase*, RValue* result, int argc, RValue* args) {
  if (argc > 0 && args[0].v64 != ARRAY_INDEX_NONE) {
    Foundation_RaiseError("trying to index a property which is not an array");
    return;
  }
  RValue_SetUndefined(result);
  CObjectBase* target = self && self->m_Kind == OBJECT_KIND_WEAKREF ? static_cast<WeakRef*>(self)->m_pTarget : nullptr;
  // A target condemned by the collector may still be pointed at here, so it must read as undefined
  // too.
  if (!target || GC_IsCondemned(target)) return;
  result->pObj = target;
  result->kind = VALUE_OBJECT;
}
