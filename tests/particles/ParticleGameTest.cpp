// Particles in the runner executable: a builder-made game whose room has a particle-system asset
// on its layer "Fx" (a stream of white squares) and whose controller makes a sprite particle by
// script. Every frame shows both systems' particle counts; the last frame is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

TEST(ParticleGame, AnAssetOnALayerStreamsAndAScriptSpriteParticleIsDrawnWhereItWasMade) {
  TempFolder work;
  const std::string page = work.File("dot.png");
  ASSERT_EQ(std::system(("convert -size 16x16 xc:lime PNG32:'" + page + "'").c_str()), 0);

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Particles";
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.textures.push_back({.width = 16, .height = 16, .data = FileBytes(page)});
  b.texturePages.push_back({.width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16, .fullHeight = 16});
  b.sprites.push_back({.name = "spr_dot", .xorigin = 8, .yorigin = 8, .pages = {0}});

  kvb::ParticleEmitterRecord sparks;
  sparks.name = "sparks";
  sparks.mode = 0;
  sparks.number = 1;
  sparks.centreX = sparks.centreY = 30;
  sparks.width = sparks.height = 20;
  sparks.particleShape = 2;  // square
  sparks.sizeMinX = sparks.sizeMaxX = sparks.sizeMinY = sparks.sizeMaxY = 0.1f;
  sparks.lifeMin = sparks.lifeMax = 1000;
  b.particleEmitters = {sparks};
  kvb::ParticleSystemRecord asset;
  asset.name = "psSparks";
  asset.emitters = {0};
  b.particleSystems = {asset};

  Script create;
  create.Do("random_set_seed", {N(7)});
  create.Set("t", "part_type_create", {});
  create.Do("part_type_sprite", {V("t"), N(0), N(0), N(0), N(0)});
  create.Do("part_type_life", {V("t"), N(1000), N(1000)});
  create.Set("s", "part_system_create", {});
  create.Do("part_particles_create", {V("s"), N(120), N(80), V("t"), N(1)});
  create.Set("info", "particle_get_info", {N(0)});
  create.Show("variable_struct_get", {V("info"), T("name")});
  create.Set("emitters", "variable_struct_get", {V("info"), T("emitters")});
  create.Show("array_length", {V("emitters")});
  Script step;
  step.Set("element", "layer_particle_get_id", {T("Fx"), T("sparks")});
  step.Set("fx", "layer_particle_get_instance", {V("element")});
  step.Show("part_particles_count", {V("s")});
  step.Show("part_particles_count", {V("fx")});
  kvb::ObjectRecord controller;
  controller.name = "controller";
  controller.events = {{0, 0, b.AddCode("kvl_Object_controller_Create_0", create.Code())},
                       {3, 0, b.AddCode("kvl_Object_controller_Step_0", step.Code())}};
  b.objects = {controller};

  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = 160;
  room.height = 120;
  kvb::RoomLayer backdrop;
  backdrop.name = "Backdrop";
  backdrop.id = 1;
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 100;
  backdrop.background.colour = 0xFF000000;
  kvb::RoomLayer fx;
  fx.name = "Fx";
  fx.id = 2;
  fx.type = kvb::kLayerAssets;
  fx.depth = 50;
  kvb::RoomLayerParticle element;
  element.name = "sparks";
  element.asset = 0;
  fx.particles = {element};
  kvb::RoomLayer actors;
  actors.name = "Actors";
  actors.id = 3;
  actors.instances = {100001};
  room.layers = {backdrop, fx, actors};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 5, shot);
  std::vector<std::string> shown;  // what the game showed: its name and numbers
  for (const std::string& line : Lines(out))
    if (line == "psSparks" || (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos))
      shown.push_back(line);
  // The asset's one emitter; then per frame the script system's sprite particle and the stream's
  // count, which grows by one in each frame's particle update after the Step event.
  EXPECT_EQ(shown, std::vector<std::string>({"psSparks", "1", "1", "0", "1", "1", "1", "2", "1", "3", "1", "4"}))
      << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  ASSERT_EQ(std::make_pair(image.Width(), image.Height()), std::make_pair(160, 120));
  auto rgb = [&](int x, int y) { return image.Rgb(x, y); };
  // The sprite's frame centred on the particle (its origin is 8, 8).
  EXPECT_EQ(rgb(120, 80), std::vector<int>({0, 255, 0}));
  EXPECT_EQ(rgb(113, 73), std::vector<int>({0, 255, 0}));
  EXPECT_EQ(rgb(110, 80), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(rgb(120, 100), std::vector<int>({0, 0, 0}));
  // The stream's white squares lie in its region (20..40) and nowhere else.
  const auto [lit, stray] = image.CountLit([](const std::vector<int>& c) { return c[0] >= 128; }, 15, 15, 45, 45);
  EXPECT_GT(lit, 0);
  EXPECT_EQ(stray, 0);
}

}  // namespace
