/*
 * Records RGBA frames as an animated GIF held in a memory buffer. Opening pairs a giflib encoder
 * with a grow buffer in a slot table, and the slot number is the id that the later calls take.
 * Adding a frame turns the pixels into palette indices, through either the fixed palette or a
 * freshly trained network, and stores them as a saved image inside the encoder. The file body is
 * written only on finishing, which then hands the buffer to the caller. The slot table and the
 * scratch rasters are shared without locks, so all calls belong on one thread.
 */
#include "builtins/GifWriter.h"

#include <gif_lib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "io/Buffer.h"
#include "vm/VM_Error.h"

// ---- Fixed palette ----

void GifFixedPaletteColour(int32_t i, uint8_t rgb[3]) {
  // Undoes the 3-3-2 bit packing of the index: red in the top three bits, green in the next three,
  // blue in the low two.
  const int32_t r = i >> 5, g = (i >> 2) & 7, b = i & 3;
  // The half step picks the middle of the range that shares an index. Index 0 gives 15, 15, 31 and
  // index 255 gives 239, 239, 223, so pure black and white are not in this palette.
  rgb[0] = uint8_t(std::floor((r + 0.5) * 255 / 8));
  rgb[1] = uint8_t(std::floor((g + 0.5) * 255 / 8));
  rgb[2] = uint8_t(std::floor((b + 0.5) * 255 / 4));
}

// ---- NeuQuant ----

namespace {

constexpr int32_t kCycles = 100;
// The radius carries six fractional bits so that it can shrink by less than one neuron at a time:
// 2048 stands for 32, and the first decay, 2048 - 2048 / 30 = 1980, reads as 30.
constexpr int32_t kInitRadiusBiased = 32 << 6;
constexpr int32_t kRadiusDecrease = 30;
// Fixed-point 1.0 for the learning rate; Learn divides by it to get the fraction a neuron moves.
constexpr int32_t kInitAlpha = 1 << 10;
constexpr double kBeta = 1.0 / 1024.0;
constexpr double kBetaGamma = 1.0;

// A prime stride that does not divide the pixel count reaches every pixel before it repeats. A
// count of 998 is 2 * 499, so it gets 491. The fallback needs no test: a multiple of all four
// primes would not fit in 32 bits.
int32_t StepFor(int32_t pixelCount) {
  for (int32_t prime : {499, 491, 487})
    if (pixelCount % prime != 0) return prime;
  return 503;
}

int32_t RadiusOf(int32_t biased) {
  const int32_t radius = biased >> 6;
  // A radius of 1 would reach no neighbour, so it counts as 0, which also makes Learn skip the
  // neighbour step and its division by the squared radius.
  return radius <= 1 ? 0 : radius;
}

}  // namespace

// Finds two winners by summed channel difference: the plain nearest neuron, whose statistics are
// charged, and the nearest after bias, which is returned for training. A neuron that wins often
// sinks in bias and so loses later biased contests, which spreads the training over the net.
// Reserved entries take no part.
int32_t NeuQuant::Contest(double b, double g, double r) {
  double bestDistance = DBL_MAX, bestBiasDistance = DBL_MAX;
  int32_t best = -1, bestBiased = -1;
  for (int32_t i = kSpecials; i < kNetSize; ++i) {
    const double* n = m_Network[i];
    const double distance = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
    const double biased = distance - m_Bias[i];
    if (biased < bestBiasDistance) {
      bestBiasDistance = biased;
      bestBiased = i;
    }
    // Every neuron's frequency decays and its bias rises by that frequency, so neurons that seldom
    // win slowly become easier to choose. The winner's charge after the loop outweighs this.
    m_Freq[i] -= kBeta * m_Freq[i];
    m_Bias[i] += kBetaGamma * m_Freq[i];
  }
  m_Freq[best] += kBeta;
  m_Bias[best] -= kBetaGamma;
  return bestBiased;
}

// Moves the neuron the fraction a of the way to the colour: 1 replaces it, 0 leaves it alone.
void NeuQuant::AlterSingle(double a, int32_t j, double b, double g, double r) {
  double* n = m_Network[j];
  n[0] -= a * (n[0] - b);
  n[1] -= a * (n[1] - g);
  n[2] -= a * (n[2] - r);
}

void NeuQuant::AlterNeighbours(double a, int32_t radius, int32_t j, double b, double g, double r) {
  // Both bounds are exclusive. The lower one stops at 2, so the reserved entries 0 to 2 are never
  // moved.
  const int32_t lo = j - radius < kSpecials - 1 ? kSpecials - 1 : j - radius;
  const int32_t hi = j + radius > kNetSize ? kNetSize : j + radius;
  const double radius2 = double(radius) * radius;
  int32_t up = j + 1, down = j - 1;
  for (int32_t q = 0; up < hi || down > lo; ++q) {
    // The pull falls off with the square of the distance. With radius 32 and j = 100, neurons 101
    // and 99 move by the full a, while 131 and 69, at q = 30, move by 124 / 1024 of it. The radius
    // must not be 0.
    const double moved = a * (radius2 - double(q) * q) / radius2;
    if (up < hi) AlterSingle(moved, up++, b, g, r);
    if (down > lo) AlterSingle(moved, down--, b, g, r);
  }
}

// Trains on pixelCount / sample pixels while rate and radius shrink. For 10000 pixels and sample
// 30 that is 333 samples, with a decay after every third one. Below 100 samples delta is 0 and
// nothing decays.
void NeuQuant::Learn(const uint8_t* rgba, int32_t pixelCount, int32_t sample) {
  const int32_t samples = pixelCount / sample;
  const int32_t delta = samples / kCycles;
  const int32_t alphaDecrease = 30 + (sample - 1) / 3;
  const int32_t step = StepFor(pixelCount);
  int32_t alpha = kInitAlpha;
  int32_t biasedRadius = kInitRadiusBiased;
  int32_t radius = RadiusOf(biasedRadius);
  int64_t pos = 0;
  for (int32_t i = 0; i < samples;) {
    const uint8_t* p = rgba + 4 * pos;
    const double r = p[0], g = p[1], b = p[2];
    // The first pixel, the top left one, becomes the third reserved colour. It then matches itself
    // below and trains nothing.
    if (i == 0) {
      m_Network[2][0] = b;
      m_Network[2][1] = g;
      m_Network[2][2] = r;
    }
    bool special = false;
    for (int32_t s = 0; s < kSpecials && !special; ++s)
      special = m_Network[s][0] == b && m_Network[s][1] == g && m_Network[s][2] == r;
    // Colours that equal a reserved entry exactly are already represented, so they do not use up
    // other neurons.
    if (!special) {
      const int32_t j = Contest(b, g, r);
      if (j >= kSpecials) {
        const double a = double(alpha) / kInitAlpha;
        AlterSingle(a, j, b, g, r);
        if (radius > 0) AlterNeighbours(a, radius, j, b, g, r);
      }
    }
    pos += step;
    while (pos >= pixelCount) pos -= pixelCount;
    ++i;
    // Testing delta first avoids a remainder by zero on small images.
    if (delta > 0 && i % delta == 0) {
      alpha -= alpha / alphaDecrease;
      biasedRadius -= biasedRadius / kRadiusDecrease;
      radius = RadiusOf(biasedRadius);
    }
  }
}

// Sorts the map by green and records, for each green value, where Search should begin. If entries
// 0 to 3 have green 0 and the next has 5, value 0 starts at 2, the middle of its run, and values 1
// to 4 start at entry 4.
void NeuQuant::BuildIndex() {
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < kNetSize; ++i) {
    int32_t smallest = i;
    for (int32_t j = i + 1; j < kNetSize; ++j)
      if (m_Map[j][1] < m_Map[smallest][1]) smallest = j;
    if (smallest != i)
      for (int32_t c = 0; c < 4; ++c) std::swap(m_Map[i][c], m_Map[smallest][c]);
    const int32_t green = m_Map[i][1];
    if (green != previous) {
      m_GreenIndex[previous] = (start + i) >> 1;
      for (int32_t v = previous + 1; v < green; ++v) m_GreenIndex[v] = i;
      previous = green;
      start = i;
    }
  }
  // The last run has no successor to close it inside the loop; greens above the largest one start
  // at the last entry.
  m_GreenIndex[previous] = (start + kNetSize - 1) >> 1;
  for (int32_t v = previous + 1; v < 256; ++v) m_GreenIndex[v] = kNetSize - 1;
}

// Must succeed before Search or Colour is used: the arrays have no initial values, and a refused
// call returns before filling them.
bool NeuQuant::Build(const uint8_t* rgba, int32_t pixelCount, int32_t sample) {
  if (sample < 1 || sample > 30) {
    RaiseError("Sample must be 1..30");
    return false;
  }
  if (pixelCount < kNeuQuantMinPixels) {
    RaiseError("Gif too small");
    return false;
  }
  for (int32_t i = 0; i < kNetSize; ++i) {
    // Entries 0 and 1 are black and white, entry 2 is a placeholder until Learn sets it, and the
    // rest form a grey ramp from 0 to just under 254.
    const double v = i < kSpecials ? (i == 1 ? 255.0 : 0.0) : 255.0 * (i - kSpecials) / (kNetSize - kSpecials);
    m_Network[i][0] = m_Network[i][1] = m_Network[i][2] = v;
    m_Freq[i] = 1.0 / kNetSize;
    m_Bias[i] = 0;
  }
  Learn(rgba, pixelCount, sample);
  for (int32_t i = 0; i < kNetSize; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      // Rounds to the nearest integer, then clamps to the byte range that Colour and the green
      // index rely on.
      const int32_t v = int32_t(m_Network[i][c] + 0.5);
      m_Map[i][c] = v < 0 ? 0 : v > 255 ? 255 : v;
    }
    m_Map[i][3] = i;
  }
  BuildIndex();
  return true;
}

// Walks outwards from the green start in both directions. As the map is sorted by green, a side
// ends once its green difference alone reaches the best total. The starting 1000 exceeds the
// largest possible distance, 765, so some entry is always taken; ties keep the first one found.
// The green argument indexes a table and must be 0 to 255.
int32_t NeuQuant::Search(int32_t r, int32_t g, int32_t b) const {
  int32_t bestDistance = 1000, best = 0;
  int32_t up = m_GreenIndex[g], down = up - 1;
  while (up < kNetSize || down >= 0) {
    if (up < kNetSize) {
      const int32_t* e = m_Map[up];
      int32_t d = e[1] - g;
      if (d >= bestDistance) {
        up = kNetSize;
      } else {
        const int32_t at = up++;
        d = std::abs(d) + std::abs(e[0] - b);
        if (d < bestDistance && (d += std::abs(e[2] - r)) < bestDistance) {
          bestDistance = d;
          best = at;
        }
      }
    }
    if (down >= 0) {
      const int32_t* e = m_Map[down];
      int32_t d = g - e[1];
      if (d >= bestDistance) {
        down = -1;
      } else {
        const int32_t at = down--;
        d = std::abs(d) + std::abs(e[0] - b);
        if (d < bestDistance && (d += std::abs(e[2] - r)) < bestDistance) {
          bestDistance = d;
          best = at;
        }
      }
    }
  }
  return best;
}

// The map holds blue first, so the channels are reversed here. Position k is the same numbering
// that Search returns.
void NeuQuant::Colour(int32_t k, uint8_t rgb[3]) const {
  rgb[0] = uint8_t(m_Map[k][2]);
  rgb[1] = uint8_t(m_Map[k][1]);
  rgb[2] = uint8_t(m_Map[k][0]);
}

// ---- Encoders ----

namespace {

// A null gif marks the slot as free; background is the palette index that fills uncovered pixels.
struct GifSlot {
  GifFileType* gif = nullptr;
  int32_t buffer = -1;
  uint8_t background = 0;
};
std::vector<GifSlot> s_Gifs;

// giflib's output callback: the bytes go to the encoder's buffer at its position.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length) {
  // The user data carries the buffer's index cast to a pointer, not an address, so the buffer is
  // looked up again on each write.
  IBuffer* buffer = Buffer_Get(int32_t(reinterpret_cast<intptr_t>(gif->UserData)));
  if (buffer) buffer->WriteBytes(bytes, 1, length);
  return length;
}

ColorMapObject* FixedPaletteMap() {
  GifColorType colours[256];
  for (int32_t i = 0; i < 256; ++i) {
    uint8_t rgb[3];
    GifFixedPaletteColour(i, rgb);
    colours[i] = {rgb[0], rgb[1], rgb[2]};
  }
  // giflib copies the local array, and the caller owns the returned map.
  return GifMakeMapObject(256, colours);
}

GifSlot* Slot(int32_t id) {
  if (id < 0 || size_t(id) >= s_Gifs.size() || !s_Gifs[size_t(id)].gif) return nullptr;
  return &s_Gifs[size_t(id)];
}

// The loop block (repeat for ever) and the control block with the delay, on every frame.
void AddFrameExtensions(SavedImage* frame, int32_t delay) {
  static const GifByteType kApplication[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE,
                       sizeof kApplication, const_cast<GifByteType*>(kApplication));
  // Stored as a continuation so that it becomes a sub-block of the application extension just
  // before it; the two must stay adjacent.
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE, sizeof kLoop,
                       const_cast<GifByteType*>(kLoop));
  GraphicsControlBlock control{};
  control.DisposalMode = DISPOSAL_UNSPECIFIED;
  control.UserInputFlag = false;
  // Only the low 16 bits are kept: 70000 becomes 4464 and -1 becomes 65535.
  control.DelayTime = int(uint32_t(delay) & 0xFFFF);
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType bytes[4];
  const size_t length = EGifGCBToExtension(&control, bytes);
  GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE, int(length),
                       bytes);
}

}  // namespace

int32_t GifWriter_Open(int32_t width, int32_t height, uint8_t background) {
  // The product is taken in 64 bits. The limit lets GifWriter_AddFrame pass its pixel count as an
  // int32_t.
  if (width <= 0 || height <= 0 || int64_t(width) * height > INT32_MAX) return -1;
  const int32_t buffer = Buffer_Create(16384, eBufferKind_Grow, 1);
  if (buffer < 0) return -1;
  int error = 0;
  GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), WriteToBuffer, &error);
  if (!gif) {
    Buffer_Free(buffer);
    return -1;
  }
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = background;
  gif->AspectByte = 0;
  gif->SColorMap = FixedPaletteMap();
  EGifSetGifVersion(gif, true);  // a GIF89a file even before its first frame
  size_t id = 0;
  while (id < s_Gifs.size() && s_Gifs[id].gif) ++id;
  // A full table doubles, from 0 to 1, 2, 4 and so on, and id already names the first new slot.
  // Growth moves the slots, so pointers from Slot must not be kept across an open.
  if (id == s_Gifs.size()) s_Gifs.resize(s_Gifs.empty() ? 1 : s_Gifs.size() * 2);
  s_Gifs[id] = {gif, buffer, background};
  return int32_t(id);
}

bool GifWriter_IsOpen(int32_t id) { return Slot(id) != nullptr; }

bool GifWriter_AddFrame(int32_t id, const uint8_t* rgba, int32_t sourceWidth, int32_t sourceHeight, int32_t xOffset,
                        int32_t yOffset, int32_t delay, bool quantise) {
  GifSlot* slot = Slot(id);
  if (!slot) return false;
  const int32_t width = slot->gif->SWidth, height = slot->gif->SHeight;
  const size_t pixels = size_t(width) * size_t(height);
  // The part of the window that lies on the source: columns k0..k1 - 1, rows j0..j1 - 1.
  auto clampRange = [](int64_t offset, int32_t size, int32_t sourceSize, int32_t* first, int32_t* last) {
    *first = int32_t(std::min<int64_t>(std::max<int64_t>(-offset, 0), size));
    *last = int32_t(std::max<int64_t>(std::min<int64_t>(int64_t(sourceSize) - offset, size), *first));
  };
  int32_t k0, k1, j0, j1;
  // With offset -10, window 100 and source 50, the range is 10 to 60: window columns 10 to 59 read
  // source columns 0 to 49. Without overlap both ends are equal and nothing is copied.
  clampRange(xOffset, width, sourceWidth, &k0, &k1);
  clampRange(yOffset, height, sourceHeight, &j0, &j1);
  auto sourceRow = [&](int32_t j) { return rgba + ((int64_t(yOffset) + j) * sourceWidth + xOffset + k0) * 4; };

  SavedImage frame{};
  frame.ImageDesc = {0, 0, width, height, false, nullptr};
  // Scratch kept between frames (main thread only), so a frame does not fault in fresh pages.
  static std::vector<GifByteType> raster;
  // Refills the reused raster, or pixels off the source would show the previous frame.
  raster.assign(pixels, slot->background);
  bool quantised = false;
  if (quantise) {
    static std::vector<uint8_t> window;
    // Uncovered pixels stay black, which the network reserves and therefore reproduces exactly.
    window.assign(pixels * 4, 0);
    for (int32_t j = j0; j < j1; ++j)
      memcpy(&window[(size_t(j) * width + k0) * 4], sourceRow(j), size_t(k1 - k0) * 4);
    // A frame the quantiser refuses (its error caught by the script) keeps the fixed palette.
    NeuQuant net;
    // The sample is always in range here, so only a window under 503 pixels is refused; 20 by 20
    // is 400 and falls back.
    quantised = net.Build(window.data(), int32_t(pixels), 30);
    if (quantised) {
      GifColorType colours[256];
      for (int32_t c = 0; c < 256; ++c) {
        uint8_t rgb[3];
        net.Colour(c, rgb);
        colours[c] = {rgb[0], rgb[1], rgb[2]};
      }
      frame.ImageDesc.ColorMap = GifMakeMapObject(256, colours);
      // Runs of one colour are common in frames: the search repeats only when the colour changes.
      uint32_t previous = 0xFFFFFFFFu;
      GifByteType found = 0;
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = &window[4 * i];
        const uint32_t rgb = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        // The initial value has its top byte set, which no packed 24-bit colour has, so the first
        // pixel is always searched.
        if (rgb != previous) {
          found = GifByteType(net.Search(p[0], p[1], p[2]));
          previous = rgb;
        }
        raster[i] = found;
      }
    }
  }
  if (!quantised) {
    frame.ImageDesc.ColorMap = FixedPaletteMap();
    for (int32_t j = j0; j < j1; ++j) {
      const uint8_t* p = sourceRow(j);
      GifByteType* out = &raster[size_t(j) * width + k0];
      for (int32_t k = k0; k < k1; ++k, p += 4) *out++ = GifFixedPaletteIndex(p[0], p[1], p[2]);
    }
  }
  frame.RasterBits = raster.data();
  // The copy takes the descriptor, colour map and raster; the blocks go on the copy itself.
  SavedImage* saved = GifMakeSavedImage(slot->gif, &frame);
  // The saved image has its own copy of the map, so this one is freed even if saving failed.
  GifFreeMapObject(frame.ImageDesc.ColorMap);
  if (saved) AddFrameExtensions(saved, delay);
  return true;
}

namespace {

// A frame's extension list as giflib's whole-file writer puts it out: a block of another function
// opens an extension, continuation blocks add sub-blocks to it, and it closes before the next
// function or the end of the list.
void WriteExtensions(GifFileType* gif, const SavedImage& frame) {
  for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
    const ExtensionBlock& block = frame.ExtensionBlocks[i];
    if (block.Function != CONTINUE_EXT_FUNC_CODE) EGifPutExtensionLeader(gif, block.Function);
    EGifPutExtensionBlock(gif, block.ByteCount, block.Bytes);
    // The last-block test comes first and keeps the look at the next block inside the array.
    if (i == frame.ExtensionBlockCount - 1 || frame.ExtensionBlocks[i + 1].Function != CONTINUE_EXT_FUNC_CODE)
      EGifPutExtensionTrailer(gif);
  }
}

// Closes the encoder and frees everything the GIF holds. giflib 5.2's close frees neither the saved
// frames nor a screen colour map that the screen descriptor has replaced by its own copy; both are
// taken off the encoder first, so no giflib version can free them twice.
void Release(GifFileType* gif, ColorMapObject* screenMap) {
  // An otherwise empty encoder record, used to carry the detached frames to giflib's freeing
  // routine after the real encoder is gone.
  GifFileType frames{};
  frames.SavedImages = gif->SavedImages;
  frames.ImageCount = gif->ImageCount;
  gif->SavedImages = nullptr;
  gif->ImageCount = 0;
  // In GifWriter_Finish the encoder may hold its own copy, which stays for giflib to free; only
  // the caller's map is detached.
  if (gif->SColorMap == screenMap) gif->SColorMap = nullptr;
  int error = 0;
  EGifCloseFile(gif, &error);
  GifFreeSavedImages(&frames);
  GifFreeMapObject(screenMap);
}

}  // namespace

// The file giflib's EGifSpew writes (header, screen with the global map, per frame its extensions,
// descriptor with its map and the raster, trailer), written here step by step so that the frames
// and maps stay ours to free.
int32_t GifWriter_Finish(int32_t id) {
  GifSlot* slot = Slot(id);
  if (!slot) return -1;
  GifFileType* gif = slot->gif;
  const int32_t buffer = slot->buffer;
  ColorMapObject* screenMap = gif->SColorMap;
  gif->SColorMap = nullptr;  // the screen descriptor keeps a copy of its own
  bool ok = EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution, gif->SBackGroundColor,
                              screenMap) == GIF_OK;
  // The first failed write ends the loop, but the release below still runs.
  for (int i = 0; ok && i < gif->ImageCount; ++i) {
    const SavedImage& frame = gif->SavedImages[i];
    const GifImageDesc& d = frame.ImageDesc;
    if (!frame.RasterBits) continue;
    WriteExtensions(gif, frame);
    ok = EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, false, d.ColorMap) == GIF_OK;
    for (int j = 0; ok && j < d.Height; ++j)
      ok = EGifPutLine(gif, frame.RasterBits + size_t(j) * size_t(d.Width), d.Width) == GIF_OK;
  }
  Release(gif, screenMap);  // the close writes the trailer
  *slot = {};
  // The index is returned even when a write failed. With the slot emptied, GifWriter_CloseAll no
  // longer frees this buffer, so it is the caller's to delete.
  return buffer;
}

void GifWriter_CloseAll() {
  for (GifSlot& slot : s_Gifs)
    if (slot.gif) {
      // Closing still writes through the callback, so the buffer is freed after it. No screen
      // descriptor was written, so the encoder's map is the original one.
      Release(slot.gif, slot.gif->SColorMap);
      Buffer_Free(slot.buffer);
    }
  s_Gifs.clear();
}
