// The skeleton built-ins called with an instance as self.
#include <gtest/gtest.h>

#include "SkeletonFixture.h"
#include "assets/Function_Resource.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Instance.h"
#include "vm/Code_Function.h"

namespace {

// Fixture that runs skeleton built-ins the way a script call does: each is found by name in the
// function table and invoked with m_Self as both self and other. Instance state, such as the
// playing animation, therefore carries over between calls within one test.
class SkeletonBuiltinTest : public SkeletonSpriteTest {
 protected:
  void SetUp() override {
    SkeletonSpriteTest::SetUp();
    int32_t index;
    // Registers only when the table lacks this name, so the functions are not added again for each
    // test.
    if (!Function_Find("skeleton_animation_set", &index)) RegisterFunctions_Skeleton();
    m_Sprite = LoadSkeleton();
    ASSERT_TRUE(m_Sprite && m_Sprite->skeleton->IsValid());
    m_Self = new CInstance(100001, -1, false, 10, 20);
    m_Self->m_SpriteIndex = 0;
  }
  void TearDown() override {
    // The skeleton is released through the instance, so this must come before the delete.
    Skeleton_FreeInstanceSkeleton(m_Self);
    delete m_Self;
    SkeletonSpriteTest::TearDown();
  }
  // Calls the built-in with self; the result (the caller releases it).
  RValue Call(const char* name, std::vector<RValue> args) {
    int32_t index = -1;
    RValue result = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!Function_Find(name, &index)) {
      ADD_FAILURE() << name;
      return result;
    }
    // The routine runs with g_pCurrentBuiltin pointing at its own table entry; the previous value
    // is put back afterwards.
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    g_pBuiltinFunctions[index].routine(result, m_Self, m_Self, int(args.size()), args.data());
    g_pCurrentBuiltin = saved;
    // Call owns its arguments and releases them here, so tests can pass Str(...) temporaries
    // without cleaning up.
    for (RValue& a : args) RValue_SetUndefined(&a);
    return result;
  }
  static RValue Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }
  static RValue Str(const char* s) {
    RValue v = {{0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&v, s);
    return v;
  }
  double Real(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    // Reads val without checking the kind, so use this only for built-ins that return a real.
    const double d = r.val;
    RValue_SetUndefined(&r);
    return d;
  }
  std::string Text(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    // The text is copied before the result is released; a null string becomes "".
    std::string s = RValue_GetString(&r) ? RValue_GetString(&r) : "";
    RValue_SetUndefined(&r);
    return s;
  }
  CSprite* m_Sprite = nullptr;
  CInstance* m_Self = nullptr;
};

TEST_F(SkeletonBuiltinTest, AnimationSetResetsTheFrameWithoutAMix) {
  m_Self->m_ImageIndex = 12;
  EXPECT_EQ(Real("skeleton_animation_set", {Str("run")}), 1);
  EXPECT_EQ(m_Self->m_ImageIndex, 0);
  EXPECT_EQ(Text("skeleton_animation_get", {}), "run");
  // The mix is for run to walk, the very change made next.
  EXPECT_EQ(Real("skeleton_animation_mix", {Str("run"), Str("walk"), Num(0.25)}), 1);
  m_Self->m_ImageIndex = 12;
  EXPECT_EQ(Real("skeleton_animation_set", {Str("walk")}), 1);
  EXPECT_EQ(m_Self->m_ImageIndex, 12);  // a mix runs: image_index stays
  m_Self->m_ImageIndex = 5;
  // An unknown name still returns 1 and resets image_index, but walk stays the current animation.
  EXPECT_EQ(Real("skeleton_animation_set", {Str("nothing")}), 1);
  EXPECT_EQ(m_Self->m_ImageIndex, 0);
  EXPECT_EQ(Text("skeleton_animation_get", {}), "walk");
  EXPECT_EQ(Real("skeleton_animation_set_ext", {Str("run"), Num(2)}), 1);
  EXPECT_EQ(Text("skeleton_animation_get", {Num(2)}), "run");
  EXPECT_EQ(Text("skeleton_animation_get_ext", {Num(1)}), "");
}

TEST_F(SkeletonBuiltinTest, PositionsMapOntoTrackFrames) {
  // walk lasts one second: 40 frames at a game speed of 40.
  g_GameSpeed.Reset(40);
  Call("skeleton_animation_set", {Str("walk")});
  // Positions wrap into one cycle and give whole frames: 1.25 becomes 0.25 * 40 = 10, -0.25
  // becomes 0.75 * 40 = 30, and 0.999 * 40 = 39.96 drops to 39.
  struct Case {
    double position, frame;
  } cases[] = {{1.25, 10}, {-0.25, 30}, {1, 0}, {0.999, 39}};
  for (const Case& c : cases) {
    EXPECT_EQ(Real("skeleton_animation_set_position", {Num(0), Num(c.position)}), 0);
    CSkeletonInstance* si = Skeleton_GetInstanceSkeleton(m_Self);
    EXPECT_NEAR(si->GetTrackFrame(0), c.frame, 1e-3) << c.position;
  }
  EXPECT_EQ(Real("skeleton_animation_get_position", {Num(3)}), -1);  // empty track
}

TEST_F(SkeletonBuiltinTest, SkinsAttachmentsSlotsAndBounds) {
  EXPECT_EQ(Real("skeleton_skin_set", {Str("other")}), 1);
  EXPECT_EQ(Text("skeleton_skin_get", {}), "other");
  // A number of -1 in place of a name empties the slot.
  EXPECT_EQ(Real("skeleton_attachment_set", {Str("front"), Num(-1)}), 1);
  EXPECT_EQ(Text("skeleton_attachment_get", {Str("front")}), "");
  EXPECT_EQ(Real("skeleton_attachment_set", {Str("front"), Str("spare")}), 1);
  EXPECT_EQ(Text("skeleton_attachment_get", {Str("front")}), "spare");
  EXPECT_EQ(Real("skeleton_slot_colour_get", {Str("back")}), 4294967295.0);
  EXPECT_EQ(Real("skeleton_slot_colour_set", {Str("back"), Num(0x0000FF), Num(0.5)}), 1);
  // The top byte stays 0xFF although the slot's alpha is now 0.5; alpha is read back separately.
  EXPECT_EQ(Real("skeleton_slot_colour_get", {Str("back")}), double(0xFF0000FFu));
  EXPECT_EQ(Real("skeleton_slot_alpha_get", {Str("back")}), 0.5);
  EXPECT_EQ(Real("skeleton_get_num_bounds", {}), 1);
  RValue bounds = Call("skeleton_get_bounds", {Num(0)});
  ASSERT_EQ(RValue_Kind(&bounds), VALUE_ARRAY);
  // 2 + 4 * 2 = 10 entries, as each point takes an x and a y.
  ASSERT_EQ(ArrayRef_Length(bounds.pArray), 10);  // count, name, 4 points
  EXPECT_EQ(ArrayRef_Item(bounds.pArray, 0)->val, 4);
  EXPECT_STREQ(RValue_GetString(ArrayRef_Item(bounds.pArray, 1)), "hit");
  EXPECT_EQ(ArrayRef_Item(bounds.pArray, 2)->val, 10 - 20);  // moved by the instance's position
  RValue_SetUndefined(&bounds);
  // An index past the last bound still returns an array, with the two leading entries and no
  // points.
  RValue none = Call("skeleton_get_bounds", {Num(4)});
  EXPECT_EQ(ArrayRef_Length(none.pArray), 2);
  RValue_SetUndefined(&none);
  RValue box = Call("skeleton_get_minmax", {});
  ASSERT_EQ(ArrayRef_Length(box.pArray), 4);
  // The instance stands at (10, 20): 10 - 20 = -10 on the left, and 20 + 20 = 40 for the largest
  // y.
  EXPECT_EQ(ArrayRef_Item(box.pArray, 0)->val, -10);
  EXPECT_EQ(ArrayRef_Item(box.pArray, 3)->val, 40);
  RValue_SetUndefined(&box);
}

}  // namespace
