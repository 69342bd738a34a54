// Fuzz target for the JSON readers: the bytes are parsed into script values and into ds maps.
// Whatever parses must write a text that parses again, and the writers must settle on one value
// after that first round (an int64 that fits 32 bits is written as an integer, which reads back
// as a real). Members may come in another order: a struct's order follows its member table,
// whose size depends on its history. json_decode must always give a map.
#include <json-c/json.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/ds/DsHandleTable.h"
#include "foundation/values/GC.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectHooks.h"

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

// The same JSON value, objects compared by their keys whatever their order.
bool SameValue(const std::string& a, const std::string& b) {
  json_object* x = json_tokener_parse(a.c_str());
  json_object* y = json_tokener_parse(b.c_str());
  const bool same = x && y && json_object_equal(x, y);
  json_object_put(x);
  json_object_put(y);
  return same;
}

std::string MapText(int32_t index) {
  char* text = nullptr;
  DsMapToJSONText(index, &text);
  std::string s = text ? text : "";
  KV_FREE(text);
  return s;
}

// What the data-file loader does before any script value is made: the global object and the root
// container in the oldest generation, so that the objects the engine keeps (the struct
// prototype) outlive the collections between inputs.
void MakeRoots() {
  if (!g_GlobalObject) GC_CreateGlobalObject(8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pfnCodeVariableFindAlloc = FindAlloc;
  g_pfnCodeVariableFind = g_pfnCodeVariableLookup = Find;
  g_pfnCodeVariableGetName = NameOf;
  MakeRoots();
  const std::string input(reinterpret_cast<const char*>(data), size);

  RValue value = {{0}, 0, VALUE_UNDEFINED};
  if (ParseJSONToRValue(&value, input.c_str())) {
    std::string texts[3] = {Text(&value)};
    for (int round = 1; round < 3; ++round) {
      RValue again = {{0}, 0, VALUE_UNDEFINED};
      if (!ParseJSONToRValue(&again, texts[round - 1].c_str())) __builtin_trap();
      texts[round] = Text(&again);
      RValue_SetUndefined(&again);
    }
    if (texts[2] != texts[1] && !SameValue(texts[1], texts[2])) __builtin_trap();
  }
  RValue_SetUndefined(&value);

  if (const int32_t map = JSONTextToDsMap(input.c_str(), -1); map >= 0) {
    std::string texts[3] = {MapText(map)};
    for (int round = 1; round < 3; ++round) {
      const int32_t reread = JSONTextToDsMap(texts[round - 1].c_str(), -1);
      if (reread < 0) __builtin_trap();
      texts[round] = MapText(reread);
    }
    if (texts[2] != texts[1] && !SameValue(texts[1], texts[2])) __builtin_trap();
  }
  if (JSON_DecodeToDsMap(input.c_str()) < 0) __builtin_trap();

  Ds_DestroyAll();
  GC_CollectAll();
  return 0;
}
