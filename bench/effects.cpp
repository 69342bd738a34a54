// Layer effects against their hand-made equivalents in the same run:
// - a frame of 10 layers, each under a single-layer filter (layer drawn into a pooled surface,
//   composited back through the filter's shader), against the same 10 layers drawn unfiltered
//   plus 10 surface copies made by hand (target set, layer drawn, target reset, surface drawn
//   through the shader); the count of pooled surfaces made after the first frame is reported;
// - 10^5 fx_set_parameter / fx_get_parameter pairs through the built-ins against 10^5 pairs of
//   struct member writes and reads.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <cstring>
#include <vector>

#include "assets/Function_Resource.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/EffectsManager.h"
#include "graphics/FXManager.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/Primitive.h"
#include "graphics/RenderTarget.h"
#include "graphics/Shader.h"
#include "graphics/Surface.h"
#include "instance/Event.h"
#include "kvb/GameBuilder.h"
#include "platform/GLContext.h"
#include "room/Camera.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"

namespace {

constexpr int kLayers = 10;
constexpr int kPairs = 100'000;
constexpr int kSize = 512;

const char kVertex[] =
    "attribute vec4 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "uniform mat4 kv_Matrices[5];\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_Position = kv_Matrices[4] * in_Position; v_uv = in_TextureCoord; }\n";
const char kFragment[] =
    "precision mediump float;\n"
    "uniform sampler2D kv_BaseTexture;\n"
    "uniform float g_Amount;\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_FragColor = texture2D(kv_BaseTexture, v_uv).bgra * g_Amount; }\n";
constexpr const char* kDescription = R"({"name":"bench_fx","type":"filter","parameters":[
    {"name":"g_Amount","type":"float","elements":1,"default":1.0}]})";

// Holds what the benchmarks share. ready turns true only after the last set-up step, so a false
// value means that shader or info may still be null, and the two drawing benchmarks test it first.
struct World {
  GLuint framebuffer = 0, texture = 0;
  std::vector<uint8_t> file;
  Shader* shader = nullptr;
  EffectInfo* info = nullptr;
  bool ready = false;
};

// Set-up runs once, on the first call, in the static's initialiser. Memory, VM, variable tables
// and effect built-ins come before the first early return, so the two parameter benchmarks can run
// on a machine with no GL context.
World& TheWorld() {
  static World w = [] {
    World w;
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Code_Variable_InitTables(0, 0, 0);
    RegisterResource_Effects();
    GLContext* context = GLContext::Headless();
    if (!context || !context->MakeCurrent()) return w;
    glGenTextures(1, &w.texture);
    glBindTexture(GL_TEXTURE_2D, w.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &w.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, w.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, w.texture, 0);
    g_GLES2 = 1;
    g_DisplayWidth = g_DisplayHeight = kSize;
    if (!GR_D3D_InitDevice(nullptr, kSize, kSize, 0)) return w;
    Graphics::SetFramebuffer(w.framebuffer, kSize, kSize, 6);
    GR_Surface_Install();
    GR_D3D_SetViewport(0, 0, kSize, kSize);
    GR_D3D_SetView2D(0, 0, kSize, kSize, 0);
    kvb::GameBuilder b;
    kvb::ShaderRecord r;
    r.name = "bench_fx_shader";
    r.vertex = kVertex;
    r.fragment = kFragment;
    r.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    b.shaders = {r};
    // The loader is handed pointers into this image. It is a member of the static World, so the
    // bytes stay in place after set-up; moving the vector out of the lambda keeps its buffer.
    w.file = b.Build();
    for (const kvb::ChunkPlace& c : b.LastLayout().chunks)
      if (c.tag == "SHDR" && !Shader_LoadChunk(w.file.data() + c.payload, c.length, w.file.data(), w.file.size()))
        return w;
    w.shader = Shader_Get(Shader_Find("bench_fx_shader"));
    if (!w.shader || w.shader->error) return w;
    w.info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
    memset(w.info, 0, sizeof(EffectInfo));
    EffectInfo_Parse(w.info, kDescription);
    g_CurrentEventType = 8, g_CurrentEventNumber = 0;  // layers are drawn in the Draw event
    w.ready = true;
    return w;
  }();
  return w;
}

// One layer's content: a few rectangles.
void DrawLayerContent(int layer) {
  GR_SetDrawColour(0x0000FF + 0x1000 * uint32_t(layer));
  for (int k = 0; k < 8; ++k) {
    // Squares of 30 on a grid of 40 do not overlap, and the last one, k = 7 on layer 9, spans 296
    // to 326 by 376 to 406, inside the 512 surface.
    const float x = float(16 + 40 * k), y = float(16 + 40 * layer);
    GR_Draw_Rectangle(false, x, y, x + 30, y + 30);
  }
}

void BM_TenSingleLayerFiltersAFrame(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) return state.SkipWithError("no GL context or shader");
  std::vector<FilterHost*> hosts;
  for (int i = 0; i < kLayers; ++i) {
    FilterHost* h = FilterHost::Create(w.shader, w.info);
    // The vector holds plain pointers, which the collector does not look through, so each host is
    // rooted until the loop is over.
    GC_AddRoot(h);
    h->AddInt("kvAffectsSingleLayerOnly", 1, 0);
    h->AddReal("g_Amount", 1.0, 0);
    hosts.push_back(h);
  }
  const int32_t target = GR_Surface_Create(kSize, kSize, -1, 6);
  int32_t afterFirstFrame = -1, made = 0;
  for (auto _ : state) {
    GR_Surface_SetTarget(0, target, -1);
    GR_Draw_Clear(0xFF000000u);
    for (int i = 0; i < kLayers; ++i) {
      FilterHost::LayerBegin(hosts[size_t(i)]);
      DrawLayerContent(i);
      FilterHost::LayerEnd(hosts[size_t(i)]);
    }
    GR_Surface_ResetTarget();
    g_EffectsManager.Step(nullptr);
    // GL may return before the work is done; waiting here puts the drawing itself into the
    // measured time.
    glFinish();
    // The pool is counted at the end of the first frame and compared after every frame, so a pool
    // that stands at 1 throughout reports 0. The base is taken again on each call of this
    // function, when surfaces from an earlier call may already be pooled.
    if (afterFirstFrame < 0) afterFirstFrame = g_EffectsManager.TempSurfaceCount();
    made = g_EffectsManager.TempSurfaceCount() - afterFirstFrame;
  }
  state.counters["surfaces_made_after_frame_one"] = double(made);
  state.counters["pooled_surfaces"] = double(g_EffectsManager.TempSurfaceCount());
  for (FilterHost* h : hosts) GC_RemoveRoot(h);
  GR_Surface_Free(target, false);
}
BENCHMARK(BM_TenSingleLayerFiltersAFrame)->Unit(benchmark::kMillisecond);

void BM_TenLayersUnfilteredPlusTenHandMadeCopies(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ready) return state.SkipWithError("no GL context or shader");
  const int32_t target = GR_Surface_Create(kSize, kSize, -1, 6);
  const int32_t copy = GR_Surface_Create(kSize, kSize, -1, 6);
  for (auto _ : state) {
    GR_Surface_SetTarget(0, target, -1);
    GR_Draw_Clear(0xFF000000u);
    for (int i = 0; i < kLayers; ++i) DrawLayerContent(i);
    for (int i = 0; i < kLayers; ++i) {
      // The target pairs nest: this one sits inside the frame's own, and its reset has to bring
      // target back before the copy is drawn.
      GR_Surface_SetTarget(0, copy, -1);
      // One surface serves all ten layers, so without this clear the earlier layers would show
      // through in the later copies.
      GR_Draw_ClearAlpha(0, 0.0);
      DrawLayerContent(i);
      GR_Surface_ResetTarget();
      Shader_SetPending(w.shader);
      Shader_ApplyPending();
      GR_Surface_DrawSimple(copy, 0, 0);
      // The batched quad has to go out while the shader is still applied; setting the null shader
      // first would draw it without the effect.
      GR_Batch_Flush();
      // Without this the next layer's rectangles would be drawn through the shader too.
      Shader_SetPending(nullptr);
      Shader_ApplyPending();
    }
    GR_Surface_ResetTarget();
    glFinish();
  }
  GR_Surface_Free(copy, false);
  GR_Surface_Free(target, false);
}
BENCHMARK(BM_TenLayersUnfilteredPlusTenHandMadeCopies)->Unit(benchmark::kMillisecond);

RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

BuiltinFunction* Builtin(const char* name) {
  int32_t index = -1;
  Function_Find(name, &index);
  return index >= 0 && index < 100000 ? &g_pBuiltinFunctions[index] : nullptr;
}

void BM_FxSetGetParameterPairs(benchmark::State& state) {
  TheWorld();
  BuiltinFunction* set = Builtin("fx_set_parameter");
  BuiltinFunction* get = Builtin("fx_get_parameter");
  if (!set || !get) return state.SkipWithError("no fx built-ins");
  // World's info stays null when GL set-up fails, so this benchmark parses its own copy and frees
  // it at the end.
  EffectInfo* info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
  memset(info, 0, sizeof(EffectInfo));
  EffectInfo_Parse(info, kDescription);
  RValue host = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  JS_ConstructStruct(host, nullptr, nullptr, 0, nullptr);
  GC_AddRoot(host.pObj);
  auto* fx = new FXObject(host.pObj, info);
  GC_AddRoot(fx);
  RValue args[3] = {{{.pObj = fx}, 0, VALUE_OBJECT}, {{.v64 = 0}, 0, VALUE_UNDEFINED}, Num(0)};
  RValue_SetString(&args[1], "g_Amount");
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      args[2].val = double(i);
      // The routines are called straight from the table, so the bench itself records which
      // built-in is running; the two stores are part of the measured pair.
      g_pCurrentBuiltin = set;
      set->routine(result, nullptr, nullptr, 3, args);
      g_pCurrentBuiltin = get;
      get->routine(result, nullptr, nullptr, 2, args);
      sum += result.val;
    }
  }
  benchmark::DoNotOptimize(sum);
  // The rate is pairs per second and kInvert turns it into seconds per pair: 10 ms for a pass of
  // 100,000 pairs gives 1e-7, that is 100 ns.
  state.counters["ns_per_pair"] =
      benchmark::Counter(double(kPairs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  RValue_Free(&args[1]);
  GC_RemoveRoot(fx);
  GC_RemoveRoot(host.pObj);
  EffectInfo_Free(info);
}
BENCHMARK(BM_FxSetGetParameterPairs)->Unit(benchmark::kMillisecond);

// Each pair looks the member up by name twice, once to write and once to read, with no built-in
// call between; the counter is worked out as in the benchmark above, so the two figures compare
// directly.
void BM_StructMemberWriteReadPairs(benchmark::State& state) {
  TheWorld();
  RValue host = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  JS_ConstructStruct(host, nullptr, nullptr, 0, nullptr);
  GC_AddRoot(host.pObj);
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPairs; ++i) {
      const RValue v = Num(double(i));
      // The first write creates the member and later ones find it, which is also why the read
      // below can use FindMember's result without a null test.
      COPY_RValue(host.pObj->FindOrAllocMember("g_Amount"), &v);
      sum += host.pObj->FindMember("g_Amount")->val;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ns_per_pair"] =
      benchmark::Counter(double(kPairs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  GC_RemoveRoot(host.pObj);
}
BENCHMARK(BM_StructMemberWriteReadPairs)->Unit(benchmark::kMillisecond);

}  // namespace

