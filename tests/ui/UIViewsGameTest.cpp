// View UI layers are laid out with every view drawn, GUI UI layers once in the GUI pass: a room
// with one visible view, and the same room with two, each holding a UI layer whose leaf counts
// its measurements in a script measure function. Every layout measures the leaf (leaves are
// marked dirty), so the count a frame adds with two views is twice the count it adds with one for
// a view layer, and the same for a GUI layer.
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

// The counts shown by the Step event, frame by frame.
std::vector<double> Counts(int views, uint32_t layerType = 2) {
  Script create;
  create.Set("n", "layer_get_flexpanel_node", {T("ui")});
  create.Set("leaf", "flexpanel_node_get_child", {V("n"), T("leaf")});
  std::string createCode = create.Code();
  createCode.resize(createCode.size() - 5);  // "exit\n"
  createCode += "push.i 0\nconv.i.v\npop.v.v global.c\n"
                "pushref count\npush.v global.leaf\ncall.i flexpanel_node_set_measure_function 2\npopz.v\nexit\n";
  Script step;
  step.ShowVar("c");

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UIViews";
  b.AddScriptSource("count",
                    "push.v global.c\npush.i 1\nconv.i.v\nadd.v.v\npop.v.v global.c\npush.i 0\nconv.i.v\nret.v\n",
                    {.args = 4});
  kvb::ObjectRecord probe;
  probe.name = "probe";
  probe.events = {{0, 0, b.AddCode("kvl_Object_probe_Create_0", createCode)},
                  {3, 0, b.AddCode("kvl_Object_probe_Step_0", step.Code())}};
  b.objects = {probe};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.flags |= 1;  // views on
  for (int v = 0; v < 2; ++v) {
    kvb::RoomView view;
    view.visible = v < views;
    view.width = view.portWidth = 320;
    view.height = view.portHeight = 240;
    view.portX = 320 * v;
    room.views.push_back(view);
  }
  kvb::UINodeRecord leaf;
  leaf.flex.name = "leaf";
  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = layerType;
  layer.children = {leaf};
  b.uiLayers = {layer};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = RunBundle(bundle, data, 6);
  std::vector<double> counts;
  for (const std::string& line : Lines(out)) {
    char* end = nullptr;
    const double d = std::strtod(line.c_str(), &end);
    if (!line.empty() && end && *end == 0) counts.push_back(d);
  }
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  return counts;
}

TEST(UIViewsGame, AViewLayerIsLaidOutOnceForEveryVisibleView) {
  const std::vector<double> one = Counts(1), two = Counts(2);
  ASSERT_GE(one.size(), 4u);
  ASSERT_GE(two.size(), 4u);
  // The count one frame adds: from one Step to the next, a whole frame's draw lies between.
  const double perFrameOne = one[3] - one[2], perFrameTwo = two[3] - two[2];
  EXPECT_GT(perFrameOne, 0);
  EXPECT_EQ(perFrameTwo, 2 * perFrameOne);
}

TEST(UIViewsGame, AGuiLayerIsLaidOutOnceAFrameWhateverTheViews) {
  const std::vector<double> one = Counts(1, 1), two = Counts(2, 1);
  ASSERT_GE(one.size(), 4u);
  ASSERT_GE(two.size(), 4u);
  EXPECT_GT(one[3] - one[2], 0);
  EXPECT_EQ(two[3] - two[2], one[3] - one[2]);
}

}  // namespace
