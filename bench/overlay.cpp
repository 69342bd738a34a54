// The debug overlay's hot paths against baselines in the same run: ImGui's demo window drawn
// through the engine's batcher (indices expanded, one flush per command) against copying the
// same expanded vertices into a vector; and 10^5 log lines appended from 4 threads under the
// overlay's mutex (with trimming) against one ImGuiTextBuffer filled on one thread. GL is
// replaced by counters, so the figures are the engine's own work.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/ImGui_KV.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GLApi.h"
#include "graphics/RenderState.h"
#include "runner/HostState.h"

namespace {

const bool g_poolsOn = (MemoryManager::Init(), true);

uint64_t g_GLCalls = 0;
template <class F>
struct Counting;
template <class R, class... A>
struct Counting<R (*)(A...)> {
  static R Call(A...) {
    ++g_GLCalls;
    if constexpr (!std::is_void_v<R>) return R{};
  }
};
void CountGLCalls() {
#define KV_GL_COUNT(name, ret, params) g_GL.name = &Counting<decltype(GLApi::name)>::Call;
  KV_GL_ENTRY_POINTS(KV_GL_COUNT)
#undef KV_GL_COUNT
}

// One frame of ImGui's demo window at 1280 x 720.
ImDrawData* DemoFrame() {
  static bool made = false;
  if (!made) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    made = true;
  }
  for (int i = 0; i < 3; ++i) {  // let the windows settle to their sizes
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(1200, 680));
    ImGui::ShowDemoWindow();
    ImGui::Render();
  }
  return ImGui::GetDrawData();
}

void BM_RenderDemoWindow(benchmark::State& state) {
  CountGLCalls();
  g_GLES2 = 1;
  g_DeviceSize[0] = {1280, 720};
  ImDrawData* data = DemoFrame();
  uint64_t vertices = 0, draws = 0, frames = 0;
  for (auto _ : state) {
    const uint32_t before = g_Batch.batchesDrawn, verts = g_Batch.frameVertices;
    ImGui_ImplKVGfx_RenderDrawData(data);
    draws += g_Batch.batchesDrawn - before;
    vertices += g_Batch.frameVertices - verts;
    ++frames;
  }
  state.counters["vertices_per_frame"] = double(vertices) / double(frames);
  state.counters["draws_per_frame"] = double(draws) / double(frames);
  state.counters["commands"] = double(data->CmdListsCount);
  g_GLES2 = 0;
}
BENCHMARK(BM_RenderDemoWindow)->Unit(benchmark::kMicrosecond);

void BM_CopyDemoVertices(benchmark::State& state) {
  ImDrawData* data = DemoFrame();
  std::vector<VertexPosColourUV> out;
  out.reserve(size_t(data->TotalIdxCount));
  for (auto _ : state) {
    out.clear();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      const ImDrawList* list = data->CmdLists[l];
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        for (unsigned k = 0; k < cmd.ElemCount; ++k) {
          const ImDrawVert& v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + k)])];
          out.push_back({v.pos.x, v.pos.y, 0, v.col, v.uv.x, v.uv.y});
        }
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["vertices_per_frame"] = double(out.size());
}
BENCHMARK(BM_CopyDemoVertices)->Unit(benchmark::kMicrosecond);

constexpr int kLines = 100'000;
const char kLine[] = "audio: voice 12 started on bus 3 at gain 0.75\n";

void BM_LogAppendFourThreads(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([] {
        for (int i = 0; i < kLines / 4; ++i) DebugOverlay_LogAppend(kLine);
      });
    for (std::thread& w : writers) w.join();
  }
  state.counters["ns_per_line"] =
      benchmark::Counter(double(kLines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["kept_chars"] = double(DebugOverlay_LogText().size());
}
BENCHMARK(BM_LogAppendFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TextBufferAlone(benchmark::State& state) {
  for (auto _ : state) {
    ImGuiTextBuffer b;
    for (int i = 0; i < kLines; ++i) b.append(kLine);
    benchmark::DoNotOptimize(b.begin());
  }
  state.counters["ns_per_line"] =
      benchmark::Counter(double(kLines), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TextBufferAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
