// The frames a sprite load makes from an image's rows, a band at a time, against CBitmap32's
// conversion of the whole image cut into frames: pixels, each frame's box and its alpha bits, for
// every mix of kept alpha, removed background and smoothing, on strips of every shape, one band
// and several.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "assets/SpriteStrip.h"
#include "foundation/formats/TBitmap.h"
#include "graphics/Bitmap32.h"
#include "graphics/ImageCodecs.h"

namespace {

// Rows of pixels in memory.
class PixelRows final : public ImageRows {
 public:
  PixelRows(const std::vector<uint32_t>& pixels, int32_t w, int32_t h) : m_pixels(pixels) { m_width = w, m_height = h; }
  bool Read(uint32_t* out, int32_t count) override {
    if (m_next + count > m_height) return false;
    memcpy(out, m_pixels.data() + size_t(m_next) * size_t(m_width), size_t(count) * size_t(m_width) * 4);
    m_next += count;
    return true;
  }

 private:
  const std::vector<uint32_t>& m_pixels;
  int32_t m_next = 0;
};

// Each frame's rows as they came; every row must come once, in order.
class Frames final : public StripSink {
 public:
  Frames(int32_t count, int32_t w, int32_t h) : m_w(w), m_h(h), pixels(size_t(count)), next(size_t(count), 0) {
    for (auto& p : pixels) p.assign(size_t(w) * size_t(h), 0xDEADBEEFu);
  }
  void FrameRows(int32_t frame, int32_t y, int32_t rows, const uint32_t* data) override {
    ASSERT_EQ(y, next[size_t(frame)]);
    ASSERT_LE(y + rows, m_h);
    memcpy(pixels[size_t(frame)].data() + size_t(y) * size_t(m_w), data, size_t(rows) * size_t(m_w) * 4);
    next[size_t(frame)] = y + rows;
  }
  int32_t m_w, m_h;
  std::vector<std::vector<uint32_t>> pixels;
  std::vector<int32_t> next;
};

// Blocks of the key colour (with any alpha), opaque colours, and alphas around the smoothing's
// steps of 32, so that removed pixels touch, cascade and bleed.
std::vector<uint32_t> MakeImage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t key = 0x00336699u;
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  const uint32_t alphas[] = {0, 31, 32, 33, 63, 64, 96, 200, 255};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t block = uint32_t((x / 3) * 7919 + (y / 2) * 104729) ^ seed;
      const uint32_t kind = (block * 2654435761u >> 28) % 4;
      const uint32_t alpha = alphas[rng() % 9] << 24;
      px[size_t(y) * size_t(w) + size_t(x)] = kind == 0 ? key | alpha : kind == 1 ? (rng() & 0xFFFFFFu) | 0xFF000000u
                                                                                   : (rng() & 0xFFFFFFu) | alpha;
    }
  px[size_t(h - 1) * size_t(w)] = key | 0xFF000000u;  // the bottom-left pixel names the key
  return px;
}

TEST(SpriteStrip, BandsOfRowsGiveTheWholeConversionCutIntoFrames) {
  struct Shape {
    int32_t w, h, frames;
  };
  // One row, one column, remainders past the last frame, and a strip of several bands (255 rows a
  // band at 4100 columns).
  const Shape shapes[] = {{1, 1, 1}, {1, 9, 1}, {9, 1, 3}, {2, 2, 2}, {13, 11, 3}, {40, 17, 8}, {31, 29, 1}, {4100, 530, 2}};
  uint32_t seed = 1;
  for (const Shape& shape : shapes) {
    const std::vector<uint32_t> image = MakeImage(shape.w, shape.h, seed++);
    for (int options = 0; options < 8; ++options) {
      const bool keepAlpha = options & 1, removeBackground = options & 2, smooth = options & 4;
      SCOPED_TRACE(::testing::Message() << shape.w << " x " << shape.h << " in " << shape.frames << " frames, keepAlpha "
                                        << keepAlpha << ", removeBackground " << removeBackground << ", smooth " << smooth);
      // The whole conversion, as sprite loading did it.
      RawImageSource* source = RawImageSource::Create(image.data(), shape.w, shape.h);
      TBitmap* bitmap = source->TakeFrameBitmap(0);
      CBitmap32 whole(bitmap, removeBackground, smooth, keepAlpha);
      delete bitmap;
      delete source;
      ASSERT_TRUE(whole.IsValid());

      StripOptions o;
      o.frames = shape.frames, o.keepAlpha = keepAlpha, o.removeBackground = removeBackground, o.smooth = smooth;
      o.alphaBits = true;
      uint32_t key = 0;
      PixelRows first(image, shape.w, shape.h);
      ASSERT_TRUE(Strip_ReadKey(first, &key));
      EXPECT_EQ(key, image[size_t(shape.h - 1) * size_t(shape.w)]);
      PixelRows rows(image, shape.w, shape.h);
      const int32_t fw = shape.w / shape.frames;
      Frames sink(shape.frames, fw, shape.h);
      StripFrames out;
      ASSERT_TRUE(Strip_Load(rows, o, key, sink, &out));
      EXPECT_EQ(out.frameWidth, fw);
      EXPECT_EQ(out.height, shape.h);
      for (int32_t f = 0; f < shape.frames; ++f) {
        CBitmap32 frame(whole, f * fw, 0, fw, shape.h);
        const std::vector<uint32_t>& got = sink.pixels[size_t(f)];
        EXPECT_EQ(sink.next[size_t(f)], shape.h);
        int32_t wrong = 0;
        for (size_t i = 0; i < got.size(); ++i) wrong += got[i] != frame.Pixels()[i];
        EXPECT_EQ(wrong, 0) << "frame " << f;
        SpriteBox box;
        frame.GetOpaqueBounds(&box.left, &box.top, &box.right, &box.bottom);
        const SpriteBox& b = out.bounds[size_t(f)];
        EXPECT_EQ(std::vector<float>({b.left, b.top, b.right, b.bottom}),
                  std::vector<float>({box.left, box.top, box.right, box.bottom}))
            << "frame " << f;
        int32_t wrongBits = 0;
        for (size_t i = 0; i < got.size(); ++i)
          wrongBits += bool(out.alpha[size_t(f)][i >> 3] & (0x80 >> (i & 7))) != bool(frame.Pixels()[i] >> 24);
        EXPECT_EQ(wrongBits, 0) << "frame " << f;
      }
    }
  }
}

// An image that fails part way fails the load; a strip of more frames than columns is refused.
TEST(SpriteStrip, ReadFailuresAndTooManyFrames) {
  class Failing final : public ImageRows {
   public:
    Failing() { m_width = 4, m_height = 600; }
    bool Read(uint32_t* out, int32_t count) override {
      memset(out, 0xFF, size_t(count) * 16);
      return (m_left -= count) > 0;
    }
    int32_t m_left = 300;
  };
  for (bool removeBackground : {false, true}) {
    Failing rows;
    Frames sink(1, 4, 600);
    StripOptions o;
    o.removeBackground = removeBackground;
    StripFrames out;
    EXPECT_FALSE(Strip_Load(rows, o, 0, sink, &out));
    Failing again;
    uint32_t key = 0;
    EXPECT_FALSE(Strip_ReadKey(again, &key));
  }
  const std::vector<uint32_t> image(3, 0xFFFFFFFFu);
  PixelRows rows(image, 3, 1);
  Frames sink(4, 0, 1);
  StripOptions o;
  o.frames = 4;
  StripFrames out;
  EXPECT_FALSE(Strip_Load(rows, o, 0, sink, &out));
}

}  // namespace
