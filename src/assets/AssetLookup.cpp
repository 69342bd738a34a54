/*
 * Translates between asset names and pairs of index and kind, for the engine's lookup hooks and
 * for JSON. Going from a name, a table of finders is tried in order and the first hit supplies
 * both numbers; going back, the kind selects which getter receives the index. Functions share one
 * kind, with built-ins and scripts told apart by index range. Nothing here reaches the hooks until
 * the install function has run.
 */
#include "assets/AssetLookup.h"

#include <cstring>

#include "assets/Font.h"
#include "foundation/formats/JSON.h"
#include "audio/Audio_Interface.h"
#include "assets/Sprite.h"
#include "graphics/Shader.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "particles/Particle_Assets.h"
#include "room/Room_Main.h"
#include "room/Background.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "vm/Code_Function.h"
#include "vm/Script_Main.h"
#include "vm/VM_Services.h"

int32_t Builtin_FindByName(const char* name) {
  // Names starting with "@@" are refused before the registry is asked, so such a built-in is not
  // found by name even if registered.
  if (!name || !*name || strncmp(name, "@@", 2) == 0) return -1;
  // The registry's name index answers scripts and extension functions first; only when one of
  // those shadows the name is the built-in table walked.
  int32_t index = -1;
  if (Function_Find(name, &index) && index >= 0 && index < g_BuiltinFunctionCount) return index;
  if (index < 0) return -1;
  for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i)
    if (g_pBuiltinFunctions[i].name && strcmp(g_pBuiltinFunctions[i].name, name) == 0) return i;
  return -1;
}

// Returns -1 when no finder knows the name and then leaves *kind untouched, so callers must test
// the index first.
int32_t Asset_FindByName(const char* name, int32_t* kind) {
  if (!name) return -1;
  struct Table {
    int32_t kind;
    int32_t (*find)(const char*);
  };
  // Order decides a name shared by two kinds: an object wins over a sprite, and a script over a
  // built-in. The kind numbers must match the cases in Asset_GetName, or a name written to JSON
  // would not read back as the same asset.
  static constexpr Table kTables[] = {
      {0, Object_FindByName}, {1, Sprite_Find},   {2, Audio_Find},         {13, Background_Find},   {4, Path_Find},          {6, Font_Find},
      {7, TimeLine_Find},     {5, Script_FindId}, {5, Builtin_FindByName}, {3, Room_Find},
      {8, Shader_Find},
      {9, Sequence_Find},     {10, AnimCurve_Find},
      {11, ParticleSystemAsset_Find},
  };
  for (const Table& t : kTables) {
    const int32_t index = t.find(name);
    if (index >= 0) {
      *kind = t.kind;
      return index;
    }
  }
  return -1;
}

const char* Asset_GetName(int32_t index, int32_t kind) {
  if (index < 0) return nullptr;
  switch (kind) {
    case 0: return Object_Exists(index) ? Object_GetName(index) : nullptr;
    case 1: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
    case 3: return Room_Exists(index) ? Room_GetName(index) : nullptr;
    case 4: return Path_Exists(index) ? Path_GetName(index) : nullptr;
    case 5:
      // Indices below 100000 belong to the built-in table and the rest to scripts: 100002 asks
      // Script_Exists, while 99999 gives null unless the table is that long.
      if (index < 100000) return index < g_BuiltinFunctionCount ? g_pBuiltinFunctions[index].name : nullptr;
      return Script_Exists(index) ? Script_GetName(index) : nullptr;
    case 6: return Font_Exists(index) ? Font_GetName(index) : nullptr;
    case 7: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
    case 8: return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
    case 13: return Background_Exists(index) ? Background_GetName(index) : nullptr;
    case 11: return ParticleSystemAsset_GetName(index);
    case 2: return Audio_SoundExists(index) ? Audio_SoundGetName(index) : nullptr;
    case 9: return Sequence_GetName(index);
    case 10: return AnimCurve_GetName(index);
    default: return nullptr;
  }
}

void AssetLookup_Install() {
  g_pfnAssetFindByName = Asset_FindByName;
  g_pfnAssetGetName = Asset_GetName;
  // JSON writes an asset reference by its name and reads the name back; an asset reference's
  // type id is its kind in the asset group (0x01000000 | kind).
  g_JSONHooks.assetName = [](uint32_t typeId, int32_t index) { return Asset_GetName(index, int32_t(typeId & 0xFFFFFF)); };
  g_JSONHooks.assetFind = [](const char* name, uint32_t* typeId) {
    int32_t kind = 0;
    const int32_t index = Asset_FindByName(name, &kind);
    // Kind 5 gives 0x01000005, which the mask in assetName turns back into 5.
    if (index >= 0) *typeId = 0x01000000u | uint32_t(kind);
    return index;
  };
}
