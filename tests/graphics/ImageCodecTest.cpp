// Image readers and the PNG writer, with fixtures from ImageMagick, libjpeg-turbo's tools and
// giflib's encoder, and "fioq" files from the builder's encoder.
#include <bzlib.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "foundation/threads/JobManager.h"
#include "graphics/ImageCodecs.h"
#include "graphics/TextureLookup.h"
#include "io/LoadSave.h"
#include "kvb/Textures.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Runs a fixture tool in the folder; the test is skipped when the tool is missing.
bool RunTool(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()) == 0; }

uint32_t Pixel(const uint8_t* p, int32_t width, int32_t x, int32_t y) {
  uint32_t v;
  memcpy(&v, p + (size_t(y) * width + x) * 4, 4);
  return v;
}

class ImageFixture : public ::testing::Test {
 protected:
  // An image made by ImageMagick's convert with the given arguments, written as `name`.
  Bytes Magick(const std::string& args, const std::string& name) {
    const std::string path = m_folder.File(name);
    // A format prefix ("PNG8:") at the end of the arguments goes before the output path.
    const bool prefix = !args.empty() && args.back() == ':';
    if (!RunTool("convert " + args + (prefix ? "" : " ") + path)) return {};
    return ReadFile(path);
  }
  TempFolder m_folder;
};

// ---- "fioq" ---------------------------------------------------------------------------------

Bytes Header(const char* magic, uint16_t w, uint16_t h) {
  Bytes b(magic, magic + 4);
  b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 0, 0, 0});
  return b;
}

uint8_t* DecodeQ(const Bytes& b, int32_t* w, int32_t* h) { return ReadQOIF(b.data(), uint32_t(b.size()), w, h); }

TEST(QOIF, EncodedImagesRoundTrip) {
  // Runs, small and large differences, alpha changes and repeats that hit the index table.
  std::mt19937 rng(7);
  const int w = 61, h = 37;
  Bytes rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const size_t px = i / 4;
    if (px % 97 < 40 && px > 0) {
      memcpy(&rgba[i], &rgba[i - 4], 4);
    } else if (px % 5 == 0) {
      for (int k = 0; k < 4; ++k) rgba[i + k] = uint8_t(rng());
    } else if (px > 0) {
      for (int k = 0; k < 4; ++k) rgba[i + k] = uint8_t(rgba[i - 4 + k] + int(rng() % 7) - 3);
    }
  }
  for (auto encode : {kvb::EncodeFIOQ, kvb::EncodeZOQ}) {
    const Bytes file = encode(rgba.data(), w, h);
    int32_t dw = 0, dh = 0;
    uint8_t* out = DecodeQ(file, &dw, &dh);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(memcmp(out, rgba.data(), rgba.size()), 0);
    FreeQOIF(out);
  }
}

TEST(QOIF, EachOperationAsTheTableDrawsIt) {
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<uint32_t> expect;  // 0xAABBGGRR per pixel
  };
  const Case cases[] = {
      {"index of a slot never filled", {0x05}, {0x00000000}},
      {"run of 1 from the start colour", {0x40}, {0xFF000000}},
      {"small difference +1, -1, -2", {0x80 | 1 << 4 | 3 << 2 | 2}, {0xFFFEFF01}},
      {"medium difference -16, +7, -8", {0xC0 | 16, 0x78}, {0xFFF80700 | 0xF0}},
      {"large difference +15, -16, +1, -1", {0xE0 | 7, 0xC0 | 0 | 0, 0x20 | 0x1F}, {0xFE01F00F}},
      {"full set of red and alpha", {0xF9, 0x12, 0x34}, {0x34000012}},
      {"index reads what a change stored", {0xF8, 0x10, 0x90, (0x10 ^ 0 ^ 0 ^ 0xFF) & 63},
       {0xFF000010, 0xFF000011, 0xFF000010}},
  };
  for (const Case& c : cases) {
    Bytes file = Header("fioq", uint16_t(c.expect.size()), 1);
    file.insert(file.end(), c.stream.begin(), c.stream.end());
    int32_t w = 0, h = 0;
    uint8_t* out = DecodeQ(file, &w, &h);
    ASSERT_NE(out, nullptr) << c.what;
    for (size_t i = 0; i < c.expect.size(); ++i)
      EXPECT_EQ(Pixel(out, w, int32_t(i), 0), c.expect[i]) << c.what << " pixel " << i;
    FreeQOIF(out);
  }
}

TEST(QOIF, RunFormsAndTheirLimits) {
  struct Case {
    Bytes stream;
    int pixels;  // how many pixels the run covers
  };
  const Case cases[] = {{{0x5F}, 32}, {{0x60, 0x00}, 33}, {{0x7F, 0xFF}, 8224}};
  for (const Case& c : cases) {
    // 9,000 pixels in rows of 100 (no side near the largest texture a device may have).
    Bytes file = Header("fioq", 100, 90);
    file.push_back(0xF9);  // red 1, alpha 255: the first pixel
    file.push_back(1);
    file.push_back(255);
    file.insert(file.end(), c.stream.begin(), c.stream.end());
    int32_t w = 0, h = 0;
    uint8_t* out = DecodeQ(file, &w, &h);
    ASSERT_NE(out, nullptr);
    const auto at = [&](int i) { return Pixel(out, w, i % w, i / w); };
    EXPECT_EQ(at(c.pixels), 0xFF000001u) << c.pixels;
    EXPECT_EQ(at(c.pixels + 1), 0u) << c.pixels;  // nothing decoded after the run
    FreeQOIF(out);
  }
  // A run past the end is cut there.
  Bytes file = Header("fioq", 3, 1);
  file.push_back(0x7F);
  file.push_back(0xFF);
  int32_t w = 0, h = 0;
  uint8_t* out = DecodeQ(file, &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Pixel(out, w, 2, 0), 0xFF000000u);
  FreeQOIF(out);
}

TEST(QOIF, TruncatedAndDamagedFiles) {
  Bytes rgba(16 * 4, 0x80);
  const Bytes good = kvb::EncodeFIOQ(rgba.data(), 4, 4);
  // Every truncation decodes (or fails) without reading past the data: the copy is exact so the
  // address checker sees a read past it.
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + long(n));
    int32_t w = 0, h = 0;
    uint8_t* out = DecodeQ(cut, &w, &h);
    if (n < 12) {
      EXPECT_EQ(out, nullptr);
    }
    FreeQOIF(out);
  }
  // The last operation byte of a multi-byte form missing.
  for (Bytes tail : {Bytes{0x60}, Bytes{0xC0}, Bytes{0xE0, 0}, Bytes{0xFF, 1, 2}}) {
    Bytes file = Header("fioq", 2, 1);
    file.insert(file.end(), tail.begin(), tail.end());
    int32_t w = 0, h = 0;
    uint8_t* out = DecodeQ(file, &w, &h);
    ASSERT_NE(out, nullptr);
    FreeQOIF(out);
  }
  int32_t w = 0, h = 0;
  EXPECT_EQ(DecodeQ(Header("fioq", 0, 5), &w, &h), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(DecodeQ(Header("qoif", 1, 1), &w, &h), nullptr);
}

Bytes Packed(const Bytes& inner, uint16_t w, uint16_t h, uint32_t claimed = 0) {
  unsigned int size = unsigned(inner.size() + 600);
  Bytes packed(size);
  std::string in(inner.begin(), inner.end());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size, in.data(), unsigned(in.size()), 9,
                                     0, 0),
            BZ_OK);
  Bytes file = Header("2zoq", w, h);
  const uint32_t length = claimed ? claimed : uint32_t(inner.size());
  memcpy(&file[8], &length, 4);
  file.insert(file.end(), packed.begin(), packed.begin() + size);
  return file;
}

TEST(QOIF, PackedFilesRefuseBadInnerImages) {
  Bytes rgba(4 * 4, 0x40);
  const Bytes inner = kvb::EncodeFIOQ(rgba.data(), 2, 2);
  int32_t w = 0, h = 0;
  uint8_t* out = DecodeQ(Packed(inner, 2, 2), &w, &h);
  ASSERT_NE(out, nullptr);
  FreeQOIF(out);

  Bytes notFioq = inner;
  memcpy(notFioq.data(), "qoif", 4);
  Bytes zeroWidth = inner;
  zeroWidth[4] = 0;
  Bytes larger = inner;  // 200 x 2 inside a 2 x 2 wrapper: must not run past the output block
  larger[4] = 200;
  for (const Bytes& bad : {notFioq, zeroWidth, larger}) EXPECT_EQ(DecodeQ(Packed(bad, 2, 2), &w, &h), nullptr);
  // An unpacked length far beyond what 2 x 2 pixels can need is refused, not allocated.
  EXPECT_EQ(DecodeQ(Packed(inner, 2, 2, 0xFFFFFFF0u), &w, &h), nullptr);
  // A length too small for the stream is bzip2's error.
  EXPECT_EQ(DecodeQ(Packed(inner, 2, 2, 13), &w, &h), nullptr);
}

// ---- PNG ------------------------------------------------------------------------------------

TEST_F(ImageFixture, PNGColourTypesBecomeRGBA) {
  struct Case {
    const char* args;
    uint32_t first;  // the top-left pixel
    uint32_t mask = 0xFFFFFFFF;
  };
  const Case cases[] = {
      {"-size 3x2 xc:gray50 -type Grayscale -define png:color-type=0", 0xFF7F7F7F},
      {"-size 3x2 xc:'rgba(10,20,30,0.5)' -define png:color-type=6", 0x801E140A},
      {"-size 3x2 xc:'rgb(10,20,30)' -define png:color-type=2", 0xFF1E140A},
      {"-size 3x2 xc:'rgb(10,20,30)' -depth 16 -define png:color-type=2", 0xFF1E140A},
      {"-size 3x2 xc:'rgba(200,0,0,0)' -fill red -draw 'point 2,1' PNG8:",
       0x00000000, 0xFF000000},
  };
  for (const Case& c : cases) {
    const Bytes png = Magick(c.args, "in.png");
    if (png.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    int32_t w = 0, h = 0;
    uint8_t* out = ReadPNGFile(png.data(), uint32_t(png.size()), &w, &h, false);
    ASSERT_NE(out, nullptr) << c.args;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    const uint32_t p = Pixel(out, w, 0, 0);
    // ImageMagick may round grey 50% to 127 or 128.
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(int((p & c.mask) >> (8 * k) & 0xFF), int((c.first >> (8 * k)) & 0xFF), 1) << c.args << " byte " << k;
    if (c.mask != 0xFFFFFFFF) {
      EXPECT_EQ(Pixel(out, w, 2, 1), 0xFF0000FFu) << c.args;  // the palette keeps alpha
    }
    FreePNGFile();
  }
}

TEST_F(ImageFixture, HeldPNGIsReturnedUntilFreed) {
  const Bytes a = Magick("-size 2x2 xc:red", "a.png"), b = Magick("-size 5x1 xc:blue", "b.png");
  if (a.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  int32_t w = 0, h = 0;
  uint8_t* first = ReadPNGFile(a.data(), uint32_t(a.size()), &w, &h, false);
  uint8_t* again = ReadPNGFile(b.data(), uint32_t(b.size()), &w, &h, false);
  EXPECT_EQ(again, first);
  EXPECT_EQ(w, 2);
  FreePNGFile();
  again = ReadPNGFile(b.data(), uint32_t(b.size()), &w, &h, false);
  EXPECT_EQ(w, 5);
  FreePNGFile();
  FreePNGFile();  // nothing held: nothing happens
}

TEST_F(ImageFixture, PNGHalvingFollowsTheTextureScale) {
  const Bytes png = Magick("-size 3x100 xc:white", "tall.png");
  const Bytes square = Magick("-size 16x16 xc:white", "sq.png");
  if (png.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  struct Case {
    const Bytes* image;
    int32_t scale;
    bool halve;
    int32_t w, h;
  };
  const Case cases[] = {{&png, 4, true, 1, 50},      {&square, 2, true, 8, 8}, {&square, 4, true, 4, 4},
                        {&square, 8, true, 2, 2},    {&square, 8, false, 16, 16}, {&square, 1, true, 16, 16}};
  for (const Case& c : cases) {
    g_TextureScaleOption = c.scale;
    int32_t w = 0, h = 0;
    ASSERT_NE(ReadPNGFile(c.image->data(), uint32_t(c.image->size()), &w, &h, c.halve), nullptr);
    EXPECT_EQ(w, c.w) << c.scale;
    EXPECT_EQ(h, c.h) << c.scale;
    FreePNGFile();
  }
  g_TextureScaleOption = 1;
}

TEST(PNG, BadDataAndTheirMessages) {
  LogCapture log;
  const Bytes junk = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  int32_t w = 0, h = 0;
  EXPECT_EQ(ReadPNGFile(junk.data(), uint32_t(junk.size()), &w, &h, false), nullptr);
  EXPECT_EQ(w, -1);
  EXPECT_TRUE(log.Contains("Not a PNG\n"));
  // A signature followed by nothing: libpng asks past the end, which is its error.
  const Bytes cut = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  EXPECT_EQ(ReadPNGFile(cut.data(), uint32_t(cut.size()), &w, &h, false), nullptr);
  EXPECT_TRUE(log.Contains("ReadPNG :: a PNG error occured\n"));
  EXPECT_FALSE(PNG_GetSize(cut.data(), uint32_t(cut.size()), &w, &h));
  LogCapture probe;
  EXPECT_FALSE(PNG_ProbeTextureInfo(junk.data(), uint32_t(junk.size()), &w, &h));
  EXPECT_EQ(LogCapture::Text(), "Not a PNG\ngetTextureInfo :: a PNG error occured\n");
}

// A PNG chunk: length, tag, data and its CRC.
void PutChunk(Bytes& png, const char* tag, const Bytes& data, uint32_t claimedLength = 0xFFFFFFFFu) {
  const uint32_t length = claimedLength == 0xFFFFFFFFu ? uint32_t(data.size()) : claimedLength;
  for (int k = 3; k >= 0; --k) png.push_back(uint8_t(length >> (8 * k)));
  Bytes body(tag, tag + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const uint32_t crc = uint32_t(crc32(0, body.data(), uInt(body.size())));
  for (int k = 3; k >= 0; --k) png.push_back(uint8_t(crc >> (8 * k)));
}

// A w x h RGBA PNG of one colour with the chunks `extra` between its header and its data.
Bytes MakePNG(uint32_t w, uint32_t h, const std::vector<std::pair<const char*, Bytes>>& extra = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  for (uint32_t v : {w, h})
    for (int k = 3; k >= 0; --k) ihdr.push_back(uint8_t(v >> (8 * k)));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  PutChunk(png, "IHDR", ihdr);
  for (const auto& [tag, data] : extra) PutChunk(png, tag, data);
  Bytes raw;
  for (uint32_t y = 0; y < h && w <= 64; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), {10, 20, 30, 255});
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes idat(size);
  compress(idat.data(), &size, raw.data(), uLong(raw.size()));
  idat.resize(size);
  PutChunk(png, "IDAT", idat);
  PutChunk(png, "IEND", {});
  return png;
}

TEST(PNG, ChunksPastTheCapAndImagesPastTheLargestTextureAreNotRead) {
  int32_t w = 0, h = 0;
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  const Bytes good = MakePNG(2, 2, {{"tEXt", text}});
  uint8_t* out = ReadPNGToBlock(good.data(), uint32_t(good.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Pixel(out, w, 1, 1), 0xFF1E140Au);
  FreeImagePixels(out);
  // A text chunk that claims 1.6 GB: libpng would allocate it whole before reading a byte.
  Bytes claim = MakePNG(2, 2);
  Bytes huge = Bytes(claim.begin(), claim.begin() + 33);
  PutChunk(huge, "tEXt", text, 1600000000u);
  huge.insert(huge.end(), claim.begin() + 33, claim.end());
  LogCapture log;
  EXPECT_EQ(ReadPNGToBlock(huge.data(), uint32_t(huge.size()), &w, &h, false), nullptr);
  EXPECT_TRUE(log.Contains("PNG :: a chunk of 1600000001 bytes is larger than 8000000: not read\n")) << LogCapture::Text();
  EXPECT_TRUE(log.Contains("ReadPNG :: a PNG error occured\n"));
  // Wider than any texture of the device: refused from its header, by the size probe too.
  const Bytes wide = MakePNG(uint32_t(Image_LargestSide()) + 1, 1);
  EXPECT_EQ(ReadPNGToBlock(wide.data(), uint32_t(wide.size()), &w, &h, false), nullptr);
  EXPECT_FALSE(PNG_GetSize(wide.data(), uint32_t(wide.size()), &w, &h));
  EXPECT_TRUE(log.Contains("exceeds user limit")) << LogCapture::Text();
  const Bytes largest = MakePNG(uint32_t(Image_LargestSide()), 1);
  EXPECT_TRUE(PNG_GetSize(largest.data(), uint32_t(largest.size()), &w, &h));
  EXPECT_EQ(w, Image_LargestSide());
}

// ---- JPEG -----------------------------------------------------------------------------------

TEST_F(ImageFixture, JPEGFromLibjpegTurboTools) {
  // A PGM and a PPM through cjpeg: one component decodes to opaque grey, three to RGB.
  const std::string pgm = m_folder.File("g.pgm"), ppm = m_folder.File("c.ppm");
  std::ofstream(pgm, std::ios::binary) << "P5 8 8 255\n" << std::string(64, char(90));
  std::string rgb;
  for (int i = 0; i < 64; ++i) rgb += std::string{char(200), char(40), char(10)};
  std::ofstream(ppm, std::ios::binary) << "P6 8 8 255\n" << rgb;
  if (!RunTool("cjpeg -quality 100 -outfile " + m_folder.File("g.jpg") + " " + pgm) ||
      !RunTool("cjpeg -quality 100 -progressive -outfile " + m_folder.File("c.jpg") + " " + ppm))
    GTEST_SKIP() << "libjpeg-turbo-progs is not installed";
  struct Case {
    const char* name;
    uint32_t expect;
  };
  for (const Case& c : {Case{"g.jpg", 0xFF5A5A5A}, Case{"c.jpg", 0xFF0A28C8}}) {
    const Bytes jpg = ReadFile(m_folder.File(c.name));
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetJPEGInfo(jpg.data(), uint32_t(jpg.size()), &w, &h));
    EXPECT_EQ(w, 8);
    uint8_t* out = ReadJPEG(jpg.data(), uint32_t(jpg.size()), &w, &h);
    ASSERT_NE(out, nullptr) << c.name;
    const uint32_t p = Pixel(out, w, 3, 3);
    for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(int((p >> (8 * k)) & 0xFF), int((c.expect >> (8 * k)) & 0xFF), 3) << c.name << " byte " << k;
    FreeJPEG(out);
    // Every truncation ends (image or failure) without reading past the data.
    for (size_t n = 0; n < jpg.size(); n += 7) {
      Bytes cut(jpg.begin(), jpg.begin() + long(n));
      FreeJPEG(ReadJPEG(cut.data(), uint32_t(cut.size()), &w, &h));
    }
  }
}

TEST(JPEG, AHeaderLargerThanTheLargestTextureIsRefusedBeforeDecoding) {
  // SOI, a quantisation table, a baseline frame of one component and a scan header: enough for
  // the header; a progressive decoder would keep every coefficient of a frame this size.
  const uint16_t side = uint16_t(std::min(Image_LargestSide() + 1, 65535));
  Bytes jpg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  jpg.insert(jpg.end(), 64, 1);
  jpg.insert(jpg.end(), {0xFF, 0xC0, 0, 11, 8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1,
                         0x11, 0});
  jpg.insert(jpg.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  LogCapture log;
  int32_t w = 0, h = 0;
  EXPECT_FALSE(GetJPEGInfo(jpg.data(), uint32_t(jpg.size()), &w, &h));
  EXPECT_EQ(ReadJPEG(jpg.data(), uint32_t(jpg.size()), &w, &h), nullptr);
  EXPECT_TRUE(log.Contains("ReadJPEG :: image of " + std::to_string(side) + " x " + std::to_string(side) +
                           " is larger than the largest texture"))
      << LogCapture::Text();
}

// ---- GIF ------------------------------------------------------------------------------------

struct GifSink {
  static int Write(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
  }
};

// A GIF made by giflib: screen sw x sh, first image iw x ih with the indices, colours as
// R, G, B triples (none: no table), and graphics-control blocks {flags, transparent index}.
Bytes MakeGIF(int sw, int sh, int iw, int ih, const std::vector<uint8_t>& indices, const std::vector<uint8_t>& colours,
              const std::vector<std::pair<int, int>>& controls, int localColours = 0, bool interlace = false) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifSink::Write, &error);
  ColorMapObject* map = nullptr;
  if (!colours.empty()) {
    int n = 2;
    while (n < int(colours.size() / 3)) n *= 2;
    std::vector<GifColorType> c(size_t(n), GifColorType{0, 0, 0});
    for (size_t i = 0; i < colours.size() / 3; ++i) c[i] = {colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2]};
    map = GifMakeMapObject(n, c.data());
  }
  EGifPutScreenDesc(gif, sw, sh, 8, 0, map);
  for (auto [flags, index] : controls) {
    const uint8_t block[4] = {uint8_t(flags), 0, 0, uint8_t(index)};
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
  }
  ColorMapObject* local = nullptr;
  if (localColours) {
    std::vector<GifColorType> c(size_t(localColours), GifColorType{0, 0, 0});
    local = GifMakeMapObject(localColours, c.data());
  }
  EGifPutImageDesc(gif, 0, 0, iw, ih, interlace, local);
  std::vector<GifPixelType> line(indices.begin(), indices.end());
  // An interlaced image's rows go out in its four passes.
  std::vector<int> rows;
  if (interlace) {
    for (auto [from, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = from; y < ih; y += step) rows.push_back(y);
  } else {
    for (int y = 0; y < ih; ++y) rows.push_back(y);
  }
  for (int y : rows) EGifPutLine(gif, line.data() + size_t(y) * iw, iw);
  EGifCloseFile(gif, &error);
  if (map) GifFreeMapObject(map);
  if (local) GifFreeMapObject(local);
  return out;
}

// The same file without its global colour table (giflib will not write a file with no table).
Bytes WithoutGlobalTable(Bytes gif) {
  const size_t size = 3u << ((gif[10] & 7) + 1);
  gif.erase(gif.begin() + 13, gif.begin() + 13 + long(size));
  gif[10] &= 0x7F;
  return gif;
}

TEST(GIF, TransparencyBleedAndTables) {
  const std::vector<uint8_t> colours = {0, 0, 0, 200, 0, 0, 0, 100, 0};
  // 3 x 1: black(0) red(1) green(2).
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> controls;
    bool bleed;
    std::vector<uint32_t> expect;
  };
  const Case cases[] = {
      {"no control block: opaque", {}, false, {0xFF000000, 0xFF0000C8, 0xFF006400}},
      {"index 0 transparent", {{1, 0}}, false, {0x00000000, 0xFF0000C8, 0xFF006400}},
      {"bleed takes the opaque neighbours' average", {{1, 0}}, true, {0x000000C8, 0xFF0000C8, 0xFF006400}},
      {"flag bit 0 clear: no transparency", {{0, 0}}, false, {0xFF000000, 0xFF0000C8, 0xFF006400}},
      {"the last control block counts", {{1, 0}, {1, 2}}, true, {0xFF000000, 0xFF0000C8, 0x000000C8}},
  };
  for (const Case& c : cases) {
    const Bytes gif = MakeGIF(3, 1, 3, 1, {0, 1, 2}, colours, c.controls);
    int32_t w = 0, h = 0;
    uint8_t* out = ReadGIF(gif.data(), uint32_t(gif.size()), &w, &h, c.bleed);
    ASSERT_NE(out, nullptr) << c.what;
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Pixel(out, w, x, 0), c.expect[size_t(x)]) << c.what << " pixel " << x;
    FreeGIF(out);
  }
}

TEST(GIF, IndicesAndRastersStayInsideTheirTables) {
  int32_t w = 0, h = 0;
  // No colour table at all: every pixel transparent black.
  Bytes gif = WithoutGlobalTable(MakeGIF(2, 2, 2, 2, {0, 1, 0, 1}, {1, 2, 3, 4, 5, 6}, {}));
  uint8_t* out = ReadGIF(gif.data(), uint32_t(gif.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Pixel(out, w, i % 2, i / 2), 0u);
  FreeGIF(out);
  // A 2-colour table and an index of 7: black, nothing read beyond the table.
  gif = MakeGIF(2, 1, 2, 1, {1, 7}, {9, 9, 9, 50, 60, 70}, {}, 8);
  out = ReadGIF(gif.data(), uint32_t(gif.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Pixel(out, w, 0, 0), 0xFF463C32u);
  EXPECT_EQ(Pixel(out, w, 1, 0), 0xFF000000u);
  FreeGIF(out);
  // A first image smaller than the screen: the pixels past its raster stay transparent.
  gif = MakeGIF(4, 4, 2, 2, {1, 1, 1, 1}, {0, 0, 0, 255, 255, 255}, {});
  out = ReadGIF(gif.data(), uint32_t(gif.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(Pixel(out, w, 3, 0), 0xFFFFFFFFu);  // raster index 3, read in screen order
  EXPECT_EQ(Pixel(out, w, 0, 1), 0u);
  EXPECT_EQ(Pixel(out, w, 3, 3), 0u);
  FreeGIF(out);
  ASSERT_TRUE(GetGIFInfo(gif.data(), uint32_t(gif.size()), &w, &h));
  EXPECT_EQ(h, 4);
  LogCapture log;
  const Bytes cut(gif.begin(), gif.begin() + 20);
  EXPECT_EQ(ReadGIF(cut.data(), uint32_t(cut.size()), &w, &h, true), nullptr);
  EXPECT_TRUE(log.Contains("ReadGIF :: a GIF error occured\n"));
}

// Inserts a second image before the trailer: descriptor w x h (no local table) and its data
// blocks as given (LZW minimum code size 2).
Bytes WithSecondImage(Bytes gif, uint16_t w, uint16_t h, const Bytes& blocks) {
  Bytes image = {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2};
  image.insert(image.end(), blocks.begin(), blocks.end());
  gif.insert(gif.end() - 1, image.begin(), image.end());
  return gif;
}

TEST(GIF, OnlyTheFirstImageIsDecodedAndNoCanvasPassesTheLargestTexture) {
  int32_t w = 0, h = 0;
  const std::vector<uint8_t> colours = {0, 0, 0, 255, 255, 255};
  // An interlaced first image comes out in row order.
  const std::vector<uint8_t> column = {0, 1, 0, 1, 1, 0, 0, 1};
  const Bytes interlaced = MakeGIF(1, 8, 1, 8, column, colours, {}, 0, true);
  uint8_t* out = ReadGIF(interlaced.data(), uint32_t(interlaced.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(Pixel(out, w, 0, y), column[size_t(y)] ? 0xFFFFFFFFu : 0xFF000000u) << y;
  FreeGIF(out);
  // A first image larger than the screen: only what the screen shows is kept.
  out = nullptr;
  const Bytes larger = MakeGIF(2, 1, 300, 300, std::vector<uint8_t>(90000, 1), colours, {});
  out = ReadGIF(larger.data(), uint32_t(larger.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w * h, 2);
  EXPECT_EQ(Pixel(out, w, 1, 0), 0xFFFFFFFFu);
  FreeGIF(out);
  // A later image is walked over whatever its descriptor claims: the first one is the picture.
  const Bytes base = MakeGIF(2, 1, 2, 1, {1, 0}, colours, {});
  const Bytes second = WithSecondImage(base, 60000, 60000, {1, 0x44, 0});
  out = ReadGIF(second.data(), uint32_t(second.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Pixel(out, w, 0, 0), 0xFFFFFFFFu);
  FreeGIF(out);
  LogCapture log;
  // A later image whose blocks run past the data fails the file, as a short first image does.
  const Bytes cut = WithSecondImage(base, 2, 1, {5, 1});
  EXPECT_EQ(ReadGIF(cut.data(), uint32_t(cut.size()) - 1, &w, &h, false), nullptr);
  // A screen past the largest texture side, from a file of a few dozen bytes.
  const int side = Image_LargestSide() + 1;
  if (side <= 65535) {
    const Bytes wide = MakeGIF(side, 2, 1, 1, {1}, colours, {});
    EXPECT_LT(wide.size(), 64u);
    EXPECT_EQ(ReadGIF(wide.data(), uint32_t(wide.size()), &w, &h, false), nullptr);
    EXPECT_FALSE(GetGIFInfo(wide.data(), uint32_t(wide.size()), &w, &h));
    EXPECT_TRUE(log.Contains("ReadGIF :: image of " + std::to_string(side) + " x 2 is larger than the largest texture"))
        << LogCapture::Text();
    // And a first image past it on a small screen: the screen and its table, that image, the trailer.
    const Bytes small = MakeGIF(1, 1, 1, 1, {1}, colours, {});
    Bytes screen(small.begin(), small.begin() + 13 + 6);
    screen.push_back(0x3B);
    const Bytes tall = WithSecondImage(screen, 1, uint16_t(side), {1, 0x44, 0});
    EXPECT_EQ(ReadGIF(tall.data(), uint32_t(tall.size()), &w, &h, false), nullptr);
    EXPECT_TRUE(log.Contains("ReadGIF :: image of 1 x " + std::to_string(side))) << LogCapture::Text();
  }
  EXPECT_TRUE(log.Contains("ReadGIF :: a GIF error occured\n"));
}

// ---- Sizes past the largest texture ---------------------------------------------------------

// A baseline JPEG header of one component, side x side: enough for the size.
Bytes JPEGHeader(uint16_t side) {
  Bytes jpg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 67, 0};
  jpg.insert(jpg.end(), 64, 1);
  jpg.insert(jpg.end(), {0xFF, 0xC0, 0, 11, 8, uint8_t(side >> 8), uint8_t(side), uint8_t(side >> 8), uint8_t(side), 1, 1,
                         0x11, 0});
  jpg.insert(jpg.end(), {0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  return jpg;
}

// Every reader refuses, from the header of a file of a few dozen bytes and before it allocates
// the pixels, an image with a side past the largest texture, and reads one of exactly that side.
TEST(Image, OversizedImagesAreRefusedFromTheirHeaders) {
  const int32_t side = Image_LargestSide();
  ASSERT_LT(side, 65535);
  const uint16_t past = uint16_t(side + 1);
  const std::vector<uint8_t> colours = {0, 0, 0, 255, 255, 255};
  enum Reader { kPNG, kGIF, kJPEG, kQOIF };
  struct Case {
    const char* what;
    Reader reader;
    Bytes file;
    int64_t width, height;  // the size the file claims
  };
  Bytes packed = Header("2zoq", 65535, 65535);
  const uint32_t claim = 400;
  memcpy(&packed[8], &claim, 4);
  packed.insert(packed.end(), 64, 0);
  const Case cases[] = {
      {"PNG one wider", kPNG, MakePNG(uint32_t(past), 1), past, 1},
      {"PNG one taller", kPNG, MakePNG(1, uint32_t(past)), 1, past},
      {"PNG at the format's largest", kPNG, MakePNG(0x7FFFFFFFu, 0x7FFFFFFFu), 0x7FFFFFFF, 0x7FFFFFFF},
      {"GIF screen one wider", kGIF, MakeGIF(past, 2, 1, 1, {1}, colours, {}), past, 2},
      {"GIF screen at the format's largest", kGIF, MakeGIF(65535, 65535, 1, 1, {1}, colours, {}), 65535, 65535},
      {"JPEG one larger", kJPEG, JPEGHeader(past), past, past},
      {"JPEG at the decoder's largest", kJPEG, JPEGHeader(65500), 65500, 65500},
      {"fioq one wider", kQOIF, Header("fioq", past, 1), past, 1},
      {"fioq at the format's largest", kQOIF, Header("fioq", 65535, 65535), 65535, 65535},
      {"2zoq at the format's largest", kQOIF, packed, 65535, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LT(c.file.size(), 600u);
    LogCapture log;
    int32_t w = 0, h = 0;
    uint8_t* out = nullptr;
    switch (c.reader) {
      case kPNG:
        out = ReadPNGToBlock(c.file.data(), uint32_t(c.file.size()), &w, &h, false);
        EXPECT_FALSE(PNG_GetSize(c.file.data(), uint32_t(c.file.size()), &w, &h));
        break;
      case kGIF: out = ReadGIF(c.file.data(), uint32_t(c.file.size()), &w, &h, false); break;
      case kJPEG: out = ReadJPEG(c.file.data(), uint32_t(c.file.size()), &w, &h); break;
      case kQOIF: out = ReadQOIF(c.file.data(), uint32_t(c.file.size()), &w, &h); break;
    }
    EXPECT_EQ(out, nullptr);
    FreeImagePixels(out);
    // The row readers sprite loading uses refuse it from the same header.
    const ImageKind kinds[] = {ImageKind::PNG, ImageKind::GIF, ImageKind::JPEG, ImageKind::Unknown};
    if (c.reader != kQOIF) {
      EXPECT_EQ(Image_OpenRows(kinds[c.reader], c.file.data(), uint32_t(c.file.size())), nullptr);
    }
    if (c.reader == kPNG) {
      EXPECT_TRUE(log.Contains("exceeds user limit")) << LogCapture::Text();  // libpng's own words
    } else {
      const char* name = c.reader == kGIF ? "ReadGIF" : c.reader == kJPEG ? "ReadJPEG" : "ReadQOIF";
      EXPECT_TRUE(log.Contains(std::string(name) + " :: image of " + std::to_string(c.width) + " x " +
                               std::to_string(c.height) + " is larger than the largest texture"))
          << LogCapture::Text();
    }
  }
  // Exactly the largest side is read.
  int32_t w = 0, h = 0;
  const Bytes png = MakePNG(uint32_t(side), 1);
  EXPECT_TRUE(PNG_GetSize(png.data(), uint32_t(png.size()), &w, &h));
  EXPECT_EQ(w, side);
  const Bytes gif = MakeGIF(side, 1, side, 1, std::vector<uint8_t>(size_t(side), 1), colours, {});
  uint8_t* out = ReadGIF(gif.data(), uint32_t(gif.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, side);
  EXPECT_EQ(Pixel(out, w, side - 1, 0), 0xFFFFFFFFu);
  FreeGIF(out);
  Bytes rgba(size_t(side) * 4, 0x80);
  const Bytes q = kvb::EncodeFIOQ(rgba.data(), side, 1);
  out = DecodeQ(q, &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, side);
  EXPECT_EQ(Pixel(out, w, side - 1, 0), 0x80808080u);
  FreeQOIF(out);
}

// ---- Rows a band at a time ------------------------------------------------------------------

// What a decode gives: its pixels (0xAABBGGRR), or a failure, and what it wrote to the console.
struct Decoded {
  bool ok = false;
  int32_t w = 0, h = 0;
  std::vector<uint32_t> pixels;
  std::string log;
  bool operator==(const Decoded&) const = default;
};

Decoded WholeDecode(ImageKind kind, const Bytes& file) {
  Decoded d;
  LogCapture log;
  int32_t w = 0, h = 0;
  const auto n = uint32_t(file.size());
  uint8_t* out = kind == ImageKind::PNG    ? ReadPNGToBlock(file.data(), n, &w, &h, false)
                 : kind == ImageKind::JPEG ? ReadJPEG(file.data(), n, &w, &h)
                                           : ReadGIF(file.data(), n, &w, &h, false);
  if (out) {
    d.ok = true, d.w = w, d.h = h;
    d.pixels.resize(size_t(w) * size_t(h));
    memcpy(d.pixels.data(), out, d.pixels.size() * 4);
    FreeImagePixels(out);
  }
  d.log = LogCapture::Text();
  return d;
}

// The same through the row reader, in bands of `band` rows (the first band one row).
Decoded RowDecode(ImageKind kind, const Bytes& file, int32_t band, bool quiet = false) {
  Decoded d;
  LogCapture log;
  std::unique_ptr<ImageRows> rows = Image_OpenRows(kind, file.data(), uint32_t(file.size()), quiet);
  bool ok = rows != nullptr;
  if (ok) {
    d.w = rows->Width(), d.h = rows->Height();
    d.pixels.resize(size_t(d.w) * size_t(d.h));
    for (int32_t y = 0; ok && y < d.h;) {
      const int32_t n = std::min(y == 0 ? 1 : band, d.h - y);
      ok = rows->Read(d.pixels.data() + size_t(y) * size_t(d.w), n);
      y += n;
    }
    ok = ok && rows->Finish();
  }
  d.ok = ok;
  if (!ok) d.w = d.h = 0, d.pixels.clear();
  d.log = LogCapture::Text();
  return d;
}

// The row readers give the rows, failures and console lines of the whole decoders: every PNG
// colour type and depth, interlaced and not, baseline, progressive and grey JPEGs, GIFs with
// transparency, interlacing, local tables and images smaller than their screen, and each of
// them cut short or damaged at many places; a quiet reader gives the same without a word.
TEST_F(ImageFixture, RowReadersGiveWhatTheWholeDecodersGive) {
  g_JPEGErrorsRaise = false;  // a fatal JPEG error fails both decodes the same way, quietly
  struct Case {
    const char* what;
    ImageKind kind;
    Bytes file;
  };
  std::vector<Case> cases;
  const char* gradient = "-size 37x29 gradient:red-blue -fill 'rgba(0,255,0,0.4)' -draw 'circle 18,14 18,4'";
  const std::pair<const char*, std::string> pngs[] = {
      {"grey 1 bit", "-size 21x13 pattern:checkerboard -type Bilevel -define png:bit-depth=1 -define png:color-type=0"},
      {"grey 4 bit", "-size 21x13 gradient: -depth 4 -define png:color-type=0"},
      {"grey 16 bit", "-size 21x13 gradient: -depth 16 -define png:color-type=0"},
      {"grey and alpha", std::string(gradient) + " -colorspace gray -define png:color-type=4"},
      {"RGB", std::string(gradient) + " -define png:color-type=2"},
      {"RGB 16 bit", std::string(gradient) + " -depth 16 -define png:color-type=2"},
      {"RGBA", std::string(gradient) + " -define png:color-type=6"},
      {"RGBA 16 bit", std::string(gradient) + " -depth 16 -define png:color-type=6"},
      {"palette with transparency", std::string(gradient) + " PNG8:"},
      {"palette without transparency", "-size 21x13 gradient:red-blue -colors 16 -define png:color-type=3"},
      {"interlaced RGBA", std::string(gradient) + " -interlace PNG -define png:color-type=6"},
      {"interlaced palette", std::string(gradient) + " -interlace PNG PNG8:"},
  };
  int n = 0;
  for (const auto& [what, args] : pngs) {
    Bytes png = Magick(args, "rows" + std::to_string(n++) + ".png");
    if (png.empty()) GTEST_SKIP() << "ImageMagick is not installed";
    cases.push_back({what, ImageKind::PNG, png});
  }
  const std::string pgm = m_folder.File("rows.pgm"), ppm = m_folder.File("rows.ppm");
  std::ofstream(pgm, std::ios::binary) << "P5 19 11 255\n" << std::string(19 * 11, char(90));
  std::string rgb;
  for (int i = 0; i < 19 * 11; ++i) rgb += std::string{char(i * 7), char(i * 3), char(255 - i)};
  std::ofstream(ppm, std::ios::binary) << "P6 19 11 255\n" << rgb;
  for (const auto& [name, args] : {std::pair{"g.jpg", "-quality 90 " + pgm}, {"c.jpg", "-quality 75 " + ppm},
                                   {"p.jpg", "-quality 75 -progressive " + ppm}}) {
    if (!RunTool("cjpeg -outfile " + m_folder.File(name) + " " + args)) GTEST_SKIP() << "libjpeg-turbo-progs is missing";
    cases.push_back({name, ImageKind::JPEG, ReadFile(m_folder.File(name))});
  }
  const std::vector<uint8_t> colours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  std::vector<uint8_t> indices(size_t(13 * 9));
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i * 5 % 7);  // past the table too
  cases.push_back({"GIF with transparency", ImageKind::GIF, MakeGIF(13, 9, 13, 9, indices, colours, {{1, 2}})});
  cases.push_back({"GIF interlaced", ImageKind::GIF, MakeGIF(13, 9, 13, 9, indices, colours, {}, 0, true)});
  cases.push_back({"GIF smaller than its screen", ImageKind::GIF, MakeGIF(17, 11, 13, 9, indices, colours, {})});
  cases.push_back({"GIF with a local table", ImageKind::GIF, MakeGIF(13, 9, 13, 9, indices, colours, {}, 4)});
  const size_t whole = cases.size();
  cases.reserve(whole * 12);
  for (size_t i = 0; i < whole; ++i) {
    const Bytes file = cases[i].file;
    for (size_t cut = 8; cut < file.size(); cut += std::max<size_t>(file.size() / 9, 1))
      cases.push_back({cases[i].what, cases[i].kind, Bytes(file.begin(), file.begin() + long(cut))});
    Bytes flipped = file;
    flipped[file.size() * 2 / 3] ^= 0x5A;
    cases.push_back({cases[i].what, cases[i].kind, flipped});
  }
  // A damaged checksum in the chunk after the image data: the rows decode, the end fails.
  Bytes crc = MakePNG(5, 4, {});
  crc[crc.size() - 1] ^= 0xFF;
  cases.push_back({"IEND with a damaged checksum", ImageKind::PNG, crc});
  // A text chunk past the cap: a console line about it, and the read fails.
  Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  text.resize(8100000, 'x');
  cases.push_back({"a text chunk past the cap", ImageKind::PNG, MakePNG(6, 3, {{"tEXt", text}})});
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.what) + (i >= whole ? " (damaged)" : "") + ", " + std::to_string(c.file.size()) + " bytes");
    const Decoded expect = WholeDecode(c.kind, c.file);
    if (i < whole) {
      ASSERT_TRUE(expect.ok) << expect.log;
    }
    if (i + 1 == cases.size()) {
      EXPECT_NE(expect.log.find("PNG :: "), std::string::npos) << expect.log;
    }
    failures += !expect.ok;
    for (int32_t band : {1, 4, 1000}) {
      const Decoded got = RowDecode(c.kind, c.file, band);
      EXPECT_TRUE(got == expect) << "bands of " << band << ": " << got.ok << " " << got.w << "x" << got.h << " [" << got.log
                                 << "] against " << expect.ok << " " << expect.w << "x" << expect.h << " [" << expect.log << "]";
    }
    // A quiet reader (a decode made again) gives the same and says nothing.
    Decoded quiet = RowDecode(c.kind, c.file, 4, true), silent = expect;
    silent.log.clear();
    EXPECT_TRUE(quiet == silent) << "quiet: [" << quiet.log << "]";
  }
  EXPECT_GT(failures, 10);  // the damaged files do fail, at their headers, rows and ends
  g_JPEGErrorsRaise = true;
}

// ---- DDS ------------------------------------------------------------------------------------

Bytes DDSHeader(const char* fourCC, uint32_t dx10Format = 0) {
  Bytes b(148, 0);
  auto put = [&](size_t at, uint32_t v) { memcpy(&b[at], &v, 4); };
  memcpy(b.data(), "DDS ", 4);
  put(4, 124), put(12, 32), put(16, 64), put(28, 3), put(32, 6), put(36, 5), put(76, 32), put(80, 4);
  if (fourCC) memcpy(&b[84], fourCC, 4);
  else put(84, 0xFFFFFFFFu);
  put(128, dx10Format);
  return b;
}

TEST(DDS, HeaderFormats) {
  struct Case {
    Bytes header;
    bool ok;
    int32_t format;
  };
  const Case cases[] = {
      {DDSHeader(nullptr), true, 17}, {DDSHeader("DX10", 98), true, 16}, {DDSHeader("DX10", 71), true, 6},
      {DDSHeader("DXT5"), true, 5},   {DDSHeader("DXT1"), false, 6},
  };
  for (const Case& c : cases) {
    int32_t w = 0, h = 0, mips = 0, format = 6, bx = 0, by = 0;
    EXPECT_EQ(DDS_GetInfoChecked(c.header.data(), int64_t(c.header.size()), &w, &h, &mips, &format, &bx, &by), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(format, c.format);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(mips, 3);
    if (c.format == 17) {
      EXPECT_EQ(bx * 10 + by, 65);
    }
  }
  Bytes wrong = DDSHeader("DXT5");
  wrong[4] = 100;
  int32_t w, h, m, f = 6, bx, by;
  EXPECT_FALSE(DDS_GetInfoChecked(wrong.data(), 148, &w, &h, &m, &f, &bx, &by));
  const Bytes dds = DDSHeader("DXT5");
  EXPECT_FALSE(DDS_GetInfoChecked(dds.data(), 127, &w, &h, &m, &f, &bx, &by));  // under 128 bytes
  const Bytes dx10 = DDSHeader("DX10", 98);
  EXPECT_FALSE(DDS_GetInfoChecked(dx10.data(), 140, &w, &h, &m, &f, &bx, &by));  // extension cut
  int64_t n = 0;
  uint8_t* payload = DDS_CopyPayload(dds.data(), 148, &n);
  ASSERT_NE(payload, nullptr);
  EXPECT_EQ(n, 20);
  DDS_FreePayload(payload);
  EXPECT_EQ(DDS_CopyPayload(dx10.data(), 148), nullptr);  // nothing after the extension
}

// ---- Downsampling, writing, built-in images, jobs --------------------------------------------

TEST(Image, DownsampleAveragesTwoByTwoInPlace) {
  // 4 x 2 -> 2 x 1: each output pixel the mean of its 2 x 2 block, byte by byte.
  uint8_t img[4 * 2 * 4];
  for (int i = 0; i < 32; ++i) img[i] = uint8_t(i * 8);
  Image_Downsample(2, 1, img, 4, 2, img);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(img[k], uint8_t((0 + 4 + 16 + 20 + 4 * k) * 8 / 4));
    EXPECT_EQ(img[4 + k], uint8_t((8 + 12 + 24 + 28 + 4 * k) * 8 / 4));
  }
}

TEST(Image, WritePNGFileReadsBack) {
  TempFolder save;
  LoadSave_SetSaveDirectory((save.Path() + "/").c_str());
  std::vector<uint8_t> rgba(5 * 3 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 3);
  ASSERT_TRUE(write_png_file("shots/one.png", rgba.data(), 5, 3));
  const Bytes png = ReadFile(save.Path() + "/shots/one.png");
  int32_t w = 0, h = 0;
  uint8_t* out = ReadPNGToBlock(png.data(), uint32_t(png.size()), &w, &h, false);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(memcmp(out, rgba.data(), rgba.size()), 0);
  FreeImagePixels(out);
  EXPECT_FALSE(write_png_file(nullptr, rgba.data(), 5, 3));
  EXPECT_FALSE(write_png_file("/etc/not-allowed.png", rgba.data(), 5, 3));
}

TEST(Image, BuiltinTable) {
  BuiltinImages_Register();
  for (int32_t i = 0; i < kBuiltinImageCount; ++i) {
    int32_t size = 0;
    const uint8_t* data = BuiltinImages_Get(i, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(BuiltinImages_Contains(data));
    EXPECT_TRUE(BuiltinImages_Contains(data + size - 1));
    EXPECT_EQ(Image_Identify(data, size), i == 16 ? ImageKind::PNG : ImageKind::Raw) << i;
    const int32_t expectW = i == 15 ? 256 : 64;
    if (i < 16) {
      int32_t w;
      memcpy(&w, data + 4, 4);
      EXPECT_EQ(w, expectW);
      EXPECT_EQ(size, 16 + expectW * (i == 15 ? 128 : 64) * 4);
    }
  }
  EXPECT_EQ(BuiltinImages_Get(17, nullptr), nullptr);
  int local = 0;
  EXPECT_FALSE(BuiltinImages_Contains(&local));
}

TEST(Image, DecodeJobsCallBackOnAWorker) {
  g_pJobManager = new JobManager;
  g_pJobManager->Init(4);
  Bytes rgba(6 * 4 * 4, 0x33);
  const Bytes fioq = kvb::EncodeFIOQ(rgba.data(), 6, 4);
  const Bytes junk(40, 0x11);
  struct Result {
    std::atomic<int> done{0};
    int32_t w = 0, h = 0;
    bool pixels = false;
  } good, bad;
  auto callback = [](uint8_t* pixels, int32_t w, int32_t h, uint64_t user) {
    auto* r = reinterpret_cast<Result*>(user);
    r->w = w, r->h = h, r->pixels = pixels != nullptr;
    FreeImagePixels(pixels);
    r->done = 1;
  };
  EXPECT_FALSE(ReadQOIFAsync(nullptr, 5, callback, 0, -1, false));
  EXPECT_FALSE(ReadQOIFAsync(fioq.data(), 0, callback, 0, -1, false));
  EXPECT_FALSE(ReadQOIFAsync(fioq.data(), 5, nullptr, 0, -1, false));
  ASSERT_TRUE(ReadQOIFAsync(fioq.data(), uint32_t(fioq.size()), callback, uint64_t(&good), -1, true));
  ASSERT_TRUE(ReadJPEGAsync(junk.data(), uint32_t(junk.size()), callback, uint64_t(&bad), -1, true));
  for (int i = 0; i < 2000 && !(good.done && bad.done); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(good.pixels);
  EXPECT_EQ(good.w, 6);
  EXPECT_EQ(good.h, 4);
  ASSERT_EQ(bad.done, 1);  // a JPEG error on a worker ends the job with null pixels
  EXPECT_FALSE(bad.pixels);
  EXPECT_EQ(bad.w, -1);
  delete g_pJobManager;
  g_pJobManager = nullptr;
}

}  // namespace
