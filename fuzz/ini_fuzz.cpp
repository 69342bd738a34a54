// Fuzz target for the ini reader: the bytes are parsed both as a file (length known, NULs
// allowed) and as a script's text, then changed, rendered and parsed again.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/formats/IniFile.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"

namespace {

const uint8_t* g_data;
size_t g_size;

uint8_t* ReadInput(const char*, int64_t* length) {
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(g_size + 1));
  if (g_size) memcpy(block, g_data, g_size);
  block[g_size] = 0;
  *length = static_cast<int64_t>(g_size);
  return block;
}

bool SaveExists(const char*) { return true; }
bool DropWrite(const char*, const void*, int64_t) { return true; }

void Exercise(IniFile& ini, const std::string& text) {
  ini.GetKey("A", "x");
  ini.ReadInt("A", "x", 0);
  ini.WriteKey("fuzz", "key", text.c_str());
  ini.DeleteKey("A", "x");
  char* out = ini.WriteToString();
  // The size computed beforehand must be the size written.
  if (static_cast<int64_t>(strlen(out)) != ini.GetTextSize()) __builtin_trap();
  IniFile again;
  again.SetText(out);
  MemoryManager::Free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_LoadSaveHooks = {SaveExists, ReadInput, ReadInput, DropWrite};
  const std::string text(reinterpret_cast<const char*>(data), size);

  IniFile file("fuzz.ini", false, false);
  Exercise(file, text);
  IniFile script;
  script.SetText(text.c_str());
  Exercise(script, text);
  return 0;
}
