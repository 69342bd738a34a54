/*
 * Holds 32-bit pixel blocks, converts them from and to TBitmap, and edits them in place. The
 * pixels come from Allocate or, through Adopt, from the caller, and the destructor frees them. A
 * build that is refused reports nothing: it leaves null pixels and a size of 0 x 0, which IsValid
 * shows. FromImage reads the source row by row and can then cut out the background, by clearing
 * the key colour, bleeding neighbour colours into the holes and lowering alpha around them.
 */
#include "graphics/Bitmap32.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/formats/TBitmap.h"
#include "foundation/memory/MemoryManager.h"

namespace {
// 2^28 pixels take 2^30 bytes, which still fits the int32_t size that GetData returns.
constexpr int64_t kMaxPixels = int64_t(1) << 28;  // 1 GiB of pixels
inline uint32_t Alpha(uint32_t p) { return p >> 24; }
}  // namespace

// Drops the old block before it checks the new size, so a refused size leaves an empty bitmap and
// not the previous one. The new pixels are left for the caller to fill.
bool CBitmap32::Allocate(int32_t width, int32_t height) {
  KV_FREE(m_pixels);
  m_pixels = nullptr;
  m_width = m_height = 0;
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and slip under the
  // limit.
  if (width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels) return false;
  m_pixels = static_cast<uint32_t*>(KV_ALLOC(size_t(width) * size_t(height) * 4));
  m_width = width;
  m_height = height;
  return true;
}

CBitmap32::CBitmap32(int32_t width, int32_t height, uint32_t fill) {
  if (Allocate(width, height)) std::fill_n(m_pixels, size_t(width) * size_t(height), fill);
}

CBitmap32::CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height) {
  // The 64-bit sums keep a large x plus width from wrapping negative and passing the test.
  // Allocate stands last, so it runs only for a rectangle that lies inside the source.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || int64_t(x) + width > source.m_width ||
      int64_t(y) + height > source.m_height || !Allocate(width, height))
    return;
  for (int32_t r = 0; r < height; ++r)
    memcpy(m_pixels + size_t(r) * width, source.m_pixels + size_t(y + r) * source.m_width + x, size_t(width) * 4);
}

CBitmap32::CBitmap32(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha) {
  FromImage(image, removeBackground, smooth, keepAlpha);
}

CBitmap32::~CBitmap32() { KV_FREE(m_pixels); }

// Ownership passes even when the size is refused: the block is then freed here, so the caller must
// not free it in either case.
CBitmap32* CBitmap32::Adopt(uint32_t* pixels, int32_t width, int32_t height) {
  auto* b = new CBitmap32;
  if (!pixels || width <= 0 || height <= 0 || int64_t(width) * height > kMaxPixels) {
    KV_FREE(pixels);
    return b;
  }
  b->m_pixels = pixels;
  b->m_width = width;
  b->m_height = height;
  return b;
}

CBitmap32* CBitmap32::InitCopy(const CBitmap32& source) {
  auto* copy = new CBitmap32;
  if (source.m_pixels && copy->Allocate(source.m_width, source.m_height))
    memcpy(copy->m_pixels, source.m_pixels, size_t(source.m_width) * size_t(source.m_height) * 4);
  return copy;
}

CBitmap32* CBitmap32::InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height) {
  return new CBitmap32(source, x, y, width, height);
}

CBitmap32* CBitmap32::InitSolid(int32_t width, int32_t height, uint32_t colour) {
  return new CBitmap32(std::max(width, 1), std::max(height, 1), colour | 0xFF000000u);
}

CBitmap32* CBitmap32::InitFromImage(TBitmap* image, bool removeBackground, bool smooth) {
  return new CBitmap32(image, removeBackground, smooth, true);
}

CBitmap32* CBitmap32::InitFromImageOpaque(TBitmap* image, bool removeBackground, bool smooth) {
  return new CBitmap32(image, removeBackground, smooth, false);
}

CBitmap32* CBitmap32::InitFromImageChoice(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha) {
  return new CBitmap32(image, removeBackground, smooth, keepAlpha);
}

void CBitmap32::FromImage(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha) {
  if (!image) return;
  int32_t format = image->GetPixelFormat();
  TBitmap* copy = nullptr;
  if (!keepAlpha && format != kBitmap32Bit && format != kBitmap24Bit) {
    // The format field may be stale: a copy re-derives it from the block's own header.
    copy = TBitmap::Create();
    copy->Assign(image);
    image = copy;
    format = image->GetPixelFormat();
  }
  const bool usable = keepAlpha ? format == kBitmap32Bit : (format == kBitmap32Bit || format == kBitmap24Bit);
  if (usable && Allocate(image->GetWidth(), image->GetHeight())) {
    const int32_t bytes = format == kBitmap32Bit ? 4 : 3;
    for (int32_t r = 0; r < m_height; ++r) {
      uint8_t* row = nullptr;
      image->GetScanLine(r, &row, nullptr);
      uint32_t* out = m_pixels + size_t(r) * m_width;
      // A row the image does not supply becomes transparent black when alpha is kept and opaque
      // black otherwise, so no pixel stays unset.
      if (!row) {
        std::fill_n(out, m_width, keepAlpha ? 0u : 0xFF000000u);
        continue;
      }
      if (keepAlpha) {
        memcpy(out, row, size_t(m_width) * 4);
        continue;
      }
      for (int32_t c = 0; c < m_width; ++c) {
        const uint8_t* s = row + size_t(c) * bytes;
        // Byte 0 lands in the lowest byte: the source bytes 10 20 30 (hex) give FF302010. With
        // 32-bit input the fourth byte is stepped over and alpha becomes 255.
        out[c] = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | 0xFF000000u;
      }
    }
    if (removeBackground) RemoveBackground(smooth);
  }
  // Only the private copy goes; the pointer is null when the caller's own image was read directly.
  delete copy;
}

// Needs at least one pixel, which FromImage ensures by calling it only after Allocate succeeded.
// Colours are compared without alpha, and storing the bare key sets alpha to 0. Bleeding comes
// before smoothing because SmoothEdges can take a pixel of alpha 32 down to 0, and bleeding would
// then recolour it.
void CBitmap32::RemoveBackground(bool smooth) {
  const uint32_t key = m_pixels[size_t(m_height - 1) * m_width] & 0x00FFFFFFu;
  for (size_t i = 0, n = size_t(m_width) * m_height; i < n; ++i)
    if ((m_pixels[i] & 0x00FFFFFFu) == key) m_pixels[i] = key;
  BleedIntoTransparent();
  if (smooth) SmoothEdges();
}

void CBitmap32::BleedIntoTransparent() {
  for (int32_t y = 0; y < m_height; ++y)
    for (int32_t x = 0; x < m_width; ++x) {
      uint32_t& p = m_pixels[size_t(y) * m_width + x];
      if (Alpha(p) != 0) continue;
      for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        const int32_t nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx >= m_width || ny >= m_height) continue;
        const uint32_t q = m_pixels[size_t(ny) * m_width + nx];
        if (Alpha(q) == 0) continue;
        // Alpha stays 0, so this pixel never serves as a source later in the scan and colour
        // spreads by one pixel only.
        p = q & 0x00FFFFFFu;
        break;
      }
    }
}

// Works outwards from each transparent pixel over its 3x3 block, clipped at the borders. An opaque
// pixel beside three transparent ones goes from 255 to 159.
void CBitmap32::SmoothEdges() {
  for (int32_t y = 0; y < m_height; ++y)
    for (int32_t x = 0; x < m_width; ++x) {
      if (Alpha(m_pixels[size_t(y) * m_width + x]) != 0) continue;
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(m_height - 1, y + 1); ++ny)
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(m_width - 1, x + 1); ++nx) {
          uint32_t& q = m_pixels[size_t(ny) * m_width + nx];
          // Without the test an alpha below 32 would wrap round to nearly opaque. A pixel of 255
          // among eight transparent ones stops at 31.
          if (Alpha(q) >= 32) q -= 32u << 24;
        }
    }
}

void CBitmap32::GetOpaqueBounds(float* left, float* top, float* right, float* bottom) const {
  // The start values lie outside the bitmap, so the first hit replaces all four, and r still at -1
  // means no hit. Right and bottom are inclusive: a lone pixel at (3, 5) gives 3, 5, 3, 5.
  int32_t l = m_width, t = m_height, r = -1, b = -1;
  for (int32_t y = 0; y < m_height; ++y)
    for (int32_t x = 0; x < m_width; ++x)
      if (Alpha(m_pixels[size_t(y) * m_width + x]) != 0) {
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
  if (r < 0) l = t = r = b = 0;
  *left = float(l), *top = float(t), *right = float(r), *bottom = float(b);
}

void CBitmap32::Resize(int32_t width, int32_t height) {
  if (!m_pixels || (width == m_width && height == m_height)) return;
  // The pixels move to a local first, because Allocate would free them before they are read. Its
  // destructor releases them on every return, so a refused size leaves this bitmap empty.
  CBitmap32 old;
  std::swap(old.m_pixels, m_pixels);
  std::swap(old.m_width, m_width);
  std::swap(old.m_height, m_height);
  if (!Allocate(width, height) || !old.m_pixels) return;
  for (int32_t y = 0; y < height; ++y) {
    // Rounds down: 2 rows stretched to 5 read source rows 0, 0, 0, 1, 1.
    const int32_t sy = int32_t(int64_t(y) * old.m_height / height);
    for (int32_t x = 0; x < width; ++x)
      m_pixels[size_t(y) * width + x] = old.m_pixels[size_t(sy) * old.m_width + int32_t(int64_t(x) * old.m_width / width)];
  }
}

void CBitmap32::AlphaFromBitmap(const CBitmap32& other) {
  if (!m_pixels || !other.m_pixels) return;
  const int32_t w = std::min(m_width, other.m_width), h = std::min(m_height, other.m_height);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t& p = m_pixels[size_t(y) * m_width + x];
      const uint32_t q = other.m_pixels[size_t(y) * other.m_width + x];
      const uint32_t brightness = ((q & 0xFF) + ((q >> 8) & 0xFF) + ((q >> 16) & 0xFF)) / 3;
      // The minimum lets the mask lower alpha but never raise it: alpha 200 under a grey of 128
      // becomes 128, under white it stays 200.
      p = (p & 0x00FFFFFFu) | std::min(Alpha(p), brightness) << 24;
    }
}

// The new image belongs to the caller. Rows for which it gives no memory are skipped.
TBitmap* CBitmap32::CreateTBitmap() const {
  if (!m_pixels) return nullptr;
  TBitmap* image = TBitmap::Create();
  image->SetPixelFormat(kBitmap32Bit);
  image->SetWidth(m_width);
  image->SetHeight(m_height);
  for (int32_t r = 0; r < m_height; ++r) {
    uint8_t* row = nullptr;
    image->GetScanLine(r, &row, nullptr);
    if (row) memcpy(row, m_pixels + size_t(r) * m_width, size_t(m_width) * 4);
  }
  return image;
}
