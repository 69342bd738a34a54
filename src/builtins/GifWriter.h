// GIF recording: a table of giflib encoders, each writing into a grow buffer of its own, frames
// mapped onto a fixed 256-colour palette or quantised to their own 256 colours with the NeuQuant
// neural network (floating point, three reserved colours: black, white and the background).
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t kNeuQuantMinPixels = 503;

// The fixed palette: entry 32 r + 4 g + b for 3-bit red and green, 2-bit blue.
inline uint8_t GifFixedPaletteIndex(uint8_t r, uint8_t g, uint8_t b) {
  return uint8_t(((r >> 5) << 5) | ((g >> 5) << 2) | (b >> 6));
}
// The fixed-palette index of a script colour (0xBBGGRR).
inline uint8_t GifFixedPaletteIndexOfColour(uint32_t colour) {
  return GifFixedPaletteIndex(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16));
}
// Entry i of the fixed palette as red, green, blue.
void GifFixedPaletteColour(int32_t i, uint8_t rgb[3]);

// The quantised colours of a set of RGBA pixels: 256 entries (red, green, blue) sorted by green,
// and the lookup of the nearest entry.
class NeuQuant {
 public:
  // Learns from pixelCount RGBA pixels, sampling every `sample`-th (1..30). Raises "Sample must
  // be 1..30" or "Gif too small" (fewer than 503 pixels) and then returns false.
  bool Build(const uint8_t* rgba, int32_t pixelCount, int32_t sample);
  // Position in the sorted colour map of the nearest colour.
  int32_t Search(int32_t r, int32_t g, int32_t b) const;
  // Colour-map position k as red, green, blue.
  void Colour(int32_t k, uint8_t rgb[3]) const;

 private:
  static constexpr int kNetSize = 256;
  static constexpr int kSpecials = 3;
  int32_t Contest(double b, double g, double r);
  void AlterSingle(double a, int32_t j, double b, double g, double r);
  void AlterNeighbours(double a, int32_t radius, int32_t j, double b, double g, double r);
  void Learn(const uint8_t* rgba, int32_t pixelCount, int32_t sample);
  void BuildIndex();

  double m_Network[kNetSize][3];  // blue, green, red
  double m_Bias[kNetSize];
  double m_Freq[kNetSize];
  int32_t m_Map[kNetSize][4];  // blue, green, red, neuron
  int32_t m_GreenIndex[256];
};

// ---- The encoder table ----
// A new GIF of that size; its id (the lowest free slot) or -1. The background index is the
// fixed-palette index of the colour. Sizes of 0 or less, or whose pixel count passes 32 bits,
// are refused.
int32_t GifWriter_Open(int32_t width, int32_t height, uint8_t background);
bool GifWriter_IsOpen(int32_t id);
// Appends a frame from a source image of RGBA rows (top first): window column k reads source
// column xOffset + k, row j reads yOffset + j; pixels off the source keep the background (fixed
// palette) or are mapped from transparent black (quantised). The delay is in hundredths of a
// second, modulo 65536. False for a bad id.
bool GifWriter_AddFrame(int32_t id, const uint8_t* rgba, int32_t sourceWidth, int32_t sourceHeight, int32_t xOffset,
                        int32_t yOffset, int32_t delay, bool quantise);
// Writes the whole file into the GIF's buffer, closes the encoder and empties the slot; the
// buffer index, or -1 for a bad id.
int32_t GifWriter_Finish(int32_t id);
// Closes every open GIF and deletes their buffers (end of a run, tests).
void GifWriter_CloseAll();
