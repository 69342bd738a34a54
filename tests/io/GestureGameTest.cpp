// Gestures in the runner executable: a builder-made game whose room is seen through a view
// scrolled to (200, 100). A recording made by Python (played back from the watcher's Create
// event) taps three window points; the tapped instances print the room point of the tap and
// change colour, and the last frame is checked pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

const std::string kHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

// Shows "<label> <posX> <posY>" of the gesture's map, then sets self.colour.
std::string TapCode(const std::string& label, uint32_t colour) {
  auto value = [](const char* key) {
    return std::string("push.s \"") + key + "\"\nconv.s.v\npush.v builtin.event_data\ncall.i ds_map_find_value 2\n";
  };
  return value("posY") + "push.s \" \"\nconv.s.v\n" + value("posX") + "push.s \"" + label +
         " \"\nconv.s.v\ncall.i string_concat 4\ncall.i show_debug_message 1\npopz.v\n" + "push.d " +
         std::to_string(colour) + "\nconv.d.v\npop.v.v self.colour\nexit\n";
}
std::string SetColour(uint32_t colour) { return "push.d " + std::to_string(colour) + "\nconv.d.v\npop.v.v self.colour\nexit\n"; }
// Fills the instance's bounding box with self.colour.
const char kDrawBox[] =
    "push.v self.colour\ncall.i draw_set_colour 1\npopz.v\n"
    "push.d 0\nconv.d.v\npush.v self.bbox_bottom\npush.v self.bbox_right\npush.v self.bbox_top\npush.v self.bbox_left\n"
    "call.i draw_rectangle 5\npopz.v\nexit\n";

constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000, kYellow = 0x00FFFF;

TEST(GestureGame, TapsGoThroughTheScrolledViewAndHitInstancesByTheirMasks) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Gestures";
  b.header.windowWidth = 320;
  b.header.windowHeight = 240;

  // A 32 x 32 box, and a 32 x 32 precise sprite whose mask holds only its left half.
  kvb::SpriteRecord box, half;
  box.name = "spr_box", half.name = "spr_half";
  box.width = box.height = half.width = half.height = 32;
  box.bboxRight = box.bboxBottom = half.bboxRight = half.bboxBottom = 31;
  box.collisionKind = 0;
  box.pages = half.pages = {-1};
  half.collisionKind = 1;
  half.masks = kvb::MaskBits(std::vector<std::string>(32, std::string(16, '#') + std::string(16, '.')));
  half.maskCount = 1;
  b.sprites = {box, half};

  kvb::ObjectRecord target, halfObject, decoy, watch;
  auto shape = [&](kvb::ObjectRecord& o, const char* name, int32_t sprite, uint32_t colour, uint32_t tapped) {
    o.name = name;
    o.sprite = sprite;
    const std::string prefix = std::string("kvl_Object_") + name;
    o.events = {{0, 0, b.AddCode(prefix + "_Create_0", SetColour(colour))},
                {8, 0, b.AddCode(prefix + "_Draw_0", kDrawBox)},
                {13, 0, b.AddCode(prefix + "_Gesture_0", TapCode(std::string(name) + " tap", tapped))}};
  };
  shape(target, "target", 0, kRed, kGreen);
  shape(halfObject, "half", 1, kBlue, kYellow);
  shape(decoy, "decoy", 0, kRed, kGreen);
  watch.name = "watch";
  Script create;
  create.Do("gesture_double_tap_time", {N(0)});  // every press is a tap of its own
  create.Do("debug_input_playback", {T("taps.rec")});
  const std::string global =
      "push.s \"rawposY\"\nconv.s.v\npush.v builtin.event_data\ncall.i ds_map_find_value 2\n"
      "push.s \" \"\nconv.s.v\n"
      "push.s \"rawposX\"\nconv.s.v\npush.v builtin.event_data\ncall.i ds_map_find_value 2\n"
      "push.s \"global tap \"\nconv.s.v\ncall.i string_concat 4\ncall.i show_debug_message 1\npopz.v\nexit\n";
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                  {13, 64, b.AddCode("kvl_Object_watch_Gesture_64", global)}};
  b.objects = {target, halfObject, decoy, watch};

  kvb::RoomRecord room;
  room.name = "rm_scrolled";
  room.width = 640, room.height = 480;
  room.flags = 1;  // views on
  kvb::RoomView view;
  view.visible = true;
  view.x = 200, view.y = 100, view.width = 320, view.height = 240;
  view.portWidth = 320, view.portHeight = 240;
  room.views = {view};
  auto place = [&room](int32_t object, int32_t id, int32_t x, int32_t y) {
    kvb::RoomInstance i;
    i.object = object, i.id = id, i.x = x, i.y = y;
    room.instances.push_back(i);
  };
  place(0, 100001, 250, 150);  // target: window (50, 50) through the view
  place(1, 100002, 300, 150);  // half: window (100, 50)
  place(2, 100003, 50, 50);    // decoy: where the first tap's window point lies in the room
  place(3, 100004, 0, 0);
  kvb::RoomLayer actors;
  actors.name = "Actors";
  actors.id = 1;
  actors.type = kvb::kLayerInstances;
  actors.instances = {100001, 100002, 100003, 100004};
  room.layers = {actors};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100004;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string documents = data.Path() + "/kelvane/Documents";
  ASSERT_EQ(RunCommand("mkdir -p '" + documents + "'").status, 0);
  // Taps at window (60, 60) on the target, (124, 60) on the half's empty right half and
  // (105, 60) on its solid left half.
  RunCommand(kHelper + "recording '" + documents + "/taps.rec' 0,0,0 60,60,1 60,60,0 0,0,0 124,60,1 124,60,0 " +
             "0,0,0 105,60,1 105,60,0 0,0,0");
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 14, shot);

  std::vector<std::string> taps;
  for (const std::string& line : Lines(out))
    if (line.find(" tap ") != std::string::npos) taps.push_back(line);
  const std::vector<std::string> expected = {"target tap 260 160", "global tap 60 60", "global tap 124 60",
                                             "half tap 305 160", "global tap 105 60"};
  EXPECT_EQ(taps, expected) << out;

  auto pixel = [&](int x, int y) {
    return RunCommand(kHelper + "pixel '" + shot + "' " + std::to_string(x) + " " + std::to_string(y)).output;
  };
  EXPECT_EQ(pixel(60, 60), "0 255 0 255\n");     // the target, tapped
  EXPECT_EQ(pixel(105, 60), "255 255 0 255\n");  // the half, tapped on its left
  EXPECT_NE(pixel(200, 60), "0 255 0 255\n");
}

}  // namespace
