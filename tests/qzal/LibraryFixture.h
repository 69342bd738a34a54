// A started library on an output unit that never calls back: the tests mix its periods by hand.
#pragma once
#include "ManualOutputUnit.h"
#include "QzalFixture.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Queue.h"
#include "qzal/SyncGroup.h"

// Each test gets a freshly started library with two sounds loaded, and time in the mix moves only
// when MixPeriod is called.
class QzalStarted : public ::testing::Test {
 protected:
  void SetUp() override {
    table = ManualOutputUnit();
    // Installed before QZAL_Init, so the library starts on this unit and not on a real one.
    QZAL_InstallAudioUnit(&table);
    // One second of a constant tone at 48 kHz (asset 0) and a 10 ms blip (asset 1).
    tone = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(48000, 8192))));
    blip = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(480, 8192))));
    Add("tone", 0, 0);
    Add("blip", 0, 1);
    ASSERT_EQ(QZAL_AudioSetData(0, 0, tone.data()), 0);
    ASSERT_EQ(QZAL_AudioSetData(0, 1, blip.data()), 0);
    ASSERT_EQ(QZAL_Init(), 0);
    device = qzalcGetCurrentContext()->device;
    // Drops what startup logged, so tests see only their own lines.
    QzalLog::Take();
  }
  void TearDown() override {
    // Quits while the test unit is still installed, then removes it.
    QZAL_Quit();
    QZAL_InstallAudioUnit(nullptr);
    // This is a global, so it would carry over into the next test.
    g_QZALLastMixTime.store(0);
  }
  int32_t Add(const char* name, int32_t group, int32_t index) {
    const QZALAudioDesc d = {name, nullptr, 0, 1.0f, group, index, 1.0f};
    int32_t id = -1;
    EXPECT_EQ(QZAL_AudioAdd(&d, &id), 0);
    return id;
  }
  static AudioPlayDesc Request(int32_t asset, int32_t kind = 0, int32_t emitter = -1, double priority = 1.0) {
    return PlayRequest(asset, kind, emitter, priority);
  }
  int32_t Play(int32_t asset, int32_t kind = 0, int32_t emitter = -1, double priority = 1.0) {
    const AudioPlayDesc d = Request(asset, kind, emitter, priority);
    int32_t id = -1;
    // A request that finds no voice still returns 0; callers see it as an id of -1.
    EXPECT_EQ(QZAL_AudioPlay(&d, &id), 0);
    return id;
  }
  // Mixes one period (stereo floats) and advances the sources.
  std::vector<float> MixPeriod(uint32_t frames = 1024) {
    std::vector<float> out(size_t(frames) * 2, 0.0f);
    aluMixData(device, out.data(), frames, true);
    // Advancing comes after mixing, so the next period continues where this one ended.
    aluAdvanceSources(device, frames);
    return out;
  }
  static AudioNoise* VoiceOf(int32_t instance) {
    for (AudioNoise* v : QZAL_Voices())
      if (v->instanceId == instance) return v;
    // Null once the voice with this id is gone.
    return nullptr;
  }
  static ALsource* SourceOf(const AudioNoise* v) {
    return alcFindSource(qzalcGetCurrentContext(), QZAL_SourceNames()[size_t(v->sourceIndex)]);
  }

  QzalLog log;
  FakeClock clock;
  QZALAudioUnitFuncs table;
  // The library is given pointers to these images, so they are kept as members for the whole test.
  std::vector<uint8_t> tone, blip;
  ALCdevice* device = nullptr;
};
