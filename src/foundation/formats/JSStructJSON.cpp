// The JSON object of a struct: its members and those it inherits, nearest first.
#include <json-c/json.h>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/formats/RValueJSON.h"

namespace {
bool HoldsFunction(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_METHOD;
}
}  // namespace

json_object* JS_StructToJSONObject(CObjectBase* object) {
  json_object* json = json_object_new_object();
  for (CObjectBase* o = object; o; o = o->m_pPrototype) {
    if (!o->m_pMembers) continue;
    for (auto& member : *o->m_pMembers) {
      RValue* cell = member.value;
      if (RValue_Kind(cell) == VALUE_UNSET || HoldsFunction(cell) || member.key == STATICS_INITIALISED_SLOT) continue;
      const char* name = g_pfnCodeVariableGetName ? g_pfnCodeVariableGetName(member.key) : "<unknown variable>";
      // Adding a key that is already there would replace its value, so without this test a
      // prototype would override the nearer member. The lookup reports presence rather than a
      // value because json-c holds a JSON null as a null pointer.
      if (json_object_object_get_ex(json, name, nullptr)) continue;
      RValue value = g_undefinedRV;
      // Reads through the starting struct even when a prototype holds the cell.
      RValue_GetIndexed(&value, cell, object, ARRAY_INDEX_NONE, false, false);
      // The JSON object takes over the new value's reference.
      json_object_object_add(json, name, RValueToJSON(name, &value));
      RValue_Free(&value);
    }
  }
  return json;
}
