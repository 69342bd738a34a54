// One room update of 200 playing sequence elements, each a sequence of 10 graphic tracks whose
// position, scale, rotation and blend-colour sub-tracks blend between two keyframes, against the
// same blends, colour unpacks and matrix products in a plain loop over arrays. Prints both and
// their ratio.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/math/Matrix.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceTrack.h"

namespace {

constexpr int32_t kElements = 200;
constexpr int32_t kTracks = 10;
constexpr float kLength = 600;

SequenceTrack* Blend(int32_t kind, const char* name, float from, float to, uint32_t fromColour, uint32_t toColour) {
  auto* t = static_cast<SequenceCurveTrack*>(SequenceTrack::Create(kind));
  t->name = Sequence_CopyText(name);
  t->UpdateSubType();
  t->interpolation = 1;
  const float frames[2] = {0, kLength};
  for (int32_t k = 0; k < 2; ++k) {
    auto* map = new SequenceChannelMap();
    for (int32_t c = 0; c < (kind == eSTT_Colour ? 1 : 2); ++c) {
      if (kind == eSTT_Colour) {
        auto* d = new SequenceColourKeyframeData();
        d->colour = k ? toColour : fromColour;
        map->Insert(c, d);
      } else {
        auto* d = new SequenceRealKeyframeData();
        d->value = (k ? to : from) + float(c);
        map->Insert(c, d);
      }
    }
    t->OwnKeyframeStore()->AddKeyframe(false, map, frames[k], k ? 1 : kLength);
  }
  return t;
}

struct World {
  World() {
    MemoryManager::Init();
    MarkMainThread();
    g_GCEnabled = false;  // the update alone: nothing for the collector to do
    CLayerManager::InitPools();
    sequence = SequenceManager::CreateSequence();
    sequence->length = kLength;
    sequence->loopmode = 1;
    sequence->playbackSpeedType = 1;
    sequence->playbackSpeed = 1;
    std::vector<SequenceTrack*> tracks;
    for (int32_t i = 0; i < kTracks; ++i) {
      SequenceTrack* g = SequenceTrack::Create(eSTT_Graphic);
      // AddSubTrack puts each in front: blend, rotation, scale, position in list order.
      g->AddSubTrack(Blend(eSTT_Colour, "blend_multiply", 0, 0, 0xFFFFFFFFu, 0x80402010u));
      g->AddSubTrack(Blend(eSTT_Real, "rotation", 0, 360, 0, 0));
      g->AddSubTrack(Blend(eSTT_Real, "scale", 1, 2, 0, 0));
      g->AddSubTrack(Blend(eSTT_Real, "position", float(i), float(i) + 100, 0, 0));
      tracks.push_back(g);
    }
    sequence->ReplaceTracks(tracks);
    CLayer* layer = CLayerManager::AddLayer(&room, 0, "Sequences");
    for (int32_t k = 0; k < kElements; ++k) {
      SequenceInstance* instance = SequenceManager::CreateSequenceInstance();
      instance->sequenceIndex = sequence->index;
      instance->headPosition = float(k);
      CLayerSequenceElement* e = CLayerManager::AllocSequenceElement();
      e->m_InstanceIndex = instance->index;
      e->m_X = float(k);
      const int32_t id = CLayerManager::AddNewElement(&room, layer, e, false);
      room.AddSequenceElementId(id);
    }
    if (room.m_SequenceElementIds.count != kElements) abort();
  }
  CRoom room;
  Sequence* sequence = nullptr;
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void BM_UpdateRoom(benchmark::State& state) {
  World& w = TheWorld();
  for (auto _ : state) SequenceManager::UpdateRoom(&w.room);
  const SequenceInstance* s = SequenceManager::GetSequenceInstance(0);
  if (!s || !s->activeTracks || !s->activeTracks->next) state.SkipWithError("no nodes were made");
  state.counters["ns_per_track"] = benchmark::Counter(double(kElements * kTracks),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateRoom)->Unit(benchmark::kMicrosecond);

// The baseline: the same work over plain arrays. Each element's matrix is built from its place
// as the playback builds it every frame. Each track's nine channels (position, scale, rotation,
// and the blend colour's alpha, red, green and blue) are read from their two-point (frame, value)
// lists, one set per track shared by the elements as the playback shares the sequence's: the
// segment under the head found, its blend factor divided out and the values blended; the colour
// packed into bytes and unpacked to floats; the track's matrix built and put under the element's.
struct RawTrack {
  float values[5];
  float colour[4];
  Matrix matrix, world;
};

inline float RawChannel(const float* p, float t) {
  if (t < p[0]) return p[1];
  if (t > p[2]) return p[3];
  const int32_t lo = p[2] > t ? 0 : 1;
  if (lo == 1) return p[3];
  const float span = p[2] - p[0];
  const float g = span > 0.0f ? (t - p[0]) / span : 0.0f;
  return p[3] * g + (1.0f - g) * p[1];
}

inline uint32_t RawColourByte(float v) { return v > 0.0f ? std::min(uint32_t(v * 255.0f), 255u) : 0; }

void BM_RawLoop(benchmark::State& state) {
  float points[kTracks][9][4];  // per track and channel: frame, value, frame, value
  for (int32_t i = 0; i < kTracks; ++i) {
    const float from[5] = {float(i), float(i) + 1, 1, 2, 0}, to[5] = {float(i) + 100, float(i) + 101, 2, 3, 360};
    // The blend colour 0xFFFFFFFF to 0x80402010, as alpha, red, green, blue.
    const float colourFrom[4] = {1, 1, 1, 1}, colourTo[4] = {0x80 / 255.0f, 0x10 / 255.0f, 0x20 / 255.0f, 0x40 / 255.0f};
    for (int32_t c = 0; c < 9; ++c) {
      float* p = points[i][c];
      p[0] = 0;
      p[1] = c < 5 ? from[c] : colourFrom[c - 5];
      p[2] = kLength;
      p[3] = c < 5 ? to[c] : colourTo[c - 5];
    }
  }
  std::vector<RawTrack> tracks(size_t(kElements) * kTracks);
  std::vector<float> heads(kElements);
  std::vector<Matrix> elements(kElements);
  for (int32_t k = 0; k < kElements; ++k) heads[size_t(k)] = float(k);
  for (auto _ : state) {
    for (int32_t k = 0; k < kElements; ++k) {
      float& head = heads[size_t(k)];
      head = std::fmod(head + 1, kLength);
      Matrix& element = elements[size_t(k)];
      Matrix_Identity(&element);
      SequenceEvalNode::RebuildTransform(&element, float(k), 0, 1, 1, 0, 0, 0);
      for (int32_t i = 0; i < kTracks; ++i) {
        RawTrack& t = tracks[size_t(k * kTracks + i)];
        for (int32_t c = 0; c < 5; ++c) t.values[c] = RawChannel(points[i][c], head);
        float argb[4];
        for (int32_t c = 0; c < 4; ++c) argb[c] = RawChannel(points[i][5 + c], head);
        const uint32_t packed = RawColourByte(argb[0]) << 24 | RawColourByte(argb[3]) << 16 |
                                RawColourByte(argb[2]) << 8 | RawColourByte(argb[1]);
        for (int32_t c = 0; c < 4; ++c) t.colour[c] = float(double((packed >> (8 * c)) & 0xFFu) / 255.0);
        Matrix_Identity(&t.matrix);
        SequenceEvalNode::RebuildTransform(&t.matrix, t.values[0], t.values[1], t.values[2], t.values[3], t.values[4],
                                           0, 0);
        Matrix_MultiplyFast(&t.world, &t.matrix, &element);
      }
    }
    benchmark::DoNotOptimize(tracks.data());
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_track"] = benchmark::Counter(double(kElements * kTracks),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return bench_ratio::Main(argc, argv, {{"BM_UpdateRoom", "BM_RawLoop"}}); }
