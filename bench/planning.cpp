// Route search on a 1000 x 1000 motion grid with walls, corner to corner with diagonals. The grid
// search marks distances in the grid's own cells and keeps one ring queue between searches; the
// baseline is a breadth-first search of the same cells with a std::queue and a distance vector
// made per search, walked back the same way. The "grown" counter is how many heap bytes the
// searches after the first one added (0 means nothing was allocated).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <queue>
#include <vector>

#include "instance/MotionPlanning.h"
#include "instance/Path.h"

namespace {

constexpr int32_t kSize = 1000;

// Vertical walls every 50 columns with a gap that alternates between the top and the bottom.
bool Blocked(int32_t h, int32_t v) {
  if (h % 50 != 25) return false;
  const bool gapAtTop = (h / 50) % 2 == 0;
  return gapAtTop ? v >= 20 : v < kSize - 20;
}

int32_t MakeGrid() {
  const int32_t id = MPGrid_Create(0, 0, kSize, kSize, 1, 1);
  CMPGrid* g = MPGrid_Get(id);
  for (int32_t h = 0; h < kSize; ++h)
    for (int32_t v = 0; v < kSize; ++v)
      if (Blocked(h, v)) g->Cell(h, v) = -1;
  return id;
}

size_t HeapInUse() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

void BM_MPGrid_Path(benchmark::State& state) {
  const int32_t id = MakeGrid();
  CMPGrid* g = MPGrid_Get(id);
  CPath path;
  g->ComputePath(&path, 0, 0, kSize - 1, kSize - 1, true);  // the first search sizes the queue
  const size_t before = HeapInUse();
  for (auto _ : state) {
    const bool found = g->ComputePath(&path, 0, 0, kSize - 1, kSize - 1, true);
    benchmark::DoNotOptimize(found);
  }
  const size_t grown = HeapInUse() - before;
  state.counters["points"] = double(path.GetPointCount());
  state.counters["grown"] = double(grown);
  MotionGrid_FreeAll();
}
BENCHMARK(BM_MPGrid_Path)->Unit(benchmark::kMillisecond);

// The same search with the standard containers: distances in a vector, a std::queue of cells.
void BM_StdQueue_Path(benchmark::State& state) {
  std::vector<int32_t> cells(size_t(kSize) * kSize, 0);
  for (int32_t h = 0; h < kSize; ++h)
    for (int32_t v = 0; v < kSize; ++v)
      if (Blocked(h, v)) cells[size_t(v + h * kSize)] = -1;
  size_t points = 0;
  for (auto _ : state) {
    std::vector<int32_t> dist(cells);
    std::queue<int32_t> queue;
    const int32_t start = 0, goal = (kSize - 1) * kSize + kSize - 1;
    dist[start] = 1;
    queue.push(start);
    while (!queue.empty()) {
      const int32_t at = queue.front();
      queue.pop();
      if (at == goal) break;
      const int32_t h = at / kSize, v = at % kSize, next = dist[size_t(at)] + 1;
      const bool l = h > 0 && dist[size_t(at - kSize)] == 0, r = h + 1 < kSize && dist[size_t(at + kSize)] == 0;
      const bool u = v > 0 && dist[size_t(at - 1)] == 0, d = v + 1 < kSize && dist[size_t(at + 1)] == 0;
      auto visit = [&](bool free, int32_t cell) {
        if (!free) return;
        dist[size_t(cell)] = next;
        queue.push(cell);
      };
      visit(l, at - kSize), visit(r, at + kSize), visit(u, at - 1), visit(d, at + 1);
      visit(l && d && dist[size_t(at - kSize + 1)] == 0, at - kSize + 1);
      visit(l && u && dist[size_t(at - kSize - 1)] == 0, at - kSize - 1);
      visit(r && d && dist[size_t(at + kSize + 1)] == 0, at + kSize + 1);
      visit(r && u && dist[size_t(at + kSize - 1)] == 0, at + kSize - 1);
    }
    std::vector<PathControlPoint> route;
    for (int32_t at = goal; at != start;) {
      const int32_t h = at / kSize, v = at % kSize, want = dist[size_t(at)] - 1;
      int32_t next = -1;
      const int32_t around[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
      for (const auto& o : around) {
        const int32_t nh = h + o[0], nv = v + o[1];
        if (nh < 0 || nv < 0 || nh >= kSize || nv >= kSize || dist[size_t(nv + nh * kSize)] != want) continue;
        if (o[0] && o[1] && (dist[size_t(v + nh * kSize)] == -1 || dist[size_t(nv + h * kSize)] == -1)) continue;
        next = nv + nh * kSize;
        break;
      }
      if (next < 0) break;
      route.push_back({float(next / kSize) + 0.5f, float(next % kSize) + 0.5f, 100});
      at = next;
    }
    points = route.size() + 2;
    benchmark::DoNotOptimize(route.data());
  }
  state.counters["points"] = double(points);
}
BENCHMARK(BM_StdQueue_Path)->Unit(benchmark::kMillisecond);

}  // namespace
