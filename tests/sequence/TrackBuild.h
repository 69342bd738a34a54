// Tracks for the playback tests, built directly: parameter tracks with value or colour
// keyframes, and parents holding sub-tracks in a given order.
#pragma once
#include <initializer_list>
#include <vector>

#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"

namespace track_build {

// One keyframe of a parameter track: a value per channel (channel c holds values[c]), or a
// packed colour for colour tracks.
struct Key {
  float frame, length;
  std::vector<float> values = {};
  uint32_t colour = 0xFFFFFFFFu;
  bool stretch = false;
};

inline SequenceTrack* Param(int32_t kind, const char* name, std::initializer_list<Key> keys, bool applyOnce = false) {
  SequenceTrack* t = SequenceTrack::Create(kind);
  t->name = Sequence_CopyText(name);
  t->UpdateSubType();
  t->applyOnce = applyOnce;
  for (const Key& k : keys) {
    auto* map = new SequenceChannelMap();
    if (kind == eSTT_Colour) {
      auto* d = new SequenceColourKeyframeData();
      d->colour = k.colour;
      map->Insert(0, d);
    } else {
      for (size_t c = 0; c < k.values.size(); ++c) {
        auto* d = new SequenceRealKeyframeData(kind == eSTT_AudioEffect ? SEQ_PAYLOAD_AUDIO_EFFECT : SEQ_PAYLOAD_REAL);
        d->value = k.values[c];
        map->Insert(int32_t(c), d);
      }
    }
    if (SequenceKeyframeStore* store = t->OwnKeyframeStore()) store->AddKeyframe(k.stretch, map, k.frame, k.length);
  }
  return t;
}

// A track of `kind` with the sub-tracks in the given order.
inline SequenceTrack* Parent(int32_t kind, std::initializer_list<SequenceTrack*> subTracks) {
  SequenceTrack* t = SequenceTrack::Create(kind);
  std::vector<SequenceTrack*> list(subTracks);
  for (auto it = list.rbegin(); it != list.rend(); ++it) t->AddSubTrack(*it);
  return t;
}

}  // namespace track_build
