/*
 * Enters the graphics built-ins by calling one registration run after another, so the call
 * sequence fixes their order. Installing stores the group's entry point in the driver's table; the
 * built-ins are entered when that stored function is called, so installation has to come first.
 */
#include "graphics/Function_Graphics.h"

#include "debug/Debug_Events.h"
#include "assets/Function_Resource.h"
#include "graphics/Shader.h"
#include "graphics/Surface.h"
#include "graphics/TextureGroupDynamic.h"
#include "vm/Code_Function.h"

namespace {

struct InfoRow {
  const char* name;
  int32_t argCount;
};

// Sprite, font and texture information, in registration order.
constexpr InfoRow kInfoRows[] = {
    {"sprite_get_uvs", 2},        {"font_get_uvs", 2},         {"font_get_info", 1},
    {"font_cache_glyph", 2},      {"sprite_get_texture", 2},   {"sprite_get_info", 1},
    {"font_get_texture", 1},      {"font_enable_sdf", 2},      {"font_get_sdf_enabled", 1},
    {"font_sdf_spread", 2},       {"font_get_sdf_spread", 1},  {"font_enable_effects", 2},
    {"texture_get_width", 1},     {"texture_get_height", 1},   {"texture_preload", 1},
    {"texture_set_priority", 2},
};

void RegisterGraphics_Info() {
  for (const InfoRow& row : kInfoRows) {
    TRoutine routine = GraphicsInfo_SpriteRoutine(row.name);
    // The font owner is asked just for names the sprite owner answered with null, so a name known
    // to both would get the sprite routine.
    if (routine == nullptr) routine = GraphicsInfo_FontRoutine(row.name);
    // A row with no routine leaves no gap: without font_get_uvs, font_get_info would directly
    // follow sprite_get_uvs.
    if (routine != nullptr) Function_Add(row.name, routine, row.argCount);
  }
}

}  // namespace

void RegisterFunctions_Graphics() {
  RegisterGraphics_Display();
  RegisterGraphics_Surfaces();
  RegisterGraphics_Drawing();
  RegisterGraphics_Info();
  RegisterGraphics_HullAndUvs();
  RegisterGraphics_TextureGroups();
  RegisterGraphics_Text();
  RegisterGraphics_SpriteDraw();
  Function_Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1);
  RegisterFunctions_Skeleton();
  RegisterFunctions_DebugOverlayGraphics();
}

void Function_Graphics_Install() {
  g_RegisterFunctions[REG_GRAPHICS] = RegisterFunctions_Graphics;
  GR_Surface_Install();
}
