// Least forms of services that runner start-up and the chunk loaders call in subsystems that are
// not built yet, with the signatures their owners give them. Each owner's issue replaces its
// group here with the real thing (and deletes it from this file).
#pragma once
#include <cstdint>

#include "foundation/MethodObject.h"

// ---- Built-in function registry (interpreter) ----
// Appends a built-in; a later registration of the same name replaces the mapping.
void Function_Add(const char* name, TRoutine routine, int32_t argumentCount, bool unused = false);
// A built-in's index (scripts and extension functions are not built yet); false and -1 when
// unknown or for a null or empty name.
bool Function_Find(const char* name, int32_t* index);
// Replaces the routine of a registered name; false when unknown.
bool Function_Replace(const char* name, TRoutine routine);
// Stores the entry's fields for 0 <= index < count; nothing otherwise.
void Function_GetByIndex(int32_t index, const char** name, TRoutine* routine, int32_t* argumentCount);
int32_t Function_Count();
// End of a run: forgets every entry (the name index is kept, as the registry does).
void Function_Clear();

// The registration driver: each group's progress word, then the routines installed in its slots.
enum RegisterGroup : int32_t {
  REG_GAME, REG_MATH, REG_GRAPHICS, REG_FILE, REG_RESOURCE, REG_INTERACTION, REG_D3D, REG_PARTICLE,
  REG_MISC, REG_TIME, REG_DATA_STRUCTURES, REG_SOUND, REG_PHYSICS, REG_GAMEPAD, REG_BUFFER,
  REG_BUFFER_VERTEX, REG_NETWORK, REG_SHADER, REG_VERTEX_FORMAT, REG_TORVIK, REG_OPERATORS,
  REG_WIN8_STUBS, REG_LAYERS, REG_ROLLBACK, REG_WALLPAPER, REG_COUNT
};
using RegisterRoutine = void (*)();
extern RegisterRoutine g_RegisterFunctions[REG_COUNT];
void InitKVLFunctions();

// Binds the FUNC chunk in the file image: every call site of each record's chain gets the
// function's index. False (with a load error) for a name that resolves to nothing or a chain
// that leaves the file; nothing is written outside the image.
bool FUNC_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t fileSize);

// ---- Scripts (interpreter) ----
// Runs the global-script table's code once each, with the global object as self and other.
bool Script_Prepare();

// ---- Built-in function library ----
extern bool g_BroadcastEnabled;  // options.ini [iOS] BroadcastEnabled

// ---- Rendering ----
struct DrawColour {
  uint32_t current = 0xFF000000u;
  uint32_t reset = 0xFFFFFFFFu;
};
extern DrawColour g_DrawColour;
extern float g_PrimitiveOffset[2];
extern uint32_t g_WindowColour;  // 0xFFBBGGRR
void GR_Window_SetColour(uint32_t colour);

// The texture table the TXTR chunk fills.
struct TextureRecord {
  const uint8_t* data;  // inside the data file, or null (an external image)
  uint32_t length;
  int32_t pageIndex;
  uint32_t groupWord;
  uint32_t scaleWord;
  uint16_t width, height;
  float texelWidth, texelHeight;  // 1 / width, 1 / height
  bool hasGPUTexture;
  uint32_t gpuFlags;
};
// A new texture from image bytes (not decoded yet); its index.
int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t length, int32_t unused, bool scalable);
TextureRecord* GR_Texture_Get(int32_t index);
int32_t GR_Texture_Count();
void Texture_FreeAll();
