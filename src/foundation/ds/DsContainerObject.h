// What every ds container shares: the cell assignment, and DsContainerObject, the collectable
// object that stands for a container before the garbage collector once the container holds an
// array, struct or accessor. The object is a permanent root while attached; detaching it (every
// clear, read and destruction of the container) leaves it to the collector.
#pragma once
#include <cstdint>

#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"

enum DsContainerType : int32_t {
  DS_TYPE_DETACHED = -1,
  DS_TYPE_MAP = 1,
  DS_TYPE_LIST = 2,
  DS_TYPE_STACK = 3,
  DS_TYPE_QUEUE = 4,
  DS_TYPE_GRID = 5,
  DS_TYPE_PRIORITY = 6,
};

class DsContainerObject final : public CObjectBase {
 public:
  DsContainerObject(int32_t containerType, void* container);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  // The container's object in *slot, made when there is none.
  static DsContainerObject* Ensure(DsContainerObject** slot, int32_t containerType, void* container);
  // Detaches the object in *slot (if any) and forgets it.
  static void Detach(DsContainerObject** slot);

  int32_t m_ContainerType;
  void* m_pContainer;
};

// Cell assignment: dest takes the flags, the whole kind word (marks included) and the payload of
// src, with the reference that goes with it; an object reference to the collector's current
// container (GC_TopRoot). Dest holds no reference on entry (released, or fresh).
inline void DsCell_Assign(RValue* dest, const RValue* src) { RValue_AssignReleased(dest, src); }

// Releases dest and assigns src; src may be dest itself or share its payload.
inline void DsCell_Set(RValue* dest, const RValue* src) {
  RValue old = *dest;
  DsCell_Assign(dest, src);
  RValue_Free(&old);
}

// Releases a cell and leaves the number 0 (what cells beyond a container's items hold).
inline void DsCell_Zero(RValue* cell) {
  RValue_Free(cell);
  *cell = {{0}, 0, VALUE_REAL};
}

// Keeps a container's object on the collector's root stack while values are stored, so that the
// copies write their barrier against it. Pushes only when there is an object.
class DsRootScope {
 public:
  explicit DsRootScope(CObjectBase* object) : m_pushed(object != nullptr) {
    if (m_pushed) GC_PushRoot(object);
  }
  ~DsRootScope() {
    if (m_pushed) GC_PopRoots(1);
  }
  DsRootScope(const DsRootScope&) = delete;
  DsRootScope& operator=(const DsRootScope&) = delete;

 private:
  bool m_pushed;
};

// The object a container must have before storing value (null when the value needs none).
inline CObjectBase* DsContainer_ObjectFor(const RValue* value, DsContainerObject** slot, int32_t type, void* container) {
  return KindIsCollected(value->kind) ? DsContainerObject::Ensure(slot, type, container) : *slot;
}

// After cells were filled without assignment (moved in whole): the container gets its object when
// a cell needs the collector, and the barrier for every object reference.
void DsContainer_AdoptCells(DsContainerObject** slot, int32_t type, void* container, const RValue* cells, int64_t count);
