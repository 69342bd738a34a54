// GIF recording: the fixed palette, the encoder table, frames written on pixel arrays and read
// back by a reader of the file format written in Python, and the NeuQuant quantiser.
#include <fstream>

#include "MiscFixture.h"
#include "builtins/GifWriter.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "vm/VM_Error.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using Gif = Misc;

// The cases fit an index of three bits of red, three of green and two of blue. For 100, 200, 50
// that is 3 x 32 + 6 x 4 + 0 = 120.
TEST(GifPalette, IndexAndColours) {
  const struct {
    uint8_t r, g, b, index;
  } kCases[] = {{0, 0, 0, 0}, {255, 0, 0, 224}, {255, 255, 255, 255}, {100, 200, 50, 120}, {0, 0, 255, 3}};
  for (const auto& c : kCases) EXPECT_EQ(GifFixedPaletteIndex(c.r, c.g, c.b), c.index);
  EXPECT_EQ(GifFixedPaletteIndexOfColour(0x0000FF), 224) << "script colours hold red in the low byte";
  uint8_t rgb[3];
  // The way back gives a colour inside the range an index stands for, not its edge: red 7 becomes
  // 7 x 32 + 15 = 239 and blue 3 becomes 3 x 64 + 31 = 223.
  GifFixedPaletteColour(0, rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{15, 15, 31}));
  GifFixedPaletteColour(255, rgb);
  EXPECT_EQ((std::vector<int>{rgb[0], rgb[1], rgb[2]}), (std::vector<int>{239, 239, 223}));
}

// Saving ends a recording and frees its id. With 0 saved and 1 still open, the next open takes 0
// and the one after it takes 2.
TEST_F(Gif, IdsAreReusedFromZero) {
  EXPECT_EQ(CallReal("gif_open", {Num(16), Num(16)}), 0);
  EXPECT_EQ(CallReal("gif_open", {Num(16), Num(16)}), 1);
  const double buffer = CallReal("gif_save_buffer", {Num(0)});
  EXPECT_GE(buffer, 0);
  // The save hands over a new buffer that the caller has to free.
  Buffer_Free(int32_t(buffer));
  EXPECT_EQ(CallReal("gif_open", {Num(8), Num(8), Num(0x0000FF)}), 0);
  EXPECT_EQ(CallReal("gif_open", {Num(8), Num(8)}), 2);
  EXPECT_EQ(ErrorFrom("gif_open", {Num(8)}), "gif_open: must specify dimensions for gif");
}

TEST_F(Gif, SizesThatCannotBeAllocatedAreRefused) {
  // 70000 x 70000 is 4.9 thousand million pixels, more than 32 bits can count, so a product taken
  // in 32 bits could pass for a small size.
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}, {70000, 70000}})
    EXPECT_EQ(CallReal("gif_open", {Num(w), Num(h)}), -1) << w << " x " << h;
}

TEST_F(Gif, BadIdsAndMissingSurfacesDoNothing) {
  EXPECT_EQ(CallReal("gif_save", {Num(0), S("x.gif")}), -1);
  EXPECT_EQ(CallReal("gif_save_buffer", {Num(-1)}), -1);
  const double id = CallReal("gif_open", {Num(16), Num(16)});
  // A frame that fails leaves the recording open, so it can still be saved below.
  EXPECT_EQ(CallReal("gif_add_surface", {Num(id), Ref(0x08000004, 3), Num(10)}), -1) << "no such surface";
  EXPECT_EQ(CallReal("gif_add_surface", {Num(id + 5), Ref(0x08000004, 3), Num(10)}), -1);
  const double buffer = CallReal("gif_save_buffer", {Num(id)});
  EXPECT_EQ(CallReal("gif_save_buffer", {Num(id)}), -1) << "already saved";
  IBuffer* b = Buffer_Get(int32_t(buffer));
  ASSERT_NE(b, nullptr);
  // The signature takes 6 bytes and the screen descriptor 7, so a file of 13 bytes or fewer would
  // hold nothing after its header. The last byte must be 0x3B, the format's trailer.
  ASSERT_GT(b->m_UsedSize, 13);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->m_pData), 6), "GIF89a");
  EXPECT_EQ(b->m_pData[b->m_UsedSize - 1], 0x3B);
  Buffer_Free(int32_t(buffer));
}

// Builds opaque RGBA pixels of one colour. Widening w first makes the whole product size_t, so it
// does not overflow in 32 bits.
std::vector<uint8_t> Solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
  return px;
}

TEST_F(Gif, FramesReadBackBlockByBlock) {
  TempFolder folder;
  // The save directory is shared by the whole process. It is put back once the file is written, or
  // later tests would save into a folder that is gone.
  const std::string saved = Platform_GetSaveDirectory();
  LoadSave_SetSaveDirectory((folder.Path() + "/").c_str());
  // 40 x 30 frames from a 32 x 32 source placed 10 columns and 5 rows in: 22 x 27 pixels lie on
  // the source, the other 606 keep the background.
  const int32_t id = GifWriter_Open(40, 30, GifFixedPaletteIndexOfColour(0xFFFFFF));
  ASSERT_EQ(id, 0);
  const std::vector<uint8_t> source = Solid(32, 32, 200, 40, 40);
  ASSERT_TRUE(GifWriter_AddFrame(id, source.data(), 32, 32, 10, 5, 70000, false));
  ASSERT_TRUE(GifWriter_AddFrame(id, source.data(), 32, 32, 10, 5, 100, true));
  EXPECT_EQ(CallReal("gif_save", {Num(id), S("out.gif")}), 0);
  LoadSave_SetSaveDirectory(saved.c_str());

  const CommandRun read = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/gif_reader.py' '" +
                                        folder.Path() + "/out.gif'");
  ASSERT_EQ(read.status, 0) << read.output;
  // An image line ends with the pixel count and the number of pixels at the background index. The
  // quantised frame has 0 there because its off-source pixels get index 0, while the background is
  // 255.
  const std::vector<std::string> want = {
      "header GIF89a 40 30 256 255",
      "colour 0 15 15 31",
      "colour 224 239 15 31",
      "colour 255 239 239 223",
      "loop 010000",
      "control 0 4464 255",  // 70000 modulo 65536
      "image 0 0 40 30 256 15 15 31 1200 606",
      "loop 010000",
      "control 0 100 255",
      // Quantised: black sorts first; off-source pixels are mapped from transparent black.
      "image 0 0 40 30 256 0 0 0 1200 0",
      "trailer",
  };
  EXPECT_EQ(game_script::Lines(read.output), want);
}

// 400 pixels are too few for the quantiser, which raises an error, but the same frame on the fixed
// palette raises none.
TEST_F(Gif, QuantisingNeedsEnoughPixels) {
  const int32_t id = GifWriter_Open(20, 20, 0);
  const std::vector<uint8_t> source = Solid(20, 20, 1, 2, 3);
  EXPECT_EQ(Raised([&] { GifWriter_AddFrame(id, source.data(), 20, 20, 0, 0, 1, true); }), "Gif too small");
  EXPECT_EQ(Raised([&] { GifWriter_AddFrame(id, source.data(), 20, 20, 0, 0, 1, false); }), "");
}

TEST_F(Gif, ACaughtQuantiserErrorKeepsTheFixedPalette) {
  TempFolder folder;
  const std::string saved = Platform_GetSaveDirectory();
  LoadSave_SetSaveDirectory((folder.Path() + "/").c_str());
  const int32_t id = GifWriter_Open(20, 20, 0);
  const std::vector<uint8_t> source = Solid(20, 20, 255, 255, 255);
  // As inside a script try block: the error is only marked and the frame goes on.
  g_VMErrorCapture = 1;
  EXPECT_TRUE(GifWriter_AddFrame(id, source.data(), 20, 20, 0, 0, 1, true));
  g_VMErrorCapture = 0;
  EXPECT_TRUE(g_VMErrorOccurred);
  // The mark is global and stays set until it is cleared, so leaving it would make a later test
  // look as if it had failed.
  g_VMErrorOccurred = 0;
  EXPECT_EQ(CallReal("gif_save", {Num(id), S("small.gif")}), 0);
  LoadSave_SetSaveDirectory(saved.c_str());
  const CommandRun read = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/gif_reader.py' '" +
                                     folder.Path() + "/small.gif'");
  // The fixed palette's first colour, and every pixel white (index 255, not the background 0).
  EXPECT_NE(read.output.find("image 0 0 20 20 256 15 15 31 400 0\n"), std::string::npos) << read.output;
}

TEST_F(Gif, AWindowBeforeTheSourceKeepsTheBackgroundThere) {
  TempFolder folder;
  const std::string saved = Platform_GetSaveDirectory();
  LoadSave_SetSaveDirectory((folder.Path() + "/").c_str());
  // The background is index 0 and the source is white, index 255, so the reader can count the two
  // apart.
  const int32_t id = GifWriter_Open(30, 30, 0);
  const std::vector<uint8_t> source = Solid(30, 30, 255, 255, 255);
  // 10 columns and 5 rows lie before the source: 30 x 30 - 20 x 25 background pixels.
  EXPECT_TRUE(GifWriter_AddFrame(id, source.data(), 30, 30, -10, -5, 1, false));
  EXPECT_EQ(CallReal("gif_save", {Num(id), S("shifted.gif")}), 0);
  LoadSave_SetSaveDirectory(saved.c_str());
  const CommandRun read = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/builtins/gif_reader.py' '" +
                                     folder.Path() + "/shifted.gif'");
  EXPECT_NE(read.output.find("image 0 0 30 30 256 15 15 31 900 400\n"), std::string::npos) << read.output;
}

TEST(NeuQuantTest, ExactColoursOfASmallImageAreFound) {
  // Half red, half blue, with a band of green: every colour is learnt exactly.
  std::vector<uint8_t> px = Solid(40, 40, 255, 0, 0);
  // The first 800 pixels turn from red to blue; the loop steps by 4 bytes, one pixel at a time.
  for (size_t i = 0; i < px.size() / 2; i += 4) px[i] = 0, px[i + 2] = 255;
  // The next 120 pixels turn green, which leaves 680 red ones at the end.
  for (size_t i = px.size() / 2; i < px.size() / 2 + 4 * 120; i += 4) px[i] = 0, px[i + 1] = 255;
  NeuQuant net;
  ASSERT_TRUE(net.Build(px.data(), 1600, 1));
  // Black and white do not occur in the image, yet the colour map must hold them exactly as well.
  for (auto [r, g, b] : {std::tuple{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}, {255, 255, 255}}) {
    uint8_t got[3];
    net.Colour(net.Search(r, g, b), got);
    EXPECT_EQ((std::vector<int>{got[0], got[1], got[2]}), (std::vector<int>{r, g, b}));
  }
  // The colour map is sorted by green.
  uint8_t previous[3], now[3];
  net.Colour(0, previous);
  // The copy in the loop header runs after the body, so each colour is compared with the one just
  // before it.
  for (int k = 1; k < 256; ++k, memcpy(previous, now, 3)) {
    net.Colour(k, now);
    EXPECT_LE(previous[1], now[1]) << k;
  }
}

}  // namespace
