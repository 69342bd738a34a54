// Editable 32-bit bitmaps: the conversions sprite loading relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/formats/TBitmap.h"
#include "graphics/Bitmap32.h"

namespace {

// Builds tiny images in memory, converts them with the CBitmap32 factories and compares the
// results pixel by pixel. Image32 writes the source rows into a TBitmap, a factory turns that into
// a CBitmap32, and At reads single pixels back. A pixel is one 32-bit word with alpha in the top
// byte and red in the lowest, so 0xFF0000FF is opaque red. A factory reports failure through
// IsValid on the object it returns, so the tests ask that rather than checking for a null pointer.
constexpr uint32_t kRed = 0xFF0000FF, kBlue = 0xFFFF0000, kGreen = 0xFF00FF00;

// The pixels run row by row from y = 0 and must number at least w * h, as nothing here checks the
// length. The caller owns the image.
std::unique_ptr<TBitmap> Image32(int32_t w, int32_t h, const std::vector<uint32_t>& pixels) {
  std::unique_ptr<TBitmap> image(TBitmap::Create());
  image->SetPixelFormat(kBitmap32Bit);
  image->SetWidth(w);
  image->SetHeight(h);
  for (int32_t y = 0; y < h; ++y) {
    // The address of each row is asked for separately, so the copy assumes nothing about how far
    // apart the rows lie in memory.
    uint8_t* row = nullptr;
    image->GetScanLine(y, &row, nullptr);
    memcpy(row, &pixels[size_t(y) * w], size_t(w) * 4);
  }
  return image;
}

// No bounds check: an x past the width reads from the next row, and an invalid bitmap must not be
// passed.
uint32_t At(const CBitmap32& b, int32_t x, int32_t y) { return b.Pixels()[size_t(y) * b.GetWidth() + x]; }

TEST(Bitmap32, RemoveBackgroundBleedsAndSmooths) {
  // 3 x 3, the bottom-left pixel red: every pure-red pixel goes, whatever its alpha.
  const std::vector<uint32_t> pixels = {kBlue, 0x400000FF, kGreen,  //
                                        kBlue, kBlue, kBlue,        //
                                        kRed, kBlue, kBlue};
  auto image = Image32(3, 3, pixels);
  std::unique_ptr<CBitmap32> plain(CBitmap32::InitFromImageOpaque(image.get(), true, false));
  ASSERT_TRUE(plain->IsValid());
  // (1, 0) was red with alpha 0x40: transparent, coloured from its left neighbour (blue).
  EXPECT_EQ(At(*plain, 1, 0), 0x00FF0000u);
  // (0, 2): its left is outside, its right (1, 2) is blue.
  EXPECT_EQ(At(*plain, 0, 2), 0x00FF0000u);
  EXPECT_EQ(At(*plain, 2, 2), kBlue);

  std::unique_ptr<CBitmap32> smooth(CBitmap32::InitFromImageOpaque(image.get(), true, true));
  // (0, 1) touches both transparent pixels: 255 - 64; (2, 2) touches none.
  EXPECT_EQ(At(*smooth, 0, 1) >> 24, 255u - 64u);
  // Each transparent pixel among the eight neighbours, diagonals included, takes 32 from the
  // alpha. (1, 1) has (1, 0) above it and (0, 2) at its corner, so it loses 64; (2, 0) touches
  // only (1, 0) and loses 32.
  EXPECT_EQ(At(*smooth, 1, 1) >> 24, 255u - 64u);
  EXPECT_EQ(At(*smooth, 2, 0) >> 24, 255u - 32u);
  EXPECT_EQ(At(*smooth, 2, 2) >> 24, 255u);

  // Keeping alpha: the rows are copied as they are.
  std::unique_ptr<CBitmap32> kept(CBitmap32::InitFromImageChoice(image.get(), false, false, true));
  EXPECT_EQ(At(*kept, 1, 0), 0x400000FFu);
}

TEST(Bitmap32, ConstructionRules) {
  // A size of zero or less still gives a valid bitmap, here with the width raised to 1, and the
  // colour gets full alpha.
  std::unique_ptr<CBitmap32> solid(CBitmap32::InitSolid(0, -5, 0x123456));
  ASSERT_TRUE(solid->IsValid());
  EXPECT_EQ(solid->GetWidth(), 1);
  EXPECT_EQ(At(*solid, 0, 0), 0xFF123456u);

  CBitmap32 source(4, 3, kGreen);
  struct Case {
    int32_t x, y, w, h;
    bool valid;
  };
  // The rectangle must lie wholly inside the 4 x 3 source and is refused rather than clipped: x 1
  // with width 4 would end at 5, y 1 with height 3 at 4.
  const Case cases[] = {{0, 0, 4, 3, true}, {1, 1, 3, 2, true}, {1, 0, 4, 3, false}, {0, 1, 4, 3, false},
                        {-1, 0, 2, 2, false}, {0, -1, 2, 2, false}, {0, 0, -1, 2, false}, {0, 0, 2, -3, false}};
  for (const Case& c : cases) {
    std::unique_ptr<CBitmap32> sub(CBitmap32::InitSubRect(source, c.x, c.y, c.w, c.h));
    EXPECT_EQ(sub->IsValid(), c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
  // Only 32-bit images keep alpha; a 24-bit one is refused there and accepted opaque.
  std::unique_ptr<TBitmap> rgb(TBitmap::Create());
  rgb->SetPixelFormat(kBitmap24Bit);
  rgb->SetWidth(2);
  rgb->SetHeight(1);
  uint8_t* row = nullptr;
  rgb->GetScanLine(0, &row, nullptr);
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  memcpy(row, bytes, 6);
  EXPECT_FALSE(std::unique_ptr<CBitmap32>(CBitmap32::InitFromImage(rgb.get(), false, false))->IsValid());
  std::unique_ptr<CBitmap32> opaque(CBitmap32::InitFromImageOpaque(rgb.get(), false, false));
  ASSERT_TRUE(opaque->IsValid());
  // The second pixel is bytes 4, 5, 6; the first of them lands in the lowest byte and the missing
  // alpha becomes 0xFF.
  EXPECT_EQ(At(*opaque, 1, 0), 0xFF060504u);
  // Operations on an invalid bitmap do nothing.
  std::unique_ptr<CBitmap32> invalid(CBitmap32::InitSubRect(source, 3, 0, 2, 1));
  invalid->Resize(4, 4);
  EXPECT_FALSE(invalid->IsValid());
  EXPECT_EQ(invalid->CreateTBitmap(), nullptr);
}

TEST(Bitmap32, ResizeBoundsAndAlpha) {
  const uint32_t a = 0xFF000001, b = 0xFF000002, c = 0xFF000003, d = 0xFF000004;
  auto row = Image32(4, 1, {a, b, c, d});
  std::unique_ptr<CBitmap32> bm(CBitmap32::InitFromImage(row.get(), false, false));
  // Shrinking picks whole source pixels without blending: x 0 and 1 read source columns 0 and 2.
  // Doubling the width below repeats each column twice.
  bm->Resize(2, 1);
  EXPECT_EQ(At(*bm, 0, 0), a);
  EXPECT_EQ(At(*bm, 1, 0), c);
  std::unique_ptr<CBitmap32> wide(CBitmap32::InitFromImage(row.get(), false, false));
  wide->Resize(8, 1);
  const uint32_t expect[8] = {a, a, b, b, c, c, d, d};
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(*wide, x, 0), expect[x]);

  CBitmap32 one(10, 10, 0);
  // The single pixel at (3, 7) has alpha 1, the least that can count as opaque. The bounds are
  // inclusive, so left equals right and top equals bottom.
  one.Pixels()[7 * 10 + 3] = 0x01000000;
  float l, t, r, btm;
  one.GetOpaqueBounds(&l, &t, &r, &btm);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(t, 7);
  EXPECT_EQ(r, 3);
  EXPECT_EQ(btm, 7);
  CBitmap32 clear(10, 10, 0);
  clear.GetOpaqueBounds(&l, &t, &r, &btm);
  // The four variables still held 3, 7, 3, 7 from the call before, so a call that left them alone
  // would give 20 here.
  EXPECT_EQ(l + t + r + btm, 0);

  // Alpha from a smaller bitmap changes only the common area.
  CBitmap32 target(3, 2, 0xFFFFFFFF), mask(2, 1, 0xFF303030);
  // Only the mask's alpha, 0x30, is taken; the target keeps its own white.
  target.AlphaFromBitmap(mask);
  EXPECT_EQ(At(target, 0, 0), 0x30FFFFFFu);
  EXPECT_EQ(At(target, 1, 0), 0x30FFFFFFu);
  EXPECT_EQ(At(target, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(At(target, 0, 1), 0xFFFFFFFFu);
}

}  // namespace
