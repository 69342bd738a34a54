// Collisions in the runner executable: a builder-made room with a solid wall, two overlapping
// instances whose objects have collision events with each other, and a probe whose step asks
// the collision built-ins about fixed places and moves into contact with the wall. Every frame
// shows the probe's answers and then both collision events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/GameScript.h"

namespace {

using game_script::Lines;

// These are object indices, so their order must match the list given to b.objects. The same
// numbers go into the built-in calls, the placed instances and the collision events, where the
// event number is the index of the other object.
enum { WALL, A, B, PROBE };

// Seventeen significant digits let a double survive the trip through text; conv.d.v then makes it
// a variable-typed argument.
std::string Num(double d) {
  char text[64];
  snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
  return text;
}
// A call whose result stays on the stack; the arguments go on last first.
std::string Call(const std::string& fn, const std::vector<std::string>& pushes) {
  // Every entry of pushes must leave one value, because the argument count in the call is the size
  // of the list.
  std::string code;
  for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) code += *it;
  return code + "call.i " + fn + " " + std::to_string(pushes.size()) + "\n";
}
// Shows "<label> " followed by the value the code leaves.
std::string Show(const std::string& label, const std::string& value) {
  // The value code must leave one variable-typed value. It is joined to the label as text, and
  // popz.v drops the result of show_debug_message, so several pieces can follow one another with
  // the stack balanced.
  return "push.s \"" + label + " \"\nconv.s.v\n" + value + "call.i string 1\nadd.v.v\n" +
         "call.i show_debug_message 1\npopz.v\n";
}
// Ends in exit, so it is a complete event body, unlike the pieces made by Show.
std::string ShowText(const std::string& text) {
  return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
}

TEST(CollisionGame, EventsQueriesAndContactMotionFrameByFrame) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Collisions";
  kvb::SpriteRecord block;
  block.name = "spr_block";
  block.collisionKind = 0;
  block.pages = {-1};
  b.sprites = {block};

  kvb::ObjectRecord wall, a, other, probe;
  wall.name = "obj_wall", wall.sprite = 0, wall.solid = true;
  a.name = "obj_a", a.sprite = 0;
  a.events = {{4, B, b.AddCode("kvl_Object_obj_a_Collision_2", ShowText("a hits b"))}};
  other.name = "obj_b", other.sprite = 0;
  other.events = {{4, A, b.AddCode("kvl_Object_obj_b_Collision_1", ShowText("b hits a"))}};
  probe.name = "obj_probe", probe.sprite = 0;
  const std::string list = "push.v self.found\n";
  // The queries name fixed places, so their answers stay the same after the probe has moved. The
  // contact motion runs last and stops at x = 84, 16 short of the wall at x = 100; later frames
  // start there and must report 84 again.
  const std::string step =
      Show("point", Call("collision_point", {Num(104), Num(4), Num(WALL), Num(1), Num(0)})) +
      Show("rectangle", Call("collision_rectangle", {Num(0), Num(30), Num(20), Num(60), Num(B), Num(0), Num(0)})) +
      Show("line", Call("collision_line", {Num(0), Num(20), Num(200), Num(20), Num(WALL), Num(0), Num(0)})) +
      Show("meeting", Call("place_meeting", {Num(90), Num(0), Num(WALL)})) +
      Show("free", Call("place_free", {Num(50), Num(0)})) +
      Show("blocked", Call("place_free", {Num(95), Num(0)})) +
      Show("empty", Call("place_empty", {Num(4), Num(40)})) +
      Show("listed", Call("collision_circle_list", {Num(8), Num(48), Num(20), Num(-3), Num(0), Num(0), list, Num(1)})) +
      Call("move_contact_solid", {Num(0), Num(0)}) + "popz.v\n" + Show("contact", "push.v self.x\n") +
      "push.s \"end of step\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
  // Create has to make the list before the first step reads self.found.
  probe.events = {
      {0, 0, b.AddCode("kvl_Object_obj_probe_Create_0", "call.i ds_list_create 0\npop.v.v self.found\nexit\n")},
      {3, 0, b.AddCode("kvl_Object_obj_probe_Step_0", step)}};
  b.objects = {wall, a, other, probe};

  kvb::RoomRecord room;
  room.name = "rm_collisions";
  auto place = [&room](int32_t object, int32_t id, int32_t x, int32_t y) {
    kvb::RoomInstance i;
    i.object = object, i.id = id, i.x = x, i.y = y;
    room.instances.push_back(i);
  };
  place(WALL, 100001, 100, 0);
  place(WALL, 100002, 100, 16);
  place(A, 100003, 0, 40);
  place(B, 100004, 8, 40);
  place(PROBE, 100005, 0, 0);
  // The room is copied here, so the instances have to be placed before this line.
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100005;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 3);
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out)) {
    static const char* kinds[] = {"point ", "rectangle ", "line ", "meeting ", "free ", "blocked ", "empty ",
                                  "listed ", "contact ", "end of step", "a hits b", "b hits a"};
    // Picks out the known lines by prefix, so other output cannot shift the slices below. No kind
    // may be a prefix of another, or one line would be kept twice.
    for (const char* k : kinds)
      if (line.rfind(k, 0) == 0) shown.push_back(line);
  }
  const std::vector<std::string> frame = {
      "point ref instance 100001", "rectangle ref instance 100004", "line ref instance 100002", "meeting 1",
      "free 1", "blocked 0", "empty 0", "listed 2", "contact 84", "end of step"};
  // Ten answers and two events in three frames make 36 lines. A wrong count must stop the test
  // here, since the slices below index by it.
  ASSERT_EQ(shown.size(), 3 * (frame.size() + 2)) << out;
  for (size_t f = 0; f < 3; ++f) {
    const size_t at = f * (frame.size() + 2);
    EXPECT_EQ(std::vector<std::string>(shown.begin() + long(at), shown.begin() + long(at + frame.size())), frame)
        << "frame " << f << "\n" << out;
    std::vector<std::string> events(shown.begin() + long(at + frame.size()), shown.begin() + long(at + frame.size() + 2));
    // Sorted because either of the two collision events may come first.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"a hits b", "b hits a"})) << "frame " << f;
  }
}

}  // namespace
