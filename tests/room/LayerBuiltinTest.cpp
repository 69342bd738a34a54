// The layer, element, tilemap and legacy tile built-ins called through the built-in table in a
// loaded game: presets, defaults, messages, and the cases where a family behaves unlike another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LayerWorld.h"
#include "assets/Sprite.h"
#include "foundation/values/ArrayRef.h"
#include "kvb/Backgrounds.h"
#include "room/LayerBuiltins.h"
#include "room/LayerPools.h"
#include "room/Tilemap.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "support/BuiltinCall.h"

namespace {

// Loads a small built game, calls the built-ins by name through the function table, and checks
// their results, raised messages, log lines and the layer records behind them. A call takes
// freshly made argument values, frees them once it returns, and parks its result in a list that
// teardown empties, so a string or array stays readable until the test ends. Reference results are
// split into a type in the high word and a signed index in the low word. The tilemap tests build
// on the same fixture and add one layer with a 5 by 3 map.
RValue N(double v) { return {{.val = v}, 0, VALUE_REAL}; }
// The value starts out as undefined so that RValue_SetString is handed an initialised slot. The
// string then belongs to the value, and Call lets go of it with the other arguments.
RValue S(const char* text) {
  RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, text);
  return v;
}

// Pins the id counters and the game's contents, so the tests can name exact ids: file layer 40,
// first run-time layer 41, sprites 0 and 1, tileset 0.
class LayerBuiltins : public LayerWorld {
 protected:
  // Indices into b.objects, so they must follow the order in which SetUp lists the two objects.
  static constexpr int32_t kParent = 0, kChild = 1;

  // The built-ins are installed before any call by name, and the counters are set around the load
  // because they are globals that earlier tests have moved.
  void SetUp() override {
    LayerWorld::SetUp();
    Function_Layers_Install();
    kvb::GameBuilder b;
    // Four page entries give the sprite four frames, which the wrapping tests rely on. Its size is
    // left at the default 16 by 16.
    kvb::SpriteRecord four;
    four.name = "sprFour";
    four.pages = {-1, -1, -1, -1};
    // Differs from the first sprite in name and width alone. The 32 pixel width is what makes it
    // unfit as a collision mask for 16 by 16 tiles.
    kvb::SpriteRecord other = four;
    other.name = "sprOther";
    other.width = 32;
    b.sprites = {four, other};
    // Ten tiles with ids 0 to 9, cut from sprite 0: index 9 is the last valid one and index 10 the
    // first that is refused.
    kvb::BackgroundRecord ten;
    ten.name = "ten";
    ten.tileCount = 10;
    ten.tilesetSprite = 0;
    for (uint32_t t = 0; t < 10; ++t) ten.tileIds.push_back(t);
    b.backgrounds = {ten};
    // The second argument is the parent's index, so Child descends from object 0.
    kvb::ObjectRecord parent = Object("Parent"), child = Object("Child", 0);
    b.objects = {parent, child};
    kvb::RoomRecord room = Room("rm");
    kvb::RoomLayer l;
    l.name = "FileLayer";
    l.id = 40;
    room.layers = {l};
    b.rooms = {room};
    b.header.lastInstanceId = 100000;
    // Cleared before the load, so the largest file id comes from this game's layer 40 and not from
    // a game loaded by an earlier test.
    CLayerManager::s_MaxFileLayerId = 0;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
    // Reset after the load so that the next run-time id is worked out from the file's largest id:
    // 40 gives 41.
    CLayerManager::s_LastLayerId = 0;
  }
  // Kept results are released while the world they may refer to still stands. The forced draw
  // depth is a global, so it is put back by hand or it would leak into the next test.
  void TearDown() override {
    for (RValue& v : m_Keep) RValue_SetUndefined(&v);
    g_ForceDrawDepth = false;
    g_ForcedDrawDepth = 0;
    LayerWorld::TearDown();
  }

  // The returned value and the one in m_Keep share the same string or array. Teardown releases it
  // through m_Keep, so a test must not free what it gets here.
  RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue r;
    CallBuiltin(name, args, r);
    for (RValue& a : args) RValue_SetUndefined(&a);
    m_Keep.push_back(r);
    return r;
  }
  // Folds numbers, booleans and references into one double. For a reference the low 32 bits are
  // read as signed, so a reference to nothing compares equal to -1. Results of other kinds need
  // Call.
  double Num(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_Kind(&r) == VALUE_REF ? double(int32_t(r.v64)) : r.val;
  }
  // The index of a reference result and its type.
  std::pair<uint32_t, int32_t> RefOf(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF) << name;
    // The value is made unsigned before the shift, so no sign bits are pulled into the type. The
    // cast to int32_t keeps the low word, where an index of -1 is all ones.
    return {uint32_t(uint64_t(r.v64) >> 32), int32_t(r.v64)};
  }
  // Returns the whole message, so the comparisons also fix whether a built-in ends its message
  // with a newline; the families differ in that.
  std::string Raised(const char* name, std::vector<RValue> args) {
    return RaisedBy([&] { Call(name, std::move(args)); });
  }
  // Takes the name first for the tests' convenience, while the built-in wants the depth first. The
  // id comes back without its reference type.
  int32_t NewLayer(const char* name, int32_t depth = 0) {
    return RefOf("layer_create", {N(depth), S(name)}).second;
  }

  // Owns the results until teardown. Right after a call, back() is that call's result, which is
  // how tests check its kind after reading only the number.
  std::vector<RValue> m_Keep;
};

// Looks the names up and requires rising table indices, so a family that is moved or registered in
// another order fails here.
TEST_F(LayerBuiltins, TheTableHoldsTheFamiliesInOrder) {
  const char* order[] = {"layer_get_id",           "layer_get_type",        "layer_background_get_id",
                         "layer_background_get_speed", "layer_sprite_get_id", "layer_sprite_get_y",
                         "instance_activate_layer", "instance_deactivate_layer", "layer_tilemap_get_id",
                         "tilemap_set_at_pixel",   "tileset_get_texture",   "tileset_get_uvs",
                         "tileset_get_name",       "tileset_get_info",      "tilemap_get_tileset",
                         "tile_get_rotate",        "layer_tile_exists",     "layer_instance_get_instance"};
  int32_t last = -1;
  for (const char* name : order) {
    int32_t index = -1;
    // Stops the test when a name is missing, since the index would stay -1 and the order checks
    // after it would mislead.
    ASSERT_TRUE(Function_Find(name, &index)) << name;
    EXPECT_GT(index, last) << name;
    last = index;
  }
  int32_t first = -1, end = -1;
  Function_Find("layer_get_id", &first);
  Function_Find("layer_instance_get_instance", &end);
  // Both ends count, hence the added one: 161 entries lie between the first and the last layer
  // built-in.
  EXPECT_EQ(end - first + 1, 161);
  int32_t sprite = -1, change = -1;
  Function_Find("layer_background_sprite", &sprite);
  Function_Find("layer_background_change", &change);
  // Two names share one routine. That is why a wrong call to layer_background_change reports
  // layer_background_sprite in its message.
  EXPECT_EQ(g_pBuiltinFunctions[sprite].routine, g_pBuiltinFunctions[change].routine);
}

TEST_F(LayerBuiltins, LayerCreateTakesIdsAboveTheFileAndNamesTheLayerInHex) {
  EXPECT_EQ(RefOf("layer_create", {N(100)}), std::make_pair(uint32_t(REFID_LAYER), 41));
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, 41);
  ASSERT_NE(layer, nullptr);
  // An unnamed layer is called after its id in hexadecimal: 41 is 2 * 16 + 9, which is written 29.
  EXPECT_STREQ(layer->m_pName, "_layer_29");
  EXPECT_EQ(layer->m_Depth, 100);
  // The name alone decides the kind here, as no other argument differs: this one becomes a UI
  // layer drawn with the views, and the one with "_gui_gui_layer" becomes a GUI layer.
  const int32_t gui = NewLayer("my_gui_layer");
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, gui)->m_Kind, LAYER_KIND_UI_VIEWS);
  EXPECT_EQ(CLayerManager::GetLayerFromID(Run_Room, NewLayer("a_gui_gui_layer"))->m_Kind, LAYER_KIND_UI_GUI);
  EXPECT_EQ(Raised("layer_depth", {N(gui), N(0)}), "Can't set depth on a UI layer") << "even when unchanged";
  EXPECT_EQ(Raised("layer_create", {}), "layer_create() - must have at least 1 argument");
}

TEST_F(LayerBuiltins, FindingLayersByNameAndDepth) {
  const int32_t bg = NewLayer("Background", 5);
  EXPECT_EQ(RefOf("layer_get_id", {S("BACKGROUND")}).second, bg);
  EXPECT_EQ(RefOf("layer_get_id", {S("nothing")}), std::make_pair(uint32_t(REFID_LAYER), -1));
  // A dynamic layer is there at depth 77 but is not reported to scripts. The answer is still an
  // array, holding one reference of -1, so its length cannot be used to tell that nothing was
  // found.
  CLayerManager::AddDynamicLayer(Run_Room, 77);
  const RValue at = Call("layer_get_id_at_depth", {N(77)});
  ASSERT_EQ(RValue_Kind(&at), VALUE_ARRAY);
  ASSERT_EQ(ArrayRef_Length(at.pArray), 1);
  EXPECT_EQ(int32_t(ArrayRef_Item(at.pArray, 0)->v64), -1);
  EXPECT_EQ(Num("layer_get_depth", {N(bg)}), 5);
  LogCapture log;
  // An unknown layer gives -1 and a log line, whereas a wrong number of arguments ends the call
  // with an error.
  EXPECT_EQ(Num("layer_get_depth", {N(999)}), -1);
  EXPECT_TRUE(log.Contains("layer_get_depth() - layer not found in current room\n"));
  EXPECT_EQ(Raised("layer_get_id", {N(1), N(2)}), "layer_get_id() - takes a single argument");
  EXPECT_EQ(Raised("layer_get_all", {N(1)}), "layer_get_all() - doesn't take any arguments");
}

TEST_F(LayerBuiltins, InstancesOnLayers) {
  const int32_t id = NewLayer("Inst");
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, id);
  CInstance* a = At(0, kChild);
  CInstance* b = At(0, kChild);
  CInstance* c = At(0, kChild);
  // Moves the instances from the layer they were created on to the named one, so all three are
  // listed there together.
  for (CInstance* i : {a, b, c}) Call("layer_add_instance", {N(id), N(i->m_ID)});
  EXPECT_EQ(Call("layer_has_instance", {N(id), N(kParent)}).val, 1) << "a child's instance counts for its parent";
  EXPECT_EQ(RValue_Kind(&m_Keep.back()), VALUE_BOOL);
  // Deactivate A and B (C sits at the end once deactivated) and bring them back.
  c->SetDeactivated(true);
  // Moves the element to the end of the layer's list at once, as the activation pass would do
  // later. The activation walk below therefore has to reach the far end of the list.
  CLayerManager::RepositionInstanceElement(Run_Room, c);
  Call("instance_deactivate_layer", {N(id)});
  EXPECT_TRUE(a->m_InstanceFlags & IFLAG_DEACTIVATED);
  EXPECT_TRUE(b->m_InstanceFlags & IFLAG_DEACTIVATED);
  // Emptied so that the count after the next call covers the activations alone: three, one for
  // each instance on the layer.
  g_ActivationChanges.clear();
  Call("instance_activate_layer", {N(id)});
  EXPECT_EQ(g_ActivationChanges.size(), 3u);
  EXPECT_FALSE(c->m_InstanceFlags & IFLAG_DEACTIVATED);
  // A destroyed instance is left out of the element listing.
  a->m_InstanceFlags |= IFLAG_MARKED;
  const RValue all = Call("layer_get_all_elements", {N(id)});
  EXPECT_EQ(ArrayRef_Length(all.pArray), 2);
  // The marked instance is skipped by the listing but its element is still linked, so the layer
  // counts three where the script sees two.
  EXPECT_EQ(layer->m_Elements.count, 3);
  a->m_InstanceFlags &= ~uint32_t(IFLAG_MARKED);
}

TEST_F(LayerBuiltins, TheTargetRoomTakesChangesToAnUnvisitedTemplate) {
  Call("layer_set_target_room", {N(0)});
  EXPECT_EQ(Num("layer_get_target_room"), 0);
  // The target room also governs the lookup by name. The lower-case name finds "FileLayer", id 40,
  // in room 0 and not in the running room.
  const double spr = Num("layer_sprite_create", {S("filelayer"), N(1), N(2), N(0)});
  CLayer* layer = CLayerManager::GetLayerFromID(Room_Get(0), 40);
  ASSERT_NE(layer, nullptr);
  ASSERT_EQ(layer->m_Elements.count, 1);
  EXPECT_EQ(layer->m_Elements.first->m_ID, int32_t(spr));
  EXPECT_FALSE(layer->m_Elements.first->m_Live) << "a template's elements are not started";
  Call("layer_sprite_destroy", {N(spr)});
  EXPECT_EQ(layer->m_Elements.count, 0) << "another room's element goes at once";
  Call("layer_reset_target_room");
  // -1 means that no target is set and calls go to the running room again.
  EXPECT_EQ(Num("layer_get_target_room"), -1);
}

TEST_F(LayerBuiltins, ForcedDepthIsClampedAndADestroyedElementShowsItsMark) {
  Call("layer_force_draw_depth", {N(1), N(20000)});
  // The depth asked for was 20000, and what is stored is the upper limit of 16000.
  EXPECT_EQ(Num("layer_get_forced_depth"), 16000);
  EXPECT_EQ(Num("layer_is_draw_depth_forced"), 1);
  const int32_t layer = NewLayer("L");
  const double bg = Num("layer_background_create", {N(layer), N(0)});
  Call("layer_background_destroy", {N(bg)});
  // Destroying only marks the element until the flush. The mark 0x10000 is added to the kind, so a
  // background of kind 1 reads 65536 + 1 = 65537.
  EXPECT_EQ(Num("layer_get_element_type", {N(bg)}), 65537);
  Run_FlushInstanceChanges();
  LogCapture log;
  EXPECT_EQ(Num("layer_get_element_type", {N(bg)}), -1);
  EXPECT_TRUE(log.Contains("layer_get_element_type() - can't find specified element\n"));
}

TEST_F(LayerBuiltins, BackgroundGettersHaveTheirOwnDefaults) {
  // Id 12345 names no element, so these are the answers for a missing one. They must stay as they
  // are per getter: a missing background counts as visible, a missing legacy tile does not.
  const std::pair<const char*, double> defaults[] = {
      {"layer_background_get_visible", 1}, {"layer_background_get_xscale", 1}, {"layer_background_get_alpha", 0},
      {"layer_background_get_index", -1},  {"layer_background_get_speed", 0},  {"layer_background_get_blend", 0},
      {"layer_background_get_htiled", 0},  {"layer_sprite_get_xscale", 1},     {"layer_sprite_get_index", -1},
      {"layer_sprite_get_sprite", -1},     {"layer_tile_get_visible", 0},      {"layer_tile_get_yscale", 1},
      {"layer_tile_get_sprite", -1},       {"layer_tile_get_alpha", 0},
  };
  for (const auto& [name, value] : defaults) EXPECT_EQ(Num(name, {N(12345)}), value) << name;
  EXPECT_EQ(RefOf("layer_background_get_sprite", {N(12345)}), std::make_pair(uint32_t(REFID_SPRITE), -1));
  // With no such tile the result is a plain -1 instead of the four-entry array, so a caller has to
  // look at the kind before indexing.
  const RValue region = Call("layer_tile_get_region", {N(12345)});
  EXPECT_EQ(RValue_Kind(&region), VALUE_REAL);
  EXPECT_EQ(region.val, -1);
  EXPECT_EQ(Raised("layer_background_change", {N(1)}), "layer_background_sprite() - wrong number of arguments");
  // The quotation marks are part of the message for this family, unlike the ones around it.
  EXPECT_EQ(Raised("layer_tile_get_visible", {}), "\"layer_tile_get_visible\"() - wrong number of arguments");
  EXPECT_EQ(Raised("layer_tile_change", {N(1)}), "\"layer_tile_change\"() - wrong number of arguments");
  EXPECT_EQ(Raised("layer_tile_exists", {N(1), N(2), N(3)}), "layer_tile_exists() - takes one or two parameters");
}

TEST_F(LayerBuiltins, BackgroundAndSpriteElements) {
  const int32_t layer = NewLayer("Sky");
  const double bg = Num("layer_background_create", {N(layer), N(0)});
  EXPECT_EQ(RefOf("layer_background_get_sprite", {N(bg)}), std::make_pair(uint32_t(REFID_SPRITE), 0));
  // The default blend has all 32 bits set and is read back unsigned, so it is 4294967295 and not
  // -1.
  EXPECT_EQ(Num("layer_background_get_blend", {N(bg)}), 4294967295.0);
  // The index wraps over the sprite's four frames and keeps its fraction: 7.5 - 4 = 3.5, -1 + 4 =
  // 3, and 2 is already in range.
  const std::pair<double, double> index[] = {{7.5, 3.5}, {-1, 3}, {2, 2}};
  for (const auto& [in, out] : index) {
    Call("layer_background_index", {N(bg), N(in)});
    EXPECT_EQ(Num("layer_background_get_index", {N(bg)}), out) << in;
  }
  Call("layer_background_change", {N(bg), N(9)});  // no such sprite: no frames, stored as given
  Call("layer_background_index", {N(bg), N(7.5)});
  EXPECT_EQ(Num("layer_background_get_index", {N(bg)}), 7.5);
  Call("layer_background_visible", {N(bg), N(0.3)});
  EXPECT_EQ(Num("layer_background_get_visible", {N(bg)}), 0) << "0.3 is false for a background";
  // The element named like its layer is the layer's background; otherwise the last one listed
  // (new elements go in front, so the oldest).
  const double second = Num("layer_background_create", {N(layer), N(1)});
  // The second background was put in front, so the first is now last in the list and is the one
  // answered as long as neither name matches the layer's.
  EXPECT_EQ(Num("layer_background_get_id", {N(layer)}), bg);
  CLayerManager::GetElementFromID(Run_Room, int32_t(second))->m_pName = "SKY";
  EXPECT_EQ(Num("layer_background_get_id", {N(layer)}), second);
  // Sprite elements: only the first element of a name counts.
  const double spr = Num("layer_sprite_create", {N(layer), N(4), N(5), N(1)});
  CLayerManager::GetElementFromID(Run_Room, int32_t(spr))->m_pName = "hero";
  EXPECT_EQ(Num("layer_sprite_get_id", {N(layer), S("HERO")}), spr);
  const double front = Num("layer_background_create", {N(layer), N(0)});
  CLayerManager::GetElementFromID(Run_Room, int32_t(front))->m_pName = "hero";
  EXPECT_EQ(Num("layer_sprite_get_id", {N(layer), S("hero")}), -1) << "a background of that name in front hides it";
  // The setter itself returns 0 on success; the index it stored has to be read with the getter.
  EXPECT_EQ(Num("layer_sprite_index", {N(spr), N(2)}), 0);
  EXPECT_EQ(Num("layer_sprite_get_index", {N(spr)}), 2);
  // A sprite whose own sequence shows its frames through keyframes: the index wraps over the
  // keyframes and the head moves into the keyframe it falls in.
  CSprite* other = Sprite_Get(1);
  // The sprite's own sequence is released before it is replaced, and the new one is kept at once
  // so that the sprite holds a reference to it.
  Sequence_Release(other->sequence);
  other->sequence = new Sequence();
  Sequence_Keep(other->sequence);
  auto* track = new SequenceSpriteFramesTrack();
  // The last two numbers are the start and the length: the first keyframe covers 0 to 4, the
  // second 4 to 6.
  track->keyframes()->AddKeyframe(false, new SequenceChannelMap(), 0, 4);
  track->keyframes()->AddKeyframe(false, new SequenceChannelMap(), 4, 2);
  other->sequence->AddTrack(track);
  EXPECT_EQ(Num("layer_sprite_index", {N(spr), N(3.5)}), 0);
  auto* element = static_cast<CLayerSpriteElement*>(CLayerManager::GetElementFromID(Run_Room, int32_t(spr)));
  // Two keyframes, so 3.5 wraps to 1.5. That is halfway into keyframe 1, which starts at 4 and is
  // 2 long, and the head goes to 4 + 0.5 * 2 = 5.
  EXPECT_EQ(element->m_ImageIndex, 1.5f);
  EXPECT_EQ(element->m_HeadPosition, 5.0f);
  EXPECT_EQ(Num("layer_sprite_get_sprite", {N(spr)}), 1);
  EXPECT_EQ(Num("layer_sprite_get_x", {N(spr)}), 4);
  EXPECT_EQ(Raised("layer_sprite_create", {N(999), N(0), N(0), N(0)}),
            "layer_sprite_create() - could not find specified layer in current room\n");
  EXPECT_EQ(Raised("layer_background_create", {N(999), N(0)}),
            "layer_background_create() - could not find specified layer in current room");
}

TEST_F(LayerBuiltins, LegacyTilesAndInstanceElements) {
  const int32_t layer = NewLayer("Old");
  // After the layer come the position 1, 2, the tileset, and the region: left 3, top 4, width 5,
  // height 6.
  const double tile = Num("layer_tile_create", {N(layer), N(1), N(2), N(0), N(3), N(4), N(5), N(6)});
  const double spr = Num("layer_sprite_create", {N(layer), N(0), N(0), N(0)});
  EXPECT_EQ(Num("layer_tile_exists", {N(spr)}), 1) << "one argument: any element";
  // With a layer given, the element must also be a legacy tile. The sprite is on this very layer
  // and is still refused.
  EXPECT_EQ(Num("layer_tile_exists", {N(layer), N(spr)}), 0);
  EXPECT_EQ(Num("layer_tile_exists", {N(layer), N(tile)}), 1);
  // Hidden first, so that the following call with 0.3 has to turn it visible again for the check
  // to pass.
  Call("layer_tile_visible", {N(tile), N(0)});
  Call("layer_tile_visible", {N(tile), N(0.3)});
  EXPECT_EQ(Num("layer_tile_get_visible", {N(tile)}), 1) << "any non-zero value shows a tile";
  const RValue region = Call("layer_tile_get_region", {N(tile)});
  ASSERT_EQ(RValue_Kind(&region), VALUE_ARRAY);
  EXPECT_EQ(ArrayRef_Item(region.pArray, 3)->val, 6);
  // An element that holds no instance answers an instance reference of -4, not the -1 used by the
  // other families.
  EXPECT_EQ(RefOf("layer_instance_get_instance", {N(tile)}), std::make_pair(uint32_t(REFID_INSTANCE), -4));
  LogCapture log;
  // A missing layer is logged and answered with -1 here, while the sprite, background and tilemap
  // versions raise an error.
  EXPECT_EQ(Num("layer_tile_create", {N(999), N(1), N(2), N(0), N(3), N(4), N(5), N(6)}), -1);
  EXPECT_TRUE(log.Contains("layer_tile_create() - could not find specified layer in current room\n"));
  // Any destroy built-in destroys any kind of element.
  Call("layer_tile_destroy", {N(spr)});
  // Until the flush the element can still be found by its id, with the removal mark set on its
  // kind.
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, int32_t(spr))->m_Kind,
            eLayerElementType_Sprite | LAYER_ELEMENT_PENDING_REMOVAL);
}

// Adds a map at (8, 4) with tileset 0, 5 cells wide and 3 high. Its origin is off zero, so a pixel
// lookup that forgot to subtract it would fail.
class TilemapBuiltins : public LayerBuiltins {
 protected:
  void SetUp() override {
    LayerBuiltins::SetUp();
    m_LayerId = NewLayer("Tiles");
    m_Map = RefOf("layer_tilemap_create", {N(m_LayerId), N(8), N(4), N(0), N(5), N(3)}).second;
  }
  int32_t m_LayerId = -1, m_Map = -1;
};

TEST_F(TilemapBuiltins, SetChecksTheCellAndTheTileAgainstTheTileset) {
  LogCapture log;
  // Outside the grid: false, no message, and the tile data is never read (a string would raise).
  EXPECT_EQ(Call("tilemap_set", {N(m_Map), S("x"), N(5), N(0)}).val, 0);
  EXPECT_EQ(RValue_Kind(&m_Keep.back()), VALUE_BOOL);
  EXPECT_EQ(Call("tilemap_set", {N(m_Map), N(10), N(0), N(0)}).val, 0);
  EXPECT_TRUE(log.Contains("tilemap_set() - tile index outside tile set size\n"));
  // Index 9 with bits 28 and 31 set. The check looks at the index part alone and lets it through,
  // although the whole word is far above ten.
  EXPECT_EQ(Call("tilemap_set", {N(m_Map), N(double(0x90000009u)), N(4), N(2)}).val, 1);
  EXPECT_EQ(Num("tilemap_get", {N(m_Map), N(4), N(2)}), double(0x90000009u)) << "stored unmasked, read unsigned";
  // The mask clears the low 19 bits. 12345 fits in those bits, so what is left to check against
  // the tileset is 0, which is in range.
  Call("tilemap_set_mask", {N(m_Map), N(double(0xFFF80000u))});
  EXPECT_EQ(Call("tilemap_set", {N(m_Map), N(12345), N(0), N(0)}).val, 1) << "a mask without index bits passes all";
  EXPECT_EQ(Num("tilemap_get_mask", {N(m_Map)}), double(0xFFF80000u));
  Call("tilemap_tileset", {N(m_Map), N(5)});  // no such tileset: nothing to check against
  EXPECT_EQ(Call("tilemap_set", {N(m_Map), N(77777), N(1), N(0)}).val, 1);
  EXPECT_EQ(Raised("tilemap_set", {N(m_Map)}), "tilemap_set() - wrong number of arguments\n");
  // Reading outside the grid gives -1 without an error, the counterpart of the quiet false from
  // tilemap_set.
  EXPECT_EQ(Num("tilemap_get", {N(m_Map), N(-1), N(0)}), -1);
}

TEST_F(TilemapBuiltins, PointsMapToCellsWithTheFarEdgesOutside) {
  Call("tilemap_clear", {N(m_Map), N(3)});
  // Origin (8, 4); cells 16 x 16; the map covers x 8..88 and y 4..52.
  const struct {
    // A pixel position, the cell expected there and the tile word read from it. All three
    // expectations are -1 when the point is off the map.
    double x, y, cx, cy, word;
  } cases[] = {{8, 4, 0, 0, 3}, {87.9, 51.9, 4, 2, 3}, {88, 10, -1, -1, -1}, {20, 52, -1, -1, -1}, {7.9, 10, -1, -1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(Num("tilemap_get_cell_x_at_pixel", {N(m_Map), N(c.x), N(c.y)}), c.cx) << c.x << "," << c.y;
    EXPECT_EQ(Num("tilemap_get_cell_y_at_pixel", {N(m_Map), N(c.x), N(c.y)}), c.cy) << c.x << "," << c.y;
    EXPECT_EQ(Num("tilemap_get_at_pixel", {N(m_Map), N(c.x), N(c.y)}), c.word) << c.x << "," << c.y;
  }
  // The tile comes before the position in this call. Pixel (30, 30) lies 22 and 26 from the
  // origin, and both divided by 16 fall in cell 1.
  EXPECT_EQ(Call("tilemap_set_at_pixel", {N(m_Map), N(4), N(30), N(30)}).val, 1);
  EXPECT_EQ(Num("tilemap_get", {N(m_Map), N(1), N(1)}), 4);
  // Tileset 5 does not exist. Pixel lookups take the cell size from the tileset, so without one
  // they raise an error instead of answering -1.
  Call("tilemap_tileset", {N(m_Map), N(5)});
  EXPECT_EQ(Raised("tilemap_get_at_pixel", {N(m_Map), N(9), N(9)}),
            "tilemap_get_at_pixel() - could not find tileset for this map");
  EXPECT_EQ(Raised("tilemap_set_at_pixel", {N(m_Map), N(1), N(9), N(9)}),
            "tilemap_set_at_pixel() - could not find tileset for this map\n");
  EXPECT_EQ(Raised("tilemap_get_tile_width", {N(m_Map)}), "tilemap_get_tile_width() - could not find tileset for this map");
}

TEST_F(TilemapBuiltins, MapsWithoutCellsAndMissingMaps) {
  const int32_t empty = RefOf("layer_tilemap_create", {N(m_LayerId), N(0), N(0), N(0), N(0), N(5)}).second;
  const int32_t negative = RefOf("layer_tilemap_create", {N(m_LayerId), N(0), N(0), N(0), N(-3), N(5)}).second;
  LogCapture log;
  // Zero and negative widths both leave the map without cells. Setting then logs and returns
  // false, while reading, clearing and drawing raise an error.
  for (int32_t map : {empty, negative}) {
    EXPECT_EQ(Call("tilemap_set", {N(map), N(1), N(0), N(0)}).val, 0);
    EXPECT_EQ(Raised("tilemap_get", {N(map), N(0), N(0)}), "tilemap_get() - tilemap element corrupted");
    EXPECT_EQ(Raised("tilemap_clear", {N(map), N(0)}), "tilemap_clear() - tilemap element corrupted");
    EXPECT_EQ(Raised("draw_tilemap", {N(map), N(0), N(0)}), "draw_tilemap() - tilemap element corrupted");
  }
  EXPECT_EQ(log.Count("tilemap_set() - tilemap is 0 by 0, not setting anything\n"), 2u);
  // The size is reported as it was given, so a negative width has to be expected by whoever reads
  // it.
  EXPECT_EQ(Num("tilemap_get_width", {N(negative)}), -3);
  Call("tilemap_get_mask", {N(99999)});
  EXPECT_TRUE(log.Contains("tilemap_get_mask() - couldn't find specified tilemap\n"));
  // A layer without tilemaps answers the -1 reference quietly; a missing layer warns.
  const int32_t bare = NewLayer("Bare");
  // The log's length is noted so that the next call can be shown to add nothing to it.
  const size_t before = log.Text().size();
  EXPECT_EQ(RefOf("layer_tilemap_get_id", {N(bare)}), std::make_pair(uint32_t(REFID_TILEMAP), -1));
  EXPECT_EQ(log.Text().size(), before);
  EXPECT_EQ(RefOf("layer_tilemap_get_id", {S("nowhere")}), std::make_pair(uint32_t(REFID_TILEMAP), -1));
  EXPECT_TRUE(log.Contains("layer_tilemap_get_id() - specified tilemap not found\n"));
  // New elements go in front, so the map from SetUp, the oldest of the three, is last in the list.
  EXPECT_EQ(RefOf("layer_tilemap_get_id", {N(m_LayerId)}).second, m_Map) << "the last tilemap listed";
  EXPECT_EQ(Raised("layer_tilemap_create", {N(999), N(0), N(0), N(0), N(1), N(1)}),
            "layer_tilemap_create() - could not find specified layer in current room\n");
}

TEST_F(TilemapBuiltins, ResizeColmaskAndTheDestroyOfAnyKind) {
  Call("tilemap_set", {N(m_Map), N(2), N(4), N(0)});
  // A width of 0 is raised to 1, so resizing cannot leave an existing map without columns.
  Call("tilemap_set_width", {N(m_Map), N(0)});
  EXPECT_EQ(Num("tilemap_get_width", {N(m_Map)}), 1);
  Call("tilemap_set_width", {N(m_Map), N(5)});
  EXPECT_EQ(Num("tilemap_get", {N(m_Map), N(4), N(0)}), 0) << "cut cells are gone";
  // With no mask set, the answer is sprite 0, the sprite the tileset was cut from.
  EXPECT_EQ(RefOf("layer_tilemap_get_colmask", {N(m_Map)}), std::make_pair(uint32_t(REFID_SPRITE), 0));
  EXPECT_EQ(Raised("layer_tilemap_set_colmask", {N(m_Map), N(1)}),
            "layer_tilemap_set_colmask size mismatch, expecting 16 by 16 and received 32 by 16\n");
  EXPECT_EQ(Num("layer_tilemap_set_colmask", {N(m_Map), N(0)}), 0);
  const int32_t layer = NewLayer("Other");
  const double spr = Num("layer_sprite_create", {N(layer), N(0), N(0), N(0)});
  // The tilemap built-in is given a sprite element on purpose. The element disappears at the
  // flush, and the map on the other layer is untouched.
  Call("layer_tilemap_destroy", {N(spr)});
  Run_FlushInstanceChanges();
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, int32_t(spr)), nullptr);
  EXPECT_EQ(Num("layer_tilemap_exists", {N(m_LayerId), N(m_Map)}), 1);
  EXPECT_EQ(Num("tilemap_get_frame", {N(m_Map)}), 0);
  EXPECT_EQ(RefOf("tilemap_get_tileset", {N(m_Map)}), std::make_pair(uint32_t(REFID_TILESET), 0));
}

TEST_F(TilemapBuiltins, DrawTileWarnsAboutTheTilesetAndTheIndexUnmasked) {
  LogCapture log;
  Call("draw_tile", {N(0), N(10), N(0), N(0), N(0)});
  EXPECT_TRUE(log.Contains("draw_tile() - tile index outside tile set count\n"));
  // Tileset 3 does not exist. The warning speaks of a tilemap, although the first argument is a
  // tileset index.
  Call("draw_tile", {N(3), N(1), N(0), N(0), N(0)});
  EXPECT_TRUE(log.Contains("draw_tile() - couldn't find specified tilemap\n"));
}

}  // namespace
