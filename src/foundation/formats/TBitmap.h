// The engine's in-memory bitmap, handed by image decoders, screenshots and sprite loading to
// the renderer's 32-bit bitmap code, and the image sources that bitmaps are taken from.
//
// The pixel block starts with a 52-byte header laid out as a Windows bitmap file without its
// first two bytes: +8 u32 offset of the pixels from the block start (52 in engine-made blocks),
// +12 u32 40, +16 i32 width, +20 i32 height, +24 u16 planes (1), +26 u16 bits per pixel.
#pragma once
#include <cstdint>

enum TBitmapFormat : int32_t {
  kBitmap1Bit = 1,
  kBitmap4Bit = 2,
  kBitmap8Bit = 3,
  kBitmap15Bit = 4,
  kBitmap16Bit = 5,
  kBitmap24Bit = 6,
  kBitmap32Bit = 7,
};

constexpr int32_t kBitmapHeaderSize = 52;

class TBitmap {
 public:
  static TBitmap* Create();  // no block, 32-bit, 0 x 0
  virtual ~TBitmap();

  virtual void SetWidth(int32_t width);
  virtual int32_t GetWidth() { return m_width; }
  virtual void SetHeight(int32_t height);
  virtual int32_t GetHeight() { return m_height; }
  virtual void SetPixelFormat(int32_t format);
  virtual int32_t GetPixelFormat() { return m_format; }
  // Makes the block on first use (zero-filled, height x pitch after the header). Gives the
  // address of the row (null for a row outside the block) and the pitch through the outputs,
  // either of which may be null, and returns the first row (null when no block can be made).
  virtual uint8_t* GetScanLine(int32_t row, uint8_t** rowAddress, int32_t* pitch);
  virtual void ReleaseScanLine() {}
  virtual void Assign(TBitmap* other);
  virtual void FreePixels();
  virtual int32_t GetFrameNumber() { return m_frameNumber; }
  // Takes ownership of a block that starts with a header; the bitmap becomes 32-bit.
  virtual void AdoptBlock(uint8_t* block, int32_t size);

  int32_t GetPitch() const { return m_pitch; }
  int32_t GetChangeCount() const { return m_changes; }
  const uint8_t* GetBlock() const { return m_pBlock; }
  int32_t GetBlockSize() const { return m_blockSize; }
  uint8_t* GetPixels() const { return m_pRows; }

 private:
  TBitmap() = default;
  void Changed();
  void ReleaseBlock();
  bool TakeBlock(uint8_t* block, int32_t size, int32_t format);

  uint8_t* m_pBlock = nullptr;
  int32_t m_frameNumber = 0;
  uint8_t* m_pRows = nullptr;
  int32_t m_blockSize = 0;
  int32_t m_format = kBitmap32Bit;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_pitch = 0;
  int32_t m_changes = -1;
};

class IImageSource {
 public:
  virtual ~IImageSource() = default;
  virtual bool IsAnimated() = 0;
  virtual int32_t GetFrameCount() = 0;
  virtual TBitmap* GetFrameBitmap(int32_t index) = 0;  // a new bitmap, or null
  // The same for a caller that asks for that frame once and then lets the source go: a source
  // may hand over its own pixels instead of copying them.
  virtual TBitmap* TakeFrameBitmap(int32_t index) { return GetFrameBitmap(index); }
};

// One frame of 32-bit pixels.
class RawImageSource final : public IImageSource {
 public:
  // Copies width x height pixels behind an engine-made header; null for sizes that do not fit.
  static RawImageSource* Create(const void* pixels, int32_t width, int32_t height);
  ~RawImageSource() override;
  bool IsAnimated() override { return false; }
  int32_t GetFrameCount() override { return m_frameCount; }
  TBitmap* GetFrameBitmap(int32_t index) override;
  // The frame's bitmap takes the block (no copy); the source has no frame left.
  TBitmap* TakeFrameBitmap(int32_t index) override;

 private:
  RawImageSource() = default;
  uint8_t* m_pBlock = nullptr;
  int32_t m_frameCount = 1;
  int32_t m_reserved = 1;
};
