// Sequence elements of a GUI UI layer in the runner executable: the data file's sequence table
// gives a 48 x 24 sequence, and the layer's flex nodes take their size from it. A node with the
// plain sequence measures 48 x 24; a node 90 wide whose sequence stretches its width and keeps
// its aspect measures 90 x 45. The instance's Create event prints both layouts and the element's
// struct form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Sequences.h"
#include "kvb/UILayers.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

TEST(UISequenceGame, FlexNodesTakeTheirSizeFromTheirSequences) {
  TempFolder bundle, data;

  Script create;
  create.Set("n", "layer_get_flexpanel_node", {T("ui")});
  for (const char* name : {"plain", "kept"}) {
    create.Set("c", "flexpanel_node_get_child", {V("n"), T(name)});
    create.Set("p", "flexpanel_node_layout_get_position", {V("c"), N(0)});
    for (const char* k : {"left", "top", "width", "height"}) create.Show("struct_get", {V("p"), T(k)});
  }
  create.Set("c", "flexpanel_node_get_child", {V("n"), T("plain")});
  create.Set("s", "flexpanel_node_get_struct", {V("c")});
  create.Set("els", "struct_get", {V("s"), T("layerElements")});
  create.Set("e0", "array_get", {V("els"), N(0)});
  create.Show("struct_get", {V("e0"), T("type")});
  create.Show("struct_get", {V("e0"), T("sequenceHeadPosition")});
  create.Show("struct_get", {V("e0"), T("flexAnchor")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "UISequences";
  b.header.windowWidth = 200;
  b.header.windowHeight = 120;
  kvb::SequenceRecord seq{.name = "seq_banner"};
  seq.width = 48;
  seq.height = 24;
  b.sequences = {seq};
  kvb::ObjectRecord reader;
  reader.name = "reader";
  reader.events = {{0, 0, b.AddCode("kvl_Object_reader_Create_0", create.Code())}};
  b.objects = {reader};
  kvb::RoomRecord& room = StartRoomWithOne(b, "main");
  room.width = 200;
  room.height = 120;

  kvb::UINodeRecord plainSeq;
  plainSeq.type = 4;
  plainSeq.sprite.index = 0;
  plainSeq.sprite.headOrImage = 3;
  plainSeq.sprite.flex.anchor = 4;  // MiddleCentre
  kvb::UINodeRecord plain;
  plain.flex.name = "plain";
  plain.children = {plainSeq};

  kvb::UINodeRecord keptSeq = plainSeq;
  keptSeq.sprite.flex.stretchWidth = true;
  keptSeq.sprite.flex.keepAspect = true;
  kvb::UINodeRecord kept;
  kept.flex.name = "kept";
  kept.flex.width = {90, 1};
  kept.children = {keptSeq};

  kvb::UILayerRecord layer;
  layer.name = "ui";
  layer.layerType = 1;
  layer.style.flexDirection = 2;  // row
  layer.style.padding[0] = layer.style.padding[2] = {10, 1};  // left, top
  layer.style.rowGap = layer.style.columnGap = 5;
  layer.style.alignItems = 1;  // flex-start
  layer.children = {plain, kept};
  b.uiLayers = {layer};
  b.WriteBundle(bundle.Path());

  const std::string out = RunBundle(bundle, data, 3);
  const std::vector<std::string> lines = Lines(out);
  // "plain" at (10, 10), 48 x 24; "kept" after it and the gap at (63, 10), 90 x 90 / 2.
  const std::vector<std::string> expected = {"10", "10", "48", "24", "63", "10", "90", "45",
                                             "Sequence", "3", "MiddleCentre"};
  EXPECT_NE(std::search(lines.begin(), lines.end(), expected.begin(), expected.end()), lines.end()) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

}  // namespace
