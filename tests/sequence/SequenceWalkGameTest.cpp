// A builder room whose sequence element plays a group track driven by a linear "position"
// sub-track and a "gain" sub-track, with a child group of its own gain: the sequence's step
// method reads the evaluation nodes the runner's update filled this frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SequenceRoom.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::N;
using game_script::T;
using game_script::V;

kvb::TrackRecord Real(const char* name, int32_t subType, std::vector<kvb::KeyframeRecord> keys) {
  kvb::TrackRecord t{.model = kvb::Model("RealTrack"), .name = name, .subType = subType, .interpolation = 1};
  t.keyframes = std::move(keys);
  return t;
}

TEST(SequenceWalkGame, StepMethodsSeeTheNodesOfThisFramesHead) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SequenceWalk";

  game_script::Script s;
  s.Show("", {V("head")});
  s.Set("top", "array_get", {V("nodes"), N(0)});
  s.ShowReal("variable_struct_get", {V("top"), T("posx")}, 2);
  s.ShowReal("variable_struct_get", {V("top"), T("posy")}, 2);
  s.Set("kids", "variable_struct_get", {V("top"), T("activeTracks")});
  s.Set("kid", "array_get", {V("kids"), N(0)});
  s.ShowReal("variable_struct_get", {V("kid"), T("gain")}, 2);
  b.AddScriptSource("kvl_seq_step", "push.s \"step\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n"
                                    "push.v self.headPosition\npop.v.v global.head\n"
                                    "push.v self.activeTracks\npop.v.v global.nodes\n" +
                                        s.Code());

  // Position runs linearly from (10, 20) at frame 0 to (40, 50) at frame 30 (a keyframe of one
  // frame holds no value over its span); the parent's gain 0.5 scales the child's own 0.8.
  kvb::TrackRecord position =
      Real("position", 14,
           {{.frame = 0, .length = 1, .channels = {{.channel = 0, .value = 10}, {.channel = 1, .value = 20}}},
            {.frame = 30, .length = 30, .channels = {{.channel = 0, .value = 40}, {.channel = 1, .value = 50}}}});
  kvb::TrackRecord child{.model = kvb::Model("GroupTrack"), .name = "child"};
  child.tracks = {Real("gain", 5, {{.frame = 0, .length = 60, .channels = {{.value = 0.8f}}}})};
  kvb::TrackRecord group{.model = kvb::Model("GroupTrack"), .name = "group"};
  group.tracks = {position, Real("gain", 5, {{.frame = 0, .length = 60, .channels = {{.value = 0.5f}}}}), child};
  kvb::SequenceRecord walk{.name = "seq_walk", .length = 60};
  walk.loopMode = 1;
  walk.speed = 1;
  walk.speedType = 1;
  walk.tracks = {group};
  walk.events = {{3, "kvl_seq_step"}};
  b.sequences = {walk};

  StartSequenceRoom(b, "rm_walk", "Assets", {.name = "walk", .sequence = 0, .speed = 1, .headPosition = 0});

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 3);
  const std::vector<std::string> lines = game_script::Lines(out);
  auto it = std::find(lines.begin(), lines.end(), "step");
  ASSERT_NE(it, lines.end()) << out;
  const std::vector<std::string> seen(it, std::min(lines.end(), it + 15));
  // Each frame the head has moved one frame before the step methods run.
  const std::vector<std::string> expected = {"step", "1", "11.00", "21.00", "0.40", "step", "2", "12.00", "22.00",
                                             "0.40", "step", "3", "13.00", "23.00", "0.40"};
  EXPECT_EQ(seen, expected) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
}

}  // namespace
