// Layers in the runner executable: a builder-made game whose one instance sits on the file's
// instance layer, shows its layer, moves to another depth and shows what it is on the next frame.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string ShowVariable(const std::string& variable) {
  return "push.v self." + variable + "\ncall.i show_debug_message 1\npopz.v\n";
}

TEST(LayerRunner, AnInstanceLeavesItsFileLayerForADynamicLayerWhenItsDepthChanges) {
  TempFolder bundle, data;
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Layers";
  kvb::ObjectRecord watch;
  watch.name = "watch";
  const int create = b.AddCode("kvl_Object_watch_Create_0", ShowVariable("layer") + ShowVariable("depth") +
                                                                 "push.d 40\nconv.d.v\npop.v.v self.depth\nexit\n");
  const int step = b.AddCode("kvl_Object_watch_Step_0", ShowVariable("layer") + ShowVariable("depth") + "exit\n");
  watch.events = {{0, 0, create}, {3, 0, step}};
  b.objects = {watch};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance placed;
  placed.id = 100001;
  room.instances = {placed};
  kvb::RoomLayer instances;
  instances.name = "Instances";
  instances.id = 3;
  instances.depth = 100;
  instances.instances = {100001};
  kvb::RoomLayer backdrop;
  backdrop.name = "Backdrop";
  backdrop.id = 7;
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 200;
  room.layers = {instances, backdrop};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 2);
  std::vector<std::string> shown;
  for (const std::string& line : Lines(out))
    if (line.rfind("ref layer", 0) == 0 || (!line.empty() && isdigit(static_cast<unsigned char>(line[0]))))
      shown.push_back(line);
  // Create: the file's layer 3 at its depth. Two steps later the instance is on the layer made
  // for depth 40 (its id is one past the file's largest, 7), which scripts see as no layer: the
  // room made it for a bare depth.
  EXPECT_EQ(shown, (std::vector<std::string>{"ref layer 3", "100", "ref layer -1", "40", "ref layer -1", "40"}))
      << out;
}

}  // namespace
