// Fuzz target for controller mapping text ("gamecontrollerdb.txt" and mapping strings): every
// line is parsed; a parsed mapping written back as text must parse to the same text again.
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/memory/MemoryManager.h"
#include "io/GamepadMapping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  GamepadMapping_AddLines(text.data(), int64_t(text.size()));
  while (GamepadMapping* m = g_GamepadMappings) {
    g_GamepadMappings = m->next;
    char* once = GamepadMapping_ToString(m);
    GamepadMapping* again = GamepadMapping_Parse(once);
    if (!again) __builtin_trap();
    char* twice = GamepadMapping_ToString(again);
    if (strcmp(once, twice) != 0) __builtin_trap();
    KV_FREE(once);
    KV_FREE(twice);
    GamepadMapping_Free(again);
    GamepadMapping_Free(m);
  }
  return 0;
}
