// What the GIF recorder needs of surfaces: existence, format and a read-back of the pixels.
// Least forms until surfaces exist: no surface is ever found.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t kSurfaceFormatRGBA8 = 6;  // rgba8unorm

bool GR_Surface_Exists(int32_t surface);
int32_t GR_Surface_GetFormat(int32_t surface);
const char* GR_Surface_FormatName(int32_t format);
// The whole surface as RGBA bytes, rows from the top; false when it cannot be read.
bool GR_Texture_ReadFramebuffer(int32_t surface, std::vector<uint8_t>* rgba, int32_t* width, int32_t* height);
