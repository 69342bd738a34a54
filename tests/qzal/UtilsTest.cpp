/*
 * Checks four helpers directly: a gain that ramps over time, a byte ring, a mix handed from writer
 * to reader, and a sample buffer with columns and rows. Running ramps share one static list and
 * move when UpdateAll reads the clock, so the test advances FakeClock first and then updates.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "QzalFixture.h"
#include "qzal/AudioBuffer.h"
#include "qzal/QZAL_Utils.h"

TEST(QzalGainRamp, MovesLinearlyOnTheClockAndArrives) {
  FakeClock clock;
  GainRamp ramp(1.0f);
  ramp.SetGain(500, 0.0f);
  EXPECT_EQ(GainRamp::ActiveCount(), 1);
  clock.Advance(250'000'000);
  GainRamp::UpdateAll();
  EXPECT_FLOAT_EQ(ramp.Get(), 0.5f);
  // A new target starts from where the ramp is now.
  ramp.SetGain(100, 1.0f);
  EXPECT_EQ(GainRamp::ActiveCount(), 1) << "one list entry per ramp";
  clock.Advance(50'000'000);
  GainRamp::UpdateAll();
  // Halfway through 100 ms from 0.5 to 1.0.
  EXPECT_FLOAT_EQ(ramp.Get(), 0.75f);
  clock.Advance(60'000'000);
  GainRamp::UpdateAll();
  // 110 ms have passed for a 100 ms ramp, so the gain stops at its target and the ramp leaves the
  // list.
  EXPECT_FLOAT_EQ(ramp.Get(), 1.0f);
  EXPECT_EQ(GainRamp::ActiveCount(), 0);
  ramp.SetGain(500, 0.2f);
  ramp.SetGain(0, 0.3f);  // jumps at once and stops the running ramp
  EXPECT_FLOAT_EQ(ramp.Get(), 0.3f);
  EXPECT_EQ(GainRamp::ActiveCount(), 0);
  {
    GainRamp gone(1.0f);
    gone.SetGain(100, 0.0f);
  }
  EXPECT_EQ(GainRamp::ActiveCount(), 0) << "a destroyed ramp leaves the list";
}

TEST(QzalRingBuffer, HoldsSizeMinusOneAndWraps) {
  RingBuffer ring(8);
  const uint8_t in[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // One of the eight bytes stays free, so a full ring can be told from an empty one.
  EXPECT_EQ(ring.Write(in, 10), 7u);
  EXPECT_EQ(ring.Write(in, 1), 0u);
  uint8_t out[10] = {};
  EXPECT_EQ(ring.Read(out, 5), 5u);
  EXPECT_EQ(ring.Write(in + 7, 3), 3u);  // reaches the end and goes on at the start
  EXPECT_EQ(ring.Available(), 5u);
  EXPECT_EQ(ring.Read(out, 10), 5u);
  const uint8_t want[5] = {6, 7, 8, 9, 10};
  EXPECT_EQ(memcmp(out, want, 5), 0);
  EXPECT_EQ(ring.Read(out, 1), 0u);
}

TEST(QzalDebugSignal, AHeldBufferNeverFlips) {
  DebugSignal signal;
  AudioBuffer mix;
  mix.Resize(2, 3);
  mix.Set(0, 0, 0.25f);
  signal.Write(mix);
  AudioBuffer& held = signal.Acquire();
  EXPECT_EQ(&held, &signal.Acquire()) << "acquiring twice without a write gives the same buffer";
  EXPECT_FLOAT_EQ(held.Get(0, 0), 0.25f);
  const int32_t writer = signal.WriterIndex();
  mix.Set(0, 0, 0.5f);
  signal.Write(mix);
  signal.Write(mix);
  // While the reader holds its buffer, both writes go to the other one.
  EXPECT_EQ(signal.WriterIndex(), writer);
  EXPECT_FLOAT_EQ(held.Get(0, 0), 0.25f) << "the reader's mix stays whole";
  signal.Release();
  signal.Write(mix);
  EXPECT_FLOAT_EQ(signal.Acquire().Get(0, 0), 0.5f);
}

TEST(QzalAudioBuffer, ResizeAndBounds) {
  AudioBuffer b;
  b.Resize(0, 0);
  EXPECT_EQ(b.Columns(), 1);
  EXPECT_EQ(b.Rows(), 1);
  EXPECT_EQ(b.Get(0, 0), 0.0f);
  b.Resize(2, 4);
  b.Set(1, 3, 2.0f);
  b.Set(2, 0, 9.0f);
  b.Set(0, 4, 9.0f);
  EXPECT_EQ(b.Get(1, 3), 2.0f);
  // The writes outside the bounds were ignored.
  EXPECT_EQ(b.Get(2, 0), 0.0f);
  // Samples lie row by row: column 1 of row 3, with two columns, is index 7.
  EXPECT_EQ(b.Samples()[1 + 3 * 2], 2.0f);
  float* before = b.Samples();
  b.Resize(2, 2);
  EXPECT_EQ(b.Samples(), before) << "shrinking keeps the allocation";
  EXPECT_EQ(b.Get(1, 1), 0.0f) << "and clears what is in use";
}
