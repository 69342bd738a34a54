// A platform layer that loads libraries: while it lives, "libdouble*" files load (their resolved
// path is the name itself), routines are the ones a test names, and freeing is counted. The call
// thunks reach the test's routines through it.
#pragma once
#include <cstring>
#include <map>
#include <string>

#include "extension/Extension_External.h"

class ExternalPlatformDouble {
 public:
  ExternalPlatformDouble() {
    s_Self = this;
    g_ExternalPlatform = {Load, Find, Free, Resolve};
  }
  ~ExternalPlatformDouble() {
    g_ExternalPlatform = kDefaultExternalPlatform;
    ExternalFunctionTable_Free();
    s_Self = nullptr;
  }
  ExternalPlatformDouble(const ExternalPlatformDouble&) = delete;
  ExternalPlatformDouble& operator=(const ExternalPlatformDouble&) = delete;

  void Add(const std::string& name, void* address, int32_t callType = -1) { routines[name] = {address, callType}; }

  struct Routine {
    void* address;
    int32_t callType;  // -1 keeps the caller's
  };
  std::map<std::string, Routine> routines;
  int frees = 0;
  void* lastFreed = nullptr;

 private:
  static inline ExternalPlatformDouble* s_Self = nullptr;
  static inline char s_Library = 0;
  static void* Load(const char* file, char* resolved, size_t size) {
    if (!file || strncmp(file, "libdouble", 9) != 0) return nullptr;
    snprintf(resolved, size, "%s", file);
    return &s_Library;
  }
  static void* Find(void*, const char* routine, int32_t* callType, int32_t, const int32_t*) {
    auto it = s_Self->routines.find(routine ? routine : "");
    if (it == s_Self->routines.end()) return nullptr;
    if (it->second.callType >= 0) *callType = it->second.callType;
    return it->second.address;
  }
  static void Free(void* library) {
    ++s_Self->frees;
    s_Self->lastFreed = library;
  }
  static void Resolve(const char* path, char* output, size_t size) { snprintf(output, size, "%s", path ? path : ""); }
};
