// The texture table: every image the renderer can sample is a slot of it, a `TexturePage` that
// keeps the page's size and load state and points at its GPU texture. Pages come from the data
// file (TXTR), from run-time creation (surfaces, fonts, added sprites, dynamic groups) and from
// the embedded images (EMBI). Drawing reaches a page through GR_Texture_GetEntry, which makes it
// resident on demand through the texture load manager and lends a stand-in while it loads.
#pragma once
#include <cstdint>

#include "graphics/TextureGroups.h"

class CBitmap32;
struct GPUTexture;

// Where a frame lies on a texture page: the 22-byte TPAG record, used in place inside the data
// file (hence packed: the file gives no alignment).
struct __attribute__((packed)) TexturePageEntry {
  int16_t x = 0, y = 0;                // source rectangle on the page
  uint16_t width = 0, height = 0;
  int16_t xoffset = 0, yoffset = 0;    // where the cropped frame sits in the original frame
  uint16_t cropWidth = 0, cropHeight = 0;
  uint16_t original_width = 0, original_height = 0;
  int16_t texture = 0;                 // texture-table index of the page
};
static_assert(sizeof(TexturePageEntry) == 22);

struct TexturePage {
  GPUTexture* texture = nullptr;  // own, or lent while `borrowed`
  int32_t width = 0, height = 0;  // the image as drawing sees it
  float texelWidth = 1.0f, texelHeight = 1.0f;  // 1 / GPU size
  int32_t gpuWidth = 0, gpuHeight = 0;
  int32_t mipLevels = 0;
  int32_t origin = -1;        // TXTR record, -1 for pages made at run time
  int32_t indexInGroup = 0;   // names the page's file inside its group
  int32_t group = -1;
  int32_t loadFailed = 0;     // -1 after reading the page's file failed
  uint8_t inUse = 0;
  uint8_t borrowed = 0;
  uint8_t internal = 0;       // of a "__QZ__" group: loads even while autoload is off
  // What sprite code reads: the format, and whether the texture is a stand-in or the page's own.
  int32_t format = 6;
  bool fallback = false;
  bool hasGPUTexture = false;
};

// Test doubles put their own table in place of this one.
struct TextureBackend {
  int32_t (*createFromBitmap)(const CBitmap32* bitmap);
  int32_t (*createFromPixels)(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                              int32_t flags);
  void (*free)(int32_t texture);
  void (*preload)(int32_t texture);
  TexturePage* (*getEntry)(int32_t texture);
  // width x height pixels of the rectangle, in memory-manager memory the caller frees; null on failure.
  uint32_t* (*readPixels)(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height);
};
extern const TextureBackend* g_pTextureBackend;  // null: the real table

// The texture-scale option: 1, or a positive power of two; 2 or more makes the loaders halve
// scalable PNG pages once per factor of two. texture_global_scale writes it.
extern int32_t g_TextureScaleOption;

extern TexturePage** g_Textures;
extern int32_t g_TextureCount;

// ---- slots ----
int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, int32_t format);
int32_t GR_Texture_CreateFromImageData(const uint8_t* data, int32_t size);
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                                    int32_t flags);
int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap);  // -1 for no bitmap
// A page of width x height RGBA8 pixels whose rows are written after it is made, a band at a
// time (GR_Texture_WriteRows: `rows` rows of `width` pixels from row y), then GR_Texture_EndRows.
// On a device that reads textures back the image then lives in the GL texture alone (no copy in
// memory; GR_Texture_ReadPixels reads it from there). -1 when the table cannot make such pages
// (a test double's, or a device's without non-power-of-two textures) or for no size.
int32_t GR_Texture_CreateForRows(int32_t width, int32_t height);
void GR_Texture_WriteRows(int32_t texture, int32_t y, int32_t rows, const uint32_t* pixels);
void GR_Texture_EndRows(int32_t texture);
// A texture of entry n of the built-in image table (an empty texture for an n outside it).
int32_t GR_Texture_CreateBuiltin(int32_t n);
int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* coverage);
// A TXTR page: with data as an encoded image (scaled by the texture-scale option when scalable),
// without as a 1 x 1 placeholder of an external file.
int32_t GR_Texture_CreatePage(const uint8_t* data, int32_t size, bool scalable);
// The page for drawing, loaded on demand; a stand-in's texture while it loads; null when none.
TexturePage* GR_Texture_GetEntry(int32_t index, bool treatAsReady = false, bool explicitLoad = false,
                                 bool synchronous = false, bool wholeGroup = true);
// GR_Texture_GetEntry(index) for a draw, the page with no call where asking could do nothing but
// give it: the real table's page holding its own texture, outside a dynamic group still to load
// (whose request would start the load). Anything else asks GR_Texture_GetEntry.
inline TexturePage* GR_Texture_GetDrawEntry(int32_t index) {
  if (!g_pTextureBackend && index >= 0 && index < g_TextureCount) [[likely]] {
    TexturePage* p = g_Textures[index];
    const int32_t g = p->group;
    if (p->inUse && p->texture && !p->borrowed &&
        (g < 0 || g >= g_TextureGroupCount || !g_TextureGroups[g].inUse || g_TextureGroups[g].type != 1 ||
         g_TextureGroups[g].loaded)) [[likely]]
      return p;
  }
  return GR_Texture_GetEntry(index, false, false, false, true);
}
TexturePage* GR_Texture_Find(int32_t index);
GPUTexture* GR_Texture_GetGPUTexture(int32_t index);
// The part of the GPU texture the image covers; 1 for -1 and anything unknown. A reference at or
// above the table length is followed as a page entry only when it is one the data file holds.
double GR_Texture_GetWidthFraction(int64_t reference);
double GR_Texture_GetHeightFraction(int64_t reference);
void GR_Texture_Preload(int32_t texture);
void GR_Texture_SetPriority(int32_t texture, double priority);
bool GR_Texture_FormatSupported(int32_t format);
void GR_Texture_Free(int32_t texture);
void GR_Texture_FreeAll();
void GR_Texture_FreeTable();
void GR_Texture_FlushAll(bool all);
uint32_t* GR_Texture_ReadPixels(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height);
// Bytes per pixel of a texture format: 6..15 give 4, 1, 4, 2, 4, 2, 1, 2, 8, 16; others 1.
int32_t GR_Texture_FormatBytesPerPixel(int32_t format);
// Whether a texture reference names a page entry of the data file (a TPAG record).
extern bool (*g_pfnIsTexturePageEntry)(int64_t reference);
// The page entry a texture reference at or above the table's length names: one of the data
// file's or one a sprite owns; null for any other number, which is never followed as an address.
const TexturePageEntry* GR_Texture_KnownEntry(int64_t reference);
// Whether the page is resident (its own GPU texture); asking starts the load of one that is not.
bool GR_Texture_IsReady(int32_t index);

// ---- embedded images (EMBI) ----
struct EmbeddedImage {
  const char* name;
  const TexturePageEntry* entry;
};
bool EMBI_Load(const uint8_t* payload, uint32_t length, const uint8_t* base, uint64_t baseSize);
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring);
void EmbeddedImage_FindFallback();
void EmbeddedImage_FreeAll();
extern const EmbeddedImage* g_pFallbackImage;

// ---- drawing (1 when something was drawn or the request was valid, 0 when the texture is not
// available) ----
int32_t GR_Texture_DrawSimple(int32_t index, float x, float y);
int32_t GR_TPE_DrawSimple(TexturePageEntry* entry, float x, float y);
int32_t GR_Texture_Draw(int32_t index, uint32_t colour, float xOrigin, float yOrigin, float x, float y, float xScale,
                        float yScale, float angle, float alpha);
int32_t GR_TPE_Draw(TexturePageEntry* entry, uint32_t colour, float xOrigin, float yOrigin, float x, float y,
                    float xScale, float yScale, float angle, float alpha);
int32_t GR_Texture_DrawGeneral(int32_t index, uint32_t colour, float left, float top, float width, float height,
                               float x, float y, float xScale, float yScale, float angle, float alpha);
int32_t GR_TPE_DrawGeneral(TexturePageEntry* entry, uint32_t colour, float left, float top, float width, float height,
                           float x, float y, float xScale, float yScale, float angle, float alpha);
int32_t GR_Texture_DrawPart(int32_t index, const uint32_t colours[4], float left, float top, float width, float height,
                            float x, float y, float xScale, float yScale, float angle, float alpha);
int32_t GR_TPE_DrawPart(TexturePageEntry* entry, const uint32_t colours[4], float left, float top, float width,
                        float height, float x, float y, float xScale, float yScale, float angle, float alpha);
int32_t GR_TPE_DrawQuad(TexturePageEntry* entry, uint32_t colour, float x1, float y1, float x2, float y2, float x3,
                        float y3, float x4, float y4, float alpha);
int32_t GR_Texture_DrawTiled(int32_t index, bool horizontal, bool vertical, uint32_t colour, float xOrigin,
                             float yOrigin, float x, float y, float xScale, float yScale, float areaLeft, float areaTop,
                             float areaWidth, float areaHeight, float alpha);
int32_t GR_TPE_DrawTiled(TexturePageEntry* entry, bool horizontal, bool vertical, uint32_t colour, float xOrigin,
                         float yOrigin, float x, float y, float xScale, float yScale, float alpha);
void GR_DrawTexturedQuad(GPUTexture* texture, const uint32_t colours[4], const float corners[8], float uL, float vT,
                         float uR, float vB);
// Whether the active camera draws plain 2D (tiling needs it); set by the camera code.
extern bool (*g_pfnCameraIsPlain2D)();
