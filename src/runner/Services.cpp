#include "runner/Services.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/DebugConsole.h"
#include "foundation/GC.h"
#include "vm/Code_Main.h"
#include "runner/Runner_Form.h"

// ---- Built-in function registry ----

namespace {

struct BuiltinEntry {
  const char* name;
  TRoutine routine;
  int32_t argumentCount;
};
std::vector<BuiltinEntry> g_Builtins;
std::unordered_map<std::string, int32_t> g_BuiltinNames;

}  // namespace

void Function_Add(const char* name, TRoutine routine, int32_t argumentCount, bool) {
  g_Builtins.push_back({name, routine, argumentCount});
  g_BuiltinNames[name] = int32_t(g_Builtins.size()) - 1;
}

bool Function_Find(const char* name, int32_t* index) {
  *index = -1;
  if (!name || !name[0]) return false;
  auto it = g_BuiltinNames.find(name);
  if (it == g_BuiltinNames.end() || it->second >= int32_t(g_Builtins.size())) return false;
  *index = it->second;
  return true;
}

bool Function_Replace(const char* name, TRoutine routine) {
  int32_t index;
  if (!Function_Find(name, &index)) return false;
  g_Builtins[index].routine = routine;
  return true;
}

void Function_GetByIndex(int32_t index, const char** name, TRoutine* routine, int32_t* argumentCount) {
  if (index < 0 || index >= int32_t(g_Builtins.size())) return;
  *name = g_Builtins[index].name;
  *routine = g_Builtins[index].routine;
  *argumentCount = g_Builtins[index].argumentCount;
}

int32_t Function_Count() { return int32_t(g_Builtins.size()); }

void Function_Clear() { g_Builtins.clear(); }

RegisterRoutine g_RegisterFunctions[REG_COUNT];

void InitKVLFunctions() {
  struct Step {
    const char* word;
    RegisterGroup first, last;
  };
  static const Step kSteps[] = {
      {"Game..", REG_GAME, REG_GAME},           {"Math..", REG_MATH, REG_MATH},
      {"Graphic..", REG_GRAPHICS, REG_GRAPHICS}, {"File..", REG_FILE, REG_FILE},
      {"Resource..", REG_RESOURCE, REG_RESOURCE}, {"Interaction..", REG_INTERACTION, REG_INTERACTION},
      {"3D..", REG_D3D, REG_D3D},               {"Particle..", REG_PARTICLE, REG_PARTICLE},
      {"Misc..", REG_MISC, REG_MISC},           {"Time..", REG_TIME, REG_TIME},
      {"DS..", REG_DATA_STRUCTURES, REG_DATA_STRUCTURES}, {"Sound..", REG_SOUND, REG_SOUND},
      {"Physics..", REG_PHYSICS, REG_PHYSICS},  {"Gamepad..", REG_GAMEPAD, REG_GAMEPAD},
      {"Buffers..", REG_BUFFER, REG_BUFFER_VERTEX}, {"Networking..", REG_NETWORK, REG_NETWORK},
      {"Shaders..", REG_SHADER, REG_VERTEX_FORMAT}, {"Torvik..", REG_TORVIK, REG_LAYERS},
      {"Multiplayer..", REG_ROLLBACK, REG_WALLPAPER}};
  for (const Step& step : kSteps) {
    g_NullConsole.Output("%s", step.word);
    for (int32_t g = step.first; g <= step.last; ++g)
      if (g_RegisterFunctions[g]) g_RegisterFunctions[g]();
  }
  g_NullConsole.Output("Fini\n");
}

namespace {

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Patches `count` call sites along a chain that starts at the operand word at `at`. Every call
// site is an instruction word and an operand word, so a file holds at most size / 8 of them in
// all: `budget` counts down over the whole chunk and bounds a chain that loops.
bool PatchFunctionChain(uint8_t* base, uint64_t size, int64_t at, uint32_t count, int32_t index, bool newLayout,
                        uint64_t* budget) {
  constexpr uint32_t kPushReference = 0xFFF5;  // the break instruction's immediate -11
  if (count > *budget) return false;
  *budget -= count;
  for (uint32_t k = 0; k < count; ++k) {
    if (at < 4 || uint64_t(at) + 4 > size) return false;
    uint8_t* operand = base + at;
    const int32_t distance = int32_t(Read32(operand));
    const bool reference = newLayout && (Read32(operand - 4) & 0xFFFF) == kPushReference;
    const uint32_t value = reference ? uint32_t(index) | 0x5000000u : uint32_t(index);
    memcpy(operand, &value, 4);
    at += distance;
  }
  return true;
}

bool BindFunction(const uint8_t* record, uint8_t* base, uint64_t size, uint64_t* budget, bool newLayout) {
  const uint32_t nameOffset = Read32(record);
  if (nameOffset >= size) {
    WAD_LoadError("Error on load\nFUNC name outside the file\n");
    return false;
  }
  const char* name = nameOffset ? reinterpret_cast<const char*>(base + nameOffset) : "";
  int32_t index = -1;
  if (!Function_Find(name, &index)) {
    WAD_LoadError("Error on load\nUnable to find function %s\n", name);
    return false;
  }
  const int64_t first = int64_t(int32_t(Read32(record + 8))) + (newLayout ? 0 : 4);
  if (!PatchFunctionChain(base, size, first, Read32(record + 4), index, newLayout, budget)) {
    WAD_LoadError("Error on load\nFUNC references of %s run outside the file\n", name);
    return false;
  }
  return true;
}

}  // namespace

bool FUNC_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t size) {
  uint64_t budget = size / 8;
  if (!Code_IsNewFormat()) {
    for (uint64_t at = 0; at + 12 <= length; at += 12)
      if (!BindFunction(chunk + at, base, size, &budget, false)) return false;
    return true;
  }
  if (length < 4 || 4 + 12 * uint64_t(Read32(chunk)) > length) {
    WAD_LoadError("Error on load\nFUNC records run past their chunk\n");
    return false;
  }
  const uint32_t count = Read32(chunk);
  for (uint32_t i = 0; i < count; ++i)
    if (!BindFunction(chunk + 4 + 12 * uint64_t(i), base, size, &budget, true)) return false;
  return true;
}

// ---- Scripts ----

bool Script_Prepare() {
  for (uint32_t i = 0; i < g_GlobalScripts.count; ++i) {
    CCode code(int32_t(WAD_ReadU32(g_GlobalScripts.entries + i)), 0);
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    Code_ExecuteEvent(g_GlobalObject, g_GlobalObject, &code, &result);
    RValue_Free(&result);
  }
  return true;
}

// ---- Built-in function library ----

bool g_BroadcastEnabled = false;

// ---- Rendering ----

DrawColour g_DrawColour;
float g_PrimitiveOffset[2] = {1.0f, 1.0f};
uint32_t g_WindowColour = 0xFFFFFFFFu;

void GR_Window_SetColour(uint32_t colour) { g_WindowColour = colour | 0xFF000000u; }

namespace {
std::vector<TextureRecord> g_Textures;
}

int32_t GR_Texture_AddFromData(const uint8_t* data, uint32_t length, int32_t, bool) {
  TextureRecord record{};
  record.data = data;
  record.length = length;
  record.pageIndex = int32_t(g_Textures.size());
  g_Textures.push_back(record);
  return record.pageIndex;
}

TextureRecord* GR_Texture_Get(int32_t index) {
  return index >= 0 && index < int32_t(g_Textures.size()) ? &g_Textures[index] : nullptr;
}

int32_t GR_Texture_Count() { return int32_t(g_Textures.size()); }

void Texture_FreeAll() { g_Textures.clear(); }
