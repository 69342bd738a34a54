// Controller mappings in the SDL game-controller text form: a GUID, a name and element:binding
// fields ("a:b0", "leftx:a0", "lefty:a1~", "dpup:h0.1", "platform:Windows"). They are parsed into
// records, kept in a database and written back as text; pads only store and report them.
#pragma once
#include <cstdint>

constexpr int kMappingElements = 40;
extern const char* const kMappingElementNames[kMappingElements];

struct GamepadMappingElement {
  int32_t kind;   // 0 none, 1 axis, 2 button, 3 hat
  int32_t index;  // -1 unset
  int32_t hatMask;
  int32_t flags;  // bit 0 "+", bit 1 "-", bit 2 "~" inverted
};

struct GamepadMapping {
  GamepadMapping* next;
  char* guid;
  char* name;
  int32_t platform;  // 0 windows, 1 mac os x, 4 android, 6 linux; 3 (this platform) until a field says
  uint8_t database;
  GamepadMappingElement elements[kMappingElements];
};

// A new record, or null when the text has fewer than two commas.
GamepadMapping* GamepadMapping_Parse(const char* text);
void GamepadMapping_Free(GamepadMapping* mapping);
// The text form, ending with a comma, in a new block the caller frees.
char* GamepadMapping_ToString(const GamepadMapping* mapping);

// The database: newest first.
extern GamepadMapping* g_GamepadMappings;
void GamepadMapping_AddToDatabase(GamepadMapping* mapping);
// Adds every mapping line of the text ("#" comments and blank lines skipped); the number added.
int32_t GamepadMapping_AddLines(const char* text, int64_t length);
// Reads the file from the save area, else the bundle, and adds its lines; 0 when missing.
int32_t GamepadMapping_AddFile(const char* fileName);

void RegisterFunctions_Gamepad();
void Function_Gamepad_Install();
