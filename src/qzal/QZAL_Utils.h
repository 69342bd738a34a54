// Small pieces the audio library shares: the steady clock, gain ramps, the capture ring and the
// debug copy of the final mix.
#pragma once
#include <cstddef>
#include <cstdint>

#include "qzal/AudioBuffer.h"
#include "qzal/QZAL_Host.h"

// Steady-clock nanoseconds. Tests may put their own clock in (null restores the real one).
int64_t QZAL_Now();
void QZAL_SetClock(int64_t (*now)());

// The largest gain the library takes anywhere (+120 dB). A gain enters as a finite value of at
// least 0: NaN and negatives count as 0, larger or infinite ones as this, so no product of the
// gains along a voice's path (voice, sound, group, emitter, bus, effects) leaves float range.
constexpr double kQZALMaxGain = 1e6;
inline float QZAL_FiniteGain(double gain) { return gain > 0 ? float(gain < kQZALMaxGain ? gain : kQZALMaxGain) : 0.0f; }

// The largest sample a bus hands on: a bus's input and output are held to +-this, and NaN
// becomes 0, so no effect's history and no mix ever holds a non-finite value.
constexpr float kQZALMaxSample = 65536.0f;
inline void QZAL_KeepFinite(float* samples, size_t count) {
  // One pass that the compiler turns into vector compares and blends: NaN fails both tests.
  for (size_t i = 0; i < count; ++i) {
    const float x = samples[i];
    samples[i] = x >= -kQZALMaxSample ? (x <= kQZALMaxSample ? x : kQZALMaxSample) : (x < 0 ? -kQZALMaxSample : 0.0f);
  }
}

// A gain that moves linearly to a target over a time; QZAL_Tick advances the running ones.
class GainRamp {
 public:
  explicit GainRamp(float value = 1.0f) : current(value), start(value), target(value) {}
  ~GainRamp() { Unlist(); }
  GainRamp(const GainRamp&) = delete;
  GainRamp& operator=(const GainRamp&) = delete;

  void SetGain(float milliseconds, float target);
  bool Update();
  float Get() const { return current; }
  // Takes this ramp off the list of moving ramps (before its holder goes away).
  void Unlist();

  // Advances every moving ramp once and drops the ones that arrived.
  static void UpdateAll();
  static int ActiveCount();

  float current, start, target, delta = 0.0f;
  int64_t startTime = 0, endTime = 0;
  float inverseDuration = 0.0f;
};

// A byte ring with one writer and one reader; holds at most size - 1 bytes.
class RingBuffer {
 public:
  explicit RingBuffer(uint64_t size);
  ~RingBuffer();
  RingBuffer(const RingBuffer&) = delete;
  RingBuffer& operator=(const RingBuffer&) = delete;
  uint32_t Available();
  uint32_t Write(const void* source, uint32_t count);
  uint32_t Read(void* destination, uint32_t count);

 private:
  uint32_t AvailableLocked() const { return uint32_t((m_size + m_write - m_read) % m_size); }
  QZALMutex m_mutex;
  uint8_t* m_data;
  uint64_t m_size;
  uint32_t m_read = 0, m_write = 0;
};

// Two buffers of the final mix: the mixer writes one while the reader may hold the other.
class DebugSignal {
 public:
  void Write(const AudioBuffer& source);
  AudioBuffer& Acquire();
  void Release();
  int32_t ReaderIndex() const { return m_reader; }
  int32_t WriterIndex() const { return m_writer; }

 private:
  AudioBuffer m_buffers[2];
  QZALMutex m_mutex;
  int32_t m_reader = -1;
  int32_t m_writer = 0;
};
