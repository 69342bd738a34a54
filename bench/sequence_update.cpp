// One room update of 200 playing sequence elements, each a sequence of 10 graphic tracks whose
// position, scale, rotation and blend-colour sub-tracks blend between two keyframes, against the
// same blends and matrix products in a plain loop over arrays. Prints both and their ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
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

// The baseline: each track's two-keyframe blends, the colour unpacked, its matrix built and put
// under the element's, over plain arrays.
struct RawTrack {
  float from[5], to[5];  // posx, posy, scalex, scaley, rotation
  float colourFrom[4], colourTo[4];
  float values[5];
  float colour[4];
  Matrix matrix, world;
};

void BM_RawLoop(benchmark::State& state) {
  std::vector<RawTrack> tracks(size_t(kElements) * kTracks);
  std::vector<float> heads(kElements);
  std::vector<Matrix> elements(kElements);
  for (int32_t k = 0; k < kElements; ++k) {
    heads[size_t(k)] = float(k);
    Matrix_Identity(&elements[size_t(k)]);
    elements[size_t(k)].m[12] = float(k);
    for (int32_t i = 0; i < kTracks; ++i) {
      RawTrack& t = tracks[size_t(k * kTracks + i)];
      const float from[5] = {float(i), float(i) + 1, 1, 2, 0}, to[5] = {float(i) + 100, float(i) + 101, 2, 3, 360};
      for (int32_t c = 0; c < 5; ++c) t.from[c] = from[c], t.to[c] = to[c];
      for (int32_t c = 0; c < 4; ++c) t.colourFrom[c] = 255, t.colourTo[c] = float(0x10 << c);
    }
  }
  for (auto _ : state) {
    for (int32_t k = 0; k < kElements; ++k) {
      float& head = heads[size_t(k)];
      head = std::fmod(head + 1, kLength);
      const float f = head / kLength;
      for (int32_t i = 0; i < kTracks; ++i) {
        RawTrack& t = tracks[size_t(k * kTracks + i)];
        for (int32_t c = 0; c < 5; ++c) t.values[c] = t.from[c] + (t.to[c] - t.from[c]) * f;
        for (int32_t c = 0; c < 4; ++c)
          t.colour[c] = float(double(uint32_t(t.colourFrom[c] + (t.colourTo[c] - t.colourFrom[c]) * f)) / 255.0);
        Matrix_Identity(&t.matrix);
        SequenceEvalNode::RebuildTransform(&t.matrix, t.values[0], t.values[1], t.values[2], t.values[3], t.values[4],
                                           0, 0);
        Matrix_MultiplyFast(&t.world, &t.matrix, &elements[size_t(k)]);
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

// Keeps each benchmark's CPU time per iteration (steadier than the wall clock on a busy
// machine) to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedCPUTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto update = reporter.times.find("BM_UpdateRoom");
  const auto raw = reporter.times.find("BM_RawLoop");
  if (update != reporter.times.end() && raw != reporter.times.end() && raw->second > 0)
    std::printf("UpdateRoom / raw loop: %.1fx (%.1f us against %.1f us of CPU per frame of %d elements x %d tracks)\n",
                update->second / raw->second, update->second, raw->second, kElements, kTracks);
  benchmark::Shutdown();
  return 0;
}
