#include "graphics/TextureLookup.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Bitmap32.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/Matrices.h"
#include "graphics/Shader.h"
#include "graphics/TextureGroups.h"

// While this is set, the functions that test it pass the call on and leave the table alone.
// GR_Texture_Find does not test it and looks only in the table.
const TextureBackend* g_pTextureBackend = nullptr;
int32_t g_TextureScaleOption = 1;
// An array of pointers rather than of pages, so growing it moves the pointers but not the pages. A
// TexturePage* held across TakeSlot stays valid, although its slot may be reused once freed.
TexturePage** g_Textures = nullptr;
int32_t g_TextureCount = 0;
// Confirms that an integer is the address of a TexturePageEntry. While it is null, ReferenceIndex
// follows no such address and treats the value as unknown.
bool (*g_pfnIsTexturePageEntry)(int64_t reference) = nullptr;
bool (*g_pfnCameraIsPlain2D)() = nullptr;

namespace {

// What the sprite code reads of a page follows its texture pointer.
void Sync(TexturePage* p) {
  p->fallback = p->borrowed != 0;
  p->hasGPUTexture = p->texture && !p->borrowed;
  // Without a texture of its own the page keeps the format it had before.
  if (p->hasGPUTexture) p->format = p->texture->format;
}

// Reuses the lowest free slot, or grows the table by one. With slots 0 and 2 in use it returns 1.
// It does not set inUse itself: SetFromTexture or GR_Texture_CreatePage must do so before the next
// call, since that flag is all the search looks at.
int32_t TakeSlot() {
  int32_t slot = 0;
  while (slot < g_TextureCount && g_Textures[slot]->inUse) ++slot;
  if (slot == g_TextureCount) {
    g_Textures = static_cast<TexturePage**>(KV_REALLOC(g_Textures, sizeof(TexturePage*) * size_t(g_TextureCount + 1)));
    g_Textures[g_TextureCount++] = new TexturePage;
  }
  TexturePage* p = g_Textures[slot];
  *p = TexturePage();
  // No group, so GR_Texture_Free leaves the group table alone for this page.
  p->group = -1;
  // With -1 here GR_Texture_Free gives the slot back; any other value keeps the slot in use after
  // its texture is gone.
  p->origin = -1;
  p->internal = 0;
  return slot;
}

// Width and height are the image's own size, while gpuWidth and gpuHeight are what the texture
// really has, which may be larger. Texel sizes come from the real size, so a 100 wide image in a
// 128 wide texture ends at u = 100 / 128 = 0.78125.
void SetFromTexture(int32_t slot, GPUTexture* t, int32_t width, int32_t height) {
  TexturePage* p = g_Textures[slot];
  t->slot = slot;
  p->inUse = 1;
  p->width = width;
  p->height = height;
  p->gpuWidth = t->width;
  p->gpuHeight = t->height;
  p->texelWidth = t->width ? 1.0f / float(t->width) : 1.0f;
  p->texelHeight = t->height ? 1.0f / float(t->height) : 1.0f;
  p->texture = t;
  Sync(p);
}

// Lends `source`'s own GPU texture to the page while the page's own is not there.
TexturePage* Lend(TexturePage* page, TexturePage* source) {
  // Only a page that owns its texture may lend it, so borrowing never chains. The borrower keeps
  // its own width, height and texel sizes; just the texture pointer changes.
  if (!source || source->borrowed || !source->texture) return nullptr;
  page->texture = source->texture;
  page->borrowed = 1;
  Sync(page);
  return page;
}

// Finds the page of the default sprite's first frame, through its page entry if there is one and
// else through its texture list. Gives -1 when neither exists.
int32_t DefaultSpriteTexture() {
  TextureLoadManager* m = g_pTextureLoadManager;
  if (!m || m->defaultSprite < 0) return -1;
  CSprite* s = Sprite_Get(m->defaultSprite);
  if (!s) return -1;
  if (s->tpes && s->num_subimages > 0 && s->tpes[0]) return s->tpes[0]->texture;
  if (s->textures && s->num_subimages > 0) return s->textures[0];
  return -1;
}

// With no load manager the table alone decides: a page in use is ready if it owns its texture, or
// in any case when the first flag is set. A borrowed texture does not count as the page's own.
bool Request(int32_t index, bool a, bool b, bool c, bool d) {
  return g_pTextureLoadManager ? g_pTextureLoadManager->RequestTexture(index, a, b, c, d)
                               : (index >= 0 && index < g_TextureCount && g_Textures[index]->inUse &&
                                  (a || (g_Textures[index]->texture && !g_Textures[index]->borrowed)));
}

}  // namespace

// ---- slots ----------------------------------------------------------------------------------

int32_t GR_Texture_Create(int32_t width, int32_t height, bool renderTarget, int32_t format) {
  const int32_t slot = TakeSlot();
  int32_t flags = renderTarget ? kCreateRenderTarget : 0;
  if (format == 7 || format == 8) flags |= kCreateDepth;
  GPUTexture* t = Graphics::CreateGPUTexture(width, height, 0, flags, format, nullptr);
  SetFromTexture(slot, t, width, height);
  return slot;
}

// The buffer is passed on without a copy, and the page size is the one reported by the decoder.
// Callers whose memory does not last should use GR_Texture_CreateFromPixels, which copies encoded
// data first.
int32_t GR_Texture_CreateFromImageData(const uint8_t* data, int32_t size) {
  const int32_t slot = TakeSlot();
  int32_t w = 0, h = 0;
  GPUTexture* t = Graphics::CreateTextureFromImageData(data, size, 6, false, &w, &h);
  SetFromTexture(slot, t, w, h);
  return slot;
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, int32_t size, int32_t format,
                                    int32_t flags) {
  if (g_pTextureBackend) return g_pTextureBackend->createFromPixels(width, height, pixels, size, format, flags);
  // Computed in 64 bits so that large sizes do not overflow. The byte count tells raw from encoded
  // data: 64 by 64 in format 6 must be exactly 16384 bytes, and any other size is decoded as an
  // image file unless flag 0x80 is set.
  const int64_t raw = int64_t(width) * height * GR_Texture_FormatBytesPerPixel(format);
  if (!(flags & 0x80) && int64_t(size) != raw) {
    // Not raw pixels: an encoded image, which the page keeps (in its own copy).
    auto* copy = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(std::max(size, 1))));
    if (size > 0) memcpy(copy, pixels, size_t(size));
    return GR_Texture_CreateFromImageData(copy, size);
  }
  const int32_t slot = TakeSlot();
  GPUTexture* t = Graphics::CreateTextureFromPixels(static_cast<const uint8_t*>(pixels), size, width, height, format,
                                                    (flags & 0x80) ? kCreateASTC : 0);
  SetFromTexture(slot, t, width, height);
  return slot;
}

int32_t GR_Texture_CreateFromBitmap(const CBitmap32* bitmap) {
  if (g_pTextureBackend) return bitmap ? g_pTextureBackend->createFromBitmap(bitmap) : -1;
  // The size passed below is four bytes per pixel, which matches format 6, so the data takes the
  // raw path and is not mistaken for an encoded image.
  if (!bitmap || !bitmap->IsValid()) return -1;
  return GR_Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(), bitmap->Pixels(),
                                     bitmap->GetWidth() * bitmap->GetHeight() * 4, 6, 0);
}

// Start of a three step upload: create here, send rows with GR_Texture_WriteRows, then call
// GR_Texture_EndRows. A result of -1 means this route is not available and the caller has to build
// the whole image at once.
int32_t GR_Texture_CreateForRows(int32_t width, int32_t height) {
  // A device without non-power-of-two textures may clamp the size: such pages are made whole.
  if (g_pTextureBackend || width <= 0 || height <= 0 || !g_Caps.npot) return -1;
  const int32_t slot = TakeSlot();
  SetFromTexture(slot, Graphics::CreateTextureForRows(width, height), width, height);
  return slot;
}

void GR_Texture_WriteRows(int32_t texture, int32_t y, int32_t rows, const uint32_t* pixels) {
  TexturePage* p = GR_Texture_Find(texture);
  // A borrowed texture belongs to another page, so rows meant for this one are dropped rather than
  // written into it.
  if (p && p->texture && !p->borrowed)
    Graphics::WriteTextureRows(p->texture, y, rows, reinterpret_cast<const uint8_t*>(pixels));
}

void GR_Texture_EndRows(int32_t texture) {
  TexturePage* p = GR_Texture_Find(texture);
  if (p && p->texture && !p->borrowed) Graphics::EndTextureRows(p->texture);
}

int32_t GR_Texture_CreateFromAlpha8(int32_t width, int32_t height, const uint8_t* coverage) {
  if (width <= 0 || height <= 0 || !coverage) return -1;
  const size_t n = size_t(width) * size_t(height);
  auto* pixels = static_cast<uint32_t*>(KV_ALLOC_NOCLEAR(n * 4));
  // White with the coverage in the top byte, so a coverage of 0x80 gives 0x80FFFFFF and the draw
  // colour alone sets the tint.
  for (size_t i = 0; i < n; ++i) pixels[i] = 0x00FFFFFFu | uint32_t(coverage[i]) << 24;
  const int32_t slot = GR_Texture_Create(width, height, false, 6);
  TexturePage* p = GR_Texture_GetEntry(slot, false, true, true, true);
  if (!p || p->borrowed ||
      !Graphics::CopySurface(p->texture, width, height, reinterpret_cast<uint8_t*>(pixels), int32_t(n * 4), 6)) {
    GR_Texture_Free(slot);
    KV_FREE(pixels);
    return -1;
  }
  KV_FREE(pixels);
  return slot;
}

// An unknown number still yields a valid 1 by 1 page rather than -1. The 64 by 64 passed on serves
// the size comparison in GR_Texture_CreateFromPixels; an encoded image takes its real size from
// the decoder.
int32_t GR_Texture_CreateBuiltin(int32_t n) {
  BuiltinImages_Register();
  int32_t size = 0;
  const uint8_t* data = BuiltinImages_Get(n, &size);
  if (!data) return GR_Texture_Create(1, 1, false, 6);
  // The table's images are encoded (a raw header or a PNG): the page keeps its own copy.
  return GR_Texture_CreateFromPixels(64, 64, data, size, 6, 0);
}

int32_t GR_Texture_CreatePage(const uint8_t* data, int32_t size, bool scalable) {
  if (data) {
    const int32_t slot = TakeSlot();
    int32_t w = 0, h = 0;
    GPUTexture* t = Graphics::CreateTextureFromImageData(data, size, 6, scalable, &w, &h);
    SetFromTexture(slot, t, w, h);
    return slot;
  }
  // Without data only a slot is reserved: a 1 by 1 page with no texture, marked in use at once so
  // that TakeSlot does not hand it out again.
  const int32_t slot = TakeSlot();
  TexturePage* p = g_Textures[slot];
  p->inUse = 1;
  p->width = p->height = 1;
  p->gpuWidth = p->gpuHeight = 1;
  p->texelWidth = p->texelHeight = 1.0f;
  Sync(p);
  return slot;
}

// ---- access ---------------------------------------------------------------------------------

TexturePage* GR_Texture_GetEntry(int32_t index, bool a, bool b, bool c, bool d) {
  if (g_pTextureBackend) return g_pTextureBackend->getEntry(index);
  if (index < 0 || index >= g_TextureCount || !g_Textures[index]->inUse) return nullptr;
  TexturePage* page = g_Textures[index];
  if (Request(index, a, b, c, d)) return page;
  if (page->texture && !page->borrowed) {
    KV_LOG("State error for texture %d\n", index);
    return page;
  }
  const int32_t stand = DefaultSpriteTexture();
  if (stand >= 0 && stand != index && Request(stand, true, true, false, false)) {
    if (TexturePage* lent = Lend(page, GR_Texture_Find(stand))) return lent;
  }
  if (g_pFallbackImage && g_pFallbackImage->entry) {
    const int32_t fallback = g_pFallbackImage->entry->texture;
    if (fallback != index && Request(fallback, false, true, false, false))
      if (TexturePage* lent = Lend(page, GR_Texture_Find(fallback))) return lent;
  }
  return nullptr;
}

// A plain lookup that neither loads nor lends, for callers that want the page exactly as it
// stands.
TexturePage* GR_Texture_Find(int32_t index) {
  return index >= 0 && index < g_TextureCount && g_Textures[index]->inUse ? g_Textures[index] : nullptr;
}

GPUTexture* GR_Texture_GetGPUTexture(int32_t index) {
  TexturePage* p = GR_Texture_GetEntry(index, false, false, false, true);
  return p && !p->borrowed ? p->texture : nullptr;
}

namespace {

// A reference is a table index, or (at or above the table length) a page entry the data file
// holds; anything else is not followed.
int32_t ReferenceIndex(int64_t reference) {
  if (reference >= 0 && reference < g_TextureCount) return int32_t(reference);
  if (reference >= g_TextureCount && g_pfnIsTexturePageEntry && g_pfnIsTexturePageEntry(reference))
    return reinterpret_cast<const TexturePageEntry*>(reference)->texture;
  return -1;
}

// Gives the share of the texture that the image fills: 48 rows in a texture 64 high give 48 * (1 /
// 64) = 0.75. References that are -1, unknown or not loadable count as filling it completely.
double Fraction(int64_t reference, bool width) {
  if (reference == -1) return 1.0;
  const int32_t index = ReferenceIndex(reference);
  if (index < 0 || !Request(index, true, false, false, true)) return 1.0;
  TexturePage* p = GR_Texture_GetEntry(index, true, false, false, true);
  if (!p) return 1.0;
  return width ? double(p->width) * double(p->texelWidth) : double(p->height) * double(p->texelHeight);
}

}  // namespace

// Values below the table length are page indexes and are turned away before being treated as an
// address. Unlike ReferenceIndex, this also accepts entries that only the sprite code knows.
const TexturePageEntry* GR_Texture_KnownEntry(int64_t reference) {
  if (reference < g_TextureCount) return nullptr;
  if ((g_pfnIsTexturePageEntry && g_pfnIsTexturePageEntry(reference)) || Sprite_IsKnownEntry(reference))
    return reinterpret_cast<const TexturePageEntry*>(reference);
  return nullptr;
}

bool GR_Texture_IsReady(int32_t index) { return Request(index, false, false, false, true); }

double GR_Texture_GetWidthFraction(int64_t reference) { return Fraction(reference, true); }
double GR_Texture_GetHeightFraction(int64_t reference) { return Fraction(reference, false); }

void GR_Texture_Preload(int32_t texture) {
  if (g_pTextureBackend) {
    if (texture >= 0) g_pTextureBackend->preload(texture);
    return;
  }
  if (Request(texture, false, false, false, true)) {
    TexturePage* p = GR_Texture_Find(texture);
    if (p && p->texture && !p->borrowed) Graphics::PreloadTexture(p->texture);
  }
}

void GR_Texture_SetPriority(int32_t texture, double) {
  TexturePage* p = GR_Texture_GetEntry(texture, false, false, false, true);
  if (p && p->texture) Graphics::SetTexturePriority(p->texture);
}

bool GR_Texture_FormatSupported(int32_t format) { return GR_Surface_FormatSupported(format); }

void GR_Texture_Free(int32_t texture) {
  if (g_pTextureBackend) {
    if (texture >= 0) g_pTextureBackend->free(texture);
    return;
  }
  if (texture < 0 || texture >= g_TextureCount) return;
  TexturePage* p = g_Textures[texture];
  // A borrowed texture is left for its owner to free; otherwise it would be released twice.
  if (p->texture && !p->borrowed) {
    GPUTexture* t = p->texture;
    p->texture = nullptr;
    // Pages that borrowed this texture as a stand-in must not keep a dangling pointer.
    for (int32_t i = 0; i < g_TextureCount; ++i)
      if (g_Textures[i]->borrowed && g_Textures[i]->texture == t) {
        g_Textures[i]->texture = nullptr;
        g_Textures[i]->borrowed = 0;
        Sync(g_Textures[i]);
      }
    Graphics::FreeTexture(t);
  }
  // Losing one page is enough to mark its whole group as not loaded.
  if (p->group >= 0 && p->group < g_TextureGroupCount && g_TextureGroups[p->group].inUse) g_TextureGroups[p->group].loaded = 0;
  // A page with another origin keeps its slot, so its index goes on naming the same page although
  // the texture is gone.
  if (p->origin == -1) p->inUse = 0;
  Sync(p);
}

// Textures have to go first, while the pages still point to them: GR_Texture_FreeTable deletes
// only the page records and the array.
void GR_Texture_FreeAll() {
  for (int32_t i = 0; i < g_TextureCount; ++i) GR_Texture_Free(i);
  GR_Texture_FreeTable();
}

void GR_Texture_FreeTable() {
  for (int32_t i = 0; i < g_TextureCount; ++i) delete g_Textures[i];
  KV_FREE(g_Textures);
  g_Textures = nullptr;
  g_TextureCount = 0;
}

void GR_Texture_FlushAll(bool all) {
  // Queued vertices refer to their textures, so they are sent off before any texture is flushed.
  GR_Batch_Flush();
  for (GPUTexture* t = g_pTextureList; t; t = t->next)
    if (all || !(t->flags & kTexKeep)) Graphics::FlushTexture(t);
}

// Returns width by height pixels of four bytes each in a newly made buffer that is not kept here,
// so the caller has to release it.
uint32_t* GR_Texture_ReadPixels(TexturePage* page, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (g_pTextureBackend) return page ? g_pTextureBackend->readPixels(page, x, y, width, height) : nullptr;
  if (!page || !page->texture || width <= 0 || height <= 0) return nullptr;
  GPUTexture* t = page->texture;
  // An image made from pixels: its buffer, or the GL texture when it lives there alone.
  if (!t->data) return reinterpret_cast<uint32_t*>(Graphics::ReadTextureImage(t, x, y, width, height));
  bool png, qoif, gif, jpeg;
  uint8_t* pixels = Graphics::DecodeTexturePixels(t, &png, &qoif, &gif, &jpeg);
  if (!pixels) return nullptr;
  // Needs the clearing allocation, because pixels outside the texture are skipped below and must
  // read as zero.
  auto* out = static_cast<uint32_t*>(KV_ALLOC(size_t(width) * size_t(height) * 4));
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const int32_t sx = x + c, sy = y + r;
      // Reading 8 columns from x = 60 of a 64 wide texture copies the first 4 and leaves the other
      // 4 at zero.
      if (sx < 0 || sy < 0 || sx >= t->width || sy >= t->height) continue;
      memcpy(&out[size_t(r) * width + c], pixels + (size_t(sy) * t->width + sx) * 4, 4);
    }
  // The flags say which decoder made the pixels, and each has its own release call. With no flag
  // set nothing is freed here. This must follow the copy loop, which still reads from the decoded
  // pixels.
  if (png) FreePNGFile();
  if (qoif) FreeQOIF(pixels);
  if (gif) FreeGIF(pixels);
  if (jpeg) FreeJPEG(pixels);
  return out;
}

// The table starts at format 6, so format 9 reads kBytes[3], which is 2. Formats outside 6 to 15
// count as one byte per pixel.
int32_t GR_Texture_FormatBytesPerPixel(int32_t format) {
  static constexpr int32_t kBytes[] = {4, 1, 4, 2, 4, 2, 1, 2, 8, 16};
  return format >= 6 && format <= 15 ? kBytes[format - 6] : 1;
}

// ---- embedded images ------------------------------------------------------------------------

namespace {
EmbeddedImage* g_EmbeddedImages = nullptr;
int32_t g_EmbeddedImageCount = 0;
}  // namespace
// Points into g_EmbeddedImages, so it is cleared together with that array. Since EMBI_Load clears
// it too, EmbeddedImage_FindFallback has to run after each load.
const EmbeddedImage* g_pFallbackImage = nullptr;

// Reads a version, a count and then 8 byte records, each holding a name offset and an entry offset
// from base. The images point straight into that memory, so it must outlive them. The previous set
// is dropped first, even if the new chunk turns out to be bad.
bool EMBI_Load(const uint8_t* p, uint32_t length, const uint8_t* base, uint64_t baseSize) {
  EmbeddedImage_FreeAll();
  int32_t version, count;
  if (length < 8) return false;
  // Copied with memcpy because the chunk need not be aligned for 32-bit reads.
  memcpy(&version, p, 4);
  memcpy(&count, p + 4, 4);
  if (version != 1) return false;
  // The subtraction cannot wrap, as length is at least 8 by now. Three images need 24 bytes of
  // records, so a chunk of 32 bytes or more.
  if (count < 0 || uint64_t(count) * 8 > length - 8) {
    KV_LOG("EMBI: %d images do not fit in a chunk of %u bytes\n", count, length);
    return false;
  }
  g_EmbeddedImages = new EmbeddedImage[size_t(std::max(count, 1))];
  for (int32_t i = 0; i < count; ++i) {
    uint32_t name, entry;
    memcpy(&name, p + 8 + 8 * i, 4);
    memcpy(&entry, p + 12 + 8 * i, 4);
    // A name must end inside the file; an entry must lie inside it.
    const bool nameOk = name && name < baseSize && memchr(base + name, 0, size_t(baseSize - name));
    // Added in 64 bits, so an offset near the top of the 32-bit range cannot wrap round and appear
    // to fit.
    const bool entryOk = entry && uint64_t(entry) + sizeof(TexturePageEntry) <= baseSize;
    // An offset of 0 means absent and is accepted as a null pointer, which is why readers of the
    // list test name and entry before use.
    if ((name && !nameOk) || (entry && !entryOk)) {
      KV_LOG("EMBI: image %d lies outside the file\n", i);
      delete[] g_EmbeddedImages;
      g_EmbeddedImages = nullptr;
      return false;
    }
    g_EmbeddedImages[i] = {name ? reinterpret_cast<const char*>(base + name) : nullptr,
                           entry ? reinterpret_cast<const TexturePageEntry*>(base + entry) : nullptr};
  }
  // Set only once all records have passed, so a failed load leaves a count of 0 beside the null
  // array.
  g_EmbeddedImageCount = count;
  return true;
}

// The first match in file order wins. The result points into the array and goes stale at the next
// EMBI_Load or EmbeddedImage_FreeAll.
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring) {
  if (!name) return nullptr;
  for (int32_t i = 0; i < g_EmbeddedImageCount; ++i) {
    const char* n = g_EmbeddedImages[i].name;
    if (n && (substring ? strstr(n, name) != nullptr : strcmp(n, name) == 0)) return &g_EmbeddedImages[i];
  }
  return nullptr;
}

void EmbeddedImage_FindFallback() { g_pFallbackImage = EmbeddedImage_Find("fallbacktexture", true); }

void EmbeddedImage_FreeAll() {
  delete[] g_EmbeddedImages;
  g_EmbeddedImages = nullptr;
  g_EmbeddedImageCount = 0;
  g_pFallbackImage = nullptr;
}

// ---- drawing ---------------------------------------------------------------------------------

namespace {

// Colour arrays use the same corner order, so index i means the same corner in both.
struct Quad {
  float x[4], y[4];  // TL, TR, BR, BL
};

// Corner offsets (dx, dy) from the anchor, rotated by `angle` unless it is below the threshold.
[[gnu::always_inline]] inline Quad Rotated(float ax, float ay, float left, float top, float right, float bottom, float angle, float threshold) {
  const float dx[4] = {left, right, right, left}, dy[4] = {top, top, bottom, bottom};
  Quad q;
  if (std::fabs(angle) < threshold) {
    for (int i = 0; i < 4; ++i) q.x[i] = ax + dx[i], q.y[i] = ay + dy[i];
  } else {
    const float c = std::cos(angle), s = std::sin(angle);
    // The angle is in radians. At a quarter turn a corner with dx = 10 and dy = 0 lands at (ax, ay
    // - 10), so the right edge swings towards smaller y.
    for (int i = 0; i < 4; ++i) q.x[i] = ax + dx[i] * c + dy[i] * s, q.y[i] = ay - dx[i] * s + dy[i] * c;
  }
  return q;
}

[[gnu::always_inline]] inline void EmitQuad(GPUTexture* texture, const Quad& q, const uint32_t c[4], float uL, float vT, float uR, float vB) {
  // 24 is the size of one vertex: three position floats, a colour and two texture coordinates.
  // When the batch gives no room the quad is dropped silently.
  auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, texture, 24, 6));
  if (!v) return;
  const float z = g_DrawDepth;
  // Two triangles, TL TR BR and BR BL TL, written straight out.
  const VertexPosColourUV tl = {q.x[0], q.y[0], z, c[0], uL, vT}, br = {q.x[2], q.y[2], z, c[2], uR, vB};
  v[0] = tl;
  v[1] = {q.x[1], q.y[1], z, c[1], uR, vT};
  v[2] = br;
  v[3] = br;
  v[4] = {q.x[3], q.y[3], z, c[3], uL, vB};
  v[5] = tl;
}

// Index forms draw only a page that is ready (never a stand-in).
TexturePage* ReadyPage(int32_t index) {
  if (!Request(index, false, false, false, true)) return nullptr;
  return GR_Texture_GetEntry(index, false, false, false, true);
}

TexturePage* EntryPage(const TexturePageEntry* e) { return e ? GR_Texture_GetEntry(e->texture, false, false, false, true) : nullptr; }

// Converts the entry's pixel rectangle to texture coordinates. On a 256 wide texture an entry at x
// = 16 and 32 wide runs from 16 / 256 = 0.0625 to 48 / 256 = 0.1875.
void EntryUV(const TexturePage* p, const TexturePageEntry* e, float* uL, float* vT, float* uR, float* vB) {
  *uL = float(e->x) * p->texelWidth;
  *vT = float(e->y) * p->texelHeight;
  *uR = float(e->x + e->width) * p->texelWidth;
  *vB = float(e->y + e->height) * p->texelHeight;
}

// Changes the entry itself, so the correction lasts. A zero crop size would collapse the quad to
// nothing.
void FixCrop(TexturePageEntry* e) {
  if (e->cropWidth == 0) e->cropWidth = 1;
  if (e->cropHeight == 0) e->cropHeight = 1;
}

}  // namespace

void GR_DrawTexturedQuad(GPUTexture* texture, const uint32_t colours[4], const float corners[8], float uL, float vT,
                         float uR, float vB) {
  Quad q;
  for (int i = 0; i < 4; ++i) q.x[i] = corners[2 * i], q.y[i] = corners[2 * i + 1];
  EmitQuad(texture, q, colours, uL, vT, uR, vB);
}

int32_t GR_Texture_DrawSimple(int32_t index, float x, float y) {
  TexturePage* p = ReadyPage(index);
  if (!p) return 0;
  // An angle of 0 with a threshold of 1 always takes the unrotated path.
  const Quad q = Rotated(x, y, 0, 0, float(p->width), float(p->height), 0, 1);
  // The coordinates stop at the image's edge, not at 1, so unused space in a larger GPU texture is
  // not drawn.
  EmitQuad(p->texture, q, GR_GetQuadColours(0xFFFFFF, GR_GetDrawAlpha()), 0, 0, float(p->width) * p->texelWidth,
           float(p->height) * p->texelHeight);
  return 1;
}

int32_t GR_TPE_DrawSimple(TexturePageEntry* e, float x, float y) {
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  FixCrop(e);
  // The entry holds a trimmed image; adding its offset puts it back where it sat in the untrimmed
  // one.
  const Quad q = Rotated(x + e->xoffset, y + e->yoffset, 0, 0, e->cropWidth, e->cropHeight, 0, 1);
  float uL, vT, uR, vB;
  EntryUV(p, e, &uL, &vT, &uR, &vB);
  EmitQuad(p->texture, q, GR_GetQuadColours(0xFFFFFF, GR_GetDrawAlpha()), uL, vT, uR, vB);
  return 1;
}

int32_t GR_Texture_Draw(int32_t index, uint32_t colour, float xo, float yo, float x, float y, float xs, float ys,
                        float angle, float alpha) {
  TexturePage* p = ReadyPage(index);
  if (!p) return 0;
  // A page with no size is treated as 8 by 8 so that there is something to draw. 8 * 0.125 = 1, so
  // the quad spans the whole texture. The page keeps these values for later calls.
  if (p->width == 0 || p->height == 0) {
    p->width = p->height = 8;
    p->texelWidth = p->texelHeight = 0.125f;
    p->gpuWidth = p->gpuHeight = 8;
  }
  // Places the image so that its origin (xo, yo) falls on (x, y), which is also the centre of
  // rotation. With xs = 2, xo = 4 and a width of 10, the quad runs from x - 8 to x + 12.
  const float left = -xs * xo, top = -ys * yo;
  const Quad q = Rotated(x, y, left, top, left + xs * float(p->width), top + ys * float(p->height), angle, 0.001f);
  EmitQuad(p->texture, q, GR_GetQuadColours(colour, alpha), 0, 0, float(p->width) * p->texelWidth,
           float(p->height) * p->texelHeight);
  return 1;
}

int32_t GR_TPE_Draw(TexturePageEntry* e, uint32_t colour, float xo, float yo, float x, float y, float xs, float ys,
                    float angle, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  FixCrop(e);
  // The origin is measured in the untrimmed image, so the trim offset comes off first: xo = 8,
  // xoffset = 3 and xs = 2 give left = -10.
  const float left = -xs * (xo - float(e->xoffset)), top = -ys * (yo - float(e->yoffset));
  const Quad q = Rotated(x, y, left, top, left + xs * e->cropWidth, top + ys * e->cropHeight, angle, 0.001f);
  float uL, vT, uR, vB;
  EntryUV(p, e, &uL, &vT, &uR, &vB);
  EmitQuad(p->texture, q, GR_GetQuadColours(colour, alpha), uL, vT, uR, vB);
  return 1;
}

// Draws a rectangle of the page given in pixels, with its top left corner at (x, y). That corner
// is also the centre of rotation, as there is no origin to subtract.
int32_t GR_Texture_DrawGeneral(int32_t index, uint32_t colour, float left, float top, float width, float height,
                               float x, float y, float xs, float ys, float angle, float alpha) {
  TexturePage* p = ReadyPage(index);
  if (!p) return 0;
  const Quad q = Rotated(x, y, 0, 0, xs * width, ys * height, angle, 0.001f);
  EmitQuad(p->texture, q, GR_GetQuadColours(colour, alpha), left * p->texelWidth, top * p->texelHeight,
           (left + width) * p->texelWidth, (top + height) * p->texelHeight);
  return 1;
}

int32_t GR_TPE_DrawGeneral(TexturePageEntry* e, uint32_t colour, float left, float top, float width, float height,
                           float x, float y, float xs, float ys, float angle, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  const float c = std::cos(angle), s = std::sin(angle);
  float sx, sy;
  // The rectangle is given in the untrimmed image. What falls in the trimmed border is cut off and
  // the anchor moves by the same amount: with xoffset = 4, left = 0, width = 10, xs = 2 and no
  // rotation, the width becomes 6 and x grows by 8.
  if (left < e->xoffset) {
    const float dxl = float(e->xoffset) - left;
    width -= dxl;
    sx = 0;
    x += c * dxl * xs;
    y -= s * dxl * ys;
  } else {
    sx = left - float(e->xoffset);
  }
  // Cuts the far side at the crop edge: with sx = 15, width = 10 and a crop 20 wide, 5 remain.
  if (sx + width > e->cropWidth) width = float(e->cropWidth) - sx;
  // Nothing visible is left, which counts as drawn and not as a failure.
  if (width <= 0) return 1;
  if (top < e->yoffset) {
    const float dyt = float(e->yoffset) - top;
    height -= dyt;
    sy = 0;
    x += s * dyt * xs;
    y += c * dyt * ys;
  } else {
    sy = top - float(e->yoffset);
  }
  if (sy + height > e->cropHeight) height = float(e->cropHeight) - sy;
  if (height <= 0) return 1;
  const Quad q = Rotated(x, y, 0, 0, width * xs, height * ys, angle, 0.001f);
  // The area stored on the page may differ in size from the crop. A crop 64 wide stored in 32
  // pixels gives 0.5, so sx = 10 reads 5 pixels into the entry.
  const float rx = e->cropWidth ? float(e->width) / float(e->cropWidth) : 1.0f;
  const float ry = e->cropHeight ? float(e->height) / float(e->cropHeight) : 1.0f;
  EmitQuad(p->texture, q, GR_GetQuadColours(colour, alpha), (sx * rx + float(e->x)) * p->texelWidth,
           (sy * ry + float(e->y)) * p->texelHeight, (width * rx + sx * rx + float(e->x)) * p->texelWidth,
           (height * ry + sy * ry + float(e->y)) * p->texelHeight);
  return 1;
}

namespace {

// Puts one shared alpha over four corner colours, replacing any alpha they had. An alpha of 0.5 is
// 127.5, which becomes 128 when rounding and 127 when not.
void FourColours(const uint32_t in[4], float alpha, bool round, uint32_t out[4]) {
  const float a = std::clamp(alpha * 255.0f, 0.0f, 255.0f);
  const uint32_t byte = round ? uint32_t(std::lround(a)) : uint32_t(a);
  for (int i = 0; i < 4; ++i) out[i] = byte << 24 | (in[i] & 0xFFFFFF);
  // Bits 0 and 16 of each colour are given up to carry the corner number: neither for corner 0,
  // bit 0 for corner 1, bit 16 for corner 2 and both for corner 3.
  if (g_ShaderCornerIds) {
    out[0] &= ~0x10001u;
    out[1] = (out[1] & ~0x10001u) | 1;
    out[2] = (out[2] & ~0x10001u) | 0x10000;
    out[3] |= 0x10001;
  }
}

}  // namespace

int32_t GR_Texture_DrawPart(int32_t index, const uint32_t colours[4], float left, float top, float width, float height,
                            float x, float y, float xs, float ys, float angle, float alpha) {
  TexturePage* p = ReadyPage(index);
  if (!p) return 0;
  uint32_t c[4];
  FourColours(colours, alpha, false, c);
  const Quad q = Rotated(x, y, 0, 0, xs * width, ys * height, angle, 0.0001f);
  EmitQuad(p->texture, q, c, left * p->texelWidth, top * p->texelHeight, (left + width) * p->texelWidth,
           (top + height) * p->texelHeight);
  return 1;
}

int32_t GR_TPE_DrawPart(TexturePageEntry* e, const uint32_t colours[4], float left, float top, float width,
                        float height, float x, float y, float xs, float ys, float angle, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  const float c = std::cos(angle), s = std::sin(angle);
  float sx, sy;
  if (left < e->xoffset) {
    const float dxl = float(e->xoffset) - left;
    width -= dxl;
    x += c * dxl * xs;
    y -= s * dxl * ys;
    sx = 0;
  } else {
    sx = left - float(e->xoffset);
  }
  width = std::min(width, float(e->cropWidth));
  // The same shift as on the left side, now along y: with yoffset = 4, top = 1, height = 10, ys =
  // 2 and no rotation, the height becomes 7 and y grows by 6.
  if (top < e->yoffset) {
    const float dyt = float(e->yoffset) - top;
    height -= dyt;
    x += s * dyt * xs;
    y += c * dyt * ys;
    sy = 0;
  } else {
    sy = top - float(e->yoffset);
  }
  height = std::min(height, float(e->cropHeight));
  uint32_t cw[4];
  FourColours(colours, alpha, true, cw);
  const Quad q = Rotated(x, y, 0, 0, width * xs, height * ys, angle, 0.0001f);
  EmitQuad(p->texture, q, cw, (sx + float(e->x)) * p->texelWidth, (sy + float(e->y)) * p->texelHeight,
           (sx + width + float(e->x)) * p->texelWidth, (sy + height + float(e->y)) * p->texelHeight);
  return 1;
}

// Stretches the entry's stored rectangle over four free points, given as top left, top right,
// bottom right, bottom left. Trim offset and crop size play no part.
int32_t GR_TPE_DrawQuad(TexturePageEntry* e, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                        float x4, float y4, float alpha) {
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  const Quad q = {{x1, x2, x3, x4}, {y1, y2, y3, y4}};
  float uL, vT, uR, vB;
  EntryUV(p, e, &uL, &vT, &uR, &vB);
  EmitQuad(p->texture, q, GR_GetQuadColours(colour, alpha), uL, vT, uR, vB);
  return 1;
}

namespace {

// The first tile start at or before `edge` on a grid of step `size` through `origin`, one tile
// early so that the tile reaching into the area is drawn.
float TileStart(float origin, int32_t size, float edge) {
  const int32_t o = int32_t(origin);
  // The remainder takes the sign of the origin, so one step is added when it is not positive:
  // origin -5 with size 32 becomes 27. With origin 10, size 32 and edge 100, the start moves
  // through 42 and 74 to 106, and 74 is returned.
  int32_t r = size == -1 ? 0 : o % size;
  float start = float(r <= 0 ? r + size : r);
  while (start < edge) start += float(size);
  return start - float(size);
}

}  // namespace

int32_t GR_Texture_DrawTiled(int32_t index, bool horizontal, bool vertical, uint32_t colour, float xo, float yo,
                             float x, float y, float xs, float ys, float areaLeft, float areaTop, float areaWidth,
                             float areaHeight, float alpha) {
  TexturePage* p = ReadyPage(index);
  if (!p) return 0;
  const int32_t tw = int32_t(float(p->width) * xs), th = int32_t(float(p->height) * ys);
  // The steps must be at least one pixel, or the loops here and in TileStart would never move on.
  // Negative scales end here as well.
  if (tw <= 0 || th <= 0) return 0;
  x = std::round(x), y = std::round(y);
  const float startX = horizontal ? TileStart(x, tw, areaLeft) : x;
  const float startY = vertical ? TileStart(y, th, areaTop) : y;
  const uint32_t* c = GR_GetQuadColours(colour, alpha);
  const float uR = float(p->width) * p->texelWidth, vB = float(p->height) * p->texelHeight;
  const float w = xs * float(p->width), h = ys * float(p->height);
  // On an axis that is not tiled the condition always holds and the break at the end stops after
  // one pass, so the single row or column is drawn even outside the area.
  for (float cx = startX; cx < areaLeft + areaWidth || !horizontal; cx += float(tw)) {
    for (float cy = startY; cy < areaTop + areaHeight || !vertical; cy += float(th)) {
      auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLEFAN, p->texture, 24, 4));
      if (v) {
        const float l = cx - xs * xo, t = cy - ys * yo, z = g_DrawDepth;
        v[0] = {l, t, z, c[0], 0, 0};
        v[1] = {l + w, t, z, c[1], uR, 0};
        v[2] = {l + w, t + h, z, c[2], uR, vB};
        v[3] = {l, t + h, z, c[3], 0, vB};
      }
      if (!vertical) break;
    }
    if (!horizontal) break;
  }
  return 1;
}

int32_t GR_TPE_DrawTiled(TexturePageEntry* e, bool horizontal, bool vertical, uint32_t colour, float xo, float yo,
                         float x, float y, float xs, float ys, float alpha) {
  if (!e) return 0;
  if (std::fabs(xs) < 0.0001f || std::fabs(ys) < 0.0001f) return 0;
  // A missing callback counts as plain 2D. Tiling fills just the rectangle in g_ViewBounds, so
  // with any other camera a single image is drawn instead.
  if (g_pfnCameraIsPlain2D && !g_pfnCameraIsPlain2D()) horizontal = vertical = false;
  if (!horizontal && !vertical) return GR_TPE_Draw(e, colour, xo, yo, x, y, xs, ys, 0, alpha);
  TexturePage* p = EntryPage(e);
  if (!p) return 0;
  // Tiles are spaced by the untrimmed size, so transparent borders removed by trimming still show
  // as gaps.
  const float sx = std::fabs(xs) * float(e->original_width), sy = std::fabs(ys) * float(e->original_height);
  if (sx <= 0 || sy <= 0) return 1;
  const ViewBounds& view = g_ViewBounds;
  float coveredW = sx, coveredH = sy;
  if (horizontal) {
    // fmod keeps the sign of its first argument, so the start lies less than two tiles left of the
    // view. With the view at 0 and sx = 32, x = 70 gives 6 - 32 = -26 and x = -10 gives -42.
    x = view.left + std::fmod(x - view.left, sx) - sx;
    // Rounds the view up to whole tiles and adds two for the early start. A view 100 wide with sx
    // = 32 gives floor(131 / 32) + 2 = 6 tiles; even from -42 they reach 150.
    coveredW = sx * (std::floor((sx - 1 + (view.right - view.left)) / sx) + 2);
  }
  if (vertical) {
    y = view.top + std::fmod(y - view.top, sy) - sy;
    coveredH = sy * (std::floor((sy - 1 + (view.bottom - view.top)) / sy) + 2);
  }
  // An axis that is not tiled covers exactly one tile, so its count is 1.
  const int64_t rows = int64_t(coveredH / sy), columns = int64_t(coveredW / sx);
  if (rows <= 0 || columns <= 0) return 1;
  float uL, vT, uR, vB;
  EntryUV(p, e, &uL, &vT, &uR, &vB);
  const uint32_t* c = GR_GetQuadColours(colour, alpha);
  const float w = float(e->cropWidth) * xs, h = float(e->cropHeight) * ys, z = g_DrawDepth;
  int64_t remaining = rows * columns * 6, tile = 0;
  while (remaining > 0) {
    int32_t chunk = int32_t(std::min<int64_t>(remaining, GR_Batch_MaxVertices()));
    // Whole tiles only, so that no quad is split between two allocations: a limit of 1000 vertices
    // becomes 996.
    if (chunk > 6) chunk -= chunk % 6;
    auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, p->texture, 24, chunk));
    if (!v) return 1;
    for (int32_t i = 0; i < chunk; i += 6, ++tile) {
      // The tile number runs on across chunks and gives the grid place by itself: with 6 columns,
      // tile 7 is in column 1 of row 1.
      const float l = x + float(tile % columns) * sx + float(e->xoffset) * std::fabs(xs);
      const float t = y + float(tile / columns) * sy + float(e->yoffset) * std::fabs(ys);
      v[i + 0] = {l, t, z, c[0], uL, vT};
      v[i + 1] = {l + w, t, z, c[1], uR, vT};
      v[i + 2] = {l + w, t + h, z, c[2], uR, vB};
      v[i + 3] = {l, t, z, c[0], uL, vT};
      v[i + 4] = {l + w, t + h, z, c[2], uR, vB};
      v[i + 5] = {l, t + h, z, c[3], uL, vB};
    }
    remaining -= chunk;
  }
  return 1;
}
