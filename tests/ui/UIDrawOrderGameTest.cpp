// The drawing order of a UI node's children in the runner executable. The chunk numbers a layer's
// elements 10, 20, 30 ... in reading order, a UI layer keeps its elements with the larger order
// first, and a layer draws its list from the front: the last child is drawn first and the first
// child last, on top, as in the editor's list where the top entry is in front. Each child here is
// an instance whose Draw event names it, in a GUI layer and in a view layer, children of the root
// and of a flex node.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/UILayers.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// The first `n` lines that begin with "draw ".
std::vector<std::string> FirstDraws(const std::string& output, size_t n) {
  std::vector<std::string> draws;
  for (const std::string& line : Lines(output))
    if (line.rfind("draw ", 0) == 0 && draws.size() < n) draws.push_back(line);
  return draws;
}

std::string RunThreeChildren(uint32_t layerType, bool inAFlexNode) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UIDrawOrder";
  std::vector<kvb::UINodeRecord> children;
  for (const char* name : {"first", "second", "third"}) {
    kvb::ObjectRecord o;
    o.name = std::string("ui_") + name;
    o.events = {{8, 0,
                 b.AddCode("kvl_Object_ui_" + std::string(name) + "_Draw_0",
                           std::string("push.s \"draw ") + name + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n")}};
    b.objects.push_back(o);
    kvb::UINodeRecord element;
    element.type = 3;
    element.instance.objectIndex = int32_t(b.objects.size() - 1);
    children.push_back(element);
  }
  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = layerType;
  if (inAFlexNode) {
    kvb::UINodeRecord node;
    node.children = children;
    layer.children = {node};
  } else {
    layer.children = children;
  }
  b.uiLayers = {layer};
  kvb::RoomRecord room;
  room.name = "rm_ui";
  b.rooms = {room};
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  return RunBundle(bundle, data, 2);
}

TEST(UIDrawOrderGame, TheFirstChildIsDrawnLastOnTop) {
  const struct {
    uint32_t layerType;
    bool inAFlexNode;
  } kCases[] = {{1, false}, {1, true}, {2, false}, {2, true}};
  const std::vector<std::string> want = {"draw third", "draw second", "draw first"};
  for (const auto& c : kCases) {
    const std::string out = RunThreeChildren(c.layerType, c.inAFlexNode);
    EXPECT_EQ(FirstDraws(out, 3), want) << "layer type " << c.layerType << (c.inAFlexNode ? ", in a flex node\n" : "\n")
                                        << out;
  }
}

}  // namespace
