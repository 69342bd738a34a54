// Sprites changed at run time, over a texture table double: copies, duplicates, merges, alpha
// from another sprite, strips and multi-frame images.
#include <gtest/gtest.h>

#include "SpriteFixture.h"
#include "assets/NineSlice.h"
#include "foundation/formats/TBitmap.h"
#include "support/LogCapture.h"
#include "support/TextureDouble.h"

namespace {

// Frames of 32-bit pixels given whole.
class FrameSource final : public IImageSource {
 public:
  // The pixels are given row by row, w * h of them; the strip test below passes 200 values for its
  // 100 x 2 image.
  void Add(int32_t w, int32_t h, std::vector<uint32_t> px) { m_Frames.push_back({w, h, std::move(px)}); }
  bool IsAnimated() override { return m_Frames.size() > 1; }
  int32_t GetFrameCount() override { return int32_t(m_Frames.size()); }
  // An index outside the stored frames gives null, so a source with nothing added has no bitmap
  // even for frame 0. Otherwise a temporary RawImageSource makes the bitmap and is deleted before
  // the return, so the result must outlive it.
  TBitmap* GetFrameBitmap(int32_t i) override {
    if (i < 0 || size_t(i) >= m_Frames.size()) return nullptr;
    const Frame& f = m_Frames[size_t(i)];
    RawImageSource* raw = RawImageSource::Create(f.px.data(), f.w, f.h);
    TBitmap* b = raw->GetFrameBitmap(0);
    delete raw;
    return b;
  }

 private:
  struct Frame {
    int32_t w, h;
    std::vector<uint32_t> px;
  };
  std::vector<Frame> m_Frames;
};

class SpriteRuntimeTest : public testing::Test {
 protected:
  void SetUp() override { Sprite_Init(); }
  // gtest runs this before it destroys the fixture's members, so the texture double still exists
  // while the sprite table is reset.
  void TearDown() override { Sprite_Init(); }

  // A run-time sprite in the table with these frames, its textures and own page entries.
  int32_t NewSprite(const std::vector<std::vector<std::string>>& frames) {
    const int32_t index = Sprite_New(nullptr);
    CSprite* s = Sprite_Get(index);
    // The order matters: textures are made from the bitmaps, and the page entries then name those
    // textures by id. The box and the masks come last, once the frames are in place.
    GiveFrames(*s, frames);
    s->CreateTextures(false);
    s->CreateTPEs();
    s->UpdateBoundingBox();
    s->RebuildPreciseMasks();
    return index;
  }
  // Drops the sprite's bitmaps: its frames then exist only as textures.
  static void TexturesOnly(CSprite* s) {
    // The bitmaps go first, then the array that held them. Pointer and count are cleared together
    // so that later code finds no bitmaps, while num_subimages, the textures and the page entries
    // still describe the frames.
    for (int32_t i = 0; i < s->bitmap_count; ++i) delete s->bitmaps[i];
    KV_FREE(s->bitmaps);
    s->bitmaps = nullptr;
    s->bitmap_count = 0;
  }

  TextureDouble m_Textures;
};

TEST_F(SpriteRuntimeTest, TexturesAndOwnPageEntriesDescribeEachFrame) {
  const int32_t index = NewSprite({{"#.", "##", ".."}, {"..", "..", "#."}});
  const CSprite* s = Sprite_Get(index);
  ASSERT_EQ(s->texture_count, 2);
  ASSERT_TRUE(s->tpes_owned);
  // Frame 1 has a single solid pixel, yet its entry spans the full 2 x 3 frame: run-time entries
  // are not trimmed to the solid part.
  const TexturePageEntry& e = *s->tpes[1];
  EXPECT_EQ(e.width, 2);
  EXPECT_EQ(e.height, 3);
  EXPECT_EQ(e.cropWidth, 2);
  EXPECT_EQ(e.original_height, 3);
  EXPECT_EQ(e.texture, s->textures[1]);
  EXPECT_EQ(m_Textures.textures[size_t(s->textures[0])].preloads, 1);
  EXPECT_EQ(m_Textures.Pixel(s->textures[0], 0, 1) >> 24, 255u);
  // Frame numbers wrap round the two frames: -1 + 2 = 1 and 5 % 2 = 1. Clamping would also give 1
  // for 5, but 0 for -1.
  EXPECT_EQ(s->GetTPE(-1), reinterpret_cast<intptr_t>(s->tpes[1]));
  EXPECT_EQ(s->GetTPE(5), reinterpret_cast<intptr_t>(s->tpes[1]));
  // Raw frame data goes to the texture table with its format and the raw flags.
  CSprite* raw = Sprite_Get(index);
  // The format is set before the call because CreateTextures passes it on to the texture table.
  // The texture id is read again after each call, since the call may replace the textures.
  raw->texture_format = 11;
  raw->CreateTextures(true, true);
  EXPECT_EQ(m_Textures.textures[size_t(raw->textures[0])].flags, 128 + 256);
  EXPECT_EQ(m_Textures.textures[size_t(raw->textures[0])].page.format, 11);
  raw->CreateTextures(true);
  EXPECT_EQ(m_Textures.textures[size_t(raw->textures[0])].flags, 128);
}

TEST_F(SpriteRuntimeTest, DeletingASpriteReleasesItsTextures) {
  const int32_t before = m_Textures.LiveCount();
  const int32_t index = NewSprite({{"#"}, {"#"}, {"#"}});
  // Each frame has a texture of its own, so three frames add three. Counting from the earlier
  // value keeps textures made elsewhere out of the result.
  EXPECT_EQ(m_Textures.LiveCount(), before + 3);
  Sprite_Delete(index);
  EXPECT_EQ(m_Textures.LiveCount(), before);
}

TEST_F(SpriteRuntimeTest, AssignCopiesBitmapFramesMasksAndNineSlice) {
  const int32_t source = NewSprite({{"##..", "##.."}});
  CSprite* src = Sprite_Get(source);
  auto* n = new NineSlice;
  n->left = 3;
  n->enabled = true;
  n->tilemode[4] = 2;
  src->SetNineSlice(n);
  src->xoffset = 1;
  CSprite copy;
  copy.Assign(src);
  EXPECT_EQ(copy.num_subimages, 1);
  EXPECT_EQ(copy.xoffset, 1);
  // Bitmaps and textures must be new ones, not shared: the copy is destroyed at the end of this
  // test while the source stays in the table.
  EXPECT_NE(copy.bitmaps[0], src->bitmaps[0]);
  EXPECT_NE(copy.textures[0], src->textures[0]);
  EXPECT_TRUE(copy.tpes_owned);
  ASSERT_NE(copy.masks, nullptr);
  // The right edge is inclusive: the solid columns are 0 and 1, so it is 1, not 2.
  EXPECT_EQ(copy.bbox_right, 1.0f);
  ASSERT_NE(copy.nineslice, nullptr);
  EXPECT_NE(copy.nineslice, n);
  EXPECT_EQ(copy.nineslice->left, 3);
  EXPECT_EQ(copy.nineslice->tilemode[4], 2);
  EXPECT_TRUE(copy.nineslice->changed);
}

TEST_F(SpriteRuntimeTest, AssignReadsBackFramesThatExistOnlyAsTextures) {
  const int32_t source = NewSprite({{"#.", ".#"}, {"..", "##"}});
  CSprite* src = Sprite_Get(source);
  // With no bitmaps left, the only place Assign can get the pixels from is the textures.
  TexturesOnly(src);
  src->tpes[1]->texture = 999;  // an entry whose texture is not among the sprite's
  LogCapture log;
  CSprite copy;
  copy.Assign(src);
  // Both textures are copied even though entry 1 names neither of them. Copied entries are then
  // pointed at the new textures by finding the old id among the source's: entry 0 is found, entry
  // 1 with 999 is not and gets -1.
  ASSERT_EQ(copy.texture_count, 2);
  EXPECT_NE(copy.textures[0], src->textures[0]);
  EXPECT_EQ(m_Textures.Pixel(copy.textures[0], 1, 1), m_Textures.Pixel(src->textures[0], 1, 1));
  EXPECT_EQ(copy.tpes[0]->texture, copy.textures[0]);
  EXPECT_EQ(copy.tpes[1]->texture, -1);
  EXPECT_TRUE(log.Contains("CSprite::Assign() Error duplicating TPE data for sprite " + std::to_string(source)));
  // A texture that cannot be read gives -1.
  m_Textures.textures[size_t(src->textures[1])].live = false;
  CSprite second;
  second.Assign(src);
  EXPECT_EQ(second.textures[1], -1);
}

TEST_F(SpriteRuntimeTest, AssignSharesTheDataFilesPageEntriesAndIgnoresOtherTypes) {
  // Declared before the copy so that the entries outlive it; the copy only points at them.
  TexturePageEntry entries[2] = {};
  CSprite copy;
  {
    // A data-file sprite: its own list of entries that live in the file.
    CSprite fromFile;
    fromFile.num_subimages = 2;
    // The list is allocated because the sprite is marked below as its owner. The entries are
    // locals and must never be freed by a sprite.
    fromFile.tpes = static_cast<TexturePageEntry**>(KV_ALLOC(2 * sizeof(TexturePageEntry*)));
    fromFile.tpes[0] = &entries[0];
    fromFile.tpes[1] = &entries[1];
    fromFile.tpe_list_owned = true;
    fromFile.tpe_list_length = 2;
    copy.Assign(&fromFile);
    EXPECT_FALSE(copy.tpes_owned);
  }
  // The source is gone; the copy still reaches the same entries.
  ASSERT_NE(copy.tpes, nullptr);
  EXPECT_EQ(copy.tpes[0], &entries[0]);
  EXPECT_EQ(copy.tpes[1], &entries[1]);
  EXPECT_EQ(copy.GetTPE(1), reinterpret_cast<intptr_t>(&entries[1]));
  // Free must let go of the list without touching the entries, which belong to this function.
  copy.Free();
  EXPECT_EQ(copy.tpes, nullptr);

  CSprite vector;
  vector.type = SPRITE_SVG;
  vector.width = 77;
  CSprite target;
  target.width = 5;
  target.Assign(&vector);
  // Assign from an SVG sprite leaves the target as it was, so the width stays 5 and does not
  // become 77.
  EXPECT_EQ(target.width, 5);
}

TEST_F(SpriteRuntimeTest, DuplicatesOfHalfSizePagesDescribeFramesAtFullSize) {
  // A data-file sprite whose 4 x 4 frame is stored at 2 x 2 on its page.
  const int32_t page = m_Textures.Add(2, 2, {kOpaque, kOpaque, kOpaque, kOpaque});
  TexturePageEntry entry{.width = 2, .height = 2, .cropWidth = 4, .cropHeight = 4, .original_width = 4,
                         .original_height = 4, .texture = int16_t(page)};
  TexturePageEntry* list[1] = {&entry};
  const int32_t source = Sprite_New("file");
  CSprite* src = Sprite_Get(source);
  src->width = src->height = 4;
  src->num_subimages = 1;
  src->tpes = list;
  src->from_data_file = true;
  const int32_t copy = Sprite_Duplicate(source);
  ASSERT_GE(copy, 0);
  const CSprite* dup = Sprite_Get(copy);
  EXPECT_STREQ(Sprite_GetName(copy), ("__newsprite" + std::to_string(copy)).c_str());
  EXPECT_EQ(dup->index, copy);
  ASSERT_TRUE(dup->tpes_owned);
  ASSERT_EQ(dup->bitmap_count, 1);
  // The crop is 4 / 2 = 2 times the size stored on the page. The bitmap is expected at twice the
  // source's 4, and the entry below at twice that, 16.
  EXPECT_EQ(dup->bitmaps[0]->GetWidth(), 8);
  const TexturePageEntry& e = *dup->tpes[0];
  EXPECT_EQ(e.cropWidth, 16);
  EXPECT_EQ(e.original_width, 16);
  EXPECT_EQ(e.original_height, 16);
  EXPECT_NE(e.texture, page);
  // The list and its entry are locals, but the sprite stays in the table until TearDown, so the
  // pointer is cleared before they go out of scope.
  src->tpes = nullptr;
}

TEST_F(SpriteRuntimeTest, MergingResizesTheAddedFrames) {
  std::vector<std::string> small(32, std::string(32, '#')), big(64, std::string(64, '.'));
  const int32_t source = NewSprite({small, small, small});
  const int32_t destination = Sprite_Duplicate(NewSprite({big, big}));
  CSprite* dst = Sprite_Get(destination);
  dst->AddFromSprite(Sprite_Get(source));
  ASSERT_EQ(dst->num_subimages, 5);
  ASSERT_EQ(dst->bitmap_count, 5);
  // Frames 0 and 1 are the destination's own; the three added ones follow and must have grown from
  // 32 to 64.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(dst->bitmaps[i]->GetWidth(), 64);
    EXPECT_EQ(dst->bitmaps[i]->GetHeight(), 64);
  }
  EXPECT_EQ(dst->texture_count, 5);
  // The destination's own frames are empty, so the box comes from the added ones alone: the last
  // of 64 columns is 63.
  EXPECT_EQ(dst->bbox_right, 63.0f);  // the merged frames are solid
  ASSERT_EQ(dst->mask_count, 5);
}

TEST_F(SpriteRuntimeTest, MergingIntoTexturesScalesTheCopiedEntries) {
  const int32_t source = NewSprite({{"##", "##"}});
  const int32_t destination = NewSprite({{"....", "....", "....", "...."}});
  CSprite* dst = Sprite_Get(destination);
  // Without bitmaps in the destination, the size difference has to be carried by the copied page
  // entry instead of by resized pixels.
  TexturesOnly(dst);
  // A non-zero offset is needed here, since zero would look the same scaled or not.
  Sprite_Get(source)->tpes[0]->xoffset = 1;
  dst->AddFromSprite(Sprite_Get(source));
  ASSERT_EQ(dst->num_subimages, 2);
  ASSERT_EQ(dst->tpe_count, 2);
  EXPECT_EQ(dst->tpes[1]->xoffset, 2);  // 4 / 2 times the source's
  EXPECT_EQ(dst->tpes[1]->cropWidth, 4);
  EXPECT_EQ(dst->tpes[1]->texture, dst->textures[1]);
  // The source's inclusive right edge is 1, and 1 * 2 = 2. The edge itself is scaled, not found
  // again from the pixels.
  EXPECT_EQ(dst->bbox_right, 2.0f);  // the source box scaled by 2 joins the destination's
}

TEST_F(SpriteRuntimeTest, MergingIntoADataFileSpriteIsAnError) {
  const int32_t source = NewSprite({{"#"}});
  CSprite* dst = Sprite_Get(NewSprite({{"#"}}));
  // The flag alone causes the refusal; in every other way this is a run-time sprite like the
  // source.
  dst->from_data_file = true;
  const std::string error = RuntimeErrorOf([&] { dst->AddFromSprite(Sprite_Get(source)); });
  EXPECT_NE(error.find("sprite_merge() requires the destination sprite to have been either duplicated or loaded "
                       "dynamically"),
            std::string::npos)
      << error;
  // The error comes before any frame is added, so the destination keeps its single frame.
  EXPECT_EQ(dst->num_subimages, 1);
}

TEST_F(SpriteRuntimeTest, AlphaComesFromTheOtherSpritesBrightness) {
  const int32_t destination = NewSprite({{"##", "##"}, {"##", "##"}});
  const int32_t source = NewSprite({{"##", "##"}});
  CSprite* src = Sprite_Get(source);
  // Pixels 0 and 1 get known greys; pixels 2 and 3 keep the fixture's solid colour, whose three
  // components differ and so show that brightness is their mean.
  src->bitmaps[0]->Pixels()[0] = 0xFF303030u;  // brightness 0x30
  src->bitmaps[0]->Pixels()[1] = 0xFFFFFFFFu;
  CSprite* dst = Sprite_Get(destination);
  dst->SetAlphaFromSprite(src);
  for (int frame : {0, 1}) {  // frame 1 takes the source's frame 1 % 1 = 0
    EXPECT_EQ(dst->bitmaps[frame]->Pixels()[0] >> 24, 0x30u);
    EXPECT_EQ(dst->bitmaps[frame]->Pixels()[1] >> 24, 0xFFu);
    EXPECT_EQ(dst->bitmaps[frame]->Pixels()[2] >> 24, 0x50u);  // (0x40 + 0x50 + 0x60) / 3
  }
  // Page entries that the sprite does not own refuse the transfer.
  TexturePageEntry entry{};
  TexturePageEntry* list[1] = {&entry};
  CSprite fromFile;
  fromFile.num_subimages = 1;
  fromFile.tpes = list;
  std::string error = RuntimeErrorOf([&] { fromFile.SetAlphaFromSprite(src); });
  EXPECT_NE(error.find("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated"),
            std::string::npos);
  // The roles are swapped: the destination now owns its entries, so the check on the source is the
  // one that fails.
  error = RuntimeErrorOf([&] { dst->SetAlphaFromSprite(&fromFile); });
  EXPECT_NE(error.find("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated"),
            std::string::npos);
  fromFile.tpes = nullptr;
}

TEST_F(SpriteRuntimeTest, StripsAreCutIntoEqualFrames) {
  std::vector<uint32_t> px(100 * 2);
  // Each pixel holds its column number in the low byte, so a frame's pixels tell which columns it
  // was cut from.
  for (int x = 0; x < 100; ++x) px[size_t(x)] = px[size_t(100 + x)] = 0xFF000000u | uint32_t(x);
  FrameSource image;
  image.Add(100, 2, px);
  CSprite s;
  s.LoadStrip(&image, false, false, 3, true);
  EXPECT_EQ(s.num_subimages, 3);
  // 100 / 3 rounds down to 33, so frame 2 starts at column 66 and its last pixel is column 66 + 32
  // = 98.
  EXPECT_EQ(s.width, 33);
  EXPECT_EQ(s.bitmaps[2]->Pixels()[0] & 0xFF, 66u);
  EXPECT_EQ(s.bitmaps[2]->Pixels()[32] & 0xFF, 98u);  // column 99 belongs to no frame
  // A count of 0 is taken as one frame, which is the whole image.
  s.LoadStrip(&image, false, false, 0, true);
  EXPECT_EQ(s.num_subimages, 1);
  EXPECT_EQ(s.width, 100);
  // Without keep-alpha, remove-background makes the bottom-left colour transparent.
  s.LoadStrip(&image, true, false, 1, false);
  EXPECT_TRUE(s.transparent);
  // The key is the colour of column 0. Column 1 differs from it by one in a single component and
  // stays opaque, so the match is exact.
  EXPECT_EQ(s.bitmaps[0]->Pixels()[0] >> 24, 0u);
  EXPECT_EQ(s.bitmaps[0]->Pixels()[1] >> 24, 255u);
  FrameSource nothing;
  LogCapture log;
  s.LoadStrip(&nothing, false, false, 1, true);
  // The same sprite held a frame from the load before, so 0 shows that a failed load drops the old
  // frames.
  EXPECT_EQ(s.num_subimages, 0);
  EXPECT_TRUE(log.Contains("CSprite::LoadStrip :: Unable to load sprite data"));
}

TEST_F(SpriteRuntimeTest, MultiFrameImagesBecomeOpaqueFrames) {
  FrameSource image;
  image.Add(3, 2, std::vector<uint32_t>(6, 0x00112233u));
  image.Add(3, 2, std::vector<uint32_t>(6, 0x80445566u));
  CSprite s;
  s.LoadFromImage(&image, false, false);
  ASSERT_EQ(s.num_subimages, 2);
  EXPECT_EQ(s.width, 3);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.bitmaps[0]->Pixels()[0], 0xFF112233u);  // the image's own alpha is ignored
  // Pixel 5 is the last of the 3 x 2 frame. Alphas of 0x00 and 0x80 both end as 0xFF.
  EXPECT_EQ(s.bitmaps[1]->Pixels()[5], 0xFF445566u);
  FrameSource empty;
  s.LoadFromImage(&empty, false, false);
  EXPECT_EQ(s.num_subimages, 0);
  EXPECT_EQ(s.bitmaps, nullptr);
}

TEST_F(SpriteRuntimeTest, FrameImagesAndRectangles) {
  const int32_t index = NewSprite({{"..", ".#"}});
  const CSprite* s = Sprite_Get(index);
  TBitmap* image = s->GetFrameImage(0);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 2);
  // The image returned is the caller's to delete.
  delete image;
  // Unlike GetTPE, a frame number past the end does not wrap here: it gives null.
  EXPECT_EQ(s->GetFrameImage(1), nullptr);
  const SpriteBox r = s->GetFrameRect(0);
  // This edge is one past the last column, 2 for a frame two pixels wide, where bbox_right names
  // the last column itself.
  EXPECT_EQ(r.right, 2.0f);
  EXPECT_EQ(s->GetFrameRect(-1).right, 0.0f);
}

}  // namespace
