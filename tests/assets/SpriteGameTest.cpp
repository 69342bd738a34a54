// Builder-made games with sprites, run by the runner executable: the start-up script reads both
// record forms back through the sprite built-ins; Draw events draw strips, nine slices, tiles
// (repeated only under a plain 2D camera) and vector frames, whose box, collisions, culling and
// font glyphs follow their shapes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kvb/Rooms.h"
#include "kvb/Textures.h"
#include "kvb/Vector.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"

namespace {

using namespace game_script;

TEST(SpriteGame, StartUpScriptSeesTheSpritesAsWritten) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Sprites";
  for (int i = 0; i < 3; ++i) b.texturePages.push_back({.x = uint16_t(16 * i), .width = 16, .height = 16});
  b.sprites.push_back({.name = "spr_plain", .width = 24, .height = 20, .xorigin = 3, .yorigin = 4, .pages = {0, 1}});
  b.sprites.push_back({.empty = true});
  kvb::SpriteRecord ext{.name = "spr_ext", .width = 40, .height = 12, .bboxRight = 39, .bboxBottom = 11,
                        .xorigin = 5, .yorigin = 6, .extended = true, .version = 1, .pages = {2, 1, 0}};
  b.sprites.push_back(ext);
  kvb::SpriteRecord seq{.name = "spr_seq", .width = 8, .height = 9, .xorigin = 1, .yorigin = 1, .extended = true,
                        .version = 3, .pages = {0}};
  seq.sequence = kvb::SpriteSequence{.xorigin = -2, .yorigin = 7};
  b.sprites.push_back(seq);

  Script s;
  for (int sprite : {0, 2, 3}) {
    s.Show("sprite_get_name", {N(sprite)});
    for (const char* fn : {"sprite_get_width", "sprite_get_height", "sprite_get_xoffset", "sprite_get_yoffset",
                           "sprite_get_number"})
      s.Show(fn, {N(sprite)});
  }
  s.Show("sprite_exists", {N(1)});
  s.Show("sprite_get_number", {N(1)});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_sprites", s.Code()));
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, (std::vector<std::string>{"spr_plain", "24", "20", "3", "4", "2",
                                                 "spr_ext", "40", "12", "5", "6", "3",
                                                 "spr_seq", "8", "9", "-2", "7", "1",
                                                 "0", "-1"}))
      << run.output;
}

const std::string kPixelHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand(kPixelHelper + "pixel '" + png + "' " + std::to_string(x) + " " + std::to_string(y)).output;
}

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Shows "status=" and the Image Loaded map's status.
std::string ShowLoadStatus() {
  return "push.s \"status=\"\nconv.s.v\npush.s \"status\"\nconv.s.v\npush.v builtin.async_load\n"
         "call.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
}

// A page made by ImageMagick: a 4-frame strip of 16 x 16 frames (red, lime, blue, yellow) and a
// 48 x 48 frame with a blue border 16 pixels wide around a lime centre. A Draw event tiles the
// strip's yellow frame over the room, then draws a frame plain, one turned by 90 degrees and the
// nine-slice frame stretched to 96 x 48.
TEST(SpriteGame, ADrawEventDrawsStripsNineSlicesAndTiles) {
  TempFolder work;
  const std::string page = work.File("page.png");
  const std::string make =
      "convert -size 128x64 xc:none -fill red -draw 'rectangle 0,0 15,15' -fill lime -draw 'rectangle 16,0 31,15' "
      "-fill blue -draw 'rectangle 32,0 47,15' -fill yellow -draw 'rectangle 48,0 63,15' "
      "-fill blue -draw 'rectangle 64,0 111,47' -fill lime -draw 'rectangle 80,16 95,31' PNG32:'" + page + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SpriteDraws";
  b.header.windowWidth = 160;  // the room's size: drawn one to one
  b.header.windowHeight = 120;
  b.textures.push_back({.width = 128, .height = 64, .data = Bytes(page)});
  for (uint16_t i = 0; i < 4; ++i)
    b.texturePages.push_back({.x = uint16_t(16 * i), .width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16,
                              .fullWidth = 16, .fullHeight = 16});
  b.texturePages.push_back({.x = 64, .width = 48, .height = 48, .cropWidth = 48, .cropHeight = 48, .fullWidth = 48,
                            .fullHeight = 48});
  b.sprites.push_back({.name = "spr_strip", .bboxRight = 15, .bboxBottom = 15, .pages = {0, 1, 2, 3}});
  kvb::SpriteRecord nine{.name = "spr_nine", .width = 48, .height = 48, .bboxRight = 47, .bboxBottom = 47,
                         .extended = true, .version = 3, .pages = {4}};
  nine.nineSlice = kvb::SpriteNineSlice{.left = 16, .top = 16, .right = 16, .bottom = 16};
  b.sprites.push_back(nine);

  Script create;
  create.Set("info", "sprite_get_info", {N(1)});
  for (const char* field : {"width", "name", "num_subimages", "xoffset"})
    create.Show("variable_struct_get", {V("info"), T(field)});
  create.Show("sprite_get_convex_hull", {N(0)});
  create.Do("sprite_add_ext", {T("added.png"), N(1), N(0), N(0), N(0)});
  create.Do("sprite_add_ext", {T("missing.png"), N(1), N(0), N(0), N(0)});
  Script draw;
  draw.Do("draw_sprite_tiled", {N(0), N(3), N(0), N(0)});
  draw.Do("draw_sprite", {N(0), N(1), N(10), N(10)});
  draw.Do("draw_sprite_ext", {N(0), N(2), N(60), N(30), N(1), N(1), N(90), N(0xFFFFFF), N(1)});
  draw.Do("draw_sprite_stretched", {N(1), N(0), N(10), N(40), N(96), N(48)});

  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())},
                    {7, 60, b.AddCode("kvl_Object_painter_Other_60", ShowLoadStatus())}};
  b.objects = {painter};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "main");
  room.width = 160;
  room.height = 120;
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  for (const std::string& folder : {bundle.Path(), bundle.Path() + "/games"})
    std::filesystem::copy_file(page, folder + "/added.png", std::filesystem::copy_options::overwrite_existing);
  const std::string shot = data.Path() + "/shot.png";
  // The added image decodes on job workers: the frames give a loaded machine time to finish it.
  const std::string out = game_script::RunBundle(bundle, data, 60, shot);
  EXPECT_NE(out.find("\n48\nspr_nine\n1\n0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[ 15,15,15,0,0,0,0,15 ]"), std::string::npos) << out;
  EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  EXPECT_NE(out.find("status=-3"), std::string::npos) << out;

  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  const std::string red = "255 0 0 255\n", lime = "0 255 0 255\n", blue = "0 0 255 255\n", yellow = "255 255 0 255\n";
  EXPECT_EQ(PixelOf(shot, 150, 110), yellow);  // tiled over the room
  EXPECT_EQ(PixelOf(shot, 18, 18), lime);      // frame 1 at (10, 10)
  EXPECT_EQ(PixelOf(shot, 68, 24), blue);      // frame 2 turned: x 60..76, y 14..30
  EXPECT_NE(PixelOf(shot, 68, 34), blue);
  // The nine-slice at (10, 40), 96 x 48: 16-pixel corners and edges, the centre stretched.
  EXPECT_EQ(PixelOf(shot, 10 + 8, 40 + 8), blue);
  EXPECT_EQ(PixelOf(shot, 10 + 88, 40 + 40), blue);
  EXPECT_EQ(PixelOf(shot, 10 + 48, 40 + 8), blue);
  EXPECT_EQ(PixelOf(shot, 10 + 20, 40 + 24), lime);
  EXPECT_EQ(PixelOf(shot, 10 + 76, 40 + 24), lime);
  EXPECT_EQ(PixelOf(shot, 10 + 84, 40 + 24), blue);
  EXPECT_NE(PixelOf(shot, 10, 10), red);
}

// Sprites made from surfaces: an rgba8 surface's rectangle becomes a frame in its own colours
// (drawn and saved), a rectangle past the surface's edge is transparent outside it, and surfaces
// whose pixels are not 4 bytes (r8, rg8) are refused rather than read past their pixels.
TEST(SpriteGame, SpritesFromSurfacesTakeRgba8PixelsAndRefuseOtherFormats) {
  Script create;
  create.Set("s", "surface_create", {N(16), N(16)});
  create.Set("r8", "surface_create", {N(256), N(256), N(12)});
  create.Set("rg8", "surface_create", {N(16), N(16), N(13)});
  create.Do("surface_set_target", {V("s")});
  create.Do("draw_clear", {N(0x0000FF)});  // red
  create.Do("draw_set_colour", {N(0xFF0000)});  // blue
  create.Do("draw_rectangle", {N(8), N(0), N(16), N(16), N(0)});
  create.Do("surface_reset_target", {});
  create.Set("refused", "sprite_create_from_surface", {V("r8"), N(0), N(0), N(256), N(256), N(0), N(0), N(0), N(0)});
  create.Show("sprite_get_number", {V("refused")});
  create.Set("whole", "sprite_create_from_surface", {V("s"), N(0), N(0), N(16), N(16), N(0), N(0), N(0), N(0)});
  create.Show("sprite_get_width", {V("whole")});
  create.Set("corner", "sprite_create_from_surface", {V("s"), N(8), N(8), N(16), N(16), N(0), N(0), N(0), N(0)});
  create.Do("sprite_add_from_surface", {V("whole"), V("rg8"), N(0), N(0), N(16), N(16), N(0), N(0)});
  create.Show("sprite_get_number", {V("whole")});
  create.Do("sprite_add_from_surface", {V("whole"), V("s"), N(0), N(0), N(16), N(16), N(0), N(0)});
  create.Show("sprite_get_number", {V("whole")});
  create.Do("sprite_save", {V("whole"), N(0), T("saved.png")});
  create.Do("sprite_save_strip", {V("corner"), T("strip.png")});
  Script draw;
  draw.Do("draw_sprite", {V("whole"), N(0), N(0), N(0)});
  draw.Do("draw_sprite", {V("whole"), N(1), N(0), N(20)});
  draw.Do("draw_sprite", {V("corner"), N(0), N(40), N(0)});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SurfaceSprites";
  b.header.windowWidth = 64;
  b.header.windowHeight = 48;
  kvb::ObjectRecord maker;
  maker.name = "maker";
  maker.events = {{0, 0, b.AddCode("kvl_Object_maker_Create_0", create.Code())},
                  {8, 0, b.AddCode("kvl_Object_maker_Draw_0", draw.Code())}};
  b.objects = {maker};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "main");
  room.width = 64;
  room.height = 48;
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = game_script::RunBundle(bundle, data, 3, shot);
  EXPECT_NE(out.find("GR_Surface_Screenshot_Part - can't add surface with format surface_r8unorm, must be "
                     "surface_rgba8unorm\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("GR_Surface_Screenshot_Part - can't add surface with format surface_rg8unorm"), std::string::npos);
  EXPECT_NE(out.find("Trying to grab data from outside surface bounds: x = 8, y = 8, w = 16, h = 16"), std::string::npos);
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out.substr(out.find("About to startroom"))))
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) shown.push_back(line);
  EXPECT_EQ(shown, (std::vector<std::string>{"0", "16", "1", "2"}))
      << "no frame from r8, one from rgba8, none added from rg8, one from rgba8\n"
      << out;
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  const std::string red = "255 0 0 255\n", blue = "0 0 255 255\n";
  EXPECT_EQ(PixelOf(shot, 4, 8), red);
  EXPECT_EQ(PixelOf(shot, 12, 8), blue);
  EXPECT_EQ(PixelOf(shot, 4, 28), red) << "the added frame";
  EXPECT_EQ(PixelOf(shot, 44, 4), blue) << "the corner's inside part";
  EXPECT_NE(PixelOf(shot, 52, 12), blue) << "transparent outside the surface";
  EXPECT_NE(PixelOf(shot, 44, 12), blue);
  // Saved frames keep their colours, and their transparent pixels.
  const std::string saved = data.Path() + "/kelvane/Documents/saved.png", strip = data.Path() + "/kelvane/Documents/strip.png";
  EXPECT_EQ(PixelOf(saved, 4, 8), red);
  EXPECT_EQ(PixelOf(saved, 12, 8), blue);
  EXPECT_EQ(PixelOf(strip, 4, 4), blue);
  EXPECT_EQ(PixelOf(strip, 12, 12), "0 0 0 0\n");
}

// An SVG shape of one green rectangle, (x0, y0) to (x1, y1) in sprite pixels.
kvb::VecShape GreenRect(float x0, float y0, float x1, float y1) {
  kvb::VecMesh m{.fill = 0, .vertices = {x0, y0, x1, y0, x1, y1, x0, y1}, .triangles = {0, 1, 2, 2, 3, 0}};
  kvb::VecSubshape sub{.fills = {kvb::VecFill{.colour = 0xFF00FF00}}, .meshes = {m}};
  return {.minX = x0, .maxX = x1, .minY = y0, .maxY = y1, .subshapes = {sub}};
}

// A vector sprite whose two frames' shapes lie off its origin: once its box mode changes the box
// is the shapes' union (not its 20 x 10 frame from the corner), an instance collides there, a
// font of its frames measures each frame's shape, and drawn 24 pixels left of the room's edge it
// is not culled while part of its shape shows.
TEST(SpriteGame, VectorSpritesTakeTheirBoxAndFramesFromTheirShapes) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "VectorBounds";
  b.header.windowWidth = b.header.windowHeight = 64;
  const kvb::VecSvg svg{.frameShapes = {0, 1}, .shapes = {GreenRect(12, 12, 16, 16), GreenRect(10, 10, 30, 20)}};
  // The frames' page entries (which a font needs), on a page the shapes do not use.
  std::vector<uint8_t> rgba(4 * 4 * 4, 255);
  b.textures.push_back({.width = 4, .height = 4, .data = kvb::EncodeFIOQ(rgba.data(), 4, 4)});
  b.texturePages.assign(2, {.width = 4, .height = 4, .cropWidth = 4, .cropHeight = 4, .fullWidth = 4, .fullHeight = 4});
  b.sprites.push_back({.name = "spr_vec", .width = 20, .height = 10, .bboxRight = 15, .bboxBottom = 15,
                       .collisionKind = 0, .extended = true, .version = 3, .type = 3, .pages = {0, 1},
                       .dataVersion = 6, .data = kvb::WriteSvgData(svg, 6)});
  Script create;
  create.Show("collision_point", {N(125), N(115), N(0), N(0), N(0)});
  create.Do("sprite_set_bbox_mode", {N(0), N(1)});
  for (const char* edge : {"sprite_get_bbox_left", "sprite_get_bbox_top", "sprite_get_bbox_right",
                           "sprite_get_bbox_bottom"})
    create.Show(edge, {N(0)});
  create.Show("collision_point", {N(125), N(115), N(0), N(0), N(0)});
  create.Set("f", "font_add_sprite", {N(0), N(32), N(1), N(0)});
  create.Do("draw_set_font", {V("f")});
  create.Show("string_width", {T(" ")});
  create.Show("string_width", {T("!")});
  create.Show("string_width", {T("! ")});
  Script draw;
  draw.Do("draw_sprite", {N(0), N(1), N(-24), N(0)});
  kvb::ObjectRecord blob{.name = "blob", .sprite = 0};
  kvb::ObjectRecord painter{.name = "painter", .visible = true};
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
  b.objects = {blob, painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main", 100, 100);
  room.width = room.height = 64;
  kvb::RoomInstance second;
  second.object = 1;
  second.id = 100002;
  room.instances.push_back(second);
  b.header.lastInstanceId = 100002;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shot);
  // Before: the record's box; after: the shapes' union, where the instance at (100, 100) is hit.
  EXPECT_NE(out.find("\nref instance -4\n10\n10\n30\n20\nref instance 100001\n4\n20\n24\n"), std::string::npos)
      << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  const std::vector<int> green = {0, 255, 0};
  EXPECT_EQ(image.Rgb(2, 15), green) << "the shape's right end, x -14 .. 6";
  EXPECT_NE(image.Rgb(8, 15), green);
  EXPECT_NE(image.Rgb(2, 5), green);
}

// Frames tile over the view only under a plain 2D camera: under a perspective camera a tiled
// sprite is drawn once, where it stands.
TEST(SpriteGame, ATiledFrameUnderAPerspectiveCameraIsDrawnOnce) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "TiledCamera";
  b.header.windowWidth = b.header.windowHeight = 64;
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {255, 0, 0, 255});
  b.textures.push_back({.width = 16, .height = 16, .data = kvb::EncodeFIOQ(rgba.data(), 16, 16)});
  b.texturePages.push_back({.width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16,
                            .fullHeight = 16});
  b.sprites.push_back({.name = "spr_red", .pages = {0}});
  Script create;
  create.Set("cam", "camera_create", {});
  create.Set("view", "matrix_build_lookat", {N(32), N(32), N(-64), N(32), N(32), N(0), N(0), N(1), N(0)});
  create.Do("camera_set_view_mat", {V("cam"), V("view")});
  // One unit wide at distance 1: the room's 64 units fill the window at the plane z = 0.
  create.Set("proj", "matrix_build_projection_perspective", {N(1), N(1), N(1), N(32000)});
  create.Do("camera_set_proj_mat", {V("cam"), V("proj")});
  Script draw;
  draw.Do("camera_apply", {V("cam")});
  draw.Do("draw_sprite_tiled", {N(0), N(0), N(8), N(8)});
  kvb::ObjectRecord painter{.name = "painter"};
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
  b.objects = {painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = room.height = 64;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shot);
  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  // One 16 x 16 frame at x 8 .. 23 (the projection may turn y over), not a window of tiles.
  const auto [red, elsewhere] =
      image.CountLit([](const std::vector<int>& c) { return c[0] > 200 && c[1] < 50; }, 6, 0, 25, 63);
  EXPECT_GT(red, 200) << out;
  EXPECT_LT(red, 320) << out;
  EXPECT_EQ(elsewhere, 0) << out;
}

}  // namespace
