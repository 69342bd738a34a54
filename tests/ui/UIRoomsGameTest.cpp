// UI layers across rooms and restarts in the runner executable: a GUI UI layer holding an
// instance element and a sprite element. A probe in the first room reports what it finds and goes
// to the second room, whose probe reports again and restarts the game, and so on for the run's
// frames: every report must be the same (the layer kept, its instance made once, its element
// orders restarting at 10).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/UILayers.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

std::string ProbeCode(const char* then, std::vector<Arg> args) {
  Script s;
  s.Show("", {T("probe")});
  s.Set("n", "layer_get_flexpanel_node", {T("ui")});
  s.Show("flexpanel_node_get_num_children", {V("n")});
  s.Show("layer_exists", {T("ui")});
  s.Show("instance_number", {N(2)});
  s.Set("s", "flexpanel_node_get_struct", {V("n")});
  s.Set("els", "struct_get", {V("s"), T("layerElements")});
  s.Set("e1", "array_get", {V("els"), N(1)});
  s.Show("struct_get", {V("e1"), T("elementOrder")});
  s.Do(then, args);
  return s.Code();
}

TEST(UIRoomsGame, UILayersAreKeptAcrossRoomsAndRebuiltOnRestart) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UIRooms";
  kvb::SpriteRecord sprite;
  sprite.name = "spr";
  b.sprites = {sprite};
  kvb::ObjectRecord first, second, element;
  first.name = "probe_first";
  first.events = {{0, 0, b.AddCode("kvl_Object_probe_first_Create_0", ProbeCode("room_goto", {N(1)}))}};
  second.name = "probe_second";
  second.events = {{0, 0, b.AddCode("kvl_Object_probe_second_Create_0", ProbeCode("game_restart", {}))}};
  element.name = "on_ui";
  b.objects = {first, second, element};
  for (int r = 0; r < 2; ++r) {
    kvb::RoomInstance placed;
    placed.object = r;
    placed.id = 100001 + r;
    kvb::RoomRecord room;
    room.name = r == 0 ? "rm_first" : "rm_second";
    room.instances = {placed};
    b.rooms.push_back(room);
  }
  b.header.roomOrder = {0, 1};
  b.header.lastInstanceId = 100002;

  kvb::UINodeRecord inst;
  inst.type = 3;
  inst.instance.objectIndex = 2;
  kvb::UINodeRecord spriteEl;
  spriteEl.type = 5;
  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = 1;
  layer.children = {kvb::UINodeRecord{}, inst, spriteEl};  // a flex node, then the two elements
  b.uiLayers = {layer};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 9);
  const std::vector<std::string> lines = Lines(out);
  const std::vector<std::string> report = {"probe", "1", "1", "1", "20"};
  int reports = 0;
  for (auto it = std::find(lines.begin(), lines.end(), "probe"); it != lines.end();
       it = std::find(it + 1, lines.end(), "probe")) {
    ASSERT_GE(lines.end() - it, 5) << out;
    EXPECT_EQ(std::vector<std::string>(it, it + 5), report) << out;
    ++reports;
  }
  // At least: the first room, the second, and the first again after the restart.
  EXPECT_GE(reports, 3) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

}  // namespace
