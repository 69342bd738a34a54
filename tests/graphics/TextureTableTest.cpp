// The texture table, page drawing, texture groups and the load manager, on recorded GL; the
// data-file chunks through the builder.
#include <png.h>

#include <cstring>
#include <vector>

#include "GraphicsFixture.h"
#include "graphics/Draw.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"
#include "kvb/Textures.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An encoded 4 x 2 "fioq" image in memory-manager memory (pages own their bytes).
uint8_t* FIOQ(int32_t* size, uint8_t shade = 0x80) {
  Bytes rgba(4 * 2 * 4, shade);
  const Bytes file = kvb::EncodeFIOQ(rgba.data(), 4, 2);
  auto* copy = static_cast<uint8_t*>(MemoryManager::Alloc(file.size(), __FILE__, __LINE__, false));
  memcpy(copy, file.data(), file.size());
  *size = int32_t(file.size());
  return copy;
}

class TextureTable : public RecordedGL {
 protected:
  void SetUp() override {
    RecordedGL::SetUp();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    TextureLoadManager_Get()->async = 0;
    g_DrawDepth = 0;
  }
  void TearDown() override {
    GR_Batch_Reset();
    g_pTextureLoadManager->Reset();
    g_pTextureLoadManager->autoload = 1;
    g_pTextureLoadManager->async = 1;
    g_pTextureLoadManager->defaultSprite = -1;
    GR_Texture_FreeAll();
    TextureGroup_FreeAll();
    EmbeddedImage_FreeAll();
    while (g_pTextureList) Graphics::FreeTexture(g_pTextureList);
    RecordedGL::TearDown();
  }
  // The vertices written to the batch so far.
  static const VertexPosColourUV* Verts(int32_t* count) {
    *count = g_Batch.count;
    return reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
  }
};

TEST_F(TextureTable, LowestFreeSlotIsReused) {
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t a = GR_Texture_CreateFromImageData(bytes, size);
  const int32_t b = GR_Texture_Create(8, 8, false, 6);
  const int32_t c = GR_Texture_Create(8, 8, false, 6);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(GR_Texture_Find(a)->width, 4) << "the size from the image header";
  GR_Texture_Free(b);
  EXPECT_EQ(GR_Texture_Find(b), nullptr);
  EXPECT_EQ(GR_Texture_Create(2, 2, false, 6), b);
  EXPECT_EQ(g_TextureCount, 3) << "the table never shrinks";
  // A data-file page keeps its slot when freed and loads again on the next draw.
  const int32_t page = GR_Texture_CreatePage(nullptr, 0, false);
  g_Textures[page]->origin = 0;
  GR_Texture_Free(page);
  EXPECT_NE(GR_Texture_Find(page), nullptr);
}

TEST_F(TextureTable, ReferencesAndFractions) {
  const int32_t t = GR_Texture_Create(3, 5, false, 6);
  g_Textures[t]->texelWidth = 1.0f / 4, g_Textures[t]->texelHeight = 1.0f / 8;
  EXPECT_DOUBLE_EQ(GR_Texture_GetWidthFraction(t), 0.75);
  EXPECT_DOUBLE_EQ(GR_Texture_GetHeightFraction(t), 0.625);
  EXPECT_EQ(GR_Texture_GetWidthFraction(-1), 1.0);
  EXPECT_EQ(GR_Texture_GetWidthFraction(-7), 1.0);
  // A number past the table that is no page entry of the data file is not followed.
  TexturePageEntry fake{};
  EXPECT_EQ(GR_Texture_GetWidthFraction(int64_t(reinterpret_cast<intptr_t>(&fake))), 1.0);
  static TexturePageEntry known{};
  known.texture = int16_t(t);
  g_pfnIsTexturePageEntry = [](int64_t r) { return r == int64_t(reinterpret_cast<intptr_t>(&known)); };
  EXPECT_DOUBLE_EQ(GR_Texture_GetWidthFraction(int64_t(reinterpret_cast<intptr_t>(&known))), 0.75);
  g_pfnIsTexturePageEntry = nullptr;
}

TEST_F(TextureTable, DrawWritesTheQuadRotatedAndColoured) {
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t t = GR_Texture_CreateFromImageData(bytes, size);
  g_DrawDepth = 0.5f;
  ASSERT_EQ(GR_Texture_Draw(t, 0x0000FF, 1, 1, 10, 20, 2, 1, 0, 1.0f), 1);
  int32_t n;
  const VertexPosColourUV* v = Verts(&n);
  ASSERT_EQ(n, 6);
  // TL, TR, BR, BR, BL, TL; origin (1, 1) scaled by (2, 1).
  const float expect[6][4] = {{8, 19, 0, 0}, {16, 19, 1, 0}, {16, 21, 1, 1}, {16, 21, 1, 1}, {8, 21, 0, 1}, {8, 19, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_FLOAT_EQ(v[i].x, expect[i][0]) << i;
    EXPECT_FLOAT_EQ(v[i].y, expect[i][1]) << i;
    EXPECT_FLOAT_EQ(v[i].u, expect[i][2]) << i;
    EXPECT_FLOAT_EQ(v[i].v, expect[i][3]) << i;
    EXPECT_EQ(v[i].colour, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(v[i].z, 0.5f);
  }
  GR_Batch_Reset();
  // A quarter turn: (dx, dy) -> (dy, -dx).
  GR_Texture_Draw(t, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 1.5707963f, 1.0f);
  v = Verts(&n);
  EXPECT_NEAR(v[1].x, 0, 1e-4);   // TR: (4, 0) -> (0, -4)
  EXPECT_NEAR(v[1].y, -4, 1e-4);
  // A page of size 0 becomes 8 x 8.
  const int32_t empty = GR_Texture_Create(0, 0, false, 6);
  GR_Texture_Draw(empty, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1);
  EXPECT_EQ(g_Textures[empty]->width, 8);
  EXPECT_FLOAT_EQ(g_Textures[empty]->texelWidth, 0.125f);
}

TEST_F(TextureTable, EntryDrawingClipsToTheCrop) {
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t t = GR_Texture_CreateFromImageData(bytes, size);
  TexturePageEntry e{};
  e.x = 1, e.y = 0, e.width = 2, e.height = 2, e.xoffset = 3, e.yoffset = 0, e.cropWidth = 0, e.cropHeight = 2;
  e.texture = int16_t(t);
  ASSERT_EQ(GR_TPE_Draw(&e, 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1), 1);
  EXPECT_EQ(e.cropWidth, 1) << "a crop width of 0 is drawn 1 wide and kept";
  e.cropWidth = 2;
  GR_Batch_Reset();
  // A part wholly left of the crop: nothing drawn, still a valid request.
  EXPECT_EQ(GR_TPE_DrawGeneral(&e, 0xFFFFFF, 0, 0, 2, 2, 0, 0, 1, 1, 0, 1), 1);
  int32_t n;
  Verts(&n);
  EXPECT_EQ(n, 0);
  // A part starting inside the crop: UVs start at the part's place on the page.
  EXPECT_EQ(GR_TPE_DrawGeneral(&e, 0xFFFFFF, 4, 0, 1, 2, 0, 0, 1, 1, 0, 1), 1);
  const VertexPosColourUV* v = Verts(&n);
  ASSERT_EQ(n, 6);
  EXPECT_FLOAT_EQ(v[0].u, 2.0f / 4);  // (start 1 + source x 1) / 4
  EXPECT_FLOAT_EQ(v[1].u, 3.0f / 4);
  EXPECT_EQ(GR_TPE_Draw(nullptr, 0, 0, 0, 0, 0, 1, 1, 0, 1), 0);
}

TEST_F(TextureTable, TiledPageCoversTheArea) {
  const int32_t t = GR_Texture_Create(10, 10, false, 6);
  // Tiles of 10 over an area 0..25 wide starting from x = 3: columns at -7, 3, 13, 23.
  g_GL.DrawArrays = [](GLenum, GLint, GLsizei n) { GLRecorder::Log().push_back(GLRecorder::Line("DrawArrays", n)); };
  ASSERT_EQ(GR_Texture_DrawTiled(t, true, false, 0xFFFFFF, 0, 0, 3, 0, 1, 1, 0, 0, 25, 10, 1), 1);
  // Each fan is drawn before the next: three drawn, the fourth (starting at 23) still batched.
  EXPECT_EQ(GLRecorder::Calls("DrawArrays"), std::vector<std::string>(3, Line("DrawArrays", 4)));
  int32_t n;
  const VertexPosColourUV* v = Verts(&n);
  ASSERT_EQ(n, 4);
  EXPECT_FLOAT_EQ(v[0].x, 23);
  EXPECT_EQ(GR_Texture_DrawTiled(t, true, true, 0xFFFFFF, 0, 0, 0, 0, 0, 1, 0, 0, 10, 10, 1), 0) << "no tile size";
}

TEST_F(TextureTable, UnloadedPagesAndStandIns) {
  TempFolder bundle;
  LoadSave_SetBundlePath((bundle.Path() + "/").c_str());
  // A page with neither data nor group, whose file "texture_7.qztex" is missing.
  const int32_t page = GR_Texture_CreatePage(nullptr, 0, false);
  g_Textures[page]->origin = 7;
  EXPECT_EQ(GR_Texture_DrawSimple(page, 0, 0), 0) << "index forms never draw a stand-in";
  EXPECT_EQ(g_Textures[page]->loadFailed, -1);
  TexturePageEntry entry{};
  entry.texture = int16_t(page);
  EXPECT_EQ(GR_TPE_DrawSimple(&entry, 0, 0), 0) << "no stand-in known";
  // Now the file exists: the next request loads it synchronously.
  int32_t n2;
  uint8_t* img = FIOQ(&n2, 0x20);
  bundle.Write("texture_7.qztex", std::string(reinterpret_cast<char*>(img), size_t(n2)));
  MemoryManager::Free(img);
  g_Textures[page]->loadFailed = 0;
  EXPECT_EQ(GR_TPE_DrawSimple(&entry, 0, 0), 1);
  EXPECT_TRUE(g_Textures[page]->hasGPUTexture);
  EXPECT_EQ(g_Textures[page]->width, 4);
  LoadSave_SetBundlePath(nullptr);
}

// A 16 x 16 PNG in memory-manager memory, through libpng's own writer.
uint8_t* PNG16(int32_t* size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = 16;
  image.format = PNG_FORMAT_RGBA;
  const Bytes rgba(16 * 16 * 4, 0xC0);
  png_alloc_size_t bytes = 0;
  png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr);
  auto* out = static_cast<uint8_t*>(MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
  png_image_write_to_memory(&image, out, &bytes, 0, rgba.data(), 0, nullptr);
  *size = int32_t(bytes);
  return out;
}

// The texture-scale option halves the GPU copy of a scalable data-file page once per factor of
// two; pages not marked scalable and images made at run time keep their size. The page keeps the
// size its header gives either way.
TEST_F(TextureTable, TheTextureScaleOptionHalvesOnlyScalablePages) {
  struct Case {
    const char* name;
    int32_t option;
    int32_t (*create)(const uint8_t*, int32_t);
    int32_t gpuWidth;
  };
  const Case cases[] = {
      {"scalable, option 2", 2, [](const uint8_t* d, int32_t n) { return GR_Texture_CreatePage(d, n, true); }, 8},
      {"scalable, option 4", 4, [](const uint8_t* d, int32_t n) { return GR_Texture_CreatePage(d, n, true); }, 4},
      {"not scalable", 4, [](const uint8_t* d, int32_t n) { return GR_Texture_CreatePage(d, n, false); }, 16},
      {"run-time image", 4, GR_Texture_CreateFromImageData, 16},
      {"option 1", 1, [](const uint8_t* d, int32_t n) { return GR_Texture_CreatePage(d, n, true); }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_TextureScaleOption = c.option;
    int32_t size;
    uint8_t* png = PNG16(&size);
    const int32_t page = c.create(png, size);
    ASSERT_GE(page, 0);
    EXPECT_EQ(g_Textures[page]->width, 16);
    Graphics::PrepareTexture(g_Textures[page]->texture);
    EXPECT_EQ(g_Textures[page]->texture->width, c.gpuWidth);
    GR_Texture_Free(page);
  }
  g_TextureScaleOption = 1;
}

TEST_F(TextureTable, FallbackIsLentWhileAPageCannotLoad) {
  // EMBI of one image whose name contains "fallbacktexture", on a loaded page.
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t fallbackPage = GR_Texture_CreateFromImageData(bytes, size);
  struct File {
    char name[24] = "ui_fallbacktexture";
    TexturePageEntry entry{};
  };
  static File file;
  file.entry.texture = int16_t(fallbackPage);
  // Offset 0 means none, so the file image starts with one byte of padding.
  std::vector<uint8_t> image(sizeof(File) + 1);
  memcpy(image.data() + 1, &file, sizeof(File));
  const uint32_t payload[4] = {1, 1, 1, uint32_t(offsetof(File, entry)) + 1};
  ASSERT_TRUE(EMBI_Load(reinterpret_cast<const uint8_t*>(payload), sizeof payload, image.data(), image.size()));
  EmbeddedImage_FindFallback();
  ASSERT_NE(g_pFallbackImage, nullptr);
  EXPECT_EQ(EmbeddedImage_Find("ui_fallbacktexture", false), g_pFallbackImage);
  EXPECT_EQ(EmbeddedImage_Find("fallback", false), nullptr);
  // An entry past the image's end is refused.
  uint32_t bad[4] = {1, 1, 1, uint32_t(image.size())};
  EXPECT_FALSE(EMBI_Load(reinterpret_cast<const uint8_t*>(bad), sizeof bad, image.data(), image.size()));
  uint32_t version2[2] = {2, 0};
  EXPECT_FALSE(EMBI_Load(reinterpret_cast<const uint8_t*>(version2), sizeof version2, image.data(), image.size()));
  ASSERT_TRUE(EMBI_Load(reinterpret_cast<const uint8_t*>(payload), sizeof payload, image.data(), image.size()));
  EmbeddedImage_FindFallback();
  // A page that cannot load, drawn through an entry, borrows the fallback page's texture.
  g_pTextureLoadManager->autoload = 0;
  const int32_t page = GR_Texture_CreatePage(nullptr, 0, false);
  TexturePageEntry entry{};
  entry.texture = int16_t(page);
  ASSERT_EQ(GR_TPE_DrawSimple(&entry, 0, 0), 1);
  EXPECT_TRUE(g_Textures[page]->borrowed);
  EXPECT_EQ(g_Textures[page]->texture, g_Textures[fallbackPage]->texture);
  EXPECT_TRUE(g_Textures[page]->fallback);
  GR_Texture_Free(page);
  EXPECT_NE(g_Textures[fallbackPage]->texture, nullptr) << "a lent texture is not freed with the borrower";
}

// A draw has a resident page without asking the load manager, but a page of a dynamic group still
// to load asks as GR_Texture_GetEntry does, which queues the group's load; a page with no texture
// of its own, or out of the table, gets what GR_Texture_GetEntry gives (here nothing).
TEST_F(TextureTable, DrawEntriesOfDynamicGroupsStillToLoadQueueTheLoad) {
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t page = GR_Texture_CreateFromImageData(bytes, size);
  EXPECT_EQ(GR_Texture_GetDrawEntry(page), g_Textures[page]);
  EXPECT_EQ(GR_Texture_GetDrawEntry(-1), nullptr);
  EXPECT_EQ(GR_Texture_GetDrawEntry(g_TextureCount), nullptr);
  int32_t group;
  TextureGroup* g = TextureGroup_Alloc(&group);
  ASSERT_NE(g, nullptr);
  g->type = 1;
  g_Textures[page]->group = group;
  g_pTextureLoadManager->async = 1;
  EXPECT_EQ(GR_Texture_GetDrawEntry(page), g_Textures[page]);
  EXPECT_EQ(g_pTextureLoadManager->groups.count, 1) << "the draw asked for the group";
  g_pTextureLoadManager->Reset();
  g->loaded = 1;
  EXPECT_EQ(GR_Texture_GetDrawEntry(page), g_Textures[page]);
  EXPECT_EQ(g_pTextureLoadManager->groups.count, 0);
  g_pTextureLoadManager->autoload = 0;
  const int32_t missing = GR_Texture_CreatePage(nullptr, 0, false);
  EXPECT_EQ(GR_Texture_GetDrawEntry(missing), nullptr) << "no stand-in known";
}

TEST_F(TextureTable, GroupsLoadUnloadAndReportStatus) {
  TempFolder bundle;
  LoadSave_SetBundlePath((bundle.Path() + "/").c_str());
  int32_t n;
  uint8_t* img = FIOQ(&n);
  bundle.Write("dir/level_0.fioq", std::string(reinterpret_cast<char*>(img), size_t(n)));
  MemoryManager::Free(img);
  // TGIN of two groups: "Default" (type 0) and "level" (type 1, directory "dir", ".fioq").
  struct Image {
    char names[40] = "Default\0level\0dir\0.fioq";
    int32_t records[2][8] = {};
    int32_t lists[4] = {1, 0, 1, 1};  // {1: [0]} and {1: [1]}
    int32_t empty = 0;
  };
  static Image file;
  auto off = [](const void* p) { return int32_t(reinterpret_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&file)); };
  int32_t* r0 = file.records[0];
  int32_t* r1 = file.records[1];
  r0[0] = 0 + 1;  // offsets are shifted by one below (0 means none)
  r0[3] = 0;
  r0[4] = off(&file.lists[0]) + 1;
  r1[0] = 8 + 1, r1[1] = 14 + 1, r1[2] = 18 + 1, r1[3] = 1;
  r1[4] = off(&file.lists[2]) + 1;
  for (int32_t* r : {r0, r1})
    for (int k = 5; k < 8; ++k) r[k] = off(&file.empty) + 1;
  r0[1] = r0[2] = 0;
  std::vector<uint8_t> image(sizeof(Image) + 1);
  memcpy(image.data() + 1, &file, sizeof(Image));
  const uint32_t payload[4] = {1, 2, uint32_t(off(r0) + 1), uint32_t(off(r1) + 1)};
  ASSERT_TRUE(TGIN_Load(reinterpret_cast<const uint8_t*>(payload), sizeof payload, image.data(), image.size()));
  EXPECT_EQ(g_TextureGroupCount, 2);
  // Pages: slot 0 for the default group (in the file), slot 1 a placeholder of the dynamic one.
  int32_t size;
  uint8_t* bytes = FIOQ(&size);
  const int32_t p0 = GR_Texture_CreatePage(bytes, size, false);
  const int32_t p1 = GR_Texture_CreatePage(nullptr, 0, false);
  g_Textures[p1]->origin = 1;
  g_Textures[p1]->indexInGroup = 0;
  TextureGroup_MarkPages();
  EXPECT_EQ(g_Textures[p0]->group, 0);
  EXPECT_EQ(g_Textures[p1]->group, 1);

  LogCapture log;
  EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(0, true, false));
  EXPECT_TRUE(log.Contains("TextureLoadManager::LoadGroup(): Only dynamic groups can be loaded with texturegroup_load() - \"Default\" is of type Default\n"));
  EXPECT_EQ(TextureGroup_GetStatus(0), kGroupLoaded) << "a Default group is loaded, not yet fetched";
  Graphics::PrepareTexture(g_Textures[p0]->texture);
  TextureGroup_UpdateStatus(0);
  EXPECT_EQ(TextureGroup_GetStatus(0), kGroupFetched);

  EXPECT_EQ(TextureGroup_GetStatus(1), kGroupUnloaded);
  EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(1, true, false)) << "synchronous: loaded at once";
  EXPECT_EQ(TextureGroup_GetStatus(1), kGroupFetched);
  EXPECT_TRUE(g_Textures[p1]->hasGPUTexture);
  EXPECT_EQ(g_Textures[p1]->width, 4);

  EXPECT_TRUE(g_pTextureLoadManager->UnloadGroup(1));
  EXPECT_EQ(TextureGroup_GetStatus(1), kGroupUnloaded);
  EXPECT_FALSE(g_Textures[p1]->hasGPUTexture);
  EXPECT_FALSE(g_pTextureLoadManager->UnloadGroup(0));
  EXPECT_TRUE(log.Contains("TextureLoadManager::UnloadGroup(): Texture group Default is in WAD and can't be unloaded\n"));
  EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(7, true, false));
  EXPECT_TRUE(log.Contains("TextureLoadManager::LoadGroup(): Texture group with index 7 not found\n"));
  EXPECT_EQ(TextureGroup_GetStatus(7), kGroupInvalid);

  // Asynchronous: one step a frame; a second load while one is pending is refused.
  EXPECT_TRUE(g_pTextureLoadManager->LoadGroup(1, true, true));
  EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(1, true, true));
  EXPECT_EQ(TextureGroup_GetStatus(1), kGroupLoading);
  for (int frame = 0; frame < 12 && TextureGroup_GetStatus(1) != kGroupFetched; ++frame) g_pTextureLoadManager->Update();
  EXPECT_EQ(TextureGroup_GetStatus(1), kGroupFetched);
  for (int frame = 0; frame < 4; ++frame) g_pTextureLoadManager->Update();
  EXPECT_EQ(g_pTextureLoadManager->groups.count, 0);
  EXPECT_EQ(g_pTextureLoadManager->pages.count, 0);

  // TGIN above version 1 is not read.
  const uint32_t v2[2] = {2, 0};
  EXPECT_FALSE(TGIN_Load(reinterpret_cast<const uint8_t*>(v2), sizeof v2, image.data(), image.size()));
  // A record offset past the file is refused.
  const uint32_t past[3] = {1, 1, uint32_t(image.size())};
  EXPECT_FALSE(TGIN_Load(reinterpret_cast<const uint8_t*>(past), sizeof past, image.data(), image.size()));
  EXPECT_EQ(g_TextureGroupCount, 0);
  LoadSave_SetBundlePath(nullptr);
}

TEST_F(TextureTable, RunTimeGroupsReuseIndicesAndDropTheirPages) {
  int32_t a, b;
  TextureGroup* g = TextureGroup_Alloc(&a);
  ASSERT_NE(g, nullptr);
  g->type = 3;
  g->pageCount = 1;
  g->pages = static_cast<int32_t*>(MemoryManager::Alloc(4, __FILE__, __LINE__, true));
  g->pages[0] = GR_Texture_Create(4, 4, false, 6);
  g_Textures[g->pages[0]]->group = a;
  TextureGroup_Alloc(&b);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TextureGroup_Delete(a));
  EXPECT_EQ(GR_Texture_Find(0), nullptr) << "a run-time page is released with its group";
  EXPECT_FALSE(TextureGroup_Delete(a));
  int32_t c;
  TextureGroup_Alloc(&c);
  EXPECT_EQ(c, a) << "the freed index is taken next";
  // A synchronous load of a group whose page is outside the table ends (as not loaded).
  TextureGroup* odd = &g_TextureGroups[c];
  odd->type = 1;
  odd->pageCount = 1;
  odd->pages = static_cast<int32_t*>(MemoryManager::Alloc(4, __FILE__, __LINE__, true));
  odd->pages[0] = 999;
  EXPECT_FALSE(g_pTextureLoadManager->LoadGroup(c, false, false));
  EXPECT_EQ(TextureGroup_GetStatus(c), kGroupUnloaded);
}

}  // namespace
