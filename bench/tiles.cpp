// Tilemaps' hot paths against raw loops in the same run. Tilemap_Draw of a 1000 x 1000 map of
// 16 x 16 tiles through a 1280 x 720 view against a loop that writes the visible cells' vertices
// into a vector; place_meeting of 5,000 instances (16 x 16 boxes) against the same map through
// Tilemap_InstancePlace against a raw scan of the cells under each box. GL is replaced by no-ops
// and the tileset's page by a stand-in, so the figures are the engine's own work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GLApi.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/TextureLookup.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "instance/TilemapCollision.h"
#include "kvb/GameBuilder.h"
#include "room/Background.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "room/Room.h"
#include "room/Room_DrawElements.h"
#include "room/Room_Layers.h"
#include "room/Tilemap.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// One shared World, built on first use, loads a small generated game and holds a random tilemap
// and a set of instances. The draw pair visits the cells under the same fixed view, and the
// collision pair tests the same instances moved by the same offset, so each engine path and its
// raw loop see equal input. The baselines read the map's cells and the instances' boxes directly,
// and therefore depend on the cell layout and tileset shape chosen in the World constructor. The
// per-draw and per-pass counters show whether both sides of a pair found the same amount of work.
constexpr int kMapSize = 1000, kTile = 16, kViewW = 1280, kViewH = 720, kInstances = 5000;

// Only the specialization below is defined, so using this with anything but a plain function
// pointer type fails to compile.
template <class F>
struct Quiet;
template <class R, class... A>
struct Quiet<R (*)(A...)> {
  // Takes the arguments of the GL function it stands for and returns a zero value, so GL queries
  // made by the engine read as 0 or null.
  static R Call(A...) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
};

GPUTexture g_Page{1, 256, 256, 0};
TexturePage g_PageRecord;
// Ignores the index: whichever page is asked for, the same record comes back.
TexturePage* PageOf(int32_t) { return &g_PageRecord; }
const TextureBackend kBackend = {nullptr, nullptr, nullptr, nullptr, PageOf, nullptr};

// A game with a box sprite and object, a 16 x 16 tileset of 64 tiles on a 256 x 256 page, and a
// 1000 x 1000 map on a layer of an empty room: about one cell in five is empty.
struct World {
  World() {
    MemoryManager::Init();
    MarkMainThread();
// Expands once for each GL entry point and takes the no-op's signature from the member's own type.
// This has to come before any engine code that calls through g_GL.
#define KV_GL_QUIET(name, ret, params) g_GL.name = &Quiet<decltype(GLApi::name)>::Call;
    KV_GL_ENTRY_POINTS(KV_GL_QUIET)
#undef KV_GL_QUIET
    g_GLES2 = 1;
    g_PageRecord.texture = &g_Page;
    // Texture coordinates per page pixel: a 16-pixel tile spans 16 / 256 = 0.0625.
    g_PageRecord.texelWidth = g_PageRecord.texelHeight = 1.0f / 256;
    g_pTextureBackend = &kBackend;
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    Run_InstallRoomState();
    Instance_InstallServices();
    Event_InstallServices();
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    b.header.lastInstanceId = 100000;
    kvb::SpriteRecord box;
    box.name = "box";
    box.collisionKind = 0;
    box.pages = {-1};
    b.sprites = {box, box};
    b.sprites[1].name = "tiles";
    b.sprites[1].width = b.sprites[1].height = 256;
    b.texturePages.push_back({});
    kvb::TexturePage& e = b.texturePages[0];
    e.width = e.cropWidth = e.fullWidth = 256;
    e.height = e.cropHeight = e.fullHeight = 256;
    kvb::BackgroundRecord set;
    set.name = "set";
    set.texturePage = 0;
    // 16 columns of 16-pixel tiles fill the 256-pixel page width. BM_TilemapDrawBaseline finds a
    // tile's column and row with % 16 and / 16, so it must change along with this.
    set.columns = 16;
    set.tileCount = 64;
    set.tilesetSprite = 1;
    // Each tile maps to itself, which lets the baseline use a cell's index directly as the
    // position in the tileset.
    for (uint32_t t = 0; t < 64; ++t) set.tileIds.push_back(t);
    b.backgrounds = {set};
    kvb::ObjectRecord o;
    o.name = "obj";
    o.sprite = 0;
    b.objects = {o};
    const std::vector<uint8_t> image = b.Build();
    // The image vector dies with this constructor while the game file stays in use, so the engine
    // gets a block of its own.
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    Room_StartEmpty(0);
    CLayerManager::InitPools();
    layer = CLayerManager::AddLayer(Run_Room, 0, "tiles");
    map = g_LayerPools.tilemaps.Take();
    map->m_BackgroundIndex = 0;
    map->m_Width = map->m_Height = kMapSize;
    map->m_pTiles = Tilemap_NewCells(kMapSize, kMapSize);
    // A fixed seed gives the same map and the same instance positions in each run.
    std::mt19937 random(11);
    for (int64_t k = 0; k < int64_t(kMapSize) * kMapSize; ++k) {
      const uint32_t r = random();
      // The low bits hold a tile index from 1 to 63, never 0, since 0 means empty; bits 28 to 30
      // take random mirror, flip and rotate flags. For r = 0x10000007, r % 5 is 3 and r % 63 is
      // 23, which gives 0x10000018: tile 24, mirrored.
      map->m_pTiles[k] = r % 5 == 0 ? 0 : (1 + r % 63) | (r & 0x70000000);
    }
    // BM_PlaceMeeting refers to the map by this element id, while the draw benchmark passes the
    // layer and map pointers.
    id = CLayerManager::AddNewElement(Run_Room, layer, map, true);
    for (int k = 0; k < kInstances; ++k) {
      CInstance* i = Run_Room->CreateInstance(0, float(random() % (kMapSize * kTile)), float(random() % (kMapSize * kTile)));
      // BM_PlaceMeetingBaseline reads the box fields directly, so they must be computed before it
      // runs.
      i->ComputeBoundingBox(false);
      instances.push_back(i);
    }
    g_RenderStateManager.Flush();
  }
  CLayer* layer = nullptr;
  CLayerTilemapElement* map = nullptr;
  int32_t id = -1;
  std::vector<CInstance*> instances;
};

// Each benchmark calls this ahead of its loop, which keeps the costly construction out of the
// timing.
World& TheWorld() {
  static World world;
  return world;
}

// The corner is deliberately off the 16-pixel grid (5003 = 312 * 16 + 11, 7001 = 437 * 16 + 9), so
// cells at the edges are only partly in view.
const ViewBounds kView{5003, 7001, 5003 + kViewW, 7001 + kViewH};

void BM_TilemapDraw(benchmark::State& state) {
  World& w = TheWorld();
  int64_t vertices = 0;
  for (auto _ : state) {
    vertices += Tilemap_Draw(kView, w.layer, w.map, 0, 0, 0);
    // Empties the batch in each pass, so vertices don't pile up from one draw to the next.
    GR_Batch_Flush();
  }
  state.counters["vertices_per_draw"] = double(vertices) / double(state.iterations());
  // Six vertices make one tile; the inverted rate is time per drawn tile, with empty cells not
  // counted.
  state.counters["ns_per_tile"] = benchmark::Counter(double(vertices) / 6, benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_TilemapDraw)->Unit(benchmark::kMicrosecond);

// The visible cells' six vertices written into a vector reserved once, with the same texture
// corners (mirror, flip and rotate applied by a table) and no batch.
void BM_TilemapDrawBaseline(benchmark::State& state) {
  World& w = TheWorld();
  std::vector<VertexPosColourUV> out;
  // Room for 82 * 47 cells; the view covers 81 columns and 46 rows, so the vector never grows
  // inside the timed loop.
  out.reserve(size_t(kViewW / kTile + 2) * size_t(kViewH / kTile + 2) * 6);
  const float unit = 16.0f / 256;
  int64_t vertices = 0;
  for (auto _ : state) {
    out.clear();
    // The end column is exclusive: (6283 + 16) / 16 = 393, so the last column drawn is 392, which
    // holds the view's right edge.
    const int c0 = int(kView.left) / kTile, c1 = std::min(kMapSize, int(kView.right + kTile) / kTile);
    const int r0 = int(kView.top) / kTile, r1 = std::min(kMapSize, int(kView.bottom + kTile) / kTile);
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) {
        const uint32_t word = w.map->m_pTiles[int64_t(r) * kMapSize + c] & 0x7FFFFFFF;
        const uint32_t t = word & 0x7FFFF;
        if (!t) continue;
        // Tile 24 lies in column 8, row 1: L = 0.5, T = 0.0625, R = 0.5625, B = 0.125.
        float L = float(t % 16) * unit, T = float(t / 16) * unit, R = L + unit, B = T + unit;
        if (word & 0x10000000) std::swap(L, R);
        if (word & 0x20000000) std::swap(T, B);
        // Corners run top left, top right, bottom left, bottom right, the same order as px and py
        // below.
        float u[4] = {L, R, L, R}, v[4] = {T, T, B, B};
        // A quarter turn clockwise, applied after mirror and flip: the top left corner takes the
        // old bottom left, the top right the old top left. The copies are needed because each
        // corner is overwritten while another still needs its old value.
        if (word & 0x40000000) {
          const float u0[4] = {u[0], u[1], u[2], u[3]}, v0[4] = {v[0], v[1], v[2], v[3]};
          u[0] = u0[2], v[0] = v0[2], u[1] = u0[0], v[1] = v0[0], u[3] = u0[1], v[3] = v0[1], u[2] = u0[3], v[2] = v0[3];
        }
        const float x = float(c * kTile), y = float(r * kTile);
        const float px[4] = {x, x + kTile, x, x + kTile}, py[4] = {y, y, y + kTile, y + kTile};
        // Two triangles, 0-1-2 and 2-1-3, sharing the diagonal from top right to bottom left.
        for (int k : {0, 1, 2, 2, 1, 3}) out.push_back({px[k], py[k], 0, 0xFFFFFFFFu, u[k], v[k]});
      }
    vertices += int64_t(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices_per_draw"] = double(vertices) / double(state.iterations());
  state.counters["ns_per_tile"] = benchmark::Counter(double(vertices) / 6, benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_TilemapDrawBaseline)->Unit(benchmark::kMicrosecond);

void BM_PlaceMeeting(benchmark::State& state) {
  World& w = TheWorld();
  int64_t hits = 0;
  for (auto _ : state) {
    // The +3 and +5 offsets must match those in the baseline, or the two would test different
    // boxes.
    for (CInstance* i : w.instances) hits += Tilemap_InstancePlace(i, w.id, nullptr, true, i->m_X + 3, i->m_Y + 5);
  }
  state.counters["hits_per_pass"] = double(hits) / double(state.iterations());
  state.counters["ns_per_instance"] =
      benchmark::Counter(double(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaceMeeting)->Unit(benchmark::kMicrosecond);

// The cells under each moved box scanned for a non-empty one, with the same rounded edges.
void BM_PlaceMeetingBaseline(benchmark::State& state) {
  World& w = TheWorld();
  int64_t hits = 0;
  for (auto _ : state) {
    for (CInstance* i : w.instances) {
      const float l = i->m_BBoxLeft + 3, t = i->m_BBoxTop + 5, r = i->m_BBoxRight + 3, b = i->m_BBoxBottom + 5;
      // Clamped to the map, since an instance near the right or bottom border can reach past the
      // last cell once moved.
      const int c0 = std::max(0, int(l) / kTile), c1 = std::min(kMapSize - 1, int(r) / kTile);
      const int r0 = std::max(0, int(t) / kTile), r1 = std::min(kMapSize - 1, int(b) / kTile);
      bool hit = false;
      for (int c = c0; c <= c1 && !hit; ++c)
        for (int row = r0; row <= r1 && !hit; ++row) {
          if (!(w.map->m_pTiles[int64_t(row) * kMapSize + c] & 0x7FFFF)) continue;
          const float cl = float(c * kTile), ct = float(row * kTile);
          // The overlap must be non-empty after rounding on both axes. A box whose right edge is
          // exactly 112 reaches column 7, but there both sides round to 112, so merely touching
          // the cell is no hit.
          hit = std::floor(std::max(cl, l) + 0.49999f) != std::floor(std::min(cl + kTile, r) + 0.5f) &&
                std::floor(std::max(ct, t) + 0.49999f) != std::floor(std::min(ct + kTile, b) + 0.5f);
        }
      hits += hit;
    }
  }
  state.counters["hits_per_pass"] = double(hits) / double(state.iterations());
  state.counters["ns_per_instance"] =
      benchmark::Counter(double(kInstances), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PlaceMeetingBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
