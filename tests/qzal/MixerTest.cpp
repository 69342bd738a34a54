#include <gtest/gtest.h>

#include <cmath>

#include "QzalFixture.h"

namespace {

class QzalMixer : public DeviceLayerFixture {
 protected:
  // A relative source at the listener playing `buffer`.
  uint32_t Play(uint32_t buffer, bool loop = false) {
    const uint32_t s = Source();
    qzalSourcei(s, AL_BUFFER, int32_t(buffer));
    qzalSourcei(s, AL_SOURCE_RELATIVE, 1);
    qzalSourcei(s, AL_LOOPING, loop ? 1 : 0);
    qzalSourcePlay(s);
    return s;
  }
};

std::vector<float> Ramp(int n) {
  std::vector<float> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[size_t(i)] = float(i) / 1024.0f;
  return v;
}

constexpr float kHalfPower = 0.70710678f;

}  // namespace

// A sound at the listener reaches each stereo speaker at 0.7071 of its gain.
TEST_F(QzalMixer, SoundAtTheListenerIsEvenlyPanned) {
  const uint32_t s = Play(FloatBuffer(std::vector<float>(256, 0.5f)));
  qzalSourcef(s, AL_GAIN, 0.8f);
  const std::vector<float> out = Mix(128);
  for (int k : {0, 64, 127}) {
    EXPECT_NEAR(out[2 * k], 0.5f * 0.8f * kHalfPower, 1e-5);
    EXPECT_NEAR(out[2 * k + 1], 0.5f * 0.8f * kHalfPower, 1e-5);
  }
}

TEST_F(QzalMixer, StereoSourceOnMonoDevice) {
  TearDown();
  Open(AL_FORMAT_MONO_FLOAT32);
  std::vector<float> lr;
  for (int i = 0; i < 64; ++i) lr.insert(lr.end(), {0.5f, 0.25f});
  Play(FloatBuffer(lr, 2));
  const std::vector<float> out = Mix(32);
  EXPECT_NEAR(out[0], (0.5f + 0.25f) * 0.707f, 1e-5);
  EXPECT_NEAR(out[31], (0.5f + 0.25f) * 0.707f, 1e-5);
}

TEST_F(QzalMixer, SixteenBitOutputClamps) {
  TearDown();
  Open(AL_FORMAT_STEREO16);
  const uint32_t loud = Play(FloatBuffer({1.0f, -1.0f, 0.01f, 0.0f}));
  qzalSourcef(loud, AL_GAIN, 4.0f);
  std::vector<int16_t> out(8, 7);
  aluMixData(device, out.data(), 4, true);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[2], -32768);
  EXPECT_EQ(out[4], int16_t(0.01f * 4.0f * kHalfPower * 32768.0f));
  EXPECT_EQ(out[6], 0);
}

// A source played in a tick after the last mix starts at the matching frame inside the next period.
TEST_F(QzalMixer, StartDelayInsideThePeriod) {
  g_QZALLastMixTime.store(5'000'000'000);
  g_QZALTickTime = 5'000'000'000 + 10'000'000;  // 10 ms later: 480 frames at 48 kHz
  const uint32_t s = Play(FloatBuffer(std::vector<float>(4800, 0.5f)));
  const std::vector<float> out = Mix(1600);
  EXPECT_EQ(out[2 * 479], 0.0f);
  EXPECT_NEAR(out[2 * 480], 0.5f * kHalfPower, 1e-5);
  EXPECT_EQ(Find(s)->samplePosition, 1120u) << "only the frames mixed are played";
  // A delay as long as the period or longer mixes the whole period.
  g_QZALLastMixTime.store(5'000'000'000);
  g_QZALTickTime = 5'000'000'000 + 40'000'000;
  const uint32_t late = Play(FloatBuffer(std::vector<float>(4800, 0.5f)));
  Mix(1600);
  EXPECT_EQ(Find(late)->samplePosition, 1600u);
}

// Gains ramp over the period from the last period's to this one's; right after a play they don't.
TEST_F(QzalMixer, GainsRampBetweenPeriods) {
  const uint32_t s = Play(FloatBuffer(std::vector<float>(1000, 1.0f)));
  std::vector<float> out = Mix(100);
  EXPECT_NEAR(out[0], kHalfPower, 1e-5);
  EXPECT_NEAR(out[2 * 99], kHalfPower, 1e-5);
  qzalSourcef(s, AL_GAIN, 0.5f);
  out = Mix(100);
  for (int k : {0, 50, 99}) EXPECT_NEAR(out[2 * k], kHalfPower * (1.0f - 0.5f * float(k) / 100.0f), 1e-5) << k;
  out = Mix(100);
  EXPECT_NEAR(out[0], 0.5f * kHalfPower, 1e-5);
}

TEST_F(QzalMixer, LoopsWrapAtTheLoopEnd) {
  const uint32_t b = FloatBuffer(Ramp(100));
  const uint32_t s = Play(b, true);
  qzalSourced(s, AL_LOOP_START, 20.0 / 48000.0);
  qzalSourced(s, AL_LOOP_END, 80.0 / 48000.0);
  const std::vector<float> out = Mix(200);
  // Frames 0..79, then 20..79 twice over; the next frame is 20 again.
  for (int k : {0, 79, 80, 139, 140, 199}) {
    const int frame = k < 80 ? k : 20 + (k - 80) % 60;
    EXPECT_NEAR(out[2 * k], float(frame) / 1024.0f * kHalfPower, 1e-6) << k;
  }
  EXPECT_EQ(Find(s)->samplePosition, 20u);
  int32_t state = 0;
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_PLAYING));
}

// A static sound that ends mid-period is mixed for what is left and stops at the period's end.
TEST_F(QzalMixer, EndOfAStaticSound) {
  const uint32_t s = Play(FloatBuffer(std::vector<float>(50, 1.0f)));
  const std::vector<float> out = Mix(100);
  EXPECT_NEAR(out[2 * 48], kHalfPower, 1e-5);
  EXPECT_EQ(out[2 * 60], 0.0f);
  int32_t state = 0;
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_STOPPED));
  ASSERT_EQ(context->stoppedIds.size(), 0u) << "handed to the voice tracker (none here) and emptied";
}

// A streaming source reads its queued buffers one after the other.
TEST_F(QzalMixer, QueuedBuffersPlayInTurn) {
  const uint32_t s = Source();
  qzalSourcei(s, AL_SOURCE_TYPE, int32_t(AL_STREAMING));
  qzalSourcei(s, AL_SOURCE_RELATIVE, 1);
  qzalSourcei(s, AL_REPORT_UNQUEUED, 1);
  const uint32_t first = FloatBuffer(std::vector<float>(100, 0.25f));
  const uint32_t second = FloatBuffer(std::vector<float>(100, 0.5f));
  const uint32_t both[] = {first, second};
  qzalSourceQueueBuffers(s, 2, both);
  qzalSourcePlay(s);
  std::vector<float> out = Mix(150);
  EXPECT_NEAR(out[2 * 10], 0.25f * kHalfPower, 1e-5);
  EXPECT_NEAR(out[2 * 120], 0.5f * kHalfPower, 1e-5);
  EXPECT_EQ(Find(s)->samplePosition, 50u);
  int32_t queued = 0;
  qzalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
  EXPECT_EQ(queued, 1);
  ASSERT_EQ(context->unqueued[s].size(), 1u);
  EXPECT_EQ(context->unqueued[s].front(), first);
  out = Mix(100);
  int32_t state = 0;
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  EXPECT_EQ(state, int32_t(AL_STOPPED)) << "the queue ran dry with no stream behind it";
}

TEST_F(QzalMixer, DistanceModels) {
  struct Case {
    uint32_t model;
    float R, M, D, gain;
  } cases[] = {
      {AL_INVERSE_DISTANCE_CLAMPED, 100, 1000, 50, 1.0f},  {AL_INVERSE_DISTANCE_CLAMPED, 100, 1000, 200, 0.5f},
      {AL_INVERSE_DISTANCE_CLAMPED, 100, 1000, 5000, 0.1f}, {AL_LINEAR_DISTANCE_CLAMPED, 100, 200, 150, 0.5f},
      {AL_LINEAR_DISTANCE_CLAMPED, 100, 200, 300, 0.0f},    {AL_INVERSE_DISTANCE, 100, 1000, 5000, 100.0f / 5000.0f},
      {AL_LINEAR_DISTANCE, 100, 300, 400, 0.0f},           {AL_EXPONENT_DISTANCE, 10, 100, 40, 0.25f},
      {AL_INVERSE_DISTANCE_CLAMPED_TAIL, 100, 1000, 1000, 0.0f},
      {AL_EXPONENT_DISTANCE_TAIL, 100, 1000, 5000, 0.0f},   {0, 100, 1000, 5000, 1.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(aluDistanceGain(c.model, c.D, c.R, c.M, 1.0f), c.gain, 1e-6) << std::hex << c.model << std::dec << " " << c.D;
  // Through the mixer: a source 200 away under the clamped inverse model plays at half gain.
  const uint32_t s = Source();
  qzalSourcei(s, AL_BUFFER, int32_t(FloatBuffer(std::vector<float>(64, 1.0f))));
  qzalSourcef(s, AL_REFERENCE_DISTANCE, 100);
  qzalSourcef(s, AL_MAX_DISTANCE, 1000);
  qzalSource3f(s, AL_POSITION, 0, 0, -200);  // straight ahead of the listener
  qzalSourcePlay(s);
  const std::vector<float> out = Mix(8);
  EXPECT_NEAR(out[0], 0.5f * kHalfPower, 1e-5);
  EXPECT_NEAR(out[1], 0.5f * kHalfPower, 1e-5);
}

TEST_F(QzalMixer, NoKernelForDoubleSamples) {
  QzalLog log;
  static const double samples[4] = {0.5, 0.5, 0.5, 0.5};
  uint32_t b = 0;
  qzalGenBuffers(1, &b);
  qzalBufferData(b, AL_FORMAT_MONO_DOUBLE, samples, sizeof samples, 48000);
  Play(b);
  for (int period = 0; period < 2; ++period) {
    const std::vector<float> out = Mix(2);
    EXPECT_EQ(out[0], 0.0f);
  }
  auto lines = QzalLog::Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_pair(2, std::string("no mixing function for 1 source channels 8 source bytes\n")));
}

// Whatever the pitch, the position sums neither overflow nor read outside the buffer.
TEST_F(QzalMixer, ExtremePitchesStayInsideTheBuffer) {
  for (float pitch : {0.0f, 1e-30f, 0.5f, 3.0f, 256.0f, 1e30f, 3.4e38f}) {
    for (bool loop : {false, true}) {
      const uint32_t s = Play(FloatBuffer(Ramp(37), 1, 96000), loop);
      qzalSourcef(s, AL_PITCH, pitch);
      qzalSourced(s, AL_LOOP_START, 3.0 / 96000.0);
      for (int i = 0; i < 3; ++i) {
        const std::vector<float> out = Mix(257);
        for (float v : out) ASSERT_TRUE(std::isfinite(v)) << pitch;
      }
      const ALsource* src = Find(s);
      if (src->buffer) {
        EXPECT_LT(src->samplePosition, 37u);
      }
      qzalSourceStop(s);
    }
  }
}

// Properties no sound has (an endless gain, a position at infinity) still convert safely.
TEST_F(QzalMixer, NonFiniteValuesConvertSafely) {
  TearDown();
  Open(AL_FORMAT_STEREO16);
  const uint32_t s = Source();
  qzalSourcei(s, AL_BUFFER, int32_t(FloatBuffer({0.5f, 0.0f, -0.5f, 0.25f})));
  qzalSourcef(s, AL_GAIN, INFINITY);
  qzalSource3f(s, AL_POSITION, INFINITY, 0, -INFINITY);
  qzalSourcef(s, AL_MAX_DISTANCE, 3.4e38f);
  qzalSourcePlay(s);
  std::vector<int16_t> out(8);
  aluMixData(device, out.data(), 4, true);
  aluAdvanceSources(device, 4);
  int32_t i = 0;
  qzalGetSourcei(s, AL_MAX_DISTANCE, &i);
  EXPECT_EQ(i, INT32_MAX);
}
