/*
 * Builds, links and tears down the tracks of a sequence, from the table that ties a track type to
 * its script class to the audio and curve data some kinds hold. A new track takes an id and enters
 * a global table; a link flag names its target by that id and caches the pointer until the target
 * leaves the table. Siblings form a doubly linked list owned by a parent track or by the sequence,
 * and relinking reports new references through write barriers. Sequence_CollectorOwnsObjects
 * decides who frees: the collector, or the destructors and replace methods here.
 */
#include "sequence/SequenceTrack.h"

#include <algorithm>
#include <cstring>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "foundation/memory/MemoryManager.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "vm/VM_Error.h"

// Maps trackId to the live track; links are resolved through it, and LeaveTrackTable scans it for
// links that point at a departing track.
IntHashMap<SequenceTrack*> g_TracksById;
int32_t g_TrackIdCounter = 0;

namespace {

// One row ties a track type to its name in the data and to the class and prototype scripts see;
// several types share the plain SequenceTrack class.
struct TrackKind {
  int32_t type;
  const char* model;      // after the two-character prefix
  const char* className;  // the prototype's name is this with "Prototype" appended, but for colour
  const char* prototypeName;
};

// In the order model names are compared: the first equal name wins.
constexpr TrackKind kKinds[] = {
    {eSTT_Real, "RealTrack", "SequenceRealTrack", "SequenceRealTrackPrototype"},
    {eSTT_Graphic, "GraphicTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Instance, "InstanceTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Particle, "ParticleTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Colour, "ColourTrack", "SequenceColourTrack", "SequenceColourPrototype"},
    {eSTT_SpriteFrames, "SpriteFramesTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Sequence, "SequenceTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Audio, "AudioTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Text, "TextTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Group, "GroupTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_ClipMask, "ClipMaskTrack", "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype"},
    {eSTT_ClipMaskMask, "ClipMask_Mask", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_ClipMaskSubject, "ClipMask_Subject", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_String, "StringTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_Bool, "BoolTrack", "SequenceTrack", "SequenceTrackPrototype"},
    {eSTT_AudioEffect, "AudioEffectTrack", "SequenceAudioEffectTrack", "SequenceAudioEffectTrackPrototype"},
};

// Null means the type has no row, which Create treats as an unknown type.
const TrackKind* KindOf(int32_t type) {
  for (const TrackKind& k : kKinds)
    if (k.type == type) return &k;
  return nullptr;
}

// One prototype per class name, made once per run.
CObjectBase** PrototypeHolder(const char* className) {
  static CObjectBase* s_Track = nullptr;
  static CObjectBase* s_Real = nullptr;
  static CObjectBase* s_Colour = nullptr;
  static CObjectBase* s_ClipMask = nullptr;
  static CObjectBase* s_AudioEffect = nullptr;
  // Names not tested here share the plain track's prototype, so a new class name in kKinds needs
  // its own holder and its own test.
  if (!strcmp(className, "SequenceRealTrack")) return &s_Real;
  if (!strcmp(className, "SequenceColourTrack")) return &s_Colour;
  if (!strcmp(className, "SequenceClipMaskTrack")) return &s_ClipMask;
  if (!strcmp(className, "SequenceAudioEffectTrack")) return &s_AudioEffect;
  return &s_Track;
}

}  // namespace

// The constructor makes a keyframe store for just these types, so for group and clip mask tracks
// m_pKeyframeStore starts out null.
bool SequenceTrack_HasKeyframes(int32_t type) {
  switch (type) {
    case eSTT_Graphic: case eSTT_Audio: case eSTT_Real: case eSTT_Colour: case eSTT_Bool: case eSTT_String:
    case eSTT_Sequence: case eSTT_SpriteFrames: case eSTT_Instance: case eSTT_Text: case eSTT_Particle:
    case eSTT_AudioEffect:
      return true;
    default: return false;
  }
}

int32_t SequenceTrack_TypeFromModelName(const char* model) {
  // The length test makes model + 2 a valid position: a one-character name gives -1, and a
  // two-character one compares as an empty text and matches nothing.
  if (!model || strnlen(model, 2) < 2) return -1;
  for (const TrackKind& k : kKinds)
    if (!strcmp(model + 2, k.model)) return k.type;
  return -1;
}

// ---- Construction and destruction ----

SequenceTrack* SequenceTrack::Create(int32_t type) {
  switch (type) {
    case eSTT_SpriteFrames: return new SequenceSpriteFramesTrack();
    case eSTT_Audio: return new SequenceAudioTrack();
    case eSTT_Real: return new SequenceRealTrack();
    case eSTT_Colour: return new SequenceColourTrack();
    case eSTT_AudioEffect: return new SequenceAudioEffectTrack();
    // Listed types without a class of their own get a plain track; an unlisted type gives null,
    // which the caller has to handle.
    default: return KindOf(type) ? new SequenceTrack(type) : nullptr;
  }
}

SequenceTrack::SequenceTrack(int32_t trackType) : type(trackType), trackId(g_TrackIdCounter++) {
  m_Kind = OBJECT_KIND_SEQUENCE_TRACK;
  // From here on a link that names this id can find the track.
  g_TracksById.Insert(trackId, this);
  if (SequenceTrack_HasKeyframes(type)) {
    m_pKeyframeStore = new SequenceKeyframeStore(type);
    GC_WriteBarrier(this, m_pKeyframeStore);
    SequenceKeyframeStore_AddKeyframesMember(m_pKeyframeStore);
  }
  const TrackKind* kind = KindOf(type);
  // A type without a row still gets a working script class, that of a plain track.
  const char* className = kind ? kind->className : "SequenceTrack";
  int rows = 0;
  const ClassMember* table = SequenceTrack_Properties(className, &rows);
  CObjectBase::InitClass(this, PrototypeHolder(className), className,
                         kind ? kind->prototypeName : "SequenceTrackPrototype", table, rows);
}

SequenceTrack::~SequenceTrack() {
  // If ReleaseExtraRefs has already run, these two calls do nothing: the curve list is empty and
  // m_LeftTables is set.
  ReleaseOwnedCurves();
  LeaveTrackTable();
  KV_FREE(name);
  if (m_pTrackFlags) {
    for (auto& e : *m_pTrackFlags) delete e.value;
    delete m_pTrackFlags;
  }
  // With the collector on, the store and the sub-tracks are collected as objects in their own
  // right, and deleting them here would free them twice.
  if (!Sequence_CollectorOwnsObjects()) {
    delete m_pKeyframeStore;
    for (SequenceTrack* t = m_pFirstChild; t;) {
      // The next link is read before the delete. A child's destructor does not detach it, so the
      // list stays walkable while it is taken down.
      SequenceTrack* next = t->m_pNext;
      delete t;
      t = next;
    }
  }
  m_pKeyframeStore = nullptr;
  m_pFirstChild = m_pLastChild = nullptr;
}

void SequenceTrack::FreeContents(bool keepSmallMap) { CObjectBase::FreeContents(keepSmallMap); }

// Runs on the main thread before the collector frees the track, also when the freeing itself
// happens on the collector's thread: the global tables are left here.
void SequenceTrack::ReleaseExtraRefs() {
  ReleaseOwnedCurves();
  LeaveTrackTable();
  CObjectBase::ReleaseExtraRefs();
}

void SequenceTrack::ReleaseOwnedCurves() {
  for (AnimationCurve* c : m_OwnedCurves) {
    if (!c) continue;
    bool found = false;
    for (AnimationCurve*& slot : g_AnimCurves.items)
      if (slot == c) {
        // The slot is emptied rather than erased, so the other curves keep their positions in the
        // table.
        slot = nullptr;
        --g_AnimCurves.count;
        found = true;
        break;
      }
    if (!found) continue;  // not ours to free
    c->assetIndex = -1;
    // Under the collector the curve just stops being a root and can live on while something else
    // marks it; otherwise it is freed at once.
    if (Sequence_CollectorOwnsObjects())
      GC_RemoveRoot(c);
    else
      delete c;
  }
  // Clearing the list keeps a second call from releasing the same curves again.
  m_OwnedCurves.clear();
}

void SequenceTrack::LeaveTrackTable() {
  if (m_LeftTables) return;
  m_LeftTables = true;
  // The entry is removed only while it still points to this track, so another track registered
  // under the same id is not thrown out.
  if (SequenceTrack** entry = g_TracksById.Find(trackId); entry && *entry == this) g_TracksById.Remove(trackId);
  // Links resolved to this track would dangle: they look the id up again (and find nothing).
  if (m_IsLinkTarget)
    for (auto& e : g_TracksById)
      if (SequenceTrackFlag* f = e.value->FindFlag(eSTF_Link)) {
        auto* link = static_cast<SequenceTrackLink*>(f);
        if (link->resolvedTrack == this) link->resolvedTrack = nullptr;
      }
}

bool SequenceTrack::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // A false from the base ends the marking here, and the audio and audio effect tracks stop on
  // this method's answer in the same way.
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  for (AnimationCurve* c : m_OwnedCurves) Sequence_Mark(c, this);
  Sequence_Mark(m_pParent, this);
  Sequence_Mark(m_pSequence, this);
  for (SequenceTrack* t = m_pFirstChild; t; t = t->m_pNext) Sequence_Mark(t, this);
  // Later siblings are marked as well as children, so the rest of the list is kept even when it is
  // reached from a track in its middle.
  for (SequenceTrack* t = m_pNext; t; t = t->m_pNext) Sequence_Mark(t, this);
  // The chain as far as it is resolved: a mark pass looks nothing up and changes nothing.
  Sequence_Mark(FinalTrack(&SequenceTrack::ResolvedLink)->m_pKeyframeStore, this);
  // A linked track still reads its own store (the sprite-frames lookup, the curve point lists),
  // so that store is kept too, not only the one at the end of the chain.
  Sequence_Mark(m_pKeyframeStore, this);
  // The cached target is a plain pointer, so it has to be marked for as long as this link holds
  // it.
  if (SequenceTrackFlag* f = FindFlag(eSTF_Link)) Sequence_Mark(static_cast<SequenceTrackLink*>(f)->resolvedTrack, this);
  return true;
}

// ---- Links ----

SequenceTrack* SequenceTrack::GetLinkedTrack() {
  SequenceTrackFlag* f = FindFlag(eSTF_Link);
  if (!f) return nullptr;
  auto* link = static_cast<SequenceTrackLink*>(f);
  if (link->resolvedTrack) return link->resolvedTrack;
  SequenceTrack** found = g_TracksById.Find(link->linkedTrackId);
  // A failed lookup is not remembered, so a link read before its target exists can still resolve
  // on a later call.
  if (!found) return nullptr;
  // The pointer is cached and the target is told it has links to it. Without that mark
  // LeaveTrackTable would skip its scan and this pointer would dangle.
  link->resolvedTrack = *found;
  (*found)->m_IsLinkTarget = true;
  GC_WriteBarrier(this, *found);
  return *found;
}

// Reads just the cached pointer, with no lookup and no change, which is what Mark needs;
// GetLinkedTrack is the variant that resolves.
SequenceTrack* SequenceTrack::ResolvedLink() {
  SequenceTrackFlag* f = FindFlag(eSTF_Link);
  return f ? static_cast<SequenceTrackLink*>(f)->resolvedTrack : nullptr;
}

// The step is a parameter, so one walk serves both the resolving and the read-only lookup. The
// result is never null: without a link it is the track itself. For A to B to C the first round
// moves fast to C, and the next finds no link there and returns C.
SequenceTrack* SequenceTrack::FinalTrack(SequenceTrack* (SequenceTrack::*next)()) {
  // Floyd's walk: no allocation, and on a chain that loops it stops at the loop's first track,
  // the first one the walk meets twice.
  SequenceTrack* slow = this;
  SequenceTrack* fast = this;
  for (;;) {
    SequenceTrack* one = (fast->*next)();
    if (!one) return fast;
    SequenceTrack* two = (one->*next)();
    if (!two) return one;
    fast = two;
    slow = (slow->*next)();
    if (slow == fast) break;
  }
  // Restarting one walker from the beginning and moving both one step at a time makes them meet
  // where the loop starts. For A, B, C and back to B, the walkers above meet at C; then slow goes
  // from A to B while fast goes from C to B, and B is returned.
  for (slow = this; slow != fast;) {
    slow = (slow->*next)();
    fast = (fast->*next)();
  }
  return slow;
}

// ---- Tree and flags ----

void SequenceTrack::Detach() {
  // These point at the owner's list ends, whether the owner is a track or a sequence, so the
  // unlinking below is written once.
  SequenceTrack** first = nullptr;
  SequenceTrack** last = nullptr;
  SequenceObjectBase* owner = nullptr;
  if (m_pParent) first = &m_pParent->m_pFirstChild, last = &m_pParent->m_pLastChild, owner = m_pParent;
  else if (m_pSequence) first = &m_pSequence->m_pFirstTrack, last = &m_pSequence->m_pLastTrack, owner = m_pSequence;
  // The owner's first pointer moves on only if it is this track; a track that is not in the
  // owner's list leaves that end alone.
  if (m_pPrev) m_pPrev->m_pNext = m_pNext;
  else if (first && *first == this) *first = m_pNext;
  if (m_pNext) m_pNext->m_pPrev = m_pPrev;
  else if (last && *last == this) *last = m_pPrev;
  // Unlinking creates new references, between the two neighbours or from the owner to its new end,
  // and each is reported to the collector.
  if (m_pPrev && m_pNext) GC_WriteBarrier(m_pPrev, m_pNext), GC_WriteBarrier(m_pNext, m_pPrev);
  else if (owner && m_pNext) GC_WriteBarrier(owner, m_pNext);
  else if (owner && m_pPrev) GC_WriteBarrier(owner, m_pPrev);
  if (owner) owner->Touch();
  // With all four links cleared, a second Detach changes nothing.
  m_pPrev = m_pNext = m_pParent = nullptr;
  m_pSequence = nullptr;
}

bool SequenceTrack::IsSelfOrParentOf(const SequenceTrack* t) const {
  // The walk goes up from t, so t itself counts and a null t gives false. ReadTrackList uses this
  // to keep a track from going under itself.
  for (; t; t = t->m_pParent)
    if (t == this) return true;
  return false;
}

// Puts the child at the front of the list. Its old links are overwritten, so a child that sits in
// another list must be detached first.
void SequenceTrack::AddSubTrack(SequenceTrack* child) {
  child->m_pParent = this;
  child->m_pSequence = nullptr;
  child->m_pPrev = nullptr;
  child->m_pNext = m_pFirstChild;
  if (m_pFirstChild) {
    m_pFirstChild->m_pPrev = child;
    GC_WriteBarrier(m_pFirstChild, child);
    GC_WriteBarrier(child, m_pFirstChild);
  } else {
    m_pLastChild = child;
  }
  m_pFirstChild = child;
  GC_WriteBarrier(this, child);
  GC_WriteBarrier(child, this);
}

// Takes ownership of the record, which is deleted when another of its kind replaces it or when the
// track is destroyed. There is at most one record per kind.
void SequenceTrack::SetFlag(SequenceTrackFlag* record) {
  if (!m_pTrackFlags) m_pTrackFlags = new IntHashMap<SequenceTrackFlag*>(8);
  if (SequenceTrackFlag** old = m_pTrackFlags->Find(record->kind)) {
    delete *old;
    *old = record;
    return;
  }
  m_pTrackFlags->Insert(record->kind, record);
}

void SequenceTrack::SetSwitch(int32_t kind, bool on) {
  if (!on) {
    if (m_pTrackFlags)
      if (SequenceTrackFlag** f = m_pTrackFlags->Find(kind)) {
        delete *f;
        m_pTrackFlags->Remove(kind);
      }
    return;
  }
  // A record already set for this kind stays as it is, so switching on twice keeps whatever data
  // it carries.
  if (!FindFlag(kind)) SetFlag(new SequenceTrackFlag(kind));
}

// The subtype is worked out from the name and stored, so this must run again after the name
// changes.
void SequenceTrack::UpdateSubType() { subType = SequenceTrack_ParameterFromName(name); }

SequenceTrack* SequenceTrack::FirstSubTrackOfType(int32_t t) const {
  for (SequenceTrack* c = m_pFirstChild; c; c = c->m_pNext)
    if (c->type == t) return c;
  return nullptr;
}

void SequenceTrack::ReplaceSubTracks(const std::vector<SequenceTrack*>& tracks) {
  // The old list is unlinked whole first, so a track it kept is linked once, from nothing.
  const bool owned = !Sequence_CollectorOwnsObjects();
  for (SequenceTrack* t = m_pFirstChild; t;) {
    // The next link has to be read first, because the lines below clear it and may delete the
    // track.
    SequenceTrack* next = t->m_pNext;
    t->m_pPrev = t->m_pNext = t->m_pParent = nullptr;
    // Without the collector a track missing from the new list has no owner left, so it is deleted;
    // one that stays is linked again below.
    if (owned && std::find(tracks.begin(), tracks.end(), t) == tracks.end()) delete t;
    t = next;
  }
  m_pFirstChild = m_pLastChild = nullptr;
  // A track another list holds leaves it before it joins this one.
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    if (*it) {
      (*it)->Detach();
      // AddSubTrack inserts at the front, so the array is walked backwards: for A, B, C it adds C,
      // then B, then A, and the list reads A, B, C.
      AddSubTrack(*it);
    }
  Touch();
}

void SequenceTrack::SwapSubTrackOfType(SequenceTrack* track) {
  // The new track takes over the exact place of the first one of its type, or goes to the front if
  // there is none. It must not be in a list, since its links are overwritten; the old track comes
  // out unlinked but not freed.
  SequenceTrack* old = FirstSubTrackOfType(track->type);
  if (!old) {
    AddSubTrack(track);
    return;
  }
  track->m_pPrev = old->m_pPrev;
  track->m_pNext = old->m_pNext;
  (old->m_pPrev ? old->m_pPrev->m_pNext : m_pFirstChild) = track;
  (old->m_pNext ? old->m_pNext->m_pPrev : m_pLastChild) = track;
  old->m_pPrev = old->m_pNext = nullptr;
  old->m_pParent = nullptr;
  track->m_pParent = this;
  GC_WriteBarrier(this, track);
  if (track->m_pPrev) GC_WriteBarrier(track, track->m_pPrev);
  if (track->m_pNext) GC_WriteBarrier(track, track->m_pNext);
}

SequenceTrackFlag* SequenceTrack::FindFlag(int32_t kind) const {
  if (!m_pTrackFlags) return nullptr;
  SequenceTrackFlag** f = m_pTrackFlags->Find(kind);
  return f ? *f : nullptr;
}

void SequenceTrack::AddOwnedCurve(AnimationCurve* curve) {
  m_OwnedCurves.push_back(curve);
  GC_WriteBarrier(this, curve);
}

// ---- Sprite frames ----

float SequenceTrack::FindKeyframeAtTime(float t) const {
  const SequenceKeyframeStore* store = m_pKeyframeStore;
  const int32_t n = store ? store->GetCount() : 0;
  if (n == 0) return -1;
  // The span includes its start but not its end: a key at frame 10 whose span ends at 20 holds
  // 19.5 but not 20.
  auto holds = [&](int32_t k) { return store->Get(k)->frame <= t && t < store->SpanEnd(k); };
  // A binary search over keyframes in rising frame order, where a and b close in until the middle
  // falls on a. With keys at 0, 10, 20 and 30 and t = 12, m = 2 lies too late, b becomes 2, and m
  // = 1 holds.
  int32_t a = 0, b = n, m = n / 2, k = -1;
  while (n > 1 && m != a) {
    if (holds(m)) {
      k = m;
      break;
    }
    if (store->Get(m)->frame > t)
      b = m;
    else
      a = m;
    m = (a + b) / 2;
  }
  if (k < 0) {
    // The loop can end without testing index 0, and a single keyframe skips it altogether, so a is
    // tested here. A time before the first key or in a gap between spans gives -1.
    if (!holds(a)) return -1;
    k = a;
  }
  const SequenceKeyframe* key = store->Get(k);
  auto image = [](const SequenceKeyframe* f) -> const SequenceSpriteFramesKeyframeData* {
    SequenceKeyframeData* d = f->channels->First();
    return d && d->payloadType == SEQ_PAYLOAD_SPRITE_FRAMES ? static_cast<const SequenceSpriteFramesKeyframeData*>(d)
                                                            : nullptr;
  };
  const SequenceSpriteFramesKeyframeData* p = image(key);
  const SequenceKeyframe* nextKey = k + 1 < n ? store->Get(k + 1) : nullptr;
  const SequenceSpriteFramesKeyframeData* q = nextKey ? image(nextKey) : nullptr;
  // Between two images the index is interpolated: from image 2 at frame 10 to image 4 at frame 20,
  // t = 15 gives 3.
  if (p && q)
    return float(p->imageIndex) +
           (t - key->frame) / (nextKey->frame - key->frame) * (float(q->imageIndex) - float(p->imageIndex));
  if (p) {
    // With no next image the index rises by up to one over the key's own length: image 5, length
    // 10, half way through gives 5.5. A length too small to change the frame number counts as 1,
    // which avoids a division by zero.
    const float span = key->frame + key->length == key->frame ? 1.0f : key->length;
    return float(p->imageIndex) + (t - key->frame) / span;
  }
  // If just the next key has an image, that one is shown early; with neither the answer is -1.
  return q ? float(q->imageIndex) : -1.0f;
}

// ---- Audio tracks ----

SequenceAudioTrack::~SequenceAudioTrack() { Sequence_DropOwned(bus); }

bool SequenceAudioTrack::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceTrack::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(bus, this);
  return true;
}

// The bus is made on first use. A failed creation leaves it null, so callers must test the result,
// and the next call tries again.
AudioBus* SequenceAudioTrack::EnsureBus() {
  if (!bus) {
    bus = static_cast<AudioBus*>(Audio_BusCreate());
    if (bus) GC_WriteBarrier(this, bus);
  }
  return bus;
}

void SequenceAudioTrack::PushEffect(AudioEffectStruct* effect) {
  // Without running audio there is no bus to hold the effect: nothing is placed.
  AudioBus* b = EnsureBus();
  if (!b) return;
  // Slots fill from the highest down, the same order AssignEffects uses.
  for (int32_t slot = kSequenceAudioEffectSlots - 1; slot >= 0; --slot)
    if (!b->GetEffect(slot)) {
      b->SetEffect(slot, effect);
      return;
    }
  RaiseError("Failed to push effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
             kSequenceAudioEffectSlots);
}

void SequenceAudioTrack::AssignEffects() {
  // Places the effects of all sub-tracks afresh: the first effect track in the list takes the
  // highest slot and the others follow downwards.
  int32_t slot = kSequenceAudioEffectSlots - 1;
  for (SequenceTrack* t = FirstSubTrack(); t; t = t->Next()) {
    if (t->type != eSTT_AudioEffect) continue;
    AudioEffectStruct* effect = static_cast<SequenceAudioEffectTrack*>(t)->effect;
    // An effect track that has no effect yet takes up no slot.
    if (!effect) continue;
    AudioBus* b = EnsureBus();
    if (!b) return;
    if (slot < 0) {
      RaiseError("Failed to assign effect to bus. Audio tracks cannot hold more than %d audio effect tracks\n",
                 kSequenceAudioEffectSlots);
      return;
    }
    // A slot that already holds the right effect is not set again.
    if (b->GetEffect(slot) != effect) b->SetEffect(slot, effect);
    --slot;
  }
  // Slots left over from an earlier, longer list are cleared. This tests bus rather than calling
  // EnsureBus, so a track without effects does not create one.
  if (bus)
    for (; slot >= 0; --slot)
      if (bus->GetEffect(slot)) bus->SetEffect(slot, nullptr);
}

// ---- Curve tracks ----

SequenceCurveTrack::~SequenceCurveTrack() {
  // The point lists are raw buffers, which the container would not free by itself.
  for (float* points : channelPoints) KV_FREE(points);
}

SequenceAudioEffectTrack::~SequenceAudioEffectTrack() { Sequence_DropOwned(effect); }

bool SequenceAudioEffectTrack::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceTrack::Mark(markBitmap, bitmapBits)) return false;
  // The effect is kept alive from here whether or not AssignEffects has placed it on a bus.
  Sequence_Mark(effect, this);
  return true;
}
