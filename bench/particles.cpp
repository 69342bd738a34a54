// The particle engine's hot paths against plain loops in the same run: one update step of
// 100,000 particles (ageing, motion with gravity and wiggles, size, colour and alpha) against the
// same arithmetic over a std::vector; a warm stream (as many born as die each step), whose held
// memory must not grow; and drawing 100,000 shape particles into the vertex batch against writing
// their vertices into a std::vector. GL is replaced by no-ops and textures by a stand-in.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/text/Colour.h"
#include "foundation/text/Random.h"
#include "foundation/threads/MainThread.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GLApi.h"
#include "graphics/GPUTexture.h"
#include "graphics/RenderState.h"
#include "graphics/TextureLookup.h"
#include "particles/Particle.h"

namespace {

constexpr int32_t kParticles = 100000;

template <class F>
struct Quiet;
template <class R, class... A>
struct Quiet<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

GPUTexture g_Page{1, 64, 64, 0};
TexturePage g_PageRecord;
TexturePage* PageOf(int32_t) { return &g_PageRecord; }
int32_t MadeFromPixels(int32_t, int32_t, const void*, int32_t, int32_t, int32_t) { return 0; }
void Freed(int32_t) {}
const TextureBackend kBackend = {nullptr, MadeFromPixels, Freed, nullptr, PageOf, nullptr};

// A type that exercises every per-step field: motion with gravity and wiggles, a shrinking size,
// two colours over the life and three alphas.
int32_t BusyType(int32_t life) {
  const int32_t t = ParticleType_Create();
  ParticleType_Speed(t, 1, 3, -0.001f, 0.5f);
  ParticleType_Direction(t, 0, 360, 0.5f, 10);
  ParticleType_Gravity(t, 0.05f, 270);
  ParticleType_Size(t, 0.5f, 1, -0.0001f, 0.1f);
  ParticleType_Colour2(t, 0x0000FF, 0xFF0000);
  ParticleType_Alpha3(t, 1, 0.5f, 0);
  ParticleType_Life(t, life, life);
  return t;
}

struct World {
  World() {
    MemoryManager::Init();
    MarkMainThread();
#define KV_GL_QUIET(name, ret, params) g_GL.name = &Quiet<decltype(GLApi::name)>::Call;
    KV_GL_ENTRY_POINTS(KV_GL_QUIET)
#undef KV_GL_QUIET
    g_GLES2 = 1;
    g_PageRecord.texture = &g_Page;
    g_pTextureBackend = &kBackend;
    Random_Seed(3);
    Particle_InitShapes();
    g_RenderStateManager.Flush();
  }
};

void Setup() { static World world; }

// A system with kParticles particles of the type in emitter 0 (no room: no layer element).
int32_t Filled(int32_t type) {
  const int32_t s = ParticleSystem_Create(-1, true, -1);
  ParticleSystem_CreateParticles(s, 500, 400, type, kParticles);
  return s;
}

void BM_ParticleUpdate(benchmark::State& state) {
  Setup();
  const int32_t s = Filled(BusyType(1 << 30));
  for (auto _ : state) ParticleSystem_Update(s);
  state.counters["ns_per_particle"] =
      benchmark::Counter(double(state.iterations()) * kParticles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ParticleSystem_Destroy(s);
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMicrosecond);

// The same step over plain records in a vector: no type lookup, no emitter, no spawning.
void BM_ParticleUpdateBaseline(benchmark::State& state) {
  Setup();
  const int32_t type = BusyType(1 << 30);
  const CParticleType t = *ParticleType_Get(type);
  std::vector<CParticle> ps(kParticles);
  for (CParticle& p : ps) Particle_Init(nullptr, type, &p, 500, 400);
  const float k = 3.1415927f / 180;
  for (auto _ : state) {
    for (CParticle& p : ps) {
      if (++p.age >= p.life) p.alive = false;
    }
    for (CParticle& p : ps) {
      p.xprevious = p.x, p.yprevious = p.y;
      p.speed = std::max(0.0f, p.speed + t.speedIncr);
      p.direction += t.dirIncr;
      const float vx = p.speed * std::cos(p.direction * k) + t.gravAmount * std::cos(t.gravDir * k);
      const float vy = -t.gravAmount * std::sin(t.gravDir * k) - p.speed * std::sin(p.direction * k);
      const float a = std::atan2(vy, vx) * 180 / 3.1415927f;
      p.direction = a > 0 ? 360 - a : -a;
      p.speed = std::sqrt(vx * vx + vy * vy);
      float w1 = float((p.age + 3 * p.phase) % 24) / 6;
      w1 = (w1 > 2 ? 4 - w1 : w1) - 1;
      float w2 = float((p.age + 4 * p.phase) % 20) / 5;
      w2 = (w2 > 2 ? 4 - w2 : w2) - 1;
      const float d = (p.direction + w1 * t.dirWiggle) * k, sp = p.speed + w2 * t.speedWiggle;
      p.x = p.xprevious + sp * std::cos(d);
      p.y = p.yprevious - sp * std::sin(d);
    }
    for (CParticle& p : ps) {
      p.xsize = std::max(0.0f, p.xsize + t.sizeIncrX);
      p.ysize = std::max(0.0f, p.ysize + t.sizeIncrY);
      const float f = std::min(1.0f, float(p.age) / float(p.life));
      p.colour = int32_t(Colour_Merge(uint32_t(t.colour[0]), uint32_t(t.colour[1]), f));
      const float u = 2.0f * float(p.age) / float(p.life);
      p.alpha = u < 1 ? t.alpha1 * (1 - u) + t.alpha2 * u : t.alpha2 * (2 - u) + t.alpha3 * (u - 1);
    }
    benchmark::DoNotOptimize(ps.data());
  }
  state.counters["ns_per_particle"] =
      benchmark::Counter(double(state.iterations()) * kParticles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleUpdateBaseline)->Unit(benchmark::kMicrosecond);

// A stream of 1,000 a step with a life of 100 steps: after 100 steps as many are born as die.
// bytes_grown is what the memory manager holds more after the timed steps than before them.
void BM_ParticleWarmStream(benchmark::State& state) {
  Setup();
  const int32_t s = ParticleSystem_Create(-1, true, -1);
  const int32_t e = ParticleEmitter_Create(s);
  ParticleEmitter_Region(s, e, 1, 1, 0, 200, 0, 200);
  ParticleEmitter_Stream(s, e, BusyType(100), 1000);
  for (int k = 0; k < 300; ++k) ParticleSystem_Update(s);
  const uint64_t held = MemoryManager::GetHeldBytes();
  for (auto _ : state) ParticleSystem_Update(s);
  state.counters["bytes_grown"] = double(MemoryManager::GetHeldBytes() - held);
  state.counters["particles"] = ParticleSystem_ParticleCount(s);
  ParticleSystem_Destroy(s);
}
BENCHMARK(BM_ParticleWarmStream)->Unit(benchmark::kMicrosecond);

void BM_ParticleDraw(benchmark::State& state) {
  Setup();
  const int32_t t = ParticleType_Create();
  ParticleType_Shape(t, 1);
  ParticleType_Orientation(t, 0, 360, 0, 0, false);
  const int32_t s = Filled(t);
  for (auto _ : state) {
    ParticleSystem_Draw(s, 0xFFFFFF, 1);
    GR_Batch_Flush();
  }
  state.counters["ns_per_particle"] =
      benchmark::Counter(double(state.iterations()) * kParticles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  ParticleSystem_Destroy(s);
}
BENCHMARK(BM_ParticleDraw)->Unit(benchmark::kMicrosecond);

// The same quads (rotated corners, one colour, texture corners) into a vector reserved once.
void BM_ParticleDrawBaseline(benchmark::State& state) {
  Setup();
  const int32_t t = ParticleType_Create();
  ParticleType_Orientation(t, 0, 360, 0, 0, false);
  std::vector<CParticle> ps(kParticles);
  for (CParticle& p : ps) Particle_Init(nullptr, t, &p, 500, 400);
  std::vector<VertexPosColourUV> out;
  out.reserve(size_t(kParticles) * 6);
  for (auto _ : state) {
    out.clear();
    for (const CParticle& p : ps) {
      const float c = std::cos(p.angle * 0.017453292f), sn = std::sin(p.angle * 0.017453292f);
      const float sx = p.xsize * 32, sy = p.ysize * 32;
      const float dx[4] = {-sx, sx, sx, -sx}, dy[4] = {-sy, -sy, sy, sy};
      const float u[4] = {0, 1, 1, 0}, v[4] = {0, 0, 1, 1};
      const uint32_t colour = Colour_Multiply(uint32_t(p.colour), 0xFFFFFF) | 0xFF000000u;
      for (int k : {0, 1, 2, 2, 3, 0})
        out.push_back({float(int32_t(p.x)) + c * dx[k] + sn * dy[k], float(int32_t(p.y)) - sn * dx[k] + c * dy[k], 0,
                       colour, u[k], v[k]});
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ns_per_particle"] =
      benchmark::Counter(double(state.iterations()) * kParticles, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParticleDrawBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
