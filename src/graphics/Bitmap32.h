// 32-bit bitmaps: row-major pixels with alpha in the most significant byte of each value.
// What sprite frames, masks and bounding boxes read of them; the rendering subsystem owns the
// class and grows it.
#pragma once
#include <cstdint>

class TBitmap;

class CBitmap32 {
 public:
  struct Data {
    int32_t size;  // bytes
    uint32_t* pixels;
  };

  CBitmap32() = default;
  // width x height pixels of the fill colour; an empty bitmap for sizes that do not fit.
  CBitmap32(int32_t width, int32_t height, uint32_t fill);
  // A copy of the rectangle (x, y, width, height) of source; empty when it does not lie inside.
  CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
  // InitFromImage when keepAlpha, else InitFromImageOpaque. removeBackground makes the
  // bottom-left pixel's colour transparent everywhere; smooth then softens the cut edges.
  CBitmap32(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha);
  ~CBitmap32();
  CBitmap32(const CBitmap32&) = delete;
  CBitmap32& operator=(const CBitmap32&) = delete;

  // A bitmap holding `pixels` (width x height, from the memory manager): taken, not copied.
  static CBitmap32* Adopt(uint32_t* pixels, int32_t width, int32_t height);
  static CBitmap32* InitCopy(const CBitmap32& source);
  // The rectangle of source; invalid unless it lies wholly inside (negative values included).
  static CBitmap32* InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
  // Sizes below 1 become 1; every pixel is the colour with alpha 255.
  static CBitmap32* InitSolid(int32_t width, int32_t height, uint32_t colour);
  // From a 32-bit image only, alpha kept.
  static CBitmap32* InitFromImage(TBitmap* image, bool removeBackground, bool smooth);
  // From a 24- or 32-bit image (other formats through a copy that re-reads the block's depth),
  // every pixel opaque.
  static CBitmap32* InitFromImageOpaque(TBitmap* image, bool removeBackground, bool smooth);
  static CBitmap32* InitFromImageChoice(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha);

  bool IsValid() const { return m_pixels != nullptr; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  Data GetData() const { return {int32_t(int64_t(m_width) * m_height * 4), m_pixels}; }
  uint32_t* Pixels() const { return m_pixels; }
  // Box of the pixels whose alpha is not 0; all four 0 when there are none.
  void GetOpaqueBounds(float* left, float* top, float* right, float* bottom) const;
  // Nearest-neighbour resize in place.
  void Resize(int32_t width, int32_t height);
  // For each pixel inside both: alpha = min(own alpha, (r + g + b) / 3 of other's pixel).
  void AlphaFromBitmap(const CBitmap32& other);
  // Each transparent pixel takes the colour of its first opaque neighbour (left, right, above,
  // below), so that filtering at cut edges does not pull in the removed background colour.
  void BleedIntoTransparent();
  // Pixels next to transparent ones lose 32 of alpha for each such neighbour.
  void SmoothEdges();
  // A new 32-bit TBitmap holding a copy of the pixels.
  TBitmap* CreateTBitmap() const;

 private:
  bool Allocate(int32_t width, int32_t height);
  void FromImage(TBitmap* image, bool removeBackground, bool smooth, bool keepAlpha);
  void RemoveBackground(bool smooth);

  int32_t m_width = 0;
  int32_t m_height = 0;
  uint32_t* m_pixels = nullptr;
};
