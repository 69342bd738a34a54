// The frames of a strip image as a sprite load makes them, from the image's rows a band at a time:
// the pixels CBitmap32's conversion of the whole strip gives (every pixel opaque unless the alpha
// is kept; with the background removed, the pixels of the bottom-left pixel's colour made
// transparent, their colour bled from opaque neighbours and, with smoothing, the edges softened),
// cut into frames of width / frames columns, each handed on as it is done. No more than a few
// rows of the strip and one band of each frame are held at a time.
#pragma once
#include <cstdint>
#include <vector>

#include "assets/Sprite.h"

class ImageRows;

struct StripOptions {
  int32_t frames = 1;
  bool removeBackground = false;
  bool smooth = false;
  bool keepAlpha = true;
  // Keep, for each frame, one bit for each pixel: set where its alpha is not 0.
  bool alphaBits = false;
};

// Where the frames' rows go.
class StripSink {
 public:
  virtual ~StripSink() = default;
  // Rows [y, y + rows) of one frame: rows x frame-width colour words, top row first.
  virtual void FrameRows(int32_t frame, int32_t y, int32_t rows, const uint32_t* pixels) = 0;
};

struct StripFrames {
  int32_t frameWidth = 0, height = 0;
  // Each frame's box of pixels whose alpha is not 0, as CBitmap32::GetOpaqueBounds gives it.
  std::vector<SpriteBox> bounds;
  // With alphaBits, each frame's bits in pixel order (pixel y * frameWidth + x is bit 0x80 >> (i & 7)
  // of byte i >> 3).
  std::vector<std::vector<uint8_t>> alpha;
};

// The colour of the strip's bottom-left pixel, read through every row (and the checks after
// them); false when the image cannot be read.
bool Strip_ReadKey(ImageRows& rows, uint32_t* key);
// Reads every row of the strip and hands each frame's rows to the sink; `key` is the colour
// Strip_ReadKey read, for a removed background. False when the image cannot be read (the sink
// may have had some rows) or holds fewer columns than frames.
bool Strip_Load(ImageRows& rows, const StripOptions& options, uint32_t key, StripSink& sink, StripFrames* out);
