// Images added as sprites in a game run by the runner executable: a large PNG, added or a data
// file's page, costs the runner its pixels once (its peak memory against the same game with a tiny
// image), and strips with
// their backgrounds removed and smoothed, or their alpha kept, save, draw and copy what their
// decoded pixels converted give, before and after their textures are flushed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/formats/TBitmap.h"
#include "graphics/Bitmap32.h"
#include "graphics/ImageCodecs.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/LeakCheck.h"


namespace {

using namespace game_script;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes a w x h RGBA PNG whose rows `row` fills (w colour words 0xAABBGGRR), deflated as they come.
void WritePNG(const std::string& path, int32_t w, int32_t h, const std::function<void(int32_t, uint32_t*)>& row) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto chunk = [&png](const char* tag, const std::vector<uint8_t>& data) {
    for (int k = 3; k >= 0; --k) png.push_back(uint8_t(data.size() >> (8 * k)));
    const size_t start = png.size();
    png.insert(png.end(), tag, tag + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, png.data() + start, uInt(png.size() - start)));
    for (int k = 3; k >= 0; --k) png.push_back(uint8_t(crc >> (8 * k)));
  };
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {uint32_t(w), uint32_t(h)})
    for (int k = 3; k >= 0; --k) ihdr.push_back(uint8_t(v >> (8 * k)));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, 1);
  std::vector<uint8_t> idat, line(size_t(w) * 4 + 1), out(1 << 16);
  std::vector<uint32_t> pixels(static_cast<size_t>(w));
  for (int32_t y = 0; y <= h; ++y) {
    if (y < h) {
      row(y, pixels.data());
      line[0] = 0;
      memcpy(line.data() + 1, pixels.data(), size_t(w) * 4);
      z.next_in = line.data(), z.avail_in = uInt(line.size());
    }
    do {
      z.next_out = out.data(), z.avail_out = uInt(out.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", idat);
  chunk("IEND", {});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
}

// The runner on the bundle for `frames` headless frames; the run carries its peak memory.
RunnerRun RunMeasured(const TempFolder& bundle, const TempFolder& data, int frames, const std::string& shot = "") {
  RunnerOptions options;
  options.frames = frames;
  options.screenshot = shot;
  return RunBundle(bundle, data, options);
}

// A game of one room named "main", its window and room w x h (128 x 128 unless given).
void StartSmallGame(kvb::GameBuilder& b, const char* name, int32_t w = 128, int32_t h = 128) {
  b.header.debugDisabled = 1;
  b.header.displayName = name;
  b.header.windowWidth = w;
  b.header.windowHeight = h;
}
// The game's one object, one instance of it in its room of the window's size, written into the
// bundle.
void WriteWithOne(kvb::GameBuilder& b, const kvb::ObjectRecord& object, const TempFolder& bundle) {
  b.objects = {object};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = int32_t(b.header.windowWidth);
  room.height = int32_t(b.header.windowHeight);
  b.WriteBundle(bundle.Path());
}

// A game whose one instance adds `file` as a sprite at its creation, shows its width and box, and
// draws it at 1/64 of its size.
void WriteAddGame(const TempFolder& bundle, const std::string& image, const std::string& file) {
  Script create;
  create.Set("spr", "sprite_add", {T(file.c_str()), N(1), N(0), N(0), N(0), N(0)});
  for (const char* fn : {"sprite_get_width", "sprite_get_bbox_left", "sprite_get_bbox_top", "sprite_get_bbox_right",
                         "sprite_get_bbox_bottom"})
    create.Show(fn, {V("spr")});
  Script draw;
  draw.Do("draw_sprite_ext", {V("spr"), N(0), N(0), N(0), N(1.0 / 64), N(1.0 / 64), N(0), N(0xFFFFFF), N(1)});
  kvb::GameBuilder b;
  StartSmallGame(b, "BigSprite");
  kvb::ObjectRecord adder;
  adder.name = "adder";
  adder.events = {{0, 0, b.AddCode("kvl_Object_adder_Create_0", create.Code())},
                  {8, 0, b.AddCode("kvl_Object_adder_Draw_0", draw.Code())}};
  WriteWithOne(b, adder, bundle);
  std::filesystem::copy_file(image, bundle.Path() + "/games/" + file, std::filesystem::copy_options::overwrite_existing);
}

const std::string kPixelHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";
std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand(kPixelHelper + "pixel '" + png + "' " + std::to_string(x) + " " + std::to_string(y)).output;
}

// A transparent margin around four quadrants: red, lime, blue, white.
void QuadrantsRow(int32_t side, int32_t margin, int32_t y, uint32_t* row) {
  const uint32_t colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  for (int32_t x = 0; x < side; ++x) {
    const bool inside = x >= margin && y >= margin && x < side - margin && y < side - margin;
    row[x] = inside ? colours[(y >= side / 2) * 2 + (x >= side / 2)] : 0;
  }
}

// A 4096 x 4096 PNG of the quadrants (64 MiB of pixels) and a 16 x 16 red one, for a game that
// draws the image at 1/64 and the same game with the tiny image.
struct LargeAndTiny {
  static constexpr int32_t side = 4096, margin = 256;
  LargeAndTiny() {
    WritePNG(big, side, side, [&](int32_t y, uint32_t* row) { QuadrantsRow(side, margin, y, row); });
    WritePNG(small, 16, 16, [](int32_t, uint32_t* row) { std::fill_n(row, 16, 0xFF0000FFu); });
  }
  // The large game's peak memory over the tiny one's is below 1.5 x the pixels.
  static void ExpectPixelsOnce(const char* what, const RunnerRun& base, const RunnerRun& run) {
    const double pixelsMiB = double(side) * side * 4 / (1 << 20);
    const double grownMiB = double(run.peakKiB - base.peakKiB) / 1024;
    printf("%s of %d x %d: %.2f s, peak %.0f MiB, %.0f MiB over the same game with a 16 x 16 image (%.2f s)\n", what,
           side, side, run.seconds, double(run.peakKiB) / 1024, grownMiB, base.seconds);
    EXPECT_LT(grownMiB, 1.5 * pixelsMiB) << "the pixels held more than once";
  }
  // Drawn at 1/64: 64 x 64 screen pixels, a margin of 4, the quadrants' colours.
  static void ExpectQuadrants(const std::string& shot) {
    EXPECT_EQ(PixelOf(shot, 16, 16), "255 0 0 255\n");
    EXPECT_EQ(PixelOf(shot, 48, 16), "0 255 0 255\n");
    EXPECT_EQ(PixelOf(shot, 16, 48), "0 0 255 255\n");
    EXPECT_EQ(PixelOf(shot, 48, 48), "255 255 255 255\n");
    EXPECT_NE(PixelOf(shot, 1, 1), "255 0 0 255\n") << "the transparent margin";
  }
  TempFolder work;
  const std::string big = work.File("big.png"), small = work.File("small.png");
};

// A 4096 x 4096 PNG (64 MiB of pixels) through sprite_add: the runner holds the pixels once (the
// GL texture's), not the decoded image, its copy for the frame and the texture's copy beside them.
TEST(SpriteImageGame, ALargeImageCostsItsPixelsOnce) {
  LargeAndTiny images;
  TempFolder bigBundle, smallBundle, data;
  WriteAddGame(bigBundle, images.big, "image.png");
  WriteAddGame(smallBundle, images.small, "image.png");
  const std::string shot = data.Path() + "/shot.png";
  const RunnerRun base = RunMeasured(smallBundle, data, 3);
  const RunnerRun run = RunMeasured(bigBundle, data, 3, shot);
  ASSERT_NE(run.output.find("\n4096\n256\n256\n3839\n3839\n"), std::string::npos) << run.output;
  ASSERT_NE(base.output.find("\n16\n0\n0\n15\n15\n"), std::string::npos) << base.output;
  LargeAndTiny::ExpectPixelsOnce("sprite_add", base, run);
  LargeAndTiny::ExpectQuadrants(shot);
}

// A game whose data file holds `png` as its one texture page, the whole of one sprite, which its
// one instance draws at 1/64 of its size. With `flush` each Step flushes every texture, so each
// frame's draw decodes the page again.
void WritePageGame(const TempFolder& bundle, const std::string& png, int32_t side, bool flush = false) {
  Script draw;
  draw.Do("draw_sprite_ext", {N(0), N(0), N(0), N(0), N(1.0 / 64), N(1.0 / 64), N(0), N(0xFFFFFF), N(1)});
  Script step;
  if (flush) step.Do("draw_texture_flush", {});
  kvb::GameBuilder b;
  StartSmallGame(b, "BigPage");
  const auto u16 = [](int32_t v) { return uint16_t(v); };
  b.textures.push_back({.width = uint32_t(side), .height = uint32_t(side), .data = ReadBytes(png)});
  b.texturePages.push_back({.width = u16(side), .height = u16(side), .cropWidth = u16(side), .cropHeight = u16(side),
                            .fullWidth = u16(side), .fullHeight = u16(side)});
  b.sprites.push_back({.name = "spr_big", .width = side, .height = side, .bboxRight = side - 1,
                       .bboxBottom = side - 1, .pages = {0}});
  kvb::ObjectRecord drawer;
  drawer.name = "drawer";
  drawer.events = {{3, 0, b.AddCode("kvl_Object_drawer_Step_0", step.Code())},
                   {8, 0, b.AddCode("kvl_Object_drawer_Draw_0", draw.Code())}};
  WriteWithOne(b, drawer, bundle);
}

// A data file's 4096 x 4096 PNG page drawn: the runner holds its pixels once (the GL texture's),
// not a decoded copy beside it, and draws them, flushed and decoded again frame after frame too.
TEST(SpriteImageGame, ALargePageCostsItsPixelsOnce) {
  LargeAndTiny images;
  TempFolder bigBundle, smallBundle, flushedBundle, data;
  WritePageGame(bigBundle, images.big, LargeAndTiny::side);
  WritePageGame(smallBundle, images.small, 16);
  WritePageGame(flushedBundle, images.big, LargeAndTiny::side, true);
  const std::string shot = data.Path() + "/shot.png";
  const RunnerRun base = RunMeasured(smallBundle, data, 3);
  const RunnerRun run = RunMeasured(bigBundle, data, 3);
  // Flushed and decoded again each frame (the driver may keep a deleted texture until the frame
  // that drew it is done: no bound on this run's memory).
  const RunnerRun again = RunMeasured(flushedBundle, data, 6, shot);
  ASSERT_EQ(base.status, 0) << base.output;
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_EQ(again.status, 0) << again.output;
  LargeAndTiny::ExpectPixelsOnce("a data file's page", base, run);
  LargeAndTiny::ExpectQuadrants(shot);
}

// The frames of a strip converted whole, as sprite loading converts it, cut into frames.
std::vector<std::vector<uint32_t>> ConvertedFrames(const std::string& png, int32_t frames, bool removeBackground,
                                                   bool smooth) {
  const std::vector<uint8_t> file = ReadBytes(png);
  int32_t w = 0, h = 0;
  uint8_t* decoded = ReadPNGToBlock(file.data(), uint32_t(file.size()), &w, &h, false);
  RawImageSource* source = RawImageSource::Create(decoded, w, h);
  FreeImagePixels(decoded);
  TBitmap* image = source->TakeFrameBitmap(0);
  CBitmap32 whole(image, removeBackground, smooth, !removeBackground);
  delete image;
  delete source;
  std::vector<std::vector<uint32_t>> out;
  const int32_t fw = w / frames;
  for (int32_t f = 0; f < frames; ++f) {
    CBitmap32 frame(whole, f * fw, 0, fw, h);
    out.emplace_back(frame.Pixels(), frame.Pixels() + size_t(fw) * size_t(h));
  }
  return out;
}

std::vector<uint32_t> Decoded(const std::string& png, int32_t* w = nullptr) {
  const std::vector<uint8_t> file = ReadBytes(png);
  int32_t dw = 0, dh = 0;
  uint8_t* decoded = ReadPNGToBlock(file.data(), uint32_t(file.size()), &dw, &dh, false);
  if (!decoded) return {};
  std::vector<uint32_t> out(size_t(dw) * size_t(dh));
  memcpy(out.data(), decoded, out.size() * 4);
  FreeImagePixels(decoded);
  if (w) *w = dw;
  return out;
}

// The box of the pixels whose alpha is above the tolerance, over every frame.
std::string Box(const std::vector<std::vector<uint32_t>>& frames, int32_t w, int32_t h, uint32_t tolerance) {
  int32_t l = w, t = h, r = -1, b = -1;
  for (const auto& f : frames)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if ((f[size_t(y) * size_t(w) + size_t(x)] >> 24) > tolerance)
          l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  return std::to_string(l) + "\n" + std::to_string(t) + "\n" + std::to_string(r) + "\n" + std::to_string(b) + "\n";
}

// A strip of three 24 x 16 frames and two columns past them: a background of the bottom-left
// pixel's colour (with a margin of it on each frame's left and top), blocks of other colours and of alphas around the smoothing's steps. Added with
// the background removed and smoothed, and with its alpha kept, its frames save, after a flush of
// every texture and after masks made for a tolerance as well, and its copy saves, what the
// decoded strip converted whole gives; its box is that of those pixels; the frames draw; nothing
// leaks. Replaced with precise masks, its frame's alpha decides where a point hits.
TEST(SpriteImageGame, AddedStripsSaveAndDrawTheirConvertedPixels) {
  constexpr int32_t fw = 24, h = 16, w = 3 * fw + 2;
  TempFolder work;
  const std::string strip = work.File("strip.png");
  WritePNG(strip, w, h, [](int32_t y, uint32_t* row) {
    const uint32_t alphas[] = {0, 31, 32, 33, 64, 96, 160, 255};
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t cell = uint32_t((x / 3) * 31 + (y / 2) * 17) * 2654435761u >> 24;
      row[x] = cell % 3 == 0 ? 0xFF996633u : cell % 3 == 1 ? 0xFF1020F0u + (cell << 8) : (alphas[cell % 8] << 24) | cell;
      if (x % fw < 3 || y < 2) row[x] = 0xFF996633u;  // a margin of the key's colour left and above
    }
    if (y == h - 1) row[0] = 0xFF996633u;  // the key
  });
  Script create;
  create.Set("a", "sprite_add", {T("strip.png"), N(3), N(1), N(1), N(0), N(0)});
  create.Set("k", "sprite_add", {T("strip.png"), N(3), N(0), N(0), N(0), N(0)});
  for (const char* who : {"a", "k"})
    for (const char* fn : {"sprite_get_bbox_left", "sprite_get_bbox_top", "sprite_get_bbox_right", "sprite_get_bbox_bottom"})
      create.Show(fn, {V(who)});
  for (int f = 0; f < 3; ++f) create.Do("sprite_save", {V("a"), N(f), T(("a" + std::to_string(f) + ".png").c_str())});
  create.Do("sprite_save_strip", {V("k"), T("k.png")});
  create.Do("draw_texture_flush", {});
  create.Do("sprite_save", {V("a"), N(1), T("flushed1.png")});
  create.Do("sprite_collision_mask", {V("a"), N(1), N(0), N(0), N(0), N(0), N(0), N(0), N(64)});
  for (const char* fn : {"sprite_get_bbox_left", "sprite_get_bbox_top", "sprite_get_bbox_right", "sprite_get_bbox_bottom"})
    create.Show(fn, {V("a")});
  create.Do("sprite_save", {V("a"), N(2), T("masked2.png")});
  create.Set("d", "sprite_duplicate", {V("a")});
  create.Do("sprite_save", {V("d"), N(0), T("d0.png")});
  // Replaced with precise masks: the instance takes it, and a point hits where frame 0 holds
  // alpha and misses where it holds none inside the box.
  const auto removed = ConvertedFrames(strip, 3, true, true), kept = ConvertedFrames(strip, 3, false, false);
  int32_t hitX = -1, hitY = -1, missX = -1, missY = -1;
  int32_t boxLeft = 0, boxTop = 0, boxRight = 0, boxBottom = 0;
  sscanf(Box(removed, fw, h, 0).c_str(), "%d\n%d\n%d\n%d", &boxLeft, &boxTop, &boxRight, &boxBottom);
  for (int32_t y = boxTop; y <= boxBottom; ++y)
    for (int32_t x = boxLeft; x <= boxRight; ++x) {
      const bool alpha = removed[0][size_t(y) * fw + size_t(x)] >> 24;
      if (alpha && hitX < 0) hitX = x, hitY = y;
      if (!alpha && missX < 0) missX = x, missY = y;
    }
  ASSERT_TRUE(hitX >= 0 && missX >= 0);
  create.Set("r", "sprite_add", {T("strip.png"), N(3), N(0), N(0), N(0), N(0)});
  create.Do("sprite_replace", {V("r"), T("strip.png"), N(3), N(1), N(1), N(0), N(0)});
  Script collide;
  collide.Show("collision_point", {N(hitX), N(hitY), N(0), N(1), N(0)});
  collide.Show("collision_point", {N(missX), N(missY), N(0), N(1), N(0)});
  collide.Show("collision_point", {N(missX), N(missY), N(0), N(0), N(0)});
  std::string createCode = create.Code();
  createCode.resize(createCode.size() - std::string("exit\n").size());
  createCode += "push.v global.r\npop.v.v self.sprite_index\n" + collide.Code();
  Script draw;
  draw.Do("draw_sprite", {V("k"), N(0), N(0), N(0)});
  draw.Do("draw_sprite", {V("r"), N(1), N(30), N(0)});
  draw.Do("draw_sprite", {V("d"), N(2), N(0), N(20)});

  kvb::GameBuilder b;
  StartSmallGame(b, "StripSprites", 64, 48);
  kvb::ObjectRecord maker;
  maker.name = "maker";
  maker.events = {{0, 0, b.AddCode("kvl_Object_maker_Create_0", createCode)},
                  {8, 0, b.AddCode("kvl_Object_maker_Draw_0", draw.Code())}};
  TempFolder bundle, data;
  WriteWithOne(b, maker, bundle);
  std::filesystem::copy_file(strip, bundle.Path() + "/games/strip.png");
  const std::string shot = data.Path() + "/shot.png";
  TempFolder reports;  // the sanitized runner's leak check (the graphics driver's own suppressed)
  const std::string out = RunBundle(bundle, data, 3, shot, leak_check::Environment(reports));
  EXPECT_EQ(leak_check::Reports(reports), "");

  EXPECT_NE(out.find("\n" + Box(removed, fw, h, 0) + Box(kept, fw, h, 0) + Box(removed, fw, h, 64)), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nref instance 100001\nref instance -4\nref instance 100001\n"), std::string::npos) << "precise: a hit, a miss; by box: a hit\n" << out;
  const std::string saved = data.Path() + "/kelvane/Documents/";
  for (int f = 0; f < 3; ++f) EXPECT_EQ(Decoded(saved + "a" + std::to_string(f) + ".png"), removed[size_t(f)]) << f;
  EXPECT_EQ(Decoded(saved + "flushed1.png"), removed[1]) << "after the flush";
  EXPECT_EQ(Decoded(saved + "masked2.png"), removed[2]) << "after masks for a tolerance";
  EXPECT_EQ(Decoded(saved + "d0.png"), removed[0]) << "the copy";
  int32_t stripWidth = 0;
  const std::vector<uint32_t> keptStrip = Decoded(saved + "k.png", &stripWidth);
  ASSERT_EQ(stripWidth, 3 * fw);
  for (int f = 0; f < 3; ++f)
    for (int32_t y = 0; y < h; ++y)
      EXPECT_EQ(memcmp(keptStrip.data() + size_t(y) * size_t(stripWidth) + size_t(f * fw),
                       kept[size_t(f)].data() + size_t(y) * fw, fw * 4),
                0)
          << "frame " << f << " row " << y;
  // Opaque pixels draw as they are.
  auto expectDrawn = [&](const std::vector<uint32_t>& frame, int32_t ox, int32_t oy) {
    int checked = 0;
    for (int32_t y = 0; y < h && checked < 4; y += 5)
      for (int32_t x = 0; x < fw && checked < 4; x += 7) {
        const uint32_t p = frame[size_t(y) * fw + size_t(x)];
        if (p >> 24 != 255) continue;
        char expect[64];
        snprintf(expect, sizeof expect, "%u %u %u 255\n", p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF);
        EXPECT_EQ(PixelOf(shot, ox + x, oy + y), expect) << "at " << ox + x << ", " << oy + y;
        ++checked;
      }
    EXPECT_GT(checked, 0);
  };
  expectDrawn(kept[0], 0, 0);
  expectDrawn(removed[1], 30, 0);
  expectDrawn(removed[2], 0, 20);
}

}  // namespace
