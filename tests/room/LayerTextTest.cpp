// The layer_text_* built-ins on a loaded game: creating text elements and reading them back,
// the preset results for missing elements and wrong argument counts, the stored forms of the
// setters' values, removal now or at the flush, the UI layer's placement, and texts that came
// with the room data.
#include <cstring>
#include <string>
#include <vector>

#include "LayerBuiltinWorld.h"
#include "kvb/Fonts.h"
#include "ui/UIElementRecord.h"

namespace {

// Calls the layer_text_* built-ins by name on a small loaded game, then checks both what they
// return and the element records behind them. A test starts with LoadGame, which leaves room 0
// running, then makes elements through Create or finds those of the room data through IdOf, and
// reads the record through Element. The tests share engine globals: the running room, the target
// room, the pool of free text records, the list of pending removals and the error capture flag.
// Pool counts are therefore compared with a value taken earlier in the same test, not with fixed
// numbers.
class LayerText : public LayerBuiltinWorld {
 protected:
  static constexpr int32_t kTextLayer = 5, kOtherLayer = 6;

  // Two fonts; room 0 has the assets layer "Words" (id 5) holding the file's text element
  // "Title" and the sprite element "Badge", and the empty layer "Other" (id 6); room 1 is a
  // second room with a layer of the same id.
  void LoadGame() {
    // The ASSERT_ macros at the end return from the function they stand in, so LoadGame has to
    // return void.
    kvb::GameBuilder b;
    // Two fonts give the valid slots 0 and 1; the font test relies on 2 being the first index out
    // of range.
    for (const char* name : {"fnt_a", "fnt_b"}) {
      kvb::FontRecord f;
      f.name = name;
      b.fonts.push_back(f);
    }
    kvb::RoomLayer words;
    words.name = "Words";
    words.id = kTextLayer;
    words.type = kvb::kLayerAssets;
    kvb::RoomLayerText title;
    title.name = "Title";
    title.text = "from the file";
    title.font = 1;
    kvb::RoomLayerSprite badge;
    badge.name = "Badge";
    // A text and a sprite element share this layer, so a lookup can find an element by id or name
    // and still have to turn it down for its kind.
    words.texts = {title};
    words.sprites = {badge};
    kvb::RoomLayer other;
    other.name = "Other";
    other.id = kOtherLayer;
    other.type = kvb::kLayerAssets;
    other.depth = 10;
    kvb::RoomRecord first = Room("first"), second = Room("second");
    first.layers = {words, other};
    // The second room uses layer id 6 again, so the id alone does not settle which layer is meant;
    // the target room does.
    second.layers = {other};
    b.rooms = {first, second};
    b.header.roomOrder = {0, 1};
    ASSERT_TRUE(Load(b, false));
    ASSERT_TRUE(Run_InitGame(false));
    ASSERT_NE(Run_Room, nullptr);
  }

  // A text element made by layer_text_create on the layer.
  int32_t Create(RValue layer, const char* text = "hello", double font = 0) {
    // The arguments are layer, x, y, font and text. Several tests read back the 12 and 34 given
    // here, so changing them breaks those checks. A failed create gives -1.
    return int32_t(Real("layer_text_create", {layer, Num(12), Num(34), Num(font), Str(text)}));
  }
  static CLayer* LayerById(int32_t id) { return CLayerManager::GetLayerFromID(Run_Room, id); }
  // Searches the running room, so an element made in another target room is not found here. The
  // low 16 bits of m_Kind are compared with the text kind, which makes a sprite's id give null
  // instead of a wrong cast.
  static CLayerTextElement* Element(int32_t id) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, id);
    return e && (e->m_Kind & 0xFFFF) == eLayerElementType_Text ? static_cast<CLayerTextElement*>(e) : nullptr;
  }
  // Walks the layer "Words" and returns the first element whose name matches with exact case, or
  // -1. Elements without a name are skipped, because strcmp must not get a null pointer. LoadGame
  // has to run first, as the layer is used unchecked.
  static int32_t IdOf(const char* name) {
    for (CLayerElementBase* e = LayerById(kTextLayer)->m_Elements.first; e; e = e->m_pNext)
      if (e->m_pName && strcmp(e->m_pName, name) == 0) return e->m_ID;
    return -1;
  }
};

TEST_F(LayerText, CreateMakesALiveElementThatReadsBack) {
  LoadGame();
  // The layer is called "Words", so the lower-case name also shows that layer names match without
  // regard to case. The next call names its layer by id.
  const int32_t byName = Create(Str("words"), "hello");
  const int32_t byId = Create(Num(kOtherLayer), "bye", 1);
  ASSERT_GE(byName, 0);
  ASSERT_GE(byId, 0);
  EXPECT_NE(byName, byId);

  CLayerTextElement* t = Element(byName);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_pLayer, LayerById(kTextLayer));
  // The layer belongs to the running room, so the element is live at once; one made in a room that
  // is not running has m_Live false.
  EXPECT_TRUE(t->m_Live);
  bool listed = false;
  for (CLayerElementBase* e = t->m_pLayer->m_Elements.first; e; e = e->m_pNext) listed |= e == t;
  EXPECT_TRUE(listed);
  EXPECT_EQ(Element(byId)->m_pLayer, LayerById(kOtherLayer));
  EXPECT_EQ(Real("layer_text_get_x", {Num(byName)}), 12);
  EXPECT_EQ(Real("layer_text_get_y", {Num(byName)}), 34);

  const RValue text = Call("layer_text_get_text", {Num(byName)});
  ASSERT_EQ(RValue_Kind(&text), uint32_t(VALUE_STRING));
  EXPECT_STREQ(RValue_GetString(&text), "hello");
  // The element keeps its own copy, not the script's string.
  EXPECT_STRNE(t->m_pText, nullptr);

  // The font comes back as a reference, not a plain number: v64 holds the reference type together
  // with the slot index, here 1.
  const RValue font = Call("layer_text_get_font", {Num(byId)});
  ASSERT_EQ(RValue_Kind(&font), uint32_t(VALUE_REF));
  EXPECT_EQ(font.v64, MakeReferenceHandle(REFID_FONT, 1));

  // Everything else is a fresh record's.
  const struct {
    const char* getter;
    double value;
  } fresh[] = {{"layer_text_get_xscale", 1},     {"layer_text_get_yscale", 1},   {"layer_text_get_angle", 0},
               {"layer_text_get_blend", 0xFFFFFF}, {"layer_text_get_alpha", 1},    {"layer_text_get_origin", 0},
               {"layer_text_get_framew", -1},    {"layer_text_get_frameh", -1},  {"layer_text_get_wrap", 0},
               {"layer_text_get_xorigin", 0},    {"layer_text_get_charspacing", 0}};
  for (const auto& f : fresh) EXPECT_EQ(Real(f.getter, {Num(byName)}), f.value) << f.getter;
}

TEST_F(LayerText, MissingElementsAndWrongCountsGiveThePresetResults) {
  LoadGame();
  const int32_t sprite = IdOf("Badge");
  ASSERT_GE(sprite, 0);
  // Here reports tells whether a wrong argument count raises an error message, and result is the
  // value returned either way. The preset belongs to the built-in: angle gives -1 for an element
  // that is not a text, while alpha gives 1 and x gives 0. With a wrong count, alpha gives -1
  // instead.
  const struct {
    const char* name;
    int argc;
    double result;
    bool reports;
  } cases[] = {
      // A sprite element's id: found, but not a text element.
      {"layer_text_get_blend", 1, 16777215, false},
      {"layer_text_get_alpha", 1, 1, false},
      {"layer_text_get_xscale", 1, 1, false},
      {"layer_text_get_yscale", 1, 1, false},
      {"layer_text_get_angle", 1, -1, false},
      {"layer_text_get_x", 1, 0, false},
      {"layer_text_get_font", 1, 0, false},
      {"layer_text_get_text", 1, 0, false},
      {"layer_text_get_halign", 1, 0, false},
      {"layer_text_x", 2, 0, false},
      {"layer_text_angle", 2, -1, false},
      {"layer_text_font", 2, 0, false},
      {"layer_text_text", 2, 0, false},
      {"layer_text_halign", 2, 0, false},
      // Wrong argument counts.
      {"layer_text_get_blend", 2, -1, true},
      {"layer_text_get_alpha", 0, -1, true},
      {"layer_text_get_xscale", 2, -1, true},
      {"layer_text_get_angle", 2, -1, true},
      {"layer_text_get_text", 2, 0, true},
      {"layer_text_angle", 1, -1, true},
      {"layer_text_text", 3, 0, true},
      {"layer_text_destroy", 2, -1, true},
      {"layer_text_exists", 1, 0, true},
      {"layer_text_get_id", 3, -1, true},
      // The position and scale built-ins check no count and report nothing.
      {"layer_text_x", 1, 0, false},
      {"layer_text_yscale", 3, 0, false},
      {"layer_text_get_y", 2, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args;
    // The first argument is the sprite's id and any others are 7, so with a correct count the call
    // gets as far as the kind check. An argc of 0 sends an empty list.
    for (int i = 0; i < c.argc; ++i) args.push_back(Num(i == 0 ? sprite : 7));
    const auto [r, error] = Try(c.name, args);
    EXPECT_EQ(RValue_Kind(&r), uint32_t(VALUE_REAL)) << c.name;
    EXPECT_EQ(r.val, c.result) << c.name << " with " << c.argc;
    // The expected message is built from the built-in's own name, as in "layer_text_angle() -
    // wrong number of arguments"; a row that reports nothing expects an empty string.
    EXPECT_EQ(error, c.reports ? std::string(c.name) + "() - wrong number of arguments" : "") << c.name;
  }
  // The setters above were given a sprite's id, so the sprite must still be there with its kind
  // unchanged.
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, sprite)->m_Kind, int32_t(eLayerElementType_Sprite));
}

TEST_F(LayerText, SettersStoreTheirValuesInTheFieldsForm) {
  LoadGame();
  const int32_t id = Create(Str("Words"));
  // The rows run in order on one element, so a value set by one row is still there for the next.
  // For halign, 258 is 0x102 and its low byte is 2. The blend 0xFF0000FF reads back as 4278190335,
  // which would be negative if it were taken as a signed 32-bit number.
  const struct {
    const char* setter;
    RValue value;
    const char* getter;
    double read;
    uint32_t kind;
  } cases[] = {
      {"layer_text_halign", Num(258), "layer_text_get_halign", 2, VALUE_INT32},  // the low 8 bits
      {"layer_text_valign", Num(1), "layer_text_get_valign", 1, VALUE_INT32},
      {"layer_text_wrap", Num(0.6), "layer_text_get_wrap", 1, VALUE_REAL},  // above 0.5 is true
      {"layer_text_wrap", Num(0.4), "layer_text_get_wrap", 0, VALUE_REAL},
      {"layer_text_blend", Num(0xFF0000FF), "layer_text_get_blend", 4278190335.0, VALUE_REAL},  // unsigned
      {"layer_text_alpha", Num(0.25), "layer_text_get_alpha", 0.25, VALUE_REAL},
      {"layer_text_angle", Num(-30), "layer_text_get_angle", -30, VALUE_REAL},
      {"layer_text_xscale", Num(2.5), "layer_text_get_xscale", 2.5, VALUE_REAL},
      {"layer_text_yscale", Num(-1), "layer_text_get_yscale", -1, VALUE_REAL},
      {"layer_text_x", Num(7.5), "layer_text_get_x", 7.5, VALUE_REAL},
      {"layer_text_xorigin", Num(3), "layer_text_get_xorigin", 3, VALUE_REAL},
      {"layer_text_yorigin", Num(-4), "layer_text_get_yorigin", -4, VALUE_REAL},
      {"layer_text_origin", Num(4), "layer_text_get_origin", 4, VALUE_REAL},
      {"layer_text_origin", Num(42), "layer_text_get_origin", 42, VALUE_REAL},  // stored unchecked
      {"layer_text_charspacing", Num(1.5), "layer_text_get_charspacing", 1.5, VALUE_REAL},
      {"layer_text_linespacing", Num(2), "layer_text_get_linespacing", 2, VALUE_REAL},
      {"layer_text_paragraphspacing", Num(6), "layer_text_get_paragraphspacing", 6, VALUE_REAL},
      {"layer_text_framew", Num(100), "layer_text_get_framew", 100, VALUE_REAL},
      {"layer_text_frameh", Num(20), "layer_text_get_frameh", 20, VALUE_REAL},
      {"layer_text_wrapmode", Num(1), "layer_text_get_wrapmode", 1, VALUE_REAL},
  };
  for (const auto& c : cases) {
    const RValue set = Call(c.setter, {Num(id), c.value});
    EXPECT_EQ(RValue_Kind(&set), uint32_t(VALUE_REAL)) << c.setter;
    const RValue got = Call(c.getter, {Num(id)});
    ASSERT_EQ(RValue_Kind(&got), c.kind) << c.getter;
    // The kind decides which member of the result holds the number: v32 for the two alignments,
    // val for the others.
    EXPECT_EQ(c.kind == VALUE_INT32 ? double(got.v32) : got.val, c.read) << c.setter;
  }
  // Each alignment keeps the other.
  EXPECT_EQ(Element(id)->m_Alignment, 2 | 1 << 8);

  EXPECT_EQ(Real("layer_text_text", {Num(id), Str("changed")}), 0);
  EXPECT_STREQ(Element(id)->m_pText, "changed");
  Call("layer_text_font", {Num(id), Num(1)});
  EXPECT_EQ(Element(id)->m_FontIndex, 1);
}

TEST_F(LayerText, FontsMustNameAFontSlot) {
  LoadGame();
  const int32_t id = Create(Str("Words"), "x", 1);
  // The "max" in the message is the number of fonts, not the last valid index: with two fonts,
  // slot 2 is already refused.
  EXPECT_EQ(Try("layer_text_font", {Num(id), Num(2)}).second,
            "layer_text_font argument 2 invalid reference to (font) - requested 2 max is 2");
  EXPECT_EQ(Element(id)->m_FontIndex, 1);

  // While errors are captured the call goes on, and the element keeps a font that exists.
  g_VMErrorCapture = 1;
  // The setter leaves the old slot 1 in place when it refuses -3. A new element has no earlier
  // font to keep, so create with slot 5 stores -1 and still makes the element with its text.
  Call("layer_text_font", {Num(id), Num(-3)});
  const int32_t made = Create(Str("Words"), "y", 5);
  // The flag is global, so it goes back to 0 before the checks; a failing ASSERT below would
  // otherwise leave capture on for later tests.
  g_VMErrorCapture = 0;
  EXPECT_EQ(Element(id)->m_FontIndex, 1);
  ASSERT_GE(made, 0);
  EXPECT_EQ(Element(made)->m_FontIndex, -1);
  EXPECT_STREQ(Element(made)->m_pText, "y");
}

TEST_F(LayerText, AnErrorThatEndsCreateGivesThePoolRecordBack) {
  LoadGame();
  // The count is of free records: it must be the same after the failed create, and in the destroy
  // test it grows by one when a text is removed.
  const int32_t free = g_LayerPools.texts.count;
  const int32_t elements = LayerById(kTextLayer)->m_Elements.count;
  std::vector<RValue> args = {Str("Words"), Num(0), Num(0), Num(9), Str("lost")};
  RValue r;
  // Font 9 does not exist and errors are not captured here, so the call throws. CallBuiltin is
  // used directly because the exception itself is being tested, not the message that Try hands
  // back.
  EXPECT_THROW(CallBuiltin("layer_text_create", args, r), QZKVLException);
  // The arguments still belong to the test after the throw, so their strings are released here.
  for (RValue& a : args) RValue_Free(&a);
  EXPECT_EQ(g_LayerPools.texts.count, free);
  // An unchanged count shows that the half-made element was not left linked on the layer.
  EXPECT_EQ(LayerById(kTextLayer)->m_Elements.count, elements);
}

TEST_F(LayerText, CreateNeedsALayer) {
  LoadGame();
  const int32_t free = g_LayerPools.texts.count;
  // The messages carry the name layer_textitem_create although the call is layer_text_create. The
  // missing layer's message ends in a newline and the wrong count's does not, and the comparison
  // is exact.
  const struct {
    RValue layer;
    int argc;
    std::string error;
  } cases[] = {
      {Str("nowhere"), 5, "layer_textitem_create() - could not find specified layer in current room\n"},
      {Num(99), 5, "layer_textitem_create() - could not find specified layer in current room\n"},
      {Str("Words"), 4, "layer_textitem_create() - wrong number of arguments"},
  };
  for (const auto& c : cases) {
    std::vector<RValue> args = {c.layer, Num(0), Num(0), Num(0), Str("t")};
    // For the row with four arguments the fifth, a string, is freed before resize drops it.
    for (size_t i = size_t(c.argc); i < args.size(); ++i) RValue_Free(&args[i]);
    args.resize(size_t(c.argc));
    const auto [r, error] = Try("layer_text_create", args);
    EXPECT_EQ(r.val, -1);
    EXPECT_EQ(error, c.error);
  }
  // None of the refused calls may keep a record from the pool.
  EXPECT_EQ(g_LayerPools.texts.count, free);
}

TEST_F(LayerText, ExistsAndGetIdLookAtTheFirstElementThatMatches) {
  LoadGame();
  const int32_t title = IdOf("Title"), badge = IdOf("Badge");
  ASSERT_GE(title, 0);
  const int32_t made = Create(Num(kOtherLayer));
  // The layer and the key must both fit: the made element exists on "Other" but not on "Words". A
  // name is matched without regard to case, and a name that belongs to a sprite gives -1 instead
  // of the sprite's id.
  const struct {
    const char* name;
    RValue layer;
    RValue key;
    double result;
  } cases[] = {
      {"layer_text_exists", Str("Words"), Num(title), 1},
      {"layer_text_exists", Str("Words"), Num(badge), 0},
      {"layer_text_exists", Str("Words"), Num(made), 0},  // on another layer
      {"layer_text_exists", Num(kOtherLayer), Num(made), 1},
      {"layer_text_exists", Str("none"), Num(title), 0},
      {"layer_text_get_id", Str("Words"), Str("tItLe"), double(title)},
      {"layer_text_get_id", Str("Words"), Str("badge"), -1},  // a sprite element
      {"layer_text_get_id", Str("Other"), Str("Title"), -1},
      {"layer_text_get_id", Num(99), Str("Title"), -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Real(c.name, {c.layer, c.key}), c.result) << c.name;
}

TEST_F(LayerText, DestroyInTheCurrentRoomWaitsForTheFlush) {
  LoadGame();
  const int32_t id = Create(Str("Words"), "going");
  const int32_t badge = IdOf("Badge");
  // Taken after Create, so the new element's record is already out of the pool. The flush then
  // gives back one text record, hence free + 1; the badge is a sprite and does not count here.
  const int32_t free = g_LayerPools.texts.count;
  EXPECT_EQ(Real("layer_text_destroy", {Num(id)}), -1);
  EXPECT_EQ(Real("layer_text_destroy", {Num(badge)}), -1);  // any kind of element

  // Still on its layer, but no built-in of the family finds it.
  ASSERT_NE(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
  EXPECT_EQ(Real("layer_text_get_angle", {Num(id)}), -1);
  EXPECT_EQ(Real("layer_text_exists", {Str("Words"), Num(id)}), 0);
  const RValue text = Call("layer_text_get_text", {Num(id)});
  EXPECT_EQ(RValue_Kind(&text), uint32_t(VALUE_REAL));

  // The test runs the flush by hand. Until this call the two elements are marked but still linked,
  // and afterwards neither can be found and the pending list is empty.
  CLayerManager::RemovePendingElements(Run_Room);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, badge), nullptr);
  EXPECT_EQ(g_LayerPools.texts.count, free + 1);
  EXPECT_TRUE(g_PendingElementRemovals.empty());
}

TEST_F(LayerText, AnotherTargetRoomIsChangedAtOnce) {
  LoadGame();
  // From here the built-ins work on room 1 while Run_Room stays room 0. Both rooms have a layer
  // with id 6, so the checks below show which of them received the element.
  CLayerManager::s_TargetRoom = 1;
  CRoom* second = Room_Get(1);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(second, Run_Room);
  const int32_t id = Create(Num(kOtherLayer), "elsewhere");
  ASSERT_GE(id, 0);
  // Element() would look in the running room, so the lookup names the second room itself. The cast
  // keeps a null pointer null, so the ASSERT after it still works.
  auto* t = static_cast<CLayerTextElement*>(CLayerManager::GetElementFromID(second, id));
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->m_Live);  // the room is not running
  EXPECT_EQ(CLayerManager::GetElementFromID(Run_Room, id), nullptr);
  EXPECT_EQ(Real("layer_text_get_x", {Num(id)}), 12);

  EXPECT_EQ(Real("layer_text_destroy", {Num(id)}), -1);
  // No flush is run in between: outside the running room, destroy unlinks the element directly and
  // queues nothing.
  EXPECT_EQ(CLayerManager::GetElementFromID(second, id), nullptr);
  EXPECT_TRUE(g_PendingElementRemovals.empty());
}

TEST_F(LayerText, ATextFromTheRoomDataIsReplacedWithoutBeingFreed) {
  LoadGame();
  const int32_t id = IdOf("Title");
  const char* fileText = Element(id)->m_pText;
  // The text points straight into the loaded game data, which is not a separate allocation, so the
  // setter must not free it when it stores a new one.
  ASSERT_TRUE(Wad_ContainsPointer(fileText));
  const RValue read = Call("layer_text_get_text", {Num(id)});
  EXPECT_STREQ(RValue_GetString(&read), "from the file");
  Call("layer_text_text", {Num(id), Str("mine")});
  EXPECT_STREQ(Element(id)->m_pText, "mine");
  // The old pointer is read again after the replacement, to show that the game data was left
  // intact.
  EXPECT_STREQ(fileText, "from the file");
  Call("layer_text_text", {Num(id), Str("mine again")});  // the engine copy is freed
  EXPECT_STREQ(Element(id)->m_pText, "mine again");
}

TEST_F(LayerText, ElementsOfUILayersArePlacedThroughTheirRecord) {
  LoadGame();
  const int32_t id = Create(Num(kOtherLayer));
  CLayerTextElement* t = Element(id);
  // The record lives on the stack, so the element's pointer to it has to be cleared before the
  // test ends.
  UIElementRecord ui;
  t->m_pUIElement = &ui;
  // Placement goes through the record when the layer is of a UI kind and the element has a record;
  // the end of the test takes the record away to show the other case.
  t->m_pLayer->m_Kind = LAYER_KIND_UI_VIEWS;

  Call("layer_text_x", {Num(id), Num(40)});
  Call("layer_text_xscale", {Num(id), Num(3)});
  Call("layer_text_yscale", {Num(id), Num(4)});
  EXPECT_EQ(Real("layer_text_get_x", {Num(id)}), 40);
  // The 0 comes from the fresh record; the element's own y is still the 34 given to Create.
  EXPECT_EQ(Real("layer_text_get_y", {Num(id)}), 0);
  // The scale getters read the element's own fields.
  EXPECT_EQ(Real("layer_text_get_xscale", {Num(id)}), 1);
  EXPECT_EQ(ui.xOffset, 40);
  EXPECT_EQ(ui.xScale, 3);
  EXPECT_EQ(ui.yScale, 4);
  // The element keeps its x of 12 from Create, so the setter wrote 40 to the record and not to
  // both places.
  EXPECT_EQ(t->m_X, 12);
  // Other setters write the element itself.
  Call("layer_text_angle", {Num(id), Num(15)});
  EXPECT_EQ(t->m_Angle, 15);

  // Without a record the element's own fields take the values.
  t->m_pUIElement = nullptr;
  Call("layer_text_x", {Num(id), Num(50)});
  EXPECT_EQ(t->m_X, 50);
  EXPECT_EQ(Real("layer_text_get_x", {Num(id)}), 50);
  // The layer becomes an ordinary room layer again before the fixture takes the game down.
  t->m_pLayer->m_Kind = LAYER_KIND_ROOM;
}

}  // namespace
