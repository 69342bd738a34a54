// Instance geometry and paths against baselines in the same run: ComputeBoundingBox over 100,000
// turned instances against the same arithmetic in a raw loop over plain arrays; CPath::GetPosition
// on a 10,000-point path against std::upper_bound over a plain array of its lengths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Instance.h"
#include "instance/Path.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// Times bounding boxes of turned instances and position lookups along a long path, each next to a
// raw loop over plain arrays. Boxes and Walk are built once, on first use, from fixed seeds. Both
// keep the runtime objects together with arrays copied from them, so a benchmark and its baseline
// work on the same numbers. The baselines repeat the arithmetic by hand, so a change to the sprite
// or scale set up here must be matched there.
constexpr int kInstances = 100'000;
constexpr int kPathPoints = 10'000;
constexpr int kQueries = 100'000;

struct Boxes {
  Boxes() {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Variable_Init();
    sprite = Sprite_New("spr_bench");
    CSprite* s = Sprite_Get(sprite);
    s->width = 48, s->height = 32;
    s->bbox_left = 2, s->bbox_top = 1, s->bbox_right = 45, s->bbox_bottom = 30;
    s->xoffset = 24, s->yoffset = 16;
    s->collision_kind = COLLISION_RECTANGLE;
    std::mt19937 random(7);
    // Angles start at 1 and stay below 359, so no instance is left unturned.
    std::uniform_real_distribution<float> place(0, 4000), turn(1, 359);
    for (int k = 0; k < kInstances; ++k) {
      auto* i = new CInstance(100000 + k, -1, false, place(random), place(random));
      i->SetSpriteIndex(sprite);
      i->SetImageAngle(turn(random));
      // The raw loop repeats this scale as xs, and the two must stay equal.
      i->SetImageXScale(1.5f);
      instances.push_back(i);
      // The values are read back from the instance, so the baseline gets what the instance really
      // holds.
      x.push_back(i->m_X), y.push_back(i->m_Y), angle.push_back(i->m_ImageAngle);
    }
    box.resize(size_t(kInstances) * 4);
  }
  int32_t sprite;
  std::vector<CInstance*> instances;
  std::vector<float> x, y, angle, box;
};

Boxes& TheBoxes() {
  static Boxes boxes;
  return boxes;
}

void BM_ComputeBoundingBox(benchmark::State& state) {
  Boxes& b = TheBoxes();
  for (auto _ : state) {
    for (CInstance* i : b.instances) i->ComputeBoundingBox(true);
    benchmark::DoNotOptimize(b.instances.back()->m_BBoxRight);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_ComputeBoundingBox)->Unit(benchmark::kMillisecond);

// The turned-rectangle arithmetic alone, from plain arrays into a plain array.
void BM_ComputeBoundingBox_RawLoopBaseline(benchmark::State& state) {
  Boxes& b = TheBoxes();
  const CSprite* s = Sprite_Get(b.sprite);
  const float xs = 1.5f, ys = 1;
  // Edges are measured from the sprite's origin, and the 1 is added because the right and bottom
  // edges are inclusive pixels. Here x0 = 1.5 * (2 - 24) = -33 and x1 = 1.5 * (45 - 24 + 1) = 33,
  // while y0 and y1 below come to -15 and 15.
  const float x0 = xs * (s->bbox_left - float(s->xoffset)), x1 = xs * (s->bbox_right - float(s->xoffset) + 1);
  const float y0 = ys * (s->bbox_top - float(s->yoffset)), y1 = ys * (s->bbox_bottom - float(s->yoffset) + 1);
  for (auto _ : state) {
    for (size_t k = 0; k < size_t(kInstances); ++k) {
      const float r = b.angle[k] * 3.1415927f / 180.0f;
      const float c = std::cos(r), sn = std::sin(r);
      float* out = &b.box[4 * k];
      // A corner's offset is a sum of an x term and a y term that vary independently, so the
      // smallest sum is the sum of the two minima and no corner needs to be worked out. At 90
      // degrees c is 0 and sn is 1, which gives 15 to either side of the position.
      out[0] = b.x[k] + std::min(x0 * c, x1 * c) + std::min(y0 * sn, y1 * sn);
      out[2] = b.x[k] + std::max(x0 * c, x1 * c) + std::max(y0 * sn, y1 * sn);
      // The y axis points down, so the sine term is subtracted and its maximum gives the top edge.
      // At 90 degrees the box reaches 33 above and below the position.
      out[1] = b.y[k] + std::min(y0 * c, y1 * c) - std::max(x0 * sn, x1 * sn);
      out[3] = b.y[k] + std::max(y0 * c, y1 * c) - std::min(x0 * sn, x1 * sn);
    }
    benchmark::DoNotOptimize(b.box.back());
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_ComputeBoundingBox_RawLoopBaseline)->Unit(benchmark::kMillisecond);

struct Walk {
  Walk() {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> step(-20, 20), t(0, 1);
    path.SetClosed(false);
    std::vector<PathControlPoint> points;
    float x = 0, y = 0;
    for (int k = 0; k < kPathPoints; ++k) {
      // The point is stored before the step, so the path starts at (0, 0).
      points.push_back({x, y, 100});
      x += step(random), y += step(random);
    }
    path.Set(CPath::KIND_STRAIGHT, false, 4, points.data(), kPathPoints);
    // The baseline's arrays come from the computed points, so it searches the lengths that the
    // path itself worked out.
    for (const PathPoint& p : path.GetComputedPoints()) {
      lengths.push_back(p.length);
      px.push_back(p.x), py.push_back(p.y);
    }
    for (int k = 0; k < kQueries; ++k) queries.push_back(t(random));
  }
  CPath path;
  std::vector<float> lengths, px, py, queries;
};

Walk& TheWalk() {
  static Walk walk;
  return walk;
}

void BM_PathGetPosition(benchmark::State& state) {
  Walk& w = TheWalk();
  for (auto _ : state) {
    float sum = 0;
    for (float t : w.queries) {
      float x, y, speed;
      w.path.GetPosition(t, &x, &y, &speed);
      sum += x + y;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_PathGetPosition)->Unit(benchmark::kMillisecond);

// std::upper_bound over a plain array of the lengths, then the same interpolation.
void BM_PathGetPosition_UpperBoundBaseline(benchmark::State& state) {
  Walk& w = TheWalk();
  const float total = w.lengths.back();
  for (auto _ : state) {
    float sum = 0;
    for (float t : w.queries) {
      // The query is a fraction of the whole path length, from 0 up to 1.
      const float target = t * total;
      // Starting at the second entry keeps j at 1 or more, so j - 1 is a valid index. With lengths
      // 0, 10 and 30 and a target of 15, the search stops at 30, j is 2 and f is (15 - 10) / 20 =
      // 0.25.
      const auto it = std::upper_bound(w.lengths.begin() + 1, w.lengths.end(), target);
      // A target that reaches the total length finds no greater entry and falls back to the last
      // segment.
      const size_t j = it == w.lengths.end() ? w.lengths.size() - 1 : size_t(it - w.lengths.begin());
      const float f = (target - w.lengths[j - 1]) / (w.lengths[j] - w.lengths[j - 1]);
      // Adds x and y as the path benchmark does, so both loops do the same summing.
      sum += w.px[j - 1] + (w.px[j] - w.px[j - 1]) * f + w.py[j - 1] + (w.py[j] - w.py[j - 1]) * f;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_PathGetPosition_UpperBoundBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
