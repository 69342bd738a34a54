// The whole audio library built with ThreadSanitizer: a mixing thread renders and advances the
// device's periods, as the output unit's callback does, while the game thread plays, stops,
// steals, re-gains and re-routes voices, changes effects and ticks; any unsynchronised access
// between the two fails the run. The group suite beside it loads a group on the loader thread
// against QZAL_AudioAdd on the game thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "LibraryFixture.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "qzal/AudioEffect.h"
#include "runner/HostState.h"

// The overlay and the host's audio session are not part of this program: the library's calls
// into them are answered here as a host without input would.
void DebugOverlay_SetOpenMask(uint32_t) {}
int AudioSession_AllowInput() { return 0; }
int AudioSession_DisallowInput() { return 0; }
double AudioSession_GetSampleRate() { return 48000; }

namespace {

using QzalRace = QzalStarted;

TEST_F(QzalRace, AMixingThreadAgainstTheGameThreadsCalls) {
  ASSERT_EQ(QZAL_EngineSetNumVoices(4), 0);
  int32_t emitter = -1, bus = -1, lowPass = -1, gain = -1;
  ASSERT_EQ(QZAL_EmitterCreate(&emitter), 0);
  ASSERT_EQ(QZAL_BusCreate(&bus), 0);
  const double lpf[] = {0, 800, 1, 1}, unit[] = {0, 1};
  ASSERT_EQ(QZAL_EffectCreate(kEffectLPF2, lpf, &lowPass), 0);
  ASSERT_EQ(QZAL_EffectCreate(kEffectGain, unit, &gain), 0);
  ASSERT_EQ(QZAL_EmitterSetBus(emitter, bus), 0);

  std::atomic<bool> done{false};
  std::atomic<int> periods{0};
  std::thread mixer([&] {
    std::vector<float> out(512 * 2);
    while (!done.load()) {
      aluMixData(device, out.data(), 512, true);
      aluAdvanceSources(device, 512);
      for (float s : out)
        if (!std::isfinite(s)) ADD_FAILURE() << "a non-finite sample in the mix";
      periods.fetch_add(1);
    }
  });
  for (int round = 0; round < 600; ++round) {
    const int32_t a = Play(round % 2, 0, -1, 1.0 + round % 5);
    const int32_t b = Play(0, 2, emitter, 2.0);
    QZAL_AudioSetGain(a, float(round % 3), round % 7 == 0 ? INFINITY : 0.5f);
    QZAL_EmitterSetGain(emitter, 0, round % 11 == 0 ? std::nan("") : 1.0);
    QZAL_BusSetEffect(bus, round % 8, round % 2 ? lowPass : gain);
    QZAL_EffectSetParameter(lowPass, 1, 200 + round);
    QZAL_BusSetParameter(0, 1, round % 13 == 0 ? 1e300 : 1.0);
    if (round % 4 == 0) QZAL_AudioStop(b);
    if (round % 9 == 0) QZAL_AudioStopAll(round % 2);
    QZAL_Tick();
    VoiceEndRecord r;
    while (QZAL_EngineGetEndedVoice(&r) == 0) {
    }
    if (round % 50 == 0) std::this_thread::yield();
  }
  done.store(true);
  mixer.join();
  EXPECT_GT(periods.load(), 0);
  QZAL_AudioStopAll(1);
  QZAL_EmitterFree(emitter);
}

// An output whose unit mixes on a thread of its own from Start to Stop, as the host's does.
struct ThreadedUnit {
  static QZALRenderCallback render;
  static void* context;
  static std::atomic<bool> running;
  static std::atomic<int> periods;
  static std::thread thread;
  static QZALAudioUnitFuncs Table() {
    QZALAudioUnitFuncs t = ManualOutputUnit();
    t.SetRenderCallback = [](void*, QZALRenderCallback callback, void* c) {
      render = callback, context = c;
      return int32_t(0);
    };
    t.Start = [](void*) {
      running.store(true);
      thread = std::thread([] {
        std::vector<float> out(512 * 2);
        QZALRenderBuffer buffer = {2, uint32_t(out.size() * sizeof(float)), out.data()};
        while (running.load()) {
          render(context, 512, 1, &buffer);
          periods.fetch_add(1);
        }
      });
      return int32_t(0);
    };
    t.Stop = [](void*) {
      running.store(false);
      if (thread.joinable()) thread.join();
      return int32_t(0);
    };
    return t;
  }
};
QZALRenderCallback ThreadedUnit::render = nullptr;
void* ThreadedUnit::context = nullptr;
std::atomic<bool> ThreadedUnit::running{false};
std::atomic<int> ThreadedUnit::periods{0};
std::thread ThreadedUnit::thread;

// The output opened by the game thread's first play, while the library is in use: its thread's
// first periods read the format and the sources the game thread set before and goes on setting.
TEST(QzalRaceOnDemand, AnOutputOpenedAtTheFirstPlayMixesBesideTheGameThread) {
  const QZALAudioUnitFuncs table = ThreadedUnit::Table();
  QZAL_InstallAudioUnit(&table);
  const std::vector<uint8_t> tone = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(4800, 8192))));
  const QZALAudioDesc d = {"tone", nullptr, 0, 1.0f, 0, 0, 0.1f};
  int32_t asset = -1;
  ASSERT_EQ(QZAL_AudioAdd(&d, &asset), 0);
  ASSERT_EQ(QZAL_AudioSetData(0, 0, tone.data()), 0);
  QZAL_SetOutputOnDemand(true);
  ASSERT_EQ(QZAL_Init(), 0);
  QZAL_Tick();
  EXPECT_EQ(ThreadedUnit::periods.load(), 0);
  const AudioPlayDesc play = PlayRequest(0);
  for (int round = 0; round < 300; ++round) {
    int32_t voice = -1;
    ASSERT_EQ(QZAL_AudioPlay(&play, &voice), 0);
    QZAL_AudioSetGain(voice, 0, 0.5f);
    if (round % 3 == 0) QZAL_AudioStop(voice);
    QZAL_Tick();
    VoiceEndRecord r;
    while (QZAL_EngineGetEndedVoice(&r) == 0) {
    }
    if (round % 50 == 0) std::this_thread::yield();
  }
  QZAL_Quit();
  QZAL_SetOutputOnDemand(false);
  QZAL_InstallAudioUnit(nullptr);
  g_QZALLastMixTime.store(0);
  EXPECT_FALSE(ThreadedUnit::running.load());
  EXPECT_GT(ThreadedUnit::periods.load(), 0);
}

}  // namespace
