#include "platform/MetalPresenter.h"

#include <cstring>

#include "graphics/ShaderManager.h"

namespace {

// GL ES 2 has no BGRA upload in core, so both records hold RGBA: the texture is only ever
// rendered to and sampled, never uploaded from memory.
const InteropFormat kFormats[] = {{kPixelFormatBGRA8, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE},
                                  {kPixelFormatBGRA8sRGB, GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE}};

// The six quad vertices: position (x, y, z, w) and texture coordinate (u, v), padded to 32 bytes.
struct QuadVertex {
  float position[4];
  float texcoord[2];
  float pad[2];
};
const QuadVertex kQuad[6] = {{{-1, -1, 0, 1}, {0, 0}, {}}, {{-1, 1, 0, 1}, {0, 1}, {}}, {{1, -1, 0, 1}, {1, 0}, {}},
                             {{1, -1, 0, 1}, {1, 0}, {}},  {{-1, 1, 0, 1}, {0, 1}, {}}, {{1, 1, 0, 1}, {1, 1}, {}}};
static_assert(sizeof kQuad == 192);

const char* const kVertexShader =
    "attribute vec4 position;\n"
    "attribute vec2 texcoord;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_Position = position; v_texcoord = texcoord; }\n";
// The screen is opaque: where the game cleared or drew with alpha below 1, the frame's
// colour shows as it is, so the drawable (and every screenshot of it) gets alpha 1.
const char* const kFragmentShader =
    "precision mediump float;\n"
    "uniform sampler2D frame;\n"
    "varying vec2 v_texcoord;\n"
    "void main() { gl_FragColor = vec4(texture2D(frame, v_texcoord).rgb, 1.0); }\n";

}  // namespace

BasicMetalRenderer::BasicMetalRenderer(GLContext* context, int colorPixelFormat) : m_context(context) {
  InitInteropTextureCache(colorPixelFormat);
}

BasicMetalRenderer::~BasicMetalRenderer() {
  if (!m_context->MakeCurrent()) return;
  m_context->FinishSwap();
  for (const InteropTexture& t : m_textures) glDeleteTextures(1, &t.glTexture);
  if (!m_vertexBuffer) return;
  glDeleteBuffers(1, &m_vertexBuffer);
  glDeleteProgram(m_program);
}

// The program and the quad are made for the first present: a headless run that takes no
// screenshot never presents, and compiling the program is a good part of a software
// renderer's start-up.
void BasicMetalRenderer::MakeQuadProgram() {
  m_program = GL_BuildProgram(kVertexShader, kFragmentShader, {"position", "texcoord"});
  m_sampler = glGetUniformLocation(m_program, "frame");
  glGenBuffers(1, &m_vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);  // the caller's guard restores the binding
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
}

void BasicMetalRenderer::InitInteropTextureCache(int pixelFormat) {
  m_format = nullptr;
  for (const InteropFormat& f : kFormats)
    if (f.pixelFormat == pixelFormat) m_format = &f;
}

void BasicMetalRenderer::InitInteropTexture(int width, int height) {
  for (const InteropTexture& t : m_textures)
    if (t.width == width && t.height == height) {
      m_current = &t;
      return;
    }
  if (!m_format || width < 1 || height < 1) return;
  InteropTexture t{double(width), double(height), 0};
  GLStateGuard guard;
  glGenTextures(1, &t.glTexture);
  glBindTexture(GL_TEXTURE_2D, t.glTexture);
  glTexImage2D(GL_TEXTURE_2D, 0, m_format->internalFormat, width, height, 0, m_format->format, m_format->type, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  if (m_textures.size() == m_textures.capacity()) m_textures.reserve(m_textures.empty() ? 1 : m_textures.size() * 2);
  m_textures.push_back(t);
  m_current = &m_textures.back();
}

InteropTexture BasicMetalRenderer::GetInteropTexSize() const { return m_current ? *m_current : InteropTexture{}; }

void BasicMetalRenderer::DrawToView(const Drawable& d, std::vector<uint8_t>* capture) {
  if (d.width < 1 || d.height < 1 || !m_current) return;
  // Where swaps are queued, the wait for the last one bounds the frames in flight (to two).
  const bool queued = m_context->QueuesSwaps();
  if (queued) m_context->FinishSwap();
  else m_fences.Begin();
  GLStateGuard guard;  // the engine's context: what it has bound comes back afterwards
  if (!m_vertexBuffer) MakeQuadProgram();
  glBindFramebuffer(GL_FRAMEBUFFER, d.framebuffer);
  glViewport(0, 0, d.width, d.height);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_BLEND);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  // No clear first: the quad covers every pixel of the drawable with blending, depth and
  // stencil off, so the present is one copy (a clear would be a second full-screen pass on a
  // software rasteriser). The quad winds clockwise, which is front-facing for the presenting pass.
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glFrontFace(GL_CW);
  ShaderManager_UseProgram(m_program);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, m_current->glTexture);
  glUniform1i(m_sampler, 0);
  glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(QuadVertex), reinterpret_cast<void*>(offsetof(QuadVertex, texcoord)));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glDisableVertexAttribArray(0);
  glDisableVertexAttribArray(1);
  if (m_overlay) m_overlay->Draw(d);
  if (capture) ReadPixels(d.framebuffer, d.width, d.height, capture);
  m_context->SwapBuffers();
  if (!queued) m_fences.End();
}

void BasicMetalRenderer::SkipPresent() {
  m_fences.Begin();
  m_fences.End();
}

void BasicMetalRenderer::ReadPixels(GLuint framebuffer, int width, int height, std::vector<uint8_t>* rgba) {
  rgba->assign(size_t(width) * height * 4, 0);
  if (width < 1 || height < 1) return;
  std::vector<uint8_t> bottomUp(rgba->size());
  GLStateGuard guard;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  const size_t row = size_t(width) * 4;
  for (int y = 0; y < height; ++y) memcpy(rgba->data() + y * row, bottomUp.data() + (height - 1 - y) * row, row);
}
