// A builder-made game with layer effects, run by the runner executable: a FEDS filter on an
// instance layer and a "filter_" layer get their effects when the game starts, and the room's
// creation code reads them through the built-ins, then makes a texture group from a buffer and
// reads the width of the sprite it defined, and one from an image file in the bundle. A red
// backdrop layer with the swap filter shows blue in the screenshot.
#include <gtest/gtest.h>

#include <fstream>

#include "graphics/ImageCodecs.h"

#include "support/GameScript.h"

namespace {

using namespace game_script;

kvb::ShaderRecord FilterShader(const char* name) {
  kvb::ShaderRecord r;
  r.name = name;
  r.vertex =
      "attribute vec4 in_Position;\n"
      "attribute vec2 in_TextureCoord;\n"
      "uniform mat4 kv_Matrices[5];\n"
      "varying vec2 v_uv;\n"
      "void main() { gl_Position = kv_Matrices[4] * in_Position; v_uv = in_TextureCoord; }\n";
  r.fragment =
      "precision mediump float;\n"
      "uniform sampler2D kv_BaseTexture;\n"
      "varying vec2 v_uv;\n"
      "void main() { gl_FragColor = texture2D(kv_BaseTexture, v_uv).bgra; }\n";
  r.attributes = {"in_Position", "in_TextureCoord"};
  return r;
}

TEST(EffectsGame, LayerEffectsAndARunTimeTextureGroupFromTheRoomsCode) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Effects";
  b.shaders = {FilterShader("fx_swap_shader"), FilterShader("_filter_swap_shader")};
  b.effects = kvb::EffectsRecord{};
  b.effects->effects = {
      {"fx_swap", R"({"name":"fx_swap","type":"filter","parameters":[
          {"name":"g_Amount","type":"float","elements":1,"default":0.25},
          {"name":"g_Tint","type":"float","elements":4,"default":[1,0,0,1]}]})"},
      {"_filter_swap", R"({"name":"_filter_swap","type":"filter"})"}};

  Script s;
  s.Set("fx", "layer_get_fx", {T("swapped")});
  s.Show("fx_get_name", {V("fx")});
  s.Show("fx_get_parameter", {V("fx"), T("g_Amount")});
  s.Show("fx_get_parameter", {V("fx"), T("g_Tint")});
  s.Show("fx_get_single_layer", {V("fx")});
  s.Set("whole", "layer_get_fx", {T("filter_swap")});
  s.Show("fx_get_name", {V("whole")});
  s.Show("fx_get_single_layer", {V("whole")});
  s.Show("layer_fx_is_enabled", {T("swapped")});
  s.Set("buf", "buffer_create", {N(16), N(1), N(1)});
  s.Do("texturegroup_add",
       {T("tg_game"), V("buf"), T(R"({\"sprites\":{\"spr_dyn\":{\"width\":24,\"height\":12,\"frames\":[{}]}}})")});
  s.Show("sprite_get_width", {V("spr")});
  s.Show("texturegroup_delete", {T("tg_game")});
  s.Do("texturegroup_add", {T("tg_file"), T("page.png"), T("{}")});  // an image beside the game
  s.Show("texturegroup_delete", {T("tg_file")});

  kvb::RoomRecord room;
  room.name = "rm_effects";
  kvb::RoomLayer swapped;
  swapped.id = 1;
  swapped.name = "swapped";
  swapped.depth = 10;
  swapped.effectType = "fx_swap";
  swapped.properties = {{0, "g_Amount", "0.75"}};
  kvb::RoomLayer whole;
  whole.id = 2;
  whole.name = "filter_swap";
  whole.type = kvb::kLayerEffect;
  whole.depth = 20;
  // A red backdrop in front, filtered on its own: the swap shader turns it blue on screen.
  kvb::RoomLayer backdrop;
  backdrop.id = 3;
  backdrop.name = "backdrop";
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 5;
  backdrop.background.colour = 0xFF0000FF;
  backdrop.effectType = "fx_swap";
  room.layers = {swapped, whole, backdrop};
  // The sprite's index is read once the group exists: the script looks it up by name.
  const std::string code = "push.s \"start\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
  std::string body = s.Code();
  const std::string lookup = "push.s \"spr_dyn\"\nconv.s.v\ncall.i asset_get_index 1\npop.v.v global.spr\n";
  const size_t at = body.find("push.v global.spr\n");
  ASSERT_NE(at, std::string::npos);
  body.insert(at, lookup);
  room.creationCode = b.AddCode("kvl_RoomCC_rm_effects_Create", code + body);
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.bundleFiles = {{"page.png", {0x89, 'P', 'N', 'G'}}};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 3, shotPath);
  const size_t start = out.find("start\n");
  ASSERT_NE(start, std::string::npos) << out;
  const std::vector<std::string> shown = Lines(out.substr(start + 6));
  ASSERT_GE(shown.size(), 10u) << out;
  EXPECT_EQ(shown[0], "fx_swap");
  EXPECT_EQ(shown[1], "0.75");  // the layer's stored value over the default
  EXPECT_EQ(shown[2], "[ 1,0,0,1 ]");
  EXPECT_EQ(shown[3], "1");  // an effect on an instance layer affects that layer only
  EXPECT_EQ(shown[4], "_filter_swap");
  EXPECT_EQ(shown[5], "0");  // an effect layer filters all drawn before it
  EXPECT_EQ(shown[6], "1");
  EXPECT_EQ(shown[7], "24");
  EXPECT_EQ(shown[8], "1");
  EXPECT_EQ(shown[9], "1");

  std::ifstream in(shotPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{100, 50}}) {
    const uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{0, 0, 255})) << x << "," << y;
  }
  FreeImagePixels(pixels);
}

}  // namespace
