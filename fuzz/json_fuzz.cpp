// Fuzz target for the JSON readers: the bytes are parsed into script values and into ds maps.
// Whatever parses must write a text that parses again to the same text (the writers settle on one
// form), and json_decode must always give a map.
#include <json-c/json.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/DsHandleTable.h"
#include "foundation/GC.h"
#include "foundation/JSON.h"
#include "foundation/MemoryManager.h"
#include "foundation/ObjectHooks.h"

namespace {

std::unordered_map<std::string, int32_t> g_Ids;
std::vector<std::string> g_Names;

int32_t FindAlloc(const char* name) {
  auto [it, added] = g_Ids.try_emplace(name, int32_t(g_Names.size()));
  if (added) g_Names.push_back(name);
  return it->second;
}
int32_t Find(const char* name) {
  auto it = g_Ids.find(name);
  return it == g_Ids.end() ? -1 : it->second;
}
const char* NameOf(int32_t id) { return id >= 0 && size_t(id) < g_Names.size() ? g_Names[size_t(id)].c_str() : nullptr; }

std::string Text(RValue* value) {
  json_object* tree = RValueToJSON(nullptr, value);
  std::string text = json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN);
  json_object_put(tree);
  return text;
}

std::string MapText(int32_t index) {
  char* text = nullptr;
  DsMapToJSONText(index, &text);
  std::string s = text ? text : "";
  KV_FREE(text);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pfnCodeVariableFindAlloc = FindAlloc;
  g_pfnCodeVariableFind = g_pfnCodeVariableLookup = Find;
  g_pfnCodeVariableGetName = NameOf;
  const std::string input(reinterpret_cast<const char*>(data), size);

  RValue value = {{0}, 0, VALUE_UNDEFINED};
  if (ParseJSONToRValue(&value, input.c_str())) {
    const std::string once = Text(&value);
    RValue again = {{0}, 0, VALUE_UNDEFINED};
    if (!ParseJSONToRValue(&again, once.c_str()) || Text(&again) != once) __builtin_trap();
    RValue_SetUndefined(&again);
  }
  RValue_SetUndefined(&value);

  const int32_t map = JSONTextToDsMap(input.c_str(), -1);
  if (map >= 0) {
    const std::string once = MapText(map);
    const int32_t reread = JSONTextToDsMap(once.c_str(), -1);
    if (reread < 0 || MapText(reread) != once) __builtin_trap();
  }
  if (JSON_DecodeToDsMap(input.c_str()) < 0) __builtin_trap();

  Ds_DestroyAll();
  GC_CollectAll();
  return 0;
}
