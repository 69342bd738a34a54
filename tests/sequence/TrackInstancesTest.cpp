// What a sequence instance makes for its instance tracks: one instance per keyframe channel at
// (0, 0) on the element's layer, owned and flagged before its events run, keyed by the path
// through nested sequences; replacement by object or by existing instance; binding, pausing and
// release.
#include <gtest/gtest.h>

#include "TrackWorld.h"
#include "instance/Instance.h"
#include "physics/PhysicsWorldFixture.h"
#include "room/Layer.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/Function_Sequence.h"
#include "support/BuiltinCall.h"

namespace {

// Builds small sequences with TrackWorld's helpers, has a sequence instance make the instances for
// their instance tracks, and checks the records kept in trackInstances. A record is found by the
// key of the pointers that lead to its channel: sequence, track, keyframe, data, and so on through
// a nested sequence. The walk gathers that path in the shared g_SequencePath, so a test that calls
// CreateTrackInstances itself pushes the sequence first with SequencePathScope, and the path must
// be empty again afterwards. The last fixture repeats the set-up in a physics room, where the
// instance must also get a body.
constexpr uint32_t kOwned = kCreatedBySequenceFlag | kSequenceDrivenFlag | kInSequenceFlag;

class TrackInstances : public TrackWorld {};

TEST_F(TrackInstances, EachChannelOfEachKeyframeGetsAnInstanceOnTheLayerAtTheOrigin) {
  Sequence* s = NewSequence(60);
  SequenceTrack* t = AddTrack(s, eSTT_Instance);
  SequenceInstanceKeyframeData* first = Places(kA);
  SequenceInstanceKeyframeData* second = Places(kA);
  SequenceKeyframe* k0 = AddKeyframe(t, 0, 30, {first});
  // The keyframes lie one after the other, at 0 to 30 and 30 to 60, yet both get their instance at
  // set-up: where the playhead stands plays no part in what is made.
  SequenceKeyframe* k1 = AddKeyframe(t, 30, 30, {second, Places(-1)});
  SequenceInstance* si = Play(s);

  // What an instance sees of its owner while its own events run.
  std::vector<std::pair<uint32_t, CObjectBase*>> seen;
  // Records the flags and the owner at the moment an event runs; reading them after Start could
  // not show that they were set early enough. The lambda refers to the local vector, so the hook
  // is cleared straight after Start.
  Hook() = [&](CInstance* self) { seen.emplace_back(self->m_InstanceFlags & kOwned, self->m_pSequenceInstance); };
  Start(si, m_Layer->m_ID);
  Hook() = nullptr;

  ASSERT_EQ(si->trackInstances.count, 2) << "a channel placing no object (-1) makes nothing";
  for (auto [keyframe, data] : {std::pair{k0, first}, std::pair{k1, second}}) {
    const SequenceInstanceRecord* r = si->trackInstances.Find(Path{s, t, keyframe, data}.Key());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->data, data);
    EXPECT_EQ(r->replacementObject, -1);
    EXPECT_EQ(r->createdHere, 1);
    CInstance* made = Made(r);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->m_ObjectIndex, kA);
    EXPECT_EQ(made->m_X, 0);
    EXPECT_EQ(made->m_Y, 0);
    EXPECT_EQ(made->m_LayerID, m_Layer->m_ID);
    EXPECT_EQ(made->m_InstanceFlags & kOwned, kOwned);
    EXPECT_EQ(made->m_pSequenceInstance, si);
  }
  EXPECT_EQ(Take(), (std::vector<std::string>{"A PreCreate", "A Create", "A PreCreate", "A Create"}));
  // Two instances with a Pre-Create and a Create event each give four equal entries.
  const std::pair<uint32_t, CObjectBase*> owned{kOwned, si};
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, CObjectBase*>>(4, owned)))
      << "flags and sequence_instance are there from the Pre-Create event on";

  // A second set-up finds every record and makes nothing more.
  Start(si, m_Layer->m_ID);
  // Still the two from the first Start, since the records are found again by their path keys.
  EXPECT_EQ(CountActive(), 2);
}

TEST_F(TrackInstances, WithoutALayerTheInstancesGoToDepthZero) {
  Sequence* s = NewSequence(10);
  AddKeyframe(AddTrack(s, eSTT_Instance), 0, 10, {Places(kB)});
  SequenceInstance* si = Play(s);
  Start(si, -1);
  ASSERT_EQ(si->trackInstances.count, 1);
  CInstance* made = Made(&si->trackInstances.begin()->value);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->m_Depth, 0);
  // The instance must not land on the fixture's layer merely because that layer exists.
  EXPECT_NE(made->m_LayerID, m_Layer->m_ID);
}

TEST_F(TrackInstances, AnObjectThatDoesNotExistLeavesNoRecord) {
  Sequence* s = NewSequence(10);
  AddKeyframe(AddTrack(s, eSTT_Instance), 0, 10, {Places(7)});
  SequenceInstance* si = Play(s);
  // The walk has already pushed its path when the error is raised, which is what makes the check
  // of g_SequencePath below worth having.
  EXPECT_EQ(RaisedBy([&] { Start(si, m_Layer->m_ID); }), "Creating instance for non-existing object: 7");
  EXPECT_EQ(si->trackInstances.count, 0);
  EXPECT_EQ(g_SequencePath.count, 0) << "the error's way out pops what the walk pushed";
}

TEST_F(TrackInstances, NestedSequencesKeyTheirChannelsByThePathThroughTheOuterOne) {
  Sequence* inner = NewSequence(20);
  SequenceTrack* innerTrack = AddTrack(inner, eSTT_Instance);
  SequenceInstanceKeyframeData* placed = Places(kA);
  SequenceKeyframe* innerKey = AddKeyframe(innerTrack, 0, 20, {placed});
  // The inner sequence also reaches the outer one and itself: neither is entered again.
  Sequence* outer = NewSequence(60);
  SequenceTrack* back = AddTrack(inner, eSTT_Sequence);
  // These two channels close a cycle, outer to inner to outer, and inner to itself. If the walk
  // entered a sequence that is already on its path, it would not end.
  AddKeyframe(back, 0, 20, {Nests(outer), Nests(inner)});
  SequenceTrack* nest = AddTrack(outer, eSTT_Sequence);
  SequenceSequenceKeyframeData* nested = Nests(inner);
  SequenceKeyframe* nestKey = AddKeyframe(nest, 10, 20, {nested});
  // A group's sub-tracks are walked with the group on the path.
  SequenceTrack* group = AddTrack(outer, eSTT_Group);
  SequenceTrack* grouped = AddSubTrack(group, eSTT_Instance);
  SequenceInstanceKeyframeData* inGroup = Places(kB);
  SequenceKeyframe* groupKey = AddKeyframe(grouped, 0, 5, {inGroup});

  SequenceInstance* si = Play(outer);
  Start(si, m_Layer->m_ID);
  // One instance comes from the inner sequence's track and one from the grouped track; the two
  // channels that lead back add none.
  EXPECT_EQ(si->trackInstances.count, 2);
  EXPECT_NE(Made(si->trackInstances.Find(Path{outer, nest, nestKey, nested, inner, innerTrack, innerKey, placed}.Key())),
            nullptr);
  // The group adds itself to the path but no keyframe of its own, so its sub-track follows it
  // directly in the key.
  EXPECT_NE(Made(si->trackInstances.Find(Path{outer, group, grouped, groupKey, inGroup}.Key())), nullptr);
  EXPECT_EQ(g_SequencePath.count, 0);
}

// One row of the replacement test: what is swapped for what, whether the instances had already
// been made by then, and what the channel must hold afterwards.
struct ReplaceCase {
  const char* what;
  int32_t objectToReplace;
  int32_t replacement;  // 10000 and up: an instance made before, by its offset from 100000
  bool started;
  // Afterwards: the channel's instance is of this object, or the existing one (-2); A's old one
  // is destroyed; the record was made here.
  int32_t wantObject;
  bool oldDestroyed;
  uint8_t wantCreatedHere;
};

class TrackReplacement : public TrackWorld, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(TrackReplacement, SwitchesTheChannelsOfTheObject) {
  const ReplaceCase& c = GetParam();
  // Made before the sequence starts, so rows that swap in an existing instance have one to name,
  // and the other rows can check that it is left alone.
  CInstance* existing = Create(kB);
  Sequence* s = NewSequence(10);
  SequenceTrack* t = AddTrack(s, eSTT_Instance);
  SequenceInstanceKeyframeData* data = Places(kA);
  SequenceKeyframe* k = AddKeyframe(t, 0, 10, {data});
  SequenceInstance* si = Play(s);
  if (c.started) Start(si, m_Layer->m_ID);
  // Read before the replacement, because the record may hold another id afterwards. Without a
  // first Start there is no record yet and no old instance to follow.
  const int32_t oldId = c.started ? si->trackInstances.begin()->value.instanceId : -1;

  // The table is built before a test creates anything, so it cannot know the instance's real id. A
  // value from 10000 up stands for it: 100000 becomes existing->m_ID, while kB passes through as
  // an object index.
  const int32_t replacement = c.replacement >= 10000 ? existing->m_ID : c.replacement;
  {
    // Puts the sequence at the front of the path, as in the key looked up below. The braces pop it
    // before Start begins its own walk.
    SequencePathScope path(s);
    si->CreateTrackInstances(s->FirstTrack(), c.objectToReplace, replacement, -1);
  }
  // Here the replacement came first and left its record; the normal set-up must find that record
  // and not put an instance of kA in its place.
  if (!c.started) Start(si, m_Layer->m_ID);

  const SequenceInstanceRecord* r = si->trackInstances.Find(Path{s, t, k, data}.Key());
  ASSERT_NE(r, nullptr) << c.what;
  CInstance* now = Made(r);
  ASSERT_NE(now, nullptr) << c.what;
  if (c.wantObject == -2)
    EXPECT_EQ(now, existing) << c.what;
  else
    EXPECT_EQ(now->m_ObjectIndex, c.wantObject) << c.what;
  EXPECT_EQ(r->createdHere, c.wantCreatedHere) << c.what;
  if (c.started) { EXPECT_EQ(SequenceInstance_LiveTrackInstance(oldId) == nullptr, c.oldDestroyed) << c.what; }

  // Releasing the sequence instance destroys only what it made.
  const int32_t nowId = now->m_ID;
  SequenceManager::FreeSequenceInstance(si);
  EXPECT_EQ(SequenceInstance_LiveTrackInstance(nowId) == nullptr, c.wantCreatedHere == 1) << c.what;
  // Holds in all six rows: where the instance was swapped in, it is handed back and not destroyed.
  EXPECT_EQ(existing->m_InstanceFlags & IFLAG_MARKED, 0u) << c.what;
}

// The table below stands outside the fixture class, so it needs these names at namespace scope.
constexpr int32_t kA = TrackWorld::kA, kB = TrackWorld::kB;

// The fifth row, traced: 100000 turns into the existing instance's id, the record is made with
// createdHere 0, Start then adds nothing, and freeing the sequence instance leaves the instance
// alive.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackReplacement,
    ::testing::Values(
        ReplaceCase{"object before the first update", kA, kB, false, kB, false, 1},
        ReplaceCase{"object after the first update", kA, kB, true, kB, true, 1},
        ReplaceCase{"every object (-3)", -3, kB, true, kB, true, 1},
        ReplaceCase{"an existing instance", kA, 100000, true, -2, true, 0},
        ReplaceCase{"an existing instance before the first update", kA, 100000, false, -2, false, 0},
        ReplaceCase{"another object's channels are left alone", kB, kB, true, kA, false, 1}));

TEST_F(TrackInstances, BindingPausingAndReleasingChangeTheFlagsOfWhatItOwns) {
  Sequence* s = NewSequence(10);
  AddKeyframe(AddTrack(s, eSTT_Instance), 0, 10, {Places(kA)});
  SequenceInstance* si = Play(s);
  Start(si, m_Layer->m_ID);
  CInstance* made = Made(&si->trackInstances.begin()->value);
  ASSERT_NE(made, nullptr);

  // Pausing clears the driven flag and the owner but keeps the record, which is how
  // BindTrackInstances(true) can find the instance again and restore both.
  si->Pause();
  EXPECT_EQ(made->m_InstanceFlags & kSequenceDrivenFlag, 0u) << "a paused sequence lets its instances go";
  EXPECT_EQ(made->m_pSequenceInstance, nullptr);
  si->BindTrackInstances(true);
  EXPECT_EQ(made->m_InstanceFlags & kSequenceDrivenFlag, kSequenceDrivenFlag);
  EXPECT_EQ(made->m_pSequenceInstance, si);

  si->ReleaseTrackInstances();
  EXPECT_EQ(made->m_InstanceFlags & (kSequenceDrivenFlag | kInSequenceFlag), 0u);
  EXPECT_EQ(made->m_pSequenceInstance, nullptr);
  EXPECT_NE(made->m_InstanceFlags & IFLAG_MARKED, 0u) << "made here, so destroyed";
  // The record stays with its id reset to -1, so a second release has no instance to act on.
  EXPECT_EQ(si->trackInstances.begin()->value.instanceId, -1);
  si->ReleaseTrackInstances();  // nothing left to release
}

TEST_F(TrackInstances, TheOverrideBuiltInWalksFromTheInstancesSequence) {
  int32_t found = -1;
  // Registers the sequence built-ins just when the lookup fails, as another test in the same
  // process may have done so already.
  if (!Function_Find("sequence_instance_override_object", &found)) RegisterResource_Sequences();
  Sequence* s = NewSequence(10);
  SequenceTrack* t = AddTrack(s, eSTT_Instance);
  SequenceInstanceKeyframeData* data = Places(kA);
  SequenceKeyframe* k = AddKeyframe(t, 0, 10, {data});
  SequenceInstance* si = Play(s);
  CInstance* existing = Create(kB);
  // Three kinds of argument in one call: the sequence instance as a struct, the object as a typed
  // reference, and the replacement as a plain number holding an instance id.
  std::vector<RValue> args = {{{.pObj = si}, 0, VALUE_OBJECT},
                              {{.v64 = MakeReferenceHandle(REFID_OBJECT, kA)}, 0, VALUE_REF},
                              {{.val = double(existing->m_ID)}, 0, VALUE_REAL}};
  RValue result{};
  CallBuiltin("sequence_instance_override_object", args, result);
  // Start was not called, so this record comes from the built-in's own walk.
  const SequenceInstanceRecord* r = si->trackInstances.Find(Path{s, t, k, data}.Key());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->instanceId, existing->m_ID);
  EXPECT_EQ(r->createdHere, 0);
  EXPECT_EQ(g_SequencePath.count, 0);
}

// ---- In a physics room ----

class TrackPhysics : public PhysicsWorld {
 protected:
  // This fixture does not derive from TrackWorld, so it shuts the sequences down itself, while the
  // physics room still stands.
  void TearDown() override {
    Sequence_Shutdown();
    PhysicsWorld::TearDown();
  }
};

TEST_F(TrackPhysics, AnInstanceMadeForATrackGetsItsBody) {
  Enter(0.1f, [](kvb::GameBuilder& b) {
    b.sprites.push_back({.name = "spr_crate"});
    kvb::ObjectRecord crate = Object("crate");
    crate.sprite = 0;
    crate.physics = true;
    crate.shape = 1;
    // A box of 16 by 16 around the origin, its corners listed in order round the outline.
    crate.vertices = {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}};
    b.objects.push_back(crate);
  });
  Sequence* s = SequenceManager::CreateSequence();
  s->length = 10;
  SequenceTrack* t = SequenceTrack::Create(eSTT_Instance);
  s->AddTrack(t);
  auto* map = new SequenceChannelMap();
  auto* crate = new SequenceInstanceKeyframeData();
  // The index depends on the order in which objects are added: an object put in before the crate
  // would shift it.
  crate->objectIndex = 3;  // the crate
  map->Insert(0, crate);
  t->OwnKeyframeStore()->AddKeyframe(false, map, 0, 10);
  SequenceInstance* si = SequenceManager::CreateSequenceInstance();
  si->sequenceIndex = s->index;
  {
    // The same two steps as in TrackReplacement, with -1 for both objects, so nothing is replaced
    // and the instances are simply made.
    SequencePathScope path(s);
    si->CreateTrackInstances(s->FirstTrack(), -1, -1, -1);
  }
  ASSERT_EQ(si->trackInstances.count, 1);
  const int32_t id = si->trackInstances.begin()->value.instanceId;
  ASSERT_NE(Inst(id), nullptr);
  EXPECT_NE(Body(id), nullptr);
}

}  // namespace
