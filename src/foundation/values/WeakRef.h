// WeakRef: a struct (object kind 6, class "WeakRef") whose "ref" member reads its target while the
// target lives and undefined once it has been freed. The target keeps its weak references alive;
// they do not keep the target alive.
#pragma once

#include "foundation/values/ObjectBase.h"

class WeakRef final : public CObjectBase {
 public:
  WeakRef();
  void ReleaseExtraRefs() override;
  // Leaves the previous target's list and points at the new target (null allowed). The caller
  // enters the weak reference in the target's list (CObjectBase::AppendExtraRef).
  void SetTarget(CObjectBase* target);

  CObjectBase* m_pTarget = nullptr;  // not owned, not marked
};

// The getter of the "ref" accessor: (self, other, result, argument count, arguments).
void WeakRef_GetRef(CObjectBase* self, CObjectBase* other, RValue* result, int argc, RValue* args);
