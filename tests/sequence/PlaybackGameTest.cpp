// A builder-made room whose asset layer holds a sequence element: the runner gives the element its
// sequence instance, runs the sequence's create method once and its step method every frame with
// the instance as self, and the head moves one frame per game frame, bouncing at both ends.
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

std::string Print(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}
std::string PrintValue(const std::string& push) { return push + "\ncall.i show_debug_message 1\npopz.v\n"; }

TEST(PlaybackGame, ASequenceElementPlaysPingPongAndRunsItsMethods) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Playback";
  b.AddScriptSource("kvl_seq_create", Print("sequence created") + PrintValue("push.v self.headPosition") + "exit\n");
  b.AddScriptSource("kvl_seq_step", Print("step") + PrintValue("push.v self.headPosition") +
                                        PrintValue("push.v self.headDirection") + "exit\n");
  kvb::SequenceRecord walk{.name = "seq_walk", .length = 2};
  walk.loopMode = 2;
  walk.speed = 1;
  walk.speedType = 1;
  walk.events = {{0, "kvl_seq_create"}, {3, "kvl_seq_step"}};
  b.sequences = {walk};

  StartSequenceRoom(b, "rm_play", "Assets", {.name = "walk", .sequence = 0, .speed = 1, .headPosition = 0.5f});

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 5);
  EXPECT_EQ(out.find("Couldn't create new sequence instance"), std::string::npos) << out;
  const std::vector<std::string> lines = Lines(out);
  const auto begin = std::find(lines.begin(), lines.end(), "sequence created");
  ASSERT_NE(begin, lines.end()) << out;
  std::vector<std::string> seen;
  for (auto it = begin; it != lines.end() && seen.size() < 14; ++it)
    if (*it == "sequence created" || *it == "step" || (!it->empty() && (isdigit((unsigned char)(*it)[0]) || (*it)[0] == '-')))
      seen.push_back(*it);
  // Head 0.5 moves by one a frame over a length of 2: 1.5, then 2.5 folds back to 1.5 running
  // backward, then 0.5, then -0.5 folds forward to 0.5.
  const std::vector<std::string> expected = {"sequence created", "0.50", "step", "1.50", "1",  "step", "1.50",
                                             "-1", "step", "0.50", "-1", "step", "0.50", "1"};
  EXPECT_EQ(seen, expected) << out;
}

}  // namespace
