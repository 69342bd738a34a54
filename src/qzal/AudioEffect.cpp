/*
 * Builds effect objects from a kind number and a parameter array, and holds the id and bypass
 * handling they share along with the gain and bitcrusher loops. A parameter change is clamped and
 * left in atomics; the next Render picks up pending jumps and ramps first, then moves its
 * smoothers frame by frame, under bypass too, so a glide takes the same time either way. State
 * carried from block to block, such as the bitcrusher's held samples and phase, is plain memory
 * that only Render touches.
 */
#include "qzal/AudioEffect.h"

#include <cfloat>
#include <cmath>

#include "qzal/QZAL_Library.h"
#include "qzal/QZAL_Utils.h"

namespace {
// Every effect object takes an id, the buses' gain stages too; never reset.
std::atomic<int32_t> g_EffectCounter{0};

// min, then max, with NaN landing on the minimum.
double Clamp(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

// Q(v): positives on multiples of 1/(2^(bits-1) - 1), negatives on multiples of 1/2^(bits-1).
double Quantise(double v, int32_t steps) {
  // The two scales let both 1 and -1 be hit exactly. With 3 bits, steps is 4: 0.4 becomes
  // round(1.2) / 3 = 0.333, and -0.4 becomes round(-1.6) / 4 = -0.5.
  const double s = v > 0 ? double(steps - 1) : double(steps);
  return std::round(v * s) / s;
}
}  // namespace

AudioEffect::AudioEffect() : m_id(g_EffectCounter.fetch_add(1)) {}

// Values above 0 switch bypass on, even 0.3; 0, negatives and NaN switch it off.
void AudioEffect::SetBypass(double value) { m_bypass.store(Clamp(value, 0, 1) != 0, std::memory_order_relaxed); }

// params must be as long as the chosen kind reads, up to index 6 for the compressor. An unknown
// type gives an empty pointer, which the caller has to check for.
std::shared_ptr<AudioEffect> AudioEffect::Create(int32_t type, const double* params, const AudioOutputFormat* format) {
  switch (type) {
    case kEffectBitcrusher: return std::make_shared<BitcrusherEffect>(params);
    case kEffectDelay: return std::make_shared<DelayEffect>(params, format);
    case kEffectGain: return std::make_shared<GainEffect>(params);
    case kEffectHPF2:
    case kEffectLPF2:
    case kEffectPeakEQ:
    case kEffectHiShelf:
    case kEffectLoShelf: return std::make_shared<BiquadEffect>(type, params, format);
    case kEffectReverb1: return std::make_shared<Reverb1Effect>(params, format);
    case kEffectTremolo: return std::make_shared<TremoloEffect>(params, format);
    case kEffectEQ: return std::make_shared<EQEffect>(params);
    case kEffectCompressor: return std::make_shared<CompressorEffect>(params, format);
    default: return {};
  }
}

// ---- gain ----

GainEffect::GainEffect(const double* params) {
  SetBypass(params[0]);
  m_gain.Init(Clamp(params[1], 0, kQZALMaxGain));
}

void GainEffect::SetGainImmediate(double value) { m_gain.SetImmediate(Clamp(value, 0, kQZALMaxGain)); }

// The gain jumps here, while the bitcrusher's glides to its target.
void GainEffect::SetParam(int32_t index, double value) {
  if (index == 0) SetBypass(value);
  else if (index == 1) SetGainImmediate(value);
}

KV_RENDER void GainEffect::Render(float* samples, int32_t channels, int32_t frames) {
  m_gain.Sync();
  const double target = m_gain.Target();
  const bool bypassed = IsBypassed();
  // A settled smoother stays where it is frame after frame, so the block has one gain: every
  // bus's gain stage is usually here, at unity, and then costs nothing.
  if (frames > 0 && m_gain.Settled(target)) {
    if (bypassed || channels <= 0 || target == 1.0) return;
    const size_t n = size_t(frames) * size_t(channels);
    for (size_t i = 0; i < n; ++i) samples[i] = float(double(samples[i]) * target);
    return;
  }
  for (int32_t f = 0; f < frames; ++f) {
    // Advanced before the bypass test, so a glide carries on while nothing is written.
    const double g = m_gain.Advance(target);
    if (bypassed || channels <= 0) continue;
    float* s = samples + size_t(f) * size_t(channels);
    for (int32_t c = 0; c < channels; ++c) s[c] = float(double(s[c]) * g);
  }
}

KV_FMA_DISPATCH(GainEffect)

// ---- bitcrusher ----

BitcrusherEffect::BitcrusherEffect(const double* params) {
  SetBypass(params[0]);
  m_gain.Init(Clamp(params[1], 0, kQZALMaxGain));
  // The lower limit of 1 also keeps the modulo at the end of Render from dividing by zero.
  m_factor.store(int32_t(Clamp(params[2], 1, 100)));
  m_resolution.store(int32_t(Clamp(params[3], 2, 16)));
  m_mix.Init(float(Clamp(params[4], 0, 1)));
}

void BitcrusherEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_gain.SetTarget(Clamp(value, 0, kQZALMaxGain)); break;
    case 2: m_factor.store(int32_t(Clamp(value, 1, 100)), std::memory_order_relaxed); break;
    case 3: m_resolution.store(int32_t(Clamp(value, 2, 16)), std::memory_order_relaxed); break;
    case 4: m_mix.Set(float(Clamp(value, 0, 1))); break;
    default: break;
  }
}

KV_RENDER void BitcrusherEffect::Render(float* samples, int32_t channels, int32_t frames) {
  m_gain.Sync();
  m_mix.Sync();
  const double target = m_gain.Target();
  const int32_t factor = m_factor.load(std::memory_order_relaxed);
  const int32_t steps = 1 << (m_resolution.load(std::memory_order_relaxed) - 1);
  const bool bypassed = IsBypassed();
  const int32_t n = channels < 8 ? channels : 8;
  for (int32_t f = 0; f < frames; ++f) {
    const float m = m_mix.Advance();
    const double g = m_gain.Advance(target);
    if (channels > 0) {
      float* s = samples + size_t(f) * size_t(channels);
      for (int32_t c = 0; c < n; ++c) {
        if (bypassed) {
          // Sampling goes on under bypass, so leaving it in mid-hold doesn't bring back an old
          // value.
          if (m_phase == 0) m_held[c] = Clamp(g * double(s[c]), -1, 1);
          continue;
        }
        // A held value is quantised again so that a resolution change, or a raw value kept during
        // bypass, takes effect before the next sampling point.
        m_held[c] = m_phase == 0 ? Quantise(Clamp(g * double(s[c]), -1, 1), steps) : Quantise(m_held[c], steps);
        s[c] = float(m_held[c] * double(m) + double((1.0f - m) * s[c]));
      }
    }
    // With factor 4 the phase runs 0, 1, 2, 3, and a sample taken at 0 lasts four frames. A
    // lowered factor fits at once: phase 57 goes to 58 % 4 = 2.
    m_phase = (m_phase + 1) % factor;
  }
}

KV_FMA_DISPATCH(BitcrusherEffect)
