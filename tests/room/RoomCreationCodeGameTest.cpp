// A builder-made game in the runner executable whose first room places two instances with their
// own pre-creation and creation code: each instance runs Pre-Create, its pre-creation code, Create
// and its creation code, in the room's creation order, before the room's creation code and Room
// Start. The codes run with the instance as self and other and as no object's event (event_type
// -2); what the pre-creation code sets, the Create event reads.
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
std::string PrintValue(const std::string& push) { return push + "\ncall.i show_debug_message 1\npopz.v\n"; }

TEST(RoomCreationCodeGame, PlacedInstancesRunTheirCodeAfterTheirEvents) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Creation code";
  kvb::ObjectRecord a;
  a.name = "obj_a";
  a.events = {{14, 0, b.AddCode("kvl_Object_obj_a_PreCreate_0", Print("pre-create event") + "exit\n")},
              {0, 0, b.AddCode("kvl_Object_obj_a_Create_0", Print("create event") + PrintValue("push.v self.v") + "exit\n")},
              {7, 4, b.AddCode("kvl_Object_obj_a_Other_4", Print("room start event") + "exit\n")}};
  b.objects = {a};

  kvb::RoomRecord room;
  room.name = "rm_codes";
  for (int32_t id : {100001, 100002}) {
    const std::string n = std::to_string(id);
    kvb::RoomInstance placed;
    placed.id = id;
    placed.preCreateCode = b.AddCode("kvl_RoomPreCreate_" + n, Print("pre-creation code " + n) +
                                                                  "push.s \"set by " + n + "\"\nconv.s.v\npop.v.v self.v\n" +
                                                                  PrintValue("push.v builtin.event_type") + "exit\n");
    placed.creationCode = b.AddCode("kvl_RoomCreate_" + n, Print("creation code " + n) + PrintValue("push.v self.id") +
                                                               PrintValue("push.v other.id") +
                                                               PrintValue("push.v builtin.event_type") + "exit\n");
    room.instances.push_back(placed);
  }
  room.creationOrder = std::vector<int32_t>{100002, 100001};
  room.creationCode = b.AddCode("kvl_Room_rm_codes", Print("room creation code") + "exit\n");
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100002;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 2);
  const std::vector<std::string> lines = Lines(out);
  const auto begin = std::find(lines.begin(), lines.end(), "pre-create event");
  const auto end = std::find(begin, lines.end(), "room creation code");
  ASSERT_NE(end, lines.end()) << out;
  const std::vector<std::string> expected = {
      "pre-create event", "pre-creation code 100002", "-2",
      "create event",     "set by 100002",            "creation code 100002", "ref instance 100002", "ref instance 100002", "-2",
      "pre-create event", "pre-creation code 100001", "-2",
      "create event",     "set by 100001",            "creation code 100001", "ref instance 100001", "ref instance 100001", "-2"};
  EXPECT_EQ(std::vector<std::string>(begin, end), expected) << out;
  EXPECT_EQ(std::count(end, lines.end(), "room start event"), 2) << out;
}

}  // namespace
