// Texture groups a game makes at run time: texturegroup_add(name, textures, definition) turns
// image files or buffers into the pages of a new group (loaded on demand like any dynamic group)
// and the definition's sprites into new sprites whose frames are rectangles on those pages, with
// their collision masks, nine-slice settings, broadcast messages and frame timing;
// texturegroup_delete removes such a group and the sprites it made.
#pragma once
#include <cstdint>
#include <string>

struct RValue;
class CObjectBase;
class CSprite;
struct TextureGroup;

// The texture-group run of the graphics table (texturegroup_add, texturegroup_delete); also hooks
// the group deletion to the sprite table and the buffers.
void RegisterGraphics_TextureGroups();

// The definition of a group (a struct; anything else is no sprites): false when a top-level key
// was unknown. The sprites made are listed in the group. Problems are printed and the last one
// kept in TextureGroup_ErrorText.
bool TextureGroup_ParseDefinition(int32_t group, const RValue* definition);
// A new sprite from one sprite definition, or -1 for a struct without members.
int32_t TextureGroup_ParseSpriteDefinition(int32_t group, const char* name, CObjectBase* definition);
// The masks of a sprite from its bounding box, the given mask arrays and the mask kind.
void TextureGroup_BuildSpriteMasks(CSprite* sprite, const char* name, const RValue* const* masks, int32_t maskArrays,
                                   int32_t kind);
const std::string& TextureGroup_ErrorText();
