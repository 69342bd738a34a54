// The effects that change a sound's level over time: the linked-peak compressor and the
// wavetable tremolo.
#include <cfloat>
#include <climits>
#include <cmath>
#include <mutex>

#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/QZAL_Library.h"

namespace {
double Clamp(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

// min(value, hi), then lo for anything not above lo (NaN included).
double FloorClamp(double v, double lo, double hi) {
  if (v > hi) v = hi;
  return v > lo ? v : lo;
}

constexpr int32_t kTableSize = 512;

// The five LFO shapes, shared by every LFO; built by the first one and read-only after.
const double* LfoTable(int32_t shape) {
  static double tables[5][kTableSize];
  static std::once_flag built;
  // call_once lets LFOs created on different threads share the tables without a race. The shapes
  // stay within 0 to 1; the sine is shifted by a quarter cycle to start at 0 and peak at entry
  // 256.
  std::call_once(built, [] {
    constexpr double kPi = 3.14159265358979323846;
    for (int32_t i = 0; i < kTableSize; ++i) {
      const double x = double(i) / kTableSize;
      tables[0][i] = 1.0 - x;
      tables[1][i] = x;
      tables[2][i] = (std::sin(2 * kPi * x - kPi / 2) + 1) / 2;
      tables[3][i] = x < 0.5 ? 0.0 : 1.0;
      tables[4][i] = x < 0.5 ? 2 * x : 2 - 2 * x;
    }
  });
  return shape >= 0 && shape < 5 ? tables[shape] : nullptr;
}

// The share of its distance to the goal that the envelope keeps after one frame; after time
// seconds about 37% is left. At 48000 and 0.05 s it is exp(-1/2400), about 0.99958. A rate of 0
// gives 0, so the envelope jumps straight to its goal.
double EnvelopeCoefficient(int32_t rate, double time) { return std::exp(-1.0 / (double(rate) * time)); }
}  // namespace

// ---- compressor ----

CompressorEffect::CompressorEffect(const double* params, const AudioOutputFormat* format) {
  m_ingain.Init(Clamp(params[1], 0, kQZALMaxGain));
  m_outgain.Init(Clamp(params[6], 0, kQZALMaxGain));
  const int32_t rate = format ? format->rate : 0;
  m_attackRate = m_releaseRate = rate;
  m_attackInUse = 0.05;
  m_releaseInUse = 0.25;
  m_attackCoef = EnvelopeCoefficient(rate, m_attackInUse);
  m_releaseCoef = EnvelopeCoefficient(rate, m_releaseInUse);
  // Attack and release are only stored here; Render sees when they differ from the times in use
  // and works out new coefficients.
  for (int32_t i = 2; i <= 5; ++i) SetParam(i, params[i]);
  SetBypass(params[0]);
}

void CompressorEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_ingain.SetTarget(Clamp(value, 0, kQZALMaxGain)); break;
    // The floor keeps log10(threshold) finite in Render; the ratio's floor of 1 below keeps loud
    // sounds from being raised.
    case 2: m_threshold.store(FloorClamp(value, 0.001, 1)); break;
    case 3: m_ratio.store(FloorClamp(value, 1, DBL_MAX)); break;
    case 4: m_attack.store(FloorClamp(value, 0.001, 0.1)); break;
    case 5: m_release.store(FloorClamp(value, 0.01, 1)); break;
    case 6: m_outgain.SetTarget(Clamp(value, 0, kQZALMaxGain)); break;
    default: break;
  }
}

// The loudest channel's level drives one gain for the whole frame, so the balance between channels
// stays put. Channels past the eighth are neither measured nor changed.
KV_RENDER void CompressorEffect::Render(float* samples, int32_t channels, int32_t frames) {
  m_ingain.Sync();
  m_outgain.Sync();
  const double inTarget = m_ingain.Target(), outTarget = m_outgain.Target();
  const bool bypassed = IsBypassed();
  const int32_t n = channels < 8 ? channels : 8;
  double s[8];
  for (int32_t f = 0; f < frames; ++f) {
    const double gi = m_ingain.Advance(inTarget);
    float* frame = samples + size_t(f) * size_t(channels > 0 ? channels : 0);
    double peak = 0;
    for (int32_t c = 0; c < n; ++c) {
      s[c] = gi * double(frame[c]);
      peak = std::fmax(peak, std::fabs(s[c]));
    }
    const double threshold = m_threshold.load(std::memory_order_relaxed);
    const double ratio = m_ratio.load(std::memory_order_relaxed);
    // Decibels above the threshold, at least 0: a peak of 0.5 against 0.125 gives about 12.04.
    // Silence makes log10 minus infinity, which fmax turns into 0.
    const double over = std::fmax(20 * std::log10(peak) - 20 * std::log10(threshold), 0.0);
    const double attack = m_attack.load(std::memory_order_relaxed), release = m_release.load(std::memory_order_relaxed);
    if (attack != m_attackInUse) {
      m_attackCoef = EnvelopeCoefficient(m_attackRate, attack);
      m_attackInUse = attack;
    }
    if (release != m_releaseInUse) {
      m_releaseCoef = EnvelopeCoefficient(m_releaseRate, release);
      m_releaseInUse = release;
    }
    const double k = over > m_envelope ? m_attackCoef : m_releaseCoef;
    m_envelope = over + (m_envelope - over) * k;
    // Comes after the envelope update, so the envelope keeps tracking under bypass and is current
    // when bypass ends.
    if (bypassed) continue;
    // With the envelope at 12.04 dB and a ratio of 4, 3.01 - 12.04 = -9.03 dB, a factor of about
    // 0.354.
    const double reduction = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20);
    const double go = m_outgain.Advance(outTarget);
    for (int32_t c = 0; c < n; ++c) frame[c] = float(go * (reduction * s[c]));
  }
}

KV_FMA_DISPATCH(CompressorEffect)

// ---- LFO ----

WavetableLFO::WavetableLFO() { LfoTable(0); }

void WavetableLFO::SetSampleRate(int32_t rate) {
  sampleRate = rate;
  // Cycles per tick: 5 Hz at 48000 is about 0.000104, or 9600 ticks a cycle. A rate of 0 stops the
  // phase instead of dividing by zero.
  increment = rate > 0 ? frequency / double(rate) : 0;
}

void WavetableLFO::SetFrequency(double hz) {
  frequency = Clamp(hz, 0, 20);
  increment = sampleRate > 0 ? frequency / double(sampleRate) : 0;
}

void WavetableLFO::SetShape(int32_t s) { shape = s < 0 ? 0 : s > 4 ? 4 : s; }

void WavetableLFO::SetPhaseOffset(double offset) {
  // Moves the phase by the change in offset only, so the sweep isn't restarted: phase 0.9 with the
  // offset going from 0 to 0.25 becomes 1.15, then 0.15.
  phase += offset - phaseOffset;
  phase -= std::floor(phase);
  // A tiny negative phase minus its floor of -1 can round to exactly 1, which would make Tick
  // index past the table.
  if (phase >= 1) phase = 0;
  phaseOffset = offset;
}

void WavetableLFO::SetPhase(double x, bool relative) {
  if (relative) x += phaseOffset;
  x -= std::trunc(x);
  if (x < 0) x += 1;
  if (x >= 1) x = 0;
  phase = x;
}

double WavetableLFO::Tick() {
  const double* table = LfoTable(shape);
  if (!table) return 1;
  const double p = phase * kTableSize;
  const int32_t i = int32_t(p);
  const double f = p - double(i);
  // At phase 0.3, p is 153.6, so the result lies 0.6 of the way from entry 153 to 154. Entry 511
  // is followed by entry 0, which closes the cycle.
  const double a = table[i], b = table[(i + 1) % kTableSize];
  phase += increment;
  while (phase >= 1) phase -= 1;
  return a + (b - a) * f;
}

int32_t Tremolo_ShapeFromValue(double value) {
  // Converted as an unsigned 32-bit number (fraction dropped, negatives and NaN 0), at most 4.
  if (!(value >= 1)) return 0;
  // Compared before the cast, because converting a double outside the range of int32_t is
  // undefined; 2.9 gives 2.
  return value >= 4 ? 4 : int32_t(value);
}

// ---- tremolo ----

TremoloEffect::TremoloEffect(const double* params, const AudioOutputFormat* format) {
  m_intensity.Init(0);
  Configure(format);
  SetBypass(params[0]);
  for (auto& l : m_lfos) l.SetFrequency(params[1]);
  const double offset = Clamp(params[3], 0, 1);
  for (int32_t i = 1; i < 8; i += 2) m_lfos[i].SetPhaseOffset(offset);
  const int32_t shape = Tremolo_ShapeFromValue(params[4]);
  for (auto& l : m_lfos) l.SetShape(shape);
  m_intensity.Init(Clamp(params[2], 0, 1));
  // Stored without raising the sequence counters: the LFOs already hold these settings, so the
  // first Sync has nothing to apply.
  m_rateWanted.store(params[1]);
  m_offsetWanted.store(offset);
  m_shapeWanted.store(shape);
}

void TremoloEffect::Configure(const AudioOutputFormat* format) {
  const int32_t rate = format ? format->rate : 0;
  for (auto& l : m_lfos) l.SetSampleRate(rate);
  // LFO 0 never gets an offset, so its phase is the common base; rebuilding the others from it
  // puts LFOs back in step that stood still while their channels were unused.
  const double base = m_lfos[0].phase;
  for (auto& l : m_lfos) {
    double p = l.phaseOffset + base;
    l.phase = p - std::floor(p);
  }
}

void TremoloEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1:
      // The value is stored before the release increment and Sync reads the counter with acquire,
      // so seeing the new count guarantees seeing this value or a newer one.
      m_rateWanted.store(value, std::memory_order_relaxed);
      m_rateSeq.fetch_add(1, std::memory_order_release);
      break;
    case 2: m_intensity.SetTarget(Clamp(value, 0, 1)); break;
    case 3:
      m_offsetWanted.store(Clamp(value, 0, 1), std::memory_order_relaxed);
      m_offsetSeq.fetch_add(1, std::memory_order_release);
      break;
    case 4:
      m_shapeWanted.store(Tremolo_ShapeFromValue(value), std::memory_order_relaxed);
      m_shapeSeq.fetch_add(1, std::memory_order_release);
      break;
    default: break;
  }
}

void TremoloEffect::Sync() {
  uint32_t s = m_rateSeq.load(std::memory_order_acquire);
  if (s != m_rateSeen) {
    m_rateSeen = s;
    const double rate = m_rateWanted.load(std::memory_order_relaxed);
    for (auto& l : m_lfos) l.SetFrequency(rate);
  }
  s = m_offsetSeq.load(std::memory_order_acquire);
  if (s != m_offsetSeen) {
    m_offsetSeen = s;
    const double offset = m_offsetWanted.load(std::memory_order_relaxed);
    for (int32_t i = 1; i < 8; i += 2) m_lfos[i].SetPhaseOffset(offset);
  }
  s = m_shapeSeq.load(std::memory_order_acquire);
  if (s != m_shapeSeen) {
    m_shapeSeen = s;
    const int32_t shape = m_shapeWanted.load(std::memory_order_relaxed);
    for (auto& l : m_lfos) l.SetShape(shape);
  }
}

KV_RENDER void TremoloEffect::Render(float* samples, int32_t channels, int32_t frames) {
  m_intensity.Sync();
  Sync();
  const double target = m_intensity.Target();
  const bool bypassed = IsBypassed();
  const int32_t n = channels < 8 ? channels : 8;
  for (int32_t f = 0; f < frames; ++f) {
    const double d = m_intensity.Advance(target);
    if (channels <= 0) continue;
    float* s = samples + size_t(f) * size_t(channels);
    for (int32_t c = 0; c < n; ++c) {
      const double v = m_lfos[c].Tick();
      // Blends the modulated and the plain sample by depth d: d 0.5 with v 0 halves the sample, d
      // 0 leaves it alone.
      if (!bypassed) s[c] = float(d * (v * double(s[c])) + double(float((1 - d) * double(s[c]))));
    }
  }
}

KV_FMA_DISPATCH(TremoloEffect)
