#include "graphics/FXManager.h"

#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"

void FXManager_Init() {}
void FXManager_Reset() {}
void FXObject_CallOnRoomLayers(const char*) {}

bool IsFXObject(const RValue* value) {
  return value && (value->kind & KIND_MASK) == VALUE_OBJECT && value->pObj && value->pObj->m_Kind == 22;
}
