// Sprite collision and look-up against plain baselines in the same run:
// - the precise sprite-against-sprite test of two 128 x 128 masks whose boxes overlap by half,
//   unrotated and with one sprite at 30 degrees, against a raw loop ANDing the same mask bits
//   over the same overlap. "Full" masks hit at the first sample; "disjoint" masks (a
//   checkerboard against its inverse) never hit, so the whole 64 x 128 overlap is sampled.
// - Sprite_Find over 10,000 names against std::unordered_map<std::string, int>.
// - 100,000 CSprite::Draw calls a frame, half of them outside the view, against a raw loop
//   writing the same quads of the visible half into a reserved vector. GL is replaced by
//   counters, so the batch flushes cost only the engine's own work.
// - The default draw of 100,000 room instances with no Draw event at the same places (the room's
//   element drawer to the sprite's instance draw), plain and at half alpha, against a raw loop
//   writing the same quads from the instances.
// - sprite_add_ext of a 1024 x 1024 PNG: the main thread's time (the call and the build step;
//   decoding and trimming run on job workers) against sprite_add, which decodes on the main
//   thread, and a bare libpng decode of the same file.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"
#include <png.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/JobManager.h"
#include "graphics/AsyncTextureLoad.h"
#include "graphics/Batch.h"
#include "graphics/Bitmap32.h"
#include "graphics/GLApi.h"
#include "graphics/Matrices.h"
#include "graphics/TextureGroups.h"
#include "instance/Instance.h"
#include "io/AsyncRequest.h"
#include "io/LoadSave.h"
#include "room/Layer.h"
#include "room/Room_Draw.h"

namespace {

constexpr int kSize = 128;

// A 128 x 128 run-time sprite with precise masks: full, or a checkerboard (phase 0 or 1).
void MakeSprite(CSprite& s, int pattern) {
  s.Free();
  s.width = s.height = kSize;
  s.num_subimages = s.bitmap_count = 1;
  s.bitmaps = static_cast<CBitmap32**>(KV_ALLOC(sizeof(CBitmap32*)));
  s.bitmaps[0] = new CBitmap32(kSize, kSize, 0xFF000000u);
  if (pattern >= 0)
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if ((x + y) % 2 == pattern) s.bitmaps[0]->Pixels()[y * kSize + x] = 0;
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
}

struct Pair {
  CSprite a, b;
  explicit Pair(bool full) {
    MakeSprite(a, full ? -1 : 0);
    MakeSprite(b, full ? -1 : 1);
  }
};

Pair& Full() {
  static Pair p(true);
  return p;
}
Pair& Disjoint() {
  static Pair p(false);
  return p;
}

void Precise(benchmark::State& state, Pair& p, float angle) {
  // Sprite 1 at (0, 0), sprite 2 at (64, 0): boxes overlap over x 64..128.
  const SpriteBox box1{0, 0, 128, 128}, box2{64, 0, 192, 128};
  for (auto _ : state) {
    bool hit = p.a.PreciseCollisionSprite(0, box1, &p.b, 0, box2, 0, 0, 1, 1, 0, 64, 0, 1, 1, angle);
    benchmark::DoNotOptimize(hit);
  }
}

// The same bits ANDed directly: column x of sprite 1 against column x - 64 of sprite 2.
void RawLoop(benchmark::State& state, Pair& p) {
  const uint8_t* m1 = p.a.GetMaskForFrame(0);
  const uint8_t* m2 = p.b.GetMaskForFrame(0);
  const uint32_t stride = p.a.MaskStride();
  for (auto _ : state) {
    bool hit = false;
    for (int x = 64; x < 128 && !hit; ++x)
      for (int y = 0; y < 128 && !hit; ++y) {
        const int x2 = x - 64;
        hit = (m1[y * stride + (x >> 3)] & (0x80 >> (x & 7))) && (m2[y * stride + (x2 >> 3)] & (0x80 >> (x2 & 7)));
      }
    benchmark::DoNotOptimize(hit);
  }
}

void BM_PreciseFullUnrotated(benchmark::State& s) { Precise(s, Full(), 0); }
void BM_PreciseFullRotated30(benchmark::State& s) { Precise(s, Full(), 30); }
void BM_RawLoopFull(benchmark::State& s) { RawLoop(s, Full()); }
void BM_PreciseDisjointUnrotated(benchmark::State& s) { Precise(s, Disjoint(), 0); }
void BM_PreciseDisjointRotated30(benchmark::State& s) { Precise(s, Disjoint(), 30); }
void BM_RawLoopDisjoint(benchmark::State& s) { RawLoop(s, Disjoint()); }

BENCHMARK(BM_PreciseFullUnrotated);
BENCHMARK(BM_PreciseFullRotated30);
BENCHMARK(BM_RawLoopFull);
BENCHMARK(BM_PreciseDisjointUnrotated);
BENCHMARK(BM_PreciseDisjointRotated30);
BENCHMARK(BM_RawLoopDisjoint);

// ---- Look-up by name ----

constexpr int kNames = 10000;

const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kNames; ++i) out.push_back("spr_asset_" + std::to_string(i * 7919));
    return out;
  }();
  return names;
}

void BM_SpriteFind(benchmark::State& state) {
  Sprite_Init();
  for (const std::string& n : Names()) Sprite_New(n.c_str());
  for (auto _ : state)
    for (const std::string& n : Names()) benchmark::DoNotOptimize(Sprite_Find(n.c_str()));
  state.SetItemsProcessed(state.iterations() * kNames);
  Sprite_Init();
}

void BM_UnorderedMapFind(benchmark::State& state) {
  std::unordered_map<std::string, int> map;
  for (int i = 0; i < kNames; ++i) map.emplace(Names()[size_t(i)], i);
  for (auto _ : state)
    for (const std::string& n : Names()) benchmark::DoNotOptimize(map.find(n));
  state.SetItemsProcessed(state.iterations() * kNames);
}

BENCHMARK(BM_SpriteFind);
BENCHMARK(BM_UnorderedMapFind);

// ---- Drawing ----

template <class F>
struct NoGL;
template <class R, class... A>
struct NoGL<R (*)(A...)> {
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
void ReplaceGL() {
#define KV_GL_NONE(name, ret, params) g_GL.name = &NoGL<decltype(GLApi::name)>::Call;
  KV_GL_ENTRY_POINTS(KV_GL_NONE)
#undef KV_GL_NONE
}

// One resident 64 x 64 page that the draws sample, without a GPU behind it.
TexturePage g_Page;
TexturePage* PageEntry(int32_t t) { return t == 0 ? &g_Page : nullptr; }
int32_t NoTexture(const CBitmap32*) { return -1; }
int32_t NoPixels(int32_t, int32_t, const void*, int32_t, int32_t, int32_t) { return -1; }
void Nothing(int32_t) {}
uint32_t* NoRead(TexturePage*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
const TextureBackend kOnePage = {NoTexture, NoPixels, Nothing, Nothing, PageEntry, NoRead};

constexpr int kDraws = 100000;

struct DrawScene {
  CSprite sprite;
  TexturePageEntry entry{.width = 32, .height = 32, .cropWidth = 32, .cropHeight = 32, .original_width = 32,
                         .original_height = 32, .texture = 0};
  TexturePageEntry* entries[1] = {&entry};
  std::vector<float> xs;
  DrawScene() {
    ReplaceGL();
    g_pTextureBackend = &kOnePage;
    g_Page.width = g_Page.height = 64;
    g_Page.texelWidth = g_Page.texelHeight = 1.0f / 64;
    sprite.width = sprite.height = 32;
    sprite.num_subimages = 1;
    sprite.tpes = entries;
    sprite.cull_radius = Sprite_CullRadius(16, 16, 32, 32);
    sprite.xoffset = sprite.yoffset = 16;
    Matrix_Identity(&g_Matrices[kMatrixWorld]);
    // A 1024 x 768 view: even draws inside, odd ones far to the right.
    const Plane view[6] = {{1, 0, 0, 0},    {-1, 0, 0, 1024}, {0, 1, 0, 0},
                           {0, -1, 0, 768}, {0, 0, 1, 1000},  {0, 0, -1, 1000}};
    GR_D3D_SetFrustum(view);
    for (int i = 0; i < kDraws; ++i) xs.push_back(i % 2 ? 5000.0f + float(i % 97) : float(32 + (i * 37) % 960));
  }
  ~DrawScene() { sprite.tpes = nullptr; }
};

// The vertices the batch drew since `before`: the scene's 50,000 visible quads, 6 a quad.
bool DrewVisibleHalf(uint32_t before) { return g_Batch.frameVertices - before == uint32_t(kDraws / 2) * 6; }

void BM_SpriteDraw100k(benchmark::State& state) {
  DrawScene scene;
  for (auto _ : state) {
    const uint32_t before = g_Batch.frameVertices;
    for (int i = 0; i < kDraws; ++i)
      scene.sprite.Draw(0xFFFFFF, 0, scene.xs[size_t(i)], float(100 + i % 500), 1, 1, 0, 1);
    GR_Batch_Flush();
    if (!DrewVisibleHalf(before)) state.SkipWithError("the draws did not make the visible half's quads");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  g_pTextureBackend = nullptr;
}

// The same quads of the visible half, written straight into a reserved vector.
void BM_RawQuadLoop100k(benchmark::State& state) {
  DrawScene scene;
  std::vector<VertexPosColourUV> out;
  out.reserve(size_t(kDraws) * 6);
  for (auto _ : state) {
    out.clear();
    for (int i = 0; i < kDraws; ++i) {
      const float x = scene.xs[size_t(i)], y = float(100 + i % 500);
      if (x - 23 > 1024) continue;
      const float l = x - 16, t = y - 16, r = l + 32, b = t + 32;
      const VertexPosColourUV q[4] = {{l, t, 0, 0xFFFFFFFFu, 0, 0}, {r, t, 0, 0xFFFFFFFFu, 0.5f, 0},
                                      {r, b, 0, 0xFFFFFFFFu, 0.5f, 0.5f}, {l, b, 0, 0xFFFFFFFFu, 0, 0.5f}};
      for (int k : {0, 1, 2, 2, 3, 0}) out.push_back(q[k]);
    }
    benchmark::DoNotOptimize(out.data());
    if (out.size() != size_t(kDraws / 2) * 6) state.SkipWithError("the loop did not write the visible half's quads");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

// A room's 100,000 instances of the sprite with no Draw event, at the draws' places, drawn by
// the room's element drawer: the sprite from the table, then the instance's default draw. Plain
// instances (no scale, turn, blend or alpha) take the simple draw; `alpha` below 1 makes them
// transformed, for the full one.
struct InstanceScene {
  DrawScene draw;
  int32_t sprite = -1;
  std::vector<CInstance*> instances;
  std::vector<CLayerInstanceElement> elements;
  explicit InstanceScene(float alpha) : elements(size_t(kDraws)) {
    Sprite_Init();
    sprite = Sprite_New("spr_bench");
    CSprite* s = Sprite_Get(sprite);
    s->width = s->height = 32;
    s->num_subimages = 1;
    s->tpes = draw.entries;
    s->cull_radius = draw.sprite.cull_radius;
    s->xoffset = s->yoffset = 16;
    for (int i = 0; i < kDraws; ++i) {
      auto* inst = new CInstance(100001 + i, -1, false, draw.xs[size_t(i)], float(100 + i % 500));
      inst->m_InstanceFlags = IFLAG_VISIBLE;
      inst->m_SpriteIndex = sprite;
      inst->m_ImageAlpha = alpha;
      inst->UpdateNoTransform();
      instances.push_back(inst);
      elements[size_t(i)].m_pInstance = inst;
    }
  }
  ~InstanceScene() {
    for (CInstance* i : instances) delete i;
    Sprite_Get(sprite)->tpes = nullptr;
    Sprite_Init();
  }
  bool Plain() const { return (instances[0]->m_InstanceFlags & IFLAG_NO_TRANSFORM) != 0; }
};

void InstanceDraw(benchmark::State& state, float alpha) {
  InstanceScene scene(alpha);
  if (scene.Plain() != (alpha == 1)) state.SkipWithError("the instances are not of the kind the bench names");
  for (auto _ : state) {
    const uint32_t before = g_Batch.frameVertices;
    for (CLayerInstanceElement& e : scene.elements) Room_DrawInstanceElement(&e);
    GR_Batch_Flush();
    if (!DrewVisibleHalf(before)) state.SkipWithError("the draws did not make the visible half's quads");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
  g_pTextureBackend = nullptr;
}

// The same quads written straight from the instances' places: each instance's flags, sprite and
// place read, the invisible and the off-view skipped, 6 vertices in the instance's colour.
void RawInstanceLoop(benchmark::State& state, float alpha) {
  InstanceScene scene(alpha);
  std::vector<VertexPosColourUV> out;
  out.reserve(size_t(kDraws) * 6);
  for (auto _ : state) {
    out.clear();
    for (CLayerInstanceElement& e : scene.elements) {
      const CInstance* i = e.m_pInstance;
      if (!(i->m_InstanceFlags & IFLAG_VISIBLE) || i->m_SpriteIndex != scene.sprite) continue;
      const float x = i->m_X, y = i->m_Y;
      if (x - 23 > 1024) continue;
      const uint32_t c = uint32_t(i->m_ImageAlpha * 255.0f) << 24 | 0xFFFFFF;
      const float l = x - 16, t = y - 16, r = l + 32, b = t + 32;
      const VertexPosColourUV q[4] = {{l, t, 0, c, 0, 0}, {r, t, 0, c, 0.5f, 0}, {r, b, 0, c, 0.5f, 0.5f}, {l, b, 0, c, 0, 0.5f}};
      for (int k : {0, 1, 2, 2, 3, 0}) out.push_back(q[k]);
    }
    benchmark::DoNotOptimize(out.data());
    if (out.size() != size_t(kDraws / 2) * 6) state.SkipWithError("the loop did not write the visible half's quads");
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}

void BM_InstanceDrawOpaque100k(benchmark::State& s) { InstanceDraw(s, 1); }
void BM_InstanceDrawAlpha100k(benchmark::State& s) { InstanceDraw(s, 0.5f); }
void BM_RawInstanceQuadLoop100k(benchmark::State& s) { RawInstanceLoop(s, 1); }
void BM_RawInstanceAlphaQuadLoop100k(benchmark::State& s) { RawInstanceLoop(s, 0.5f); }

BENCHMARK(BM_SpriteDraw100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawQuadLoop100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstanceDrawOpaque100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInstanceQuadLoop100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstanceDrawAlpha100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawInstanceAlphaQuadLoop100k)->Unit(benchmark::kMillisecond);

// ---- Run-time loading ----

struct LoadScene {
  std::string folder;
  std::vector<uint8_t> png;
  LoadScene() {
    folder = (std::filesystem::temp_directory_path() / ("kv_bench_sprites_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(folder);
    // A 1024 x 1024 image with some structure, so the encoder and decoder do real work.
    std::vector<uint8_t> rgba(size_t(1024) * 1024 * 4);
    for (size_t i = 0; i < rgba.size() / 4; ++i) {
      const uint32_t x = uint32_t(i % 1024), y = uint32_t(i / 1024);
      rgba[4 * i] = uint8_t(x ^ y), rgba[4 * i + 1] = uint8_t(x * 3), rgba[4 * i + 2] = uint8_t(y * 5);
      rgba[4 * i + 3] = uint8_t(((x / 64 + y / 64) & 1) ? 255 : 0);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 1024;
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, (folder + "/big.png").c_str(), 0, rgba.data(), 0, nullptr);
    FILE* f = fopen((folder + "/big.png").c_str(), "rb");
    if (f) {
      fseek(f, 0, SEEK_END);
      png.resize(size_t(ftell(f)));
      fseek(f, 0, SEEK_SET);
      if (fread(png.data(), 1, png.size(), f) != png.size()) png.clear();
      fclose(f);
    }
    LoadSave_SetSaveDirectory((folder + "/").c_str());
    g_pTextureBackend = &kOnePage;
    if (!g_pJobManager) {
      g_pJobManager = new JobManager;
      g_pJobManager->Init(4);
    }
    Sprite_InstallAsyncLoad();
  }
  ~LoadScene() {
    LoadSave_SetSaveDirectory(nullptr);
    std::filesystem::remove_all(folder);
    g_pTextureBackend = nullptr;
  }
};

// Drops the Image Loaded events the loads queue.
void DropEvents() {
  for (HTTP_REQ_CONTEXT* c = HttpList_TakeAll(); c;) {
    HTTP_REQ_CONTEXT* next = c->next;
    int32_t map = -1;
    if (c->process) c->process(c, c->userData, &map);
    if (c->cleanup) c->cleanup(c);
    delete c;
    c = next;
  }
}

void BM_SpriteAddExtMainThread(benchmark::State& state) {
  LoadScene scene;
  Sprite_Init();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Clock::duration mainThread{};
    Clock::time_point t0 = Clock::now();
    const int32_t index = Sprite_AddExt("big.png", 1, 0, 0, false);
    mainThread += Clock::now() - t0;
    // Step the manager as the frame loop would until the sprite is built.
    while (Sprite_Get(index) && Sprite_Get(index)->num_subimages == 0) {
      t0 = Clock::now();
      TextureLoadManager_Get()->ProcessAsyncLoads();
      mainThread += Clock::now() - t0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(mainThread).count());
    Sprite_Delete(index);
    DropEvents();
  }
  Sprite_Init();
}

void BM_SpriteAddMainThread(benchmark::State& state) {
  LoadScene scene;
  Sprite_Init();
  for (auto _ : state) {
    const int32_t index = Sprite_Add("big.png", 1, 0, false, false, 0, 0);
    benchmark::DoNotOptimize(index);
    state.PauseTiming();
    Sprite_Delete(index);
    state.ResumeTiming();
  }
  Sprite_Init();
}

void BM_LibpngDecode(benchmark::State& state) {
  LoadScene scene;
  std::vector<uint8_t> out(size_t(1024) * 1024 * 4);
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, scene.png.data(), scene.png.size());
    image.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_SpriteAddExtMainThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SpriteAddMainThread)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"BM_PreciseFullUnrotated", "BM_RawLoopFull"},
                            {"BM_PreciseFullRotated30", "BM_RawLoopFull"},
                            {"BM_PreciseDisjointUnrotated", "BM_RawLoopDisjoint"},
                            {"BM_PreciseDisjointRotated30", "BM_RawLoopDisjoint"},
                            {"BM_SpriteFind", "BM_UnorderedMapFind"},
                            {"BM_SpriteDraw100k", "BM_RawQuadLoop100k"},
                            {"BM_InstanceDrawOpaque100k", "BM_RawInstanceQuadLoop100k"},
                            {"BM_InstanceDrawAlpha100k", "BM_RawInstanceAlphaQuadLoop100k"},
                            {"BM_SpriteAddExtMainThread", "BM_LibpngDecode"},
                            {"BM_SpriteAddMainThread", "BM_LibpngDecode"}});
}
