// Whole-file access that foundation code (ini, csv, zip) needs from the file layer above it.
// The file layer installs the hooks at start-up; until then every file reads as missing and
// every write fails. Blocks come from the memory manager, NUL-terminated, freed by the caller.
#pragma once
#include <cstdint>

struct LoadSaveHooks {
  bool (*SaveFileExists)(const char* name);
  uint8_t* (*ReadSaveFile)(const char* name, int64_t* length);
  uint8_t* (*ReadBundleFile)(const char* name, int64_t* length);
  bool (*WriteFile)(const char* name, const void* data, int64_t length);
};

extern LoadSaveHooks g_LoadSaveHooks;

namespace LoadSaveHook {
inline bool SaveFileExists(const char* name) {
  return g_LoadSaveHooks.SaveFileExists && g_LoadSaveHooks.SaveFileExists(name);
}
inline uint8_t* ReadSaveFile(const char* name, int64_t* length) {
  return g_LoadSaveHooks.ReadSaveFile ? g_LoadSaveHooks.ReadSaveFile(name, length) : nullptr;
}
inline uint8_t* ReadBundleFile(const char* name, int64_t* length) {
  return g_LoadSaveHooks.ReadBundleFile ? g_LoadSaveHooks.ReadBundleFile(name, length) : nullptr;
}
inline bool WriteFile(const char* name, const void* data, int64_t length) {
  return g_LoadSaveHooks.WriteFile && g_LoadSaveHooks.WriteFile(name, data, length);
}
}  // namespace LoadSaveHook
