// Evaluation nodes through their script properties: defaults, transform writes rebuilding the
// matrix, colours, the values of the track's kind, and the text rows on text and other tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SequenceFixture.h"
#include "sequence/SequenceEvalNode.h"
#include "vm/Code_Property.h"

namespace {

// Drives a SequenceEvalNode as a script would: Get and Put look a member up by name on the node's
// prototype and go through its getter or setter, while the tests touch the fields directly to set
// up a value or check what a write did. Put and GetError return the text of a raised error, so an
// empty string means nothing was raised. Each test deletes its own nodes; tracks made by NodeOf
// are collected in m_Tracks and dropped in TearDown, before the base fixture shuts the collector
// down.
class EvalNodes : public SequenceFixture {
 protected:
  void SetUp() override {
    SequenceFixture::SetUp();
    Code_InstallObjectHooks();
  }
  RValue Get(CObjectBase* o, const char* name, int32_t index = ARRAY_INDEX_NONE) {
    // No test here expects -7, so a getter that leaves its result untouched cannot pass for a
    // default of 0 or -1.
    RValue& out = Keep(Num(-7));
    RValue* cell = o->m_pPrototype->FindMember(name);
    EXPECT_NE(cell, nullptr) << name;
    if (cell) Property_CallGetter(&out, cell, o, index);
    return out;
  }
  std::string Put(CObjectBase* o, const char* name, RValue value, int32_t index = ARRAY_INDEX_NONE) {
    RValue* cell = o->m_pPrototype->FindMember(name);
    EXPECT_NE(cell, nullptr) << name;
    return Raised([&] { Property_CallSetter(cell, &value, o, index); });
  }
  std::string GetError(CObjectBase* o, const char* name, int32_t index) {
    return Raised([&] { Get(o, name, index); });
  }
  SequenceEvalNode* NodeOf(int32_t trackType) {
    auto* n = new SequenceEvalNode();
    n->track = SequenceTrack::Create(trackType);
    m_Tracks.push_back(n->track);
    return n;
  }
  void TearDown() override {
    for (SequenceTrack* t : m_Tracks) Sequence_DropOwned(t);
    SequenceFixture::TearDown();
  }
  std::vector<SequenceTrack*> m_Tracks;
};

std::vector<double> Identity() {
  std::vector<double> m(16, 0.0);
  // Steps of 5 walk the diagonal of the flat 4 by 4 matrix: 0, 5, 10 and 15.
  for (int i = 0; i < 4; ++i) m[size_t(i * 5)] = 1;
  return m;
}

TEST_F(EvalNodes, ANewNodeHasItsDefaults) {
  auto* n = new SequenceEvalNode();
  const std::pair<const char*, double> values[] = {{"posx", 0},         {"scalex", 1},    {"gain", 1},
                                                   {"falloffRef", 100}, {"falloffMax", 10000}, {"imagespeed", 1}};
  for (auto [name, v] : values) EXPECT_EQ(Get(n, name).val, v) << name;
  EXPECT_EQ(Numbers(Get(n, "colormultiply")), (std::vector<double>{1, 1, 1, 1}));
  // The matrix starts as all zeros, not as the identity; it only becomes usable once a transform
  // write rebuilds it.
  EXPECT_EQ(Numbers(Get(n, "matrix")), std::vector<double>(16, 0.0));
  EXPECT_EQ(Get(n, "track").val, -1);
  delete n;
}

TEST_F(EvalNodes, TransformWritesRebuildTheMatrix) {
  auto* n = new SequenceEvalNode();
  EXPECT_EQ(Put(n, "posx", Num(10)), "");
  std::vector<double> expected = Identity();
  expected[12] = 10;
  EXPECT_EQ(Numbers(Get(n, "matrix")), expected);
  EXPECT_EQ(n->evaluatedParams, uint64_t(1) << 14);
  // Back to 0, so that only the origin and the rotation shape the matrix checked below.
  EXPECT_EQ(Put(n, "posx", Num(0)), "");
  EXPECT_EQ(Put(n, "xorigin", Num(5)), "");
  EXPECT_EQ(Put(n, "rotation", Num(90)), "");
  EXPECT_EQ(n->driveFlags & 1, 1);
  // T(-5, 0) x R(90): the point (5, 0) goes to the origin, (6, 0) to (0, -1).
  const float* m = n->matrix.m;
  // Points are row vectors with y = 0, so x' = x * m[0] + m[12] and y' = x * m[1] + m[13]. With
  // m[1] = -1 and m[13] = 5, x = 6 gives y' = -1.
  EXPECT_NEAR(6 * m[0] + m[12], 0, 1e-5);
  EXPECT_NEAR(6 * m[1] + m[13], -1, 1e-5);
  EXPECT_NEAR(5 * m[0] + m[12], 0, 1e-5);
  // Index 16 is the first past the end. The setter's message starts with a capital and the
  // getter's does not, so the two texts are not interchangeable.
  EXPECT_EQ(Put(n, "matrix", Num(1), 16), "Trying to access index 16 from an array with 16 elements");
  EXPECT_EQ(GetError(n, "matrix", 16), "trying to access index 16 from an array with 16 elements");
  EXPECT_EQ(Put(n, "matrix", Array({1, 2})), "Invalid array passed to matrix property");
  EXPECT_EQ(Put(n, "posx", Num(1), 0), "trying to index a property which is not an array");
  delete n;
}

TEST_F(EvalNodes, ColoursTakeArraysOrPackedNumbers) {
  auto* n = new SequenceEvalNode();
  // A packed number fills the elements from its top byte down: 0x80 gives 128 / 255, 0xFF gives 1,
  // and the two zero bytes give 0. The read below uses the other spelling, which reaches the same
  // value.
  EXPECT_EQ(Put(n, "colormultiply", Num(double(0x80FF0000u))), "");
  const std::vector<double> c = Numbers(Get(n, "colourmultiply"));
  ASSERT_EQ(c.size(), 4u);
  EXPECT_NEAR(c[0], 128 / 255.0, 1e-6);
  EXPECT_EQ(c[1], 1);
  EXPECT_EQ(c[2], 0);
  EXPECT_EQ(c[3], 0);
  EXPECT_NE(n->evaluatedParams & (uint64_t(1) << 10), 0u);
  EXPECT_EQ(Put(n, "colormultiply", Array({1, 1, 1})), "Invalid array passed to colorMultiply property");
  EXPECT_EQ(Put(n, "coloradd", Array({1, 1, 1})), "Invalid array passed to colorAdd property");
  EXPECT_EQ(Put(n, "coloradd", Num(0.5), 2), "");
  EXPECT_EQ(Get(n, "coloradd", 2).val, 0.5);
  EXPECT_EQ(n->evaluatedParams & (uint64_t(1) << 9), 0u) << "an element write marks nothing";
  EXPECT_EQ(Put(n, "coloradd", Num(1), 4), "Trying to access index 4 from an array with 4 elements");
  delete n;
}

TEST_F(EvalNodes, KindValuesAndTextRowsFollowTheTrack) {
  SequenceEvalNode* audio = NodeOf(eSTT_Audio);
  EXPECT_EQ(Get(audio, "spriteIndex").val, -1);
  SequenceEvalNode* graphic = NodeOf(eSTT_Graphic);
  graphic->spriteIndex = 4;
  EXPECT_EQ(Get(graphic, "spriteIndex").val, 4);
  const RValue instance = Get(graphic, "instanceID");
  EXPECT_EQ(instance.kind, VALUE_REF);
  EXPECT_EQ(instance.v64, int64_t(MakeReferenceHandle(REFID_INSTANCE, -4)));
  // On a track that is not text the write raises nothing and stores nothing, yet an index on this
  // plain value is still refused.
  EXPECT_EQ(Put(graphic, "frameSizeX", Num(3)), "");
  EXPECT_EQ(graphic->frameSizeX, 0);
  EXPECT_EQ(Put(graphic, "frameSizeX", Num(3), 0), "trying to index a property which is not an array");
  EXPECT_EQ(Numbers(Get(graphic, "coreColour")), (std::vector<double>{0, 0, 0, 0}));
  // Without a text track there is no bounds check either: index 9 reads 0, where a text node
  // raises an error for index 4.
  EXPECT_EQ(Get(graphic, "coreColour", 9).val, 0);

  SequenceEvalNode* text = NodeOf(eSTT_Text);
  EXPECT_EQ(Put(text, "glowEnd", Num(50)), "");
  EXPECT_EQ(Get(text, "glowEnd").val, 50);
  EXPECT_EQ(Get(text, "glowStart").val, 0);
  EXPECT_EQ(Put(text, "frameSizeX", Num(3)), "");
  EXPECT_EQ(Get(text, "frameSizeX").val, 3);
  EXPECT_NE(text->evaluatedParams & (uint64_t(1) << 20), 0u);
  EXPECT_EQ(Put(text, "coreColour", Array({0.5, 1, 0, 0})), "");
  // Element 1 lands in the low byte, so 1, 0, 0 packs to 0x0000FF. The mask leaves out the top
  // byte, which belongs to element 0.
  EXPECT_EQ(text->textEffects->coreColour & 0xFFFFFFu, 0x0000FFu);
  // An exact 0.5 cannot come from an eight-bit channel, which would give 127 / 255 or 128 / 255.
  EXPECT_EQ(Get(text, "coreColour", 0).val, 0.5);
  EXPECT_EQ(GetError(text, "coreColour", 4), "trying to access index 4 from an array with 4 elements");
  delete audio;
  delete graphic;
  delete text;
}

}  // namespace
