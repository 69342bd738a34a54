/*
 * Builds function objects and extends the base object's tracing to the references a function adds.
 * Construction copies the shared function prototype as it stands at that moment, then registers
 * with the collector. Freeing ends in deletion, since method objects are not pooled.
 */
#include "foundation/values/MethodObject.h"

#include "foundation/values/GC.h"

CObjectBase* g_pFunctionPrototype = nullptr;

CMethodObject::CMethodObject(uint32_t slotCountHint, int32_t defaultMemberKind)
    : CObjectBase(slotCountHint, defaultMemberKind) {
  m_Kind = OBJECT_KIND_METHOD;
  m_pPrototype = g_pFunctionPrototype;
  RegisterWithCollector();
}

bool CMethodObject::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // False means the base skipped or had already visited this object, so its references are not
  // pushed again.
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  GC_MarkRValue(&m_Scope, this);
  GC_MarkRValue(&m_BoundSelf, this);
  if (m_pNewObjectPrototype) GC_MarkObject(m_pNewObjectPrototype, false, this);
  return true;
}

void CMethodObject::FreeContents(bool keepSmallMap) {
  ReleaseExtraRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void CMethodObject::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

void RValue_NewMethodObject(RValue* value) {
  value->kind = VALUE_OBJECT;
  value->pObj = new CMethodObject(static_cast<uint32_t>(g_DefaultStructSlotCount), VALUE_UNSET);
}
