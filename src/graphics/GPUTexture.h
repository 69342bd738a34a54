// The GPU side of a texture as the renderer binds it, and the binder that keeps each texture
// unit's binding in step with what GL holds. The texture table and uploads build on this.
#pragma once
#include <cstdint>

#include "graphics/GLApi.h"

struct GPUTexture {
  GLuint id = 0;
  int32_t width = 0, height = 0;
  // The sampler-change counter when this texture's sampling parameters were last set.
  uint32_t samplerStamp = 0;
};

constexpr int kTextureStages = 8;

namespace Graphics {
// Binds the texture (null: none) on a stage 0..7 and records it with the render-state manager.
void SetTexture(int stage, GPUTexture* texture);
}  // namespace Graphics

// The texture unit GL has active (0..7) and the texture name bound on each unit, as last set.
struct TextureUnitCache {
  int32_t active = 0;
  GLuint bound[kTextureStages] = {};
};
extern TextureUnitCache g_TextureUnits;
// Makes unit `stage` the active one when it is not already.
void GR_Texture_ActivateUnit(int stage);
// Forgets what the units hold and sends unit 0 active with nothing bound on any unit.
void GR_Texture_ResetUnits();
// Forgets what the units hold without sending anything: the next binding of each is sent.
void GR_Texture_ForgetUnits();
// A sampler state of `stage` changed: the unit becomes active and the texture bound there takes
// the stage's sampling parameters.
void GR_Texture_SamplerChanged(int stage);
// The stage's sampling parameters (filters, addressing) sent to the texture bound on it.
void GR_Texture_ApplySamplers(int stage, GPUTexture* texture);

// The 1 x 1 opaque white texture of untextured drawing, made once by the device set-up.
extern GPUTexture* g_WhiteTexture;
void GR_Texture_CreateWhite();
void GR_Texture_FreeWhite();
// A texture of the given RGBA pixels (rows top first), or null.
GPUTexture* GR_GPUTexture_Create(int32_t width, int32_t height, const uint8_t* rgba);
void GR_GPUTexture_Free(GPUTexture* texture);
