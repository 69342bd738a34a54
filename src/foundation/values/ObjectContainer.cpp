/*
 * Marking goes on to the set's objects only when the base class's Mark returns true. Both free
 * routines release the members and then delete the object itself, so callers must not touch it
 * afterwards.
 */
#include "foundation/values/ObjectContainer.h"

ObjectContainer::ObjectContainer() : CObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_CONTAINER;
}

ObjectContainer::~ObjectContainer() = default;

bool ObjectContainer::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (auto& e : m_Objects) GC_MarkObject(e.key, false, this);
  return true;
}

void ObjectContainer::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void ObjectContainer::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}
