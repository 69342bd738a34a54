/*
 * Loads the options chunk into g_Options and passes its switches on to the subsystems that act on
 * them. OPTN_Load first checks the sizes and constant offsets, then applies the flag word and
 * window colour, and last walks the constants twice: once to apply and count, once to store.
 * Because the checks come first, a rejected chunk leaves the current options untouched. The kept
 * names and values are owned copies, freed by Option_FreeConstants.
 */
#include "runner/Option_Main.h"

#include <cstdlib>
#include <cstring>

#include "audio/Audio_Interface.h"
#include "foundation/formats/JSON.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/VMCall.h"
#include "vm/VM_Args.h"

GameOptions g_Options;

namespace {

// The copy includes the terminator and belongs to the caller; it is null when the allocation
// fails.
char* Copy(const char* text) {
  const size_t n = strlen(text) + 1;
  char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  if (copy) memcpy(copy, text, n);
  return copy;
}

// Takes the full 64-bit word, since bits 32 to 35 are tested as well.
bool Bit(uint64_t flags, int bit) { return (flags >> bit) & 1; }

// The text at a file offset: null for 0 or an offset outside the file (checked by the caller).
const char* TextAt(uint32_t offset) { return offset ? reinterpret_cast<const char*>(g_pGameFile + offset) : nullptr; }

}  // namespace

void Option_FreeConstants() {
  for (int32_t i = 0; i < g_Options.constantCount; ++i) {
    KV_FREE(g_Options.constantNames[i]);
    KV_FREE(g_Options.constantValues[i]);
  }
  KV_FREE(g_Options.constantNames);
  KV_FREE(g_Options.constantValues);
  g_Options.constantNames = g_Options.constantValues = nullptr;
  g_Options.constantCount = 0;
}

// Resets only the constants, cursor, window colour and stored bits; the other switches keep their
// values.
void Option_SetDefaults() {
  Option_FreeConstants();
  g_Options.showCursor = true;
  g_Options.windowColour = 0xFFFFFF;
  g_Options.storedBits = 1u << 9;
}

int OPTN_Load(const uint8_t* p, uint32_t length) {
  if (length < 4) {
    WAD_LoadError("Error on load\nOPTN chunk too short\n");
    return -1;
  }
  int32_t marker;
  memcpy(&marker, p, 4);
  if (marker >= 0) return 1;  // the old format: nothing of it is read
  if (length < 64) {
    WAD_LoadError("Error on load\nOPTN chunk too short\n");
    return -1;
  }
  // Another record version is not a load error: 0 is returned and nothing is applied.
  if (WAD_ReadU32(p + 4) != 2) return 0;
  const uint32_t count = WAD_ReadU32(p + 60);
  // Each constant is a pair of 4-byte offsets from byte 64 on, so three need 88 bytes. The 64-bit
  // product keeps a huge count from wrapping below the length.
  if (64 + 8 * uint64_t(count) > length) {
    WAD_LoadError("Error on load\nOPTN constants run past the chunk\n");
    return -1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t name = WAD_ReadU32(p + 64 + 8 * i), value = WAD_ReadU32(p + 68 + 8 * i);
    if (name >= g_GameFileSize || value >= g_GameFileSize) {
      WAD_LoadError("Error on load\nOPTN constant %u outside the file\n", i);
      return -1;
    }
  }

  uint64_t flags;
  memcpy(&flags, p + 8, 8);
  GameOptions& o = g_Options;
  o.flags = flags;
  o.showCursor = Bit(flags, 4);
  o.errorsAreFatal = Bit(flags, 21);
  o.collisionCompatibility = Bit(flags, 27);
  ArrayCopyOnWrite = Bit(flags, 29);
  // Bits 30 to 33 switch a behaviour off, so a clear bit means true. With a flag word of 0, all
  // four are on.
  o.strictJson = !Bit(flags, 30);
  g_JSONStrictEnd = o.strictJson;
  o.strictNumbers = !Bit(flags, 31);
  StrictNumberParsing = o.strictNumbers;
  o.methodOtherIsSelf = !Bit(flags, 32);
  g_MethodOtherIsCallerSelf = o.methodOtherIsSelf;
  o.audioErrors = !Bit(flags, 33);
  Audio_SetThrowOnError(o.audioErrors);
  o.allowInstanceChange = Bit(flags, 34);
  o.primitiveOffset = Bit(flags, 35);
  g_PrimitiveOffset[0] = g_PrimitiveOffset[1] = o.primitiveOffset ? 1.0f : 0.0f;
  // The bits keep their positions: bit 9 alone is stored as 512, not 1.
  o.storedBits = uint32_t(flags & kStoredOptionBits);
  o.windowColour = WAD_ReadU32(p + 20);
  GR_Window_SetColour(o.windowColour);

  // The two applied at once are not kept; the version constants are read, not kept.
  uint32_t kept = count;
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = TextAt(WAD_ReadU32(p + 64 + 8 * i));
    const char* value = TextAt(WAD_ReadU32(p + 68 + 8 * i));
    if (!name) continue;
    if (!value) value = "";
    if (!strcmp(name, "@@SleepMargin")) {
      o.sleepMargin = int32_t(strtol(value, nullptr, 10));
      --kept;
    } else if (!strcmp(name, "@@DrawColour")) {
      // Base 0 lets the text be decimal, or hexadecimal with a 0x prefix.
      g_DrawColour.current = g_DrawColour.reset = uint32_t(strtoul(value, nullptr, 0));
      --kept;
    }
  }
  // Releases the constants of an earlier load before the arrays are replaced, and sets the count
  // to 0 for the second walk.
  Option_FreeConstants();
  if (kept) {
    o.constantNames = static_cast<char**>(KV_ALLOC(kept * sizeof(char*)));
    o.constantValues = static_cast<char**>(KV_ALLOC(kept * sizeof(char*)));
  }
  static const char* const kVersionNames[4] = {"@@VersionMajor", "@@VersionMinor", "@@VersionBuild", "@@VersionRevision"};
  for (uint32_t i = 0; i < count; ++i) {
    const char* name = TextAt(WAD_ReadU32(p + 64 + 8 * i));
    const char* value = TextAt(WAD_ReadU32(p + 68 + 8 * i));
    if (!name || !strcmp(name, "@@SleepMargin") || !strcmp(name, "@@DrawColour")) continue;
    if (!value) value = "";
    bool version = false;
    for (int v = 0; v < 4 && !version; ++v)
      if (!strcmp(name, kVersionNames[v])) o.version[v] = int32_t(strtol(value, nullptr, 10)), version = true;
    // Version and nameless constants were counted in `kept` but are not stored, so the arrays can
    // have spare slots at the end. Readers must go by constantCount.
    if (version || !o.constantNames || o.constantCount == int32_t(kept)) continue;
    o.constantNames[o.constantCount] = Copy(name);
    o.constantValues[o.constantCount] = Copy(value);
    ++o.constantCount;
  }
  return 1;
}
