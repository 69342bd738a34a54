/*
 * Holds the sequence objects and the table that numbers them. A slot's position is the sequence's
 * index, so slots are emptied and refilled but never shifted. Ownership has two modes, decided by
 * Sequence_CollectorOwnsObjects: with the collector on, the table only roots its sequences and
 * Mark keeps what hangs below them; with it off, deleting a sequence deletes its stores and
 * tracks. Sequence_Prepare later turns the function numbers and names in the loaded sequences into
 * callable methods, and Sequence_Shutdown empties everything and restarts the track numbering.
 */
#include "sequence/Sequence.h"

#include <algorithm>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "sequence/AnimCurve.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceReader.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Function.h"
#include "vm/VM_Services.h"

// Slots can be null. s_SequenceCount counts the filled ones, not the size, and s_LoadedCount
// bounds how many leading slots Sequence_Prepare visits.
std::vector<Sequence*> SequenceManager::s_Sequences;
int32_t SequenceManager::s_SequenceCount = 0;
int32_t SequenceManager::s_LoadedCount = 0;

namespace {

// The position is the event kind, so kind 3 is event_step; the order must match the keys of
// eventFunctions.
constexpr const char* kEventMembers[] = {"event_create",     "event_destroy",    "event_clean_up",
                                         "event_step",       "event_step_begin", "event_step_end",
                                         "event_async_system"};

void DestroyTableSequence(Sequence* s) {
  if (Sequence_CollectorOwnsObjects())
    GC_RemoveRoot(s);
  else
    delete s;
}

// An unbound method of a function, as the built-in "method" makes it with an undefined first
// argument; undefined when the function index names nothing callable.
void MakeUnboundMethod(RValue* out, int32_t function) {
  RValue args[2] = {{{.v64 = 0}, 0, VALUE_UNDEFINED}, {{.val = double(function)}, 0, VALUE_REAL}};
  RValue_SetUndefined(out);
  if (g_pfnMethodBuiltin) g_pfnMethodBuiltin(*out, nullptr, nullptr, 2, args);
}

}  // namespace

const char* Sequence_EventMemberName(int32_t kind) { return kind >= 0 && kind <= 6 ? kEventMembers[kind] : nullptr; }

// ---- Sequence ----

Sequence::Sequence()
    : messageEventKeyframes(new SequenceKeyframeStore(SEQ_PAYLOAD_MESSAGE_EVENT)),
      momentKeyframes(new SequenceKeyframeStore(SEQ_PAYLOAD_MOMENT)) {
  m_Kind = OBJECT_KIND_SEQUENCE;
  GC_WriteBarrier(this, messageEventKeyframes);
  GC_WriteBarrier(this, momentKeyframes);
  SequenceKeyframeStore_AddKeyframesMember(messageEventKeyframes);
  SequenceKeyframeStore_AddKeyframesMember(momentKeyframes);
  static CObjectBase* s_Prototype = nullptr;
  static int s_RowCount = 0;
  static const ClassMember* s_Rows = Sequence_Properties(&s_RowCount);
  CObjectBase::InitClass(this, &s_Prototype, "Sequence", "SequencePrototype", s_Rows, s_RowCount);
  // Each event variable starts as -1 and so exists even when no function is bound;
  // Sequence_Prepare overwrites those that have one.
  for (const char* member : kEventMembers) AddReal(member, -1, 0);
  AddReal("event_broadcast_message", -1, 0);
}

Sequence::~Sequence() {
  KV_FREE(name);
  // The name is plain memory and goes in both modes. Under the collector the stores and tracks are
  // objects it frees itself, so deleting them here would free them twice.
  if (Sequence_CollectorOwnsObjects()) return;
  delete messageEventKeyframes;
  delete momentKeyframes;
  for (SequenceTrack* t = m_pFirstTrack; t;) {
    SequenceTrack* next = t->m_pNext;
    delete t;
    t = next;
  }
}

bool Sequence::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(messageEventKeyframes, this);
  Sequence_Mark(momentKeyframes, this);
  for (SequenceTrack* t = m_pFirstTrack; t; t = t->m_pNext) Sequence_Mark(t, this);
  return true;
}

// The old links are overwritten unread, so a track still in another list has to be detached first,
// as ReplaceTracks does.
void Sequence::AddTrack(SequenceTrack* track) {
  track->m_pParent = nullptr;
  track->m_pSequence = this;
  track->m_pPrev = nullptr;
  track->m_pNext = m_pFirstTrack;
  // The old and the new head now point at each other, so both directions get a write barrier. In
  // an empty list the track is also the last one.
  if (m_pFirstTrack) {
    m_pFirstTrack->m_pPrev = track;
    GC_WriteBarrier(m_pFirstTrack, track);
    GC_WriteBarrier(track, m_pFirstTrack);
  } else {
    m_pLastTrack = track;
  }
  m_pFirstTrack = track;
  GC_WriteBarrier(this, track);
  GC_WriteBarrier(track, this);
}

void Sequence::ReplaceTracks(const std::vector<SequenceTrack*>& tracks) {
  // The old list is unlinked whole first, so a track it kept is linked once, from nothing.
  const bool owned = !Sequence_CollectorOwnsObjects();
  for (SequenceTrack* t = m_pFirstTrack; t;) {
    SequenceTrack* next = t->m_pNext;
    t->m_pPrev = t->m_pNext = nullptr;
    t->m_pSequence = nullptr;
    // With the collector off, a track missing from the new list has to be deleted here; with it
    // on, unlinking is enough.
    if (owned && std::find(tracks.begin(), tracks.end(), t) == tracks.end()) delete t;
    t = next;
  }
  m_pFirstTrack = m_pLastTrack = nullptr;
  // A track another list holds leaves it before it joins this one.
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    if (*it) {
      (*it)->Detach();
      // AddTrack puts a track at the front, hence the reverse walk: for A, B, C it adds C, then B,
      // then A, and the list reads A, B, C.
      AddTrack(*it);
    }
  Touch();
}

std::vector<int32_t> Sequence::CollectObjectIndices() const {
  std::vector<int32_t> objects;
  // A sequence reached again (it nests itself, directly or through others) is not walked again:
  // everything it places is already in the list.
  std::vector<const Sequence*> walked{this};
  // Depth first: a track's keyframes, then its sub-tracks, then its next sibling. The lambda takes
  // itself as a parameter because it cannot name itself inside its own body.
  auto walk = [&](auto& self, const SequenceTrack* t) -> void {
    for (; t; t = t->Next()) {
      const SequenceKeyframeStore* store = t->OwnKeyframeStore();
      if ((t->type == eSTT_Sequence || t->type == eSTT_Instance) && store)
        for (int32_t k = 0; k < store->GetCount(); ++k)
          store->Get(k)->channels->ForEach([&](int32_t, SequenceKeyframeData* d) {
            if (!d) return;
            if (t->type == eSTT_Sequence && d->payloadType == SEQ_PAYLOAD_SEQUENCE) {
              const Sequence* nested = SequenceManager::GetSequence(static_cast<SequenceSequenceKeyframeData*>(d)->sequence);
              if (nested && std::find(walked.begin(), walked.end(), nested) == walked.end()) {
                // Entered before the descent, so a nested sequence that leads back here is found
                // in the list and not walked again.
                walked.push_back(nested);
                self(self, nested->FirstTrack());
              }
            } else if (t->type == eSTT_Instance && d->payloadType == SEQ_PAYLOAD_INSTANCE) {
              const int32_t o = static_cast<SequenceInstanceKeyframeData*>(d)->objectIndex;
              if (o != -1 && std::find(objects.begin(), objects.end(), o) == objects.end()) objects.push_back(o);
            }
          });
      self(self, t->FirstSubTrack());
    }
  };
  walk(walk, m_pFirstTrack);
  return objects;
}

// As the sprite's nine-slice: a root while the collector runs with its root set, else owned.
void Sequence_Keep(Sequence* sequence) {
  if (sequence && Sequence_CollectorOwnsObjects() && g_pRootObjectContainer) GC_AddRoot(sequence);
}

void Sequence_Release(Sequence* sequence) {
  if (!sequence) return;
  // The same test as in Sequence_Keep, so a root is removed only in the mode that added one. That
  // mode must not change between the two calls.
  if (Sequence_CollectorOwnsObjects() && g_pRootObjectContainer)
    GC_RemoveRoot(sequence);
  else
    delete sequence;
}

// ---- The sequence table ----

Sequence* SequenceManager::GetSequence(int32_t index) {
  // Null for a negative index, an index past the end and an emptied slot alike, so callers need a
  // single test.
  return index >= 0 && index < int32_t(s_Sequences.size()) ? s_Sequences[size_t(index)] : nullptr;
}

Sequence* SequenceManager::CreateSequence() {
  auto* s = new Sequence();
  // Grows only when every slot is filled: 0, 1, 2, 4, 8 and so on. Afterwards at least one slot is
  // null, which the loop below relies on.
  if (s_SequenceCount == int32_t(s_Sequences.size()))
    s_Sequences.resize(s_SequenceCount == 0 ? 1 : size_t(s_SequenceCount) * 2, nullptr);
  // The lowest free slot wins, so an index given up by DestroySequence can come back for a
  // different sequence.
  for (size_t i = 0; i < s_Sequences.size(); ++i)
    if (!s_Sequences[i]) {
      s_Sequences[i] = s;
      s->index = int32_t(i);
      ++s_SequenceCount;
      if (Sequence_CollectorOwnsObjects()) GC_AddRoot(s);
      return s;
    }
  Sequence_DropOwned(s);
  return nullptr;
}

// A sequence found in no slot is left alone, neither unrooted nor deleted. The table keeps its
// size, so the other indices stay valid.
void SequenceManager::DestroySequence(Sequence* sequence) {
  if (!sequence) return;
  for (Sequence*& slot : s_Sequences)
    if (slot == sequence) {
      slot = nullptr;
      --s_SequenceCount;
      DestroyTableSequence(sequence);
      return;
    }
}

bool SequenceManager::ContainsSequence(const CObjectBase* object) {
  return object && std::find(s_Sequences.begin(), s_Sequences.end(), object) != s_Sequences.end();
}

Sequence* SequenceManager::FindSequenceByName(const char* name) {
  if (!name) return nullptr;
  // With duplicate names the lowest index wins; the comparison is case-sensitive.
  for (Sequence* s : s_Sequences)
    if (s && s->name && !strcmp(s->name, name)) return s;
  return nullptr;
}

void SequenceManager::Clear() {
  for (Sequence*& s : s_Sequences)
    if (s) {
      Sequence* gone = s;
      s = nullptr;
      DestroyTableSequence(gone);
    }
  s_Sequences.clear();
  s_Sequences.shrink_to_fit();
  s_SequenceCount = 0;
  s_LoadedCount = 0;
}

bool Sequence_Exists(int32_t index) { return SequenceManager::GetSequence(index) != nullptr; }

const char* Sequence_GetName(int32_t index) {
  const Sequence* s = SequenceManager::GetSequence(index);
  return s ? s->name : nullptr;
}

int32_t Sequence_Find(const char* name) {
  const Sequence* s = SequenceManager::FindSequenceByName(name);
  return s ? s->index : -1;
}

void Sequence_GetIndices(std::vector<int32_t>& out) {
  // Appends without emptying the vector first. The indices rise, with gaps where slots are null.
  for (size_t i = 0; i < SequenceManager::s_Sequences.size(); ++i)
    if (SequenceManager::s_Sequences[i]) out.push_back(int32_t(i));
}

// ---- Game preparation and shutdown ----

bool Sequence_Prepare() {
  const int32_t loaded = std::min<int32_t>(SequenceManager::s_LoadedCount, SequenceManager::SequenceTableSize());
  for (int32_t i = 0; i < loaded; ++i) {
    Sequence* s = SequenceManager::s_Sequences[size_t(i)];
    if (!s) continue;
    for (auto& e : s->eventFunctions) {
      const char* member = Sequence_EventMemberName(e.key);
      if (!member) continue;
      RValue method{};
      MakeUnboundMethod(&method, e.value);
      // If no method came back, the member keeps the -1 it got in the constructor.
      if (method.kind == VALUE_OBJECT && method.pObj) s->AddRValue(member, &method, 0);
      RValue_SetUndefined(&method);
    }
    SequenceKeyframeStore* moments = s->momentKeyframes;
    for (int32_t k = 0; k < moments->GetCount(); ++k) {
      // A moment keyframe without a channel has nothing to call: it is passed over.
      SequenceKeyframeData* d = moments->Get(k)->channels->First();
      if (!d || d->payloadType != SEQ_PAYLOAD_MOMENT) continue;
      auto* moment = static_cast<SequenceMomentKeyframeData*>(d);
      if (!moment->eventName) continue;
      int32_t function = -1;
      if (Function_Find(moment->eventName, &function)) {
        RValue method{};
        MakeUnboundMethod(&method, function);
        if (method.kind == VALUE_OBJECT && method.pObj) moment->AddRValue("event", &method, 0);
        RValue_SetUndefined(&method);
      }
      // The name is dropped whether or not a function was found. Nulling it makes a second call
      // skip this keyframe and leave its bound method as it is.
      KV_FREE(moment->eventName);
      moment->eventName = nullptr;
    }
  }
  return true;
}

void Sequence_Shutdown() {
  SequenceManager::ClearInstances();
  SequenceManager::Clear();
  AnimCurve_FreeAll();
  // A later run numbers its tracks from 0 again, as the data file's links expect; the entries of
  // tracks the collector has not freed yet must not answer its lookups.
  g_TracksById.Clear();
  g_TrackIdCounter = 0;
}
