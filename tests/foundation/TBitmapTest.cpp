/*
 * Exercises a bitmap object and the memory block behind it, which holds a 52-byte header followed
 * by the pixel rows. A block arrives in one of three ways: GetScanLine makes it from the set
 * width, height and format, AdoptBlock takes one that is already filled, and Assign copies another
 * bitmap's. The change counter starts at -1, and the tests follow which calls move it.
 * RawImageSource wraps an array of pixels and hands out such a bitmap as its single frame.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "foundation/memory/MemoryManager.h"
#include "foundation/formats/TBitmap.h"

namespace {

using BitmapPtr = std::unique_ptr<TBitmap>;

uint32_t U32At(const uint8_t* block, int offset) {
  uint32_t v;
  // The copy avoids reading through a pointer of the wrong type or alignment.
  memcpy(&v, block + offset, 4);
  return v;
}

// A block with a header as decoders make it: offset 52, the given size, bits and dimensions.
uint8_t* MakeBlock(int32_t size, int32_t width, int32_t height, uint16_t bits) {
  auto* block = static_cast<uint8_t*>(KV_ALLOC(size));
  // Header fields sit at fixed places: pixel offset at 8, width at 16, height at 20, bits at 26.
  // The pixel bytes repeat the low byte of their own offset, so a misplaced copy shows.
  const uint32_t offset = 52;
  memcpy(block + 8, &offset, 4);
  memcpy(block + 16, &width, 4);
  memcpy(block + 20, &height, 4);
  memcpy(block + 26, &bits, 2);
  for (int32_t i = 52; i < size; ++i) block[i] = static_cast<uint8_t>(i);
  return block;
}

TEST(TBitmap, CreatesEmpty) {
  BitmapPtr bitmap(TBitmap::Create());
  EXPECT_EQ(bitmap->GetBlock(), nullptr);
  EXPECT_EQ(bitmap->GetPixelFormat(), kBitmap32Bit);
  EXPECT_EQ(bitmap->GetWidth(), 0);
  EXPECT_EQ(bitmap->GetHeight(), 0);
  EXPECT_EQ(bitmap->GetPitch(), 0);
  EXPECT_EQ(bitmap->GetChangeCount(), -1);
  EXPECT_EQ(bitmap->GetFrameNumber(), 0);
}

TEST(TBitmap, PitchFollowsWidthAndFormat) {
  // Rows are unpadded; a partly used byte still belongs to its row.
  const int32_t pitches[] = {0, 2, 5, 10, 20, 20, 30, 40};
  BitmapPtr bitmap(TBitmap::Create());
  bitmap->SetWidth(10);
  for (int32_t format = kBitmap1Bit; format <= kBitmap32Bit; ++format) {
    bitmap->SetPixelFormat(format);
    EXPECT_EQ(bitmap->GetPitch(), pitches[format]) << "format " << format;
  }
  // SetWidth takes the counter from -1 to 0 and the seven formats add one each.
  EXPECT_EQ(bitmap->GetChangeCount(), 7);
}

TEST(TBitmap, ScanLineMakesTheBlock) {
  BitmapPtr bitmap(TBitmap::Create());
  bitmap->SetWidth(4);
  bitmap->SetHeight(3);
  uint8_t* row = nullptr;
  int32_t pitch = 0;
  uint8_t* first = bitmap->GetScanLine(2, &row, &pitch);
  ASSERT_NE(first, nullptr);
  // The header takes 52 bytes and 3 rows of 4 pixels of 4 bytes take 48, which makes 100. Row 2
  // starts 2 * 16 = 32 bytes into the pixels.
  EXPECT_EQ(bitmap->GetBlockSize(), 100);
  EXPECT_EQ(first, bitmap->GetBlock() + 52);
  EXPECT_EQ(U32At(bitmap->GetBlock(), 8), 52u);
  EXPECT_EQ(pitch, 16);
  EXPECT_EQ(row, first + 32);
  for (int i = 0; i < 48; ++i) EXPECT_EQ(first[i], 0);

  EXPECT_EQ(bitmap->GetScanLine(0, nullptr, nullptr), first);  // same block on later calls
  bitmap->GetScanLine(3, &row, nullptr);
  EXPECT_EQ(row, nullptr);  // past the last row
  bitmap->SetWidth(100);    // rows no longer fit the block made for width 4
  bitmap->GetScanLine(1, &row, nullptr);
  EXPECT_EQ(row, nullptr);
}

TEST(TBitmap, ScanLineRefusesSizesBeyondABlock) {
  BitmapPtr bitmap(TBitmap::Create());
  bitmap->SetWidth(1 << 20);
  bitmap->SetHeight(1 << 20);
  // Not null beforehand, so the check below proves that a refusal clears it. The pixels would take
  // 2^42 bytes, which wraps to 0 in 32-bit arithmetic.
  uint8_t* row = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(bitmap->GetScanLine(0, &row, nullptr), nullptr);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(bitmap->GetBlock(), nullptr);
}

TEST(TBitmap, AssignCopiesTheBlockAndTakesTheFormatFromItsBits) {
  BitmapPtr source(TBitmap::Create());
  source->AdoptBlock(MakeBlock(52 + 2 * 8, 2, 2, 24), 52 + 2 * 8);
  ASSERT_NE(source->GetBlock(), nullptr);
  // Adopting 24-bit data leaves the format at its default; Assign below is what reads the bits
  // field and switches the copy to 24, giving rows of 2 * 3 = 6 bytes.
  EXPECT_EQ(source->GetPixelFormat(), kBitmap32Bit);

  BitmapPtr copy(TBitmap::Create());
  copy->Assign(source.get());
  ASSERT_NE(copy->GetBlock(), nullptr);
  EXPECT_NE(copy->GetBlock(), source->GetBlock());
  EXPECT_EQ(memcmp(copy->GetBlock(), source->GetBlock(), 68), 0);
  EXPECT_EQ(copy->GetPixels(), copy->GetBlock() + 52);
  EXPECT_EQ(copy->GetPixelFormat(), kBitmap24Bit);
  EXPECT_EQ(copy->GetPitch(), 6);
  EXPECT_EQ(copy->GetWidth(), 2);
  EXPECT_EQ(copy->GetChangeCount(), 0);

  BitmapPtr empty(TBitmap::Create());
  empty->SetWidth(7);
  copy->Assign(empty.get());
  EXPECT_EQ(copy->GetBlock(), nullptr);
  EXPECT_EQ(copy->GetWidth(), 7);
  // Assigning an empty source still counts as a change, from 0 to 1, and passes on its width.
  EXPECT_EQ(copy->GetChangeCount(), 1);
}

TEST(TBitmap, AdoptBlockTakesTheHeaderAndKeepsTheCounter) {
  BitmapPtr bitmap(TBitmap::Create());
  uint8_t* block = MakeBlock(52 + 3 * 2 * 4, 3, 2, 32);
  bitmap->AdoptBlock(block, 52 + 24);
  EXPECT_EQ(bitmap->GetBlock(), block);
  EXPECT_EQ(bitmap->GetPixels(), block + 52);
  EXPECT_EQ(bitmap->GetWidth(), 3);
  EXPECT_EQ(bitmap->GetHeight(), 2);
  EXPECT_EQ(bitmap->GetPitch(), 12);
  EXPECT_EQ(bitmap->GetChangeCount(), -1);
  bitmap->FreePixels();
  EXPECT_EQ(bitmap->GetBlock(), nullptr);
  EXPECT_EQ(bitmap->GetChangeCount(), 0);
}

TEST(TBitmap, BlockWhoseHeaderOverrunsItIsRefused) {
  BitmapPtr bitmap(TBitmap::Create());
  // Ten rows of 40 bytes need 400, but only 8 follow the header.
  bitmap->AdoptBlock(MakeBlock(60, 10, 10, 32), 60);
  EXPECT_EQ(bitmap->GetBlock(), nullptr);
  EXPECT_EQ(bitmap->GetPixels(), nullptr);
}

TEST(RawImageSource, OneFrameOfThirtyTwoBitPixels) {
  const uint32_t pixels[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  std::unique_ptr<IImageSource> source(RawImageSource::Create(pixels, 2, 2));
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->IsAnimated());
  EXPECT_EQ(source->GetFrameCount(), 1);
  EXPECT_EQ(source->GetFrameBitmap(1), nullptr);

  BitmapPtr frame(source->GetFrameBitmap(0));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->GetWidth(), 2);
  EXPECT_EQ(frame->GetHeight(), 2);
  EXPECT_EQ(frame->GetPitch(), 8);
  EXPECT_EQ(frame->GetPixelFormat(), kBitmap32Bit);
  EXPECT_EQ(frame->GetChangeCount(), -1);
  EXPECT_EQ(frame->GetBlockSize(), 68);
  const uint8_t* block = frame->GetBlock();
  EXPECT_EQ(U32At(block, 8), 52u);
  EXPECT_EQ(U32At(block, 12), 40u);
  EXPECT_EQ(U32At(block, 24), 1u | 32u << 16);  // planes 1, 32 bits per pixel
  EXPECT_EQ(memcmp(frame->GetPixels(), pixels, sizeof pixels), 0);
}

TEST(RawImageSource, RefusesSizesBeyondABlock) {
  const uint32_t pixel = 0;
  // Only one pixel exists, so the size has to be refused before the pixels are read: 2^16 * 2^16 *
  // 4 is 2^34 bytes.
  EXPECT_EQ(RawImageSource::Create(&pixel, 1 << 16, 1 << 16), nullptr);
  EXPECT_EQ(RawImageSource::Create(&pixel, -1, 1), nullptr);
  EXPECT_EQ(RawImageSource::Create(nullptr, 1, 1), nullptr);
}

}  // namespace
