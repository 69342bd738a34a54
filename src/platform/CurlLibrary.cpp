/*
 * Loads libcurl at run time and fills a table of its entry points, all or nothing.
 */
#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include "foundation/system/DebugConsole.h"

const CurlLibrary* Curl_Library() {
  // The static initialiser runs once even when threads race for it, and a failure is kept too:
  // later calls return null without another try.
  static const CurlLibrary* s_library = []() -> const CurlLibrary* {
    void* handle = dlopen(KV_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      KV_LOG("Cannot load %s: %s\n", KV_CURL_SONAME, dlerror());
      return nullptr;
    }
    auto* library = new CurlLibrary;
    bool complete = true;
#define KV_CURL_LOOKUP(name)                                                  \
  library->name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  complete = complete && library->name;
    KV_CURL_FUNCTIONS(KV_CURL_LOOKUP)
#undef KV_CURL_LOOKUP
    if (complete) return library;
    KV_LOG("%s lacks an entry point the HTTP client needs\n", KV_CURL_SONAME);
    delete library;
    dlclose(handle);
    return nullptr;
  }();
  return s_library;
}
