// The render-state requests and the vertex batcher against baselines in the same run: 10^6
// requests of states already requested against a raw compare-and-store on an array; 100,000
// format-24 quads a frame through GR_Batch_AllocVerts against a loop filling a vector reserved
// once. GL is replaced by counters, so the figures are the engine's own work and the GL calls
// it would make.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GLApi.h"
#include "graphics/GPUTexture.h"
#include "graphics/RenderState.h"

namespace {

// Fills the GL table with counting stubs, then times the render-state manager and the batcher
// beside plain loops doing the same work. The benchmarks share process-wide state: the stubs,
// g_GLCalls, g_RenderStateManager, g_Batch and g_GLES2, so each engine benchmark installs the
// stubs and flushes the state manager before its timed loop. This constant's initialiser starts
// the memory manager during static initialisation, before any benchmark can run.
const bool g_poolsOn = (MemoryManager::Init(), true);

// Every GL entry point counts its calls and does nothing.
uint64_t g_GLCalls = 0;
template <class F>
struct Counting;
// Matches a function pointer type and takes it apart, so Call gets exactly the signature of the
// entry it replaces. Entries with the same signature share one Call and one counter.
template <class R, class... A>
struct Counting<R (*)(A...)> {
  static R Call(A...) {
    ++g_GLCalls;
    // A stub with a result returns a value-initialised one, 0 for a number or null for a pointer.
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
void CountGLCalls() {
// The list macro applies this to each entry point. Only the name is used: decltype reads the
// signature from the GLApi member itself, so the stub's type cannot drift from the table's.
#define KV_GL_COUNT(name, ret, params) g_GL.name = &Counting<decltype(GLApi::name)>::Call;
  KV_GL_ENTRY_POINTS(KV_GL_COUNT)
#undef KV_GL_COUNT
}

constexpr int kRequests = 1'000'000;

void BM_RequestRequestedStates(benchmark::State& state) {
  CountGLCalls();
  RenderStateManager& m = g_RenderStateManager;
  // Flushed before the values are read and the counter is cleared, so GL calls made here stay out
  // of gl_calls.
  m.Flush();
  int32_t values[kRenderStates];
  for (int s = 0; s < kRenderStates; ++s) values[s] = m.GetRenderState(s);
  g_GLCalls = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const int s = i % kRenderStates;
      m.SetRenderState(s, values[s]);
    }
    benchmark::DoNotOptimize(m.AnyDirty());
  }
  // Elapsed time divided by requests, held in seconds: an iteration of 2 ms gives 2 ms / 1,000,000
  // = 2e-9, or 2 ns.
  state.counters["ns_per_request"] =
      benchmark::Counter(double(kRequests), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["dirty"] = double(m.AnyDirty() != 0);
  state.counters["gl_calls"] = double(g_GLCalls);
}
BENCHMARK(BM_RequestRequestedStates)->Unit(benchmark::kMillisecond);

void BM_RequestBaseline(benchmark::State& state) {
  int32_t applied[kRenderStates] = {}, values[kRenderStates] = {};
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const int s = i % kRenderStates;
      // Makes the compiler assume the array may have changed, so the comparison is done on every
      // pass. Both arrays hold zeros, so the store is never reached, and without this the loop
      // could be removed.
      benchmark::DoNotOptimize(applied);
      if (applied[s] != values[s]) applied[s] = values[s];
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_request"] =
      benchmark::Counter(double(kRequests), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestBaseline)->Unit(benchmark::kMillisecond);

constexpr int kQuads = 100'000;

// Two triangles without indices, so the corners (x + 8, y) and (x, y + 8) on the shared diagonal
// appear twice. v must have room for six vertices.
void WriteQuad(VertexPosColourUV* v, float x, float y) {
  const VertexPosColourUV corners[6] = {{x, y, 0, 0xFFFFFFFFu, 0, 0},          {x + 8, y, 0, 0xFFFFFFFFu, 1, 0},
                                        {x, y + 8, 0, 0xFFFFFFFFu, 0, 1},      {x + 8, y, 0, 0xFFFFFFFFu, 1, 0},
                                        {x + 8, y + 8, 0, 0xFFFFFFFFu, 1, 1},  {x, y + 8, 0, 0xFFFFFFFFu, 0, 1}};
  for (int k = 0; k < 6; ++k) v[k] = corners[k];
}

void BM_BatchQuads(benchmark::State& state) {
  CountGLCalls();
  g_GLES2 = 1;
  GPUTexture page{1, 1024, 1024, g_SamplerChangeCounter};
  g_RenderStateManager.Flush();
  uint64_t frames = 0, draws = 0, growths = 0;
  size_t bytes = g_Batch.bytes;
  for (auto _ : state) {
    const uint32_t before = g_Batch.batchesDrawn;
    for (int q = 0; q < kQuads; ++q) {
      auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, &page, 24, 6));
      // Lays the quads out 1,024 to a row, one unit apart: quad 2,050 gets x = 2050 & 1023 = 2 and
      // y = 2050 >> 10 = 2.
      WriteQuad(v, float(q & 1023), float(q >> 10));
    }
    // Flushed inside the timed loop, so a frame's cost includes its drawing and the difference
    // below covers that frame's batches alone.
    GR_Batch_Flush();
    draws += g_Batch.batchesDrawn - before;
    if (frames > 0 && g_Batch.bytes != bytes) ++growths;  // after the first frame nothing grows
    bytes = g_Batch.bytes;
    ++frames;
  }
  state.counters["ns_per_quad"] =
      benchmark::Counter(double(kQuads), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["draws_per_frame"] = double(draws) / double(frames);
  state.counters["growths_after_first_frame"] = double(growths);
  g_GLES2 = 0;
}
BENCHMARK(BM_BatchQuads)->Unit(benchmark::kMillisecond);

void BM_QuadsBaseline(benchmark::State& state) {
  std::vector<VertexPosColourUV> vertices;
  vertices.reserve(size_t(kQuads) * 6);
  for (auto _ : state) {
    vertices.clear();
    for (int q = 0; q < kQuads; ++q) {
      // Stays within the capacity reserved above, which clear() keeps, so no frame reallocates.
      vertices.resize(vertices.size() + 6);
      WriteQuad(&vertices[vertices.size() - 6], float(q & 1023), float(q >> 10));
    }
    benchmark::DoNotOptimize(vertices.data());
  }
  state.counters["ns_per_quad"] =
      benchmark::Counter(double(kQuads), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_QuadsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
