// A builder-made game run by the runner executable: an instance of a skeleton sprite whose walk
// animation raises a user event half a second in; the event's map, the current animation and the
// skeleton's bounds are printed from the instance's Other 59 event.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SkeletonFixture.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string Call(const std::string& fn, const std::vector<std::string>& pushes) {
  std::string code;
  for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) code += *it;
  return code + "call.i " + fn + " " + std::to_string(pushes.size()) + "\n";
}
std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
std::string Show(const std::string& value) { return value + "call.i show_debug_message 1\npopz.v\n"; }
std::string MapValue(const char* key) { return Call("ds_map_find_value", {"push.v self.event_data\n", Text(key)}); }

TEST(SkeletonGame, AUserEventReachesOther59WithItsMap) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Skeletons";
  b.texturePages.push_back({.width = 64, .height = 64});
  kvb::SpriteRecord r{.name = "spr_hero", .extended = true, .type = 2, .dataVersion = 2};
  r.pages = {0};
  r.json = kvb::WriteKitJson(MakeKitSkeleton());
  r.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  r.pageRecords.push_back({64, 64, 0});
  b.sprites.push_back(r);

  kvb::ObjectRecord hero;
  hero.name = "obj_hero";
  hero.sprite = 0;
  const int create = b.AddCode("kvl_Object_obj_hero_Create_0",
                               Call("skeleton_animation_set", {Text("walk")}) + "popz.v\nexit\n");
  // Asking for the track's frame poses the skeleton for image_index, which runs its events (drawing
  // would pose it too).
  const int step = b.AddCode("kvl_Object_obj_hero_Step_0",
                             Call("skeleton_animation_get_frame", {"push.d 0\nconv.d.v\n"}) + "popz.v\nexit\n");
  const int other = b.AddCode("kvl_Object_obj_hero_Other_59",
                              Show(Text("event")) + Show(MapValue("name")) + Show(MapValue("track")) +
                                  Show(MapValue("integer")) + Show(MapValue("float")) + Show(MapValue("string")) +
                                  Show(Call("skeleton_animation_get", {})) +
                                  Show(Call("skeleton_get_minmax", {})) + "exit\n");
  hero.events = {{0, 0, create}, {3, 0, step}, {7, 59, other}};
  b.objects = {hero};
  kvb::RoomRecord room;
  room.name = "rm_start";
  kvb::RoomInstance placed;
  placed.x = 100, placed.y = 80;
  placed.id = 100001;
  room.instances = {placed};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunCommand("XDG_DATA_HOME='" + data.Path() + "' SDL_AUDIODRIVER=dummy '" KV_RUNNER_PATH
                                     "' -game '" + bundle.Path() + "/games/game.ios' --headless --frames 40 2>&1")
                              .output;
  const std::vector<std::string> lines = Lines(out);
  std::vector<std::string> shown;
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (*it == "event") {
      shown.assign(it + 1, std::min(it + 8, lines.end()));
      break;
    }
  // The event of the walk animation at half a second: its name, track 0, the event data's
  // integer and float, and the event data's default string (the key sets none of its own).
  ASSERT_EQ(shown.size(), 7u) << out;
  EXPECT_EQ(shown[0], "step");
  EXPECT_EQ(shown[1], "0");
  EXPECT_EQ(shown[2], "4");
  EXPECT_EQ(shown[3], "0.50");
  EXPECT_EQ(shown[4], "default");
  EXPECT_EQ(shown[5], "walk");
  EXPECT_EQ(shown[6].front(), '[') << shown[6];  // the four bounds as an array
  size_t events = 0;
  for (const std::string& l : lines) events += l == "event";
  EXPECT_EQ(events, 1u) << "the walk animation's one key, passed once in 40 frames\n" << out;
}

}  // namespace
