// A builder-made game run by the runner executable: its sequences, curves and a sprite's own
// sequence load from the data file, and its global script asks the asset functions and
// sprite_get_info about them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::N;
using game_script::T;
using game_script::V;

// Builds a game with sequences, a curve and a sprite that carries its own sequence, then has a
// global script query them and show the answers. Each Show call adds one entry to run.shown, so
// the expected list follows the order of those calls. Set keeps an intermediate result in a named
// variable for the calls after it.
TEST(SequenceGame, AssetFunctionsFindSequencesCurvesAndASpritesMessages) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SequenceGame";
  kvb::TrackRecord frames{.model = kvb::Model("SpriteFramesTrack"), .name = "frames"};
  frames.keyframes = {{.frame = 0, .length = 2, .channels = {{.index = 0}}}};
  kvb::SequenceRecord intro{.name = "seq_intro", .length = 30};
  intro.tracks = {frames, {.model = kvb::Model("GroupTrack"), .name = "group"}};
  intro.messages = {{.frame = 4, .channels = {{.messages = {"intro_msg"}}}}};
  // The empty middle slot must not count as an asset: asset_get_ids finds 2 sequences, not 3.
  b.sequences = {intro, std::nullopt, kvb::SequenceRecord{.name = "seq_outro"}};
  b.curves = {kvb::CurveRecord{.name = "curve_ease", .channels = {{.name = "x", .points = {{0, 0}, {1, 1}}}}}};
  kvb::SpriteRecord sprite{.name = "spr_hero", .extended = true, .version = 3};
  sprite.sequence = kvb::SpriteSequence{.name = "spr_hero_seq", .length = 1};
  // The first keyframe holds two messages and the second one, and sprite_get_info lists them
  // singly, so the script sees a length of 3 with "footstep" first.
  sprite.sequence->messages = {{.frame = 0, .channels = {{.messages = {"footstep", "dust"}}}},
                               {.frame = 0.5f, .channels = {{.messages = {"land"}}}}};
  kvb::TrackRecord timing{.model = kvb::Model("SpriteFramesTrack"), .name = "frames"};
  // Both keyframes show image 0, yet each gets its own frame_info entry. The second entry's
  // duration is its keyframe length, 0.75.
  timing.keyframes = {{.frame = 0, .length = 0.25f, .channels = {{.index = 0}}},
                      {.frame = 0.25f, .length = 0.75f, .channels = {{.index = 0}}}};
  sprite.sequence->tracks = {timing};
  b.sprites.push_back(sprite);

  game_script::Script s;
  s.Show("asset_get_type", {T("seq_outro")});
  s.Show("asset_get_type", {T("curve_ease")});
  s.Set("ids", "asset_get_ids", {N(9)});
  s.Show("array_length", {V("ids")});
  s.Set("info", "sprite_get_info", {N(0)});
  s.Set("messages", "variable_struct_get", {V("info"), T("messages")});
  s.Set("first", "array_get", {V("messages"), N(0)});
  s.Show("variable_struct_get", {V("first"), T("message")});
  s.Show("array_length", {V("messages")});
  s.Set("frames", "variable_struct_get", {V("info"), T("frame_info")});
  s.Show("array_length", {V("frames")});
  s.Set("second", "array_get", {V("frames"), N(1)});
  s.Show("variable_struct_get", {V("second"), T("duration")});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_sequences", s.Code()));

  TempFolder data;
  const game_script::GameRun run = game_script::RunBuilder(b, data);
  // Stops here when the run failed, since the shown values would then mean little.
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, (std::vector<std::string>{"9", "10", "2", "footstep", "3", "2", "0.75"})) << run.output;
  EXPECT_EQ(run.output.find("Error"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Failed to prepare Sequences"), std::string::npos) << run.output;
}

}  // namespace
