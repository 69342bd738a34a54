// The resource unit's built-ins: sprites, fonts, scripts, paths, timelines, objects, rooms,
// assets and tags. Each run of the registration table belongs to the unit that owns its
// routines.
#pragma once
#include <cstdint>

void RegisterFunctions_Resource();
// Puts RegisterFunctions_Resource in the "Resource.." group of the registration driver.
void Function_Resource_Install();
// The cache-size run after the sprite information names.
void RegisterResource_CacheSizes();
// The font run of the resource table.
void RegisterResource_Fonts();
// The script, path, timeline and object run after the fonts.
void RegisterResource_Scripts();
// The room run after the scripts (with the two background-colour names that answer zero).
void RegisterResource_Rooms();
// The effect run before the tags.
void RegisterResource_Effects();
// The tag run at the end of the resource table.
void RegisterResource_Tags();
// The skeleton built-ins (registered with the graphics group).
void RegisterFunctions_Skeleton();
// The vector-sprite anti-aliasing and cache settings built-ins (the end of the display run of
// the graphics group).
void RegisterFunctions_Vector();

// The texture debug level (texture_debug_messages): 1 logs the unpack and flush of pages that
// belong to a texture group, 2 and more also of pages that belong to none.
struct GPUTexture;
extern int32_t g_TextureDebugLevel;
void LogTextureUnpacked(const GPUTexture* texture);
void LogTextureFlushed(const GPUTexture* texture);
