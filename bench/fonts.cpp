// Text drawing and glyph caching against plain baselines in the same run:
// - 10,000 glyphs a frame of a DejaVu Sans file font whose glyphs are all on its cache texture
//   (no FreeType call on the way), through CFont::Draw into the vertex batch, against a raw loop
//   writing the same 6 vertices per glyph into a reserved vector. GL is replaced by no-ops, so
//   batch flushes cost only the engine's own work.
// - Filling the cache: CFontGlyphCache::AddGlyph for 200 characters into an emptied cache
//   (render, convert, upload bookkeeping) against bare FT_Load_Glyph + FT_Render_Glyph of the
//   same characters on the same face and size.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/Font.h"
#include "graphics/Batch.h"
#include "graphics/GLApi.h"
#include "io/LoadSave.h"

namespace {

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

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

// One page stands for every texture: the font's cache texture lands there.
TexturePage g_Page;
TexturePage* PageEntry(int32_t t) { return t == 0 ? &g_Page : nullptr; }
int32_t NoTexture(const CBitmap32*) { return -1; }
int32_t OnePage(int32_t w, int32_t h, const void*, int32_t, int32_t, int32_t) {
  g_Page.width = w, g_Page.height = h;
  g_Page.texelWidth = 1.0f / float(w), g_Page.texelHeight = 1.0f / float(h);
  return 0;
}
void Nothing(int32_t) {}
uint32_t* NoRead(TexturePage*, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
const TextureBackend kOnePage = {NoTexture, OnePage, Nothing, Nothing, PageEntry, NoRead};

// The face copied into a bundle folder (whose file names are lower case) and added as a font.
struct FontScene {
  std::string folder;
  CFont* font = nullptr;
  FontScene() {
    ReplaceGL();
    g_pTextureBackend = &kOnePage;
    folder = (std::filesystem::temp_directory_path() / "kv_bench_fonts").string();
    std::filesystem::create_directories(folder + "/games");
    std::filesystem::copy_file(kFace, folder + "/games/dejavusans.ttf",
                               std::filesystem::copy_options::overwrite_existing);
    LoadSave_SetBundlePath((folder + "/").c_str());
    LoadSave_SetWorkingDirectory((folder + "/games/").c_str());
    Font_Init();
    font = Font_Get(Font_AddFile("DejaVuSans.ttf", 20, false, false, 32, 127));
  }
  ~FontScene() {
    Font_Init();
    std::filesystem::remove_all(folder);
  }
};

constexpr int kGlyphs = 10000;
constexpr int kLine = 100;

// 100 lines of 100 printable characters.
std::vector<uint32_t> LineText() {
  std::vector<uint32_t> line;
  for (int i = 0; i < kLine; ++i) line.push_back(uint32_t('!' + (i * 7) % 94));
  line.push_back(0);
  return line;
}

void BM_DrawWarmCache(benchmark::State& state) {
  FontScene scene;
  if (!scene.font) return state.SkipWithError("DejaVu Sans is not installed");
  const std::vector<uint32_t> line = LineText();
  scene.font->Draw(line.data(), 0xFFFFFF, 0, 0, 1);  // every glyph onto the cache once
  GR_Batch_Flush();
  for (auto _ : state) {
    for (int l = 0; l < kGlyphs / kLine; ++l) scene.font->Draw(line.data(), 0xFFFFFF, 10, float(l * 24), 1);
    GR_Batch_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

void BM_RawQuadLoop(benchmark::State& state) {
  FontScene scene;
  if (!scene.font) return state.SkipWithError("DejaVu Sans is not installed");
  const std::vector<uint32_t> line = LineText();
  std::vector<const CFontGlyph*> glyphs;
  for (int i = 0; i < kLine; ++i) glyphs.push_back(scene.font->GetGlyph(line[size_t(i)], true));
  std::vector<VertexPosColourUV> out;
  out.reserve(size_t(kGlyphs) * 6);
  const float t = 1.0f / 1024;
  for (auto _ : state) {
    out.clear();
    for (int l = 0; l < kGlyphs / kLine; ++l) {
      float pen = 10;
      const float top = float(l * 24);
      for (const CFontGlyph* g : glyphs) {
        const float x0 = pen + float(g->offset) - 1, y0 = top + float(g->yoffset) - 1;
        const float x1 = x0 + float(g->w) + 2, y1 = y0 + float(g->h) + 2;
        const float u0 = float(g->x - 1) * t, v0 = float(g->y - 1) * t, u1 = u0 + float(g->w + 2) * t,
                    v1 = v0 + float(g->h + 2) * t;
        out.push_back({x0, y0, 0, 0xFFFFFFFFu, u0, v0});
        out.push_back({x1, y0, 0, 0xFFFFFFFFu, u1, v0});
        out.push_back({x1, y1, 0, 0xFFFFFFFFu, u1, v1});
        out.push_back({x1, y1, 0, 0xFFFFFFFFu, u1, v1});
        out.push_back({x0, y1, 0, 0xFFFFFFFFu, u0, v1});
        out.push_back({x0, y0, 0, 0xFFFFFFFFu, u0, v0});
        pen += float(g->shift);
      }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}

constexpr int kFill = 200;

// 200 characters of the face: Latin, Greek and Cyrillic letters.
std::vector<uint32_t> FillCharacters() {
  std::vector<uint32_t> chars;
  for (uint32_t c = 'A'; c <= 'Z'; ++c) chars.push_back(c);
  for (uint32_t c = 'a'; c <= 'z'; ++c) chars.push_back(c);
  for (uint32_t c = 0x391; chars.size() < 100; ++c)
    if (c != 0x3A2) chars.push_back(c);
  for (uint32_t c = 0x410; chars.size() < kFill; ++c) chars.push_back(c);
  return chars;
}

void BM_CacheAddGlyph(benchmark::State& state) {
  FontScene scene;
  if (!scene.font) return state.SkipWithError("DejaVu Sans is not installed");
  std::vector<CFontGlyph*> glyphs;
  for (uint32_t c : FillCharacters()) glyphs.push_back(scene.font->GetGlyph(c, false));
  CFontGlyphCache& cache = scene.font->cache;
  for (CFontGlyph* g : glyphs) cache.AddGlyph(g, -1, true);  // the slot size settles
  for (auto _ : state) {
    state.PauseTiming();
    cache.Rebuild();
    state.ResumeTiming();
    for (CFontGlyph* g : glyphs) cache.AddGlyph(g, -1, true);
  }
  state.SetItemsProcessed(state.iterations() * kFill);
}

void BM_BareFreeTypeRender(benchmark::State& state) {
  FT_Library lib;
  FT_Face face;
  if (FT_Init_FreeType(&lib) || FT_New_Face(lib, kFace, 0, &face)) return state.SkipWithError("no face");
  FT_Set_Char_Size(face, 0, 20 * 64, 96, 96);
  std::vector<FT_UInt> indices;
  for (uint32_t c : FillCharacters()) indices.push_back(FT_Get_Char_Index(face, c));
  for (auto _ : state) {
    for (FT_UInt i : indices) {
      FT_Load_Glyph(face, i, FT_LOAD_DEFAULT);
      FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
      benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * kFill);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

BENCHMARK(BM_DrawWarmCache)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawQuadLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheAddGlyph)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareFreeTypeRender)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_ratio::Main(argc, argv,
                           {{"BM_DrawWarmCache", "BM_RawQuadLoop"}, {"BM_CacheAddGlyph", "BM_BareFreeTypeRender"}});
}
