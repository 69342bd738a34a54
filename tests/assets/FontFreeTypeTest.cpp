// File fonts through FreeType on the packaged DejaVu faces: loading and its failures, kerning
// from the raw table against FreeType's own answer, and the glyph cache (rendering, 1-bit
// glyphs, eviction with its flush, slot growth, the signed-distance-field pass).
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <limits>
#include <set>

#include "assets/Font.h"
#include "debug/DrawFrameCount.h"
#include "graphics/Batch.h"
#include "io/LoadSave.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "support/TextureDouble.h"
#include "vm/Variable_Services.h"

namespace {

constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu/";

class FreeTypeFontTest : public testing::Test {
 protected:
  void SetUp() override {
    // The packaged faces, shipped in the game's folder of the bundle (whose names are lower case).
    const std::string games = m_Bundle.Path() + "/games/";
    for (const char* face : {"DejaVuSans.ttf", "DejaVuSansMono.ttf"}) {
      std::string stored = face;
      for (char& c : stored) c = char(tolower(c));
      std::filesystem::copy_file(std::string(kFontFolder) + face, m_Bundle.File("games/" + stored));
    }
    LoadSave_SetSaveDirectory((m_Save.Path() + "/").c_str());
    LoadSave_SetBundlePath((m_Bundle.Path() + "/").c_str());
    LoadSave_SetWorkingDirectory(games.c_str());
    Font_Init();
    g_FontAddAntialias = true;
    m_PageSize = g_FontTexturePageSize;
    GR_Batch_Reset();
  }
  void TearDown() override {
    LoadSave_SetBundlePath(nullptr);
    LoadSave_SetWorkingDirectory(nullptr);
    LoadSave_SetSaveDirectory(nullptr);
    Font_Init();
    g_FontAddAntialias = true;
    g_FontTexturePageSize = m_PageSize;
    GR_Batch_Reset();
  }
  CFont* Add(const char* file, float size) {
    const int32_t index = Font_AddFile(file, size, false, false, 32, 127);
    return index >= 0 ? Font_Get(index) : nullptr;
  }
  // The alpha values in the glyph's area of the cache.
  static std::set<uint32_t> Alphas(const CFont* f, const CFontGlyph* g) {
    std::set<uint32_t> out;
    for (int32_t y = g->y; y < g->y + g->h; ++y)
      for (int32_t x = g->x; x < g->x + g->w; ++x) out.insert(f->cache.pixels[size_t(y) * size_t(f->cache.width) + size_t(x)] >> 24);
    return out;
  }

  TempFolder m_Save, m_Bundle;
  TextureDouble m_Textures;
  int32_t m_PageSize = 1024;
};

TEST_F(FreeTypeFontTest, MissingFilesAndUnreadableFacesMakeNoFont) {
  LogCapture log;
  EXPECT_EQ(Font_AddFile("NoSuchFont.ttf", 12, false, false, 32, 127), -1);
  EXPECT_TRUE(log.Contains("FreeType :: unable to find font file NoSuchFont.ttf\n")) << LogCapture::Text();
  m_Save.Write("junk.ttf", "this is not a font");
  EXPECT_EQ(Font_AddFile("junk.ttf", 12, false, false, 32, 127), -1);
  EXPECT_TRUE(log.Contains(":: Unable to open font file junk.ttf")) << LogCapture::Text();
  EXPECT_EQ(Font_GetCount(), 0);
}

// A size no 26.6 number holds reaches FreeType saturated instead of through an undefined
// conversion: NaN and the negative ends become sizes below FreeType's smallest (so its smallest,
// one point), the positive ends the largest number, which FreeType refuses with its own message.
TEST_F(FreeTypeFontTest, SizesBeyondAnyIntegerReachFreeTypeSaturated) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const CFont* smallest = Add("DejaVuSans.ttf", 1);
  ASSERT_NE(smallest, nullptr);
  for (float size : {nan, -inf, -1e30f}) {
    const CFont* f = Add("DejaVuSans.ttf", size);
    ASSERT_NE(f, nullptr) << size;
    EXPECT_EQ(f->lineHeight, smallest->lineHeight) << size;
  }
  for (float size : {inf, 1e30f}) {
    LogCapture log;
    EXPECT_EQ(Font_AddFile("DejaVuSans.ttf", size, false, false, 32, 127), -1) << size;
    EXPECT_TRUE(log.Contains(":: Unable to set font pixel size\n")) << log.Text();
  }
}

TEST_F(FreeTypeFontTest, LoadsMetricsOnlyAndKernsAsFreeTypeDoes) {
  CFont* f = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->IsFreeType());
  EXPECT_STREQ(f->GetName(), "DejaVuSans.ttf");
  EXPECT_GT(f->glyphCount, 1000);
  EXPECT_GT(f->GetLast(), 0x2000);  // the greatest character of the map
  EXPECT_EQ(f->antialias, 3);
  const CFontGlyph* a = f->GetGlyph('A', false);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(a->Cached());  // nothing is rendered before first use
  EXPECT_GT(a->shift, 10);

  // FreeType's own answer for A then V at this size.
  FT_Library lib;
  FT_Face face;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, (std::string(kFontFolder) + "DejaVuSans.ttf").c_str(), 0, &face), 0);
  FT_Set_Char_Size(face, 0, 24 * 64, 96, 96);
  ASSERT_TRUE(FT_HAS_KERNING(face));
  FT_Vector k;
  FT_Get_Kerning(face, FT_Get_Char_Index(face, 'A'), FT_Get_Char_Index(face, 'V'), FT_KERNING_UNFITTED, &k);
  const int32_t expected = int32_t((k.x + 32) >> 6);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  ASSERT_LT(expected, 0);
  EXPECT_EQ(f->GetKernedShift('A', 'V') - f->GetGlyphShift('V'), expected);
  const uint32_t av[] = {'A', 'V', 0}, a_[] = {'A', 0}, v_[] = {'V', 0};
  EXPECT_LT(f->TextWidth(av, 0), f->TextWidth(a_, 0) + f->TextWidth(v_, 0));
}

TEST_F(FreeTypeFontTest, CachingRendersCoverageAndOneBitGlyphs) {
  CFont* f = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(f, nullptr);
  const CFontGlyph* g = f->GetGlyph('O', true);
  ASSERT_TRUE(g->Cached());
  EXPECT_GT(g->w, 5);
  EXPECT_GT(Alphas(f, g).size(), 3u);  // antialiased edges
  g_FontAddAntialias = false;
  CFont* mono = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(mono, nullptr);
  EXPECT_EQ(mono->antialias, 0);
  const CFontGlyph* m = mono->GetGlyph('O', true);
  ASSERT_TRUE(m->Cached());
  EXPECT_EQ(Alphas(mono, m), (std::set<uint32_t>{0, 255}));
}

TEST_F(FreeTypeFontTest, FullCachesReuseTheOldestSlotAndFlushOnlyForThisFramesGlyphs) {
  g_FontTexturePageSize = 64;  // a handful of slots
  CFont* f = Add("DejaVuSansMono.ttf", 20);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->cache.width, 64);
  // Every letter once: the slot size settles at the largest of them.
  std::string letters;
  for (char c = 'A'; c <= 'Z'; ++c) letters += c;
  for (char c = 'a'; c <= 'z'; ++c) letters += c;
  for (char c : letters) f->GetGlyph(uint32_t(c), true);
  const int32_t slots = f->cache.slotCount;
  ASSERT_GT(slots, 1);
  ASSERT_LT(2 * slots, int32_t(letters.size()));
  // A new frame with a vertex queued that this frame's glyphs may be sampled by.
  ++g_DrawFrameCount;
  GR_Batch_AllocVerts(PR_TRIANGLELIST, nullptr, 24, 3);
  const uint32_t drawn = g_Batch.batchesDrawn;
  // The first letters left the cache long ago; they take the slots of the last frame's glyphs.
  for (int32_t i = 0; i < slots; ++i) {
    EXPECT_FALSE(f->GetGlyph(uint32_t(letters[size_t(i)]), false)->Cached());
    EXPECT_TRUE(f->GetGlyph(uint32_t(letters[size_t(i)]), true)->Cached());
  }
  EXPECT_EQ(g_Batch.batchesDrawn, drawn);
  // Every slot now holds a glyph of this frame: the next one reuses the oldest after a flush.
  f->GetGlyph(uint32_t(letters[size_t(slots)]), true);
  EXPECT_EQ(g_Batch.batchesDrawn, drawn + 1);
  EXPECT_FALSE(f->GetGlyph(uint32_t(letters[0]), false)->Cached());
  EXPECT_TRUE(f->GetGlyph(uint32_t(letters[1]), false)->Cached());
  // Looking a cached glyph up only stamps it: the list order stays.
  f->GetGlyph(uint32_t(letters[1]), true);
  f->GetGlyph(uint32_t(letters[size_t(slots) + 1]), true);
  EXPECT_FALSE(f->GetGlyph(uint32_t(letters[1]), false)->Cached());
}

TEST_F(FreeTypeFontTest, ABiggerGlyphGrowsTheSlotsAndEmptiesTheCache) {
  CFont* f = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(f, nullptr);
  const CFontGlyph* dot = f->GetGlyph('.', true);
  ASSERT_TRUE(dot->Cached());
  const int32_t small = f->cache.glyphWidth;
  const CFontGlyph* big = f->GetGlyph('W', true);  // wider than the dot
  EXPECT_GT(f->cache.glyphWidth, small);
  EXPECT_TRUE(big->Cached());
  EXPECT_FALSE(dot->Cached());
  EXPECT_TRUE(f->GetGlyph('.', true)->Cached());  // drawn again on its next use
}

TEST_F(FreeTypeFontTest, NoGlyphTakesASlotBeforeAnyExistsAndOversizedGlyphsStayUncached) {
  CFontGlyphCache cache;
  ASSERT_TRUE(cache.Init(64, 64, nullptr, 10, 8));
  CFontGlyph g;
  g.ch = 'A';
  g.x = g.y = -1;
  g.w = g.h = 10;
  EXPECT_EQ(cache.AddGlyph(&g, 0, true), nullptr);  // nothing rendered, no slots yet
  EXPECT_FALSE(g.Cached());
  cache.Clear();

  g_FontTexturePageSize = 8;  // smaller than one glyph
  CFont* f = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(f, nullptr);
  LogCapture log;
  EXPECT_FALSE(f->GetGlyph('W', true)->Cached());
  EXPECT_TRUE(log.Contains("ERROR: Font cache too small for font glyph - cache size is 8x8, glyph bounds are "))
      << LogCapture::Text();
}

TEST_F(FreeTypeFontTest, SdfModeAndSpreadRenderDistanceFields) {
  CFont* f = Add("DejaVuSans.ttf", 24);
  ASSERT_NE(f, nullptr);
  const int32_t plainWidth = f->GetGlyph('I', true)->w;
  f->SetSDF(true);
  EXPECT_TRUE(f->IsSDF());
  EXPECT_FALSE(f->GetGlyph('I', false)->Cached());  // the mode change empties the cache
  const CFontGlyph* g = f->GetGlyph('I', true);
  ASSERT_TRUE(g->Cached());
  EXPECT_GE(g->w, plainWidth + 2 * 8 - 2);  // the field reaches the spread beyond the outline
  f->SetSDFSpread(4);
  EXPECT_EQ(f->GetSDFSpread(), 4);
  EXPECT_FALSE(f->GetGlyph('I', false)->Cached());
  // Fonts of the data file ignore both.
  CFont plain;
  plain.SetSDF(true);
  EXPECT_FALSE(plain.IsSDF());
}

}  // namespace
