// Fuzz target for effect descriptions: the bytes as the JSON text of a description. Whatever the
// text, the parse ends with a description that owns consistent blocks (each parameter's defaults,
// minimum and maximum hold elements x max(1, array size) values), which frees cleanly; text that is
// not JSON raises its error and leaves the description empty.
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectHooks.h"
#include "graphics/EffectsManager.h"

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

int g_Raised = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_pfnCodeVariableFindAlloc = FindAlloc;
  g_pfnCodeVariableFind = g_pfnCodeVariableLookup = Find;
  g_pfnCodeVariableGetName = NameOf;
  SetRaiseErrorHook([](const char*) { ++g_Raised; });
  if (!g_GlobalObject) GC_CreateGlobalObject(8);
  const std::string text(reinterpret_cast<const char*>(data), size);

  EffectInfo info;
  memset(&info, 0, sizeof info);
  g_Raised = 0;
  EffectInfo_Parse(&info, text.c_str());
  if (g_Raised && (info.name || info.kind || info.paramCount)) __builtin_trap();
  if (info.kind < EFFECT_KIND_NONE || info.kind > EFFECT_KIND_SCRIPT) __builtin_trap();
  for (int32_t i = 0; i < info.paramCount; ++i) {
    const EffectParamInfo& p = info.params[i];
    const int32_t n = EffectParam_ValueCount(p);
    if (n < 0 || (n == 0 && (p.defaults || p.minimum || p.maximum))) __builtin_trap();
    if (p.type == FX_PARAM_SAMPLER && p.defaults)
      for (int32_t k = 0; k < n; ++k) {
        const char* s = static_cast<char**>(p.defaults)[k];
        if (s && strlen(s) > size + 64) __builtin_trap();  // a copied text, never a stray pointer
      }
  }
  auto* owned = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
  memcpy(owned, &info, sizeof info);
  EffectInfo_Free(owned);
  GC_CollectAll();
  return 0;
}
