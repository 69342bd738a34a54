// Conversion between script values and JSON text over json-c. Values JSON cannot hold are written
// as tagged strings and recognised again when read: "@@nan$$", "@@infinity$$", "@@-infinity$$",
// "@i64@<hex>$i64$" for 64-bit integers a double cannot hold, and "@ref <type>(<name or index>)"
// for references. ds_maps and ds_lists (also nested through the kind-word marks) become objects and
// arrays, and JSON documents can be read back into new ds containers.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

struct json_object;
struct ArrayRef;
class DsMap;
class DsList;

// What the conversions need from the engine above foundation, installed at start-up.
struct JSONHooks {
  // The name of asset `index` of an asset type (null: written as "-1").
  const char* (*assetName)(uint32_t typeId, int32_t index);
  // An asset by name: its index and type id, or -1.
  int32_t (*assetFind)(const char* name, uint32_t* typeId);
  // Whether a reference names something that exists (null: the ds tables are asked for ds
  // references; anything else does not exist).
  bool (*refExists)(uint32_t typeId, int32_t index);
};
extern JSONHooks g_JSONHooks;

// The strict end: text after the document is an error (the game's options can turn it off).
extern bool g_JSONStrictEnd;

// The settings of one built-in call; the previous ones come back when it ends.
class JSONCallSettings {
 public:
  JSONCallSettings(RValue* replacer, RValue* reviver, bool plainStrings);
  ~JSONCallSettings();
  JSONCallSettings(const JSONCallSettings&) = delete;
  JSONCallSettings& operator=(const JSONCallSettings&) = delete;

 private:
  RValue* m_Replacer;
  RValue* m_Reviver;
  bool m_PlainStrings;
};

// ---- Value -> JSON ----
// A new json-c tree for the value (null is JSON null); the caller releases it (json_object_put).
json_object* RValueToJSON(const char* key, RValue* value);
json_object* ArrayToJSON(ArrayRef* array);
json_object* DsMapToJSON(DsMap* map);
// The JSON text of a tree, flags as json-c's (0 plain, 1 spaced, 2 pretty): a new string value.
void JSON_ToStringValue(RValue* result, json_object* tree, int flags);
// The secure map save: *text (freed when set) becomes a memory-manager copy of the map's spaced
// JSON text when the map exists.
void DsMapToJSONText(int32_t mapIndex, char** text);

// ---- JSON -> value ----
// Parses the text into result (undefined first; a null text succeeds with undefined). False on
// failure, with the reason in JSON_LastError.
bool ParseJSONToRValue(RValue* result, const char* text);
const char* JSON_LastError();
void JSONToRValue(RValue* result, const char* key, json_object* node);
void ParseRefToken(RValue* result, const char* text);

// ---- JSON -> ds containers ----
int32_t JSONToNewDsMap(json_object* object);
void JSONObjectToDsMap(json_object* object, DsMap* map);
void JSONArrayToDsList(json_object* array, DsList* list);
void JSONToDsValue(json_object* node, RValue* result);
// The secure map load: a negative index makes a new map and gives its index; else the map of
// that index is filled and the result is -1. Text that does not parse, or is not a JSON object,
// gives -1 and touches no map.
int32_t JSONTextToDsMap(const char* text, int32_t mapIndex);
// json_decode: always a new map; an object is the map, anything else is wrapped as "default"
// (text that does not parse as a string). The map's index.
int32_t JSON_DecodeToDsMap(const char* text);
int32_t JSON_DecodeNumberToDsMap(double number);
