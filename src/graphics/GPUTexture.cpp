/*
 * Turns encoded images, plain pixels and render targets into GL textures, and mirrors what each
 * texture unit has bound so that repeated binds and sampler calls are skipped. Creating a texture
 * mostly records its source and links it into one global list; the GL object is often made later,
 * when SetTexture or PrepareTexture finds through NeedsUpload that it is missing or has the wrong
 * mip levels. FlushTexture then deletes the old GL objects and UploadTexture decodes and sends the
 * image, in that order, because an upload overwrites the stored GL name without deleting it. Code
 * that binds must keep g_TextureUnits in step with GL, since the shortcuts rely on it.
 */
#include "graphics/GPUTexture.h"

#include <algorithm>
#include <cstring>

#include "assets/Function_Resource.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/ImageCodecs.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"

// Mirror of GL's texture units: active is the selected unit or -1 when unknown, bound holds GL
// names and stage the texture objects set by a bind. An upload changes bound but not stage, and
// that mismatch makes SetTexture bind again.
TextureUnitCache g_TextureUnits;
// Stands in when a stage is given no texture, and occupies the current unit before uploads. It may
// be null, and then GL name 0 is bound instead.
GPUTexture* g_WhiteTexture = nullptr;
// Head of the singly linked list of textures, newest first, joined through GPUTexture::next.
GPUTexture* g_pTextureList = nullptr;
uint32_t g_TextureSwaps = 0;
// Nonzero makes SetTexture ignore its shortcut and bind even when the mirror already matches.
uint8_t g_ForceTextureRebind = 0;
// Rises once for each texture that loses its GL objects in DeleteGLObjects, however many objects
// that texture had.
uint32_t g_GLObjectDeletions = 0;
// While false, SetTexture still records the texture in the state manager but neither uploads nor
// binds, unless the texture was bound already.
bool g_TexturesReady = true;
// Read by CreateTextureForRows: true gives new textures GL storage at once with no copy in memory,
// false keeps a copy in memory.
bool g_TextureImagesOnGPU = false;

// The data file's bounds: encoded bytes inside it are never freed here (installed by its reader).
bool (*g_pfnWadContainsPointer)(const void* pointer) = nullptr;

#ifndef GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG
#define GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG 0x8C02
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif
#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif
// The ES 2 headers do not define these names, which come from ES 3 and from extensions, so their
// values are given here. Their use depends on flags in g_Caps.
constexpr GLenum kGL_TEXTURE_MIN_LOD = 0x813A, kGL_TEXTURE_MAX_LOD = 0x813B, kGL_TEXTURE_LOD_BIAS = 0x8501;
constexpr GLenum kGL_COMPRESSED_RGBA_S3TC_DXT5 = 0x83F3, kGL_COMPRESSED_RGBA_BPTC_UNORM = 0x8E8C;
constexpr GLenum kGL_RED = 0x1903, kGL_RG = 0x8227, kGL_R8 = 0x8229, kGL_RG8 = 0x822B, kGL_R16F = 0x822D,
                 kGL_R32F = 0x822E, kGL_RGBA16F = 0x881A, kGL_RGBA32F = 0x8814, kGL_RGBA8 = 0x8058,
                 kGL_HALF_FLOAT = 0x140B, kGL_DEPTH_STENCIL = 0x84F9, kGL_UNSIGNED_INT_24_8 = 0x84FA;

namespace {

// Little-endian, assembled byte by byte, so p needs no alignment and the host's byte order does
// not matter. Bytes 10 01 00 00 (hex) give 0x110, which is 272.
inline uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint32_t ReadU24(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
// A power of two has one bit set, so clearing the lowest set bit leaves 0: 64 & 63 is 0, but 48 &
// 47 is 32. Zero and negative sizes count as no power of two.
inline bool IsPow2(int32_t v) { return v > 0 && (v & (v - 1)) == 0; }

// Falls back to unit 0 when active is -1, so that the result can index the per-unit arrays.
int32_t CurrentUnit() { return g_TextureUnits.active >= 0 && g_TextureUnits.active < kTextureStages ? g_TextureUnits.active : 0; }

// Binds a GL texture on the current unit outside the state manager: the unit is marked for rebind.
void BindForUpload(GLuint id) {
  const int unit = CurrentUnit();
  // Needed even though the unit is called current: after GR_Texture_ForgetUnits CurrentUnit
  // answers 0 while GL may have another unit selected.
  GR_Texture_ActivateUnit(unit);
  g_GL.BindTexture(GL_TEXTURE_2D, id);
  g_TextureUnits.bound[unit] = id;
  g_TextureUnits.rebind[unit] = 1;
}

// Leaves the new texture bound on the current unit, so the caller's next TexImage2D fills it.
GLuint NewGLTexture() {
  GLuint id = 0;
  g_GL.GenTextures(1, &id);
  BindForUpload(id);
  return id;
}

// The -1 values mean nothing has been sent yet, but a bias or LOD of -1.0 can be a real setting,
// so force is what makes ApplySamplerState send everything.
void ResetSamplerCache(GPUTexture* t) {
  t->magFilter = t->minFilter = t->mipFilter = t->wrapS = t->wrapT = -1;
  t->minLod = t->maxLod = t->lodBias = -1.0f;
  t->maxAniso = -1;
  t->force = 1;
  t->samplerStamp = uint32_t(-1);
}

void Link(GPUTexture* t) {
  t->next = g_pTextureList;
  g_pTextureList = t;
}

// Walks the links themselves rather than the nodes, so removing the head needs no special case. A
// texture that is not in the list changes nothing.
void Unlink(GPUTexture* t) {
  for (GPUTexture** p = &g_pTextureList; *p; p = &(*p)->next)
    if (*p == t) {
      *p = t->next;
      return;
    }
}

// Without the ES 3 formats, glTexImage2D requires the internal format to equal the pixel format,
// so plain GL_RGBA is used in place of GL_RGBA8.
bool DefaultUnsized() { return !g_Caps.es3Formats[0]; }
GLint DefaultInternal() { return DefaultUnsized() ? GLint(GL_RGBA) : GLint(kGL_RGBA8); }

// The format's GL triple; false when the device lacks it (the RGBA8 fallback is still filled).
bool FormatTriple(int32_t format, GLint* internal, GLenum* glFormat, GLenum* type) {
  *internal = DefaultInternal();
  *glFormat = GL_RGBA;
  *type = GL_UNSIGNED_BYTE;
  const bool sized = g_Caps.es3Formats[0];
  switch (format) {
    case 9:
      // Returning here leaves the RGBA8 values set above in place, which callers that ignore the
      // result rely on.
      if (!(g_Caps.halfFloat4 && g_Caps.halfFloatRG)) return false;
      *internal = sized ? GLint(kGL_R16F) : GLint(kGL_RED);
      *glFormat = kGL_RED;
      *type = sized ? kGL_HALF_FLOAT : GLenum(GL_HALF_FLOAT_OES);
      return true;
    case 10:
      if (!(g_Caps.float4 && g_Caps.floatRG)) return false;
      *internal = sized ? GLint(kGL_R32F) : GLint(kGL_RED);
      *glFormat = kGL_RED;
      *type = GL_FLOAT;
      return true;
    case 11:
      *internal = g_GLES2 ? GLint(GL_RGBA4) : GLint(GL_RGBA);
      *type = GL_UNSIGNED_SHORT_4_4_4_4;
      // GL_RGBA4 as an internal format needs the sized formats. Without them the internal format
      // must again equal GL_RGBA, and the 4_4_4_4 type alone tells GL how the pixels are packed.
      if (*internal == GLint(GL_RGBA4) && !sized) *internal = GL_RGBA;
      return true;
    // Formats 12 and 13 have one and two channels of 8 bits; their type stays the GL_UNSIGNED_BYTE
    // set at the top.
    case 12:
      if (!g_Caps.integerRG) return false;
      *internal = sized ? GLint(kGL_R8) : GLint(kGL_RED);
      *glFormat = kGL_RED;
      return true;
    case 13:
      if (!g_Caps.integerRG) return false;
      *internal = sized ? GLint(kGL_RG8) : GLint(kGL_RG);
      *glFormat = kGL_RG;
      return true;
    case 14:
      // The half float type has different values in ES 3 and in the OES extension, so type and
      // internal format have to switch together on sized.
      if (!g_Caps.halfFloat4) return false;
      *internal = sized ? GLint(kGL_RGBA16F) : GLint(GL_RGBA);
      *type = sized ? kGL_HALF_FLOAT : GLenum(GL_HALF_FLOAT_OES);
      return true;
    case 15:
      if (!g_Caps.float4) return false;
      *internal = sized ? GLint(kGL_RGBA32F) : GLint(GL_RGBA);
      *type = GL_FLOAT;
      return true;
    // Format 6 and any number not listed are treated as RGBA8 and reported as supported.
    default: return true;
  }
}


// Mipmaps for an RGBA8 upload: mode 1 when the image has no chain of its own, mode 2 when wanted.
void MaybeMipmaps(GPUTexture* t, int32_t mode, const uint8_t* pixels) {
  // The levels go to whatever texture is bound on the current unit, so this must run straight
  // after the level 0 upload. Modes 0 and -1 build nothing.
  if ((mode == 1 && !(t->flags & kTexOwnMips)) || (mode == 2 && (t->flags & kTexMipsWanted)))
    Graphics::GenerateMipmaps(t, t->width, t->height, 4, pixels);
}

// Decides whether the GL texture must be made again for the given mip mode. A missing GL texture
// is reason enough in every mode, and for modes outside 0 to 2 it is the only one.
bool NeedsUpload(const GPUTexture* t, int32_t mode) {
  if (!t->id) return true;
  switch (mode) {
    // True when bit 0x20 is set with 0x10 and 0x400 both clear, or when 0x10 is set with 0x20
    // clear. Flags 0x20 and 0x410 ask for an upload; 0x30 and 0x420 do not.
    case 2: return (t->flags & 0x430) == 0x20 || (t->flags & 0x30) == 0x10;
    case 1: return (t->flags & 0x60) == 0x40;
    // Mips are off but the texture has a chain. The flush before the new upload clears
    // kTexHasMips, so this does not ask again.
    case 0: return (t->flags & kTexHasMips) != 0;
    default: return false;
  }
}

void UpdateGroupStatus(GPUTexture* t) {
  // A negative slot has no group status to update.
  if (t->slot >= 0) TextureGroup_UpdateStatusForTexture(t->slot);
}

// Says whether the encoded bytes are this texture's to free: bytes of the built-in images and
// bytes inside the data file are not. Without an installed g_pfnWadContainsPointer the second test
// is skipped.
bool OwnedData(const GPUTexture* t) {
  return t->data && !BuiltinImages_Contains(t->data) && !(g_pfnWadContainsPointer && g_pfnWadContainsPointer(t->data));
}

void DeleteGLObjects(GPUTexture* t) {
  // Counted before the names are set to 0, because afterwards nothing shows that there was
  // anything to delete.
  if (t->id || t->framebuffer || t->depthBuffer || t->stencilBuffer) ++g_GLObjectDeletions;
  t->attachedEpoch = 0;
  if (t->id) {
    g_GL.DeleteTextures(1, &t->id);
    // GL unbinds a deleted texture and may give its name to the next new one. A stale entry in
    // bound could then match a different texture and SetTexture would skip a bind it needs. The
    // comparison has to come before t->id is cleared.
    for (int s = 0; s < kTextureStages; ++s)
      if (g_TextureUnits.bound[s] == t->id) g_TextureUnits.bound[s] = 0, g_TextureUnits.rebind[s] = 1;
    t->id = 0;
  }
  if (t->framebuffer) g_GL.DeleteFramebuffers(1, &t->framebuffer), t->framebuffer = 0;
  if (t->depthBuffer) g_GL.DeleteRenderbuffers(1, &t->depthBuffer), t->depthBuffer = 0;
  if (t->stencilBuffer) g_GL.DeleteRenderbuffers(1, &t->stencilBuffer), t->stencilBuffer = 0;
}

// Finds the GL format for a block size in pixels, such as 8 x 8. A size not in the table is logged
// and gets the value of 12 x 12.
GLenum ASTCFormat(int bx, int by) {
  static const struct {
    int x, y;
    GLenum format;
  } kTable[] = {{4, 4, 0x93B0},  {5, 4, 0x93B1},  {5, 5, 0x93B2},  {6, 5, 0x93B3},   {6, 6, 0x93B4},
                {8, 5, 0x93B5},  {8, 6, 0x93B6},  {8, 8, 0x93B7},  {10, 5, 0x93B8},  {10, 6, 0x93B9},
                {10, 8, 0x93BA}, {10, 10, 0x93BB}, {12, 10, 0x93BC}, {12, 12, 0x93BD}};
  for (const auto& e : kTable)
    if (e.x == bx && e.y == by) return e.format;
  KV_LOG("Unknown astc format found\n");
  return 0x93BD;
}

// Number of blocks of size b needed to cover a: CeilDiv(10, 4) is 13 / 4 = 3. A divisor of 0 or
// less gives 0.
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// Bytes of one ASTC level; 0 when a block dimension is 0.
int64_t ASTCLevelSize(const uint8_t* header) {
  const int bx = header[4], by = header[5], bz = header[6];
  if (!bx || !by || !bz) return 0;
  // The header holds 24-bit sizes at bytes 7, 10 and 13, and each block takes 16 bytes whatever
  // its size in pixels. A 100 x 50 x 1 image in 8 x 8 x 1 blocks needs 13 * 7 * 1 * 16 = 1456
  // bytes.
  return CeilDiv(ReadU24(header + 7), bx) * CeilDiv(ReadU24(header + 10), by) * CeilDiv(ReadU24(header + 13), bz) * 16;
}

// Uploads one ASTC image (16-byte header) at level 0, when the bytes hold the whole level.
GLuint UploadASTC(GPUTexture* t, const uint8_t* data, int64_t size) {
  if (!data || size < 16) return 0;
  const GLuint id = NewGLTexture();
  const int64_t level = ASTCLevelSize(data);
  // GL reads as many bytes as the call states, so the size from the header is checked against what
  // follows the 16 header bytes.
  if (level > size - 16) {
    KV_LOG("ASTC image holds %lld bytes, its header needs %lld\n", (long long)(size - 16), (long long)level);
    // The GL texture is returned without an image. Because it has a name, NeedsUpload no longer
    // sees it as missing and does not retry for that reason at every bind.
    return id;
  }
  g_GL.CompressedTexImage2D(GL_TEXTURE_2D, 0, ASTCFormat(data[4], data[5]), GLsizei(ReadU24(data + 7)),
                            GLsizei(ReadU24(data + 10)), 0, GLsizei(level), data + 16);
  return id;
}

// The rectangle (x, y, w, h) of the GL texture's level 0 through a framebuffer of its own, into
// out (rows from the top, packed); what lies outside the texture is 0. The framebuffer bound
// before is bound again. No batch is flushed: a texture that is no render target holds no
// drawing in flight.
bool ReadGLTexture(const GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* out) {
  // Clearing first gives zeros for the parts outside the texture and also for a read that fails,
  // so callers may pass memory that was not cleared.
  memset(out, 0, size_t(w) * size_t(h) * 4);
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  // The sum is made in 64 bits so that a large x plus w cannot overflow. With x = -2, w = 10 and a
  // texture 6 wide, left is 0 and right is 6.
  const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + w, t->width));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + h, t->height));
  if (!t->id) return false;
  if (right <= left || bottom <= top) return true;
  // Taken from the engine's own record, which avoids asking GL for the binding.
  const GLuint previous = g_RenderTarget.boundFramebuffer;
  GLuint framebuffer = 0;
  g_GL.GenFramebuffers(1, &framebuffer);
  GR_RenderTarget_Bind(framebuffer);
  g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->id, 0);
  const bool complete = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  if (complete) {
    // When the clipped part is smaller than the request, each row lands (left - x) pixels in and
    // (top - y) rows down. For x = -2 and w = 10 that leaves 2 zero pixels before each row.
    const int32_t cw = right - left, ch = bottom - top;
    if (cw == w && ch == h) {
      // Row 0 of the texture is the first row uploaded, so no flip is needed. RGBA rows are
      // multiples of 4 bytes, so GL's default pack alignment adds no padding.
      g_GL.ReadPixels(left, top, cw, ch, GL_RGBA, GL_UNSIGNED_BYTE, out);
    } else {
      // Row by row into place: a band of the image at a time would need a block of its own.
      for (int32_t r = 0; r < ch; ++r)
        g_GL.ReadPixels(left, top + r, cw, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        out + (size_t(top - y + r) * size_t(w) + size_t(left - x)) * 4);
    }
  }
  // The old framebuffer is bound before the temporary one is deleted: deleting a bound framebuffer
  // makes GL fall back to 0 behind the engine's record.
  GR_RenderTarget_Bind(previous);
  g_GL.DeleteFramebuffers(1, &framebuffer);
  return complete;
}

// A texture whose image lives on the GPU takes it back into memory (before its GL texture goes).
void TakeImageBack(GPUTexture* t) {
  // Does nothing when memory already has the pixels or when there is no GL texture to read.
  if (!(t->flags & kTexImageOnGPU) || t->pixels || !t->id || t->width <= 0 || t->height <= 0) return;
  auto* pixels = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(t->width) * size_t(t->height) * 4));
  // On failure the block holds zeros, so the texture becomes transparent black rather than random
  // bytes.
  if (!ReadGLTexture(t, 0, 0, t->width, t->height, pixels)) KV_LOG("A texture's image could not be read back\n");
  // With pixels set, the next UploadTexture sends this copy, and LetImageGo frees it again
  // afterwards.
  t->ownedPixels = t->pixels = pixels;
}

// After an upload, an image that lives on the GPU lets its copy in memory go.
void LetImageGo(GPUTexture* t) {
  // Requires a GL texture, since without one the copy in memory is the last one.
  if (!(t->flags & kTexImageOnGPU) || !t->id || !t->ownedPixels) return;
  KV_FREE(t->ownedPixels);
  t->ownedPixels = t->pixels = nullptr;
}

// Uploads a fully decoded RGBA image and hands the decoder's buffer back through release. Sets the
// texture's size to the decoded one, which may differ from the header's when the decoder scaled
// it.
GLuint LoadDecoded(GPUTexture* t, int32_t mode, uint8_t* pixels, int32_t w, int32_t h, void (*release)(uint8_t*)) {
  // Must come before NewGLTexture: both bind on the current unit, and the other way round the
  // image would be sent to the white texture.
  if (g_GLES2) Graphics::BindWhiteTexture();
  t->width = w;
  t->height = h;
  const GLuint id = NewGLTexture();
  t->id = id;
  g_GL.TexImage2D(GL_TEXTURE_2D, 0, DefaultInternal(), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  t->flags |= kTexFromPixels;
  MaybeMipmaps(t, mode, pixels);
  // Not before this point, because MaybeMipmaps still reads the pixels.
  if (release) release(pixels);
  t->format = 6;
  return id;
}

// Adapter: the PNG reader's free function takes no pointer, while LoadDecoded expects one that
// does.
void ReleasePNG(uint8_t*) { FreePNGFile(); }

// A page's PNG or JPEG decoded a band of rows at a time into its texture's storage, so that no
// decoded copy of the whole image is held beside the texture: for a page that needs its image
// neither for mip levels nor for a smaller texture scale. False, with nothing made, where that
// cannot be done (the whole decode then runs, with its own messages); a failed read after the
// storage was made deletes it again and logs what the whole decode would.
bool LoadRows(GPUTexture* t, ImageKind kind, const uint8_t* data, int64_t size, int32_t mode, GLuint* result) {
  // A PNG that may be scaled down goes through ReadPNGFile, which is given the scalable flag.
  const bool halves = kind == ImageKind::PNG && !(t->flags & kTexNotScalable) && g_TextureScaleOption >= 2;
  // The same test as in MaybeMipmaps, and the two must stay alike: mip levels are built from the
  // whole image, which is not available here.
  const bool mips = (mode == 1 && !(t->flags & kTexOwnMips)) || (mode == 2 && (t->flags & kTexMipsWanted));
  if ((kind != ImageKind::PNG && kind != ImageKind::JPEG) || halves || mips || PNG_Held() || size > UINT32_MAX)
    return false;
  std::unique_ptr<ImageRows> rows = Image_OpenRows(kind, data, uint32_t(size));
  const char* failure =
      kind == ImageKind::PNG ? "LoadTextureFromPNG :: a PNG error occured" : "LoadTextureFromJPEG :: a JPEG error occured";
  *result = 0;
  // True with *result at 0 means the image was tried and failed. The caller then gives up instead
  // of decoding again.
  if (!rows) {
    KV_LOG("%s", failure);
    return true;
  }
  const int32_t w = rows->Width(), h = rows->Height();
  // As many rows as fit in 1 MiB, but at least one and at most the whole height. A width of 1024
  // takes 4096 bytes a row and gives 256 rows; above 262144 pixels wide the division gives 0 and
  // one row is used.
  const int32_t band = std::clamp<int32_t>(int32_t((size_t(1) << 20) / (size_t(w) * 4)), 1, h);
  auto* pixels = static_cast<uint32_t*>(KV_ALLOC_NOCLEAR(size_t(w) * size_t(band) * 4));
  if (g_GLES2) Graphics::BindWhiteTexture();
  const GLuint id = NewGLTexture();
  // Null pixels reserve the storage only; the bands fill it below.
  g_GL.TexImage2D(GL_TEXTURE_2D, 0, DefaultInternal(), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  bool ok = true;
  // The last band is cut to what remains: 600 rows in bands of 256 go as 256, 256 and 88. A failed
  // read ends the loop before its band is sent.
  for (int32_t y = 0; y < h && ok; y += band) {
    const int32_t n = std::min(band, h - y);
    ok = rows->Read(pixels, n);
    if (ok) g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, n, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  ok = ok && rows->Finish();
  KV_FREE(pixels);
  if (!ok) {
    // The name has not been stored in t yet, so DeleteGLObjects would not find it. The unit mirror
    // is cleared here for the same reason as there.
    g_GL.DeleteTextures(1, &id);
    for (int s = 0; s < kTextureStages; ++s)
      if (g_TextureUnits.bound[s] == id) g_TextureUnits.bound[s] = 0, g_TextureUnits.rebind[s] = 1;
    KV_LOG("%s", failure);
    return true;
  }
  // The texture is changed only once all rows and Finish have succeeded, so a failure leaves its
  // size and format as they were.
  t->id = *result = id;
  t->width = w, t->height = h;
  t->flags |= kTexFromPixels;
  t->format = 6;
  return true;
}

}  // namespace

// Limits one side to the device's maximum. A maximum of 0 or less counts as unknown and limits
// nothing.
int32_t Graphics::ClampTextureSize(int32_t size) {
  return g_MaxTextureSize > 0 ? std::min(size, g_MaxTextureSize) : size;
}

bool Graphics::GetGLFormat(int32_t format, GLint* internal, GLenum* glFormat, GLenum* type) {
  // These formats have no such triple. They are turned away here because FormatTriple would answer
  // true with RGBA8 for them; the outputs stay unwritten.
  if ((format >= 0 && format <= 5) || format == 7 || format == 8) return false;
  return FormatTriple(format, internal, glFormat, type);
}

// ---- binding ---------------------------------------------------------------------------------

void GR_Texture_ActivateUnit(int stage) {
  // After GR_Texture_ForgetUnits active is -1, so the next call for any stage does reach GL.
  if (g_TextureUnits.active == stage) return;
  g_GL.ActiveTexture(GLenum(GL_TEXTURE0 + stage));
  g_TextureUnits.active = stage;
}

// Calls GL directly instead of through GR_Texture_ActivateUnit, whose shortcut depends on the
// record being reset. It counts down so that unit 0 is selected last, which matches active = 0.
void GR_Texture_ResetUnits() {
  for (int stage = kTextureStages - 1; stage >= 0; --stage) {
    g_GL.ActiveTexture(GLenum(GL_TEXTURE0 + stage));
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    g_TextureUnits.bound[stage] = 0;
    g_TextureUnits.stage[stage] = nullptr;
  }
  g_TextureUnits.active = 0;
}

// Makes no GL call. It fills the mirror with values no real binding has, so that each unit is
// selected and bound anew at its next use.
void GR_Texture_ForgetUnits() {
  g_TextureUnits.active = -1;
  for (GLuint& bound : g_TextureUnits.bound) bound = GLuint(-1);
  for (GPUTexture*& t : g_TextureUnits.stage) t = nullptr;
}

void Graphics::MarkStageDirty() {
  if (g_TextureUnits.active >= 0 && g_TextureUnits.active < kTextureStages) g_TextureUnits.rebind[g_TextureUnits.active] = 1;
}

namespace {

// Binds and records a texture on a stage; a null texture binds name 0. The entry in stage must be
// set before ApplySamplerState, which finds its texture there.
void BindOnStage(int stage, GPUTexture* t) {
  GR_Texture_ActivateUnit(stage);
  ++g_TextureSwaps;
  g_GL.BindTexture(GL_TEXTURE_2D, t ? t->id : 0);
  g_TextureUnits.bound[stage] = t ? t->id : 0;
  g_TextureUnits.stage[stage] = t;
  Graphics::ApplySamplerState();
}

// GL leaves the result undefined when a texture is sampled while it is being drawn to, so
// SetTexture asks this first. It compares the framebuffer and the three colour attachments, and
// skips zero names because an empty attachment would match a texture that has none.
bool IsCurrentTarget(const GPUTexture* t) {
  const RenderTargetEntry* e = Graphics::CurrentRenderTarget();
  if (!e || Graphics::RenderTargetDepth() == 0) return false;
  if (t->framebuffer && e->framebuffer == t->framebuffer) return true;
  for (int i = 0; i < 3; ++i)
    if (t->id && e->colour[i] == t->id) return true;
  return false;
}

}  // namespace

// Puts a texture on a stage, uploading it if needed. The cheap path is a mirror that already
// matches, where at most the sampler values are sent.
void Graphics::SetTexture(int stage, GPUTexture* texture) {
  // Recorded before the early returns, so the state manager knows the request even if nothing is
  // bound.
  g_RenderStateManager.SetBoundTexture(stage, texture);
  if (unsigned(stage) >= kTextureStages || !g_GLES2) return;
  GPUTexture* wanted = texture ? texture : g_WhiteTexture;
  // Both the object and its GL name must match: an upload on this unit changes bound while stage
  // still names the old texture.
  if (!g_ForceTextureRebind && g_TextureUnits.stage[stage] == wanted && wanted && wanted->id &&
      g_TextureUnits.bound[stage] == wanted->id) {
    // The binding is right, but some sampler state changed since this texture's values were last
    // sent.
    if (wanted->samplerStamp != g_SamplerChangeCounter) {
      GR_Texture_ActivateUnit(stage);
      ApplySamplerState();
    }
    return;
  }
  if (!g_TexturesReady) return;
  GR_Texture_ActivateUnit(stage);
  if (texture) {
    if (IsCurrentTarget(texture)) {
      KV_LOG("Trying to set texture that is also bound as surface2 - bailing...%p\n", static_cast<void*>(texture));
      // The unit keeps its previous binding.
      return;
    }
    const int32_t mode = g_RenderStateManager.GetAppliedSamplerState(stage, SS_MIPENABLE);
    if (NeedsUpload(texture, mode)) {
      // Deletes the old GL texture first and takes back an image that lives on the GPU, which the
      // upload then uses as its source.
      FlushTexture(texture);
      UploadTexture(texture, false, mode);
      // Uploads bind on the current unit, so the wanted stage is selected again before the bind.
      GR_Texture_ActivateUnit(stage);
    }
    BindOnStage(stage, texture);
    return;
  }
  if (g_WhiteTexture && !g_WhiteTexture->id) {
    // Mode -1 builds no mip levels, and false keeps UploadTexture from binding the white texture
    // first.
    UploadTexture(g_WhiteTexture, false, -1);
    GR_Texture_ActivateUnit(stage);
  }
  BindOnStage(stage, g_WhiteTexture);
}

void Graphics::SetSamplerStage(int stage) {
  if (!g_GLES2 || unsigned(stage) >= kTextureStages) return;
  GR_Texture_ActivateUnit(stage);
  if (g_TextureUnits.stage[stage]) ApplySamplerState();
}

void GR_Texture_SamplerChanged(int stage) {
  if (unsigned(stage) >= kTextureStages) return;
  GR_Texture_ActivateUnit(stage);
  GPUTexture* t = g_TextureUnits.stage[stage];
  // TexParameter calls change whatever is bound in GL. If an upload has left another texture on
  // the unit, sending now would alter that one.
  if (t && t->id && g_TextureUnits.bound[stage] == t->id) Graphics::ApplySamplerState();
}

// Sends all sampler values again, even unchanged ones. ApplySamplerState works on the texture
// recorded for the stage, so the given texture should already be set there.
void GR_Texture_ApplySamplers(int stage, GPUTexture* texture) {
  GR_Texture_ActivateUnit(stage);
  if (texture) texture->force = 1, texture->samplerStamp = uint32_t(-1);
  Graphics::ApplySamplerState();
}

// Sends the stage's sampler states to the texture on the current unit. In ES 2 these values belong
// to the texture object, so what was last sent is kept in the GPUTexture and only differences go
// out, unless force is set.
void Graphics::ApplySamplerState() {
  const int stage = CurrentUnit();
  GPUTexture* t = g_TextureUnits.stage[stage];
  if (!t && g_GLES2) t = g_WhiteTexture;
  // Equal stamps mean no sampler state has changed since this texture was last served.
  if (!t || t->samplerStamp == g_SamplerChangeCounter) return;
  const RenderStateManager& m = g_RenderStateManager;
  // States 0..8 as last sent (the table is written before the change is announced); the mip
  // switch from the manager.
  auto state = [&](int s) {
    return s < kSamplerStatesPerStage - 1 ? g_SamplerStateTable[s][stage] : m.GetAppliedSamplerState(stage, s);
  };
  int32_t wrapU = state(SS_ADDRESSU), wrapV = state(SS_ADDRESSV);
  // ES 2 treats a texture whose sides are not powers of two as incomplete unless it clamps to the
  // edge, and it would then sample as black.
  if (t->flags & kTexNotPow2) wrapU = wrapV = 1;
  const bool mipmapped = (t->flags & kTexHasMips) != 0;
  const int32_t mag = state(SS_MAGFILTER), min = state(SS_MINFILTER), mip = state(SS_MIPFILTER);
  if (t->force || mag != t->magFilter) g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, mag == 1 ? GL_LINEAR : GL_NEAREST);
  if (mipmapped) {
    static const GLenum kMin[9] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST,
                                   GL_NEAREST_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,
                                   GL_NEAREST_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR,  GL_LINEAR_MIPMAP_LINEAR};
    if (t->force || min != t->minFilter || mip != t->mipFilter) {
      // Rows are the mip filter, columns the min filter: min 1 and mip 2 give 1 + 6 = 7,
      // GL_LINEAR_MIPMAP_LINEAR. A min filter of 2 picks the same entries as 1.
      const int index = std::clamp(min, 0, 2) + 3 * std::clamp(mip, 0, 2);
      g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(kMin[index]));
    }
    if (g_Caps.anisotropic) {
      GLfloat deviceMax = 1.0f;
      g_GL.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &deviceMax);
      // Anisotropy applies only with mip filter 2 and is limited to the device's maximum.
      // Otherwise 1 is sent, which switches it off.
      const int32_t aniso = mip == 2 ? std::min<int32_t>(state(SS_MAXANISO), int32_t(deviceMax)) : 1;
      if (t->force || aniso != t->maxAniso) g_GL.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, GLfloat(aniso));
      t->maxAniso = aniso;
    }
    if (g_Caps.es3Formats[0]) {
      float minLod, maxLod;
      // The state table holds integers, and these two are the bit patterns of floats, so they are
      // copied bit for bit instead of converted.
      const int32_t a = state(SS_MINMIP), b = state(SS_MAXMIP);
      memcpy(&minLod, &a, 4);
      memcpy(&maxLod, &b, 4);
      if (t->force || minLod != t->minLod) g_GL.TexParameterf(GL_TEXTURE_2D, kGL_TEXTURE_MIN_LOD, minLod);
      if (t->force || maxLod != t->maxLod) g_GL.TexParameterf(GL_TEXTURE_2D, kGL_TEXTURE_MAX_LOD, maxLod);
      t->minLod = minLod, t->maxLod = maxLod;
    }
    if (g_Caps.lodBias) {
      float bias;
      const int32_t word = state(SS_MIPBIAS);
      memcpy(&bias, &word, 4);
      // The limit is kept at 0 or above because std::clamp is undefined when its low bound exceeds
      // its high one. With a limit of 2, a bias of 5 becomes 2.
      const float most = std::max(g_Caps.maxLodBias, 0.0f);
      bias = std::clamp(bias, -most, most);
      if (t->force || bias != t->lodBias) g_GL.TexParameterf(GL_TEXTURE_2D, kGL_TEXTURE_LOD_BIAS, bias);
      t->lodBias = bias;
    }
  } else if (t->force || min != t->minFilter || t->mipFilter != -2) {
    // A texture without a full mip chain is incomplete under a mipmap filter, so a plain one is
    // sent.
    g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min == 1 ? GL_LINEAR : GL_NEAREST);
  }
  if (t->force || wrapU != t->wrapS) g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrapU == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  if (t->force || wrapV != t->wrapT) g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrapV == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT);
  // The value -2 is no mip filter; it records that a plain min filter was sent, so the mipmap
  // filter goes out once the texture gains a chain.
  t->magFilter = mag, t->minFilter = min, t->mipFilter = mipmapped ? mip : -2;
  t->wrapS = wrapU, t->wrapT = wrapV;
  t->force = 0;
  t->samplerStamp = g_SamplerChangeCounter;
}

// ---- creation --------------------------------------------------------------------------------

GPUTexture* Graphics::CreateGPUTexture(int32_t w, int32_t h, int32_t mipLevels, int32_t f, int32_t format,
                                       const uint8_t* astc) {
  // Makes one of four kinds by the flags f: compressed ASTC, depth, render target or, with none of
  // them, plain pixels in memory. The first three get their GL objects here.
  auto* t = new GPUTexture;
  t->format = format;
  // A size of 0 or less still returns a linked texture, without pixels or GL objects, so callers
  // get no null and FreeTexture works as usual.
  if (w <= 0 || h <= 0) {
    t->width = t->height = 0;
    t->mipLevels = 0;
    Link(t);
    return t;
  }
  const int32_t requestedW = w, requestedH = h;
  // Devices without free texture sizes get the side limited and, above 2048, halved once: 4096
  // becomes 2048. The texture may therefore be smaller than asked for.
  if (!g_Caps.npot) {
    w = ClampTextureSize(w), h = ClampTextureSize(h);
    if (w > 2048) w /= 2;
    if (h > 2048) h /= 2;
  }
  t->width = w, t->height = h, t->mipLevels = mipLevels;
  ResetSamplerCache(t);
  Link(t);
  if (f & kCreateASTC) {
    // No length is passed along, so it is worked out from the ASTC header. The caller must supply
    // at least that many bytes.
    t->id = astc ? UploadASTC(t, astc, int64_t(16) + ASTCLevelSize(astc)) : NewGLTexture();
    return t;
  }
  if (f & kCreateDepth) {
    t->flags = kTexDepth;
    // A texture is preferred for depth, and the packed format holds the stencil too. Where neither
    // is available, a renderbuffer is used.
    if (g_Caps.packedDepthStencil || g_Caps.depthTexture) {
      t->id = NewGLTexture();
      if (g_Caps.packedDepthStencil)
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(kGL_DEPTH_STENCIL), w, h, 0, kGL_DEPTH_STENCIL, kGL_UNSIGNED_INT_24_8, nullptr);
      else
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
      BindForUpload(0);
    } else {
      g_GL.GenRenderbuffers(1, &t->depthBuffer);
      g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->depthBuffer);
      g_GL.RenderbufferStorage(GL_RENDERBUFFER, g_Caps.depth24 ? GL_DEPTH_COMPONENT24_OES : GL_DEPTH_COMPONENT16,
                               requestedW, requestedH);
    }
    // Needed only without the packed format, which already contains the stencil.
    if (!g_Caps.packedDepthStencil && g_Caps.stencil8) {
      g_GL.GenRenderbuffers(1, &t->stencilBuffer);
      g_GL.BindRenderbuffer(GL_RENDERBUFFER, t->stencilBuffer);
      g_GL.RenderbufferStorage(GL_RENDERBUFFER, GL_STENCIL_INDEX8, w, h);
    }
    return t;
  }
  if (f & kCreateRenderTarget) {
    GLint internal;
    GLenum glFormat, type;
    // The result is ignored on purpose of the fallback: a format the device lacks becomes an RGBA8
    // target.
    FormatTriple(format, &internal, &glFormat, &type);
    t->id = NewGLTexture();
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, glFormat, type, nullptr);
    if (!IsPow2(w) || !IsPow2(h)) t->flags |= kTexNotPow2;
    CreateTexture(t, w, h);
    return t;
  }
  // The memory is not cleared and no GL texture exists yet. CopySurface fills and uploads it, or
  // the first SetTexture uploads it.
  t->ownedPixels = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(w) * size_t(h) * size_t(GR_Texture_FormatBytesPerPixel(format))));
  t->pixels = t->ownedPixels;
  return t;
}

// Makes a texture with storage into a render target: gives it a framebuffer, clears it to
// transparent black and restores the engine's viewport, scissor box and framebuffer. Without a GL
// texture it does nothing.
void CreateTexture(GPUTexture* t, int32_t w, int32_t h) {
  if (!t->id) return;
  BindForUpload(t->id);
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The four parameters above bypassed the sampler cache, so everything must be sent again at the
  // next use.
  t->force = 1, t->samplerStamp = uint32_t(-1);
  GLuint fb = 0;
  g_GL.GenFramebuffers(1, &fb);
  t->framebuffer = fb;
  t->attachedEpoch = 0;
  Graphics::BindFramebuffer(fb);
  g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->id, 0);
  g_GL.Viewport(0, 0, w, h);
  g_GL.Scissor(0, 0, w, h);
  g_GL.ClearColor(0, 0, 0, 0);
  g_GL.ClearDepthf(1.0f);
  // The scissor box also limits clears, so the test is off while the new storage, whose contents
  // are undefined, is cleared as a whole.
  g_GL.Disable(GL_SCISSOR_TEST);
  g_GL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  g_GL.Enable(GL_SCISSOR_TEST);
  g_GL.Viewport(g_Viewport.x, g_Viewport.y, g_Viewport.w, g_Viewport.h);
  g_GL.Scissor(g_ScissorRect.x, g_ScissorRect.y, g_ScissorRect.w, g_ScissorRect.h);
  GR_D3D_ForgetGLSwitches();  // the box just sent is not the one the engine last sent
  const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    KV_LOG("CreateTexture(): Ooops frame buffer Kaput(1) 0x%04x (%d)\n", unsigned(status), int(status));
  Graphics::BindFramebuffer(Graphics::CurrentFramebuffer());
}

// Makes an RGBA8 texture and uploads it at once, because CopySurface sends a texture that has no
// GL object. rgba must hold width * height * 4 bytes; where the texture was made smaller, the
// image is cropped, not scaled.
GPUTexture* GR_GPUTexture_Create(int32_t width, int32_t height, const uint8_t* rgba) {
  if (width < 1 || height < 1) return nullptr;
  GPUTexture* t = Graphics::CreateGPUTexture(width, height, 1, 0, 6, nullptr);
  Graphics::CopySurface(t, width, height, rgba, width * height * 4, 6);
  return t;
}

// Keeps the pointer to the encoded bytes without copying, so they must stay valid as long as the
// texture. FreeTexture frees them unless OwnedData rules them out. Nothing is decoded yet: the
// header gives size and format, and the first use does the upload.
GPUTexture* Graphics::CreateTextureFromImageData(const uint8_t* data, int32_t size, int32_t format, bool scalable,
                                                 int32_t* width, int32_t* height) {
  auto* t = new GPUTexture;
  t->format = format;
  t->data = data;
  t->dataSize = size;
  t->flags = scalable ? 0 : kTexNotScalable;
  ResetSamplerCache(t);
  Link(t);
  ReadTextureHeader(t);
  if (width) *width = t->width;
  if (height) *height = t->height;
  return t;
}

GPUTexture* Graphics::CreateTextureFromPixels(const uint8_t* data, int32_t size, int32_t width, int32_t height,
                                              int32_t format, int32_t flags, int32_t* outWidth, int32_t* outHeight) {
  int32_t w = width, h = height;
  if (!g_Caps.npot) w = ClampTextureSize(w), h = ClampTextureSize(h);
  GPUTexture* t = CreateGPUTexture(width, height, 0, flags, format, data);
  // ASTC data has been uploaded by CreateGPUTexture already, and CopySurface handles rows of
  // pixels, not blocks.
  if (!(flags & kCreateASTC)) CopySurface(t, width, height, data, size, format);
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
  return t;
}

// Starts a texture that is filled in bands through WriteTextureRows and closed with
// EndTextureRows. Either the rows go straight to GL storage, or they gather in memory and are
// uploaded at the end.
GPUTexture* Graphics::CreateTextureForRows(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !g_TextureImagesOnGPU) {
    GPUTexture* t = CreateGPUTexture(width, height, 0, 0, 6, nullptr);
    // Cleared so that rows the caller does not write stay transparent.
    if (t->ownedPixels) memset(t->ownedPixels, 0, size_t(t->width) * size_t(t->height) * 4);
    return t;
  }
  auto* t = new GPUTexture;
  t->format = 6;
  t->width = width, t->height = height;
  t->flags = kTexImageOnGPU;
  ResetSamplerCache(t);
  Link(t);
  UploadTexture(t, true, -1);  // the image's storage, its rows to come
  return t;
}

void Graphics::WriteTextureRows(GPUTexture* t, int32_t y, int32_t rows, const uint8_t* pixels) {
  // Bands that do not fit are dropped whole, not clipped. The sum is made in 64 bits so that a
  // huge y cannot wrap past the test.
  if (!t || !pixels || rows <= 0 || y < 0 || int64_t(y) + rows > t->height || t->width <= 0) return;
  const size_t rowBytes = size_t(t->width) * 4;
  // A copy in memory takes the rows and GL is left alone; EndTextureRows uploads it.
  if (t->pixels) {
    memcpy(t->pixels + size_t(y) * rowBytes, pixels, size_t(rows) * rowBytes);
    return;
  }
  if (!t->id) return;
  if (g_GLES2) BindWhiteTexture();
  BindForUpload(t->id);
  g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, 0, y, t->width, rows, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Finishes the route through memory. Textures whose rows went straight to GL have no pixels here
// and are left as they are.
void Graphics::EndTextureRows(GPUTexture* t) {
  if (!t || !t->pixels || t->id) return;
  FlushTexture(t);
  UploadTexture(t, true, -1);
}

// Returns a new block of w * h * 4 bytes that the caller must free, or null. Parts of the
// rectangle outside the texture are 0. Pixels in memory are preferred, and these are read as 4
// bytes each.
uint8_t* Graphics::ReadTextureImage(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  // At most 2^29 pixels, which keeps the block at 2 GiB or less.
  if (!t || w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 29)) return nullptr;
  const uint8_t* image = t->pixels;
  if (!image && !((t->flags & kTexImageOnGPU) && t->id)) return nullptr;
  auto* out = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(w) * size_t(h) * 4));
  if (!image) {
    if (!ReadGLTexture(t, x, y, w, h, out)) {
      KV_FREE(out);
      return nullptr;
    }
    return out;
  }
  memset(out, 0, size_t(w) * size_t(h) * 4);
  const int32_t left = std::max(x, 0), right = int32_t(std::min<int64_t>(int64_t(x) + w, t->width));
  for (int32_t r = 0; r < h && left < right; ++r) {
    const int64_t sy = int64_t(y) + r;
    if (sy < 0 || sy >= t->height) continue;
    memcpy(out + (size_t(r) * size_t(w) + size_t(left - x)) * 4, image + (size_t(sy) * size_t(t->width) + size_t(left)) * 4,
           size_t(right - left) * 4);
  }
  return out;
}

// Ends a texture's life. References from the batch, the state manager and the units go first, then
// the GL objects and the memory, and the object last.
void Graphics::FreeTexture(GPUTexture* t) {
  if (!t) return;
  // Draws already queued may still use this texture, so they are sent while it exists.
  GR_Batch_Flush();
  g_RenderStateManager.ForgetTexture(t);
  for (int s = 0; s < kTextureStages; ++s)
    if (g_TextureUnits.stage[s] == t) g_TextureUnits.stage[s] = nullptr, g_TextureUnits.rebind[s] = 1;
  if (t->flags & kTexResident) {
    t->flags &= ~kTexResident;
    if (g_TextureDebugLevel != 0) LogTextureFlushed(t);
    UpdateGroupStatus(t);
  }
  DeleteGLObjects(t);
  if (OwnedData(t)) KV_FREE(const_cast<uint8_t*>(t->data));
  KV_FREE(t->ownedPixels);
  Unlink(t);
  if (t == g_WhiteTexture) g_WhiteTexture = nullptr;
  delete t;
}

// Drops the GL side but keeps the texture and its source, so that a later bind can upload it
// again.
void Graphics::FlushTexture(GPUTexture* t) {
  if (!t) return;
  if (t->flags & kTexResident) {
    t->flags &= ~kTexResident;
    if (g_TextureDebugLevel != 0) LogTextureFlushed(t);
    UpdateGroupStatus(t);
  }
  // The chain goes with the GL texture. If the flag stayed, mode 0 would ask for another upload
  // every time.
  t->flags &= ~kTexHasMips;
  // Must come before DeleteGLObjects, as the GL texture may hold the only copy of the image.
  TakeImageBack(t);
  if (t->id)
    for (int s = 0; s < kTextureStages; ++s)
      if (g_TextureUnits.stage[s] == t) g_TextureUnits.stage[s] = nullptr;
  DeleteGLObjects(t);
  t->force = 1;
  t->samplerStamp = uint32_t(-1);
}

// ---- upload ---------------------------------------------------------------------------------

GLuint Graphics::UploadTexture(GPUTexture* t, bool rebindFirst, int32_t mode, const uint8_t* pixels, int32_t width,
                               int32_t height) {
  // Makes the GL texture from the first source present: without encoded data, the pixels in memory
  // or empty storage; with it, the caller's decoded pixels, or else the bytes decoded here. An
  // existing GL texture should be flushed first.
  if (!t) return 0;
  // The white texture is excluded because BindWhiteTexture may itself upload it through this
  // method.
  if (rebindFirst && g_GLES2 && t != g_WhiteTexture) BindWhiteTexture();
  GLint internal;
  GLenum glFormat, type;
  FormatTriple(t->format, &internal, &glFormat, &type);
  const bool wasResident = (t->flags & kTexResident) != 0;
  GLuint result = 0;
  if (!t->data) {
    t->id = result = NewGLTexture();
    if (t->pixels) {
      g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, glFormat, type, t->pixels);
      // GenerateMipmaps averages 4 bytes a pixel, so only format 6 can have levels built.
      if (t->format == 6) {
        t->flags |= kTexFromPixels;
        MaybeMipmaps(t, mode, t->pixels);
      }
    } else if (t->flags & kTexImageOnGPU) {
      // Storage for rows written after (WriteTextureRows).
      g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, glFormat, type, nullptr);
      t->flags |= kTexFromPixels;
    } else {
      // With neither pixels nor an image on the GPU, the texture is a render target, so its
      // framebuffer is made again as well.
      g_GL.TexImage2D(GL_TEXTURE_2D, 0, internal, t->width, t->height, 0, glFormat, type, nullptr);
      CreateTexture(t, t->width, t->height);
    }
  } else if (pixels) {
    // The pixels are RGBA8 whatever the encoded source was, so size and format follow them.
    t->width = width, t->height = height;
    t->id = result = NewGLTexture();
    t->format = 6;
    g_GL.TexImage2D(GL_TEXTURE_2D, 0, DefaultInternal(), width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    t->flags |= kTexFromPixels;
    MaybeMipmaps(t, mode, pixels);
  } else {
    const uint8_t* d = t->data;
    const int64_t size = t->dataSize;
    int32_t w = 0, h = 0;
    switch (Image_Identify(d, size)) {
      case ImageKind::Raw: {
        // Raw header: width at byte 4, height at 8, and the word at 12 is 1 for pixels of 2 bytes.
        // The pixels start at 16. A 64 x 32 image of 4 bytes a pixel needs 8192 bytes after the
        // header.
        w = size >= 16 ? int32_t(ReadU32(d + 4)) : 0, h = size >= 16 ? int32_t(ReadU32(d + 8)) : 0;
        const bool rgba4 = size >= 16 && ReadU32(d + 12) == 1;
        const int64_t need = int64_t(w) * h * (rgba4 ? 2 : 4);
        if (w <= 0 || h <= 0 || need > size - 16) {
          KV_LOG("RAW image holds %lld bytes, its header needs %lld\n", (long long)(size - 16), (long long)need);
          break;
        }
        t->width = w, t->height = h;
        t->id = result = NewGLTexture();
        if (rgba4) {
          t->format = 11;
          g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, d + 16);
        } else {
          t->format = 6;
          g_GL.TexImage2D(GL_TEXTURE_2D, 0, DefaultInternal(), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, d + 16);
          t->flags |= kTexFromPixels;
          MaybeMipmaps(t, mode, d + 16);
        }
        break;
      }
      case ImageKind::PNG: {
        // True means the row decoder dealt with the image; a result of 0 then is a failure it has
        // already logged.
        if (LoadRows(t, ImageKind::PNG, d, size, mode, &result)) {
          if (!result) return 0;
          break;
        }
        uint8_t* p = ReadPNGFile(d, uint32_t(size), &w, &h, !(t->flags & kTexNotScalable));
        if (!p) {
          KV_LOG("LoadTextureFromPNG :: a PNG error occured");
          return 0;
        }
        result = LoadDecoded(t, mode, p, w, h, ReleasePNG);
        break;
      }
      case ImageKind::QOIF: {
        uint8_t* p = ReadQOIF(d, uint32_t(size), &w, &h);
        if (!p) {
          KV_LOG("LoadTextureFromQOIF :: a QOIF error occured");
          return 0;
        }
        result = LoadDecoded(t, mode, p, w, h, FreeQOIF);
        break;
      }
      case ImageKind::GIF: {
        uint8_t* p = ReadGIF(d, uint32_t(size), &w, &h, true);
        if (!p) {
          KV_LOG("LoadTextureFromGIF :: a GIF error occured");
          return 0;
        }
        result = LoadDecoded(t, mode, p, w, h, FreeGIF);
        break;
      }
      case ImageKind::JPEG: {
        if (LoadRows(t, ImageKind::JPEG, d, size, mode, &result)) {
          if (!result) return 0;
          break;
        }
        uint8_t* p = ReadJPEG(d, uint32_t(size), &w, &h);
        if (!p) {
          KV_LOG("LoadTextureFromJPEG :: a JPEG error occured");
          return 0;
        }
        result = LoadDecoded(t, mode, p, w, h, FreeJPEG);
        break;
      }
      case ImageKind::DDS: {
        int32_t mips = 0, format = 6, bx = 4, by = 4;
        int64_t payloadSize = 0;
        uint8_t* payload = nullptr;
        // The payload is copied only if the header passes. A failure returns GLuint(-1) here,
        // unlike the 0 of the other decoders, and leaves t->id unset.
        if (!DDS_GetInfoChecked(d, size, &w, &h, &mips, &format, &bx, &by) ||
            !(payload = DDS_CopyPayload(d, size, &payloadSize))) {
          KV_LOG("LoadTextureFromDDS: error occurred reading from DDS data");
          return GLuint(-1);
        }
        t->id = result = NewGLTexture();
        // ASTC always (its block size from the header); DXT5 and BC7 blocks when the context
        // takes them, 4 x 4 pixels in 16 bytes. Without the extension the page stays empty.
        GLenum internalFormat = 0;
        if (format == 17) internalFormat = ASTCFormat(bx, by);
        else if (format == 5 && g_Caps.s3tc) internalFormat = kGL_COMPRESSED_RGBA_S3TC_DXT5, bx = by = 4;
        else if (format == 16 && g_Caps.bptc) internalFormat = kGL_COMPRESSED_RGBA_BPTC_UNORM, bx = by = 4;
        else KV_LOG("LoadTextureFromDDS: this context cannot upload DDS format %d\n", format);
        int64_t at = 0;
        int32_t lw = w, lh = h;
        for (int32_t level = 0; level < std::max(mips, 1) && internalFormat; ++level) {
          // The size comes from whole blocks: 256 x 256 in 4 x 4 blocks is 64 * 64 * 16 = 65536
          // bytes, and the next level, 128 x 128, is 16384.
          const int64_t levelSize = CeilDiv(lw, bx) * CeilDiv(lh, by) * 16;
          if (levelSize <= 0 || levelSize > payloadSize - at) break;  // the chain is cut: stop there
          g_GL.CompressedTexImage2D(GL_TEXTURE_2D, level, internalFormat, lw, lh, 0, GLsizei(levelSize), payload + at);
          at += levelSize;
          lw = int32_t(CeilDiv(lw, 2)), lh = int32_t(CeilDiv(lh, 2));
        }
        // GL has copied the levels during the calls, so the payload can go.
        DDS_FreePayload(payload);
        break;
      }
      case ImageKind::ASTC:
        t->id = result = UploadASTC(t, d, size);
        t->width = int32_t(ReadU24(d + 7)), t->height = int32_t(ReadU24(d + 10));
        t->format = 6;
        break;
      case ImageKind::PVR: {
        h = int32_t(ReadU32(d + 4)), w = int32_t(ReadU32(d + 8));
        // This PVR header is 52 bytes, with the height before the width. At 4 bits a pixel, 512 x
        // 512 needs 131072 bytes.
        const int64_t need = int64_t(w) * h / 2;
        if (w <= 0 || h <= 0 || need > size - 52) {
          KV_LOG("PVR image holds %lld bytes, its header needs %lld\n", (long long)(size - 52), (long long)need);
          break;
        }
        t->width = w, t->height = h, t->format = 6;
        t->id = result = NewGLTexture();
        g_GL.CompressedTexImage2D(GL_TEXTURE_2D, 0, GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, w, h, 0, GLsizei(need), d + 52);
        break;
      }
      default: KV_LOG("FAILED: Unknown texture format. %08x\n", size >= 4 ? ReadU32(d) : 0u); break;
    }
  }
  // Group status and log change only when the texture becomes resident, not when it already was.
  if (t->id && !wasResident) {
    t->flags |= kTexResident;
    if (g_TextureDebugLevel != 0) LogTextureUnpacked(t);
    UpdateGroupStatus(t);
  }
  if (!IsPow2(t->width) || !IsPow2(t->height)) t->flags |= kTexNotPow2;
  // The new GL texture has GL's default parameters, so what was sent to the old one no longer
  // counts.
  t->force = 1;
  t->samplerStamp = uint32_t(-1);
  // Last, because the upload and the mip levels read the copy in memory that this may free.
  LetImageGo(t);
  return result;
}

// Uploads ahead of drawing, with the mip mode of stage 0, so that the first SetTexture does not
// have to decode.
void Graphics::PrepareTexture(GPUTexture* t) {
  if (!t) return;
  const int32_t mode = g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE);
  if (NeedsUpload(t, mode)) {
    FlushTexture(t);
    UploadTexture(t, true, mode);
  }
}

// As PrepareTexture, but with RGBA8 pixels decoded by the caller, who keeps ownership. They are
// used only for a texture that has encoded data; others upload from their own source.
void Graphics::PrepareTextureFromData(GPUTexture* t, const uint8_t* pixels, int32_t width, int32_t height) {
  if (!t || !pixels) return;
  const int32_t mode = g_RenderStateManager.GetSamplerState(0, SS_MIPENABLE);
  if (NeedsUpload(t, mode)) {
    FlushTexture(t);
    UploadTexture(t, true, mode, pixels, width, height);
  }
}

// Builds the levels below level 0 on the CPU by averaging 2 x 2 pixels, and sends each to the
// texture bound on the current unit. t itself is only marked as having mips. A 5 x 3 image gives 2
// x 1 and then 1 x 1.
void Graphics::GenerateMipmaps(GPUTexture* t, int32_t width, int32_t height, int32_t, const uint8_t* pixels) {
  if (!pixels || width < 1 || height < 1 || (width == 1 && height == 1)) return;
  const int32_t hw = std::max(width / 2, 1), hh = std::max(height / 2, 1);
  // Two blocks the size of level 1, the largest one built, take turns as source and target.
  auto* a = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(hw) * size_t(hh) * 4));
  auto* b = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(hw) * size_t(hh) * 4));
  const uint8_t* src = pixels;
  uint8_t* dst = a;
  int32_t w = width, h = height, level = 0;
  while (w > 1 || h > 1) {
    const int32_t nw = std::max(w / 2, 1), nh = std::max(h / 2, 1);
    if (w > 1 && h > 1) {
      for (int32_t y = 0; y < nh; ++y) {
        // Each output row reads rows 2y and 2y + 1. With an odd side the last row or column is
        // left out: width 5 gives 2 pixels, from columns 0 to 3.
        const uint8_t* r0 = src + size_t(2 * y) * size_t(w) * 4;
        const uint8_t* r1 = r0 + size_t(w) * 4;
        uint8_t* o = dst + size_t(y) * size_t(nw) * 4;
        for (int32_t x = 0; x < nw; ++x, o += 4, r0 += 8, r1 += 8)
          for (int k = 0; k < 4; ++k) o[k] = uint8_t((r0[k] + r0[k + 4] + r1[k] + r1[k + 4]) >> 2);
      }
    } else {
      // One side is 1: neighbours along the other side are averaged.
      const int32_t n = nw * nh;
      // The pixels lie one after another in memory for a single row and a single column alike, so
      // one loop serves both. For 4 x 1, output pixel 1 averages pixels 2 and 3.
      for (int32_t i = 0; i < n; ++i)
        for (int k = 0; k < 4; ++k) dst[i * 4 + k] = uint8_t((src[i * 8 + k] + src[i * 8 + 4 + k]) >> 1);
    }
    g_GL.TexImage2D(GL_TEXTURE_2D, ++level, DefaultInternal(), nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    src = dst;
    // The first level reads the caller's image and writes a; after that the blocks swap, so a
    // level is not written over its own source.
    dst = dst == a ? b : a;
    w = nw, h = nh;
  }
  t->flags |= kTexHasMips;
  KV_FREE(a);
  KV_FREE(b);
}

// ---- pixels ----------------------------------------------------------------------------------

bool Graphics::CopySurface(GPUTexture* t, int32_t w, int32_t h, const uint8_t* source, int32_t size, int32_t format) {
  // Nothing to copy counts as success. Otherwise the image goes to the top left corner, cropped to
  // the texture, with the source's rows w pixels apart.
  if (!t || t->width == 0 || t->height == 0 || w == 0 || h == 0) return true;
  if (format != t->format) {
    KV_LOG("Graphics::CopySurface - source buffer does not match format of destination texture\n");
    return false;
  }
  const int32_t bpp = GR_Texture_FormatBytesPerPixel(format);
  const int32_t rows = std::min(t->height, h);
  // Only the rows that are copied must be there: a 10 x 6 source of 4 bytes a pixel for a texture
  // 4 rows high needs 10 * 4 * 4 = 160 bytes.
  if (w < 0 || h < 0 || !source || int64_t(size) < int64_t(w) * bpp * rows) {
    KV_LOG("Graphics::CopySurface - source buffer does not have enough data for specified width/height\n");
    return false;
  }
  if (!t->pixels) {
    t->ownedPixels = static_cast<uint8_t*>(KV_ALLOC(size_t(t->width) * size_t(t->height) * size_t(bpp)));
    t->pixels = t->ownedPixels;
  }
  // A source smaller than the texture would leave old pixels around it, so the whole copy is
  // cleared first.
  if (w < t->width || h < t->height) memset(t->pixels, 0, size_t(t->width) * size_t(t->height) * size_t(bpp));
  const size_t rowBytes = size_t(std::min(t->width, w)) * size_t(bpp);
  for (int32_t r = 0; r < rows; ++r)
    memcpy(t->pixels + size_t(r) * size_t(t->width) * size_t(bpp), source + size_t(r) * size_t(w) * size_t(bpp), rowBytes);
  // A texture that already has a GL object changes in memory only; UpdateTextureRegion sends the
  // changed part.
  if (!t->id) {
    FlushTexture(t);
    UploadTexture(t, true, -1);
  }
  return true;
}

// Sends a rectangle of the pixels in memory to level 0 of the GL texture, clipped to the texture.
// False means there are no pixels in memory.
bool Graphics::UpdateTextureRegion(GPUTexture* t, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!t || !t->pixels) return false;
  // Nothing needs sending yet: the first upload takes all the pixels.
  if (!t->id) return true;
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  if (x0 >= t->width || y0 >= t->height || int64_t(x) + w < 0 || int64_t(y) + h < 0) return true;
  // The width is counted from the clipped start: x = -3 and w = 10 give x0 = 0 and cw = 7.
  const int32_t cw = int32_t(std::min<int64_t>(int64_t(x) + w, t->width) - x0);
  const int32_t ch = int32_t(std::min<int64_t>(int64_t(y) + h, t->height) - y0);
  if (cw <= 0 || ch <= 0) return true;
  GLint internal;
  GLenum glFormat, type;
  FormatTriple(t->format, &internal, &glFormat, &type);
  const int32_t bpp = GR_Texture_FormatBytesPerPixel(t->format);
  // ES 2 cannot skip from row to row in a wider image, so the rectangle is first packed into a
  // block of its own.
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(size_t(cw) * size_t(ch) * size_t(bpp)));
  for (int32_t r = 0; r < ch; ++r)
    memcpy(block + size_t(r) * cw * bpp, t->pixels + (size_t(y0 + r) * t->width + x0) * bpp, size_t(cw) * bpp);
  if (g_GLES2) BindWhiteTexture();
  BindForUpload(t->id);
  g_GL.TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, cw, ch, glFormat, type, block);
  KV_FREE(block);
  return true;
}

// Returns the image's pixels, with one flag set if a decoder made them. The flag tells the caller
// which decoder's free function applies; with no flag set, the pointer belongs to the texture or
// its data and must not be freed.
uint8_t* Graphics::DecodeTexturePixels(GPUTexture* t, bool* fromPNG, bool* fromQOIF, bool* fromGIF, bool* fromJPEG) {
  *fromPNG = *fromQOIF = *fromGIF = *fromJPEG = false;
  if (!t) return nullptr;
  if (!t->data) return t->pixels;
  const uint8_t* d = t->data;
  const int64_t size = t->dataSize;
  int32_t w, h;
  uint8_t* p = nullptr;
  switch (Image_Identify(d, size)) {
    case ImageKind::Raw:
      // Pixels of 2 bytes are not handed out, since callers could not tell them from RGBA8.
      if (size >= 16 && ReadU32(d + 12) == 1) return nullptr;
      return size >= 16 && int64_t(ReadU32(d + 4)) * ReadU32(d + 8) * 4 <= size - 16 ? const_cast<uint8_t*>(d + 16) : nullptr;
    // The false asks for the image unscaled, whatever the texture's own flag says.
    case ImageKind::PNG: *fromPNG = (p = ReadPNGFile(d, uint32_t(size), &w, &h, false)) != nullptr; return p;
    case ImageKind::QOIF: *fromQOIF = (p = ReadQOIF(d, uint32_t(size), &w, &h)) != nullptr; return p;
    case ImageKind::GIF: *fromGIF = (p = ReadGIF(d, uint32_t(size), &w, &h, true)) != nullptr; return p;
    case ImageKind::JPEG: *fromJPEG = (p = ReadJPEG(d, uint32_t(size), &w, &h)) != nullptr; return p;
    case ImageKind::PVR: return nullptr;
    default: KV_LOG("FAILED\n"); return nullptr;
  }
}

// Fills in size and format from the encoded header without decoding pixels. Where a header cannot
// be read, the size stays as it was.
void Graphics::ReadTextureHeader(GPUTexture* t) {
  const uint8_t* d = t->data;
  const int64_t size = t->dataSize;
  int32_t w = 0, h = 0;
  switch (Image_Identify(d, size)) {
    case ImageKind::Raw:
      if (size < 16) return;
      t->width = int32_t(ReadU32(d + 4)), t->height = int32_t(ReadU32(d + 8));
      // The format set here is the one UploadTexture chooses for the same header word.
      t->format = ReadU32(d + 12) == 1 ? 11 : 6;
      return;
    case ImageKind::GIF:
      if (GetGIFInfo(d, uint32_t(size), &w, &h)) t->width = w, t->height = h;
      t->format = 6;
      return;
    case ImageKind::PNG:
      if (PNG_ProbeTextureInfo(d, uint32_t(size), &w, &h)) t->width = w, t->height = h;
      t->format = 6;
      return;
    case ImageKind::QOIF:
      if (size >= 8) GetQOIFInfo(d, &t->width, &t->height);
      t->format = 6;
      return;
    case ImageKind::JPEG:
      if (GetJPEGInfo(d, uint32_t(size), &w, &h)) t->width = w, t->height = h;
      t->format = 6;
      return;
    case ImageKind::DDS: {
      int32_t mips = 0, format = 6;
      if (!DDS_GetInfoChecked(d, size, &w, &h, &mips, &format, nullptr, nullptr)) return;
      t->width = w, t->height = h;
      t->mipLevels = std::max(mips, 1);
      // Marks a chain stored in the file, which keeps mode 1 from building levels over it.
      if (mips > 1) t->flags |= kTexOwnMips;
      t->format = format;
      return;
    }
    case ImageKind::ASTC:
      if (size < 16) return;
      t->width = int32_t(ReadU24(d + 7)), t->height = int32_t(ReadU24(d + 10));
      t->format = 6;
      return;
    case ImageKind::PVR:
      t->width = int32_t(ReadU32(d + 8)), t->height = int32_t(ReadU32(d + 4));
      t->format = 6;
      return;
    default: return;
  }
}

// ---- the white texture -------------------------------------------------------------------------

void Graphics::CreateWhiteTexture() {
  // Frees an earlier white texture, so this may be called again.
  FreeWhiteTexture();
  // 16 pixels a side, or the device's limit if that is smaller and sizes are restricted. The
  // buffer below is large enough for both.
  const int32_t side = (g_MaxTextureSize > 0 && g_MaxTextureSize <= 15 && !g_Caps.npot) ? g_MaxTextureSize : 16;
  g_WhiteTexture = CreateGPUTexture(side, side, 1, 0, 6, nullptr);
  uint8_t white[16 * 16 * 4];
  memset(white, 0xFF, sizeof white);
  // The new texture has no GL object, so this also uploads it.
  CopySurface(g_WhiteTexture, std::min(side, 16), std::min(side, 16), white, int32_t(sizeof white), 6);
}

void Graphics::FreeWhiteTexture() {
  if (!g_WhiteTexture) return;
  GPUTexture* t = g_WhiteTexture;
  // Cleared before the call, so that code reached from FreeTexture no longer finds a texture that
  // is being destroyed.
  g_WhiteTexture = nullptr;
  FreeTexture(t);
}

// Puts the white texture on the current unit. Uploads call it before they bind their own texture,
// so that stage no longer names the texture that was there and the next SetTexture binds again.
void Graphics::BindWhiteTexture() {
  if (!g_GLES2 || !g_WhiteTexture) return;
  const int unit = CurrentUnit();
  if (g_TextureUnits.stage[unit] != g_WhiteTexture) ++g_TextureSwaps;
  // Passing false avoids a call back into this method.
  if (!g_WhiteTexture->id) UploadTexture(g_WhiteTexture, false, -1);
  GR_Texture_ActivateUnit(unit);
  // Bound without asking the mirror, unlike in SetTexture.
  g_GL.BindTexture(GL_TEXTURE_2D, g_WhiteTexture->id);
  g_TextureUnits.bound[unit] = g_WhiteTexture->id;
  g_TextureUnits.stage[unit] = g_WhiteTexture;
  ApplySamplerState();
}
