// The playback walk over a sequence's tracks: one evaluation node per evaluated track by position,
// re-evaluation only on a moved head, the node matrix and the parent's origin, inherited
// parameters, nested sequences with their own head, cycles, and the path stack left balanced.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SequenceFixture.h"
#include "TrackBuild.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequencePlayback.h"

namespace {

using namespace track_build;

// The cast comes before the shift so that bits above 31 can be formed; shifting a plain int that
// far would be undefined.
constexpr uint64_t Bit(int32_t n) { return uint64_t(1) << n; }

// All walks of a test share one instance, so its evaluation nodes survive from one Walk to the
// next. A test that needs fresh nodes sets activeTracks to null first; the tests about reuse
// depend on not doing so.
class SequenceWalk : public SequenceFixture {
 protected:
  void SetUp() override {
    SequenceFixture::SetUp();
    m_Instance = SequenceManager::CreateSequenceInstance();
  }
  void TearDown() override {
    // Checked before the fixture's own teardown, so the count is the one the test left behind.
    EXPECT_EQ(g_SequencePath.count, 0) << "every push has its pop";
    SequenceFixture::TearDown();
  }

  // A sequence in the table with the given top-level tracks, in order.
  static Sequence* Seq(std::initializer_list<SequenceTrack*> tracks, float length = 60) {
    // The sequence gets a table index on creation, and nested tracks refer to it by that index.
    Sequence* s = SequenceManager::CreateSequence();
    s->length = length;
    s->ReplaceTracks(std::vector<SequenceTrack*>(tracks));
    return s;
  }

  struct Slot {
    float frame, length;
    // -1 still makes a payload, one that names no sequence, whereas -2 leaves the channel map
    // empty. Playback meets these as two different situations.
    int32_t sequence;  // -2: a keyframe without channels
    bool stretch = false;
  };
  // A sequence track whose keyframes name sequences by index.
  static SequenceTrack* Nested(std::initializer_list<Slot> slots, int32_t traits = 0) {
    SequenceTrack* t = SequenceTrack::Create(eSTT_Sequence);
    t->traits = traits;
    for (const Slot& s : slots) {
      auto* map = new SequenceChannelMap();
      if (s.sequence != -2) {
        auto* d = new SequenceSequenceKeyframeData();
        d->sequence = s.sequence;
        map->Insert(0, d);
      }
      t->OwnKeyframeStore()->AddKeyframe(s.stretch, map, s.frame, s.length);
    }
    return t;
  }

  static SequenceTrack* Group(std::initializer_list<SequenceTrack*> subTracks, int32_t traits = 0) {
    SequenceTrack* t = Parent(eSTT_Group, subTracks);
    t->traits = traits;
    return t;
  }

  // One walk of the sequence's tracks as an element's update makes it (the sequence on the path).
  void Walk(Sequence* s, float head, float lastHead, bool force = false) {
    const int32_t before = g_SequencePath.count;
    {
      // The scope pushes the sequence and pops it at the closing brace, before the count is
      // compared. With the sequence on the path, a track that plays it again can be recognised.
      SequencePathScope path(s);
      Matrix world;
      Matrix_Identity(&world);
      // The address of the instance's node list is passed so that the walk can attach the first
      // node itself. The null argument stands for the missing parent node. Equal heads count as
      // forward, since only a smaller head gives -1.
      SequenceManager::EvaluateTracks(&m_Element, s, m_Instance, &m_Instance->activeTracks, m_Instance, &world,
                                      nullptr, head, lastHead, head < lastHead ? -1.0f : 1.0f, s->FirstTrack(),
                                      force);
    }
    EXPECT_EQ(g_SequencePath.count, before);
  }

  SequenceEvalNode* Top() const { return m_Instance->activeTracks; }

  SequenceInstance* m_Instance = nullptr;
  CLayerSequenceElement m_Element;
};

// Follows the sibling links only; the nodes of child tracks hang under activeTracks and are not
// listed.
std::vector<SequenceTrack*> NodeTracks(const SequenceEvalNode* n) {
  std::vector<SequenceTrack*> out;
  for (; n; n = n->next) out.push_back(n->track);
  return out;
}

TEST_F(SequenceWalk, NodesFollowTheEvaluatedTracksByPosition) {
  SequenceTrack* disabled = Parent(eSTT_Graphic, {});
  disabled->SetEnabled(false);
  SequenceTrack* a = Parent(eSTT_Graphic, {Param(eSTT_Real, "position", {Key{0, 60, {3, 4}}}),
                                           Param(eSTT_Colour, "blend_add", {})});
  SequenceTrack* b = Parent(eSTT_Graphic, {});
  Sequence* s = Seq({disabled, Param(eSTT_Real, "gain", {}), a, b});
  Walk(s, 5, 5);
  // Neither the disabled track nor any parameter track takes a node.
  EXPECT_EQ(NodeTracks(Top()), (std::vector<SequenceTrack*>{a, b}));
  EXPECT_EQ(Top()->activeTracks, nullptr);
  EXPECT_EQ(Top()->parent, nullptr);
  EXPECT_EQ(Top()->posx, 3);
  EXPECT_EQ(Top()->lastEvalHead, 5);
  // Kept to show that a node belongs to a position and not to a track: the next walk uses this
  // same node for `disabled`, although it stood for `a` before.
  SequenceEvalNode* first = Top();

  disabled->SetEnabled(true);
  Walk(s, 6, 5);
  EXPECT_EQ(Top(), first);
  EXPECT_EQ(NodeTracks(Top()), (std::vector<SequenceTrack*>{disabled, a, b}));
  // Nodes are not removed: the surplus stays at the end, untouched.
  a->SetEnabled(false);
  disabled->SetEnabled(false);
  Walk(s, 7, 6);
  // Only `b` is evaluated now and takes the first node, which held `disabled`. The second and
  // third nodes still name `a` and `b` from the walk before, so a reader of the list can meet
  // stale entries.
  EXPECT_EQ(NodeTracks(Top()), (std::vector<SequenceTrack*>{b, a, b}));
}

TEST_F(SequenceWalk, ParametersAreEvaluatedAgainOnlyOnAMovedHeadOrWhenForced) {
  SequenceTrack* child = Group({Param(eSTT_Real, "position", {Key{0, 60, {1, 2}}})});
  SequenceTrack* top = Group({Param(eSTT_Real, "position", {Key{0, 60, {3, 4}}}), child});
  Sequence* s = Seq({top});
  Walk(s, 5, 4);
  SequenceEvalNode* c = Top()->activeTracks;
  ASSERT_TRUE(c);
  EXPECT_EQ(c->parent, Top());
  EXPECT_EQ(c->track, child);
  struct Step {
    const char* what;
    float head;
    bool force;
    // Setting the top node's last head to 2 while the child's stays at 6 makes the parent alone
    // look out of date.
    float topLastEval;  // set on the top node before the walk (-1 leaves it)
    float wantTop, wantChild;
  } steps[] = {
      {"unmoved head", 5, false, -1, 99, 99},
      {"forced", 5, true, -1, 3, 1},
      {"moved head", 6, false, -1, 3, 1},
      // The top node alone sees a changed head: its children are evaluated with it.
      {"parent evaluated again", 6, false, 2, 3, 1},
  };
  for (const Step& step : steps) {
    // No key yields 99, so a node that still holds it after the walk was not evaluated.
    Top()->posx = 99;
    c->posx = 99;
    if (step.topLastEval >= 0) Top()->lastEvalHead = step.topLastEval;
    // The last head passed here always differs from the head, even in the unmoved row. What
    // decides is the head stored in the node: 5 against 5 leaves the 99 in place although the walk
    // was told 5 and 4.
    Walk(s, step.head, step.head - 1, step.force);
    EXPECT_EQ(Top()->posx, step.wantTop) << step.what;
    EXPECT_EQ(c->posx, step.wantChild) << step.what;
    EXPECT_EQ(c->lastEvalHead, step.head) << step.what;
  }
}

TEST_F(SequenceWalk, AChildIsShiftedByItsParentsOriginUnlessTraitsBitZeroIsSet) {
  // Values 2 and 3 set a further bit, which must make no difference: 2 behaves like 0, and 3 like
  // 1.
  for (int32_t traits : {0, 1, 2, 3}) {
    SequenceTrack* child = Group({Param(eSTT_Real, "position", {Key{0, 60, {1, 2}}})});
    SequenceTrack* top = Group({Param(eSTT_Real, "origin", {Key{0, 60, {10, 20}}}), child}, traits);
    // Dropping the old nodes keeps the values of the previous round out of this one.
    m_Instance->activeTracks = nullptr;
    Walk(Seq({top}), 5, 4);
    EXPECT_EQ(Top()->matrix.m[12], -10);  // the node's own origin
    EXPECT_EQ(Top()->matrix.m[13], -20);
    const SequenceEvalNode* c = Top()->activeTracks;
    const bool shifted = !(traits & 1);
    // The top node's matrix carries its origin negated, and a shifted child gets it added back: 1
    // + 10 = 11 and 2 + 20 = 22. With the bit set the child keeps its plain position of 1 and 2.
    EXPECT_EQ(c->matrix.m[12], shifted ? 11 : 1) << traits;
    EXPECT_EQ(c->matrix.m[13], shifted ? 22 : 2) << traits;
  }
}

TEST_F(SequenceWalk, ChildrenInheritBlendAudioAndImageParameters) {
  SequenceTrack* own = Group({Param(eSTT_Real, "gain", {Key{0, 60, {0.8f}}}),
                              Param(eSTT_Real, "image_index", {Key{0, 60, {1}}}),
                              Param(eSTT_Colour, "blend_multiply", {Key{0, 60, {}, 0x80808080u}}),
                              Param(eSTT_Colour, "blend_add", {Key{0, 60, {}, 0x00000033u}}),
                              Param(eSTT_Real, "falloff", {Key{0, 60, {2, 2, 2}}})});
  SequenceTrack* bare = Group({});
  SequenceTrack* top = Group({Param(eSTT_Real, "gain", {Key{0, 60, {0.5f}}}),
                              Param(eSTT_Real, "pitch", {Key{0, 60, {2}}}),
                              Param(eSTT_Real, "image_index", {Key{0, 60, {2}}}),
                              Param(eSTT_Real, "image_speed", {Key{0, 60, {3}}}),
                              Param(eSTT_Colour, "blend_multiply", {Key{0, 60, {}, 0xFFFFFF00u}}),
                              Param(eSTT_Colour, "blend_add", {Key{0, 60, {}, 0x00000066u}}),
                              Param(eSTT_Real, "falloff", {Key{0, 60, {5, 6, 7}}}),
                              Param(eSTT_Real, "position", {Key{0, 60, {9, 9}}}), own, bare});
  Walk(Seq({top}), 5, 4);
  // The first child node belongs to `own` and its sibling to `bare`, in the order the sub-tracks
  // were listed.
  const SequenceEvalNode* o = Top()->activeTracks;
  const SequenceEvalNode* b = o->next;
  // Own values combine with the parent's.
  EXPECT_FLOAT_EQ(o->gain, 0.4f);
  EXPECT_FLOAT_EQ(o->pitch, 2);
  EXPECT_FLOAT_EQ(o->imageindex, 3);
  EXPECT_FLOAT_EQ(o->imagespeed, 3);
  // The lowest byte of the colour is red, so 0xFFFFFF00 has red 0 and the other channels at 255.
  // Multiplied by 0x80, or 128, that leaves 0 for red and 128/255 for green.
  EXPECT_FLOAT_EQ(o->colormultiply[0], 0);  // red 0 x 128/255
  EXPECT_FLOAT_EQ(o->colormultiply[1], 128 / 255.0f);
  // The added colours are summed: 51 + 102 = 153, which is 0.6 of 255.
  EXPECT_FLOAT_EQ(o->coloradd[0], (0x33 + 0x66) / 255.0f);
  // Falloff multiplies value by value: 2 x 5 = 10 for the first and 2 x 7 = 14 for the third.
  EXPECT_FLOAT_EQ(o->falloffRef, 10);
  EXPECT_FLOAT_EQ(o->falloffFactor, 14);
  EXPECT_EQ(o->posx, 0);  // position is not a parameter children take over
  // Without own values the parent's are copied.
  EXPECT_FLOAT_EQ(b->gain, 0.5f);
  EXPECT_FLOAT_EQ(b->imageindex, 2);
  EXPECT_FLOAT_EQ(b->colormultiply[0], 0);
  EXPECT_FLOAT_EQ(b->colormultiply[3], 1);
  EXPECT_FLOAT_EQ(b->coloradd[0], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(b->falloffMax, 6);
  EXPECT_EQ(b->evaluatedParams, Top()->evaluatedParams);
  EXPECT_EQ(o->evaluatedParams, Top()->evaluatedParams);
  // Without this check, masks that were all empty would satisfy the two equalities above.
  EXPECT_TRUE(b->evaluatedParams & Bit(5));
  // A parent without gain leaves a child's own gain alone.
  m_Instance->activeTracks = nullptr;
  // A missing parent gain must not be combined as a value: taken as 0, it would silence the child.
  Walk(Seq({Group({Group({Param(eSTT_Real, "gain", {Key{0, 60, {0.8f}}})})})}), 5, 4);
  EXPECT_FLOAT_EQ(Top()->activeTracks->gain, 0.8f);
}

TEST_F(SequenceWalk, AnApplyOnceChildIsAppliedAgainWhileItsParentDrivesThatParameter) {
  for (bool parentScales : {false, true}) {
    // The first key holds 2 up to frame 10 and the second holds 3 up to frame 20, so heads 5 and
    // 15 fall on different values. The trailing true makes the track apply once.
    SequenceTrack* child = Group({Param(eSTT_Real, "scale", {Key{0, 10, {2, 2}}, Key{10, 10, {3, 3}}}, true)});
    SequenceTrack* top =
        parentScales ? Group({Param(eSTT_Real, "scale", {Key{0, 20, {1, 1}}}), child}) : Group({child});
    m_Instance->activeTracks = nullptr;
    Sequence* s = Seq({top});
    Walk(s, 5, 4);
    EXPECT_EQ(Top()->activeTracks->scalex, 2);
    Walk(s, 15, 14);
    // Alone, the child keeps the 2 it applied first. The parent's scale is 1, so the 3 in the
    // other case is the child's own second key and not a product with something else.
    EXPECT_EQ(Top()->activeTracks->scalex, parentScales ? 3 : 2) << parentScales;
  }
}

// ---- Nested sequences ----

struct NestedCase {
  const char* what;
  int32_t outerSpeedType;
  float outerSpeed, nestedSpeed;
  int32_t nestedLoop;
  float nestedLength, head, lastHead, keyLength;
  bool stretch;
  // A row that must not enter the nested sequence has no head to compare, and NaN cannot be
  // mistaken for a real one.
  float wantHead;  // NaN: the nested sequence is not entered
};

TEST_F(SequenceWalk, ANestedSequenceRunsOnItsOwnHead) {
  const float none = std::nanf("");
  // Every keyframe starts at frame 10, so head 15 is 5 frames in. With speeds 60 and 30 the rate
  // is 2 and the nested head 10. With speed type 1 the nested speed 3 is used undivided, giving
  // 15. An outer speed of 0 cannot be divided by, so the rate is 1 and the head 5.
  const NestedCase cases[] = {
      {"rate is the speed ratio", 0, 30, 60, 0, 100, 15, 14, 20, false, 10},
      {"frames per game frame are not divided", 1, 2, 3, 0, 100, 15, 14, 20, false, 15},
      {"a still outer sequence runs at rate 1", 0, 0, 60, 0, 100, 15, 14, 20, false, 5},
      {"crossing the keyframe's start", 0, 30, 30, 0, 100, 15, 5, 20, false, 5},
      {"ping-pong folds the head", 0, 30, 60, 2, 8, 15, 14, 20, false, 6},
      {"ping-pong over length 0 takes the head as is", 0, 30, 60, 2, 0, 15, 14, 20, false, 10},
      {"loop wraps", 0, 30, 60, 1, 8, 15, 14, 20, false, 2},
      {"play once clamps", 0, 30, 60, 0, 8, 15, 14, 20, false, 8},
      {"backward", 0, 30, 60, 0, 100, 15, 16, 20, false, 10},
      {"unmoved", 0, 30, 60, 0, 100, 15, 15, 20, false, 10},
      {"the span's last frame", 0, 30, 30, 0, 100, 29.5f, 28.5f, 20, false, 19.5f},
      {"the span ends before its end frame", 0, 30, 30, 0, 100, 30, 29, 20, false, none},
      {"before the keyframe", 0, 30, 30, 0, 100, 5, 4, 20, false, none},
      // The last stretch keyframe is active up to the outer sequence's end, past its own length.
      {"a last stretch keyframe runs to the outer end", 0, 30, 30, 0, 100, 56, 54, 45, true, 46},
      {"a plain keyframe ends at its length", 0, 30, 30, 0, 100, 56, 54, 45, false, none},
  };
  for (const NestedCase& c : cases) {
    SequenceTrack* inner = Group({});
    Sequence* nested = Seq({inner}, c.nestedLength);
    nested->playbackSpeed = c.nestedSpeed;
    // The loop mode decides what becomes of a raw head of 10 on length 8: play once stops at 8,
    // loop gives 10 - 8 = 2, and ping-pong runs back from the end to 16 - 10 = 6.
    nested->loopmode = c.nestedLoop;
    // A plain key from 10 with length 20 covers 29.5 but not 30: the end frame is excluded. With
    // length 45 the key ends at 55, so head 56 is outside it unless it is a stretched last key,
    // which runs on to the outer length of 60.
    Sequence* outer = Seq({Nested({{10, c.keyLength, nested->index, c.stretch}})});
    outer->playbackSpeed = c.outerSpeed;
    outer->playbackSpeedType = c.outerSpeedType;
    m_Instance->activeTracks = nullptr;
    Walk(outer, c.head, c.lastHead);
    const SequenceEvalNode* n = Top();
    ASSERT_TRUE(n) << c.what;
    // NaN is unequal even to itself, so isnan is needed here. The track still has its node in this
    // case; only the nested part is empty.
    if (std::isnan(c.wantHead)) {
      EXPECT_EQ(n->sequence, nullptr) << c.what;
      EXPECT_EQ(n->sequenceId, -1) << c.what;
      EXPECT_EQ(n->activeTracks, nullptr) << c.what;
      continue;
    }
    EXPECT_EQ(n->sequence, nested) << c.what;
    EXPECT_EQ(n->sequenceId, nested->index) << c.what;
    const SequenceEvalNode* in = n->activeTracks;
    ASSERT_TRUE(in) << c.what;
    EXPECT_EQ(in->track, inner);
    EXPECT_EQ(in->parent, n);
    // The nested head is read from the inner group's node, which stores the head it was last
    // evaluated at.
    EXPECT_FLOAT_EQ(in->lastEvalHead, c.wantHead) << c.what;
  }
}

TEST_F(SequenceWalk, TheNestedOriginIsAddedOnceAndShiftsTheNestedTracks) {
  for (int32_t traits : {0, 1}) {
    Sequence* nested = Seq({Group({Param(eSTT_Real, "position", {Key{0, 100, {1, 2}}})})}, 100);
    nested->xorigin = 3;
    nested->yorigin = 4;
    Sequence* outer = Seq({Nested({{10, 20, nested->index}}, traits)});
    m_Instance->activeTracks = nullptr;
    // Adding the origin on each walk would give 3, 6 and 9, so one walk alone could not show the
    // mistake.
    for (int32_t k = 0; k < 3; ++k) {
      Walk(outer, 15, 15);  // the head stays: the node is not evaluated again
      EXPECT_EQ(Top()->xorigin, 3) << k;
      EXPECT_EQ(Top()->yorigin, 4) << k;
    }
    EXPECT_EQ(Top()->matrix.m[12], -3);
    const SequenceEvalNode* in = Top()->activeTracks;
    // The nested track at 1, 2 is moved by the nested origin 3, 4 to 4, 6. Bit 0 of the traits on
    // the sequence track turns this off, as it does for a group.
    EXPECT_EQ(in->matrix.m[12], traits & 1 ? 1 : 4) << traits;
    EXPECT_EQ(in->matrix.m[13], traits & 1 ? 2 : 6) << traits;
  }
}

TEST_F(SequenceWalk, ASequenceOnThePathIsNotEnteredAgain) {
  // A plays itself.
  Sequence* a = Seq({});
  // The sequence has to exist before a track can name its index, so it is made empty and given its
  // tracks afterwards.
  a->ReplaceTracks({Nested({{0, 60, a->index}})});
  Walk(a, 5, 4);
  // The track keeps its node, but nothing is attached to it. Walk itself put A on the path, so A
  // is refused at the very first level.
  EXPECT_EQ(Top()->sequence, nullptr);
  EXPECT_EQ(Top()->activeTracks, nullptr);
  // B plays C, which plays B: C is entered, B not again inside it.
  Sequence* b = Seq({});
  Sequence* c = Seq({});
  b->ReplaceTracks({Nested({{0, 60, c->index}})});
  c->ReplaceTracks({Nested({{0, 60, b->index}})});
  m_Instance->activeTracks = nullptr;
  Walk(b, 5, 4);
  EXPECT_EQ(Top()->sequence, c);
  ASSERT_TRUE(Top()->activeTracks);
  // Inside C the path holds B and C, so the node for B's track is made but left without a
  // sequence, which ends the recursion.
  EXPECT_EQ(Top()->activeTracks->sequence, nullptr);
  EXPECT_EQ(Top()->activeTracks->activeTracks, nullptr);
}

TEST_F(SequenceWalk, KeyframesWithoutAPlayableSequenceAreSkipped) {
  Sequence* nested = Seq({Group({})});
  // The three are a keyframe with no payload, a payload with index -1, and an index with no
  // sequence in the table.
  for (int32_t index : {-2, -1, 99}) {
    // The unplayable keyframe first, then one that plays.
    Sequence* outer = Seq({Nested({{0, 10, index}, {10, 10, nested->index}})});
    m_Instance->activeTracks = nullptr;
    Walk(outer, 5, 4);
    EXPECT_EQ(Top()->sequence, nullptr) << index;
    // The same node is used again at frame 15, so having skipped the first keyframe must not keep
    // the second from being entered.
    Walk(outer, 15, 5);
    EXPECT_EQ(Top()->sequence, nested) << index;
  }
}

// ---- Through the element update ----

TEST_F(SequenceWalk, TheRoomUpdateWalksEveryElementAndLeavesThePathEmpty) {
  Sequence* s = Seq({Group({Param(eSTT_Real, "position", {Key{0, 60, {3, 4}}})})});
  // With this speed type and a speed of 1 the head moves one frame per update, so below it equals
  // the number of updates.
  s->playbackSpeedType = 1;
  s->playbackSpeed = 1;
  s->loopmode = 1;
  CRoom room;
  CLayer* layer = CLayerManager::AddLayer(&room, 0, "Assets");
  CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
  // The element finds its instance by index, and the instance its sequence by index. Both have to
  // be set before the first update.
  e->m_InstanceIndex = m_Instance->index;
  m_Instance->sequenceIndex = s->index;
  const int32_t id = CLayerManager::AddNewElement(&room, layer, e, false);
  // The id is added only if AddNewElement has not already listed it, so that it does not appear
  // twice.
  if (room.m_SequenceElementIds.count == 0) room.AddSequenceElementId(id);
  for (int32_t frame = 1; frame <= 3; ++frame) {
    SequenceManager::UpdateRoom(&room);
    EXPECT_EQ(m_Instance->headPosition, float(frame));
    ASSERT_TRUE(Top());
    EXPECT_EQ(Top()->lastEvalHead, float(frame));
    EXPECT_EQ(Top()->posx, 3);
  }
  // Drawing a changed element evaluates it where it stands.
  Top()->posx = 99;
  e->m_OverrideMask = 1;
  SequenceManager::UpdateElement(e, true);
  EXPECT_EQ(m_Instance->headPosition, 3);
  EXPECT_EQ(Top()->posx, 99);  // unmoved: not evaluated again
  // A missing sequence stops after the set-up, with the path left empty.
  m_Instance->sequenceIndex = 77;
  SequenceManager::UpdateRoom(&room);
  // The head still stands at 3: without a sequence the update does not advance it. TearDown then
  // checks that the path was left empty.
  EXPECT_EQ(m_Instance->headPosition, 3);
  e->m_InstanceIndex = -1;  // the fixture frees the instance
}

}  // namespace
