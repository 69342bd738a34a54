// Motion in the runner executable: a builder-made game whose instances print where they are at
// the end of every step: one sped up by negative friction, one on a path that restarts, and a
// looping timeline whose moments print the event type they run under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"

namespace {

using game_script::Lines;

// Code that shows "<label> " followed by the value the push instruction leaves.
std::string ShowValue(const std::string& label, const std::string& push) {
  // Builds a whole event body: it ends with exit, and popz drops the result of show_debug_message
  // so the stack is left balanced. The label goes into the source unescaped, so it must not
  // contain quotes.
  return "push.s \"" + label + " \"\nconv.s.v\n" + push + "\ncall.i string 1\nadd.v.v\n" +
         "call.i show_debug_message 1\npopz.v\nexit\n";
}

// Leaves out the exit so that several can be joined; the caller adds it after the last.
// std::to_string writes six decimals, so 1 becomes 1.000000 and finer values would be rounded.
std::string Set(const std::string& variable, double value) {
  return "push.d " + std::to_string(value) + "\nconv.d.v\npop.v.v self." + variable + "\n";
}

// Keeps the lines in their order and drops the rest of the output, so each object is checked on
// its own and the order between objects is not.
std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

TEST(MotionGame, FrictionPathsAndTimelinesRunFrameByFrame) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Motion";

  kvb::ObjectRecord pusher, walker, clock;
  pusher.name = "obj_pusher";
  pusher.events = {{0, 0, b.AddCode("kvl_Object_obj_pusher_Create_0", Set("friction", -1) + Set("speed", 1) + "exit\n")},
                   {3, 2, b.AddCode("kvl_Object_obj_pusher_Step_2", ShowValue("pusher", "push.v self.x"))}};
  walker.name = "obj_walker";
  // Arguments are pushed last first: 0 for relative, 1 for the end action, 25 for the speed and 0
  // for the path index.
  walker.events = {
      {0, 0, b.AddCode("kvl_Object_obj_walker_Create_0",
                       "push.d 0\nconv.d.v\npush.d 1\nconv.d.v\npush.d 25\nconv.d.v\npush.d 0\nconv.d.v\n"
                       "call.i path_start 4\npopz.v\nexit\n")},
      {3, 2, b.AddCode("kvl_Object_obj_walker_Step_2", ShowValue("walker", "push.v self.x"))}};
  clock.name = "obj_clock";
  clock.events = {{0, 0, b.AddCode("kvl_Object_obj_clock_Create_0", Set("timeline_index", 0) +
                                                                          Set("timeline_running", 1) +
                                                                          Set("timeline_loop", 1) + "exit\n")}};
  b.objects = {pusher, walker, clock};

  kvb::PathRecord line;
  line.name = "pth_line";
  // The path is 100 long, so at 25 a step the fourth step reaches the end and the restart shows 0
  // again.
  line.points = {{0, 0, 100}, {100, 0, 100}};
  b.paths = {line};

  kvb::TimelineRecord t;
  t.name = "tl_clock";
  for (int32_t time : {0, 2})
    t.moments.push_back({time, b.AddCode("kvl_Timeline_tl_clock_" + std::to_string(time),
                                         ShowValue("moment " + std::to_string(time), "push.v builtin.event_type"))});
  b.timelines = {t};

  kvb::RoomRecord room;
  room.name = "rm_motion";
  // k is the index into b.objects, so there is one instance of each, with distinct ids. No
  // position is set; the expected x values count from 0.
  for (int32_t k = 0; k < 3; ++k) {
    kvb::RoomInstance i;
    i.object = k;
    i.id = 100001 + k;
    room.instances.push_back(i);
  }
  b.rooms = {room};
  b.header.roomOrder = {0};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  // Runs six steps, which is why the pusher and the walker have six lines each.
  const std::string out = game_script::RunBundle(bundle, data, 6);
  const std::vector<std::string> lines = Lines(out);
  // Friction of -1 adds 1 to the speed before each move, so the first step moves 2, not 1: 2, then
  // 2 + 3 = 5, then 5 + 4 = 9.
  EXPECT_EQ(Starting(lines, "pusher"),
            (std::vector<std::string>{"pusher 2", "pusher 5", "pusher 9", "pusher 14", "pusher 20", "pusher 27"}))
      << out;
  EXPECT_EQ(Starting(lines, "walker"),
            (std::vector<std::string>{"walker 25", "walker 50", "walker 75", "walker 0", "walker 25", "walker 50"}))
      << out;
  // Two laps of the loop fit in the six steps, and each moment prints the same event type.
  EXPECT_EQ(Starting(lines, "moment"), (std::vector<std::string>{"moment 0 100000", "moment 2 100000",
                                                                 "moment 0 100000", "moment 2 100000"}))
      << out;
}

}  // namespace
