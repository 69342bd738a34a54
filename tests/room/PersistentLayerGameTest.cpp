// A persistent instance that left the layer its room placed it on, in the runner executable: the
// keeper starts in room A on layer "Back" (under a blue cover on "Middle"), moves itself to
// "Front" in its Create event, goes to room B and comes back. The fresh copy of room A still
// holds the element the room file gives the keeper's id on "Back"; the keeper must not be bound
// to it, but sit on "Front" again, drawn over the cover.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "graphics/ImageCodecs.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// Fills (10, 10)-(40, 40) with the colour.
std::string Box(uint32_t colour) {
  return "push.d " + std::to_string(colour) + "\nconv.d.v\ncall.i draw_set_colour 1\npopz.v\n" +
         "push.d 0\nconv.d.v\npush.d 40\nconv.d.v\npush.d 40\nconv.d.v\npush.d 10\nconv.d.v\npush.d 10\nconv.d.v\n"
         "call.i draw_rectangle 5\npopz.v\nexit\n";
}

kvb::RoomLayer Layer(const char* name, int32_t id, int32_t depth, std::vector<int32_t> instances = {}) {
  kvb::RoomLayer l;
  l.name = name;
  l.id = id;
  l.type = kvb::kLayerInstances;
  l.depth = depth;
  l.instances = std::move(instances);
  return l;
}

TEST(PersistentLayerGame, ACarriedInstanceLeavesTheRoomsOwnElementOnAnotherLayer) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Keeper";
  b.header.windowWidth = 64;
  b.header.windowHeight = 64;

  kvb::ObjectRecord keeper, cover;
  keeper.name = "keeper";
  keeper.persistent = true;
  const std::string create =
      "push.i 0\nconv.i.v\npop.v.v global.f\n"
      "push.v self.id\npush.s \"Front\"\nconv.s.v\ncall.i layer_add_instance 2\npopz.v\nexit\n";
  const std::string step =
      "push.v global.f\npush.i 1\nadd.i.v\npop.v.v global.f\n"
      "push.v global.f\npush.i 2\ncmp.i.v eq\nbf back\n"
      "push.d 1\nconv.d.v\ncall.i room_goto 1\npopz.v\n"
      "back:\npush.v global.f\npush.i 4\ncmp.i.v eq\nbf done\n"
      "push.d 0\nconv.d.v\ncall.i room_goto 1\npopz.v\ndone:\nexit\n";
  // "start <room> <the keeper's layer> <elements on Back>"
  const std::string roomStart =
      "push.s \"Back\"\nconv.s.v\ncall.i layer_get_id 1\ncall.i layer_get_all_elements 1\ncall.i array_length 1\n"
      "push.s \" \"\nconv.s.v\n"
      "push.v self.layer\ncall.i layer_get_name 1\n"
      "push.s \" \"\nconv.s.v\n"
      "pushbltn.v room\n"
      "push.s \"start \"\nconv.s.v\ncall.i string_concat 6\ncall.i show_debug_message 1\npopz.v\nexit\n";
  keeper.events = {{0, 0, b.AddCode("kvl_Object_keeper_Create_0", create)},
                   {3, 0, b.AddCode("kvl_Object_keeper_Step_0", step)},
                   {7, 4, b.AddCode("kvl_Object_keeper_Other_4", roomStart)},
                   {8, 0, b.AddCode("kvl_Object_keeper_Draw_0", Box(0x0000FF))}};
  cover.name = "cover";
  cover.events = {{8, 0, b.AddCode("kvl_Object_cover_Draw_0", Box(0xFF0000))}};
  b.objects = {keeper, cover};

  kvb::RoomRecord a, other;
  a.name = "rm_a";
  a.width = a.height = 64;
  kvb::RoomInstance k, c;
  k.object = 0, k.id = 100001;
  c.object = 1, c.id = 100002;
  a.instances = {k, c};
  a.layers = {Layer("Front", 1, -100), Layer("Middle", 2, 0, {100002}), Layer("Back", 3, 100, {100001})};
  other.name = "rm_b";
  other.width = other.height = 64;
  other.layers = {Layer("Front", 4, -100), Layer("Back", 5, 100)};
  b.rooms = {a, other};
  b.header.roomOrder = {0, 1};
  b.header.lastInstanceId = 100002;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shotPath = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 8, shotPath);
  std::vector<std::string> starts;
  for (const std::string& line : Lines(out))
    if (line.rfind("start ", 0) == 0) starts.push_back(line);
  EXPECT_EQ(starts, (std::vector<std::string>{"start ref room rm_a Front 0", "start ref room rm_b Front 0", "start ref room rm_a Front 0"})) << out;

  std::ifstream in(shotPath, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 64);
  const uint8_t* p = pixels + (size_t(20) * size_t(w) + 20) * 4;
  // Back in room A the keeper draws on "Front", over the cover.
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 0})) << out;
  FreeImagePixels(pixels);
}

}  // namespace
