// Shared pieces of the audio library's tests: a log that records every line with its level, a
// clock the test moves, WAV images written by hand, sox, and a test device the tests mix on.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"
#include "WavImage.h"

// The request of a plain play of an asset: unit gain and pitch, from its start, to listener 1, from
// no emitter.
inline AudioPlayDesc PlayRequest(int32_t asset, int32_t kind = 0, int32_t emitter = -1, double priority = 1.0) {
  AudioPlayDesc d{};
  d.kind = kind;
  d.assetId = asset;
  d.priority = priority;
  d.gain = 1.0;
  d.offset = -1.0;
  d.pitch = 1.0;
  d.listenerMask = 1;
  d.emitterIndex = emitter;
  return d;
}

// Records what the library logs; installed as the log slot while it lives.
class QzalLog {
 public:
  QzalLog() {
    Lines().clear();
    static const QZALLogFunc kLog = {Record};
    QZAL_SetLogFunc(&kLog);
  }
  ~QzalLog() { QZAL_SetLogFunc(nullptr); }
  static std::vector<std::pair<int32_t, std::string>> Take() {
    std::lock_guard<std::mutex> hold(Mutex());
    auto out = Lines();
    Lines().clear();
    return out;
  }
  static std::string Text() {
    std::string all;
    for (auto& [level, text] : Take()) all += text;
    return all;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::pair<int32_t, std::string>>& Lines() {
    static std::vector<std::pair<int32_t, std::string>> lines;
    return lines;
  }
  static void Record(int32_t level, const char* text) {
    std::lock_guard<std::mutex> hold(Mutex());
    Lines().emplace_back(level, text);
  }
};

// A steady clock that moves only when the test says so.
struct FakeClock {
  static std::atomic<int64_t>& Now() {
    static std::atomic<int64_t> now{1'000'000'000};
    return now;
  }
  static int64_t Read() { return Now().load(); }
  FakeClock() { QZAL_SetClock(Read); }
  ~FakeClock() { QZAL_SetClock(nullptr); }
  void Advance(int64_t ns) { Now() += ns; }
};


// The image QZAL_AudioSetData takes: a 32-bit length, then the bytes.
inline std::vector<uint8_t> GroupImage(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(4 + bytes.size());
  const uint32_t n = uint32_t(bytes.size());
  memcpy(out.data(), &n, 4);
  memcpy(out.data() + 4, bytes.data(), bytes.size());
  return out;
}

inline std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
  }
  return out;
}

// A device the tests mix on by hand: no thread, no platform.
struct TestDevice : ALCdevice_struct {
  explicit TestDevice(uint32_t fmt, uint32_t rate = 48000) {
    format = fmt;
    frequency = rate;
    BuildPanningTable();
  }
};

// A current context on a test device with the bus mixer, torn down at the end.
class DeviceLayerFixture : public ::testing::Test {
 protected:
  void Open(uint32_t format, uint32_t rate = 48000) {
    device = new TestDevice(format, rate);
    context = qzalcCreateContext(device);
    qzalcMakeContextCurrent(context);
    g_AudioMixer.store(new AudioMixer);
    qzalGetError();
  }
  void SetUp() override { Open(AL_FORMAT_STEREO_FLOAT32); }
  void TearDown() override {
    qzalcMakeContextCurrent(nullptr);
    qzalcDestroyContext(context);
    delete device;
    delete g_AudioMixer.exchange(nullptr);
    g_QZALLastMixTime.store(0);
    g_QZALTickTime = 0;
  }
  uint32_t Source() {
    uint32_t id = 0;
    qzalGenSources(1, &id);
    return id;
  }
  // A buffer of float samples, owned by the fixture.
  uint32_t FloatBuffer(const std::vector<float>& samples, int channels = 1, uint32_t rate = 48000) {
    m_data.push_back(samples);
    uint32_t id = 0;
    qzalGenBuffers(1, &id);
    qzalBufferData(id, channels == 1 ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_STEREO_FLOAT32, m_data.back().data(),
                   int32_t(samples.size() * 4), int32_t(rate));
    return id;
  }
  // Mixes one period of `frames` into a float vector and advances the sources.
  std::vector<float> Mix(uint32_t frames) {
    std::vector<float> out(size_t(frames) * size_t(device->channels), -99.0f);
    aluMixData(device, out.data(), frames, true);
    aluAdvanceSources(device, frames);
    return out;
  }
  ALsource* Find(uint32_t id) { return alcFindSource(context, id); }

  TestDevice* device = nullptr;
  ALCcontext* context = nullptr;
  std::vector<std::vector<float>> m_data;
};
