// Keyframe stores (sorted insertion, spans, the crossed-keyframe ranges of every loop mode, the
// sprite-frames image lookup), channel maps, change stamps, the audio track's effect bus, and
// ownership under both settings of the collector.
#include <gtest/gtest.h>

#include <vector>

#include "SequenceAudioFixture.h"
#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "qzal/ManualOutputUnit.h"
#include "qzal/QZAL_AudioUnit.h"
#include "vm/Code_Main.h"
#include "vm/Code_Property.h"

namespace {

using SequenceStores = SequenceFixture;

// A store of keyframes {frame, length, stretch}, each with a sprite-frames payload of `image`.
struct K {
  // A brace list may stop after the length, which leaves a plain keyframe showing image 0; most
  // tables below rely on that.
  float frame, length;
  bool stretch = false;
  int32_t image = 0;
};
// Each keyframe gets a channel map of its own with one payload on channel 0. AddKeyframe's result
// is not looked at, so two keys on the same frame would leave the store shorter than the list. The
// caller releases the store with Sequence_DropOwned.
SequenceKeyframeStore* MakeStore(std::initializer_list<K> keys, int32_t type = SEQ_PAYLOAD_SPRITE_FRAMES) {
  auto* s = new SequenceKeyframeStore(type);
  for (const K& k : keys) {
    auto* map = new SequenceChannelMap();
    auto* d = new SequenceSpriteFramesKeyframeData();
    d->imageIndex = k.image;
    map->Insert(0, d);
    s->AddKeyframe(k.stretch, map, k.frame, k.length);
  }
  return s;
}

TEST_F(SequenceStores, KeyframesKeepFrameOrderAndAFrameTakenRefusesTheNewOne) {
  // The keys are given as 10, 0, 5, so the ascending order read back below can only come from the
  // insertion itself.
  SequenceKeyframeStore* s = MakeStore({{10, 1}, {0, 1}, {5, 1}});
  ASSERT_EQ(s->GetCount(), 3);
  EXPECT_EQ(s->Get(0)->frame, 0.0f);
  EXPECT_EQ(s->Get(1)->frame, 5.0f);
  EXPECT_EQ(s->Get(2)->frame, 10.0f);
  const int32_t stamp = s->changeStamp;
  auto* map = new SequenceChannelMap();
  map->Insert(0, new SequenceSpriteFramesKeyframeData());
  // Frame 5 is taken. The length 9 differs from the stored 1, so an overwrite would show in the
  // length check below even though the count stayed at 3.
  EXPECT_FALSE(s->AddKeyframe(true, true, map, 5, 9));
  EXPECT_EQ(s->GetCount(), 3);
  EXPECT_EQ(s->Get(1)->length, 1.0f);
  EXPECT_EQ(s->changeStamp, stamp) << "a refused keyframe changes nothing";
  // Frame 7 falls between 5 and 10 and therefore lands at index 2. In this five-argument form the
  // disabled word is the second argument, after the stretch word.
  EXPECT_TRUE(s->AddKeyframe(false, true, new SequenceChannelMap(), 7, 1));
  EXPECT_TRUE(s->Get(2)->disabled) << "the disabled word is kept";
  EXPECT_GT(s->changeStamp, stamp);
  // The two stamps are neighbours: if the keyframe gets n, the store gets n + 1, so an addition
  // uses exactly two steps of the counter.
  EXPECT_EQ(s->Get(2)->changeStamp + 1, s->changeStamp) << "the keyframe is touched, then the store";
  Sequence_DropOwned(s);
}

TEST_F(SequenceStores, SpansEndAtTheLengthOrAtTheNextKeyframeWhenStretched) {
  // The stretched keys have length 0, so their ends can only come from the next frame: 0 ends at
  // 10 and 10 ends at 40. The third key is plain and ends at 40 + 5 = 45.
  SequenceKeyframeStore* s = MakeStore({{0, 0, true}, {10, 0, true}, {40, 5}});
  EXPECT_EQ(s->SpanEnd(0), 10.0f);
  EXPECT_EQ(s->SpanEnd(1), 40.0f);
  EXPECT_EQ(s->SpanEnd(2), 45.0f);
  SequenceKeyframeStore* last = MakeStore({{3, 0, true}});
  // The bound lies just under the largest float, so both that value and infinity would pass.
  EXPECT_GE(last->SpanEnd(0), 3.4e38f) << "a stretched last keyframe has no end";
  Sequence_DropOwned(s);
  Sequence_DropOwned(last);
}

struct Range {
  // Both pairs hold keyframe indices, not frames, with both ends included, and -1 marks an unused
  // pair. The second pair serves steps that pass an end of the sequence. Backwards ranges count
  // down, so first may be greater than last.
  int32_t first0, last0, first1, last1;
  bool found;
};

struct CrossCase {
  const char* what;
  std::initializer_list<K> keys;
  int32_t loopMode;
  // The search is told whether the head wrapped, so a row has to agree with itself: a forward loop
  // step from 58 to 2 makes sense only with wrapped set.
  bool include, wrapped;
  float inverseStep, length, from, to, direction;
  Range expected;
};

TEST_F(SequenceStores, CrossedKeyframesFollowTheLoopMode) {
  // Keys at 9, 10 and 11 with a step from 9 to 11 give indices 0 to 1: the start counts, the end
  // does not. Backwards from 20 to 10 gives 2 down to 1, which is 20 and 15 without 10. Include
  // matters for a key on the length: from 58 over 60 to 2 the first pair is 3 to 5 with it and 3
  // to 4 without it, while the second pair stays 0 to 1.
  const CrossCase cases[] = {
      {"once, 9 to 11: the keyframe at 11 waits for the next step", {{9, 0}, {10, 0}, {11, 0}}, 0, true, false, 1, 60, 9, 11, 1, {0, 1, -1, -1, true}},
      {"once, ending on the length with include", {{58, 0}, {60, 0}}, 0, true, false, 1, 60, 59, 60, 1, {1, 1, -1, -1, true}},
      {"once, ending on the length without include", {{58, 0}, {60, 0}}, 0, false, false, 1, 60, 59, 60, 1, {-1, -1, -1, -1, false}},
      {"once, one keyframe crossed from its start", {{0, 1}}, 0, false, false, 1, 10, 0, 0.5f, 1, {0, 0, -1, -1, true}},
      {"once, backwards from 20 to 10", {{10, 0}, {15, 0}, {20, 0}}, 0, true, false, 1, 60, 20, 10, -1, {2, 1, -1, -1, true}},
      {"loop, 58 to 2 with include", {{0, 0}, {1, 0}, {2, 0}, {58, 0}, {59, 0}, {60, 0}}, 1, true, true, 1, 60, 58, 2, 1, {3, 5, 0, 1, true}},
      {"loop, 58 to 2 without include", {{0, 0}, {1, 0}, {2, 0}, {58, 0}, {59, 0}, {60, 0}}, 1, false, true, 1, 60, 58, 2, 1, {3, 4, 0, 1, true}},
      {"loop, from the length itself to 1", {{0, 0}, {1, 0}, {60, 0}}, 1, true, true, 1, 60, 60, 1, 1, {-1, -1, 0, 0, true}},
      {"loop, 9 to 1 on length 10", {{0, 0.5f}, {5, 0}, {9.5f, 0}}, 1, false, true, 1, 10, 9, 1, 1, {2, 2, 0, 0, true}},
      {"loop, backwards over 0", {{1, 0}, {9, 0}}, 1, false, true, 1, 10, 2, 8, -1, {0, 0, 1, 1, true}},
      {"ping-pong, short step forward is a bounce at 0", {{0.2f, 0}, {0.7f, 0}}, 2, true, false, 1, 60, 0.5f, 0.9f, 1, {0, 0, 0, 1, true}},
      {"ping-pong, a whole step forward", {{0.2f, 0}, {0.7f, 0}}, 2, true, false, 1, 60, 0.5f, 1.6f, 1, {1, 1, -1, -1, true}},
      {"ping-pong, bounce at the end", {{58, 0}, {59.5f, 0}}, 2, false, true, 1, 60, 59, 58.5f, -1, {1, 1, 1, 1, true}},
      {"an unknown loop mode", {{0, 1}}, 5, true, false, 1, 60, 0, 1, 1, {-1, -1, -1, -1, false}},
      {"an empty store", {}, 0, true, false, 1, 60, 0, 1, 1, {-1, -1, -1, -1, false}},
  };
  for (const CrossCase& c : cases) {
    SCOPED_TRACE(c.what);
    SequenceKeyframeStore* s = MakeStore(c.keys);
    // Left uninitialised on purpose of the checks below: all four values are compared even when
    // nothing is found, so FindCrossedKeyframes has to write -1 into each unused pair itself.
    int32_t first[2], last[2];
    const bool found = s->FindCrossedKeyframes(c.loopMode, first, last, c.include, c.wrapped, c.inverseStep, c.length,
                                               c.from, c.to, c.direction);
    EXPECT_EQ(found, c.expected.found);
    EXPECT_EQ(first[0], c.expected.first0);
    EXPECT_EQ(last[0], c.expected.last0);
    EXPECT_EQ(first[1], c.expected.first1);
    EXPECT_EQ(last[1], c.expected.last1);
    Sequence_DropOwned(s);
  }
}

TEST_F(SequenceStores, SpriteFramesTracksBlendTheImageAcrossTheSpan) {
  struct Case {
    const char* what;
    std::initializer_list<K> keys;
    // An expected image of -1 means that no keyframe span covers the time t.
    float t, image;
  };
  // A span blends towards the next key's image. At 30 in the span from 10 to 40 the blend is 20/30
  // of the way from 5 to 9, about 7.67. The last key has no successor and gains one image over its
  // span: 41 lies 1/5 into 40 to 45, which gives 9.2. A lone stretch key of length 0 gives 2.5 at
  // 0.5, as if its span were one frame.
  const Case cases[] = {
      {"stretch 0 (image 0) to 10 (image 5)", {{0, 0, true, 0}, {10, 1, false, 5}}, 5, 2.5f},
      {"one keyframe of length 4, image 2", {{0, 4, false, 2}}, 1, 2.25f},
      {"one stretch keyframe of length 0, image 2", {{0, 0, true, 2}}, 0.5f, 2.5f},
      {"within a stretch span ended by a later keyframe", {{0, 0, true, 0}, {10, 0, true, 5}, {40, 5, false, 9}}, 30, 5.0f + 20.0f / 30.0f * 4.0f},
      {"the last keyframe's span", {{0, 0, true, 0}, {10, 0, true, 5}, {40, 5, false, 9}}, 41, 9.2f},
      {"before the first keyframe", {{2, 1, false, 3}}, 1, -1},
      {"past a span's end", {{0, 1, false, 3}, {5, 1, false, 4}}, 2, -1},
      {"an empty track", {}, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* track = new SequenceSpriteFramesTrack();
    for (const K& k : c.keys) {
      auto* map = new SequenceChannelMap();
      auto* d = new SequenceSpriteFramesKeyframeData();
      d->imageIndex = k.image;
      map->Insert(0, d);
      track->keyframes()->AddKeyframe(k.stretch, map, k.frame, k.length);
    }
    EXPECT_FLOAT_EQ(track->FindKeyframeAtTime(c.t), c.image);
    SequenceTrack* t = track;
    Sequence_DropOwned(t);
  }
}

TEST_F(SequenceStores, ChannelMapsStartWithOneSlotAndDoubleOnTheSecondInsert) {
  // The slot counts and lookups have to be the same under both settings; only the way a replaced
  // payload is released differs.
  for (bool collector : {true, false}) {
    g_GCEnabled = collector;
    SequenceChannelMap map;
    EXPECT_EQ(map.Capacity(), 1);
    auto* three = new SequenceRealKeyframeData();
    // Key 3 in a map with a single slot shows that the capacity follows the number of entries and
    // not the largest channel index.
    map.Insert(3, three);
    EXPECT_EQ(map.Capacity(), 1);
    auto* zero = new SequenceRealKeyframeData();
    // The second entry no longer fits and doubles the slots from 1 to 2. The smaller key comes
    // later, so Find has to go by key and not by insertion order.
    map.Insert(0, zero);
    EXPECT_EQ(map.Capacity(), 2);
    EXPECT_EQ(map.Count(), 2);
    EXPECT_EQ(map.Find(3), three);
    EXPECT_EQ(map.Find(0), zero);
    auto* again = new SequenceRealKeyframeData();
    map.Insert(3, again);  // replaces; the old payload is freed when the collector is off
    EXPECT_EQ(map.Find(3), again);
    EXPECT_EQ(map.Count(), 2);
    // The map lives on the stack, so only the payloads it still holds are released here: `zero`
    // and `again`, not the replaced `three`.
    map.DropPayloads();
  }
}

TEST_F(SequenceStores, StampsRiseWithTouchAndAreSeenThroughTheStore) {
  SequenceKeyframeStore* s = MakeStore({{0, 1}, {1, 1}});
  const int32_t built = s->changeStamp;
  // The comparison is strict: a store is not newer than its own stamp.
  EXPECT_FALSE(s->IsNewerThan(built));
  SequenceKeyframeData* payload = s->Get(1)->channels->First();
  // Only the payload is touched. The keyframe and the store keep their old stamps until somebody
  // asks, so the answer has to be gathered from below.
  payload->Touch();
  EXPECT_TRUE(payload->IsNewerThan(built));
  EXPECT_TRUE(s->IsNewerThan(built)) << "the store refreshes from its keyframes, they from their payloads";
  // IsNewerThan is not a pure query: it has raised the store's own stamp to that of the payload.
  EXPECT_EQ(s->changeStamp, payload->changeStamp);
  Sequence_DropOwned(s);

  // Real keyframes follow the asset curve their payload names, and the payload itself (a script
  // writing its value must reach the track).
  AnimationCurve* curve = AnimCurve_Create();
  ASSERT_TRUE(curve);
  auto* real = new SequenceKeyframeStore(SEQ_PAYLOAD_REAL);
  auto* map = new SequenceChannelMap();
  auto* d = new SequenceRealKeyframeData();
  // The payload names the curve by asset index and holds no pointer to it from this test, so the
  // keyframe has to look the curve up to learn of its changes.
  d->curveIndex = curve->assetIndex;
  map->Insert(0, d);
  real->AddKeyframe(false, map, 0, 1);
  SequenceKeyframe* k = real->Get(0);
  const int32_t before = k->changeStamp;
  // The counter moves on while nothing is touched. A keyframe that compared against the counter
  // instead of real stamps would wrongly count as newer here.
  ++g_SequenceStampCounter;
  EXPECT_FALSE(k->IsNewerThan(before));
  curve->Touch();
  EXPECT_TRUE(k->IsNewerThan(before));
  // The stamp is read again because the query above raised it to the curve's. Measured against
  // `before`, the last check would pass even if the payload's touch went unseen.
  const int32_t seen = k->changeStamp;
  d->Touch();
  EXPECT_TRUE(k->IsNewerThan(seen));
  Sequence_DropOwned(real);
}

// With the collector on, a rooted sequence keeps its whole tree through a collection (a linked
// track's own store included); dropped, it all goes. With it off, owners free what they own and
// no link is left pointing at a freed track.
TEST_F(SequenceStores, OwnershipFollowsTheCollectorFlag) {
  kvb::GameBuilder b;
  kvb::TrackRecord target{.model = kvb::Model("SpriteFramesTrack"), .name = "target"};
  kvb::TrackRecord linked{.model = kvb::Model("SpriteFramesTrack"), .name = "linked"};
  linked.flags = {{0, 1}};
  linked.keyframes = {{.frame = 0, .length = 1, .channels = {{.index = 4}}}};  // goes to the target's store
  kvb::TrackRecord group{.model = kvb::Model("GroupTrack"), .name = "g", .tracks = {target}};
  // The message keyframe brings a string into the tree, so the check after the collection also
  // covers text held by a payload.
  b.sequences.push_back(kvb::SequenceRecord{.name = "s", .messages = {{.frame = 1, .channels = {{.messages = {"m"}}}}},
                                            .tracks = {group, linked}});

  g_GCEnabled = true;
  ASSERT_TRUE(LoadAssets(b)) << Refusal();  // a first load makes the class prototypes
  // Shutting down and collecting after the first load leaves only what outlives a sequence. That
  // count is the baseline for the second load; without the warm-up, the prototypes would look like
  // leaked objects.
  Sequence_Shutdown();
  GC_CollectAll();
  const int32_t empty = GC_ObjectCount();
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  // The record lists the group first and the linked track second, yet the link comes out at index
  // 0.
  SequenceTrack* link = Tracks(Seq(0))[0];
  SequenceKeyframeStore* own = link->OwnKeyframeStore();
  const int32_t loaded = GC_ObjectCount();
  EXPECT_GT(loaded, empty + 10);
  GC_CollectAll();
  EXPECT_EQ(GC_ObjectCount(), loaded) << "nothing reachable from the rooted sequence is freed";
  // The link's single keyframe lives in the target's store, so its own store is reached only
  // through the link itself. A collection that followed just the store in use would lose it.
  EXPECT_EQ(link->OwnKeyframeStore(), own);
  EXPECT_EQ(link->GetKeyframeCount(), 1);
  EXPECT_STREQ(Payload<SequenceMessageEventKeyframeData>(Seq(0)->messageEventKeyframes, 0)->Message(0), "m");
  // With the collector on, this only lets go of the tree; the objects disappear in the collection
  // that follows, so the count is taken after it.
  SequenceManager::DestroySequence(Seq(0));
  GC_CollectAll();
  EXPECT_EQ(GC_ObjectCount(), empty) << "dropped, the tree is the collector's to free";
  EXPECT_EQ(g_TracksById.count, 0);

  // Shutdown runs while the flag is still on, so what the first half made is torn down under the
  // setting it was made with.
  Sequence_Shutdown();
  g_GCEnabled = false;
  const int32_t registered = GC_ObjectCount();
  ASSERT_TRUE(LoadAssets(b)) << Refusal();
  EXPECT_EQ(GC_ObjectCount(), registered) << "nothing is registered with the collector off";
  // The three are the group, the target inside it and the linked track; sub-tracks are registered
  // as well as top-level ones.
  EXPECT_EQ(g_TracksById.count, 3);
  SequenceManager::DestroySequence(Seq(0));
  EXPECT_EQ(g_TracksById.count, 0) << "the owners freed their tracks";

  // A track that others link to can go first: the links resolved to it let go.
  SequenceTrack* from = SequenceTrack::Create(eSTT_Graphic);
  SequenceTrack* to = SequenceTrack::Create(eSTT_Graphic);
  from->SetFlag(new SequenceTrackLink(to->trackId));
  // The link has to be resolved before the target is deleted. Otherwise the null pointer checked
  // afterwards could simply mean that it was never resolved.
  ASSERT_EQ(from->GetLinkedTrack(), to);
  delete to;
  EXPECT_EQ(static_cast<SequenceTrackLink*>(from->FindFlag(eSTF_Link))->resolvedTrack, nullptr);
  EXPECT_EQ(from->GetLinkedTrack(), nullptr);
  // With its target gone, the link falls back on its own store instead of ending up without one.
  EXPECT_EQ(from->GetKeyframeStore(), from->OwnKeyframeStore());
  delete from;
}

// The audio track's bus: effects pushed fill slots 7 down to 0; assignment places the effect
// sub-tracks' effects from slot 7 and empties the slots below; nine are one too many.
class SequenceAudio : public SequenceAudioFixture {
 protected:
  static AudioEffectStruct* Effect() { return static_cast<AudioEffectStruct*>(Audio_EffectStructCreate(0, nullptr)); }
  static SequenceAudioEffectTrack* EffectTrack(SequenceAudioTrack* audio, bool withEffect) {
    auto* t = static_cast<SequenceAudioEffectTrack*>(SequenceTrack::Create(eSTT_AudioEffect));
    // Without an effect the sub-track keeps a null pointer, which AssignEffects passes over
    // without using a slot.
    if (withEffect) t->effect = Effect();
    audio->AddSubTrack(t);
    return t;
  }
};

TEST_F(SequenceAudio, WithoutAudioNoBusIsMadeAndNothingIsPlaced) {
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  // Audio_Init has not been called in this test, unlike in the two below, and both ways of filling
  // a bus have to cope with that.
  audio->PushEffect(nullptr);
  EffectTrack(audio, false);
  audio->AssignEffects();
  EXPECT_EQ(audio->bus, nullptr);
}

TEST_F(SequenceAudio, PushedEffectsFillSlotsSevenDownToZeroAndANinthRaises) {
  Audio_Init();
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  std::vector<AudioEffectStruct*> effects;
  for (int i = 0; i < 8; ++i) {
    effects.push_back(Effect());
    ASSERT_TRUE(effects.back());
    audio->PushEffect(effects.back());
  }
  ASSERT_TRUE(audio->bus);
  // The first effect pushed sits in slot 7 and the eighth in slot 0, so slot 5 holds effects[2].
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(audio->bus->GetEffect(slot), effects[size_t(7 - slot)]) << slot;
  EXPECT_EQ(Raised([&] { audio->PushEffect(Effect()); }),
            "Failed to push effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n");
  // The refused ninth effect must not have displaced any of the eight already placed.
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(audio->bus->GetEffect(slot), effects[size_t(7 - slot)]) << slot;
}

TEST_F(SequenceAudio, AssignmentPlacesEightRaisesOnTheNinthAndEmptiesUnusedSlots) {
  Audio_Init();
  auto* audio = static_cast<SequenceAudioTrack*>(SequenceTrack::Create(eSTT_Audio));
  // Without effect sub-tracks no bus is made.
  EffectTrack(audio, false);
  audio->AssignEffects();
  EXPECT_EQ(audio->bus, nullptr);
  // Together with the track added above there are ten sub-tracks, but only these nine carry an
  // effect and count towards the limit of eight.
  for (int i = 0; i < 9; ++i) EffectTrack(audio, true);
  EXPECT_EQ(Raised([&] { audio->AssignEffects(); }),
            "Failed to assign effect to bus. Audio tracks cannot hold more than 8 audio effect tracks\n");
  ASSERT_TRUE(audio->bus);
  // List order is the reverse of the adding order: the first eight in the list hold slots 7..0.
  std::vector<SequenceAudioEffectTrack*> listed;
  for (SequenceTrack* t = audio->FirstSubTrack(); t; t = t->Next())
    if (static_cast<SequenceAudioEffectTrack*>(t)->effect) listed.push_back(static_cast<SequenceAudioEffectTrack*>(t));
  ASSERT_EQ(listed.size(), 9u);
  // The error comes only after the first eight are placed: listed[0] is in slot 7 and listed[7] in
  // slot 0. listed[8], the first of the nine to be added, is the one left out.
  for (int slot = 7; slot >= 0; --slot) EXPECT_EQ(audio->bus->GetEffect(slot), listed[size_t(7 - slot)]->effect) << slot;
  // Effects taken away: every slot of the existing bus is emptied.
  for (SequenceAudioEffectTrack* t : listed) t->effect = nullptr;
  // The sub-tracks are still in the list, now without effects. No bus would be made for them, but
  // one that exists is kept and cleared.
  audio->AssignEffects();
  for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(audio->bus->GetEffect(slot), nullptr) << slot;
}

}  // namespace
