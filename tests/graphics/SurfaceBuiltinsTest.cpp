// The surface, drawing and display built-ins as scripts call them, on Mesa: the texts they raise,
// the values they answer and what they leave in a surface.
#include "SurfaceFixture.h"
#include <fstream>
#include <iterator>

#include "foundation/values/ArrayRef.h"
#include "graphics/ImageCodecs.h"
#include "instance/Path.h"
#include "io/LoadSave.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "runner/HostState.h"
#include "runner/Option_Main.h"
#include "runner/Run_Frame.h"

namespace {

// Runs the built-ins on the surface fixture with the save area moved into a temporary folder, so
// files written by the save functions can be read back and disappear with the test.
class SurfaceBuiltins : public SurfaceGL {
 protected:
  void SetUp() override {
    SurfaceGL::SetUp();
    LoadSave_SetSaveDirectory((m_save.Path() + "/").c_str());
  }
  void TearDown() override {
    // Cleared here because m_save is destroyed only after TearDown; the save directory must not go
    // on naming a folder that is gone.
    LoadSave_SetSaveDirectory(nullptr);
    SurfaceGL::TearDown();
  }
  TempFolder m_save;
  // surface_create answers a reference with the type in the upper 32 bits and the index in the
  // lower ones. The mask keeps the index, which is -1 when no surface was made.
  int32_t Create(int w, int h) { return int32_t(Call("surface_create", {Num(w), Num(h)}).v64 & 0xFFFFFFFF); }
  // A PNG the game wrote into its save area, decoded; null when there is none.
  static uint8_t* ReadSaved(const char* name, int32_t* w, int32_t* h) {
    char path[1024];
    if (LoadSave_MakeSavePath(path, sizeof path, name) != 0) return nullptr;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that could not be opened yields no bytes either, so this covers both a missing and an
    // empty file.
    if (bytes.empty()) return nullptr;
    return ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), w, h, false);
  }
  // Anything but an array gives an empty list, so a wrong kind shows up as a failed comparison.
  static std::vector<double> Items(const RValue& v) {
    std::vector<double> out;
    if (v.kind != VALUE_ARRAY) return out;
    for (int32_t i = 0; i < ArrayRef_Length(v.pArray); ++i) out.push_back(ArrayRef_Item(v.pArray, i)->val);
    return out;
  }
};

TEST_F(SurfaceBuiltins, GetPixelAnswersTheColourAndGetPixelExtAddsTheAlpha) {
  const int32_t s = Create(16, 16);
  const uint8_t pixel[4] = {10, 20, 30, 128};
  GR_Texture_WriteRegion(pixel, GR_Surface_GetGPUTexture(s), 3, 4, 1, 1);
  // Red is the low byte: 10 + 20 x 256 + 30 x 65536 = 1971210. The extended call adds 128 x 2^24
  // for alpha, giving 2149454858. That is above the signed 32-bit range and must still come back
  // positive.
  EXPECT_EQ(Call("surface_getpixel", {SurfaceRef(s), Num(3), Num(4)}).val, 1971210.0);
  EXPECT_EQ(Call("surface_getpixel_ext", {SurfaceRef(s), Num(3), Num(4)}).val, 2149454858.0);
  EXPECT_EQ(ErrorFrom("surface_getpixel", {SurfaceRef(99), Num(0), Num(0)}), "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltins, CreateChecksSizeAndFormat) {
  EXPECT_EQ(ErrorFrom("surface_create", {Num(0), Num(4)}),
            "Can't create a surface with either a width or height with a value less than or equal to zero");
  EXPECT_EQ(ErrorFrom("surface_create", {Num(4), Num(4), Num(7)}), "Surface can't be created with format 7\n");
  const RValue r = Call("surface_create", {Num(4), Num(5)});
  EXPECT_EQ(r.kind, VALUE_REF);
  EXPECT_EQ(uint64_t(r.v64) >> 32, uint64_t(REFID_SURFACE));
  const int32_t s = int32_t(r.v64 & 0xFFFFFFFF);
  EXPECT_EQ(Call("surface_get_width", {SurfaceRef(s)}).val, 4);
  EXPECT_EQ(Call("surface_get_height", {SurfaceRef(s)}).val, 5);
  // Format 6 is what a surface gets when no format is given.
  EXPECT_EQ(Call("surface_get_format", {SurfaceRef(s)}).val, 6);
  EXPECT_EQ(Call("surface_exists", {SurfaceRef(s)}).val, 1);
  // A plain number that names no surface answers 0 and raises nothing.
  EXPECT_EQ(Call("surface_exists", {Num(77)}).val, 0);
  const RValue texture = Call("surface_get_texture", {SurfaceRef(s)});
  EXPECT_EQ(texture.kind, VALUE_INT64);
  EXPECT_EQ(texture.v64, GR_Surface_GetTexture(s));
  EXPECT_EQ(ErrorFrom("surface_create_ext", {Str("x"), Num(4), Num(4)}), "surface_create_ext() not supported");
  // Past the device's largest texture: no surface, as when its texture cannot be made.
  LogCapture log;
  // Taken before the failing call, so the check after it proves that no surface was left behind.
  const int32_t count = GR_Surface_Count();
  // One more than the limit in width alone is enough to be refused. The result is an index of -1
  // plus a line in the log, not a script error.
  const RValue big = Call("surface_create", {Num(Image_LargestSide() + 1), Num(4)});
  EXPECT_EQ(int32_t(big.v64 & 0xFFFFFFFF), -1);
  EXPECT_EQ(GR_Surface_Count(), count);
  EXPECT_TRUE(log.Contains("is larger than the largest texture")) << LogCapture::Text();
}

TEST_F(SurfaceBuiltins, ResizeAndFreeFollowTheStackAndTheApplicationSurface) {
  const int32_t a = Create(8, 8), b = Create(8, 8);
  EXPECT_EQ(ErrorFrom("surface_resize", {SurfaceRef(a), Num(0), Num(8)}), "Invalid surface dimensions");
  EXPECT_EQ(ErrorFrom("surface_resize", {SurfaceRef(a), Num(8193), Num(8)}), "Invalid surface dimensions");
  // The new size takes effect at once for an ordinary surface, unlike the application surface
  // further down.
  EXPECT_EQ(Call("surface_resize", {SurfaceRef(a), Num(12), Num(6)}).val, 1);
  EXPECT_EQ(GR_Surface_GetWidth(a), 12);
  EXPECT_EQ(ErrorFrom("surface_resize", {SurfaceRef(50), Num(8), Num(8)}), "Surface does not exist");
  Call("surface_set_target", {SurfaceRef(a)});
  Call("surface_set_target", {SurfaceRef(b)});
  // Surface a lies below b on the stack, so being anywhere on it protects a surface, not just
  // being the current target.
  EXPECT_EQ(ErrorFrom("surface_free", {SurfaceRef(a)}),
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
            "stack.");
  EXPECT_TRUE(GR_Surface_Exists(a));
  // Two resets for two set calls: a may be freed only when it has left the stack.
  Call("surface_reset_target");
  Call("surface_reset_target");
  Call("surface_free", {SurfaceRef(a)});
  EXPECT_FALSE(GR_Surface_Exists(a));
  Call("surface_free", {RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}});
  // The application surface only records a pending size, and is never freed by a script.
  g_ApplicationSurfaceId = b;
  // Matches the real 8 x 8 size of b, so the request for 30 x 20 is a true change.
  g_AppSurfaceSize.width = g_AppSurfaceSize.height = 8;
  EXPECT_EQ(Call("surface_resize", {SurfaceRef(b), Num(30), Num(20)}).val, 1);
  EXPECT_TRUE(g_AppSurfaceSize.resizePending);
  EXPECT_EQ(g_AppSurfaceSize.requestedWidth, 30);
  // Still 8 wide: the new size is only recorded as a request.
  EXPECT_EQ(GR_Surface_GetWidth(b), 8);
  Call("surface_free", {SurfaceRef(b)});
  EXPECT_TRUE(GR_Surface_Exists(b));
  g_AppSurfaceSize = ApplicationSurfaceSize();
}

TEST_F(SurfaceBuiltins, SaveWritesThePixelsWithTheirAlpha) {
  const int32_t s = Create(4, 4);
  // Red is larger than alpha, so a save that multiplied the colour by its alpha would not give 200
  // back.
  const uint8_t pixel[4] = {200, 100, 50, 60};
  GR_Texture_WriteRegion(pixel, GR_Surface_GetGPUTexture(s), 1, 2, 1, 1);
  const char* file = "surface_save_test.png";
  Call("surface_save", {SurfaceRef(s), Str(file)});
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadSaved(file, &w, &h);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 4);
  // Pixel (1, 2) of a 4-wide image starts at byte (2 x 4 + 1) x 4 = 36, with its alpha at 39.
  EXPECT_EQ(pixels[(2 * 4 + 1) * 4 + 0], 200);
  EXPECT_EQ(pixels[(2 * 4 + 1) * 4 + 3], 60);
  FreeImagePixels(pixels);
  // The device may not support this format. The check for the refusal then has no surface to work
  // on and is passed over.
  const int32_t f = int32_t(Call("surface_create", {Num(4), Num(4), Num(10)}).v64 & 0xFFFFFFFF);
  if (GR_Surface_Exists(f)) {
    EXPECT_EQ(ErrorFrom("surface_save", {SurfaceRef(f), Str(file)}),
              "F_SurfaceSave: surface format is surface_r32float but must be surface_rgba8unorm");
  }
}

TEST_F(SurfaceBuiltins, DrawAlphaIsKeptAsAByte) {
  // 0.5 x 255 is 127.5 and is cut to 127, so 127/255 comes back and not 0.5. Values outside 0 to 1
  // are clamped. The expected number goes through float because the answer has that precision.
  for (auto [set, got] : {std::pair{0.5, 127.0 / 255.0}, {2.0, 1.0}, {-1.0, 0.0}}) {
    Call("draw_set_alpha", {Num(set)});
    EXPECT_DOUBLE_EQ(Call("draw_get_alpha").val, double(float(got))) << set;
  }
  Call("draw_set_colour", {Num(0x123456)});
  EXPECT_EQ(Call("draw_get_colour").val, double(0x123456));
  // Components are not limited to a byte: 300 stays 300 and runs over into the green bits. Blue is
  // shifted by 16 bits, so 255 becomes 255 x 65536 = 16711680.
  EXPECT_EQ(Call("make_colour_rgb", {Num(300), Num(0), Num(0)}).val, 300);
  EXPECT_EQ(Call("make_colour_rgb", {Num(0), Num(0), Num(255)}).val, 16711680);
  // All bits of -1 are set, so the green byte reads 255.
  EXPECT_EQ(Call("colour_get_green", {Num(-1)}).val, 255);
}

TEST_F(SurfaceBuiltins, OutlineArgumentsOfRoundRectExtAndTriangleAreTrueAboveZero) {
  const int32_t s = Create(32, 32);
  // Draws one white shape on black and returns the red value at (12, 12), a point inside all the
  // shapes used: 255 means filled, 0 means only an outline was drawn. The function takes the
  // target off the stack again before reading.
  auto inside = [&](const char* name, std::vector<RValue> args) {
    Call("surface_set_target", {SurfaceRef(s)});
    Call("draw_clear", {Num(0)});
    Call("draw_set_colour", {Num(0xFFFFFF)});
    Call(name, std::move(args));
    Call("surface_reset_target");
    return SurfacePixel(s, 12, 12)[0];
  };
  // 0.3 is an outline for these two, a fill for the rest.
  EXPECT_EQ(inside("draw_triangle", {Num(2), Num(2), Num(30), Num(2), Num(2), Num(30), Num(0.3)}), 0);
  EXPECT_EQ(inside("draw_roundrect_ext", {Num(2), Num(2), Num(28), Num(28), Num(4), Num(4), Num(0.3)}), 0);
  EXPECT_EQ(inside("draw_rectangle", {Num(2), Num(2), Num(28), Num(28), Num(0.3)}), 255);
  EXPECT_EQ(inside("draw_circle", {Num(12), Num(12), Num(8), Num(0.3)}), 255);
  // 0.6 does count as an outline for the rectangle, so its limit lies between 0.3 and 0.6.
  EXPECT_EQ(inside("draw_rectangle", {Num(2), Num(2), Num(28), Num(28), Num(0.6)}), 0);
}

TEST_F(SurfaceBuiltins, TheHealthBarsMiddleColourIsRoundedHalfway) {
  const int32_t s = Create(32, 8);
  Call("surface_set_target", {SurfaceRef(s)});
  Call("draw_clear", {Num(0)});
  // At 50 the bar's colour lies halfway between red and blue, and 127.5 is rounded up to 128 in
  // both channels. The bar fills the left half only, so x 4 shows it and x 24 still has the
  // cleared black.
  Call("draw_healthbar", {Num(0), Num(0), Num(31), Num(7), Num(50), Num(0), Num(0x0000FF), Num(0xFF0000), Num(0), Num(0),
                          Num(0)});
  Call("surface_reset_target");
  EXPECT_EQ(SurfacePixel(s, 4, 4), (Pixel{128, 0, 128, 255}));
  EXPECT_EQ(SurfacePixel(s, 24, 4), (Pixel{0, 0, 0, 255}));
}

TEST_F(SurfaceBuiltins, APathDrawsAtItsPlaceOrMovedToTheGivenPoint) {
  const int32_t s = Create(32, 32);
  const int32_t path = Path_Add();
  CPath* p = Path_Get(path);
  ASSERT_NE(p, nullptr);
  p->Set(CPath::KIND_STRAIGHT, false, 4, nullptr, 0);
  // A horizontal path at y 10 from x 4 to x 28, so it crosses column 16, the one the test looks
  // at.
  p->AddPoint(4, 10, 100);
  p->AddPoint(28, 10, 100);
  // Adds up the numbers of the lit rows in column 16. With one lit row the sum is that row's
  // number, and 0 means nothing was drawn.
  auto row = [&](std::vector<RValue> args) {
    Call("surface_set_target", {SurfaceRef(s)});
    Call("draw_clear", {Num(0)});
    Call("draw_set_colour", {Num(0xFFFFFF)});
    Call("draw_path", std::move(args));
    Call("surface_reset_target");
    int lit = 0;
    for (int y = 0; y < 32; ++y) lit += SurfacePixel(s, 16, y)[0] ? y : 0;
    return lit;
  };
  // Absolute: x and y are not read.
  EXPECT_EQ(row({Num(path), Num(0), Num(20), Num(1)}), row({Num(path), Num(0), Num(0), Num(1)}));
  const int own = row({Num(path), Num(4), Num(10), Num(0)});
  // Moving the path 10 down must raise the sum by exactly 10. That holds only if a single row is
  // lit; a line two rows thick would add 20.
  EXPECT_EQ(row({Num(path), Num(4), Num(20), Num(0)}), own + 10);
  EXPECT_EQ(ErrorFrom("draw_path", {Num(path + 50), Num(0), Num(0), Num(0)}), "Trying to drawn non-existing path.");
  Path_FreeAll();
}

TEST_F(SurfaceBuiltins, DrawClearExtClearsOnlyWhatIsGiven) {
  const int32_t s = Create(8, 8);
  Call("surface_set_target", {SurfaceRef(s)});
  // Red first, so a later call that touches the colour buffer when it should not becomes visible.
  Call("draw_clear", {Num(0x0000FF)});
  const RValue undefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  Call("draw_clear_ext");
  // Colour and alpha belong together: giving just one of them is an error, giving neither leaves
  // the colour buffer alone.
  EXPECT_EQ(ErrorFrom("draw_clear_ext", {Num(0xFF00)}),
            "draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
  EXPECT_EQ(ErrorFrom("draw_clear_ext", {undefined, Num(1)}),
            "draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
  Call("draw_clear_ext", {undefined, undefined, Num(1)});
  EXPECT_EQ(SurfacePixel(s, 1, 1), (Pixel{255, 0, 0, 255})) << "only the depth buffer was cleared";
  Call("draw_clear_ext", {Num(0xFF00), Num(0.5)});
  Call("surface_reset_target");
  // An alpha of 0.5 arrives as 127, cut down from 127.5.
  EXPECT_EQ(SurfacePixel(s, 1, 1), (Pixel{0, 255, 0, 127}));
  EXPECT_EQ(ErrorFrom("draw_clear_depth", {Num(1), Num(2)}), "draw_clear_depth() - should be passed a single parameter");
  EXPECT_EQ(ErrorFrom("draw_clear_stencil", {}), "draw_clear_stencil() - should be passed a single parameter");
}

TEST_F(SurfaceBuiltins, DrawGetPixelReadsTheCurrentTarget) {
  const int32_t s = Create(8, 8);
  Call("surface_set_target", {SurfaceRef(s)});
  Call("draw_clear_alpha", {Num(0x030201), Num(0.5)});
  EXPECT_EQ(Call("draw_getpixel", {Num(2), Num(2)}).val, double(0x030201));
  // The same colour with the alpha byte on top: 0.5 becomes 127 or 0x7F, so the value is
  // 0x7F030201.
  EXPECT_EQ(Call("draw_getpixel_ext", {Num(2), Num(2)}).val, double(0x7F030201u));
  Call("surface_reset_target");
}

TEST_F(SurfaceBuiltins, CopyPutsOneSurfaceIntoAnother) {
  const int32_t a = Create(8, 8), b = Create(8, 8);
  Call("surface_set_target", {SurfaceRef(a)});
  Call("draw_clear", {Num(0x00FF00)});
  Call("surface_reset_target");
  Call("surface_set_target", {SurfaceRef(b)});
  Call("draw_clear", {Num(0)});
  Call("surface_reset_target");
  // Copies 3 x 3 pixels to (2, 2), which covers x and y from 2 to 4. (3, 3) is therefore green,
  // while (6, 6) keeps the black of the clear.
  Call("surface_copy_part", {SurfaceRef(b), Num(2), Num(2), SurfaceRef(a), Num(0), Num(0), Num(3), Num(3)});
  EXPECT_EQ(SurfacePixel(b, 3, 3), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(SurfacePixel(b, 6, 6), (Pixel{0, 0, 0, 255}));
  // Whatever the copy does with the target, nothing may stay on the surface stack.
  EXPECT_EQ(GR_Surface_StackDepth(), 0);
  EXPECT_EQ(ErrorFrom("surface_copy", {SurfaceRef(b), Num(0), Num(0), SurfaceRef(40)}),
            "Trying to use non-existing surface.");
}

TEST_F(SurfaceBuiltins, ScreenSaveWritesOpaquePixelsAndTheClippedPart) {
  // Alpha 0.25 in the framebuffer, so the 255 expected in the file shows that the screen is saved
  // as opaque. Blue is the third byte of a pixel.
  Call("draw_clear_alpha", {Num(0xFF0000), Num(0.25)});
  const char *whole = "screen_save_test.png", *part = "screen_save_part_test.png";
  Call("screen_save", {Str(whole)});
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadSaved(whole, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, kScreen);
  EXPECT_EQ(pixels[2], 255);
  EXPECT_EQ(pixels[3], 255);
  FreeImagePixels(pixels);
  // x from -10 with a width of 50 covers -10 to 39. The ten columns left of the screen are cut
  // off, so the image is 40 wide.
  Call("screen_save_part", {Str(part), Num(-10), Num(0), Num(50), Num(8)});
  pixels = ReadSaved(part, &w, &h);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 8);
  FreeImagePixels(pixels);
}

TEST_F(SurfaceBuiltins, DisplayAndWindowDefaultsAndTiming) {
  EXPECT_EQ(Call("display_get_width").val, kScreen);
  EXPECT_EQ(Call("window_get_visible").val, 1);
  EXPECT_EQ(Call("window_get_fullscreen").val, 1);
  EXPECT_EQ(Call("window_get_sizeable").val, 0);
  EXPECT_EQ(Call("window_get_cursor").val, 0);
  EXPECT_EQ(Call("display_get_sleep_margin").val, 10);
  Call("window_set_colour", {Num(0x123456)});
  EXPECT_EQ(Call("window_get_color").val, double(0x123456));
  // The colour is kept with a full alpha byte added on top of what the script gave.
  EXPECT_EQ(g_WindowColour, 0xFF123456u);
  Call("window_set_caption", {Str("hello")});
  EXPECT_EQ(TextOf(Call("window_get_caption")), "hello");
  const RValue rects = Call("window_get_visible_rects", {Num(0), Num(0), Num(10), Num(10)});
  ASSERT_EQ(rects.kind, VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Length(rects.pArray), 0);
  EXPECT_EQ(Call("window_mouse_get_locked").kind, VALUE_BOOL);
  // Method, wait flag and sleep margin are global, so they are put back at the end of the test.
  const int32_t method = g_TimingMethod;
  // Method 2 switches the frame wait off. The invalid 3 changes nothing, and going back to 0
  // switches the wait on again.
  Call("display_set_timing_method", {Num(2)});
  EXPECT_EQ(Call("display_get_timing_method").val, 2);
  EXPECT_EQ(g_FrameTiming.waitEnabled, 0);
  Call("display_set_timing_method", {Num(3)});
  EXPECT_EQ(Call("display_get_timing_method").val, 2) << "3 is not a method";
  Call("display_set_timing_method", {Num(0)});
  EXPECT_EQ(g_FrameTiming.waitEnabled, 1);
  g_TimingMethod = method;
  g_FrameTiming.waitEnabled = 1;
  Call("display_set_sleep_margin", {Num(4)});
  EXPECT_EQ(g_Options.sleepMargin, 4);
  g_Options.sleepMargin = 10;
}

// Leaves blocks of `bytes` bytes full of 0xAB on the memory manager's free lists, so that a
// read-back block that is not cleared shows it.
void DirtyBlocks(size_t bytes) {
  void* blocks[8];
  for (void*& b : blocks) memset(b = KV_ALLOC_NOCLEAR(bytes), 0xAB, bytes);
  for (void* b : blocks) KV_FREE(b);
}

TEST_F(SurfaceBuiltins, PixelsOutsideASurfaceReadAsZero) {
  const int32_t s = Create(16, 16);
  Call("surface_set_target", {SurfaceRef(s)});
  Call("draw_clear", {Num(0xFFFFFF)});
  Call("surface_reset_target");
  // The surface covers 0 to 15 in both directions. The pairs test the first position past each
  // edge, a point far outside, and an x close to the smallest int.
  for (auto [x, y] : {std::pair{40, 40}, {16, 0}, {0, 16}, {-1, 3}, {3, -1}, {-2147483647, 5}}) {
    // Repeated before each read, because one read may use up a dirty block or leave a clean one
    // behind. Four bytes are one RGBA pixel.
    DirtyBlocks(4);
    EXPECT_EQ(Call("surface_getpixel_ext", {SurfaceRef(s), Num(x), Num(y)}).val, 0.0) << x << "," << y;
    DirtyBlocks(4);
    EXPECT_EQ(Call("surface_getpixel", {SurfaceRef(s), Num(x), Num(y)}).val, 0.0) << x << "," << y;
  }
  // The last pixel inside still reads white, so the limit is not one too small.
  EXPECT_EQ(Call("surface_getpixel_ext", {SurfaceRef(s), Num(15), Num(15)}).val, double(0xFFFFFFFFu));

  // A part past the right and bottom edges: the inside as drawn, the rest transparent black.
  DirtyBlocks(16 * 16 * 4);
  // From (8, 12) the surface has only 8 columns and 4 rows left. The saved image keeps the 16 x 16
  // that was asked for, unlike screen_save_part, which shrinks to the visible part.
  Call("surface_save_part", {SurfaceRef(s), Str("past_edge.png"), Num(8), Num(12), Num(16), Num(16)});
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadSaved("past_edge.png", &w, &h);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 16);
  ASSERT_EQ(h, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = pixels + (y * 16 + x) * 4;
      const Pixel want = x < 8 && y < 4 ? Pixel{255, 255, 255, 255} : Pixel{0, 0, 0, 0};
      ASSERT_EQ((Pixel{p[0], p[1], p[2], p[3]}), want) << x << "," << y;
    }
  FreeImagePixels(pixels);

  // The same rule for the current target, here a surface, through draw_getpixel.
  Call("surface_set_target", {SurfaceRef(s)});
  // x 20 is past the right edge of the 16-wide target, so a pixel that was not cleared would read
  // as 0xABABABAB.
  DirtyBlocks(4);
  EXPECT_EQ(Call("draw_getpixel_ext", {Num(20), Num(2)}).val, 0.0);
  EXPECT_EQ(Call("draw_getpixel_ext", {Num(2), Num(2)}).val, double(0xFFFFFFFFu));
  Call("surface_reset_target");
}

TEST_F(SurfaceBuiltins, WholeSurfaceReadsAreSizedByTheirFormat) {
  // 1, 2, 4, 8 and 16 bytes a pixel: the copy takes exactly the block the read-back made.
  for (auto [format, bytes] : {std::pair{12, 1}, {13, 2}, {6, 4}, {14, 8}, {15, 16}}) {
    // Support depends on the device; formats it lacks are skipped, not counted as failures.
    if (!GR_Surface_FormatSupported(format)) continue;
    const int32_t s = GR_Surface_Create(8, 4, -1, format);
    ASSERT_GE(s, 0) << format;
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GR_Texture_ReadFramebuffer(s, &pixels, &w, &h)) << format;
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    // 32 pixels times the bytes of one pixel, from 32 bytes for format 12 up to 512 for format 15.
    // Assuming 4 bytes throughout would cut off the wide formats and read too far in the narrow
    // ones.
    EXPECT_EQ(pixels.size(), size_t(8 * 4 * bytes)) << format;
    GR_Surface_Free(s, true);
  }
}

TEST_F(SurfaceBuiltins, PixelsOfEveryFormatBecomeValues) {
  // One pixel's raw bytes with the value expected from it. An empty array means the result is a
  // number; otherwise the array is compared and the number is not looked at.
  struct Case {
    int32_t format;
    std::vector<uint8_t> bytes;
    double number;               // for number results
    std::vector<double> array;   // for array results
  };
  auto f32 = [](float v) {
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
  };
  // Multi-byte values are little-endian, so 0x34, 0x12 is 0x1234. For format 11, 4-bit channels
  // are widened by 17: 0xF to 255, 0x8 to 136, 0x1 to 17 or 0x11. Half floats follow the same byte
  // order: 0x3C00 is 1.0, 0xC000 is -2.0 and 0x3800 is 0.5. Formats 9 and 10 fill one element and
  // leave three zeros.
  const std::vector<Case> cases = {
      {6, {10, 20, 30, 128}, 2149454858.0, {}},
      {12, {200}, 200, {}},
      {13, {0x34, 0x12}, 0x1234, {}},
      // r=0xF g=0x0 b=0x8 a=0x1 in the 4-bit channels (bits 8..11, 4..7, 0..3, 12..15).
      {11, {0x08, 0x1F}, double(0x110000FFu | (136u << 16)), {}},
      {9, {0x00, 0x3C}, 0, {1.0, 0, 0, 0}},
      {10, f32(-2.5f), 0, {-2.5, 0, 0, 0}},
      {14, {0x00, 0x3C, 0x00, 0xC0, 0x00, 0x38, 0x00, 0x00}, 0, {1.0, -2.0, 0.5, 0.0}},
  };
  for (const Case& c : cases) {
    RValue v;
    EXPECT_EQ(PixelToRValue(&v, c.bytes.data(), c.format), 1) << c.format;
    if (c.array.empty()) {
      EXPECT_EQ(v.kind, VALUE_REAL) << c.format;
      EXPECT_EQ(v.val, c.number) << c.format;
    } else {
      EXPECT_EQ(Items(v), c.array) << c.format;
      // Lets go of the array the value holds before v goes out of scope.
      RValue_SetUndefined(&v);
    }
  }
  RValue v;
  // No pixel data answers 0 and an unhandled format answers -1, so a caller can tell the two
  // apart. In the second case the value is set to 0.
  EXPECT_EQ(PixelToRValue(&v, nullptr, 6), 0);
  const uint8_t any[16] = {};
  EXPECT_EQ(PixelToRValue(&v, any, 7), -1);
  EXPECT_EQ(v.val, 0.0);
}

// Compares bit patterns, since as floats a NaN equals nothing and -0 equals 0. Ordinary values
// move the exponent by 127 - 15 = 112 and the mantissa by 13 bits: 0x3C00 has exponent 15, which
// becomes 127 and gives 0x3F800000. Subnormals have to be normalised first: 0x0001 is 2^-24, so
// its exponent is 103 and the result is 0x33800000.
TEST(HalfFloat, WidensByTheIEEERules) {
  struct Case {
    uint16_t half;
    uint32_t single;
  };
  for (const Case& c : std::vector<Case>{
           {0x0000, 0x00000000u},  // zero
           {0x8000, 0x80000000u},  // negative zero
           {0x3C00, 0x3F800000u},  // 1
           {0xC000, 0xC0000000u},  // -2
           {0x7BFF, 0x477FE000u},  // the largest, 65504
           {0x0001, 0x33800000u},  // the smallest subnormal, 2^-24
           {0x03FF, 0x387FC000u},  // the largest subnormal
           {0x7C00, 0x7F800000u},  // infinity
           {0xFC00, 0xFF800000u},  // negative infinity
           {0x7E01, 0x7FC02000u},  // NaN keeps its payload
       })
    EXPECT_EQ(Float16ToFloat32(c.half), c.single) << std::hex << c.half;
}

}  // namespace
