// ObjectContainer: the collectable holder of the objects that the engine keeps alive (instances,
// ds container holders, class prototypes...). The global object holds it as member
// "@@ObjectContainer@@"; GC_AddRoot and GC_RemoveRoot put objects into and out of it.
#pragma once

#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"

class ObjectContainer final : public CObjectBase {
 public:
  ObjectContainer();
  ~ObjectContainer() override;
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  GCObjectSet m_Objects{8};
};
