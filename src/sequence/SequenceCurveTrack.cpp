// Curve tracks: real, colour and audio-effect tracks turn their keyframes (plain values, or curves
// stretched over a keyframe's span) into one (time, value) point list per channel, and answer a
// head position with a bisection and a blend on that list.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "sequence/AnimCurve.h"
#include "sequence/SequenceTrack.h"
#include "vm/VM_Error.h"

namespace {

bool IsCurvePayload(const SequenceKeyframeData* d) {
  return d->payloadType == SEQ_PAYLOAD_REAL || d->payloadType == SEQ_PAYLOAD_COLOUR ||
         d->payloadType == SEQ_PAYLOAD_AUDIO_EFFECT;
}

// The curve a curve-driven payload names: its embedded curve, or the table's entry.
AnimationCurve* PayloadCurve(const SequenceCurveKeyframeData* d) {
  return d->curveEmbedded ? d->embeddedCurve : AnimCurve_Get(g_AnimCurves, d->curveIndex);
}

}  // namespace

// ---- Building the lists ----

void SequenceCurveTrack::AppendPoint(int32_t c, float time, float value) {
  compact.stamp = -1;
  const size_t i = size_t(c);
  if (pointCounts[i] == capacities[i]) {
    const int32_t grown = capacities[i] == 0 ? 1 : capacities[i] * 2;
    channelPoints[i] = static_cast<float*>(KV_REALLOC(channelPoints[i], size_t(grown) * 2 * sizeof(float)));
    capacities[i] = grown;
  }
  float* p = channelPoints[i] + 2 * pointCounts[i];
  p[0] = time;
  p[1] = value;
  ++pointCounts[i];
}

float SequenceCurveTrack::PayloadValue(const SequenceKeyframeData* data, int32_t) const {
  return data->payloadType == SEQ_PAYLOAD_COLOUR ? 0.0f : static_cast<const SequenceRealKeyframeData*>(data)->value;
}

float SequenceColourTrack::PayloadValue(const SequenceKeyframeData* data, int32_t c) const {
  if (data->payloadType != SEQ_PAYLOAD_COLOUR) return 0.0f;
  const uint32_t colour = static_cast<const SequenceColourKeyframeData*>(data)->colour;
  static constexpr int kShift[4] = {24, 0, 8, 16};  // alpha, red, green, blue
  if (c < 0 || c > 3) return 0.0f;
  return float((colour >> kShift[c]) & 0xFFu) / 255.0f;
}

void SequenceCurveTrack::AppendCurvePoints(AnimationCurve* curve, SequenceCurveTrack* track, int32_t k, int32_t c,
                                           float start, float width, float scale) {
  AnimationCurveChannel* channel = curve->channels[size_t(k)];
  if (!channel) return;
  channel->EnsureBaked();
  const float* baked = channel->bakedPoints;
  for (int32_t i = 0; i < channel->bakedCount; ++i)
    track->AppendPoint(c, baked[2 * i] * width + start, baked[2 * i + 1] * scale);
}

void SequenceCurveTrack::BuildChannelPoints(int32_t c, float length) {
  compact.stamp = -1;
  if (c >= channelCount) {
    pointCounts.resize(size_t(c) + 1, -1);
    capacities.resize(size_t(c) + 1, 0);
    channelPoints.resize(size_t(c) + 1, nullptr);
    channelCount = c + 1;
  }
  pointCounts[size_t(c)] = 0;
  SequenceKeyframeStore* own = OwnKeyframeStore();
  if (!own) return;
  // A link makes the track walk as many keyframes as the linked store holds, but the keyframes
  // read are its own: never more than it has.
  const int32_t count = std::min(GetKeyframeCount(), own->GetCount());
  const float end = length + 1.0f;
  const bool shortHold = HoldsOneFrameShort();
  for (int32_t i = 0; i < count; ++i) {
    const SequenceKeyframe* kf = own->Get(i);
    SequenceKeyframeData* data = kf->channels->Find(c);
    if (!data) data = kf->channels->First();
    if (!data || !IsCurvePayload(data)) continue;
    const auto* payload = static_cast<const SequenceCurveKeyframeData*>(data);
    const float key = kf->frame, len = kf->length;
    const bool last = i == count - 1;
    const float next = last ? 0.0f : own->Get(i + 1)->frame;

    if (payload->curveIndex != -1 || payload->embeddedCurve) {
      int32_t width = int32_t(len);
      if (kf->stretch) {
        if (last) {
          if (end <= 0.0f) continue;
          width = int32_t(end - key);
        } else if (next > key) {
          width = int32_t(next - key);
        }
      }
      AnimationCurve* curve = PayloadCurve(payload);
      if (!curve) {
        KV_LOG("Could not find anim curve.\n");
        continue;
      }
      if (curve->channels.empty()) continue;
      const int32_t k = std::min(c, int32_t(curve->channels.size()) - 1);
      AppendCurvePoints(curve, this, k, c, key, float(width), CurveScale());
      continue;
    }

    const float v = PayloadValue(data, c);
    AppendPoint(c, key, v);
    if (kf->stretch) {
      if (last) {
        if (end - key > 1.0f) AppendPoint(c, end, v);
      } else if (next > key + 1.0f) {
        AppendPoint(c, shortHold ? next - 1.0f : next, v);
      }
    } else if (len > 1.0f) {
      AppendPoint(c, shortHold ? key + len - 1.0f : key + len, v);
    }
  }
}

int32_t SequenceCurveTrack::RefreshChannelPoints(int32_t channel, float length) {
  const bool current = channel < channelCount && pointCounts[size_t(channel)] != 0 &&
                       (scanStamp == g_SequenceStampCounter || !StoreIsNewerThan(changeStamp));
  if (current) {
    scanStamp = g_SequenceStampCounter;
  } else {
    const int32_t upto = std::max(channelCount, channel + 1);
    for (int32_t i = 0; i < upto; ++i)
      if (i >= channelCount || pointCounts[size_t(i)] != -1) BuildChannelPoints(i, length);
    changeStamp = std::max(changeStamp, StoreChangeStamp());
  }
  return pointCounts[size_t(channel)];
}

const SequenceCurveTrack::CompactLists* SequenceCurveTrack::MakeCompact() {
  CompactLists& c = compact;
  // Lists not looked at since the last change are left to the reads, which bring them up to date
  // (the copy is tried again at the next look).
  c.stamp = -1;
  if (scanStamp != g_SequenceStampCounter) return nullptr;
  c.stamp = g_SequenceStampCounter;
  c.store = OwnKeyframeStore();
  c.hasKeyframes = c.store && c.store->GetCount() != 0;
  c.channels = -1;
  if (channelCount > kCompactChannels) return nullptr;
  for (int32_t k = 0; k < channelCount; ++k) {
    const int32_t n = pointCounts[size_t(k)];
    if (n < 1 || n > kCompactPoints) return nullptr;
  }
  for (int32_t k = 0; k < kCompactChannels; ++k)
    for (int32_t j = 0; j < kCompactPoints; ++j) {
      const float* p =
          k < channelCount ? channelPoints[size_t(k)] + 2 * std::min(j, pointCounts[size_t(k)] - 1) : nullptr;
      c.points[2 * j][k] = p ? p[0] : 0.0f;
      c.points[2 * j + 1][k] = p ? p[1] : 0.0f;
    }
  c.channels = channelCount;
  return &c;
}

namespace {
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = int32_t __attribute__((vector_size(16)));

Floats4 Load4(const float* p) {
  Floats4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

// PointsValue of three points, for four lists at once: the same comparisons pick the same point
// or segment, and the blend is the same operations in the same order.
void SequenceCurveTrack::CompactValues(const CompactLists* c, float t, bool linear, float* out) {
  const Floats4 x0 = Load4(c->points[0]), v0 = Load4(c->points[1]), x1 = Load4(c->points[2]),
                v1 = Load4(c->points[3]), x2 = Load4(c->points[4]), v2 = Load4(c->points[5]);
  const Floats4 head = {t, t, t, t}, zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  // lo = x1 > t ? 0 : (x2 > t ? 1 : 2)
  const Ints4 first = x1 > head, second = ~first & (x2 > head);
  Floats4 value;
  if (linear) {
    const Floats4 a0 = first ? x0 : x1, a1 = first ? v0 : v1, b0 = first ? x1 : x2, b1 = first ? v1 : v2;
    const Floats4 span = b0 - a0;
    const Floats4 g = span > zero ? (head - a0) / span : zero;
    value = b1 * g + (one - g) * a1;
  } else {
    value = first ? v0 : v1;
  }
  value = (first | second) ? value : v2;
  value = head > x2 ? v2 : value;
  value = head < x0 ? v0 : value;
  std::memcpy(out, &value, sizeof value);
}

// ---- Evaluation ----

bool SequenceCurveTrack::EvaluateChannel(int32_t channel, float* out, float t, float length) {
  return ReadChannel(channel, out, t, length);
}

bool SequenceCurveTrack::Evaluate(int32_t channel, float* out, float t, float length) {
  // Only the audio-effect track reads its channels its own way.
  if (type != eSTT_AudioEffect) return ReadValue(channel, out, t, length);
  SequenceKeyframeStore* s = OwnKeyframeStore();
  if (!IsEnabled() || !s || s->GetCount() == 0) return false;
  return EvaluateChannel(channel, out, t, length);
}

bool SequenceAudioEffectTrack::EvaluateChannel(int32_t channel, float* out, float t, float length) {
  if (!out || channel < 0) return false;
  const int32_t n = EnsureChannelPoints(channel, length);
  if (n <= 0) return false;
  const float* p = channelPoints[size_t(channel)];
  if (t > p[2 * (n - 1)]) {
    *out = p[2 * (n - 1) + 1];
    return true;
  }
  const int32_t lo = FindSegment(p, n, t);
  // The bus parameter track reads the bus's table; an effect track its effect's. A track without
  // its effect, or a channel past the table, has no parameter and so no value.
  AudioParamTable table{nullptr, 0};
  if (subType == 34)
    table = AudioBus_GetParameterTable();
  else if (effect)
    table = effect->GetParamTable();
  if (!table.records || channel >= table.count) return false;
  const AudioParamRecord& param = table.records[channel];
  const float fallback = float(param.defaultValue);
  const bool beforeFirst = p[0] > t;

  if (lo == n - 1 || interpolation == 0) {
    *out = beforeFirst ? fallback : p[2 * lo + 1];
    return true;
  }
  const float start[2] = {0.0f, fallback};
  const float* a = beforeFirst ? start : p + 2 * lo;
  const float* b = beforeFirst ? p : p + 2 * lo + 2;
  if (channel == 0) {
    *out = a[1];
  } else if (b[0] - a[0] > 0.0f) {
    float v = Lerp(a, b, t);
    if (param.integer) v = std::floor(v);
    *out = v;
  } else {
    *out = a[1];
  }
  return true;
}

// ---- Integration ----

bool SequenceCurveTrack::IntegrateChannel(int32_t channel, float* out, float a, float b) {
  SequenceKeyframeStore* s = OwnKeyframeStore();
  if (!out || !IsEnabled() || !s || s->GetCount() == 0 || channel < 0 || channel >= channelCount) return false;
  const int32_t n = pointCounts[size_t(channel)];
  if (n <= 0) return false;
  if (b - a <= 0.0f) {
    *out = 0.0f;
    return true;
  }
  const float* p = channelPoints[size_t(channel)];
  if (n == 1) {
    *out = (b - a) * p[1];
    return true;
  }
  float e = p[0];
  float sum = 0.0f;
  if (std::min(e, b) - a > 0.0f) sum = (std::min(e, b) - a) * p[1];
  int32_t i = 0;
  for (; i + 1 < n && e < b; ++i) {
    const float sv = p[2 * i + 1];
    const float g = p[2 * (i + 1)];
    const float h = std::min(g, b) - e;
    if (a < g && h > 0.0f) {
      const float skipped = std::max(a - e, 0.0f);
      if (interpolation == 1) {
        const float m = (p[2 * (i + 1) + 1] - sv) / (g - e);
        const float w = a > e ? sv + m * (a - e) : sv;
        const float hp = h - skipped;
        sum += w * hp + hp * hp * (m * 0.5f);
      } else {
        sum += (h - skipped) * sv;
      }
    }
    e = g;
  }
  if (b - e > 0.0f) sum += (b - e) * p[2 * (n - 1) + 1];
  *out = std::max(sum, 0.0f);
  return true;
}

// ---- Audio effects ----

int32_t SequenceAudioEffectTrack_EffectType(int32_t subType) {
  static constexpr int32_t kTypes[11] = {0, 11, 1, 2, 8, 3, 9, 4, 7, 5, 6};  // subTypes 35 to 45
  return subType >= 35 && subType <= 45 ? kTypes[subType - 35] : -1;
}

void SequenceAudioEffectTrack::EnsureEffect() {
  if (effect) return;
  const int32_t type = SequenceAudioEffectTrack_EffectType(subType);
  if (type < 0) RaiseError("Unsupported audio effect track type");
  // Without audio there is no struct: the track keeps none and the bus gets nothing.
  auto* created = static_cast<AudioEffectStruct*>(Audio_EffectStructCreate(type, nullptr));
  if (!created) return;
  effect = created;
  GC_WriteBarrier(this, effect);
  if (SequenceTrack* parent = Parent(); parent && parent->type == eSTT_Audio)
    static_cast<SequenceAudioTrack*>(parent)->PushEffect(effect);
}
