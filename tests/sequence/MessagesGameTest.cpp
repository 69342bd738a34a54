// A builder-made room run by the runner: a sequence element's message keyframe reaches an
// object's broadcast-message event (which prints the event map's message and type), a moment
// keyframe's function prints with the sequence instance as self, and each frame the sequence's
// step method runs just before the instances' step events.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}
std::string PrintMapValue(const char* key) {
  return std::string("push.s \"") + key +
         "\"\nconv.s.v\npush.v self.event_data\ncall.i ds_map_find_value 2\ncall.i show_debug_message 1\npopz.v\n";
}

TEST(MessagesGame, AMessageKeyframeReachesAnObjectAndAMomentRuns) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Messages";
  b.AddScriptSource("kvl_seq_step", Print("sequence step") + "exit\n");
  b.AddScriptSource("kvl_moment", Print("moment") + "push.v self.headPosition\ncall.i show_debug_message 1\npopz.v\n" +
                                      "exit\n");
  kvb::SequenceRecord talk{.name = "seq_talk", .length = 60};
  talk.speed = 1;
  talk.speedType = 1;
  talk.events = {{3, "kvl_seq_step"}};
  kvb::KeyframeRecord message{.frame = 2, .length = 0};
  message.channels.push_back({.channel = 0, .messages = {"hello", "world"}});
  talk.messages = {message};
  kvb::KeyframeRecord moment{.frame = 3, .length = 0};
  moment.channels.push_back({.channel = 0, .momentCount = 1, .function = "kvl_moment"});
  talk.moments = {moment};
  b.sequences = {talk};

  kvb::ObjectRecord ear;
  ear.name = "obj_ear";
  ear.events = {{7, 76, b.AddCode("kvl_Object_obj_ear_Other_76", Print("heard") + PrintMapValue("message") +
                                                                      PrintMapValue("event_type") + "exit\n")},
                {3, 0, b.AddCode("kvl_Object_obj_ear_Step_0", Print("object step") + "exit\n")}};
  b.objects = {ear};

  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "rm_talk");
  kvb::RoomLayer layer;
  layer.name = "Assets";
  layer.id = 7;
  layer.type = kvb::kLayerAssets;
  layer.sequences = {{.name = "talk", .sequence = 0, .speed = 1, .headPosition = 0}};
  room.layers = {layer};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 4);
  const std::vector<std::string> lines = Lines(out);
  const auto first = std::find(lines.begin(), lines.end(), "sequence step");
  ASSERT_NE(first, lines.end()) << out;
  std::vector<std::string> kept;
  const std::vector<std::string> known = {"sequence step", "object step", "heard", "hello", "world",
                                          "sequence event", "moment", "4"};
  for (const std::string& line : std::vector<std::string>(first, lines.end()))
    if (std::find(known.begin(), known.end(), line) != known.end()) kept.push_back(line);
  // Head 0 -> 1 -> 2 -> 3 -> 4: the keyframe at 2 goes out while the head leaves it (frame 3), the
  // moment at 3 in frame 4; both before that frame's step methods and events.
  const std::vector<std::string> expected = {
      "sequence step", "object step",                                         // 0 -> 1
      "sequence step", "object step",                                         // 1 -> 2
      "heard",         "hello",       "sequence event", "heard", "world", "sequence event",  // 2 -> 3
      "sequence step", "object step",                                         //
      "moment",        "4",                                                   // 3 -> 4
      "sequence step", "object step"};
  EXPECT_EQ(kept, expected) << out;
}

}  // namespace
