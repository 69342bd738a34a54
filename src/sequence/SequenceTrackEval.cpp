// Track evaluation: the parameter sub-tracks of a track written into its evaluation node.
//
// A parameter sub-track names what it drives by its subType (derived from the track's name). One
// pass over the sub-tracks fills the node: plain values go into node fields, colours are unpacked
// into floats, image speed also yields the frames advanced since the graphic keyframe began, and
// the audio parameters are pushed straight into the parent audio track's bus or the sub-track's
// effect.
#include <cstring>
#include <vector>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "foundation/values/GC.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"

namespace {

// How a parameter's channel values reach the node.
enum class Target : uint8_t {
  None,           // selects nothing
  Node,           // floats of the node, one per channel
  TextEffect,     // floats of the node's text-effect record
  BlendAdd,       // a packed colour unpacked into coloradd
  BlendMultiply,  // a packed colour unpacked into colormultiply
  TextColour,     // a packed colour of the text-effect record, and its alpha
  Bus,            // the parent audio track's bus parameters
  Effect,         // the sub-track's effect parameters
};

struct ParameterRow {
  Target target = Target::None;
  int32_t kind = 0;  // the sub-track kind demanded, 0 for any
  int32_t channels = 0;
  bool setsBit = false;
  float SequenceEvalNode::*node[3] = {};
  float TextEffectSettings::*text[2] = {};
  uint32_t TextEffectSettings::*colour = nullptr;
  float TextEffectSettings::*alpha = nullptr;
};

constexpr int32_t kFirstParameter = 5;
constexpr int32_t kLastParameter = 45;
constexpr int32_t kBusParameter = 34;
constexpr int32_t kImageSpeedParameter = 17;
constexpr int32_t kImageIndexParameter = 18;
constexpr int32_t kOriginParameter = 16;
constexpr uint8_t kDriveImageSpeed = SequenceEvalNode::kDriveImageSpeed;
constexpr uint8_t kDriveImageIndex = SequenceEvalNode::kDriveImageIndex;

using N = SequenceEvalNode;
using E = TextEffectSettings;

struct ParameterTable {
  ParameterRow rows[kLastParameter + 1];

  void Node(int32_t p, int32_t kind, std::initializer_list<float N::*> fields) {
    ParameterRow& r = rows[p];
    r.target = Target::Node;
    r.kind = kind;
    r.setsBit = true;
    for (float N::*f : fields) r.node[r.channels++] = f;
  }
  void Text(int32_t p, std::initializer_list<float E::*> fields) {
    ParameterRow& r = rows[p];
    r.target = Target::TextEffect;
    r.kind = eSTT_Real;
    r.setsBit = true;
    for (float E::*f : fields) r.text[r.channels++] = f;
  }
  void TextColour(int32_t p, uint32_t E::*colour, float E::*alpha) {
    ParameterRow& r = rows[p];
    r.target = Target::TextColour;
    r.kind = eSTT_Colour;
    r.channels = 1;
    r.setsBit = true;
    r.colour = colour;
    r.alpha = alpha;
  }
  void Other(int32_t p, Target target, int32_t kind, bool setsBit) {
    ParameterRow& r = rows[p];
    r.target = target;
    r.kind = kind;
    r.channels = 1;
    r.setsBit = setsBit;
  }

  ParameterTable() {
    Node(14, 0, {&N::posx, &N::posy});
    Node(15, 0, {&N::scalex, &N::scaley});
    Node(5, eSTT_Real, {&N::gain});
    Node(6, eSTT_Real, {&N::pitch});
    Node(7, eSTT_Real, {&N::falloffRef, &N::falloffMax, &N::falloffFactor});
    Node(8, 0, {&N::rotation});
    Other(9, Target::BlendAdd, 0, true);
    Other(10, Target::BlendMultiply, 0, true);
    Node(kOriginParameter, 0, {&N::xorigin, &N::yorigin});
    Node(kImageSpeedParameter, eSTT_Real, {&N::imagespeed});
    Node(kImageIndexParameter, eSTT_Real, {&N::imageindex});
    Node(20, eSTT_Real, {&N::frameSizeX, &N::frameSizeY});
    Node(21, eSTT_Real, {&N::characterSpacing});
    Node(22, eSTT_Real, {&N::lineSpacing});
    Node(23, eSTT_Real, {&N::paragraphSpacing});
    Text(24, {&E::thickness});
    TextColour(25, &E::coreColour, &E::coreAlpha);
    Text(26, {&E::glowStart});
    Text(27, {&E::glowEnd});
    TextColour(28, &E::glowColour, &E::glowAlpha);
    Text(29, {&E::outlineDist});
    TextColour(30, &E::outlineColour, &E::outlineAlpha);
    Text(31, {&E::shadowSoftness});
    Text(32, {&E::shadowOffsetX, &E::shadowOffsetY});
    TextColour(33, &E::shadowColour, &E::shadowAlpha);
    // The audio parameters set no bit: an ordinary one is pushed at every call.
    Other(kBusParameter, Target::Bus, eSTT_AudioEffect, false);
    for (int32_t p = 35; p <= kLastParameter; ++p) Other(p, Target::Effect, eSTT_AudioEffect, false);
  }
};

const ParameterTable kParameters;

// The track whose keyframes a parameter sub-track reads, when its kind has channels to evaluate
// (bool and string tracks have none and drive nothing).
SequenceCurveTrack* ChannelSource(SequenceTrack* subTrack) {
  SequenceTrack* last = subTrack->FinalLinkedTrack();
  if (!last) return nullptr;
  const int32_t kind = last->type;
  if (kind != eSTT_Real && kind != eSTT_Colour && kind != eSTT_AudioEffect) return nullptr;
  return static_cast<SequenceCurveTrack*>(last);
}

// source->Evaluate without the virtual call for the kinds whose class is known from the kind (the
// classes are final).
inline bool EvaluateSource(SequenceCurveTrack* source, int32_t channel, float* out, float t, float length) {
  switch (source->type) {
    case eSTT_Real: return source->ReadValue(channel, out, t, length);
    case eSTT_Colour: return static_cast<SequenceColourTrack*>(source)->Evaluate(channel, out, t, length);
    default: return source->Evaluate(channel, out, t, length);
  }
}

// A packed colour evaluated into a 32-bit word (left as it was when the track gives nothing).
void EvaluateColourWord(SequenceCurveTrack* source, uint32_t* word, float t, float length) {
  float bits;
  std::memcpy(&bits, word, sizeof bits);
  EvaluateSource(source, 0, &bits, t, length);
  std::memcpy(word, &bits, sizeof bits);
}

// byte / 255 in double precision rounded to float, for every byte: the unpack is a load.
struct ByteFractions {
  float of[256];
  ByteFractions() {
    for (int32_t i = 0; i < 256; ++i) of[i] = float(double(i) / 255.0);
  }
};
const ByteFractions kByteFractions;

void UnpackColour(uint32_t word, float* rgba) {
  for (int32_t i = 0; i < 4; ++i) rgba[i] = kByteFractions.of[(word >> (8 * i)) & 0xFFu];
}

bool IsParameterKind(int32_t kind) {
  return kind == eSTT_Real || kind == eSTT_Colour || kind == eSTT_Bool || kind == eSTT_String ||
         kind == eSTT_AudioEffect;
}

// Channel k of `source` into values[k] for every k (no value keeps the current one), each then
// handed to `push`.
template <class Push>
void PushChannels(SequenceCurveTrack* source, const std::vector<double>& current, float t, float length, Push push) {
  std::vector<float> values(current.begin(), current.end());
  for (size_t k = 0; k < values.size(); ++k) {
    source->Evaluate(int32_t(k), &values[k], t, length);
    push(int32_t(k), values[k]);
  }
}

}  // namespace

int32_t SequenceKeyframeStore::FindKeyframeIndex(float t, float length) const {
  const int32_t n = m_Count;
  if (n == 0) return -1;
  auto holds = [&](int32_t k) { return m_pKeyframes[k]->frame <= t && t < SpanEnd(k); };
  int32_t lo = 0, hi = n, mid = n / 2;
  if (n > 1) {
    while (mid != lo) {
      if (holds(mid)) return mid;
      if (m_pKeyframes[mid]->frame > t)
        hi = mid;
      else
        lo = mid;
      mid = (lo + hi) / 2;
    }
  }
  if (holds(lo)) return lo;
  // The last keyframe also owns the sequence's final frame when it ends exactly there.
  if (lo == n - 1 && SpanEnd(lo) == length && t == length) return lo;
  return -1;
}

namespace {

// One parameter sub-track's channels into the node (or its bus or effect), for every target and
// source kind; then its bit and the image-speed and image-index work. `self` is the track whose
// parameter it is. The loop below does the common cases itself and leaves the others here, out of
// its way.
[[gnu::noinline]] void ApplyParameter(SequenceTrack* self, SequenceEvalNode* node, SequenceTrack* s,
                                      SequenceCurveTrack* source, const ParameterRow& row, int32_t p, uint64_t bit,
                                      float t, float length) {
  switch (row.target) {
    case Target::Node:
      if (source->type == eSTT_Real) {
        // What the real track's Evaluate checks first holds for all its channels.
        const SequenceKeyframeStore* store = source->OwnKeyframeStore();
        if (!source->IsEnabled() || !store || store->GetCount() == 0) break;
        for (int32_t k = 0; k < row.channels; ++k) source->ReadChannel(k, &(node->*row.node[k]), t, length);
        break;
      }
      for (int32_t k = 0; k < row.channels; ++k) EvaluateSource(source, k, &(node->*row.node[k]), t, length);
      break;
    case Target::TextEffect: {
      TextEffectSettings& fx = node->TextEffects();
      for (int32_t k = 0; k < row.channels; ++k) EvaluateSource(source, k, &(fx.*row.text[k]), t, length);
      break;
    }
    case Target::BlendAdd:
    case Target::BlendMultiply: {
      // A blend track that gives nothing still sets the neutral colour.
      const bool add = row.target == Target::BlendAdd;
      uint32_t word = add ? 0u : 0xFFFFFFFFu;
      EvaluateColourWord(source, &word, t, length);
      UnpackColour(word, add ? node->coloradd : node->colormultiply);
      break;
    }
    case Target::TextColour: {
      TextEffectSettings& fx = node->TextEffects();
      EvaluateColourWord(source, &(fx.*row.colour), t, length);
      fx.*row.alpha = float(double((fx.*row.colour) >> 24) / 255.0);
      break;
    }
    case Target::Bus: {
      // A bus belongs to an audio track; elsewhere there is none to drive.
      SequenceTrack* parent = s->Parent();
      if (!parent || parent->type != eSTT_Audio) break;
      auto* audio = static_cast<SequenceAudioTrack*>(parent);
      if (!audio->bus) {
        audio->bus = static_cast<AudioBus*>(Audio_BusCreate());
        if (audio->bus) GC_WriteBarrier(audio, audio->bus);
      }
      // Without audio there is no bus: the parameter is skipped.
      AudioBus* bus = audio->bus;
      if (!bus) break;
      PushChannels(source, bus->GetParameters(), t, length,
                   [bus](int32_t k, float v) { bus->SetParameter(k, double(v)); });
      break;
    }
    case Target::Effect: {
      auto* effectTrack = static_cast<SequenceAudioEffectTrack*>(s);
      effectTrack->EnsureEffect();
      // Without audio there is no effect struct: the parameter is skipped.
      AudioEffectStruct* effect = effectTrack->effect;
      if (!effect) break;
      PushChannels(source, effect->GetParams(), t, length,
                   [effect](int32_t k, float v) { effect->SetParam(k, double(v)); });
      break;
    }
    case Target::None: break;
  }
  if (row.setsBit) node->evaluatedParams |= bit;

  if (p == kImageSpeedParameter) {
    node->driveFlags |= kDriveImageSpeed;
    node->speedFrames = -1;
    // Frames advanced since the graphic (or instance) keyframe under the head began.
    if (self->type == eSTT_Graphic || self->type == eSTT_Instance) {
      const SequenceKeyframeStore* store = self->GetKeyframeStore();
      const int32_t i = store ? store->FindKeyframeIndex(t, length) : -1;
      if (i >= 0 && i < store->GetCount() && store->Get(i))
        source->IntegrateChannel(0, &node->speedFrames, store->Get(i)->frame, t);
    }
  } else if (p == kImageIndexParameter) {
    node->driveFlags |= kDriveImageIndex;
  }
}

// The reads of lists ListsFresh held for, apart from the loop over the sub-tracks so that their
// few values stay in registers.
// A real track's channels into the node fields of its row, up to the first whose list needs a
// rebuild: its number is returned (row.channels when there is none).
[[gnu::noinline]] int32_t ReadFreshNodeChannels(const SequenceCurveTrack* source, SequenceEvalNode* node,
                                                const ParameterRow& row, float t) {
  const int32_t* counts = source->pointCounts.data();
  float* const* points = source->channelPoints.data();
  const bool linear = source->interpolation != 0;
  for (int32_t k = 0; k < row.channels; ++k) {
    const int32_t n = counts[k];
    if (n == 0) return k;
    if (n > 0) node->*row.node[k] = SequenceCurveTrack::PointsValue(points[k], n, t, linear);
  }
  return row.channels;
}

// A colour track's four channels into v, up to the first whose list needs a rebuild: its number
// is returned (4 when there is none), or -1 at a channel without points (no colour then).
[[gnu::noinline]] int32_t ReadFreshColourChannels(const SequenceCurveTrack* source, float* v, float t) {
  const int32_t* counts = source->pointCounts.data();
  float* const* points = source->channelPoints.data();
  const bool linear = source->interpolation != 0;
  for (int32_t c = 0; c < 4; ++c) {
    const int32_t n = counts[c];
    if (n <= 0) return n == 0 ? c : -1;
    v[c] = SequenceCurveTrack::PointsValue(points[c], n, t, linear);
  }
  return 4;
}

// ReadChannel of channels `from` onwards of a real track into the node fields of its row.
[[gnu::noinline]] void ReadNodeChannels(SequenceCurveTrack* source, SequenceEvalNode* node, const ParameterRow& row,
                                        int32_t from, float t, float length) {
  for (int32_t k = from; k < row.channels; ++k) source->ReadChannel(k, &(node->*row.node[k]), t, length);
}

// ReadChannel of a colour track's channels `from` to 3 into v; false at the first without a value.
[[gnu::noinline]] bool ReadColourChannels(SequenceCurveTrack* source, float* v, int32_t from, float t, float length) {
  for (int32_t c = from; c < 4; ++c)
    if (!source->ReadChannel(c, &v[c], t, length)) return false;
  return true;
}

// Whether the store gives the track's values: what the real and colour tracks' Evaluate check
// before any channel.
inline bool HasKeyframes(const SequenceCurveTrack* source) {
  const SequenceKeyframeStore* store = source->OwnKeyframeStore();
  return source->IsEnabled() && store && store->GetCount() != 0;
}

}  // namespace

void SequenceTrack::EvaluateParameters(SequenceEvalNode* node, uint64_t inheritedMask, float t, float length) {
  if (!node) return;
  node->xorigin = 0;
  node->yorigin = 0;
  node->evaluatedParams = 0;
  node->driveFlags = 0;
  // The origin is written again at every call, so an apply-once origin never counts as applied.
  const uint64_t keep = inheritedMask & ~(uint64_t(1) << kOriginParameter);
  uint64_t running = node->onceParams & keep;

  for (SequenceTrack* s = FirstSubTrack(); s; s = s->Next()) {
    if (!IsParameterKind(s->type) || !s->IsEnabled()) continue;
    const int32_t p = s->subType;
    // subType is any int32 a file or a script gave: outside the mask's 64 bits there is no bit.
    const uint64_t bit = p >= 0 && p < 64 ? uint64_t(1) << p : 0;
    if (s->applyOnce) {
      if (running & bit) continue;
      if (!(node->evaluatedParams & bit)) running |= bit;
    } else {
      running &= ~bit;
    }
    if (p < kFirstParameter || p > kLastParameter) continue;
    const ParameterRow& row = kParameters.rows[p];
    if (row.target == Target::None) continue;
    if (row.kind != 0 && row.kind != s->type) continue;
    if (s->applyOnce && (node->evaluatedParams & bit)) continue;
    SequenceCurveTrack* source = ChannelSource(s);
    if (!source) continue;

    // The common cases, a real track's channels into node fields and a colour track's blend,
    // read lists that need no rebuild straight; the rest is ApplyParameter's.
    // Short lists are read from the track's copy of them (standing for ListsFresh of as many
    // channels as it holds, none of them empty).
    if (row.target == Target::Node && source->type == eSTT_Real && p != kImageSpeedParameter &&
        p != kImageIndexParameter) {
      if (const SequenceCurveTrack::CompactLists* c = source->Compact()) {
        if (c->hasKeyframes && source->IsEnabled()) {
          if (row.channels <= c->channels) {
            float v[SequenceCurveTrack::kCompactChannels];
            SequenceCurveTrack::CompactValues(c, t, source->interpolation != 0, v);
            for (int32_t k = 0; k < row.channels; ++k) node->*row.node[k] = v[k];
          } else {
            ReadNodeChannels(source, node, row, 0, t, length);
          }
        }
      } else if (HasKeyframes(source)) {
        const int32_t k = source->ListsFresh(row.channels) ? ReadFreshNodeChannels(source, node, row, t) : 0;
        if (k < row.channels) ReadNodeChannels(source, node, row, k, t, length);
      }
      node->evaluatedParams |= bit;
      continue;
    }
    if ((row.target == Target::BlendMultiply || row.target == Target::BlendAdd) && source->type == eSTT_Colour) {
      const bool add = row.target == Target::BlendAdd;
      uint32_t word = add ? 0u : 0xFFFFFFFFu;
      if (const SequenceCurveTrack::CompactLists* cl = source->Compact()) {
        if (cl->hasKeyframes && source->IsEnabled()) {
          float v[4];
          bool read;
          if (cl->channels >= 4) {
            SequenceCurveTrack::CompactValues(cl, t, source->interpolation != 0, v);
            read = true;
          } else {
            read = ReadColourChannels(source, v, 0, t, length);
          }
          if (read) word = SequenceColourTrack::Pack(v);
        }
      } else if (HasKeyframes(source)) {
        float v[4];
        const int32_t c = source->ListsFresh(4) ? ReadFreshColourChannels(source, v, t) : 0;
        const bool read = c >= 0 && (c == 4 || ReadColourChannels(source, v, c, t, length));
        if (read) word = SequenceColourTrack::Pack(v);
      }
      UnpackColour(word, add ? node->coloradd : node->colormultiply);
      node->evaluatedParams |= bit;
      continue;
    }
    ApplyParameter(this, node, s, source, row, p, bit, t, length);
  }
  node->onceParams = running & keep;
}
