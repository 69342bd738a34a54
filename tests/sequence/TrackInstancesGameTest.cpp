// A builder-made room whose layer holds a sequence element with an instance track: each
// keyframe's instance is made on the element's layer at (0, 0), owned by the sequence instance
// from its Create event on; the sequence's create method swaps one placed object for another with
// sequence_instance_override_object before the first update, which then makes the stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SequenceRoom.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Sequences.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}
std::string PrintValue(const std::string& push) { return push + "\ncall.i show_debug_message 1\npopz.v\n"; }

// Shows who it is, whether it is in a sequence and has its sequence instance, its layer and x.
std::string CreateCode(const std::string& who) {
  return Print(who + " created") + PrintValue("push.v self.in_sequence") +
         PrintValue("push.v self.sequence_instance\ncall.i is_struct 1") +
         PrintValue("push.v self.layer\ncall.i layer_get_name 1") + PrintValue("push.v self.x") + "exit\n";
}

TEST(TrackInstancesGame, TrackInstancesGoOnTheElementsLayerAndTheSwappedObjectIsNeverMade) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Track instances";
  kvb::ObjectRecord actor, standIn, extra;
  actor.name = "obj_actor";
  actor.events = {{0, 0, b.AddCode("kvl_Object_obj_actor_Create_0", CreateCode("actor"))}};
  standIn.name = "obj_stand_in";
  standIn.events = {{0, 0, b.AddCode("kvl_Object_obj_stand_in_Create_0", CreateCode("stand-in"))}};
  extra.name = "obj_extra";
  extra.events = {{0, 0, b.AddCode("kvl_Object_obj_extra_Create_0", CreateCode("extra"))}};
  b.objects = {actor, standIn, extra};

  // sequence_instance_override_object(self, obj_extra, obj_stand_in) in the sequence's create
  // method, before the first update.
  b.AddScriptSource("kvl_seq_create",
                    "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\ncall.i @@This@@ 0\n"
                    "call.i sequence_instance_override_object 3\npopz.v\n" +
                        Print("override asked") + "exit\n");
  kvb::KeyframeRecord first{.frame = 0, .length = 5, .channels = {{.channel = 0, .index = 0}}};
  kvb::KeyframeRecord second{.frame = 5, .length = 5, .channels = {{.channel = 0, .index = 2}}};
  kvb::TrackRecord cast{.model = kvb::Model("InstanceTrack"), .name = "cast", .keyframes = {first, second}};
  kvb::SequenceRecord seq{.name = "seq_cast", .length = 10};
  seq.loopMode = 1;
  seq.tracks = {cast};
  seq.events = {{0, "kvl_seq_create"}};
  b.sequences = {seq};

  StartSequenceRoom(b, "rm_stage", "Stage", {.name = "cast", .sequence = 0, .speed = 1});

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 3);
  const std::vector<std::string> lines = Lines(out);
  const auto begin = std::find(lines.begin(), lines.end(), "actor created");
  ASSERT_NE(begin, lines.end()) << out;
  std::vector<std::string> seen;
  for (auto it = begin; it != lines.end() && seen.size() < 12; ++it)
    if (it->find("created") != std::string::npos || *it == "override asked" || *it == "1" || *it == "0" ||
        *it == "Stage" || *it == "-1")
      seen.push_back(*it);
  // The override walk makes what is still missing for the other channels on the element's layer;
  // the first update then makes the stand-in for the swapped channel.
  const std::vector<std::string> expected = {"actor created",    "1", "1", "Stage", "0", "override asked",
                                             "stand-in created", "1", "1", "Stage", "0"};
  EXPECT_EQ(seen, expected) << out;
  EXPECT_EQ(out.find("extra created"), std::string::npos) << out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "actor created"), 1) << "made once, at the first update";
}

}  // namespace
