// The library's effects: the base every effect shares, the two smoothing schemes, and the twelve
// effect kinds a bus slot can hold. Process runs on the render thread; SetParam runs on the
// caller's thread without the mixer's lock, so every value it writes is handed over through
// atomics (a pending value the render thread picks up at the start of its next call, or a
// sequence-guarded coefficient set) and Process never sees half of a change.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "qzal/AudioBuffer.h"

struct AudioOutputFormat;

// The effects are defined with fused multiply-adds. The baseline x86-64 target has no FMA
// instruction, so without a clone every one of them would be a library call per sample; the
// clone for FMA-capable processors computes exactly the same values, only faster.
// Virtual functions cannot be cloned, so each effect's loop is its Render, inlined into a cloned
// free function that Process calls.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)  // the sanitizers start after ifunc resolvers run
#define KV_FMA_CLONES __attribute__((target_clones("fma", "default")))
#else
#define KV_FMA_CLONES
#endif
#define KV_RENDER inline __attribute__((always_inline))
#define KV_FMA_DISPATCH(Class)                                                                 \
  KV_FMA_CLONES static void Class##_Render(Class* e, float* s, int32_t c, int32_t f) { e->Render(s, c, f); } \
  void Class::Process(float* s, int32_t c, int32_t f) { Class##_Render(this, s, c, f); }

enum AudioEffectType : int32_t {
  kEffectBitcrusher = 0,
  kEffectDelay = 1,
  kEffectGain = 2,
  kEffectHPF2 = 3,
  kEffectLPF2 = 4,
  kEffectReverb1 = 5,
  kEffectTremolo = 6,
  kEffectPeakEQ = 7,
  kEffectHiShelf = 8,
  kEffectLoShelf = 9,
  kEffectEQ = 10,
  kEffectCompressor = 11,
};

// One-pole smoother of a double. The constants belong to 200 Hz at 48 kHz and do not follow the
// actual rate. The target is written by the caller's thread; current belongs to the render thread.
struct SmoothedParam {
  static constexpr double kCoefficient = 0.02584021599565367;
  static constexpr double kPole = 0.9741597840043463;
  std::atomic<double> target{0};
  double current = 0;
  // An immediate set (target and current) waits here for the render thread.
  std::atomic<uint32_t> jumpSeq{0};
  uint32_t jumpSeen = 0;

  void SetTarget(double v) { target.store(v, std::memory_order_relaxed); }
  // Both target and current; the render thread takes the jump at its next frame.
  void SetImmediate(double v) {
    target.store(v, std::memory_order_relaxed);
    jumpSeq.fetch_add(1, std::memory_order_release);
  }
  // Construction only (nothing renders yet).
  void Init(double v) {
    target.store(v, std::memory_order_relaxed);
    current = v;
  }
  double Target() const { return target.load(std::memory_order_relaxed); }
  // Once per Process call, before the frames.
  void Sync() {
    const uint32_t s = jumpSeq.load(std::memory_order_acquire);
    if (s != jumpSeen) {
      jumpSeen = s;
      current = target.load(std::memory_order_relaxed);
    }
  }
  // True when advancing towards t leaves current where it is (t is the smoother's fixed point).
  bool Settled(double t) const { return current == t && __builtin_fma(t, kCoefficient, current * kPole) == t; }
  double Advance(double t) {
    current = __builtin_fma(t, kCoefficient, current * kPole);
    return current;
  }
};

// A linear ramp of a float over 720 frames. Set on the caller's thread stores the wanted target;
// the render thread starts the ramp from its current value at the start of its next call.
struct RampedParam {
  static constexpr int32_t kLength = 720;
  float target = 0, current = 0, step = 0;
  int32_t framesLeft = 0;
  int32_t length = kLength;
  std::atomic<float> pending{0};
  std::atomic<uint32_t> seq{0};
  uint32_t seen = 0;

  void Init(float v) {
    target = current = v;
    step = 0;
    framesLeft = 0;
    pending.store(v, std::memory_order_relaxed);
  }
  void Set(float v) {
    pending.store(v, std::memory_order_relaxed);
    seq.fetch_add(1, std::memory_order_release);
  }
  float Wanted() const { return pending.load(std::memory_order_relaxed); }
  void Sync() {
    const uint32_t s = seq.load(std::memory_order_acquire);
    if (s == seen) return;
    seen = s;
    target = pending.load(std::memory_order_relaxed);
    step = float((double(target) - double(current)) / double(length));
    framesLeft = length;
  }
  float Advance() {
    if (framesLeft <= 0) {
      current = target;
      step = 0;
      framesLeft = 0;
    } else {
      current += step;
      --framesLeft;
    }
    return current;
  }
};

class DeviceDependent {
 public:
  virtual void Configure(const AudioOutputFormat* format) = 0;
  virtual ~DeviceDependent() = default;
};

class AudioEffect : public DeviceDependent {
 public:
  AudioEffect();
  void Configure(const AudioOutputFormat*) override {}
  virtual void Process(float* samples, int32_t channels, int32_t frames) = 0;
  virtual void SetParam(int32_t index, double value) = 0;

  int32_t GetId() const { return m_id; }
  void SetBypass(double value);
  bool IsBypassed() const { return m_bypass.load(std::memory_order_relaxed); }
  virtual int32_t Type() const = 0;

  // A new effect of `type` (0 to 11) from its parameter array, or empty for any other type.
  static std::shared_ptr<AudioEffect> Create(int32_t type, const double* params, const AudioOutputFormat* format);

 protected:
  int32_t m_id;
  std::atomic<bool> m_bypass{false};
};

class GainEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  explicit GainEffect(const double* params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectGain; }
  double GetGain() const { return m_gain.Target(); }
  void SetGainImmediate(double value);

 private:
  SmoothedParam m_gain;
};

class BitcrusherEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  explicit BitcrusherEffect(const double* params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectBitcrusher; }

 private:
  SmoothedParam m_gain;
  std::atomic<int32_t> m_factor{1};
  std::atomic<int32_t> m_resolution{2};
  RampedParam m_mix;
  double m_held[8] = {};
  int32_t m_phase = 0;
};

// The five cookbook biquads. Coefficients are kept as b0, b1, b2, a1, a2 (already divided by a0)
// in a sequence-guarded set, so the render thread takes a whole set or waits for one.
class BiquadEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  BiquadEffect(int32_t type, const double* params, const AudioOutputFormat* format);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return m_type; }
  // For tests: the values in use.
  double Frequency() const { return m_frequency.load(std::memory_order_relaxed); }
  double Q() const { return m_q.load(std::memory_order_relaxed); }
  double Gain() const { return m_gainValue.load(std::memory_order_relaxed); }
  void Coefficients(double out[5]) const;

 private:
  void Update();
  int32_t m_type;
  int32_t m_rate;
  std::atomic<double> m_frequency{0}, m_q{1}, m_gainValue{1};
  std::atomic<uint32_t> m_coefSeq{0};
  std::atomic<double> m_coef[5];
  float m_x1[8] = {}, m_x2[8] = {}, m_y1[8] = {}, m_y2[8] = {};
};

class EQEffect : public AudioEffect {
 public:
  explicit EQEffect(const double* params);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectEQ; }
  // Called under the mixer's lock, so a band never changes while the render thread runs.
  void SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect);

 private:
  std::weak_ptr<AudioEffect> m_bands[8];
  AudioBuffer m_dry;
};

class DelayLine : public AudioBuffer {
 public:
  ~DelayLine() override;
  void Resize(int32_t columns, int32_t rows) override;
  int32_t* positions = nullptr;
};

class DelayEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  DelayEffect(const double* params, const AudioOutputFormat* format);
  void Configure(const AudioOutputFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectDelay; }
  int32_t LineLength() const { return m_line.Rows(); }

 private:
  RampedParam m_time, m_feedback, m_mix;
  DelayLine m_line;
  int32_t m_rate = 0;
};

class Reverb1Effect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  Reverb1Effect(const double* params, const AudioOutputFormat* format);
  ~Reverb1Effect() override;
  void Configure(const AudioOutputFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectReverb1; }
  int32_t CombSize(int32_t channel, int32_t comb) const { return m_combs[channel * 8 + comb].size; }
  int32_t AllPassSize(int32_t channel, int32_t pass) const { return m_passes[channel * 4 + pass].size; }
  float RoomFeedback() const { return m_roomFeedback.load(std::memory_order_relaxed); }

 private:
  struct Comb {
    float* buffer = nullptr;
    int32_t size = 0, position = 0;
    float store = 0;
  };
  struct AllPass {
    float* buffer = nullptr;
    int32_t size = 0, position = 0;
    float feedback = 0;
  };
  Comb m_combs[64];
  AllPass m_passes[32];
  RampedParam m_mix;
  // Size and damp reach every comb at once: the combs read these per call.
  std::atomic<float> m_roomFeedback{0.7f}, m_damping{0};
  int32_t m_rate = 0, m_channels = 0;
};

class CompressorEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  CompressorEffect(const double* params, const AudioOutputFormat* format);
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectCompressor; }
  double Envelope() const { return m_envelope; }
  double Threshold() const { return m_threshold.load(); }
  double Ratio() const { return m_ratio.load(); }
  double Attack() const { return m_attack.load(); }
  double Release() const { return m_release.load(); }

 private:
  SmoothedParam m_ingain;
  std::atomic<double> m_threshold{0.125}, m_ratio{4}, m_attack{0.05}, m_release{0.25};
  SmoothedParam m_outgain;
  double m_envelope = 0;
  double m_attackCoef = 0, m_releaseCoef = 0;
  int32_t m_attackRate = 0, m_releaseRate = 0;
  double m_attackInUse = 0, m_releaseInUse = 0;
};

struct WavetableLFO {
  int32_t sampleRate = 48000;
  int32_t shape = 0;
  double frequency = 1.0;
  double phase = 0;
  double increment = 0;
  double phaseOffset = 0;
  WavetableLFO();
  void SetSampleRate(int32_t rate);
  void SetFrequency(double hz);
  void SetShape(int32_t s);
  void SetPhaseOffset(double offset);
  double GetPhase() const { return phase; }
  void SetPhase(double x, bool relative);
  double Tick();
};

class TremoloEffect : public AudioEffect {
 public:
  void Render(float* samples, int32_t channels, int32_t frames);  // the loop of Process
  TremoloEffect(const double* params, const AudioOutputFormat* format);
  void Configure(const AudioOutputFormat* format) override;
  void Process(float* samples, int32_t channels, int32_t frames) override;
  void SetParam(int32_t index, double value) override;
  int32_t Type() const override { return kEffectTremolo; }
  const WavetableLFO& Lfo(int32_t i) const { return m_lfos[i]; }

 private:
  void Sync();
  SmoothedParam m_intensity;
  WavetableLFO m_lfos[8];
  // Rate, offset and shape are handed over as pending values.
  std::atomic<double> m_rateWanted{0}, m_offsetWanted{0};
  std::atomic<int32_t> m_shapeWanted{0};
  std::atomic<uint32_t> m_rateSeq{0}, m_offsetSeq{0}, m_shapeSeq{0};
  uint32_t m_rateSeen = 0, m_offsetSeen = 0, m_shapeSeen = 0;
};

// The tremolo's shape rule: fraction dropped, negatives 0, at most 4.
int32_t Tremolo_ShapeFromValue(double value);
