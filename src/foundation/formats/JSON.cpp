/*
 * Converts script values to json-c trees and text, and JSON text back to script values or ds
 * containers. Writing goes through RValueToJSON, which applies the replacer and passes the result
 * to ConvertValue; arrays, maps and lists come back to it for their members. Reading goes through
 * a parsed tree: JSONToRValue builds values from the inside out and runs the reviver, while the ds
 * readers never call it. The replacer, reviver and plain-string flag are globals that
 * JSONCallSettings sets for the length of one call.
 */
#include "foundation/formats/JSON.h"

#include <json-c/json.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/ConvertHooks.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"

JSONHooks g_JSONHooks = {};
bool g_JSONStrictEnd = true;

namespace {

constexpr int kMaxDepth = 128;
// The one type whose missing index is read back as -4 instead of -1, see ParseRefToken.
constexpr uint32_t kRefInstance = 0x04000001;

// Borrowed pointers: the values passed to JSONCallSettings have to outlive that object.
RValue* g_pReplacer = nullptr;
RValue* g_pReviver = nullptr;
bool g_PlainStrings = false;
// Holds a literal or json-c's own static text, so it is never freed. A successful parse does not
// reset it; read it only after a failure.
const char* g_LastError = "";

// Containers being converted, so that one holding itself gives JSON null at the inner place.
std::vector<const void*> g_Converting;

// Entries come off in the reverse order they went on. Only containers still open count, so a list
// holding the same array twice, side by side, writes it out both times.
struct Converting {
  explicit Converting(const void* p) { g_Converting.push_back(p); }
  ~Converting() { g_Converting.pop_back(); }
  static bool Contains(const void* p) {
    for (const void* q : g_Converting)
      if (q == p) return true;
    return false;
  }
};

// Null and non-function values give false, so a replacer or reviver that cannot be called is
// simply not applied.
bool IsCallable(const RValue* value) {
  return value && RValue_Kind(value) == VALUE_OBJECT && value->pObj && JS_IsFunctionObject(value->pObj);
}

// Calls a replacer or reviver with (key, copy of value), the global object as self.
void CallWithKey(RValue* callee, const char* key, const RValue* value, RValue* result) {
  // Both arguments are owned here and released after the call. The result is overwritten without
  // being freed, so it must not hold a value that still needs releasing.
  RValue args[2] = {};
  String_New(&args[0], key ? key : "");
  args[0].kind = VALUE_STRING;
  COPY_RValue(&args[1], value);
  *result = {{0}, 0, VALUE_UNDEFINED};
  JS_CallMethodValue2(g_GlobalObject, result, callee, 2, args);
  RValue_Free(&args[0]);
  RValue_Free(&args[1]);
}

json_object* DsListToJSON(DsList* list) {
  json_object* array = json_object_new_array();
  char key[16];
  // The replacer gets the position as text, "0", "1" and so on, just as for arrays. The count is
  // read again on each pass.
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    snprintf(key, sizeof key, "%d", i);
    json_object_array_add(array, RValueToJSON(key, list->GetItem(i)));
  }
  return array;
}

// JSON has no number for NaN or the infinities, so they become tagged strings that StringToValue
// turns back.
json_object* TaggedDouble(double d) {
  if (std::isnan(d)) return json_object_new_string("@@nan$$");
  if (std::isinf(d)) return json_object_new_string(d > 0 ? "@@infinity$$" : "@@-infinity$$");
  return json_object_new_double(d);
}

json_object* Int64ToJSON(int64_t v) {
  if (v >= -2147483647 && v <= 2147483646) return json_object_new_int64(v);
  const double d = double(v);
  // The range test has to come before the cast: INT64_MAX rounds up to 2^63 as a double, which
  // does not fit int64_t. 9007199254740993 becomes 9007199254740992 as a double, fails the
  // comparison and is written as "@i64@20000000000001$i64$".
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && int64_t(d) == v) return json_object_new_double(d);
  char text[48];
  snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
  return json_object_new_string(text);
}

json_object* RefToJSON(ReferenceHandle handle) {
  const uint32_t type = ReferenceHandle_Type(handle);
  const int32_t index = ReferenceHandle_Index(handle);
  const char* name = RefType_Name(type);
  char text[512];
  // The top byte of the type picks the form: a name for 0x01, an index for 0x02, 0x04 and 0x08,
  // and the bare type name for the rest. ParseRefToken switches on the same byte, so the two have
  // to change together.
  switch (type >> 24) {
    case 0x01: {
      const char* asset = g_JSONHooks.assetName ? g_JSONHooks.assetName(type, index) : nullptr;
      snprintf(text, sizeof text, "@ref %s(%s)", name, asset ? asset : "-1");
      break;
    }
    case 0x02: case 0x04: case 0x08: snprintf(text, sizeof text, "@ref %s(%d)", name, index); break;
    default: snprintf(text, sizeof text, "@ref %s", name); break;
  }
  return json_object_new_string(text);
}

// Steps 2 to 5 of the conversion: the value itself, the replacer already applied.
json_object* ConvertValue(RValue* value) {
  // Nested containers come back here while the outer call still holds its lock, so the lock has to
  // allow being taken again by the same thread.
  DsMutexLock lock;
  const uint32_t kind = value->kind;
  // The marks are tested before the kind because a marked value is stored as a number, the index
  // of a ds container, and would otherwise be written as that number.
  if (kind & (KIND_MARK_MAP | KIND_MARK_LIST)) {
    // The marks are stripped from a copy, so the caller's value keeps them.
    RValue plain = *value;
    plain.kind &= KIND_MASK;
    const int32_t index = Convert_TruncToInt32(RValue_Kind(&plain) == VALUE_REAL ? plain.val : Convert_ToReal(&plain));
    if (kind & KIND_MARK_MAP) {
      DsMap* map = g_DsMaps.Get(index);
      // A missing map gives JSON null just as one that is already being converted does.
      if (!map || Converting::Contains(map)) return nullptr;
      Converting guard(map);
      return DsMapToJSON(map);
    }
    DsList* list = g_DsLists.Get(index);
    if (!list || Converting::Contains(list)) return nullptr;
    Converting guard(list);
    return DsListToJSON(list);
  }
  switch (kind & KIND_MASK) {
    case VALUE_REAL: return TaggedDouble(value->val);
    case VALUE_STRING: {
      const char* text = RValue_GetString(value);
      return json_object_new_string(text ? text : "");
    }
    case VALUE_ARRAY: {
      ArrayRef* array = value->pArray;
      if (!array || Converting::Contains(array)) return nullptr;
      Converting guard(array);
      return ArrayToJSON(array);
    }
    case VALUE_PTR: {
      // The address is written as plain text without a tag, so it reads back as an ordinary
      // string.
      if (!value->ptr) return nullptr;
      char text[32];
      snprintf(text, sizeof text, "%p", value->ptr);
      return json_object_new_string(text);
    }
    case VALUE_OBJECT: {
      CObjectBase* object = value->pObj;
      if (!object || Converting::Contains(object)) return nullptr;
      Converting guard(object);
      return JS_StructToJSONObject(object);
    }
    case VALUE_INT32: return json_object_new_int(value->v32);
    case VALUE_INT64: return Int64ToJSON(value->v64);
    case VALUE_BOOL: return json_object_new_boolean(value->val != 0);
    case VALUE_REF: return RefToJSON(value->v64);
    default: return nullptr;
  }
}

bool RefExists(uint32_t type, int32_t index) {
  if (g_JSONHooks.refExists) return g_JSONHooks.refExists(type, index);
  switch (type) {
    case REFID_DS_LIST: return g_DsLists.Get(index);
    case REFID_DS_MAP: return g_DsMaps.Get(index);
    case REFID_DS_GRID: return g_DsGrids.Get(index);
    case REFID_DS_QUEUE: return g_DsQueues.Get(index);
    case REFID_DS_STACK: return g_DsStacks.Get(index);
    case REFID_DS_PRIORITY: return g_DsPriorities.Get(index);
    default: return false;
  }
}

// Step 2 of the reading: strings, with the tagged texts recognised unless plain strings are on.
void StringToValue(RValue* result, const char* s, bool plain) {
  // A text starting with "@ref " always goes to ParseRefToken, even if that ends in undefined.
  // Other texts that match no tag stay strings.
  if (!plain && s[0] == '@') {
    if (strncmp(s, "@ref ", 5) == 0) return ParseRefToken(result, s);
    const size_t n = strlen(s);
    unsigned long long bits;
    // Prefix and suffix take 5 characters each, so more than 10 means there is something between
    // them. The digits are the raw 64 bits: "@i64@ffffffffffffffff$i64$" gives -1.
    if (strncmp(s, "@i64@", 5) == 0 && n > 10 && strcmp(s + n - 5, "$i64$") == 0 && sscanf(s, "@i64@%llx", &bits) == 1) {
      *result = {{.v64 = int64_t(bits)}, 0, VALUE_INT64};
      return;
    }
    // 0 stands for no match, as none of the three tags has that value.
    const double special = strcmp(s, "@@nan$$") == 0         ? NAN
                           : strcmp(s, "@@infinity$$") == 0  ? INFINITY
                           : strcmp(s, "@@-infinity$$") == 0 ? -INFINITY
                                                             : 0;
    if (special != 0 || std::isnan(special)) {
      *result = {{.val = special}, 0, VALUE_REAL};
      return;
    }
  }
  *result = {{0}, 0, VALUE_UNDEFINED};
  String_New(result, s);
  result->kind = VALUE_STRING;
}

// Scalars as the ds readers store them (booleans as numbers); false for objects and arrays.
bool ScalarToValue(json_object* node, RValue* result, bool boolKind, bool plain) {
  switch (json_object_get_type(node)) {
    case json_type_null: *result = {{0}, 0, VALUE_UNDEFINED}; return true;
    case json_type_boolean:
      *result = {{.val = json_object_get_boolean(node) ? 1.0 : 0.0}, 0, boolKind ? VALUE_BOOL : VALUE_REAL};
      return true;
    case json_type_double: *result = {{.val = json_object_get_double(node)}, 0, VALUE_REAL}; return true;
    case json_type_int: {
      const int64_t v = json_object_get_int64(node);
      // 2147483647 becomes a real, 2147483648 an int64. On the negative side -2147483648 is
      // already an int64.
      if (v >= 2147483648LL || v <= -2147483648LL) *result = {{.v64 = v}, 0, VALUE_INT64};
      else *result = {{.val = double(v)}, 0, VALUE_REAL};
      return true;
    }
    case json_type_string: StringToValue(result, json_object_get_string(node), plain); return true;
    default: return false;
  }
}

// Parses the whole text; the document, or null with the error text set. A text that parses to
// nothing without an error gives null with ok set.
json_object* ParseDocument(const char* text, bool* ok) {
  // The depth limit makes deeper nesting a parse error, which also bounds the recursion of the
  // readers that walk the tree.
  json_tokener* tokener = json_tokener_new_ex(kMaxDepth);
  json_object* document = json_tokener_parse_ex(tokener, text, -1);
  // Needed besides the document because the text "null" parses to a null pointer with success.
  const json_tokener_error error = json_tokener_get_error(tokener);
  *ok = true;
  if (document) {
    // Parsing up to the terminator, the tokener can count the terminator itself as read.
    const char* rest = text + std::min(json_tokener_get_parse_end(tokener), strlen(text));
    while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r') ++rest;
    // "{} x" is refused here when the strict end is on; otherwise the object is returned and the
    // rest ignored.
    if (g_JSONStrictEnd && *rest) {
      g_LastError = "extra characters at the end of JSON";
      json_object_put(document);
      document = nullptr;
      *ok = false;
    }
  } else if (error != json_tokener_success) {
    // Every status but success counts as a failure, including that of a text that ends too early.
    g_LastError = json_tokener_error_desc(error);
    *ok = false;
  }
  json_tokener_free(tokener);
  return document;
}

// The table takes the map over when it gives an index; on a negative index the map is still ours
// and is deleted.
int32_t StoreNewMap(DsMap* map) {
  const int32_t index = g_DsMaps.Add(map);
  if (index < 0) delete map;
  return index;
}

}  // namespace

// The old settings are kept in the object, so a replacer or reviver that starts a JSON call of its
// own finds its outer call's settings back afterwards. Objects have to end in the reverse order of
// their creation.
JSONCallSettings::JSONCallSettings(RValue* replacer, RValue* reviver, bool plainStrings)
    : m_Replacer(g_pReplacer), m_Reviver(g_pReviver), m_PlainStrings(g_PlainStrings) {
  g_pReplacer = replacer;
  g_pReviver = reviver;
  g_PlainStrings = plainStrings;
}

JSONCallSettings::~JSONCallSettings() {
  g_pReplacer = m_Replacer;
  g_pReviver = m_Reviver;
  g_PlainStrings = m_PlainStrings;
}

json_object* RValueToJSON(const char* key, RValue* value) {
  if (!IsCallable(g_pReplacer)) return ConvertValue(value);
  RValue replaced;
  // The replacer runs before the members are visited, so it is the members of its result that get
  // converted, not those of the original value.
  CallWithKey(g_pReplacer, key, value, &replaced);
  json_object* out = ConvertValue(&replaced);
  RValue_Free(&replaced);
  return out;
}

json_object* ArrayToJSON(ArrayRef* array) {
  json_object* out = json_object_new_array_ext(array->m_Length);
  char key[16];
  for (int32_t i = 0; i < array->m_Length; ++i) {
    snprintf(key, sizeof key, "%d", i);
    json_object_array_add(out, RValueToJSON(key, &array->m_Items[i]));
  }
  return out;
}

json_object* DsMapToJSON(DsMap* map) {
  json_object* out = json_object_new_object();
  for (DsMapPair* pair = map->FindFirst(); pair; pair = map->FindNext(&pair->key)) {
    // JSON keys are text, so a key of another kind is converted first; keyText then owns that text
    // and has to live until the member is added.
    const char* text = RValue_Kind(&pair->key) == VALUE_STRING ? RValue_GetString(&pair->key) : nullptr;
    RValue keyText = {{0}, 0, VALUE_UNDEFINED};
    if (!text) {
      JS_ToString(&keyText, &pair->key);
      text = RValue_GetString(&keyText);
    }
    // json-c replaces a member of the same name, so of two keys with the same text the later one
    // in map order remains.
    json_object_object_add(out, text ? text : "", RValueToJSON(text, &pair->value));
    RValue_Free(&keyText);
  }
  return out;
}

void JSON_ToStringValue(RValue* result, json_object* tree, int flags) {
  // json-c keeps this text inside the tree, where it lasts only until the tree is written again or
  // released. The tree stays the caller's.
  RValue_SetString(result, json_object_to_json_string_ext(tree, flags));
  result->kind = VALUE_STRING;
}

void DsMapToJSONText(int32_t mapIndex, char** text) {
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(mapIndex);
  if (!map) return;
  json_object* tree = DsMapToJSON(map);
  // The copy has to be made before the tree is released, since the text belongs to the tree. If
  // the map is missing, *text is left as it was.
  char* copy = String_Duplicate(json_object_to_json_string(tree));
  json_object_put(tree);
  KV_FREE(*text);
  *text = copy;
}

const char* JSON_LastError() { return g_LastError; }

bool ParseJSONToRValue(RValue* result, const char* text) {
  RValue_SetUndefined(result);
  if (!text) return true;
  bool ok;
  json_object* document = ParseDocument(text, &ok);
  if (!document) return ok;
  // The outermost value has no name, so the reviver gets an empty key for it.
  JSONToRValue(result, "", document);
  json_object_put(document);
  return true;
}

void JSONToRValue(RValue* result, const char* key, json_object* node) {
  if (!ScalarToValue(node, result, true, g_PlainStrings)) {
    if (json_object_get_type(node) == json_type_object) {
      CObjectBase* object = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
      *result = {{0}, 0, VALUE_OBJECT};
      result->pObj = object;
      InitStructObject(result, nullptr, nullptr, 0, nullptr);
      object->m_pClassName = "___struct___";
      // Until it is stored somewhere, the new object is known only to this function, and building
      // members can run the reviver. The root keeps it from being collected; each push needs its
      // pop below.
      GC_PushRoot(object);
      json_object_object_foreach(node, name, member) {
        RValue value;
        JSONToRValue(&value, name, member);
        object->AddRValue(name, &value, 0);
        RValue_Free(&value);
      }
      GC_PopRoots(1);
    } else {
      *result = {{0}, 0, VALUE_ARRAY};
      ArrayRef* array = result->pArray = ArrayRef_New();
      GC_PushRoot(array->m_pObject);
      char index[16];
      // Runs from the last element to the first, so the reviver sees the highest index first and
      // the first store is at the final length minus one.
      for (int32_t i = int32_t(json_object_array_length(node)) - 1; i >= 0; --i) {
        snprintf(index, sizeof index, "%d", i);
        RValue value;
        JSONToRValue(&value, index, json_object_array_get_idx(node, size_t(i)));
        RValue_SetIndexed(result, &value, nullptr, i);
        RValue_Free(&value);
      }
      GC_PopRoots(1);
    }
  }
  if (!IsCallable(g_pReviver)) return;
  // Moves the value without copying it: converted becomes the owner and is freed after the call,
  // while result receives what the reviver returns.
  RValue converted = *result;
  *result = {{0}, 0, VALUE_UNDEFINED};
  CallWithKey(g_pReviver, key, &converted, result);
  RValue_Free(&converted);
}

void ParseRefToken(RValue* result, const char* text) {
  *result = {{0}, 0, VALUE_UNDEFINED};
  // Steps over "@ref ", so callers have to check that prefix first. A text without '(' gives
  // undefined.
  const char* name = text + 5;
  const char* open = strchr(name, '(');
  if (!open) return;
  char typeName[128];
  const size_t n = std::min<size_t>(size_t(open - name), sizeof typeName - 1);
  memcpy(typeName, name, n);
  typeName[n] = '\0';
  const uint32_t type = RefType_FromName(typeName);
  const char* close = strchr(open + 1, ')');
  // Without a closing bracket the rest of the text is used.
  const std::string inner(open + 1, close ? close : open + 1 + strlen(open + 1));
  int32_t index = -1;
  switch (type >> 24) {
    case 0x01: {
      uint32_t foundType = 0;
      const int32_t found = g_JSONHooks.assetFind ? g_JSONHooks.assetFind(inner.c_str(), &foundType) : -1;
      // A name that now belongs to another asset type is not accepted; the reference then gets
      // index -1.
      if (found >= 0 && foundType == type && RefExists(type, found)) index = found;
      break;
    }
    case 0x02: case 0x04: case 0x08: {
      const int32_t wanted = int32_t(strtol(inner.c_str(), nullptr, 10));
      // A reference to something gone is still a reference, with a negative index: -4 for the
      // kRefInstance type, -1 for the others.
      index = RefExists(type, wanted) ? wanted : type == kRefInstance ? -4 : -1;
      break;
    }
    // Other types have no index to restore, so the result stays undefined.
    default: return;
  }
  *result = {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF};
}

void JSONToDsValue(json_object* node, RValue* result) {
  // Tagged strings are recognised here whatever g_PlainStrings says. Objects and arrays become
  // undefined; ToDsCell takes them before they get this far.
  if (!ScalarToValue(node, result, false, false)) *result = {{0}, 0, VALUE_UNDEFINED};
}

namespace {

// A member or element for a ds container: nested objects and arrays become new marked
// containers.
void ToDsCell(json_object* node, RValue* value) {
  switch (json_object_get_type(node)) {
    // The inner map is filled and stored before the outer container gets its index. The mark is
    // what lets ConvertValue write the number as an object again.
    case json_type_object: *value = {{.val = double(JSONToNewDsMap(node))}, 0, VALUE_REAL | KIND_MARK_MAP}; return;
    case json_type_array: {
      auto* list = new DsList();
      JSONArrayToDsList(node, list);
      const int32_t index = g_DsLists.Add(list);
      // A list the table refuses is deleted, and the cell then holds the negative index.
      if (index < 0) delete list;
      *value = {{.val = double(index)}, 0, VALUE_REAL | KIND_MARK_LIST};
      return;
    }
    default: JSONToDsValue(node, value);
  }
}

}  // namespace

// Adds to what the map already holds and does not clear it first. Key and value are released here
// after each Add.
void JSONObjectToDsMap(json_object* object, DsMap* map) {
  json_object_object_foreach(object, name, member) {
    RValue key = {{0}, 0, VALUE_UNDEFINED}, value;
    String_New(&key, name);
    key.kind = VALUE_STRING;
    ToDsCell(member, &value);
    map->Add(&key, &value);
    RValue_Free(&key);
    RValue_Free(&value);
  }
}

void JSONArrayToDsList(json_object* array, DsList* list) {
  const size_t count = json_object_array_length(array);
  for (size_t i = 0; i < count; ++i) {
    RValue value;
    ToDsCell(json_object_array_get_idx(array, i), &value);
    list->Add(&value);
    RValue_Free(&value);
  }
}

int32_t JSONToNewDsMap(json_object* object) {
  DsMutexLock lock;
  auto* map = new DsMap();
  JSONObjectToDsMap(object, map);
  return StoreNewMap(map);
}

int32_t JSONTextToDsMap(const char* text, int32_t mapIndex) {
  bool ok;
  // ParseDocument is used, so the depth limit and the strict end apply here, unlike in
  // JSON_DecodeToDsMap.
  json_object* document = text ? ParseDocument(text, &ok) : nullptr;
  if (!document) return -1;
  int32_t result = -1;
  if (json_object_get_type(document) == json_type_object) {
    DsMutexLock lock;
    // An index that names no map leaves the document unused and still gives -1.
    if (mapIndex < 0) result = JSONToNewDsMap(document);
    else if (DsMap* map = g_DsMaps.Get(mapIndex)) JSONObjectToDsMap(document, map);
  }
  json_object_put(document);
  return result;
}

int32_t JSON_DecodeToDsMap(const char* text) {
  // Goes straight to json-c, so g_JSONStrictEnd has no say and text after the document is ignored.
  json_object* document = json_tokener_parse(text);
  if (document && json_object_get_type(document) == json_type_object) {
    const int32_t index = JSONToNewDsMap(document);
    json_object_put(document);
    return index;
  }
  json_object* wrapper = json_object_new_object();
  // The wrapper takes over the document, so releasing the wrapper releases both. "[1,2]" gives a
  // map whose "default" is a marked list, and "hello" one whose "default" is that string.
  json_object_object_add(wrapper, "default", document ? document : json_object_new_string(text));
  const int32_t index = JSONToNewDsMap(wrapper);
  json_object_put(wrapper);
  return index;
}

int32_t JSON_DecodeNumberToDsMap(double number) {
  json_object* wrapper = json_object_new_object();
  // Gives the same shape as decoding the number from text: 5 becomes a map with "default" set to
  // 5.
  json_object_object_add(wrapper, "default", json_object_new_double(number));
  const int32_t index = JSONToNewDsMap(wrapper);
  json_object_put(wrapper);
  return index;
}
