// A builder-made game run by the runner executable: an arm of two bones bent by an IK constraint
// toward a hand bone that an animation moves, drawn by the instance and checked on the
// screenshot after the animation has looped twice, with the bone state and precise point hits
// its Step event reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Skeleton.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' pixel '" + png + "' " +
                    std::to_string(x) + " " + std::to_string(y))
      .output;
}

// The arm: upper and lower bones 30 long from the root, the lower one bent by IK toward "goal",
// which the "reach" animation moves from (40, 20) to (40, -10) in its first half second and holds
// there for the second. Red, blue and green regions show the two bones and the goal. The instance
// stands at (40, 80).
//
// Where the arm ends up (python: the elbow is where the circles of radius 30 round the shoulder
// and round the goal meet, on the side that turns the lower bone positively; then y flipped onto
// the screen about the instance): elbow (14.714, -26.144), so the middle of the upper bone is at
// screen (47.36, 93.07), the middle of the lower one at (67.36, 98.07), the goal at (80, 90).
// Without the constraint the arm would lie straight along y 80. A yellow "shadow" bone follows
// the goal through a transform constraint, 20 along the goal's x axis: at (100, 90).
TEST(ConstraintGame, AnIkArmReachesTheAnimatedGoalOnScreen) {
  TempFolder work;
  const std::string page = work.File("page.png");
  ASSERT_EQ(std::system(("convert -size 64x64 xc:black -fill '#ff0000' -draw 'rectangle 0,0 31,7' "
                         "-fill '#0000ff' -draw 'rectangle 0,8 31,15' -fill '#00ff00' -draw 'rectangle 32,0 39,7' "
                         "-fill '#ffff00' -draw 'rectangle 40,0 47,7' "
                         "PNG32:'" + page + "'")
                            .c_str()),
            0);
  std::ifstream in(page, std::ios::binary);
  const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};

  kvb::KitSkeleton arm;
  arm.bones = {{.name = "root"},
               {.name = "upper", .parent = "root", .length = 30},
               {.name = "lower", .parent = "upper", .length = 30, .x = 30},
               {.name = "goal", .parent = "root", .x = 40, .y = 20},
               {.name = "shadow", .parent = "root"}};
  arm.slots = {{.name = "upper", .bone = "upper", .attachment = "red"},
               {.name = "lower", .bone = "lower", .attachment = "blue"},
               {.name = "goal", .bone = "goal", .attachment = "green"},
               {.name = "shadow", .bone = "shadow", .attachment = "yellow"},
               {.name = "lowerhit", .bone = "lower", .attachment = "lowerhit"}};
  arm.ik = {{.name = "reach", .bones = {"upper", "lower"}, .target = "goal"}};
  arm.transform = {{.name = "follow", .bones = {"shadow"}, .target = "goal", .x = 20}};
  arm.skins = {{.attachments = {{.slot = "upper", .name = "red", .x = 15, .width = 30, .height = 6},
                                {.slot = "lower", .name = "blue", .x = 15, .width = 30, .height = 6},
                                {.slot = "goal", .name = "green", .width = 8, .height = 8},
                                {.slot = "shadow", .name = "yellow", .width = 8, .height = 8},
                                {.slot = "lowerhit", .name = "lowerhit", .type = "boundingbox",
                                 .vertices = {0, -3, 30, -3, 30, 3, 0, 3}}}}};
  arm.animations = {{.name = "reach",
                     .bones = {{.bone = "goal", .kind = "translate", .keys = {{0, 0, 0}, {0.5f, 0, -30}, {1, 0, -30}}}}}};
  const std::vector<kvb::KitPage> pages = {
      {.name = "page.png",
       .regions = {{.name = "red", .width = 32, .height = 8},
                   {.name = "blue", .y = 8, .width = 32, .height = 8},
                   {.name = "green", .x = 32, .width = 8, .height = 8},
                   {.name = "yellow", .x = 40, .width = 8, .height = 8}}}};

  kvb::GameBuilder b;
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.header.debugDisabled = 1;
  b.header.displayName = "IkArm";
  b.textures.push_back({.width = 64, .height = 64, .data = png});
  b.texturePages.push_back({.width = 64, .height = 64, .cropWidth = 64, .cropHeight = 64, .fullWidth = 64,
                            .fullHeight = 64});
  // Collision kind 3: the skeleton's hit boxes.
  kvb::SpriteRecord sprite{.name = "spr_arm", .collisionKind = 3, .extended = true, .type = 2, .dataVersion = 2};
  sprite.pages = {0};
  sprite.json = kvb::WriteKitJson(arm);
  sprite.atlas = kvb::WriteKitAtlas(pages);
  sprite.pageRecords.push_back({64, 64, 0});
  b.sprites.push_back(sprite);
  kvb::ObjectRecord object;
  object.name = "obj_arm";
  object.sprite = 0;
  // Each step: the lower bone's state and two precise point tests, against the pose drawn last.
  game_script::Script step;
  step.Set("m", "ds_map_create", {});
  step.Do("skeleton_bone_state_get", {game_script::T("lower"), game_script::V("m")});
  step.ShowReal("ds_map_find_value", {game_script::V("m"), game_script::T("worldX")}, 2);
  step.ShowReal("ds_map_find_value", {game_script::V("m"), game_script::T("worldY")}, 2);
  step.ShowReal("ds_map_find_value", {game_script::V("m"), game_script::T("appliedAngle")}, 2);
  step.Do("ds_map_destroy", {game_script::V("m")});
  for (const int x : {67, 75}) {
    const int y = x == 67 ? 98 : 80;
    step.ShowReal("collision_point", {game_script::N(x), game_script::N(y), game_script::N(0), game_script::N(1),
                                      game_script::N(0)},
                  0);
  }
  object.events = {{3, 0, b.AddCode("kvl_Object_obj_arm_Step_0", step.Code())}};
  b.objects = {object};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "rm_start", 40, 80);
  room.width = 160;
  room.height = 120;
  kvb::RoomLayer backdrop;
  backdrop.name = "Backdrop";
  backdrop.id = 1;
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 100;
  backdrop.background.colour = 0xFF000000;
  kvb::RoomLayer actors;
  actors.name = "Actors";
  actors.id = 2;
  actors.instances = {100001};
  room.layers = {backdrop, actors};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  // 170 steps of a 60-step game on a sprite of 30 frames a second: 2.83 s, the third loop's
  // held half.
  const std::string out = game_script::RunBundle(bundle, data, 170, shot);
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  EXPECT_EQ(PixelOf(shot, 47, 93), "255 0 0 255\n") << "upper bone";
  EXPECT_EQ(PixelOf(shot, 67, 98), "0 0 255 255\n") << "lower bone";
  EXPECT_EQ(PixelOf(shot, 80, 90), "0 255 0 255\n") << "goal";
  EXPECT_EQ(PixelOf(shot, 100, 90), "255 255 0 255\n") << "the goal's follower, 20 to its right";
  EXPECT_EQ(PixelOf(shot, 70, 80), "0 0 0 255\n") << "no straight arm";
  EXPECT_EQ(PixelOf(shot, 80, 60), "0 0 0 255\n") << "nothing left at the goal's start";
  // The last step's report: the elbow (the lower bone's origin) at (40 + 14.714, 80 + 26.144)
  // turned 93.18 from the upper bone (python, as above), and the lower bone's hit box (6 wide
  // along it) holding the forearm's middle but not where the straight arm would lie (75, 80).
  const std::vector<std::string> lines = game_script::Lines(out);
  const auto last = std::find(lines.rbegin(), lines.rend(), "-4");
  ASSERT_TRUE(last != lines.rend() && std::distance(last, lines.rend()) >= 5) << out;
  const std::vector<std::string> report(last.base() - 5, last.base());
  EXPECT_EQ(report, (std::vector<std::string>{"54.71", "106.14", "93.18", "100001", "-4"})) << out;
}

}  // namespace
