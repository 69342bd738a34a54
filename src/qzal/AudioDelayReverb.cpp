// The effects that keep audio history: the fractional feedback delay and the per-channel
// comb-and-all-pass reverberator.
#include <cmath>
#include <cstring>

#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Host.h"
#include "qzal/QZAL_Library.h"

namespace {
// Written as !(v > lo) so that NaN, for which the comparison is false, gives lo instead of
// reaching the audio state.
double Clamp(double v, double lo, double hi) {
  if (!(v > lo)) return lo;
  return v < hi ? v : hi;
}

// Zero and subnormal values become 0, so a decaying tail never drops into slow arithmetic.
inline float Flush(float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  return (bits & 0x7f800000u) == 0 ? 0.0f : v;
}

constexpr int32_t kCombTunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int32_t kPassTunings[4] = {556, 441, 341, 225};
constexpr int32_t kRightSpread = 23;

int32_t TunedSize(int32_t tuning, int32_t rate) {
  // Tunings are frame counts at 44100 Hz and keep their duration at other rates: 1116 at 48000
  // gives 1214.69, rounded to 1215. The minimum of 1 covers a rate of 0.
  const long v = std::lround(double(tuning) * double(rate) / 44100.0);
  return v < 1 ? 1 : int32_t(v);
}
}  // namespace

// ---- delay line ----

DelayLine::~DelayLine() { QZAL_Free(positions); }

void DelayLine::Resize(int32_t columns, int32_t rows) {
  const int32_t want = columns < 1 ? 1 : columns;
  // Compared before the base call, which may overwrite m_columnCapacity. There is one write
  // position per column, so positions must not hold fewer entries than the grid has columns.
  if (!positions || m_columnCapacity < want) {
    QZAL_Free(positions);
    positions = static_cast<int32_t*>(QZAL_Alloc(sizeof(int32_t) * uint64_t(want)));
  }
  AudioBuffer::Resize(want, rows < 1 ? 1 : rows);
}

// ---- delay ----

DelayEffect::DelayEffect(const double* params, const AudioOutputFormat* format) {
  SetBypass(params[0]);
  m_time.Init(float(Clamp(params[1], 0, 5)));
  m_feedback.Init(float(Clamp(params[2], 0, 1)));
  m_mix.Init(float(Clamp(params[3], 0, 1)));
  Configure(format);
}

void DelayEffect::Configure(const AudioOutputFormat* format) {
  const int32_t rate = format ? format->rate : 0;
  const int32_t channels = format ? format->channels : 0;
  const float frames = float(rate) * 5.0f;
  // The extra row makes the full five seconds a valid offset: at 48000 the line has 240001 rows
  // and the longest delay is 240000. Without a format a single row remains.
  const int32_t length = (frames > 0 ? int32_t(frames) : 0) + 1;
  m_line.Resize(channels, length);
  m_rate = rate;
}

void DelayEffect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_time.Set(float(Clamp(value, 0, 5))); break;
    case 2: m_feedback.Set(float(Clamp(value, 0, 1))); break;
    case 3: m_mix.Set(float(Clamp(value, 0, 1))); break;
    default: break;
  }
}

// pos[c] is the row written last. A frame first reads the delayed value y, then steps the position
// and stores input plus feedback there, so a delay time of 0 returns the previous frame's sample,
// not the current one.
KV_RENDER void DelayEffect::Render(float* samples, int32_t channels, int32_t frames) {
  m_time.Sync();
  m_feedback.Sync();
  m_mix.Sync();
  const bool bypassed = IsBypassed();
  const int32_t L = m_line.Rows(), stride = m_line.Columns();
  // The line exists for the channels it was configured with; any further ones pass untouched.
  const int32_t n = channels < stride ? channels : stride;
  float* line = m_line.Samples();
  int32_t* pos = m_line.positions;
  for (int32_t f = 0; f < frames; ++f) {
    const float t = m_time.Advance(), fb = m_feedback.Advance(), m = m_mix.Advance();
    if (channels <= 0) continue;
    const double d = double(t) * double(m_rate);
    // The delay splits into whole frames and a fraction: 0.25 s at 22050 is 5512.5, so h is 5512,
    // frac is 0.5, and y lies halfway between the rows 5512 and 5513 behind pos.
    int32_t h = int32_t(d);
    const double frac = d - double(h);
    if (h >= L) h = L - 1;
    // Bypass only silences the wet part; the line keeps recording, so the echoes are up to date
    // when bypass ends.
    const float wet = bypassed ? 0.0f : m;
    float* s = samples + size_t(f) * size_t(channels);
    for (int32_t c = 0; c < n; ++c) {
      const int32_t w = pos[c];
      int32_t ia = w - h, ib = w - h - 1;
      if (ia < 0) ia += L;
      if (ib < 0) ib += L;
      if (ib < 0) ib += L;
      const float a = line[size_t(ia) * stride + c], b = line[size_t(ib) * stride + c];
      const float y = float(double(a) + double(b - a) * frac);
      const int32_t next = w + 1 == L ? 0 : w + 1;
      pos[c] = next;
      // Needs the dry s[c], so it has to run before the next line replaces it with the mix.
      line[size_t(next) * stride + c] = s[c] + y * fb;
      s[c] = y * wet + (1.0f - wet) * s[c];
    }
  }
}

// Has to follow Render in this source file, because the Process it defines inlines that body.
KV_FMA_DISPATCH(DelayEffect)

// ---- reverb ----

Reverb1Effect::Reverb1Effect(const double* params, const AudioOutputFormat* format) {
  SetBypass(params[0]);
  // Maps 0 to 1 onto 0.7 to 0.98 (0.5 gives 0.84); staying below 1 lets the comb loops die away.
  m_roomFeedback.store(float(Clamp(params[1], 0, 1)) * 0.28f + 0.7f);
  m_damping.store(float(Clamp(params[2], 0, 1)) * 0.4f);
  m_mix.Init(float(Clamp(params[3], 0, 1)));
  Configure(format);
}

Reverb1Effect::~Reverb1Effect() {
  for (Comb& c : m_combs) QZAL_Free(c.buffer);
  for (AllPass& p : m_passes) QZAL_Free(p.buffer);
}

void Reverb1Effect::Configure(const AudioOutputFormat* format) {
  const int32_t rate = format ? format->rate : 0;
  int32_t n = format ? format->channels : 0;
  // The arrays have room for eight channels: 8 x 8 combs and 8 x 4 all-passes.
  if (n > 8) n = 8;
  if (n < 0) n = 0;
  for (int32_t ch = 0; ch < n; ++ch) {
    // Odd channels get slightly longer lines, 1139 instead of 1116 before scaling, so their tails
    // differ from those of the even ones.
    const int32_t spread = (ch & 1) ? kRightSpread : 0;
    for (int32_t i = 0; i < 8; ++i) {
      Comb& c = m_combs[ch * 8 + i];
      QZAL_Free(c.buffer);
      c.size = TunedSize(kCombTunings[i] + spread, rate);
      c.buffer = static_cast<float*>(QZAL_Alloc(sizeof(float) * uint64_t(c.size)));
      c.position = 0;
      c.store = 0;
    }
    for (int32_t i = 0; i < 4; ++i) {
      AllPass& p = m_passes[ch * 4 + i];
      QZAL_Free(p.buffer);
      p.size = TunedSize(kPassTunings[i] + spread, rate);
      p.buffer = static_cast<float*>(QZAL_Alloc(sizeof(float) * uint64_t(p.size)));
      p.position = 0;
      p.feedback = 0.5f;
    }
  }
  m_rate = rate;
  m_channels = n;
}

void Reverb1Effect::SetParam(int32_t index, double value) {
  switch (index) {
    case 0: SetBypass(value); break;
    case 1: m_roomFeedback.store(float(Clamp(value, 0, 1)) * 0.28f + 0.7f, std::memory_order_relaxed); break;
    case 2: m_damping.store(float(Clamp(value, 0, 1)) * 0.4f, std::memory_order_relaxed); break;
    case 3: m_mix.Set(float(Clamp(value, 0, 1))); break;
    default: break;
  }
}

KV_RENDER void Reverb1Effect::Render(float* samples, int32_t channels, int32_t frames) {
  m_mix.Sync();
  const float feedback = float(Clamp(m_roomFeedback.load(std::memory_order_relaxed), 0, 1));
  const float damp1 = float(Clamp(m_damping.load(std::memory_order_relaxed), 0, 1)), damp2 = 1.0f - damp1;
  const bool bypassed = IsBypassed();
  // Frames are as wide as the buffer; the network exists for the configured channels only.
  const int32_t n = channels < m_channels ? channels : m_channels;
  for (int32_t f = 0; f < frames; ++f) {
    const float m = m_mix.Advance();
    if (n <= 0) continue;
    const float wet = bypassed ? 0.0f : m;
    float* s = samples + size_t(f) * size_t(channels);
    for (int32_t ch = 0; ch < n; ++ch) {
      const float x = s[ch];
      const float in = x * 0.015f;
      float sum = 0;
      for (int32_t i = 0; i < 8; ++i) {
        Comb& c = m_combs[ch * 8 + i];
        // This slot holds the comb's oldest sample, so it is read before it is overwritten. store
        // low-passes that output: with damp1 at 0.4 it keeps 0.4 of its old value and takes 0.6 of
        // v, so high frequencies fade faster than low ones.
        const float v = Flush(c.buffer[c.position]);
        c.store = Flush(std::fmaf(c.store, damp1, v * damp2));
        c.buffer[c.position] = std::fmaf(c.store, feedback, in);
        if (++c.position >= c.size) c.position = 0;
        sum += v;
      }
      float out = sum;
      for (int32_t i = 0; i < 4; ++i) {
        AllPass& p = m_passes[ch * 4 + i];
        const float v = Flush(p.buffer[p.position]);
        p.buffer[p.position] = std::fmaf(v, p.feedback, out);
        if (++p.position >= p.size) p.position = 0;
        // Delayed value minus input; the four all-passes run in series and smear the comb echoes
        // in time.
        out = v - out;
      }
      s[ch] = std::fmaf(out, wet, (1.0f - wet) * x);
    }
  }
}

KV_FMA_DISPATCH(Reverb1Effect)
