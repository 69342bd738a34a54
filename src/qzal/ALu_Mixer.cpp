// One device period: service the sources, compute each playing source's gains and pitch,
// resample its data into its bus, render the buses into the final mix, convert it to the
// device's format, then advance every source by what it played.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/QZOpenAL.h"

#include "qzal/BufferQueue.h"

namespace {

// Positions within a source are fixed point: whole frames plus a fraction in 1/16384 of a frame. A
// step of 16384 moves one source frame for each output frame.
constexpr uint32_t kFracBits = 14;
constexpr uint64_t kFracOne = 1u << kFracBits;
constexpr uint64_t kFracMask = kFracOne - 1;
// The largest step a source may take per output frame. Any larger pitch, Doppler ratio or rate
// ratio would skip whole buffers per frame; clamping keeps the position sums far from overflow.
constexpr double kMaxStep = double(1ull << 40);

// Gives the source frames to move per output frame, in fixed point. A 44100 Hz buffer on a 48000
// Hz device at normal pitch gives 0.91875 * 16384, cut to 15052. Kernel and aluAdvanceSources both
// use it, and they must agree, or the next period would not begin where this one stopped. A step
// of 0 holds the source where it is.
uint64_t StepOf(const ALsource* s, const ALbuffer* b, const ALCdevice* d) {
  if (!b || d->frequency == 0) return 0;
  const double step = double(s->effectivePitch) * double(s->pitch) * double(b->frequency) / double(d->frequency) * double(kFracOne);
  if (!(step > 0)) return 0;  // also NaN
  return uint64_t(std::min(step, kMaxStep));
}

// 8-bit samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes about 0.992.
inline float Sample(const uint8_t* p) { return (float(*p) - 128.0f) / 128.0f; }
inline float Sample(const int16_t* p) { return float(*p) / 32768.0f; }
inline float Sample(const float* p) { return *p; }

// Where the frame after `pos` of `b` is read from, as the kernels and the mixer agree.
template <typename T>
const T* NextFrame(const ALsource* s, const ALbuffer* b, uint64_t pos, int channels) {
  const T* data = static_cast<const T*>(b->data);
  // The last frame of a loop is blended towards the loop's first frame, so the wrap makes no jump.
  if (s->looping && pos + 1 == b->loopEnd && b->loopStart < b->length) return data + size_t(b->loopStart) * channels;
  if (pos + 1 < b->length) return data + size_t(pos + 1) * channels;
  const ALbuffer* n = b->queueNext;
  if (n && n->length > 0 && n->data && n->format == b->format) {
    // The neighbour's index in the next buffer; from the last frame of b it is 0.
    const uint64_t over = pos + 1 - b->length;
    if (over < n->length) return static_cast<const T*>(n->data) + size_t(over) * channels;
  }
  // With nothing to follow, the frame is its own neighbour and the last value is held. A next
  // buffer in another format counts as nothing, since its samples cannot be read as T.
  return data + size_t(pos) * channels;
}

// Sources of more than two channels (multichannel Ogg, in Ogg Vorbis channel order) are folded to
// stereo as they are resampled, and then take the stereo source's way onto the device's speakers.
// Centre and surround channels go to both sides at -3 dB (a rear centre at -6 dB), the
// low-frequency channel is left out, and each side's weights are scaled to sum to 1 so that a
// full-scale source cannot clip.
struct Downmix {
  // Indexed by source channel; the entries beyond the source's channel count stay 0.
  float left[8], right[8];
};
constexpr float kMinus3dB = 0.70710678f;
constexpr Downmix ScaledToUnitSum(Downmix m) {
  float l = 0, r = 0;
  for (int c = 0; c < 8; ++c) l += m.left[c], r += m.right[c];
  for (int c = 0; c < 8; ++c) m.left[c] /= l, m.right[c] /= r;
  return m;
}
// A channel count without its own specialisation would fold to silence. KernelFor asks for 4, 6, 7
// and 8 above stereo, and each of those has one.
template <int C>
constexpr Downmix kDownmix = {};
// front left, front right, rear left, rear right
template <>
constexpr Downmix kDownmix<4> = ScaledToUnitSum({{1, 0, kMinus3dB, 0}, {0, 1, 0, kMinus3dB}});
// front left, centre, front right, rear left, rear right, LFE
template <>
constexpr Downmix kDownmix<6> = ScaledToUnitSum({{1, kMinus3dB, 0, kMinus3dB, 0, 0}, {0, kMinus3dB, 1, 0, kMinus3dB, 0}});
// front left, centre, front right, side left, side right, rear centre, LFE
template <>
constexpr Downmix kDownmix<7> =
    ScaledToUnitSum({{1, kMinus3dB, 0, kMinus3dB, 0, 0.5f, 0}, {0, kMinus3dB, 1, 0, kMinus3dB, 0.5f, 0}});
// front left, centre, front right, side left, side right, rear left, rear right, LFE
template <>
constexpr Downmix kDownmix<8> = ScaledToUnitSum(
    {{1, kMinus3dB, 0, kMinus3dB, 0, kMinus3dB, 0, 0}, {0, kMinus3dB, 1, 0, kMinus3dB, 0, kMinus3dB, 0}});

// Channels a kernel writes per frame.
constexpr int KernelChannels(int sourceChannels) { return sourceChannels > 2 ? 2 : sourceChannels; }

// Writes output frame k, interpolated a fraction f of the way from `cur` to `next`.
template <typename T, int C>
inline void EmitFrame(float* out, uint32_t k, const T* cur, const T* next, float f) {
  // Mono and stereo keep their channels; wider frames always come out as two, which is why the
  // output stride differs from C below.
  if constexpr (C <= 2) {
    for (int c = 0; c < C; ++c) out[size_t(k) * C + c] = Sample(cur + c) * (1.0f - f) + Sample(next + c) * f;
  } else {
    float l = 0, r = 0;
    for (int c = 0; c < C; ++c) {
      const float v = Sample(cur + c) * (1.0f - f) + Sample(next + c) * f;
      l += kDownmix<C>.left[c] * v;
      r += kDownmix<C>.right[c] * v;
    }
    out[size_t(k) * 2] = l;
    out[size_t(k) * 2 + 1] = r;
  }
}

// Resamples up to `frames` output frames with linear interpolation and returns how many the source
// could fill, fewer when its data runs out. It works on local copies of the position and leaves
// the source as it was; aluAdvanceSources makes the move later.
template <typename T, int C>
uint32_t Kernel(float* out, uint32_t frames, ALbuffer* buffer, ALsource* s, ALCdevice* d) {
  const ALbuffer* b = buffer;
  if (!b || !b->data || b->length == 0) return 0;
  uint64_t pos = s->samplePosition;
  uint64_t frac = s->fraction & kFracMask;
  if (pos >= b->length) return 0;
  const uint64_t step = StepOf(s, b, d);
  uint32_t k = 0;
  for (;;) {
    // The common stretch: this frame's neighbour and the next position both lie before the loop
    // end (or the buffer's end), so nothing wraps, changes buffer or reads past an edge.
    const T* data = static_cast<const T*>(b->data);
    // The loop end counts only while the position is still before it. A source already past it
    // plays on to the end of the buffer.
    const uint64_t limit = (s->looping && b->loopEnd > b->loopStart && pos < b->loopEnd) ? b->loopEnd : b->length;
    // Covers both the neighbour at pos + 1 and the position after the step. With a limit of 100
    // and a step of one frame it runs up to pos 97; frames 98 and 99 take the edge path below.
    while (k < frames && pos + 1 + ((frac + step) >> kFracBits) < limit) {
      const float f = float(frac) * (1.0f / float(kFracOne));
      const T* p = data + size_t(pos) * C;
      EmitFrame<T, C>(out, k, p, p + C, f);
      const uint64_t t = frac + step;
      pos += t >> kFracBits;
      frac = t & kFracMask;
      ++k;
    }
    if (k == frames) return frames;
    // One frame at an edge: the loop end, the end of the buffer or of the queue.
    const T* cur = data + size_t(pos) * C;
    const T* next = NextFrame<T>(s, b, pos, C);
    const float f = float(frac) * (1.0f / float(kFracOne));
    EmitFrame<T, C>(out, k, cur, next, f);
    const uint64_t t = frac + step;
    frac = t & kFracMask;
    // The position before the step shows whether this step crossed the loop end.
    const uint64_t old = pos;
    pos += t >> kFracBits;
    if (s->looping && pos >= b->loopEnd && old < b->loopEnd && b->loopEnd > b->loopStart) {
      // The remainder handles steps longer than the loop: with a loop from 10 to 20, position 43
      // becomes 10 + 23 % 10 = 13.
      pos = b->loopStart + (pos - b->loopEnd) % (b->loopEnd - b->loopStart);
    } else {
      // One large step can pass over several short buffers, so each one's length is taken off in
      // turn.
      while (pos >= b->length) {
        const ALbuffer* n = b->queueNext;
        if (!n || !n->data || n->length == 0 || n->format != b->format) return k;
        pos -= b->length;
        b = n;
      }
    }
    if (++k == frames) return frames;
  }
}

typedef uint32_t (*KernelFn)(float*, uint32_t, ALbuffer*, ALsource*, ALCdevice*);

// The sample size is below 16, so every pair gets its own key: 16-bit stereo is 2 * 16 + 2 = 34.
// Double-precision and unknown formats have no kernel and give null, which aluMixData logs before
// skipping the source.
KernelFn KernelFor(int channels, int bytes) {
  switch (channels * 16 + bytes) {
    case 1 * 16 + 1: return Kernel<uint8_t, 1>;
    case 1 * 16 + 2: return Kernel<int16_t, 1>;
    case 1 * 16 + 4: return Kernel<float, 1>;
    case 2 * 16 + 1: return Kernel<uint8_t, 2>;
    case 2 * 16 + 2: return Kernel<int16_t, 2>;
    case 2 * 16 + 4: return Kernel<float, 2>;
    case 4 * 16 + 1: return Kernel<uint8_t, 4>;
    case 4 * 16 + 2: return Kernel<int16_t, 4>;
    case 4 * 16 + 4: return Kernel<float, 4>;
    case 6 * 16 + 1: return Kernel<uint8_t, 6>;
    case 6 * 16 + 2: return Kernel<int16_t, 6>;
    case 6 * 16 + 4: return Kernel<float, 6>;
    case 7 * 16 + 1: return Kernel<uint8_t, 7>;
    case 7 * 16 + 2: return Kernel<int16_t, 7>;
    case 7 * 16 + 4: return Kernel<float, 7>;
    case 8 * 16 + 1: return Kernel<uint8_t, 8>;
    case 8 * 16 + 2: return Kernel<int16_t, 8>;
    case 8 * 16 + 4: return Kernel<float, 8>;
    default: return nullptr;
  }
}

struct Vec {
  float x, y, z;
};
inline float Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(Vec a) { return std::sqrt(Dot(a, a)); }
inline Vec Normalised(Vec a) {
  const float l = Length(a);
  // A zero vector comes back unchanged, so nothing is divided by zero.
  return l > 0 ? Vec{a.x / l, a.y / l, a.z / l} : a;
}
inline Vec Of(const float* v) { return {v[0], v[1], v[2]}; }

// The stereo source's share of output speaker `c` for source channel `i` (0 left, 1 right).
float StereoMap(int i, int32_t c, int32_t deviceChannels) {
  if (deviceChannels == 1) return 0.707f;
  const bool left = i == 0;
  if ((left && (c == FRONT_LEFT || c == BACK_LEFT)) || (!left && (c == FRONT_RIGHT || c == BACK_RIGHT))) return 1.0f;
  if (c == FRONT_CENTER && deviceChannels >= 6) return 0.707f;
  if (c == BACK_CENTER && deviceChannels == 7) return 0.707f;
  if (deviceChannels == 8 && ((left && c == SIDE_LEFT) || (!left && c == SIDE_RIGHT))) return 0.5f;
  return 0.0f;
}

}  // namespace

// D is the source's distance, R the reference distance, M the maximum and F the rolloff. Ranges
// that would divide by zero or make no sense give 1, no attenuation. Inverse distance with D 4, R
// 1 and F 1 gives 1 / (1 + 3) = 0.25.
float aluDistanceGain(uint32_t model, float D, float R, float M, float F) {
  const float Dc = std::min(M, std::max(D, R));
  auto inverse = [&](float d) -> float {
    const float den = R + F * (d - R);
    return den > 0 ? R / den : 1.0f;
  };
  // An extra factor that is 1 at the reference distance and falls to 0 at the maximum, so the
  // sound is silent there instead of levelling off. Its callers first make sure that R is below M.
  auto tail = [&]() { return std::pow(double(M - Dc) / double(M - R), double(Dc) / double(M)); };
  switch (model) {
    case AL_INVERSE_DISTANCE: return R > 0 ? inverse(D) : 1.0f;
    case AL_INVERSE_DISTANCE_CLAMPED: return (R <= 0 || R > M) ? 1.0f : inverse(Dc);
    // With R 1, M 11, F 1 and D 6 this gives 1 - 5 / 10 = 0.5.
    case AL_LINEAR_DISTANCE: return M == R ? 1.0f : 1.0f - F * (std::min(M, D) - R) / (M - R);
    case AL_LINEAR_DISTANCE_CLAMPED: return (M < R || M == R) ? 1.0f : 1.0f - F * (Dc - R) / (M - R);
    case AL_EXPONENT_DISTANCE: return (D > 0 && R > 0) ? float(std::pow(double(D) / double(R), -double(F))) : 1.0f;
    case AL_EXPONENT_DISTANCE_CLAMPED:
      return (M < R || !(Dc > 0 && R > 0)) ? 1.0f : float(std::pow(double(Dc) / double(R), -double(F)));
    case AL_INVERSE_DISTANCE_CLAMPED_TAIL: {
      // The last test keeps the denominator in inverse above zero.
      if (R >= M || R <= 0 || R + F * (Dc - R) <= 0) return 1.0f;
      return float(double(inverse(Dc)) * tail());
    }
    case AL_EXPONENT_DISTANCE_TAIL:
      if (!(R > 0 && R < M)) return 1.0f;
      return float(std::pow(double(Dc) / double(R), -double(F)) * tail());
    default: return 1.0f;
  }
}

// Works out one source's Doppler ratio and its gain for each output slot, in the listener's frame
// of reference. The gains depend on speakerOrder and panningLUT, so BuildPanningTable must have
// run for the device. The return value is the gain before panning.
float aluCalcSourceParams(ALsource* S, ALCcontext* ctx, ALCdevice* device, ALsourceParams* out, bool panning,
                          float gain) {
  const auto& L = ctx->listener;
  Vec p = Of(S->position), d = Of(S->direction), v = Of(S->velocity), lv = Of(L.velocity);
  // A relative source is already given in listener space, so it is used as it stands.
  if (!S->relative) {
    const Vec a = Normalised(Of(L.at)), u = Normalised(Of(L.up));
    const Vec r = Normalised(Cross(a, u));
    const Vec rel = {p.x - L.position[0], p.y - L.position[1], p.z - L.position[2]};
    // Projects onto right, up and backwards, so ahead is negative z. A listener looking along -z
    // with y up gets r = (1, 0, 0), and the axes stay as they were. Only the position has the
    // listener's place subtracted; the others are directions.
    auto axes = [&](Vec w) { return Vec{Dot(w, r), Dot(w, u), -Dot(w, a)}; };
    p = axes(rel), d = axes(d), v = axes(v), lv = axes(lv);
  }
  const float D = Length(p);
  // Points from the source to the listener. At distance 0 it stays zero, which leaves no speed
  // along it and so no Doppler shift.
  const Vec s = D > 0 ? Vec{-p.x / D, -p.y / D, -p.z / D} : Vec{-p.x, -p.y, -p.z};
  if (Length(d) > 0) d = Normalised(d);

  const float A = aluDistanceGain(S->distanceModel, D, S->referenceDistance, S->maxDistance, S->rolloffFactor);
  float C = 1.0f;
  {
    // Rounding can take the dot product of two unit vectors just past 1, where acos gives NaN; the
    // clamp prevents that.
    const float theta = std::acos(std::clamp(Dot(d, s), -1.0f, 1.0f)) * (180.0f / 3.14159265f);
    const float I = S->coneInnerAngle, O = S->coneOuterAngle, G = S->coneOuterGain;
    // Between the two cone angles the gain moves in a straight line. With angles 60 and 120 and an
    // outer gain of 0.5, a theta of 90 gives 0.75.
    if (theta >= I && theta <= O) C = O > I ? 1.0f + (G - 1.0f) * (theta - I) / (O - I) : 1.0f;
    else if (theta > O) C = G;
  }
  // The source's minimum is applied before the listener's gain, so a listener gain of 0 still
  // silences everything.
  const float overall = L.gain * std::max(A * gain * C, S->minGain);

  std::fill(out->gains, out->gains + 8, 0.0f);
  const int32_t dc = std::min<int32_t>(device->channels, 8);
  // Such a source skips panning and Doppler and plays equally from every output slot.
  if (S->plainMix) {
    out->doppler = 1.0f;
    for (int32_t i = 0; i < dc; ++i) out->gains[i] = overall;
    return overall;
  }

  const float f = ctx->dopplerFactor * S->dopplerFactor;
  // Without this test, m below would divide by zero.
  if (f == 0) {
    out->doppler = 1.0f;
  } else {
    const float c = ctx->speedOfSound * ctx->dopplerVelocity;
    // Speeds are held within one unit of this limit, which keeps c - f * vs from reaching zero. A
    // positive vs means the source is approaching: with c 340, f 1, vs 34 and a still listener,
    // the ratio is 340 / 306, about 1.11.
    const float m = c / f;
    float vs = Dot(v, s), vl = Dot(lv, s);
    if (vs >= m) vs = m - 1;
    else if (vs <= -m) vs = 1 - m;
    if (vl >= m) vl = m - 1;
    else if (vl <= -m) vl = 1 - m;
    const float ratio = (c - f * vl) / (c - f * vs);
    out->doppler = std::isfinite(ratio) && ratio > 0 ? ratio : 1.0f;
  }

  // Inside the reference distance the scaled position is shorter than 1, which lowers g below and
  // spreads the sound over more speakers.
  const float scale = std::max(D, S->referenceDistance);
  float x = p.x, z = p.z;
  if (scale > 0) x /= scale, z /= scale;
  int k = 0;
  // Runs from 0 straight ahead to 128 at the side, with 0.5 added for rounding. The next lines
  // mirror it into the other quadrants: x 1, z -1 gives 64; z 1 turns that into 256 - 64 = 192; x
  // -1, z -1 gives 512 - 64 = 448.
  const float share = 128.0f * std::fabs(x) / (std::fabs(x) + std::fabs(z)) + 0.5f;
  if (std::fabs(x) + std::fabs(z) != 0 && share >= 0 && share <= 129.0f) k = int(share);  // NaN: ahead
  if (z > 0) k = 256 - k;
  if (x < 0) k = 512 - k;
  // A source hardly left of centre can give k = 512, so the index is wrapped to stay inside the
  // table.
  const int position = ((k % kPanDirections) + kPanDirections) % kPanDirections;
  const float g = std::min(1.0f, std::sqrt(x * x + z * z));
  // The part of the sound without a direction, shared at equal power: directly at the listener g
  // is 0, and each of four speakers gets 0.5.
  const float ambient = (1.0f - g) / std::sqrt(float(std::max(device->channels, 1)));
  for (int32_t i = 0; i < dc; ++i) {
    const int32_t c = device->speakerOrder[i];
    if (!panning || c == LFE) out->gains[i] = overall;
    else out->gains[i] = overall * (device->panningLUT[position][c] * g + ambient);
  }
  return overall;
}

// Adds to the bus and never overwrites it, so sources pile up. With a ramp, gains slide from start
// to target over that many frames, which avoids clicks; with ramp 0 the start gains hold
// throughout. Mono input feeds each slot by its gain alone, while stereo input also goes through
// StereoMap.
void aluMixToBus(ALCdevice* device, int32_t sc, const float* in, int32_t dc, float* bus, const float* startGains,
                 const float* targetGains, uint32_t ramp, uint32_t frames) {
  if (ramp > 0) frames = std::min(frames, ramp);
  for (int32_t j = 0; j < dc && j < 8; ++j) {
    for (int32_t i = 0; i < sc; ++i) {
      const float map = sc == 1 ? 1.0f : StereoMap(i, device->speakerOrder[j], dc);
      const float start = startGains[j] * map, target = targetGains[j] * map;
      if (start == 0.0f && target == 0.0f) continue;
      // From 0 to 1 over 480 frames, frame k is mixed at k / 480, and the target itself is reached
      // where the next period begins.
      const float step = ramp > 0 ? (target - start) / float(ramp) : 0.0f;
      float* o = bus + j;
      const float* s = in + i;
      if (std::fabs(step) > 1.1920929e-7f) {
        for (uint32_t k = 0; k < frames; ++k) o[size_t(k) * dc] += s[size_t(k) * sc] * (start + float(k) * step);
      } else {
        for (uint32_t k = 0; k < frames; ++k) o[size_t(k) * dc] += s[size_t(k) * sc] * start;
      }
    }
  }
}

// Mixes one period into output without moving any source. Callers follow it with aluAdvanceSources
// for the same number of frames, or the next period would repeat this one.
void aluMixData(ALCdevice* device, void* output, uint32_t frames, bool panning) {
  ALCcontext* ctx = qzalcGetCurrentContext();
  AudioMixer* mixer = g_AudioMixer.load();
  if (!ctx || !mixer || !mixer->MainBus() || frames == 0) return;
  // The mixer's lock is taken before the context's. Code that needs both must keep this order, or
  // the two can deadlock.
  mixer->Lock().Lock();
  ctx->lock.Lock();
  for (ALsource* s : ctx->sources)
    if (s->state != AL_INITIAL && s->state != AL_STOPPED) alSourcePreMix(ctx, s);

  const int32_t dc = std::clamp<int32_t>(device->channels, 1, 8);
  int32_t widest = 1;
  for (ALsource* s : ctx->active)
    if ((s->listenerMask & device->listenerMask) && s->buffer)
      widest = std::max(widest, aluChannelsFromFormat(s->buffer->format));
  // Kernels fold wider sources to stereo, so two scratch channels per frame are enough.
  mixer->PrepareBuffers(std::min(widest, 2), dc, frames);

  const int64_t lastMix = g_QZALLastMixTime.load();
  for (ALsource* s : ctx->active) {
    if (!(s->listenerMask & device->listenerMask)) continue;
    if (!s->bus) s->bus = mixer->MainBus();
    AudioBuffer& target = static_cast<AudioBusRecord*>(s->bus)->Buffer();
    ALbuffer* b = s->buffer;
    if (!b) continue;
    const int32_t channels = aluChannelsFromFormat(b->format), bytes = aluBytesFromFormat(b->format);

    uint32_t offset = 0, count = frames;
    s->framesMixed = 0;
    // A source that has not played yet starts as far into this period as its request came after
    // the last mix. At 48000 Hz, a request 10 ms after it starts at frame 480 of 1600, leaving
    // 1120 to fill. framesMixed passes that on to aluAdvanceSources; 0 stands for the full period.
    if (s->samplePosition == 0 && lastMix >= 1) {
      const double delay = double(s->requestTime - lastMix) / 1e9 * double(b->frequency);
      if (delay >= 1 && delay < double(frames)) {
        offset = uint32_t(delay);
        count = frames - offset;
        s->framesMixed = count;
      }
    }

    ALsourceParams now, before;
    const bool restarted = s->restart != 0;
    // The previous gains belong to an earlier play, so they are replaced by the present ones. The
    // source then starts at its level at once instead of ramping from stale values.
    if (restarted) {
      s->gain = s->targetGain;
      aluCalcSourceParams(s, ctx, device, &before, panning, s->targetGain);
      std::copy(before.gains, before.gains + 8, s->previousGains);
      s->previousDoppler = before.doppler;
      s->restart = 0;
    }
    aluCalcSourceParams(s, ctx, device, &now, panning, s->targetGain);

    const KernelFn kernel = KernelFor(channels, bytes);
    if (!kernel) {
      QZAL_Log(2, "no mixing function for %d source channels %d source bytes\n", channels, bytes);
      continue;
    }
    // The kernel's step depends on this value, so it must be set before the kernel runs.
    // aluAdvanceSources reads it again afterwards.
    s->effectivePitch = now.doppler;
    float* scratch = mixer->ScratchBuffer().Samples();
    const uint32_t produced = kernel(scratch, count, b, s, device);
    float* bus = target.Samples() + size_t(offset) * size_t(target.Columns());
    // The ramp spans the full count even if the source runs out early. Mixing stops at what was
    // produced, because the rest of the scratch buffer may hold another source's samples.
    aluMixToBus(device, KernelChannels(channels), scratch, std::min(dc, target.Columns()), bus, s->previousGains, now.gains,
                restarted ? 0 : count, std::min(count, produced));
    std::copy(now.gains, now.gains + 8, s->previousGains);
    s->previousDoppler = now.doppler;
    s->gain = s->targetGain;
  }
  // From here on only the mixer's buses are needed, so the context is free while its lock-holding
  // partner, the mixer, finishes.
  ctx->lock.Unlock();

  // The sources are done with the scratch buffer, so it can take the final mix. Its sample pointer
  // is fetched only after the resize, which may move the data.
  AudioBuffer& mix = mixer->ScratchBuffer();
  mix.Resize(dc, int32_t(frames));
  mixer->MixBuses(mix);
  if (QZALEngine_GetDebugMode()) QZALEngine_WriteDebugSignal(mix);

  const size_t n = size_t(dc) * frames;
  const float* in = mix.Samples();
  switch (aluBytesFromFormat(device->format)) {
    case 4: memcpy(output, in, n * sizeof(float)); break;
    case 2: {
      int16_t* o = static_cast<int16_t*>(output);
      for (size_t i = 0; i < n; ++i) {
        // Full scale in floats is 1, so 0.5 becomes 16384, while 1.0 gives 32768 and is held at
        // 32767.
        const float v = in[i] * 32768.0f;
        o[i] = v >= 32767.0f ? int16_t(32767) : v > -32768.0f ? int16_t(v) : int16_t(-32768);  // NaN: floor
      }
      break;
    }
    default: break;
  }
  // The next period measures the start of newly requested sources from this time.
  g_QZALLastMixTime.store(QZAL_Now());
  mixer->Lock().Unlock();
}

// Moves each playing source by what the last mix took from it, following loops and queued buffers
// as Kernel does, and resets or stalls those that ran out.
void aluAdvanceSources(ALCdevice* device, uint32_t frames) {
  ALCcontext* ctx = qzalcGetCurrentContext();
  if (!ctx) return;
  ctx->lock.Lock();
  // Resetting removes nothing from the source list, so walking it by index is safe.
  for (size_t i = 0; i < ctx->sources.size(); ++i) {
    ALsource* s = ctx->sources[i];
    // aluMixData sets gain to the target once it has ramped there, so a gain of 0 means the fade
    // has been mixed and the reset cuts nothing off.
    if (s->state == AL_STOPPING && s->gain == 0.0f) {
      alSourceReset(ctx, s);
      continue;
    }
    if (s->state != AL_PLAYING || !s->buffer) continue;
    // A source that began part-way through the period moves only by the frames it really played.
    const uint64_t n = s->framesMixed ? s->framesMixed : frames;
    const uint64_t step = StepOf(s, s->buffer, device);
    // With a fraction of 8192, 1600 frames and a step of 15052, t is 24091392: 1470 whole frames
    // and a new fraction of 6912.
    const uint64_t t = (s->fraction & kFracMask) + n * step;
    uint64_t pos = uint64_t(s->samplePosition) + (t >> kFracBits);
    s->fraction = uint32_t(t & kFracMask);
    const uint64_t old = s->samplePosition;
    for (;;) {
      ALbuffer* b = s->buffer;
      if (s->looping && pos >= b->loopEnd && old < b->loopEnd) {
        // An empty loop has no length to wrap by, so the remainder is skipped rather than taken
        // modulo zero.
        const uint64_t len = b->loopEnd > b->loopStart ? b->loopEnd - b->loopStart : 0;
        pos = len ? b->loopStart + (pos - b->loopEnd) % len : b->loopStart + (pos - b->loopEnd);
      }
      if (pos < b->length) {
        s->samplePosition = uint32_t(pos);
        break;
      }
      if (s->sourceType != AL_STREAMING) {
        alSourceReset(ctx, s);
        break;
      }
      // The overshoot carries into the next buffer: position 1030 in a buffer of 1000 frames
      // becomes frame 30.
      pos -= b->length;
      if (b->queueNext) {
        ++s->buffersProcessed;
        // The source moves on before the played buffer is unqueued, so it does not keep pointing
        // at a block that has been handed back.
        s->buffer = b->queueNext;
        alSourceUnqueueProcessed(ctx, s);
        continue;
      }
      // The queue ran dry: a stream whose producer goes on waits for its next block (the played
      // block goes back to be refilled); one that has ended, or a play queue, stops.
      if (s->bufferQueue && !(s->bufferQueue->GetFlags() & (kEndOfStream | kProducerDone))) {
        ++s->buffersProcessed;
        alSourceUnqueueProcessed(ctx, s);
        // The next block plays from its first frame, so the overshoot is dropped.
        s->samplePosition = s->fraction = 0;
        alSourceStall(ctx, s);
        break;
      }
      alSourceReset(ctx, s);
      break;
    }
  }
  // Handed over in one batch after the walk, with the context still locked.
  if (!ctx->stoppedIds.empty()) VoiceTracker_SubmitStopped(ctx->stoppedIds);
  ctx->lock.Unlock();
}
