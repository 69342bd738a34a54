#include "foundation/ds/DsContainerObject.h"

#include "foundation/values/ArrayRef.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"

DsContainerObject::DsContainerObject(int32_t containerType, void* container)
    : CObjectBase(0, VALUE_UNSET), m_ContainerType(containerType), m_pContainer(container) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_CONTAINER;
  GC_AddRoot(this);
}

bool DsContainerObject::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // When the base mark returns false the container's values are not walked.
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  switch (m_ContainerType) {
    case DS_TYPE_MAP: static_cast<DsMap*>(m_pContainer)->MarkValues(this); break;
    case DS_TYPE_LIST: static_cast<DsList*>(m_pContainer)->MarkValues(this); break;
    case DS_TYPE_STACK: static_cast<DsStack*>(m_pContainer)->MarkValues(this); break;
    case DS_TYPE_QUEUE: static_cast<DsQueue*>(m_pContainer)->MarkValues(this); break;
    case DS_TYPE_GRID: static_cast<DsGrid*>(m_pContainer)->MarkValues(this); break;
    case DS_TYPE_PRIORITY: static_cast<DsPriority*>(m_pContainer)->MarkValues(this); break;
    // A detached object lands here, so its null container pointer is not followed.
    default: break;
  }
  return true;
}

void DsContainerObject::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  // The object must come from new, as Ensure makes it, and must not be touched after this call.
  delete this;
}

void DsContainerObject::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

DsContainerObject* DsContainerObject::Ensure(DsContainerObject** slot, int32_t containerType, void* container) {
  if (!*slot) *slot = new DsContainerObject(containerType, container);
  return *slot;
}

void DsContainerObject::Detach(DsContainerObject** slot) {
  DsContainerObject* object = *slot;
  if (!object) return;
  // The link is cleared before the root is removed, so a later Mark finds no container. The object
  // itself is not deleted here.
  object->m_ContainerType = DS_TYPE_DETACHED;
  object->m_pContainer = nullptr;
  GC_RemoveRoot(object);
  *slot = nullptr;
}

void DsContainer_AdoptCells(DsContainerObject** slot, int32_t type, void* container, const RValue* cells, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const RValue* v = &cells[i];
    if (!KindIsCollected(v->kind)) continue;
    // An array is represented by its m_pObject; the other collected kinds point at their object
    // directly.
    CObjectBase* target = (v->kind & KIND_MASK) == VALUE_ARRAY ? (v->pArray ? v->pArray->m_pObject : nullptr) : v->pObj;
    GC_WriteBarrier(DsContainerObject::Ensure(slot, type, container), target);
  }
}
