// Surfaces on the headless context against bare GL in the same run: 10^4 surface_set_target /
// surface_reset_target pairs against 10^4 pairs of glBindFramebuffer and glViewport calls, each
// bind followed by the upload of the matrices a target switch makes when a game shader is
// current (the pairs assert that their switches change the matrices), and
// the read-back of a 1920 x 1080 target (rows turned top first) against one glReadPixels.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <GLES2/gl2.h>

#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "graphics/Surface.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/TextureLookup.h"
#include "platform/GLContext.h"
#include "room/Camera.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

constexpr int kPairs = 10'000;
constexpr int kWidth = 1920, kHeight = 1080;

// The device set up once over an offscreen 1920 x 1080 screen.
struct Screen {
  GLuint framebuffer = 0, texture = 0;
  bool ready = false;
};
Screen& TheScreen() {
  static Screen s = [] {
    Screen s;
    GLContext* context = GLContext::Headless();
    if (!context || !context->MakeCurrent()) return s;
    glGenTextures(1, &s.texture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &s.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.texture, 0);
    g_DisplayWidth = kWidth;
    g_DisplayHeight = kHeight;
    if (!GR_D3D_InitDevice(nullptr, kWidth, kHeight, 0)) return s;
    Graphics::SetFramebuffer(s.framebuffer, kWidth, kHeight, 6);
    GR_Surface_Install();
    s.ready = true;
    return s;
  }();
  return s;
}

void BM_SurfaceSetResetPairs(benchmark::State& state) {
  if (!TheScreen().ready) return state.SkipWithError("no GL context");
  const int32_t surface = GR_Surface_Create(256, 256, -1, 6);
  const uint32_t changes = g_MatrixChangeCounter;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      GR_Surface_SetTarget(0, surface, -1);
      GR_Surface_ResetTarget();
    }
    glFinish();
  }
  // Each switch installs the target's view: at least one matrix change a switch.
  if (g_MatrixChangeCounter - changes < 2u * uint32_t(kPairs) * uint32_t(state.iterations()))
    state.SkipWithError("the pairs did not change the matrices");
  state.counters["ns_per_pair"] =
      benchmark::Counter(double(kPairs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  GR_Surface_Free(surface, true);
}
BENCHMARK(BM_SurfaceSetResetPairs)->Unit(benchmark::kMillisecond);

void BM_BareBindAndViewportPairs(benchmark::State& state) {
  if (!TheScreen().ready) return state.SkipWithError("no GL context");
  const int32_t surface = GR_Surface_Create(256, 256, -1, 6);
  // Made a target once, untimed, the surface's framebuffer holds its depth beside its colour, as
  // it does at every timed switch of the pairs above; bound without it, GL has less to do.
  GR_Surface_SetTarget(0, surface, -1);
  GR_Surface_ResetTarget();
  const GLuint target = GR_Surface_GetGPUTexture(surface)->framebuffer, screen = TheScreen().framebuffer;
  const ShaderProgram* p = GR_Shader_CurrentGameShader();
  const GLint matrices = p ? p->matricesUniform : -1;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      glBindFramebuffer(GL_FRAMEBUFFER, target);
      glViewport(0, 0, 256, 256);
      if (matrices >= 0) glUniformMatrix4fv(matrices, kMatrixSlots, GL_FALSE, &g_Matrices[0].m[0]);
      glBindFramebuffer(GL_FRAMEBUFFER, screen);
      glViewport(0, 0, kWidth, kHeight);
      if (matrices >= 0) glUniformMatrix4fv(matrices, kMatrixSlots, GL_FALSE, &g_Matrices[0].m[0]);
    }
    glFinish();
  }
  state.counters["ns_per_pair"] =
      benchmark::Counter(double(kPairs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  GR_RenderTarget_Bind(screen);
  GR_Surface_Free(surface, true);
}
BENCHMARK(BM_BareBindAndViewportPairs)->Unit(benchmark::kMillisecond);

void BM_ReadRenderTarget1080p(benchmark::State& state) {
  if (!TheScreen().ready) return state.SkipWithError("no GL context");
  for (auto _ : state) {
    int32_t w = kWidth, h = kHeight, format = 0;
    uint8_t* pixels = GR_D3D_ReadRenderTarget(0, 0, &w, &h, &format);
    benchmark::DoNotOptimize(pixels);
    KV_FREE(pixels);
  }
  state.counters["MB"] = double(kWidth) * kHeight * 4 / 1e6;
}
BENCHMARK(BM_ReadRenderTarget1080p)->Unit(benchmark::kMillisecond);

void BM_OneGlReadPixels1080p(benchmark::State& state) {
  if (!TheScreen().ready) return state.SkipWithError("no GL context");
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
  GR_RenderTarget_Bind(TheScreen().framebuffer);
  for (auto _ : state) {
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
  }
  state.counters["MB"] = double(kWidth) * kHeight * 4 / 1e6;
}
BENCHMARK(BM_OneGlReadPixels1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"BM_SurfaceSetResetPairs", "BM_BareBindAndViewportPairs"},
                            {"BM_ReadRenderTarget1080p", "BM_OneGlReadPixels1080p"}});
}
