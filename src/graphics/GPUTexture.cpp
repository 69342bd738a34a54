#include "graphics/GPUTexture.h"

#include "graphics/Device.h"
#include "graphics/RenderState.h"

TextureUnitCache g_TextureUnits;
GPUTexture* g_WhiteTexture = nullptr;

namespace {

void BindOnUnit(int stage, GLuint id) {
  GR_Texture_ActivateUnit(stage);
  g_GL.BindTexture(GL_TEXTURE_2D, id);
  g_TextureUnits.bound[stage] = id;
}

}  // namespace

void GR_Texture_ActivateUnit(int stage) {
  if (g_TextureUnits.active == stage) return;
  g_GL.ActiveTexture(GLenum(GL_TEXTURE0 + stage));
  g_TextureUnits.active = stage;
}

void GR_Texture_ResetUnits() {
  for (int stage = kTextureStages - 1; stage >= 0; --stage) {
    g_GL.ActiveTexture(GLenum(GL_TEXTURE0 + stage));
    g_GL.BindTexture(GL_TEXTURE_2D, 0);
    g_TextureUnits.bound[stage] = 0;
  }
  g_TextureUnits.active = 0;
}

void GR_Texture_ForgetUnits() {
  g_TextureUnits.active = -1;
  for (GLuint& bound : g_TextureUnits.bound) bound = GLuint(-1);
}

void Graphics::SetTexture(int stage, GPUTexture* texture) {
  if (unsigned(stage) >= kTextureStages) return;
  g_RenderStateManager.SetBoundTexture(stage, texture);
  const GLuint id = texture ? texture->id : 0;
  if (g_TextureUnits.bound[stage] != id) BindOnUnit(stage, id);
  if (texture && texture->samplerStamp != g_SamplerChangeCounter) GR_Texture_ApplySamplers(stage, texture);
}

void GR_Texture_ApplySamplers(int stage, GPUTexture* texture) {
  GR_Texture_ActivateUnit(stage);
  const auto filter = [](int32_t v) { return v ? GL_LINEAR : GL_NEAREST; };
  const auto wrap = [](int32_t v) { return v ? GL_CLAMP_TO_EDGE : GL_REPEAT; };
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter(g_SamplerStateTable[0][stage]));
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter(g_SamplerStateTable[1][stage]));
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(g_SamplerStateTable[2][stage]));
  g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(g_SamplerStateTable[3][stage]));
  texture->samplerStamp = g_SamplerChangeCounter;
}

void GR_Texture_SamplerChanged(int stage) {
  GR_Texture_ActivateUnit(stage);
  GPUTexture* t = g_RenderStateManager.GetBoundTexture(stage);
  if (t && g_TextureUnits.bound[stage] == t->id) GR_Texture_ApplySamplers(stage, t);
}

GPUTexture* GR_GPUTexture_Create(int32_t width, int32_t height, const uint8_t* rgba) {
  if (width < 1 || height < 1) return nullptr;
  GPUTexture* t = new GPUTexture{0, width, height, 0};
  g_GL.GenTextures(1, &t->id);
  const int unit = g_TextureUnits.active >= 0 && g_TextureUnits.active < kTextureStages ? g_TextureUnits.active : 0;
  BindOnUnit(unit, t->id);
  g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  GR_Texture_ApplySamplers(unit, t);
  return t;
}

void GR_GPUTexture_Free(GPUTexture* texture) {
  if (!texture) return;
  g_GL.DeleteTextures(1, &texture->id);
  // GL unbinds a deleted texture from every unit.
  for (GLuint& bound : g_TextureUnits.bound)
    if (bound == texture->id) bound = 0;
  g_RenderStateManager.ForgetTexture(texture);
  delete texture;
}

void GR_Texture_CreateWhite() {
  if (g_WhiteTexture) return;
  const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  g_WhiteTexture = GR_GPUTexture_Create(1, 1, white);
}

void GR_Texture_FreeWhite() {
  GR_GPUTexture_Free(g_WhiteTexture);
  g_WhiteTexture = nullptr;
}
