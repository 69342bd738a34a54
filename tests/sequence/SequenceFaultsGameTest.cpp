// Games that reach the faults a sequence tree or its playback could once be driven into: a track
// linked into its own tree or twice into one list, a track moved from one sequence to another,
// an audio keyframe whose sound does not exist, and a graphic track on a head that stands still.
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

using game_script::Lines;
using game_script::N;
using game_script::T;
using game_script::V;

// A track list written with a cycle is refused with a script error, which ends the game in order
// rather than with a crash or a hang.
TEST(SequenceFaultsGame, TrackListsThatWouldMakeACycleAreRefused) {
  struct Case {
    const char* name;
    const char* owner;  // the global the list is written to
    double copies;
    const char* error;
  } cases[] = {
      {"OwnSubTrack", "t", 1, "Entry 0 in array passed to tracks property is the track itself or one of its parents"},
      {"ParentAsSubTrack", "child", 1,
       "Entry 0 in array passed to tracks property is the track itself or one of its parents"},
      {"TwiceInOneList", "s", 2, "Entry 1 in array passed to tracks property is already in the array"},
  };
  for (const Case& c : cases) {
    game_script::Script s;
    s.Set("s", "sequence_create", {});
    s.Set("t", "sequence_track_new", {N(3)});
    s.Set("child", "sequence_track_new", {N(3)});
    s.Set("one", "array_create", {N(1), V("child")});
    s.Do("variable_struct_set", {V("t"), T("tracks"), V("one")});
    s.Set("list", "array_create", {N(c.copies), V("t")});
    s.Show("", {T("writing")});
    s.Do("variable_struct_set", {V(c.owner), T("tracks"), V("list")});
    s.Show("", {T("written")});
    TempFolder data;
    const game_script::GameRun run = game_script::RunGame(c.name, s, data);
    EXPECT_NE(run.output.find(c.error), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_NE(run.output.find("writing"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("written"), std::string::npos) << run.output;
  }
}

// A track written into a second list leaves the first; writing a list again keeps each track once.
TEST(SequenceFaultsGame, ATrackWrittenIntoAnotherListLeavesTheFirst) {
  game_script::Script s;
  s.Set("a", "sequence_create", {});
  s.Set("b", "sequence_create", {});
  s.Set("t", "sequence_track_new", {N(3)});
  s.Set("u", "sequence_track_new", {N(3)});
  s.Set("both", "array_create", {N(1), V("t")});
  s.Do("array_push", {V("both"), V("u")});
  s.Do("variable_struct_set", {V("a"), T("tracks"), V("both")});
  s.Set("one", "array_create", {N(1), V("t")});
  s.Do("variable_struct_set", {V("b"), T("tracks"), V("one")});
  s.Set("ra", "variable_struct_get", {V("a"), T("tracks")});
  s.Show("array_length", {V("ra")});
  s.Set("rb", "variable_struct_get", {V("b"), T("tracks")});
  s.Show("array_length", {V("rb")});
  // The track moves on into a sub-track list and out of b.
  s.Set("sub", "array_create", {N(1), V("t")});
  s.Do("variable_struct_set", {V("u"), T("tracks"), V("sub")});
  s.Set("rb2", "variable_struct_get", {V("b"), T("tracks")});
  s.Show("array_length", {V("rb2")});
  s.Set("ru", "variable_struct_get", {V("u"), T("tracks")});
  s.Show("array_length", {V("ru")});
  s.Do("variable_struct_set", {V("u"), T("tracks"), V("sub")});
  s.Set("ru2", "variable_struct_get", {V("u"), T("tracks")});
  s.Show("array_length", {V("ru2")});
  TempFolder data;
  const game_script::GameRun run = game_script::RunGame("MoveTrack", s, data);
  ASSERT_TRUE(run.ok) << run.output;
  EXPECT_EQ(run.shown, (std::vector<std::string>{"1", "1", "0", "1", "1"})) << run.output;
}

// Prints "<tag> <member of the instance's first active track>".
std::string PrintNodeMember(const std::string& tag, const std::string& member) {
  return "push.s \"" + tag + " \"\nconv.s.v\n"
         "push.s \"" + member + "\"\nconv.s.v\npush.d 0\nconv.d.v\npush.v self.activeTracks\n"
         "call.i array_get 2\ncall.i variable_struct_get 2\ncall.i string 1\nadd.v.v\n"
         "call.i show_debug_message 1\npopz.v\n";
}

// The voice of a keyframe whose sound does not exist stays -1 and is tried again each frame; the
// game plays on through the sequence's loop.
TEST(SequenceFaultsGame, AnAudioKeyframeWithoutItsSoundPlaysNothingAndRaisesNothing) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "MissingSound";
  b.AddScriptSource("kvl_seq_step", PrintNodeMember("voice", "soundIndex") + "exit\n");
  kvb::TrackRecord audio{.model = kvb::Model("AudioTrack"), .name = "music"};
  audio.keyframes = {{.frame = 0, .length = 6, .channels = {{.sound = 7}}}};
  kvb::SequenceRecord seq{.name = "seq_music", .length = 6};
  seq.loopMode = 1;
  seq.speed = 1;
  seq.speedType = 1;
  seq.tracks = {audio};
  seq.events = {{3, "kvl_seq_step"}};
  b.sequences = {seq};
  StartSequenceRoom(b, "rm_music", "Assets", {.name = "music", .sequence = 0, .speed = 1});

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 15);
  EXPECT_EQ(out.find("Index did not map"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  const std::vector<std::string> lines = Lines(out);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "voice -1"), 14) << out;
}

// A head that stands still (element speed 0) re-evaluates nothing: the graphic track's sprite
// origin is in the node once, not added again every frame.
TEST(SequenceFaultsGame, AStillHeadKeepsTheGraphicOriginOnce) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "StillHead";
  kvb::SpriteRecord sprite{.name = "spr_dot", .width = 8, .height = 8};
  sprite.xorigin = 5;
  sprite.yorigin = 3;
  b.sprites.push_back(sprite);
  b.AddScriptSource("kvl_seq_step", PrintNodeMember("x", "xorigin") + PrintNodeMember("y", "yorigin") + "exit\n");
  kvb::TrackRecord graphic{.model = kvb::Model("GraphicTrack"), .name = "dot"};
  graphic.keyframes = {{.frame = 0, .length = 10, .channels = {{.index = 0}}}};
  kvb::SequenceRecord seq{.name = "seq_still", .length = 10};
  seq.speed = 1;
  seq.speedType = 1;
  seq.tracks = {graphic};
  seq.events = {{3, "kvl_seq_step"}};
  b.sequences = {seq};
  StartSequenceRoom(b, "rm_still", "Assets", {.name = "still", .sequence = 0, .speed = 0});

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 30);
  const std::vector<std::string> lines = Lines(out);
  EXPECT_GE(std::count(lines.begin(), lines.end(), "x 5"), 29) << out;
  EXPECT_GE(std::count(lines.begin(), lines.end(), "y 3"), 29) << out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "x 10"), 0) << out;
}

}  // namespace
