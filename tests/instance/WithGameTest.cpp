// The with statement in the runner executable, over real instances: a crowd of twelve placed in
// the room, each counting in its n how often a with over its object visited it. The counter's
// Create event (placed last, so that the crowd exists) visits the crowd three times, destroys
// one of it, and shows the sum of n over those still there and how many the last with visited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"

namespace {

using game_script::Lines;

// with (target) { body }, its labels made unique by `tag`.
std::string With(const std::string& target, const std::string& tag, const std::string& body) {
  return "push.i " + target + "\nwith end" + tag + "\nbody" + tag + ":\n" + body + "endwith body" + tag + "\nend" +
         tag + ":\n";
}

std::string Show(const std::string& label, const std::string& global) {
  return "push.s \"" + label + " \"\nconv.s.v\npush.v global." + global + "\ncall.i string 1\nadd.v.v\n"
         "call.i show_debug_message 1\npopz.v\n";
}

TEST(WithGame, VisitsEveryActiveInstanceOfTheObjectOnce) {
  constexpr int kCrowd = 12;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "With";
  const std::string bump = "push.v self.n\npush.i 1\nadd.i.v\npop.v.v self.n\n";
  std::string create = "push.i 0\nconv.i.v\npop.v.v global.sum\npush.i 0\nconv.i.v\npop.v.v global.seen\n";
  for (int round = 0; round < 3; ++round) create += With("1", "r" + std::to_string(round), bump);
  create += With("100003", "d", "call.i instance_destroy 0\npopz.v\n");
  create += With("1", "s",
                 "push.v global.sum\npush.v self.n\nadd.v.v\npop.v.v global.sum\n"
                 "push.v global.seen\npush.i 1\nadd.i.v\npop.v.v global.seen\n");
  create += Show("sum", "sum") + Show("seen", "seen") + "exit\n";

  kvb::ObjectRecord counter, crowd;
  counter.name = "o_counter";
  counter.events = {{0, 0, b.AddCode("kvl_Object_o_counter_Create_0", create)}};
  crowd.name = "o_crowd";
  crowd.events = {{0, 0, b.AddCode("kvl_Object_o_crowd_Create_0", "push.i 0\nconv.i.v\npop.v.v self.n\nexit\n")}};
  b.objects = {counter, crowd};

  kvb::RoomRecord room;
  room.name = "rm_with";
  for (int k = 0; k <= kCrowd; ++k) {
    kvb::RoomInstance i;
    i.object = k < kCrowd ? 1 : 0;
    i.id = 100001 + k;
    room.instances.push_back(i);
  }
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001 + kCrowd;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 1);
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out))
    if (line.rfind("sum ", 0) == 0 || line.rfind("seen ", 0) == 0) shown.push_back(line);
  // Three rounds over the twelve, then the sum over the eleven left.
  EXPECT_EQ(shown, (std::vector<std::string>{"sum " + std::to_string(3 * (kCrowd - 1)),
                                             "seen " + std::to_string(kCrowd - 1)}))
      << out;
}

}  // namespace
