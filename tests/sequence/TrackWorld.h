// The track tests' world: a loaded game with objects A and B (their Pre-Create and Create events
// report and call the test's hook) and an empty room with one layer, where sequences, tracks and
// keyframes are built in memory and sequence instances own what their tracks make.
#pragma once
#include <initializer_list>
#include <vector>

#include "room/RoomWorld.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

class TrackWorld : public RoomWorld {
 public:
  static constexpr int32_t kA = 0, kB = 1;

 protected:

  void SetUp() override {
    RoomWorld::SetUp();
    Sequence_Shutdown();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), bObj = Object("B");
    AddEvent(b, a, 14, 0, "PreCreate");
    AddEvent(b, a, 0, 0, "Create");
    AddEvent(b, a, 1, 0, "Destroy");
    AddEvent(b, bObj, 0, 0, "Create");
    b.objects = {a, bObj};
    AddAssets(b);
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    m_Layer = CLayerManager::AddLayer(Run_Room, 50, "Stage");
    ASSERT_NE(m_Layer, nullptr);
  }
  void TearDown() override {
    // Freeing the sequence instances destroys what they made while the room is still there.
    Sequence_Shutdown();
    EXPECT_EQ(g_SequencePath.count, 0) << "every push has its pop";
    RoomWorld::TearDown();
  }

  // More of the game's assets (sounds, sprites) before it is loaded.
  virtual void AddAssets(kvb::GameBuilder&) {}

  static Sequence* NewSequence(float length) {
    Sequence* s = SequenceManager::CreateSequence();
    s->length = length;
    return s;
  }
  // A track of the kind at the front of the sequence's list (or of the parent's sub-tracks).
  static SequenceTrack* AddTrack(Sequence* s, int32_t type) {
    SequenceTrack* t = SequenceTrack::Create(type);
    s->AddTrack(t);
    return t;
  }
  static SequenceTrack* AddSubTrack(SequenceTrack* parent, int32_t type) {
    SequenceTrack* t = SequenceTrack::Create(type);
    parent->AddSubTrack(t);
    return t;
  }
  // A keyframe holding the payloads under channels 0, 1, ...
  static SequenceKeyframe* AddKeyframe(SequenceTrack* t, float frame, float length,
                                       std::initializer_list<SequenceKeyframeData*> payloads, bool stretch = false) {
    auto* map = new SequenceChannelMap();
    int32_t channel = 0;
    for (SequenceKeyframeData* d : payloads) map->Insert(channel++, d);
    SequenceKeyframeStore* store = t->OwnKeyframeStore();
    store->AddKeyframe(stretch, map, frame, length);
    for (int32_t k = 0; k < store->GetCount(); ++k)
      if (store->Get(k)->frame == frame) return store->Get(k);
    return nullptr;
  }
  static SequenceInstanceKeyframeData* Places(int32_t object) {
    auto* d = new SequenceInstanceKeyframeData();
    d->objectIndex = object;
    return d;
  }
  static SequenceSequenceKeyframeData* Nests(const Sequence* s) {
    auto* d = new SequenceSequenceKeyframeData();
    d->sequence = s->index;
    return d;
  }
  SequenceInstance* Play(const Sequence* s) {
    SequenceInstance* i = SequenceManager::CreateSequenceInstance();
    i->sequenceIndex = s->index;
    return i;
  }
  // The first update's set-up: instances on the test layer, emitters.
  void Start(SequenceInstance* i, int32_t layerId) {
    Sequence* s = SequenceManager::GetSequence(i->sequenceIndex);
    SequencePathScope path(s);
    i->CreateTrackInstances(s->FirstTrack(), -1, -1, layerId);
    i->CreateTrackEmitters(s->FirstTrack());
    i->started = 1;
  }
  // A path key from the objects, outermost first.
  struct Path {
    std::vector<uint64_t> items;
    Path(std::initializer_list<const void*> objects) {
      for (const void* o : objects) items.push_back(uint64_t(uintptr_t(o)));
    }
    SequencePathKey Key() const { return {int32_t(items.size()), items.data()}; }
  };
  static CInstance* Made(const SequenceInstanceRecord* r) {
    return r ? SequenceInstance_LiveTrackInstance(r->instanceId) : nullptr;
  }

  CLayer* m_Layer = nullptr;
};
