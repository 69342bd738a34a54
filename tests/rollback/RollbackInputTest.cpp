// Rollback inputs: the widths and bit order of the packed bytes, the default definition, the
// decoded struct with its pressed and released flags, and the definition errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "foundation/values/ArrayRef.h"
#include "net/rollback/RollbackInput.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"

namespace {

// Takes input definitions through their whole path: a struct of labels and key codes becomes a
// sorted list of bit fields, each player's bytes are packed to that layout, and the bytes are
// decoded into a struct of values and flags. A test usually calls RollbackInput_Define, then Feed,
// then RollbackInput_BuildStruct, and reads the result with Member. The definition and the input
// buffers are globals that outlive a test, so the fixture resets the rollback state before and
// after each one.
class RollbackInputs : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    ASSERT_TRUE(Load(b));
    Rollback_InitState();
  }
  // Undoes SetUp in the opposite order: the rollback state is reset while the room world is still
  // up.
  void TearDown() override {
    Rollback_InitState();
    RoomWorld::TearDown();
  }
  // A definition struct: label -> one key code, or several.
  static CObjectBase* Definition(const std::vector<std::pair<const char*, std::vector<int32_t>>>& entries) {
    CObjectBase* s = Rollback_NewEmptyStruct();
    for (const auto& [label, keys] : entries) {
      // A lone key is stored as a plain real and several keys as an array of reals, so both
      // accepted forms of a definition entry get exercised.
      if (keys.size() == 1) {
        s->AddReal(label, keys[0], 0);
        continue;
      }
      RValue arr = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      CreateRealArray(&arr, 0);
      ScriptArray_Resize(arr.pArray, int32_t(keys.size()));
      for (size_t k = 0; k < keys.size(); ++k) arr.pArray->m_Items[k] = {{.val = double(keys[k])}, 0, VALUE_REAL};
      s->AddRValue(label, &arr, 0);
      RValue_Free(&arr);
    }
    return s;
  }
  // Gives the players these current bytes (the previous ones are what was current before).
  static void Feed(int32_t players, const std::vector<uint8_t>& all) {
    // The buffers are resized only when the player count changes. Two feeds in a row for the same
    // number of players therefore keep the first one's bytes as the previous input, which the
    // pressed and released flags are worked out from.
    if (Rollback_InputPlayerCount() != players) {
      g_RollbackState.playerCount = players;
      Rollback_ResizeInputBuffers(players);
    }
    Rollback_GetNewInputs() = all;
    Rollback_CommitInputs();
  }
  // An absent member reads as -999, a value no test expects, so a missing label cannot pass for a
  // key that is up (0).
  static double Member(CObjectBase* s, const char* name) {
    const RValue* v = s->FindMember(name);
    return v ? v->val : -999;
  }
  // Gives one label per key in the definition's order, so a label shared by two keys would be
  // listed twice.
  static std::vector<std::string> Labels() {
    std::vector<std::string> out;
    for (const RollbackInputDef& e : g_RollbackInput.definition) out.push_back(e.label);
    return out;
  }
};

TEST_F(RollbackInputs, KeyCodeWidths) {
  const std::pair<int32_t, int32_t> cases[] = {{1, 1},      {5, 1},      {65, 1},     {32769, 1}, {32775, 8},
                                               {32776, 8},  {32785, 9},  {32788, 9},  {40960, 32}, {40961, 32},
                                               {40962, 14}, {40963, 14}, {40964, 1},  {40965, 1}};
  for (auto [key, width] : cases) EXPECT_EQ(RollbackInput_Width(key), width) << key;
}

TEST_F(RollbackInputs, WideFieldsPutTheirMostSignificantBitFirstFromTheLowBitOfEachByte) {
  uint8_t bytes[3] = {};
  // The nine bits go to positions 3 to 11, highest first: 0 at 3, ones at 4 to 8, then 0, 1, 0.
  // Positions 4 to 7 make the first byte 0xF0; positions 8 and 10 are bits 0 and 2 of the second,
  // 0x05.
  RollbackInput_PackBits(bytes, 3, 9, 250);  // 0b011111010
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[1], 0x05);
  EXPECT_EQ(RollbackInput_UnpackBits(bytes, 3, 9), 250u);
  uint8_t wide[6] = {};
  // Starting at bit 1, the 32 bits spill into a fifth byte, and the sign must survive the trip
  // through uint32_t.
  RollbackInput_PackBits(wide, 1, 32, uint32_t(-5));
  EXPECT_EQ(int32_t(RollbackInput_UnpackBits(wide, 1, 32)), -5);
}

TEST_F(RollbackInputs, TheDefaultIsTwelveKeysInTwoBytes) {
  RollbackInput_DefineDefault();
  EXPECT_EQ(Labels(), (std::vector<std::string>{"space", "left", "up", "right", "down", "a", "c", "d", "s", "w", "x",
                                                "z"}));
  // Twelve one-bit keys round up to two whole bytes.
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 2);
  // A game's own definition is kept.
  ASSERT_TRUE(RollbackInput_Define(Definition({{"jump", {32}}})));
  RollbackInput_DefineDefault();
  EXPECT_EQ(Labels(), std::vector<std::string>{"jump"});
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 1);
}

TEST_F(RollbackInputs, SharedLabelsAreDownWhenAnyOfTheirKeysIs) {
  ASSERT_TRUE(RollbackInput_Define(Definition({{"jump", {32}}, {"left", {37, 65}}})));
  ASSERT_EQ(g_RollbackInput.definition.size(), 3u);
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 1);
  struct Case {
    uint8_t previous, current;
    double jump, jumpPressed, left, leftPressed, leftReleased;
  };
  // Fields are ordered by key code, so 32 is bit 0, 37 is bit 1 and 65 is bit 2; "left" owns the
  // last two. In the third row 0x02 becomes 0x01: left was down and is now up, hence released,
  // while jump goes from up to down, hence pressed.
  const Case cases[] = {
      {0x00, 0x04, 0, 0, 1, 1, 0},  // 65 (bit 2) down
      {0x00, 0x02, 0, 0, 1, 1, 0},  // 37 (bit 1) down, 65 up: the later zero does not win
      {0x02, 0x01, 1, 1, 0, 0, 1},  // jump pressed, left released
      {0x01, 0x01, 1, 0, 0, 0, 0},  // jump held
  };
  for (const Case& c : cases) {
    Feed(1, {c.previous});
    Feed(1, {c.current});
    CObjectBase* s = RollbackInput_BuildStruct(0, false);
    EXPECT_EQ(Member(s, "jump"), c.jump) << int(c.current);
    EXPECT_EQ(Member(s, "jump_pressed"), c.jumpPressed) << int(c.current);
    EXPECT_EQ(Member(s, "jump_released"), 0.0) << int(c.current);
    EXPECT_EQ(Member(s, "left"), c.left) << int(c.current);
    EXPECT_EQ(Member(s, "left_pressed"), c.leftPressed) << int(c.current);
    EXPECT_EQ(Member(s, "left_released"), c.leftReleased) << int(c.current);
  }
}

TEST_F(RollbackInputs, WideFieldsDecodeToTheirValues) {
  ASSERT_TRUE(RollbackInput_Define(Definition({{"ax", {32785}}, {"tr", {32775}}, {"rx", {40960}}, {"wx", {40962}}})));
  // Sorted: tr (8 bits) at 0, ax (9) at 8, rx (32) at 17, wx (14) at 49: 63 bits, 8 bytes.
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 8);
  struct Case {
    uint32_t axis, trigger;
    int32_t roomX;
    uint32_t windowX;
    double ax, tr;
  };
  // An axis decodes as (raw - 250) / 250, so 0, 250 and 500 give -1, 0 and 1; a trigger decodes as
  // raw / 250, so 125 gives 0.5. The window x of 16383 is the largest value that 14 bits hold.
  const Case cases[] = {
      {250, 250, -5, 16383, 0.0, 1.0},  // at rest; fully pressed; a negative room x survives
      {0, 0, 0, 0, -1.0, 0.0},
      {500, 125, 70000, 1, 1.0, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(8, 0);
    RollbackInput_PackBits(bytes.data(), 0, 8, c.trigger);
    RollbackInput_PackBits(bytes.data(), 8, 9, c.axis);
    RollbackInput_PackBits(bytes.data(), 17, 32, uint32_t(c.roomX));
    RollbackInput_PackBits(bytes.data(), 49, 14, c.windowX);
    Feed(1, bytes);
    CObjectBase* s = RollbackInput_BuildStruct(0, false);
    EXPECT_EQ(Member(s, "ax"), c.ax) << c.axis;
    EXPECT_EQ(Member(s, "tr"), c.tr) << c.trigger;
    EXPECT_EQ(Member(s, "rx"), double(c.roomX));
    EXPECT_EQ(Member(s, "wx"), double(c.windowX));
    EXPECT_EQ(s->FindMember("ax_pressed"), nullptr) << "wide entries have no flags";
  }
}

TEST_F(RollbackInputs, WithoutGamepadsTheGamepadFieldsStayZero) {
  ASSERT_TRUE(RollbackInput_Define(Definition({{"ax", {32785}}, {"tr", {32776}}, {"btn", {32769}}})));
  const uint8_t* local = RollbackInput_SampleLocal();
  Feed(1, std::vector<uint8_t>(local, local + g_RollbackInput.bytesPerPlayer));
  CObjectBase* s = RollbackInput_BuildStruct(0, false);
  // A raw axis of zero is the far negative end of its range, not the rest position, so an axis
  // field left at zero reads -1 while the trigger and the button read 0.
  EXPECT_EQ(Member(s, "ax"), -1.0);
  EXPECT_EQ(Member(s, "tr"), 0.0);
  EXPECT_EQ(Member(s, "btn"), 0.0);
}

TEST_F(RollbackInputs, MocksApplyOnlyWhenAsked) {
  ASSERT_TRUE(RollbackInput_Define(Definition({{"jump", {32}}})));
  RollbackInput_DefineMock(1, Definition({{"jump", {66}}}));
  // Both players have jump down in their own bytes, so a 0 for player 1 can only come from the
  // mock's key 66.
  Feed(2, {0x01, 0x01});
  EXPECT_EQ(Member(RollbackInput_BuildStruct(1, false), "jump"), 1.0) << "the player's own bytes";
  CObjectBase* mocked = RollbackInput_BuildStruct(1, true);
  const RValue* jump = mocked->FindMember("jump");
  ASSERT_NE(jump, nullptr);
  EXPECT_EQ(RValue_Kind(jump), uint32_t(VALUE_BOOL)) << "the local key's state, as a bool";
  EXPECT_EQ(jump->val, 0.0);
  EXPECT_EQ(Member(RollbackInput_BuildStruct(0, true), "jump"), 1.0) << "player 0 has no mock";
}

TEST_F(RollbackInputs, DefinitionErrors) {
  std::vector<int32_t> many;
  // Each of these codes takes one bit, so 241 of them need 31 bytes, one more than the limit.
  for (int32_t k = 0; k < 241; ++k) many.push_back(1000 + k);
  struct Case {
    const char* what;
    CObjectBase* definition;
    std::string error;
  };
  CObjectBase* text = Rollback_NewEmptyStruct();
  text->AddString("name", "x", 0);
  const Case cases[] = {
      {"no members", Rollback_NewEmptyStruct(), "Empty input definition."},
      {"twice", Definition({{"a", {32}}, {"b", {32}}}), "Input definition contains constant 32 twice which is not allowed."},
      {"text", text, "Input definition with label name is not a real value or array of reals."},
      {"241 bits", Definition({{"keys", many}}),
       "Input definition needs 31 bytes per player, more than the 30 bytes a rollback session carries."},
  };
  for (const Case& c : cases) {
    // A good definition is set before each bad one, so every refusal happens with a definition
    // already in place.
    ASSERT_TRUE(RollbackInput_Define(Definition({{"keep", {40}}})));
    CObjectBase* definition = c.definition;
    EXPECT_EQ(RaisedBy([&] { RollbackInput_Define(definition); }), c.error) << c.what;
  }
  // 240 bits fit one record exactly.
  many.pop_back();
  EXPECT_TRUE(RollbackInput_Define(Definition({{"keys", many}})));
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 30);
  // Refused definitions leave the last good one in place.
  g_VMErrorCapture = 1;
  // Back to 241 bits. With the error capture on, the refusal comes back as a false result that the
  // test can check, and the size of the 240-bit definition must still stand.
  many.push_back(5000);
  EXPECT_FALSE(RollbackInput_Define(Definition({{"keys", many}})));
  g_VMErrorCapture = 0;
  EXPECT_EQ(g_RollbackInput.bytesPerPlayer, 30);
  EXPECT_EQ(RaisedBy([] { RollbackInput_DefineMock(2, Rollback_NewEmptyStruct()); }),
            "Empty mock input definition for player_id 2.");
}

TEST_F(RollbackInputs, APlayerIdOutsideThePlayersGivesAnEmptyStruct) {
  RollbackInput_DefineDefault();
  Feed(2, {0, 0, 0, 0});
  // With two players the valid ids are 0 and 1, so 2 is the first one past the end; -1 below
  // covers the other side.
  EXPECT_EQ(RaisedBy([] { RollbackInput_BuildStruct(2, false); }), "Input player_id 2 is out of range.");
  g_VMErrorCapture = 1;
  CObjectBase* s = RollbackInput_BuildStruct(-1, false);
  g_VMErrorCapture = 0;
  // An empty struct may have no member table at all, so the pointer is tested before the count.
  EXPECT_TRUE(!s->m_pMembers || s->m_pMembers->count == 0);
}

}  // namespace
