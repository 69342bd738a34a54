// The OpenGL ES texture object behind every texture page, surface and depth buffer. It holds an
// image as encoded file bytes (uploaded on first use, so pages never drawn cost no GPU memory),
// as a CPU pixel buffer, or only as GL objects (render targets). Binding keeps each texture
// unit's binding in step with GL and sends sampler parameters only when they changed.
#pragma once
#include <cstdint>

#include "graphics/GLApi.h"

// Texture flags.
enum : int32_t {
  kTexNotScalable = 0x2,   // decoders must not halve the image for the texture-scale option
  kTexNotPow2 = 0x4,       // a side is not a power of two: wrap is forced to clamp
  kTexMipsWanted = 0x10,   // a texture page with mip levels
  kTexHasMips = 0x20,      // the GL texture has mipmap levels
  kTexFromPixels = 0x40,   // uploaded from decoded RGBA8 pixels
  kTexResident = 0x80,     // uploaded; cleared by a flush
  kTexKeep = 0x100,        // skipped by draw_texture_flush
  kTexDepth = 0x200,       // a depth buffer
  kTexOwnMips = 0x400,     // the image brings its own mip chain (DDS)
  kTexNeedsClear = 0x800,  // cleared by the surface layer before its first use as a target
  // The image lives in the GL texture alone, with no copy in memory: a flush reads it back first,
  // and the upload after it lets that copy go again.
  kTexImageOnGPU = 0x1000,
};
// Creation flags of Graphics::CreateGPUTexture.
enum : int32_t { kCreateRenderTarget = 0x2, kCreateDepth = 0x4, kCreateASTC = 0x80 };

struct GPUTexture {
  GLuint id = 0;  // GL texture name, 0 for none
  int32_t width = 0, height = 0;
  // The global sampler generation when this texture's sampling parameters were last set.
  uint32_t samplerStamp = uint32_t(-1);
  int32_t format = 6;
  int32_t mipLevels = 0;
  int32_t slot = -1;  // the owning texture page, -1 for none
  int32_t flags = 0;
  GLuint framebuffer = 0, depthBuffer = 0, stencilBuffer = 0;  // 0 for none
  uint8_t* ownedPixels = nullptr;
  uint8_t* pixels = nullptr;
  const uint8_t* data = nullptr;  // encoded image
  int32_t dataSize = 0;
  GPUTexture* next = nullptr;
  // The sampling parameters last sent for this texture (-1: never).
  int32_t magFilter = -1, minFilter = -1, mipFilter = -1, wrapS = -1, wrapT = -1;
  float minLod = -1.0f, maxLod = -1.0f, lodBias = -1.0f;
  int32_t maxAniso = -1;
  uint8_t force = 1;
  // What the render-target code last attached to this texture's framebuffer as its depth and
  // stencil, valid while the deletion count below has not moved since (0: nothing recorded).
  GLuint attachedDepth = 0, attachedDepthBuffer = 0, attachedStencil = 0;
  uint32_t attachedEpoch = 0;
};
// Counts deletions of GL textures and buffers: a framebuffer's recorded attachments are trusted
// only while it stands still, as a deleted name may come back as another object.
extern uint32_t g_GLObjectDeletions;

constexpr int kTextureStages = 8;

// The texture formats 6..15 (rgba8unorm .. rgba32float) and their bytes per pixel.
int32_t GR_Texture_FormatBytesPerPixel(int32_t format);

namespace Graphics {
GPUTexture* CreateGPUTexture(int32_t width, int32_t height, int32_t mipLevels, int32_t flags, int32_t format,
                             const uint8_t* astcData);
// A texture keeping the encoded bytes (not copied); the header is read at once.
GPUTexture* CreateTextureFromImageData(const uint8_t* data, int32_t size, int32_t format, bool scalable,
                                       int32_t* width = nullptr, int32_t* height = nullptr);
GPUTexture* CreateTextureFromPixels(const uint8_t* data, int32_t size, int32_t width, int32_t height, int32_t format,
                                    int32_t flags, int32_t* outWidth = nullptr, int32_t* outHeight = nullptr);
// An RGBA8 texture of width x height whose rows are written after it is made (WriteTextureRows,
// then EndTextureRows), in that order or any other. While g_TextureImagesOnGPU holds it keeps no
// copy of its image in memory (kTexImageOnGPU): each band of rows goes to GL as it is written.
// Otherwise the rows go to its pixel buffer and the whole image to GL at the end, as
// CopySurface does.
GPUTexture* CreateTextureForRows(int32_t width, int32_t height);
void WriteTextureRows(GPUTexture* texture, int32_t y, int32_t rows, const uint8_t* pixels);
void EndTextureRows(GPUTexture* texture);
// The rectangle of the texture's image (RGBA8, rows from the top) in a memory-manager block the
// caller frees, read from its pixel buffer or, for an image that lives on the GPU, from the GL
// texture; pixels outside the image read as 0. Null when there is no image to read.
uint8_t* ReadTextureImage(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
void FreeTexture(GPUTexture* texture);
void FlushTexture(GPUTexture* texture);
void CreateWhiteTexture();
void FreeWhiteTexture();
void BindWhiteTexture();

GLuint UploadTexture(GPUTexture* texture, bool rebindFirst, int32_t mipMode, const uint8_t* pixels = nullptr,
                     int32_t width = 0, int32_t height = 0);
void PrepareTexture(GPUTexture* texture);
void PrepareTextureFromData(GPUTexture* texture, const uint8_t* pixels, int32_t width, int32_t height);
// Binds the texture (null: the white texture) on a stage 0..7 and records it with the
// render-state manager.
void SetTexture(int stage, GPUTexture* texture);
void SetSamplerStage(int stage);
void ApplySamplerState();
void MarkStageDirty();
void GenerateMipmaps(GPUTexture* texture, int32_t width, int32_t height, int32_t bytesPerPixel, const uint8_t* pixels);

bool CopySurface(GPUTexture* texture, int32_t width, int32_t height, const uint8_t* source, int32_t size,
                 int32_t format);
bool UpdateTextureRegion(GPUTexture* texture, int32_t x, int32_t y, int32_t width, int32_t height);
// RGBA8 pixels of the texture's image for CPU use; the flag of the decoder that made a copy is
// set (the caller frees the copy with that decoder's free routine); null when there are none.
uint8_t* DecodeTexturePixels(GPUTexture* texture, bool* fromPNG, bool* fromQOIF, bool* fromGIF, bool* fromJPEG);
void ReadTextureHeader(GPUTexture* texture);
bool GetGLFormat(int32_t format, GLint* internalFormat, GLenum* glFormat, GLenum* type);
int32_t ClampTextureSize(int32_t size);
inline GPUTexture* PreloadTexture(GPUTexture* t) { return t; }
inline GPUTexture* SetTexturePriority(GPUTexture* t) { return t; }
inline GPUTexture* TextureResetHook(GPUTexture* t) { return t; }
}  // namespace Graphics

// Makes the framebuffer of a render-target texture.
void CreateTexture(GPUTexture* texture, int32_t width, int32_t height);

// Back-end state.
struct TextureUnitCache {
  int32_t active = 0;                // the texture unit GL has active (0..7), -1 unknown
  GLuint bound[kTextureStages] = {};  // GL name bound on each unit, as last sent
  GPUTexture* stage[kTextureStages] = {};
  uint8_t rebind[kTextureStages] = {};  // set when a unit's binding changed outside the state manager
};
extern TextureUnitCache g_TextureUnits;
extern GPUTexture* g_WhiteTexture;
extern GPUTexture* g_pTextureList;  // every GPU texture, newest first
extern uint32_t g_TextureSwaps;
extern uint8_t g_ForceTextureRebind;
// Whether encoded bytes lie inside the data file (never freed with a texture); set by its reader.
extern bool (*g_pfnWadContainsPointer)(const void* pointer);
// Set by the device once texture binds may be sent.
extern bool g_TexturesReady;
// Set by the device while its context can read textures back (a real GL context): textures made
// for rows then keep their images on the GPU alone.
extern bool g_TextureImagesOnGPU;

// Makes unit `stage` the active one when it is not already.
void GR_Texture_ActivateUnit(int stage);
// Forgets what the units hold and sends unit 0 active with nothing bound on any unit.
void GR_Texture_ResetUnits();
// Forgets what the units hold without sending anything: the next binding of each is sent.
void GR_Texture_ForgetUnits();
// A sampler state of `stage` changed: the texture bound there takes the stage's parameters.
void GR_Texture_SamplerChanged(int stage);
void GR_Texture_ApplySamplers(int stage, GPUTexture* texture);

// The device's white texture (kept names of the device set-up).
inline void GR_Texture_CreateWhite() { Graphics::CreateWhiteTexture(); }
inline void GR_Texture_FreeWhite() { Graphics::FreeWhiteTexture(); }
// A plain RGBA8 texture of the given pixels (rows top first), uploaded at once; null for no size.
GPUTexture* GR_GPUTexture_Create(int32_t width, int32_t height, const uint8_t* rgba);
inline void GR_GPUTexture_Free(GPUTexture* texture) { Graphics::FreeTexture(texture); }
