// Builder-made games with shaders, run by the runner executable: one good and one broken shader,
// whose compile log reaches the console while the global script shows what the shader, vertex
// format, blend and light built-ins give back; and a shader that adds a second texture, bound to
// its sampler's stage from a sprite frame and from a surface, checked in the screenshot.
#include <gtest/gtest.h>

#include <algorithm>

#include "kvb/Textures.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"

namespace {

using namespace game_script;

// Both shaders of the first game share this vertex stage, which reads nothing but the position, so
// they differ only in the fragment source. The attribute list has to name what the vertex source
// declares.
kvb::ShaderRecord GameShader(const char* name, const char* fragment) {
  kvb::ShaderRecord r;
  r.name = name;
  r.vertex =
      "attribute vec4 in_Position;\n"
      "uniform mat4 kv_Matrices[5];\n"
      "void main() { gl_Position = kv_Matrices[4] * in_Position; }\n";
  r.fragment = fragment;
  r.attributes = {"in_Position"};
  return r;
}

// The script refers to shaders by their place in b.shaders: 0 compiles and 1 does not. The broken
// one must not stop the game, since the six values shown are produced by the same run.
TEST(ShaderGame, ShadersFormatsBlendingAndLightsFromAScript) {
  Script s;
  s.Show("shader_is_compiled", {N(0)});
  s.Show("shader_is_compiled", {N(1)});
  s.Set("u", "shader_get_uniform", {N(0), T("u_colour")});
  s.Show("", {V("u")});
  // The stride shown later is the sum of the parts: 12 bytes for three position floats, 4 for the
  // colour and 8 for two texture coordinates, 24 in all.
  s.Do("vertex_format_begin", {});
  s.Do("vertex_format_add_position_3d", {});
  s.Do("vertex_format_add_colour", {});
  s.Do("vertex_format_add_texcoord", {});
  s.Set("f", "vertex_format_end", {});
  s.Set("info", "vertex_format_get_info", {V("f")});
  s.Show("variable_struct_get", {V("info"), T("stride")});
  s.Do("gpu_set_blendmode", {N(5)});
  s.Show("gpu_get_blendmode", {});
  s.Do("draw_light_define_direction", {N(1), N(0), N(0), N(2), N(255)});
  s.Do("draw_light_enable", {N(1), N(1)});
  s.Show("draw_light_get", {N(1)});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Shaders";
  b.shaders = {GameShader("sh_good", "precision mediump float;\nuniform vec4 u_colour;\n"
                                     "void main() { gl_FragColor = u_colour; }\n"),
               GameShader("sh_broken", "void main() { gl_FragColor = undeclared_name; }\n")};
  b.AddGlobalScript(b.AddCode("kvl_globalscript_shaders", s.Code()));
  TempFolder data;
  const GameRun run = RunBuilder(b, data);
  ASSERT_TRUE(run.ok) << run.output;
  const size_t error = run.output.find("Error compiling shader:\n");
  ASSERT_NE(error, std::string::npos) << run.output;
  // The search starts at the error heading, so the name has to appear in the text after it and not
  // just somewhere in the output.
  EXPECT_NE(run.output.find("undeclared_name", error), std::string::npos) << run.output;  // the compiler's own text
  ASSERT_EQ(run.shown.size(), 6u) << run.output;
  EXPECT_EQ(run.shown[0], "1");
  EXPECT_EQ(run.shown[1], "0");
  // The handle's exact number is left open; it only has to be non-negative.
  EXPECT_GE(std::stod(run.shown[2]), 0) << run.shown[2];
  EXPECT_EQ(run.shown[3], "24");
  EXPECT_EQ(run.shown[4], "1");
  // The direction was given as 0, 0, 2 and no 2 comes back: its length is reduced to 1. The last
  // element is 0xFF0000FF, the colour 255 with full alpha.
  EXPECT_EQ(run.shown[5], "[ 1,0,0,0,1,1,4278190335 ]");
}

// A 16 x 16 page of one colour, in the engine's own image format.
std::vector<uint8_t> SolidPage(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 16 * 16; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
  return kvb::EncodeFIOQ(rgba.data(), 16, 16);
}

TEST(ShaderGame, ASecondSamplerTakesASpriteFrameOrASurfaceBoundToItsStage) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Stages";
  // Window and room are both 64 x 64, so a pixel of the screenshot has the same coordinates as the
  // point in the room.
  b.header.windowWidth = b.header.windowHeight = 64;
  b.textures.push_back({.width = 16, .height = 16, .data = SolidPage(255, 0, 0)});
  b.textures.push_back({.width = 16, .height = 16, .data = SolidPage(0, 0, 255)});
  for (uint16_t t : {0, 1})
    b.texturePages.push_back({.width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16,
                              .fullHeight = 16, .texture = t});
  // Indices chain the records: sprite 0 uses page entry 0 on the red texture, sprite 1 uses entry
  // 1 on the blue one.
  b.sprites.push_back({.name = "spr_red", .pages = {0}});
  b.sprites.push_back({.name = "spr_blue", .pages = {1}});
  kvb::ShaderRecord mix;
  mix.name = "sh_mix";
  mix.vertex =
      "attribute vec4 in_Position;\n"
      "attribute vec4 in_Colour;\n"
      "attribute vec2 in_TextureCoord;\n"
      "uniform mat4 kv_Matrices[5];\n"
      "varying vec2 v_uv;\n"
      "void main() { gl_Position = kv_Matrices[4] * in_Position; v_uv = in_TextureCoord; }\n";
  // The two textures are added, so each result names its second texture: red plus blue is magenta,
  // red plus green is yellow, and red plus white is clamped to white. The vertex colour is not
  // used.
  mix.fragment =
      "precision mediump float;\n"
      "uniform sampler2D kv_BaseTexture;\n"
      "uniform sampler2D u_second;\n"
      "varying vec2 v_uv;\n"
      "void main() {\n"
      "  gl_FragColor = vec4(texture2D(kv_BaseTexture, v_uv).rgb + texture2D(u_second, v_uv).rgb, 1.0);\n"
      "}\n";
  mix.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  b.shaders = {mix};

  Script create;
  // The surface is created once, in the Create event; the Draw event fills it with green every
  // frame before it is sampled.
  create.Set("surf", "surface_create", {N(16), N(16)});
  create.Show("texture_get_texel_width", {N(-1)});
  Script draw;
  draw.Do("draw_clear", {N(0)});
  draw.Do("surface_set_target", {V("surf")});
  draw.Do("draw_clear", {N(0x00FF00)});
  draw.Do("surface_reset_target", {});
  draw.Set("frame", "sprite_get_texture", {N(1), N(0)});
  // The page is 16 texels wide, so a texel is 1 / 16 = 0.0625, which is shown with two decimals as
  // 0.06.
  draw.Show("texture_get_texel_width", {V("frame")});
  draw.Show("texture_get_texel_height", {V("frame")});
  draw.Do("shader_set", {N(0)});
  draw.Set("stage", "shader_get_sampler_index", {N(0), T("u_second")});
  draw.Do("texture_set_stage", {V("stage"), V("frame")});  // a sprite frame's page entry
  // The three draws use the same sprite and shader and differ only in the texture on the second
  // stage. Each has to reach GL with the binding in force when it was made, or the squares would
  // share a colour.
  draw.Do("draw_sprite", {N(0), N(0), N(4), N(4)});
  draw.Set("tex", "surface_get_texture", {V("surf")});
  draw.Do("texture_set_stage", {V("stage"), V("tex")});  // a texture-table index
  draw.Do("draw_sprite", {N(0), N(0), N(36), N(4)});
  draw.Do("texture_set_stage", {V("stage"), N(-1)});  // nothing: the white texture
  draw.Do("draw_sprite", {N(0), N(0), N(4), N(36)});
  draw.Do("shader_reset", {});
  kvb::ObjectRecord painter;
  painter.name = "painter";
  painter.events = {{0, 0, b.AddCode("kvl_Object_painter_Create_0", create.Code())},
                    {8, 0, b.AddCode("kvl_Object_painter_Draw_0", draw.Code())}};
  b.objects = {painter};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = room.height = 64;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shot);
  std::vector<std::string> sizes;
  for (const std::string& line : Lines(out))
    if (line == "1" || line == "0.06") sizes.push_back(line);
  // -1 answers 1; then, each frame, the frame's page is resident and 16 texels wide and high.
  ASSERT_GE(sizes.size(), 5u) << out;
  // The Create event runs before any Draw event, so its answer for -1 comes first. Five lines are
  // that one and two from each of at least two frames.
  EXPECT_EQ(sizes[0], "1") << out;
  EXPECT_EQ(std::count(sizes.begin() + 1, sizes.end(), "0.06"), std::ptrdiff_t(sizes.size() - 1)) << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  ASSERT_EQ(std::make_pair(image.Width(), image.Height()), std::make_pair(64, 64));
  // Each sprite covers 16 pixels from its corner, so the samples sit at the centres: 4 + 8 = 12
  // and 36 + 8 = 44.
  EXPECT_EQ(image.Rgb(12, 12), std::vector<int>({255, 0, 255})) << "red and the blue sprite frame";
  EXPECT_EQ(image.Rgb(44, 12), std::vector<int>({255, 255, 0})) << "red and the green surface";
  EXPECT_EQ(image.Rgb(12, 44), std::vector<int>({255, 255, 255})) << "red and white";
  EXPECT_EQ(image.Rgb(44, 44), std::vector<int>({0, 0, 0})) << "nothing drawn there";
}

}  // namespace
