// The game's options chunk (OPTN): behaviour switches of other subsystems, the window colour,
// and named constants ("@@SleepMargin", "@@DrawColour", the game version, and the rest kept as
// name/value pairs).
#pragma once
#include <cstdint>

struct GameOptions {
  uint64_t flags = 0;  // the chunk's flag word as loaded
  bool showCursor = true;       // bit 4
  bool errorsAreFatal = false;  // bit 21
  bool collisionCompatibility = false;  // bit 27
  bool strictJson = true;       // bit 30 clear
  bool strictNumbers = true;    // bit 31 clear
  bool methodOtherIsSelf = true;  // bit 32 clear
  bool audioErrors = true;      // bit 33 clear
  bool allowInstanceChange = false;  // bit 34
  bool primitiveOffset = true;  // bit 35 set
  uint32_t storedBits = 1u << 9;  // bits 0, 1, 3, 5, 9, 15, 20, 22, 28 as stored values
  uint32_t windowColour = 0xFFFFFF;
  int32_t sleepMargin = 10;
  int32_t version[4] = {0, 0, 0, 0};  // major, minor, build, revision
  // Constants other than the ones applied: owned copies.
  char** constantNames = nullptr;
  char** constantValues = nullptr;
  int32_t constantCount = 0;
};
extern GameOptions g_Options;

// The stored-value bits, in the word's numbering.
constexpr uint64_t kStoredOptionBits = (1ull << 0) | (1ull << 1) | (1ull << 3) | (1ull << 5) | (1ull << 9) |
                                       (1ull << 15) | (1ull << 20) | (1ull << 22) | (1ull << 28);

void Option_SetDefaults();
// 1 when loaded (the old format reads nothing); 0 for a current record of another version, or
// (with a load error) for a record that leaves its chunk or the file.
int OPTN_Load(const uint8_t* payload, uint32_t length);
// Frees the kept constants.
void Option_FreeConstants();
