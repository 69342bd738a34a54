#include "graphics/SurfaceReadback.h"

bool GR_Surface_Exists(int32_t) { return false; }

int32_t GR_Surface_GetFormat(int32_t) { return kSurfaceFormatRGBA8; }

const char* GR_Surface_FormatName(int32_t format) { return format == kSurfaceFormatRGBA8 ? "rgba8unorm" : "unknown"; }

bool GR_Texture_ReadFramebuffer(int32_t, std::vector<uint8_t>*, int32_t*, int32_t*) { return false; }
