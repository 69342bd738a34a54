// Vertex format look-ups and uniform uploads against baselines in the same run: 10^6
// VertexFormat_Find calls over two alternating ids against std::unordered_map::find; 10^5
// shader_set_uniform_f calls through the built-in table against bare glUniform4f calls, both on
// Mesa's headless context with the same program current.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <unordered_map>

#include "foundation/memory/MemoryManager.h"
#include "graphics/Device.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"
#include "graphics/VertexFormat.h"
#include "kvb/GameBuilder.h"
#include "platform/GLContext.h"
#include "vm/Code_Function.h"

namespace {

// Times two pairs of loops, each pair differing mainly in the call it measures. The lookup pair
// sums byteSize over alternating ids. The upload pair shares one ShaderWorld, built on first use,
// whose constructor leaves a selected program, the uniform's handle and location, and the
// built-in's routine; a null routine means setup stopped early, and both loops then skip. This
// initialiser starts the memory manager ahead of the benchmark bodies, which create engine
// objects.
const bool g_poolsOn = (MemoryManager::Init(), true);

constexpr int kFinds = 1'000'000;
constexpr int kUploads = 100'000;

int32_t TwoFormats(int32_t ids[2]) {
  for (int i = 0; i < 2; ++i) {
    auto* f = new VertexFormat();
    f->AddElement(VT_FLOAT3, VU_POSITION, 1);
    f->AddElement(VT_COLOUR, VU_COLOUR, 2);
    ids[i] = VertexFormat_Register(f);
  }
  return ids[0];
}

void BM_VertexFormatFind(benchmark::State& state) {
  static int32_t ids[2];
  // The library may call this function several times with growing iteration counts; the static
  // initialiser registers the formats on the first call only.
  static const int32_t first = TwoFormats(ids);
  (void)first;
  for (auto _ : state) {
    int64_t sum = 0;
    // The low bit of i picks the id, so no two lookups in a row ask for the same one. Both formats
    // must stay registered, since the result is dereferenced at once.
    for (int i = 0; i < kFinds; ++i) sum += VertexFormat_Find(ids[i & 1])->byteSize;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFinds);
}
BENCHMARK(BM_VertexFormatFind);

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<int32_t, VertexFormat*> map;
  VertexFormat a, b;
  a.byteSize = b.byteSize = 16;
  const int32_t ids[2] = {0x1000000, 0x1000001};
  map[ids[0]] = &a;
  map[ids[1]] = &b;
  for (auto _ : state) {
    int64_t sum = 0;
    for (int i = 0; i < kFinds; ++i) sum += map.find(ids[i & 1])->second->byteSize;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFinds);
}
BENCHMARK(BM_UnorderedMapFind);

// One game shader with a vec4 uniform, loaded from a builder-made SHDR chunk and selected.
struct ShaderWorld {
  GLContext* context = nullptr;
  std::vector<uint8_t> file;
  TRoutine setUniformF = nullptr;
  int32_t handle = -1;
  GLint location = -1;

  ShaderWorld() {
    context = GLContext::Headless();
    if (!context || !context->MakeCurrent()) return;
    g_GLES2 = 1;
    if (!GR_D3D_InitDevice(nullptr, 16, 16, 0)) return;
    kvb::GameBuilder b;
    kvb::ShaderRecord r;
    r.name = "sh_bench";
    r.vertex = "attribute vec4 in_Position;\nvoid main() { gl_Position = in_Position; }\n";
    r.fragment = "precision mediump float;\nuniform vec4 u_colour;\nvoid main() { gl_FragColor = u_colour; }\n";
    b.shaders = {r};
    file = b.Build();
    // c.payload is an offset from the start of the built file, so it is added to file.data() to
    // reach the chunk.
    for (const kvb::ChunkPlace& c : b.LastLayout().chunks)
      if (c.tag == "SHDR") Shader_LoadChunk(file.data() + c.payload, c.length, file.data(), file.size());
    Shader_Set(0);
    handle = Shader_GetUniformIndex(Shader_Get(0), "u_colour");
    // The handle is an index into the program's uniform table; glUniform4f needs the GL location
    // held in that entry.
    location = ShaderManager_GetProgram(Shader_Get(0)->program)->uniforms[size_t(handle)].location;
    RegisterFunctions_Shader();
    int32_t index = -1, argCount = 0;
    const char* name = nullptr;
    if (Function_Find("shader_set_uniform_f", &index)) Function_GetByIndex(index, &name, &setUniformF, &argCount);
  }
};
ShaderWorld& World() {
  static ShaderWorld w;
  return w;
}

void BM_ShaderSetUniformF(benchmark::State& state) {
  ShaderWorld& w = World();
  if (!w.setUniformF) return state.SkipWithError("no GL context");
  RValue args[5] = {{{.val = double(w.handle)}, 0, VALUE_REAL}, {{.val = 0.25}, 0, VALUE_REAL},
                    {{.val = 0.5}, 0, VALUE_REAL},             {{.val = 0.75}, 0, VALUE_REAL},
                    {{.val = 1.0}, 0, VALUE_REAL}};
  RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  for (auto _ : state) {
    for (int i = 0; i < kUploads; ++i) {
      // Runs from 0/255 to 255/255 and starts over at i = 256, so the value changes on each call.
      args[1].val = double(i & 255) / 255.0;
      w.setUniformF(result, nullptr, nullptr, 5, args);
    }
    // Keeps the wait for GL's queued work inside the timed region, as the bare loop does.
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kUploads);
}
BENCHMARK(BM_ShaderSetUniformF)->Unit(benchmark::kMillisecond);

void BM_BareGLUniform4f(benchmark::State& state) {
  ShaderWorld& w = World();
  if (!w.setUniformF) return state.SkipWithError("no GL context");
  for (auto _ : state) {
    // glUniform4f writes to the current program, so this relies on the one ShaderWorld selected
    // with Shader_Set(0).
    for (int i = 0; i < kUploads; ++i) glUniform4f(w.location, float(i & 255) / 255.0f, 0.5f, 0.75f, 1.0f);
    glFinish();
  }
  state.SetItemsProcessed(state.iterations() * kUploads);
}
BENCHMARK(BM_BareGLUniform4f)->Unit(benchmark::kMillisecond);

}  // namespace
