/*
 * Decides by value kind whether a script setter may keep a value: numeric kinds pass unchecked,
 * while objects and references must prove to be scripts.
 */
#include "room/ScriptRef.h"

#include "foundation/values/JSObject.h"
#include "foundation/values/RValue.h"
#include "vm/VM_Error.h"

bool Script_ValidateRef(const RValue* value, const char* builtinName) {
  switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL: return true;
    case VALUE_OBJECT:
      if (value->pObj && JS_IsFunctionObject(value->pObj)) return true;
      break;
    case VALUE_REF:
      if (ReferenceHandle_Type(ReferenceHandle(value->v64)) == REFID_SCRIPT) return true;
      break;
    default: break;
  }
  RaiseError("%s :: invalid script reference", builtinName);
  // Reached only if RaiseError returns.
  return false;
}
