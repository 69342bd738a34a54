// The UI layers' hot paths against baselines in the same run:
// - laying out a GUI UI layer of 200 flex nodes below its root (20 columns of 9 leaves) holding
//   400 sprite elements (two per node), as the room draw does every frame, against
//   YGNodeCalculateLayout alone on the same tree with its leaves marked dirty;
// - flexpanel_node_get_struct of a tree of 1,000 nodes against json-c printing the same tree.
#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "kvb/GameBuilder.h"
#include "kvb/UILayers.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "ui/FlexPanel.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Two pairs of benchmarks share one World, which builds a game with a single UI layer and is made
// on first use. The layout pair works on that layer's own flex tree: one side runs the layer's
// full layout, the other dirties the leaves and calls Yoga directly. The struct pair builds a
// separate tree of named nodes; one side converts it to script values and collects them, the other
// prints a json-c copy made before the loop. Both sides of a pair report the same item count, so
// their rates can be compared.
constexpr int kColumns = 20, kLeaves = 9, kTreeNodes = 1000;

// Varies the placement by index so that the layout meets a mix of cases: k = 6 gives anchor 6,
// stretched in width and keeping its aspect, while k = 7 gives anchor 7 with neither.
kvb::UINodeRecord Sprite(int k) {
  kvb::UINodeRecord s;
  s.type = 5;
  s.sprite.index = 0;
  s.sprite.flex.anchor = k % 9;
  s.sprite.flex.stretchWidth = k % 3 == 0;
  s.sprite.flex.keepAspect = k % 2 == 0;
  return s;
}

// A game with a 32 x 16 sprite and one GUI UI layer, an empty room current, its room layer made.
struct World {
  World() {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    Run_InstallRoomState();
    Instance_InstallServices();
    Event_InstallServices();
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    kvb::SpriteRecord s;
    s.name = "spr";
    s.width = 32;
    s.height = 16;
    b.sprites = {s};
    kvb::UILayerRecord layer;
    layer.name = "ui";
    layer.layerType = 1;
    layer.style.flexDirection = 2;
    int k = 0;
    // Each column is one node plus 9 leaves, so 20 columns make 200 nodes. Each column takes 9 * 2
    // + 2 = 20 sprites, 400 in all, and k numbers them from 0 to 399. The item counts of the
    // layout benchmarks repeat that 400 by hand.
    for (int c = 0; c < kColumns; ++c) {
      kvb::UINodeRecord column;
      column.flex.grow = 1;
      column.flex.style.padding[0] = {2, 1};
      for (int l = 0; l < kLeaves; ++l) {
        kvb::UINodeRecord leaf;
        leaf.flex.grow = 1;
        leaf.flex.margin[2] = {1, 1};
        leaf.children = {Sprite(k), Sprite(k + 1)};
        k += 2;
        column.children.push_back(leaf);
      }
      column.children.push_back(Sprite(k++));
      column.children.push_back(Sprite(k++));
      layer.children.push_back(column);
    }
    b.uiLayers = {layer};
    const std::vector<uint8_t> image = b.Build();
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    // The engine is given its own copy, because the image vector is destroyed when this
    // constructor returns.
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) abort();
    Object_BuildEventLists();
    Room_StartEmpty(0);
    CLayerManager::InitPools();
    // Makes the room layer that the check below demands; it needs the loaded game, the current
    // room and the layer pools set up above.
    UILayer_CreateRoomLayers();
    layerObject = UILayer_At(0);
    if (!layerObject || !layerObject->m_pRoomLayer) abort();
  }
  CUILayer* layerObject = nullptr;
};

World& TheWorld() {
  static World world;
  return world;
}

const float kRect[4] = {0, 0, 1280, 720};

void BM_UILayerLayout(benchmark::State& state) {
  CUILayer* layer = TheWorld().layerObject;
  for (auto _ : state) layer->Layout(kRect, 4);
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_UILayerLayout)->Unit(benchmark::kMicrosecond);

// Yoga reuses cached results for clean nodes, so without this a repeated calculation would do
// almost nothing. Dirtying a leaf also dirties its ancestors, which is why only childless nodes
// are marked. Yoga accepts the call only on leaves that have a measure function, so a layer must
// have been laid out once before.
void MarkLeavesDirty(YGNodeRef n) {
  const size_t count = YGNodeGetChildCount(n);
  if (count == 0) {
    YGNodeMarkDirty(n);
    return;
  }
  for (size_t i = 0; i < count; ++i) MarkLeavesDirty(YGNodeGetChild(n, i));
}

void BM_YogaCalculateLayoutAlone(benchmark::State& state) {
  CUILayer* layer = TheWorld().layerObject;
  layer->Layout(kRect, 4);  // leaves carry their measure function from here on
  for (auto _ : state) {
    // The walk that marks the leaves is part of the measured time, as it has to be repeated before
    // each calculation.
    MarkLeavesDirty(layer->m_pFlexNode);
    YGNodeCalculateLayout(layer->m_pFlexNode, kRect[2], kRect[3], YGDirectionLTR);
  }
  state.SetItemsProcessed(state.iterations() * 400);
}
BENCHMARK(BM_YogaCalculateLayoutAlone)->Unit(benchmark::kMicrosecond);

// A tree of kTreeNodes nodes, ten children a node, breadth first, each named and sized.
YGNodeRef BuildTree() {
  // Called only for its side effect: the engine's memory and VM must be set up before nodes are
  // created.
  TheWorld();
  std::vector<YGNodeRef> all{FlexPanel_CreateNode(nullptr)};
  // The vector doubles as the queue: node p receives nodes 10p + 1 to 10p + 10, so node 0 gets 1
  // to 10 and node 1 gets 11 to 20. The inner size test stops the last parent, node 99, at nine
  // children, 991 to 999.
  for (size_t parent = 0; all.size() < size_t(kTreeNodes); ++parent)
    for (int k = 0; k < 10 && all.size() < size_t(kTreeNodes); ++k) {
      YGNodeRef n = FlexPanel_CreateNode(nullptr);
      YGNodeInsertChild(all[parent], n, YGNodeGetChildCount(all[parent]));
      all.push_back(n);
    }
  for (size_t i = 0; i < all.size(); ++i) {
    FlexPanel_SetNodeName(all[i], ("node" + std::to_string(i)).c_str());
    YGNodeStyleSetWidth(all[i], float(i % 50));
    YGNodeStyleSetFlexGrow(all[i], 1);
    YGNodeStyleSetFlexDirection(all[i], YGFlexDirectionRow);
  }
  return all[0];
}

// Recurses through the children and returns an object owned by the caller. Adding a value to an
// object or array passes its ownership on, so releasing the root frees the whole tree.
json_object* ToJson(YGNodeRef n) {
  json_object* o = json_object_new_object();
  json_object_object_add(o, "name", json_object_new_string(FlexPanel_Context(n)->name));
  json_object_object_add(o, "flexGrow", json_object_new_double(YGNodeStyleGetFlexGrow(n)));
  // A constant is enough because BuildTree sets the row direction on each node; it would be wrong
  // for other trees.
  json_object_object_add(o, "flexDirection", json_object_new_string("row"));
  json_object_object_add(o, "width", json_object_new_double(YGNodeStyleGetWidth(n).value));
  const size_t count = YGNodeGetChildCount(n);
  // Leaves get no "nodes" key at all, not an empty array.
  if (count) {
    json_object* a = json_object_new_array();
    for (size_t i = 0; i < count; ++i) json_object_array_add(a, ToJson(YGNodeGetChild(n, i)));
    json_object_object_add(o, "nodes", a);
  }
  return o;
}

void BM_NodeGetStruct(benchmark::State& state) {
  YGNodeRef root = BuildTree();
  for (auto _ : state) {
    RValue out = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    FlexPanel_NodeToStruct(root, &out);
    benchmark::DoNotOptimize(out.pObj);
    // The result is dropped before the collector runs; the other way round, out would still refer
    // to the struct during the collection. Both steps count towards the measured time.
    RValue_SetUndefined(&out);
    GC_Collect(0);
  }
  state.SetItemsProcessed(state.iterations() * kTreeNodes);
}
BENCHMARK(BM_NodeGetStruct)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_JsonCPrintTree(benchmark::State& state) {
  YGNodeRef root = BuildTree();
  json_object* tree = ToJson(root);
  // The string belongs to the json object, so the loop has nothing to free. Only the printing is
  // timed, as the copy was built beforehand.
  for (auto _ : state) benchmark::DoNotOptimize(json_object_to_json_string_ext(tree, JSON_C_TO_STRING_PLAIN));
  json_object_put(tree);
  state.SetItemsProcessed(state.iterations() * kTreeNodes);
}
BENCHMARK(BM_JsonCPrintTree)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
