// A builder-made room whose asset layer holds a sequence element that plays every kind of track
// a game most often uses: a graphic track places a red square, an instance track makes and moves
// an instance whose Step event prints its x, a particle track streams particles, a message
// keyframe reaches an object's broadcast-message event, a moment runs, and the sequence's step
// method prints the head. The sequence loops, so each message and moment arrives once a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/Screenshot.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}
// Prints "<tag> <value>" with the value given by the `push` line.
std::string PrintTagged(const std::string& tag, const std::string& push) {
  return "push.s \"" + tag + " \"\nconv.s.v\n" + push + "\ncall.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
}

kvb::TrackRecord Position(float x, float y) {
  kvb::TrackRecord p{.model = kvb::Model("RealTrack"), .name = "position", .subType = 14};
  p.keyframes = {{.frame = 0, .length = 40, .channels = {{.channel = 0, .value = x}, {.channel = 1, .value = y}}}};
  return p;
}

TEST(SequenceRoomGame, TracksPlayMessagesAndMomentsArriveAndTheElementDraws) {
  TempFolder work;
  const std::string red = work.File("red.png"), blue = work.File("blue.png"), dot = work.File("dot.png");
  ASSERT_EQ(std::system(("convert -size 16x16 xc:red PNG32:'" + red + "'").c_str()), 0);
  ASSERT_EQ(std::system(("convert -size 16x16 xc:blue PNG32:'" + blue + "'").c_str()), 0);

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SequenceRoom";
  b.header.windowWidth = 160;
  b.header.windowHeight = 120;
  b.textures.push_back({.width = 16, .height = 16, .data = FileBytes(red)});
  b.textures.push_back({.width = 16, .height = 16, .data = FileBytes(blue)});
  kvb::TexturePage page{.width = 16, .height = 16, .cropWidth = 16, .cropHeight = 16, .fullWidth = 16, .fullHeight = 16};
  b.texturePages.push_back(page);
  page.texture = 1;
  b.texturePages.push_back(page);
  b.sprites.push_back({.name = "spr_red", .pages = {0}});
  b.sprites.push_back({.name = "spr_blue", .pages = {1}});

  kvb::ParticleEmitterRecord sparks;
  sparks.name = "sparks";
  sparks.number = 1;
  sparks.width = sparks.height = 8;
  sparks.particleShape = 2;  // square
  sparks.sizeMinX = sparks.sizeMaxX = sparks.sizeMinY = sparks.sizeMaxY = 0.1f;
  sparks.lifeMin = sparks.lifeMax = 1000;
  b.particleEmitters = {sparks};
  kvb::ParticleSystemRecord fx{.name = "psSparks", .emitters = {0}};
  b.particleSystems = {fx};

  kvb::ObjectRecord actor;
  actor.name = "obj_actor";
  actor.sprite = 1;
  actor.events = {{3, 0, b.AddCode("kvl_Object_obj_actor_Step_0", PrintTagged("actor x", "push.v self.x") + "exit\n")}};
  kvb::ObjectRecord listener;
  listener.name = "obj_listener";
  listener.events = {{7, 76, b.AddCode("kvl_Object_obj_listener_Other_76",
                                      PrintTagged("heard", "push.s \"message\"\nconv.s.v\npush.v builtin.event_data\n"
                                                           "call.i ds_map_find_value 2") +
                                          "exit\n")}};
  b.objects = {actor, listener};

  b.AddScriptSource("kvl_seq_step", PrintTagged("head", "push.v self.headPosition") + "exit\n");
  b.AddScriptSource("kvl_seq_moment", Print("moment") + "exit\n");

  kvb::TrackRecord graphic{.model = kvb::Model("GraphicTrack"), .name = "square"};
  graphic.keyframes = {{.frame = 0, .length = 40, .channels = {{.index = 0}}}};
  graphic.tracks = {Position(40, 30)};
  kvb::TrackRecord instance{.model = kvb::Model("InstanceTrack"), .name = "actor"};
  instance.keyframes = {{.frame = 0, .length = 40, .channels = {{.index = 0}}}};
  instance.tracks = {Position(100, 30)};
  kvb::TrackRecord particles{.model = kvb::Model("ParticleTrack"), .name = "fx"};
  particles.keyframes = {{.frame = 0, .length = 40, .channels = {{.index = 0}}}};
  particles.tracks = {Position(60, 80)};
  kvb::SequenceRecord show{.name = "seq_show", .length = 40};
  show.loopMode = 1;
  show.speed = 1;
  show.speedType = 1;  // one frame a game frame
  show.tracks = {graphic, instance, particles};
  show.messages = {{.frame = 2, .channels = {{.messages = {"hello"}}}}};
  show.moments = {{.frame = 3, .channels = {{.function = "kvl_seq_moment"}}}};
  show.events = {{3, "kvl_seq_step"}};
  b.sequences = {show};

  kvb::RoomRecord room;
  room.name = "rm_show";
  room.width = 160;
  room.height = 120;
  kvb::RoomLayer backdrop{.name = "Backdrop", .id = 1, .type = kvb::kLayerBackground, .depth = 100};
  backdrop.background.colour = 0xFF000000;
  kvb::RoomLayer stage{.name = "Stage", .id = 2, .type = kvb::kLayerAssets, .depth = 50};
  stage.sequences = {{.name = "show", .sequence = 0}};
  kvb::RoomLayer actors{.name = "Instances", .id = 3};
  actors.instances = {100001};
  room.layers = {backdrop, stage, actors};
  room.instances = {{.object = 1, .id = 100001}};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  // 50 frames: one whole pass of 40 frames and a second one begun.
  const std::string out = game_script::RunBundle(bundle, data, 50, shot);
  const std::vector<std::string> lines = Lines(out);
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(count("heard hello"), 2) << out;
  EXPECT_EQ(count("moment"), 2) << out;
  EXPECT_GE(count("actor x 100"), 45) << out;
  EXPECT_EQ(count("actor x 0"), 0) << out;
  // The message keyframe at 2 is crossed by the move 2 -> 3, so it arrives after "head 3"'s
  // frame update and before that frame's step method prints; the moment at 3 a frame later.
  const auto hello = std::find(lines.begin(), lines.end(), "heard hello");
  const auto head3 = std::find(lines.begin(), lines.end(), "head 3");
  ASSERT_NE(hello, lines.end());
  ASSERT_NE(head3, lines.end());
  EXPECT_LT(hello - lines.begin(), head3 - lines.begin()) << out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "head 39"), lines.end()) << out;

  const Screenshot image(shot);
  ASSERT_TRUE(image.Loaded()) << out;
  ASSERT_EQ(std::make_pair(image.Width(), image.Height()), std::make_pair(160, 120));
  auto rgb = [&](int x, int y) { return image.Rgb(x, y); };
  // The graphic track's square at (40, 30) and the instance's blue one at (100, 30).
  EXPECT_EQ(rgb(48, 38), std::vector<int>({255, 0, 0}));
  EXPECT_EQ(rgb(108, 38), std::vector<int>({0, 0, 255}));
  EXPECT_EQ(rgb(20, 20), std::vector<int>({0, 0, 0}));
  // The particle track's white squares lie around (60, 80).
  const auto [lit, stray] =
      image.CountLit([](const std::vector<int>& c) { return c[0] > 128 && c[1] > 128 && c[2] > 128; }, 50, 70, 70, 90);
  EXPECT_GT(lit, 0);
  EXPECT_EQ(stray, 0);
}

}  // namespace
