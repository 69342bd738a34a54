// The input step and the gesture step against raw loops over the same tables, in one run:
// - IO_Update with 128 live touches, 32 virtual keys and 5 pads (4 controllers handed over),
//   against a loop that tests the touches against the keys and copies the key, button and pad
//   tables; the memory manager's held bytes before and after show that the step allocates nothing.
// - The recorder's frame (flags 7) on its own: its buffer grows, so it is measured apart.
// - Gesture_Step with 10 touches held over 10,000 instances that have gesture events, against
//   10 x 10,000 raw point-in-box tests.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "io/Buffer.h"
#include "io/Gamepad.h"
#include "io/Gesture.h"
#include "io/IO_Main.h"
#include "io/InputRecorder.h"
#include "io/VirtualKey.h"
#include "kvb/GameBuilder.h"
#include "kvb/Sprites.h"
#include "room/Room.h"
#include "runner/RunnerSeam.h"
#include "runner/Run_Room.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

const bool g_ready = [] {
  MemoryManager::Init();
  MarkMainThread();
  VM_Init();
  IO_Init();
  Gamepad_Init();
  return true;
}();

void FillTouches() {
  for (int i = 0; i < kTouchExportRecords; ++i)
    g_IOInputState.touches[i] = {-1, (i * 37) % 1024, (i * 53) % 768, 0, i % kInputDevices};
}

void SetUpInput() {
  VirtualKey_CreateTable();
  for (int k = 0; k < 32; ++k) VirtualKey_Add((k % 8) * 128, (k / 8) * 192, 100, 150, 65 + k);
  std::vector<PlatformController> pads(4);
  for (size_t i = 0; i < pads.size(); ++i) {
    pads[i] = {};
    pads[i].id = i + 1;
    pads[i].profile = 2;
    pads[i].buttons[11] = float(i & 1);
  }
  Gamepad_SetPlatformControllers(pads.data(), int(pads.size()));
  for (int d = 0; d < kInputDevices; ++d) g_IOInputState.buttons[d] = 1;
}

void BM_IOUpdate(benchmark::State& state) {
  SetUpInput();
  FillTouches();
  IO_Update();  // the first step sizes everything
  const uint64_t held = MemoryManager::GetHeldBytes();
  for (auto _ : state) {
    FillTouches();
    IO_Update();
    benchmark::DoNotOptimize(g_IOKeys.held[70]);
  }
  state.counters["bytes_allocated"] = double(MemoryManager::GetHeldBytes() - held);
}
BENCHMARK(BM_IOUpdate);

void BM_RawTables(benchmark::State& state) {
  SetUpInput();
  static uint8_t held[256], pressed[256], previousHeld[256];
  static float pads[5][2][26];
  for (auto _ : state) {
    FillTouches();
    uint32_t mask = 0;
    for (const TouchExportRecord& t : g_IOInputState.touches) {
      if (t.flags >= 0) continue;
      for (int i = 0; i < 32; ++i) {
        const VirtualKey& k = g_VirtualKeys.entries[i];
        if (t.x >= k.x && t.x < k.right && t.y >= k.y && t.y < k.bottom) mask |= 1u << i;
      }
    }
    memcpy(previousHeld, held, sizeof held);
    for (int i = 0; i < 32; ++i) held[65 + i] = (mask >> i) & 1;
    for (int k = 0; k < 256; ++k) pressed[k] = held[k] && !previousHeld[k];
    for (auto& p : pads) memcpy(p[0], p[1], sizeof p[1]);
    benchmark::DoNotOptimize(pressed[70]);
    benchmark::DoNotOptimize(pads[1][0][3]);
  }
}
BENCHMARK(BM_RawTables);

void BM_RecordFrame(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    InputRecorder_Reset();
    InputRecorder_StartRecording(kRecordMouseAll | kRecordKeyboard);
    state.ResumeTiming();
    for (int f = 0; f < 100; ++f) InputRecorder_RecordFrame();
  }
  InputRecorder_Reset();
  state.SetItemsProcessed(int64_t(state.iterations()) * 100);
}
BENCHMARK(BM_RecordFrame);

// ---- Gestures over 10,000 instances ----

constexpr int kInstances = 10000, kTouches = 10;

bool LoadGestureGame() {
  Variable_Init();
  Code_Variable_InitTables(0, 0, 0);
  Run_InstallRoomState();
  kvb::GameBuilder b;
  kvb::SpriteRecord box;  // an 8 x 8 box: the hit test runs the instance's own collision test
  box.name = "spr_box";
  box.width = box.height = 8;
  box.bboxRight = box.bboxBottom = 7;
  box.collisionKind = 0;
  box.pages = {-1};
  b.sprites = {box};
  kvb::ObjectRecord o;
  o.name = "target";
  o.sprite = 0;
  const int code = b.AddCode("kvl_Object_target_13_0", "exit\n");
  for (int n = 0; n < kGestureEventCount; ++n) o.events.push_back({kEventGesture, n, code});
  b.objects = {o};
  const std::vector<uint8_t> image = b.Build();
  auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
  memcpy(block, image.data(), image.size());
  WAD_SetFile(block, image.size());
  if (!WAD_PrePass(g_pGameFile, g_GameFileSize) || !LoadGameData()) return false;
  Object_BuildEventLists();
  Room_StartEmpty(0);
  CInstance* under = nullptr;
  for (int i = 0; i < kInstances; ++i) {
    auto* inst = new CInstance(100000 + i, 0, true, float((i % 100) * 10), float((i / 100) * 10));
    if (i == 4 * 100 + 5) under = inst;
  }
  // The scene does the work it claims: the first touch's point lies on an instance.
  return under && under->CollisionPoint(true, 50, 40);
}

int64_t g_Clock = 0;
int64_t BenchClock() { return g_Clock += 16000; }

void BM_GestureStep(benchmark::State& state) {
  static const bool loaded = LoadGestureGame();
  if (!loaded) {
    state.SkipWithError("the game did not load");
    return;
  }
  Gesture_SetClock(BenchClock);
  memset(&g_IOKeys, 0, sizeof g_IOKeys);
  for (auto _ : state) {
    state.PauseTiming();
    Gesture_Clear();
    state.ResumeTiming();
    // Ten touches go down, hold for two frames and lift: touch-down, then tap or drag recognisers,
    // each frame testing the touches' points against every instance that has the event.
    for (int frame = 0; frame < 4; ++frame) {
      for (int d = 0; d < kTouches; ++d) {
        g_IOKeys.mouseHeld[d][0] = frame < 3;
        g_IOInputState.rawX[d] = 50 + d * 90 + frame;
        g_IOInputState.rawY[d] = 40 + d * 80;
      }
      Gesture_Step();
    }
  }
  Gesture_Clear();
}
BENCHMARK(BM_GestureStep);

void BM_RawPointInBox(benchmark::State& state) {
  struct Box {
    float l, t, r, b;
  };
  std::vector<Box> boxes(kInstances);
  for (int i = 0; i < kInstances; ++i) {
    const float x = float((i % 100) * 10), y = float((i / 100) * 10);
    boxes[size_t(i)] = {x, y, x + 8, y + 8};
  }
  for (auto _ : state) {
    // As many point tests as one tap per touch makes in the gesture step.
    int hits = 0;
    for (int frame = 0; frame < 4; ++frame)
      for (int d = 0; d < kTouches; ++d) {
        const float px = float(50 + d * 90 + frame), py = float(40 + d * 80);
        for (const Box& b : boxes) hits += px >= b.l && px <= b.r && py >= b.t && py <= b.b;
      }
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_RawPointInBox);

}  // namespace
