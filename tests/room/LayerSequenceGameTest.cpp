// Sequence elements in the runner executable: an instance's Create event puts a sequence on a room
// layer with layer_sequence_create, moves its head, moves, pauses and plays it and prints what the
// built-ins read back; its Step event prints the head, which playback carries on from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Sequences.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

TEST(LayerSequenceGame, AMadeSequenceElementTakesItsHeadAndPlaysOnFromIt) {
  Script create;
  create.Set("s", "layer_sequence_create", {T("Assets"), N(10), N(20), T("seq_walk")});
  create.Show("layer_sequence_exists", {T("assets"), V("s")});
  create.Do("layer_sequence_headpos", {V("s"), N(5)});
  create.Show("layer_sequence_get_headpos", {V("s")});
  create.Do("layer_sequence_headpos", {V("s"), N(500)});  // clamped to the length
  create.Show("layer_sequence_get_headpos", {V("s")});
  create.Do("layer_sequence_headpos", {V("s"), N(5)});
  create.Do("layer_sequence_x", {V("s"), N(40)});
  create.Show("layer_sequence_get_x", {V("s")});
  create.Show("layer_sequence_get_y", {V("s")});
  create.Show("layer_sequence_get_length", {V("s")});
  create.Do("layer_sequence_pause", {V("s")});
  create.Do("layer_sequence_pause", {V("s")});
  create.Show("layer_sequence_is_paused", {V("s")});
  create.Do("layer_sequence_play", {V("s")});
  create.Show("layer_sequence_is_paused", {V("s")});
  // A second element destroyed at once: gone for the family's built-ins straight away.
  create.Set("d", "layer_sequence_create", {T("Assets"), N(0), N(0), T("seq_walk")});
  create.Do("layer_sequence_destroy", {V("d")});
  create.Show("layer_sequence_exists", {T("Assets"), V("d")});
  create.Show("layer_sequence_get_headdir", {V("d")});
  Script step;
  step.Show("layer_sequence_get_headpos", {V("s")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SequenceElements";
  kvb::SequenceRecord walk{.name = "seq_walk", .length = 60};
  walk.speed = 1;
  walk.speedType = 1;  // one frame a game frame
  b.sequences = {walk};
  kvb::ObjectRecord director;
  director.name = "director";
  director.events = {{0, 0, b.AddCode("kvl_Object_director_Create_0", create.Code())},
                     {3, 0, b.AddCode("kvl_Object_director_Step_0", step.Code())}};
  b.objects = {director};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  kvb::RoomLayer instances;
  instances.name = "Instances";
  instances.id = 1;
  instances.instances = {100001};
  kvb::RoomLayer assets;
  assets.name = "Assets";
  assets.id = 2;
  assets.depth = -10;
  assets.type = kvb::kLayerAssets;
  room.layers = {instances, assets};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 4);
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("Couldn't create new sequence instance"), std::string::npos) << out;
  const std::vector<std::string> lines = Lines(out);
  // Create: found on its layer; head 5, clamped to 60, back to 5; x 40, y 20; length 60; paused
  // once, then playing; the destroyed one no longer exists and reads its presets. Then each Step
  // sees the head one frame further on.
  const std::vector<std::string> created = {"1", "5", "60", "40", "20", "60", "1", "0", "0", "1"};
  const auto at = std::search(lines.begin(), lines.end(), created.begin(), created.end());
  ASSERT_NE(at, lines.end()) << out;
  const std::vector<std::string> steps = {"6", "7", "8"};
  EXPECT_NE(std::search(at + created.size(), lines.end(), steps.begin(), steps.end()), lines.end()) << out;
}

}  // namespace
