// The conversion of values into json-c objects. Containers that are being converted are not
// entered a second time: a struct or array that contains itself gives JSON null there.
#include "foundation/RValueJSON.h"

#include <json-c/json.h>

#include <algorithm>
#include <vector>

#include "foundation/ArrayRef.h"
#include "foundation/JSObject.h"

namespace {
// The containers being converted, outermost first. It is shared and has no lock, so conversions
// must not run on two threads at once.
std::vector<const void*> s_Converting;

// Pushes for the length of a scope, so that each return path pops its own entry.
struct Entered {
  explicit Entered(const void* p) { s_Converting.push_back(p); }
  ~Entered() { s_Converting.pop_back(); }
};
bool IsConverting(const void* p) { return std::find(s_Converting.begin(), s_Converting.end(), p) != s_Converting.end(); }

json_object* ArrayToJSON(ArrayRef* a) {
  Entered entered(a);
  json_object* array = json_object_new_array();
  for (int32_t i = 0; i < ArrayRef_Length(a); ++i) {
    RValue element = g_undefinedRV;
    RValue cell = *ArrayRef_Item(a, i);
    RValue_GetIndexed(&element, &cell, nullptr, ARRAY_INDEX_NONE, false, false);
    // The array takes over the reference to the new object, so only the element value is released
    // here.
    json_object_array_add(array, RValueToJSON(nullptr, &element));
    RValue_Free(&element);
  }
  return array;
}
}  // namespace

// A null pointer is how json-c represents JSON null, so unsupported kinds come out as null.
json_object* RValueToJSON(const char*, RValue* value) {
  switch (RValue_Kind(value)) {
    case VALUE_REAL: return json_object_new_double(value->val);
    case VALUE_STRING: {
      const char* text = RValue_GetString(value);
      return json_object_new_string(text ? text : "");
    }
    case VALUE_INT32: return json_object_new_int(value->v32);
    case VALUE_INT64: return json_object_new_int64(value->v64);
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0.0);
    case VALUE_ARRAY:
      // Only nesting counts: an array listed twice side by side is converted twice, but inside
      // itself it gives null.
      return value->pArray && !IsConverting(value->pArray) ? ArrayToJSON(value->pArray) : nullptr;
    case VALUE_OBJECT: {
      if (!value->pObj || IsConverting(value->pObj)) return nullptr;
      // Must follow the check above, or each struct would find itself on the stack and give null.
      Entered entered(value->pObj);
      return JS_StructToJSONObject(value->pObj);
    }
    default: return nullptr;
  }
}
