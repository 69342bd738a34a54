// The cookbook biquads and the eight-band equaliser that runs other effects as its bands.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/QZAL_Library.h"

namespace {
// The single-precision 2 pi the coefficients have always been computed with.
constexpr double kTwoPi = 6.2831854820251465;

double Clamp(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

// At most 0.45 of the rate, then at least 10 Hz; NaN takes the floor rather than poisoning the
// coefficients and, through them, the history.
double ClampFrequency(double v, int32_t rate) {
  const double top = 0.45 * rate;
  if (v > top) v = top;
  return v > 10 ? v : 10;
}
}  // namespace

BiquadEffect::BiquadEffect(int32_t type, const double* params, const AudioOutputFormat* format) : m_type(type) {
  // Without an output device the rate is 0; the filters then work as at 48 kHz rather than
  // dividing by zero into coefficients that would poison the history.
  m_rate = format && format->rate > 0 ? format->rate : 48000;
  SetBypass(params[0]);
  m_frequency.store(ClampFrequency(params[1], m_rate));
  m_q.store(Clamp(params[2], 1, 100));
  if (type == kEffectPeakEQ || type == kEffectHiShelf || type == kEffectLoShelf)
    m_gainValue.store(Clamp(params[3], 0.000001, kQZALMaxGain));
  Update();
}

void BiquadEffect::SetParam(int32_t index, double value) {
  const bool hasGain = m_type == kEffectPeakEQ || m_type == kEffectHiShelf || m_type == kEffectLoShelf;
  switch (index) {
    case 0: SetBypass(value); return;
    case 1: m_frequency.store(ClampFrequency(value, m_rate)); break;
    case 2: m_q.store(Clamp(value, 1, 100)); break;
    case 3:
      if (!hasGain) return;
      m_gainValue.store(Clamp(value, 0.000001, kQZALMaxGain));
      break;
    default: return;
  }
  Update();
}

void BiquadEffect::Update() {
  const double w0 = kTwoPi * m_frequency.load() / double(m_rate);
  const double cw = std::cos(w0), sw = std::sin(w0);
  const double alpha = sw / (2.0 * m_q.load());
  const double A = std::sqrt(m_gainValue.load());
  double b0, b1, b2, a0, a1, a2;
  switch (m_type) {
    case kEffectHPF2:
      b0 = (1 + cw) / 2, b1 = -(1 + cw), b2 = (1 + cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case kEffectLPF2:
      b0 = (1 - cw) / 2, b1 = 1 - cw, b2 = (1 - cw) / 2, a0 = 1 + alpha, a1 = -2 * cw, a2 = 1 - alpha;
      break;
    case kEffectPeakEQ:
      b0 = 1 + alpha * A, b1 = -2 * cw, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cw, a2 = 1 - alpha / A;
      break;
    case kEffectLoShelf: {
      const double r = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) - (A - 1) * cw + r);
      b1 = 2 * A * ((A - 1) - (A + 1) * cw);
      b2 = A * ((A + 1) - (A - 1) * cw - r);
      a0 = (A + 1) + (A - 1) * cw + r;
      a1 = -2 * ((A - 1) + (A + 1) * cw);
      a2 = (A + 1) + (A - 1) * cw - r;
      break;
    }
    default: {  // high shelf
      const double r = 2 * std::sqrt(A) * alpha;
      b0 = A * ((A + 1) + (A - 1) * cw + r);
      b1 = -2 * A * ((A - 1) + (A + 1) * cw);
      b2 = A * ((A + 1) + (A - 1) * cw - r);
      a0 = (A + 1) - (A - 1) * cw + r;
      a1 = 2 * ((A - 1) - (A + 1) * cw);
      a2 = (A + 1) - (A - 1) * cw - r;
      break;
    }
  }
  // One writer (the caller's thread); the render thread retries while a set is half written.
  // Each coefficient is released after the odd count, so a reader that takes one new coefficient
  // also sees the count move on (the ordering is in the atomics themselves, without fences).
  m_coefSeq.fetch_add(1, std::memory_order_relaxed);
  const double c[5] = {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
  for (int i = 0; i < 5; ++i) m_coef[i].store(c[i], std::memory_order_release);
  m_coefSeq.fetch_add(1, std::memory_order_release);
}

void BiquadEffect::Coefficients(double out[5]) const {
  for (;;) {
    const uint32_t s1 = m_coefSeq.load(std::memory_order_acquire);
    if (s1 & 1) continue;
    for (int i = 0; i < 5; ++i) out[i] = m_coef[i].load(std::memory_order_acquire);
    if (m_coefSeq.load(std::memory_order_relaxed) == s1) return;
  }
}

KV_RENDER void BiquadEffect::Render(float* samples, int32_t channels, int32_t frames) {
  if (frames <= 0 || channels <= 0) return;
  double k[5];
  Coefficients(k);
  const double b0 = k[0], b1 = k[1], b2 = k[2], na1 = -k[3], na2 = -k[4];
  const bool bypassed = IsBypassed();
  const int32_t n = channels < 8 ? channels : 8;
  for (int32_t c = 0; c < n; ++c) {
    float x1 = m_x1[c], x2 = m_x2[c], y1 = m_y1[c], y2 = m_y2[c];
    float* s = samples + c;
    for (int32_t f = 0; f < frames; ++f, s += channels) {
      const float x = *s;
      double y = b1 * double(x1);
      y = std::fma(b0, double(x), y);
      y = std::fma(b2, double(x2), y);
      y = std::fma(na1, double(y1), y);
      y = std::fma(na2, double(y2), y);
      x2 = x1, x1 = x, y2 = y1, y1 = float(y);
      if (!bypassed) *s = float(y);
    }
    m_x1[c] = x1, m_x2[c] = x2, m_y1[c] = y1, m_y2[c] = y2;
  }
}

KV_FMA_DISPATCH(BiquadEffect)

// ---- equaliser ----

EQEffect::EQEffect(const double* params) { SetBypass(params[0]); }

void EQEffect::SetParam(int32_t index, double value) {
  if (index == 0) SetBypass(value);
}

void EQEffect::SetBand(int32_t band, const std::shared_ptr<AudioEffect>& effect) {
  if (band < 0 || band > 7) return;
  m_bands[band] = effect;
}

void EQEffect::Process(float* samples, int32_t channels, int32_t frames) {
  const int32_t n = channels < 8 ? channels : 8;
  const bool restore = IsBypassed() && frames > 0 && n > 0;
  if (restore) {
    m_dry.Resize(n, frames);
    memcpy(m_dry.Samples(), samples, sizeof(float) * size_t(n) * size_t(frames));
  }
  for (auto& band : m_bands)
    if (std::shared_ptr<AudioEffect> e = band.lock()) e->Process(samples, n, frames);
  if (restore) memcpy(samples, m_dry.Samples(), sizeof(float) * size_t(n) * size_t(frames));
}
