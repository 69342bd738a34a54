// Playback of sequence instances: the walk's path stack, the records a sequence instance keeps
// per track path (sounds, instances, particle systems), and the work each track kind does while
// the walk passes it. The walk itself is SequenceManager::UpdateElement / EvaluateTracks.
#pragma once
#include <cstdint>

#include "foundation/ds/HashMap.h"
#include "foundation/math/Matrix.h"
#include "sequence/TrackPathKey.h"

class CLayer;
class CLayerSequenceElement;
class Sequence;
class SequenceEvalNode;
class SequenceInstance;
class SequenceKeyframe;
class SequenceKeyframeStore;
class SequenceInstanceKeyframeData;
class SequenceParticleKeyframeData;
class SequenceTrack;
class SequenceAudioTrack;
class CSprite;

// ---- The path stack ----

// The chain of objects (sequence, track, keyframe, payload, nested sequence, ...) from the
// outermost sequence down to what the walk (or the drawing) is working on. Copies of it key the
// per-path records. Grows by doubling from 1 and keeps its storage.
struct SequencePathStack {
  int32_t count = 0;
  int32_t capacity = 0;
  uint64_t* items = nullptr;

  void Push(const void* object) {
    if (count == capacity) Grow();
    items[count++] = uint64_t(uintptr_t(object));
  }
  // Never takes the count below 0.
  void Pop() {
    if (count > 0) --count;
  }
  // A view of the current path (valid until the next push).
  SequencePathKey View() const { return {count, items}; }

 private:
  // Doubles the storage (1 at first).
  void Grow();
};
extern SequencePathStack g_SequencePath;

// Pushes on construction, pops on every way out of the scope.
class SequencePathScope {
 public:
  explicit SequencePathScope(const void* object) { g_SequencePath.Push(object); }
  ~SequencePathScope() { g_SequencePath.Pop(); }
  SequencePathScope(const SequencePathScope&) = delete;
  SequencePathScope& operator=(const SequencePathScope&) = delete;
};

// The element's transform, the same for playback and drawing: the sequence's origin, the
// element's scale and rotation, then its place plus its layer's offset. `out` is the identity
// when all of these are neutral; returns whether it is not.
bool Sequence_ElementTransform(const CLayerSequenceElement* element, const CLayer* layer, const Sequence* sequence,
                               Matrix* out);

// ---- Maps keyed by a track path ----

// The path's hash as the maps place it: HashIntArray with every bit mixed into every other.
// Paths into one sequence share their leading items and differ in a keyframe and a payload, and
// their folded items then differ in a few bits in a regular pattern; the home slot is taken from
// the low bits, so without a full mix such paths crowd onto neighbouring slots and every lookup
// walks a long probe run. Each step (xor with a right shift, product with an odd constant) is
// one-to-one on 32 bits: paths collide exactly as under HashIntArray.
[[gnu::always_inline]] inline uint32_t SequencePathKey_Hash(const SequencePathKey& key) {
  uint32_t h = HashIntArray_Items(key.items, key.count);
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

struct SequencePathKeyTraits {
  static uint32_t Hash(const SequencePathKey& key) { return SequencePathKey_Hash(key); }
  static bool Equal(const SequencePathKey& a, const SequencePathKey& b) { return SequencePathKey_Equal(a, b); }
};

// A map owns copies of its keys (made by SequencePathMap_Set, freed on removal and Clear).
template <class V>
using SequencePathMap = HashMap<SequencePathKey, V, SequencePathKeyTraits>;

// An owned copy of a key's items; the free of such a copy.
SequencePathKey SequencePathKey_Copy(const SequencePathKey& key);
void SequencePathKey_Free(SequencePathKey* key);

// The delete callback every path map is made with: frees the owned key.
template <class V>
void SequencePathMap_FreeKey(SequencePathKey* key, V*) {
  SequencePathKey_Free(key);
}

// Sets the value under `key`: overwrites the value of an entry that is there (its key is kept),
// else inserts under an owned copy of `key`. Returns the stored value.
template <class V>
V* SequencePathMap_Set(SequencePathMap<V>& map, const SequencePathKey& key, const V& value) {
  if (V* found = map.Find(key)) {
    *found = value;
    return found;
  }
  map.Insert(SequencePathKey_Copy(key), value);
  return map.Find(key);
}

namespace sequence_path_map {

// Whether the entry's key holds the items of `key`: the counts, then the items in two independent
// chains of differences.
[[gnu::always_inline]] inline bool SameItems(const SequencePathKey& stored, const SequencePathKey& key) {
  if (stored.count != key.count) return false;
  uint64_t differ = 0, differ2 = 0;
  int32_t i = 0;
  for (; i + 2 <= key.count; i += 2) {
    differ |= stored.items[i] ^ key.items[i];
    differ2 |= stored.items[i + 1] ^ key.items[i + 1];
  }
  if (i < key.count) differ |= stored.items[i] ^ key.items[i];
  return (differ | differ2) == 0;
}

}  // namespace sequence_path_map

// The slot of `key` (hash, then the items compared), or -1: the map's probe written out, so that
// the hash and the compare are inline in the lookup (a call to either costs as much as a short
// path's lookup). The stored hash is compared first.
template <class V>
[[gnu::always_inline]] inline int32_t FindSlotByArrayKey(const SequencePathMap<V>& map, const SequencePathKey& key) {
  uint32_t hash = SequencePathKey_Hash(key) & 0x7FFFFFFFu;  // as the map stores it
  if (hash == 0) hash = 1;
  const uint32_t mask = map.mask;
  for (uint32_t slot = hash & mask, distance = 0;; slot = (slot + 1) & mask, ++distance) {
    const auto& e = map.entries[slot];
    if (e.hash == 0) return -1;
    if (e.hash == hash && sequence_path_map::SameItems(e.key, key)) return int32_t(slot);
    if (distance > ((slot - e.hash) & mask)) return -1;
  }
}

// The first slot on `key`'s probe run whose stored hash equals the key's hash, or -1: the items
// are not compared.
template <class V>
int32_t FindSlotByArrayHash(const SequencePathMap<V>& map, const SequencePathKey& key) {
  return map.FindSlotByHash(key);
}

// What a sequence instance keeps per audio-track keyframe channel.
struct SequenceSoundRecord {
  int32_t voice = -1;         // the playing sound instance, -1 none
  int32_t playDirection = 1;  // the head direction when the voice was started
  int32_t emitter = -1;       // audio emitter index, -1 none
};

// What a sequence instance keeps per instance-track keyframe channel.
struct SequenceInstanceRecord {
  SequenceInstanceKeyframeData* data = nullptr;
  int32_t replacementObject = -1;  // -1 none
  int32_t instanceId = -1;         // -1 none
  uint8_t createdHere = 0;         // made for the sequence and destroyed with it
};

// What a sequence instance keeps per particle track.
struct SequenceParticleRecord {
  SequenceParticleKeyframeData* data = nullptr;  // the payload last shown
  int32_t systemId = -1;
};

// ---- Track evaluation by kind ----
// (SequenceTrack::EvaluateParameters, SequenceKeyframeStore::FindKeyframeIndex and
// SequenceAudioTrack::Evaluate are members of their classes.)

// The nested-sequence track, phase 0 (origins) or 1 (the nested walk under world matrix W).
struct SequenceSequenceTrack {
  static void Evaluate(int32_t phase, CLayerSequenceElement* element, const Sequence* outer,
                       SequenceInstance* instance, SequenceEvalNode* node, const Matrix* world, SequenceTrack* track,
                       float head, float lastHead, float direction, bool reevaluated);
};

// First phase (before the node's matrix is built): they complete the node. The origin offsets are
// summed into a node whose parameters were just evaluated (`reevaluated`): on an unmoved head
// they are in it already.
struct SequenceGraphicTrack {
  static void Evaluate(SequenceEvalNode* node, SequenceInstance* instance, SequenceTrack* track, float fps,
                       float direction, float lastHead, float head, float length, bool reevaluated = true);
  static void CollectSpriteMessages(SequenceEvalNode* node, SequenceInstance* instance, const Sequence* spriteSequence,
                                    const CSprite* sprite, const SequenceKeyframe* active,
                                    const SequenceKeyframeStore* store, float fps, float head, float lastHead,
                                    float direction);
};
struct SequenceTextTrack {
  static void Evaluate(SequenceEvalNode* node, SequenceTrack* track, float head, float length,
                       bool reevaluated = true);
};

// Second phase (with the node's world matrix): they act on what the instance owns.
struct SequenceInstanceTrack {
  static void Evaluate(CLayerSequenceElement* element, const Sequence* sequence, SequenceInstance* instance,
                       SequenceEvalNode* node, const Matrix* world, SequenceTrack* track, float head);
};
struct SequenceParticleTrack {
  static void Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                       const Matrix* world, SequenceTrack* track, float head);
};

// ---- Messages and moments ----

// Sends the queued sequence messages, then runs the queued moments (the end of each room update).
void Sequence_DispatchMessages();
void Sequence_DispatchMoments();
// Empties the sequence-message and moment lists (the start of each room update).
void Sequence_ClearPendingLists();
// Sends the queued sprite messages ("sprite event"), then empties their list.
void Sequence_DispatchSpriteMessages();
void Sequence_ClearSpriteMessages();
// Entries queued on the three lists (sequence messages, moments, sprite messages).
int32_t Sequence_PendingMessageCount();
int32_t Sequence_PendingMomentCount();
int32_t Sequence_PendingSpriteMessageCount();
