// Asset lookup by name and by (index, kind): the one place that turns an asset's name into its
// table index and kind and back. Kinds: 0 object, 1 sprite, 2 sound, 3 room, 4 path, 5 script or
// built-in function, 6 font, 7 timeline, 8 shader, 9 sequence, 10 animation curve, 11 particle
// system, 13 tileset.
#pragma once
#include <cstdint>

// The index of the asset of that name, -1 when none; *kind is set on success. Tables are tried in
// a fixed order (objects, sprites, sounds, tilesets, paths, fonts, timelines, scripts, built-in
// functions, rooms, shaders, sequences, curves, particle systems) and the first hit wins.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The asset's name, or null for a negative index, an unknown kind or a missing asset. Kind 5 below
// 100000 names a built-in function, from 100000 a script.
const char* Asset_GetName(int32_t index, int32_t kind);
// The built-in function with exactly that name, -1 when none; "@@" names are internal and never
// match.
int32_t Builtin_FindByName(const char* name);
// Installs the interpreter's and the JSON conversion's asset hooks.
void AssetLookup_Install();
