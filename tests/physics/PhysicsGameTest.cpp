// Physics in the runner executable: a builder-made room with physics where a box (its body made
// from the object's physics data) falls onto static ground, and a controller makes a liquid group
// and draws its particles with a white sprite. The box shows its collision events and
// phy_position_y each step; the last frame is read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

std::string ShowText(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

TEST(PhysicsGame, ABoxFallsOnStaticGroundAndALiquidGroupIsDrawn) {
  TempFolder work;
  const std::string page = work.File("white.png");
  ASSERT_EQ(std::system(("convert -size 16x16 xc:white PNG32:'" + page + "'").c_str()), 0);

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Physics";
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.header.fps = 60;
  b.textures.push_back({.width = 16, .height = 16, .data = FileBytes(page)});
  b.texturePages.push_back({.width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16, .fullHeight = 16});
  b.sprites.push_back({.name = "spr_white", .xorigin = 8, .yorigin = 8, .pages = {0}});

  kvb::ObjectRecord box;
  box.name = "box";
  box.sprite = 0;
  box.visible = false;
  box.physics = true;
  box.shape = 1;
  box.density = 0.5f;
  box.vertices = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};  // clockwise on the screen
  // Each step shows phy_position_y as a whole number.
  const std::string stepCode =
      "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\npush.v self.phy_position_y\ncall.i string_format 3\n"
      "call.i show_debug_message 1\npopz.v\nexit\n";
  box.events = {{4, 1, b.AddCode("kvl_Object_box_Collision_1", ShowText("box hit ground") + "exit\n")},
                {3, 0, b.AddCode("kvl_Object_box_Step_0", stepCode)}};

  kvb::ObjectRecord ground;
  ground.name = "ground";
  ground.sprite = 0;
  ground.visible = false;
  ground.physics = true;
  ground.shape = 1;
  ground.density = 0;
  ground.vertices = {{-80, -8}, {80, -8}, {80, 8}, {-80, 8}};

  Script create;
  create.Do("physics_particle_set_gravity_scale", {N(0)});
  create.Do("physics_particle_group_begin",
            {N(0), N(0), N(40), N(40), N(0), N(0), N(0), N(0), N(0x0000FF), N(1), N(1), N(0)});
  create.Do("physics_particle_group_box", {N(10), N(10)});
  create.Set("g", "physics_particle_group_end", {});
  create.Show("physics_particle_group_count", {V("g")});
  Script draw;
  draw.Do("physics_particle_draw", {N(0), N(0), N(0), N(0)});
  kvb::ObjectRecord controller;
  controller.name = "controller";
  controller.events = {{0, 0, b.AddCode("kvl_Object_controller_Create_0", create.Code())},
                       {8, 0, b.AddCode("kvl_Object_controller_Draw_0", draw.Code())}};
  b.objects = {box, ground, controller};

  kvb::RoomRecord room;
  room.name = "physics";
  room.width = 160;
  room.height = 120;
  room.speed = 60;
  room.physics = true;
  room.pixelsPerMetre = 0.1f;
  room.gravityY = 10;
  kvb::RoomInstance a, g, c;
  a.object = 0, a.id = 100001, a.x = 120, a.y = 40;
  g.object = 1, g.id = 100002, g.x = 80, g.y = 110;
  c.object = 2, c.id = 100003, c.x = 0, c.y = 0;
  room.instances = {a, g, c};
  kvb::RoomLayer backdrop;
  backdrop.name = "Backdrop";
  backdrop.id = 1;
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 100;
  backdrop.background.colour = 0xFF000000;
  kvb::RoomLayer actors;
  actors.name = "Actors";
  actors.id = 2;
  actors.instances = {100001, 100002, 100003};
  room.layers = {backdrop, actors};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100003;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 90, shot);
  std::vector<std::string> shown, positions;
  int hits = 0;
  for (const std::string& line : Lines(out)) {
    if (line == "box hit ground") ++hits;
    else if (!line.empty() && line.find_first_not_of("0123456789.-") == std::string::npos) shown.push_back(line);
  }
  ASSERT_GE(shown.size(), 2u) << out;
  // The group: a 2 by 2 metre box filled at 0.75 m spacing (3 by 3 lattice points).
  EXPECT_EQ(shown.front(), "9") << out;
  // The box rests on the ground's top (y 102) with its half height of 8.
  EXPECT_EQ(shown.back(), "94") << out;
  EXPECT_GE(hits, 1) << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  ASSERT_EQ(std::make_pair(image.Width(), image.Height()), std::make_pair(160, 120));
  auto rgb = [&](int x, int y) { return image.Rgb(x, y); };
  // The white frame in each particle's red around the group; nothing where the invisible box is.
  // Nine particles settled a diameter (10 pixels) apart, each under a 16-pixel frame.
  EXPECT_EQ(rgb(40, 40), std::vector<int>({255, 0, 0}));
  EXPECT_EQ(rgb(24, 24), std::vector<int>({255, 0, 0}));
  EXPECT_EQ(rgb(70, 40), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(rgb(120, 94), std::vector<int>({0, 0, 0}));
  EXPECT_EQ(rgb(150, 10), std::vector<int>({0, 0, 0}));
}

// A raycast whose maximum fraction is NaN hits nothing, says nothing until physics_debug, and
// the game plays on (Box2D's own assertion on that bound once ended the runner).
TEST(PhysicsGame, ARaycastWithANaNFractionIsCheckedBeforeBox2D) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "RaycastNaN";
  b.sprites.push_back({.name = "spr_box", .width = 16, .height = 16, .xorigin = 8, .yorigin = 8});
  kvb::ObjectRecord box;
  box.name = "box";
  box.sprite = 0;
  box.visible = false;
  box.physics = true;
  box.shape = 1;
  box.density = 0;
  box.vertices = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
  Script create;
  create.Set("hits", "physics_raycast", {N(0), N(40), N(160), N(40), N(0), N(1), N(std::nan(""))});
  create.Show("typeof", {V("hits")});
  create.Set("hits", "physics_raycast", {N(0), N(40), N(160), N(40), N(0), N(1), N(1)});
  create.Show("array_length", {V("hits")});
  create.Do("physics_debug", {N(1)});
  create.Show("", {T("debug on")});
  create.Do("physics_raycast", {N(0), N(40), N(160), N(40), N(0), N(1), N(std::nan(""))});
  create.Show("", {T("not reached")});
  kvb::ObjectRecord caster;
  caster.name = "caster";
  caster.events = {{0, 0, b.AddCode("kvl_Object_caster_Create_0", create.Code())}};
  b.objects = {box, caster};
  kvb::RoomRecord room;
  room.name = "cast";
  room.physics = true;
  room.pixelsPerMetre = 0.1f;
  kvb::RoomInstance a, c;
  a.object = 0, a.id = 100001, a.x = 80, a.y = 40;
  c.object = 1, c.id = 100002;
  room.instances = {a, c};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100002;
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 5);
  const std::vector<std::string> lines = Lines(out);
  auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  ASSERT_LT(size_t(at("undefined")), lines.size()) << out;
  EXPECT_EQ(at("1"), at("undefined") + 1) << "the same cast with a bound of 1 hits the box\n" << out;
  EXPECT_NE(out.find("0.0f <= lower && lower <= input.maxFraction"), std::string::npos) << out;
  EXPECT_EQ(out.find("not reached"), std::string::npos) << out;
}

}  // namespace
