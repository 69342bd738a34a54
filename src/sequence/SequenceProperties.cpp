// The script view of a sequence: its header fields, its message and moment keyframes and its
// top-level tracks, each a struct member backed by an accessor pair.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceProperty.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Property.h"

using namespace seqprop;

// Exposes a sequence to scripts as a table of getter and setter pairs that share one rule for the
// index argument: scalar members refuse an index, while list writes replace the whole list. Lists
// are gathered into a temporary vector and checked before the store or the sequence is touched, so
// a refused write leaves the old contents in place. The getters go the other way and build a new
// script array from a store or from a linked list of tracks. An enumerated value out of range is
// reported here on the console and the field keeps its old value, while a wrong list element
// raises a script error.
void seqprop::OutOfBounds(const char* property, const char* owner, const RValue* value) {
  KV_LOG("Trying to set %s property of %s to out-of-bounds value %f\n", property, owner, RValue_ToReal(value));
}

void seqprop::GetKeyframes(RValue* result, int32_t index, const SequenceKeyframeStore* store) {
  // The index is tested before the store, so an indexed read is an error even without a store, and
  // the result is then left as it came in.
  if (!Scalar(index)) return;
  if (!store) return Real(result, -1);
  NewArray(result, store->GetCount(), [&](int32_t i, RValue* item) { SetElement(item, store->Get(i)); });
}

void seqprop::GetKeyframesIndexed(RValue* result, int32_t index, const SequenceKeyframeStore* store) {
  // Here the missing store is tested first, so a read with any index gives -1 instead of an error.
  if (!store) return Real(result, -1);
  if (index == ARRAY_INDEX_NONE)
    return NewArray(result, store->GetCount(), [&](int32_t i, RValue* item) { SetElement(item, store->Get(i)); });
  // With 3 keyframes, indices 0 to 2 pass and 3 raises the error.
  if (index < 0 || index >= store->GetCount())
    return RaiseError("trying to access index %d from an array with %d elements", index, store->GetCount());
  Struct(result, store->Get(index));
}

void seqprop::SetKeyframes(const RValue* value, int32_t index, SequenceKeyframeStore* store) {
  if (index != ARRAY_INDEX_NONE) return RaiseError("Can't currently set an individual element of the keyframes property");
  // Reading a missing store gives -1, but a write has nowhere to go and is an error.
  if (!store) return RaiseError("Sequence data is corrupted");
  // A value that is not an array is ignored without an error, while an empty array goes on and
  // empties the store.
  if (RValue_Kind(value) != VALUE_ARRAY || !value->pArray) return;
  ArrayRef* a = value->pArray;
  std::vector<SequenceKeyframe*> next;
  for (int32_t i = 0; i < ArrayRef_Length(a); ++i) {
    // An array that has a length but no item storage ends in the same error as an element of the
    // wrong kind.
    const RValue* item = a->m_Items ? ArrayRef_Item(a, i) : nullptr;
    if (!item || !IsStructOfKind(item, OBJECT_KIND_KEYFRAME))
      return RaiseError("Invalid value found in keyframe array passed to keyframes property");
    next.push_back(static_cast<SequenceKeyframe*>(item->pObj));
  }
  store->ReplaceKeyframes(next);
}

void seqprop::GetTrackList(RValue* result, int32_t index, SequenceTrack* first) {
  // The list keeps no count, so it is walked once for the length and again for the elements.
  int32_t n = 0;
  for (SequenceTrack* t = first; t; t = t->Next()) ++n;
  if (index == ARRAY_INDEX_NONE) {
    SequenceTrack* t = first;
    // The fill ignores its position and steps along the list instead, which relies on NewArray
    // calling it once per element in rising order.
    NewArray(result, n, [&](int32_t, RValue* item) {
      SetElement(item, t);
      t = t->Next();
    });
    return;
  }
  if (index < 0 || index >= n) return RaiseError("trying to access index %d from an array with %d elements", index, n);
  SequenceTrack* t = first;
  // The range check above keeps this walk from running off the list: index 2 of 3 tracks takes two
  // steps and lands on the last one.
  for (int32_t i = 0; i < index; ++i) t = t->Next();
  Struct(result, t);
}

bool seqprop::ReadTrackList(const RValue* value, int32_t index, std::vector<SequenceTrack*>& out,
                            const SequenceTrack* parent) {
  if (index != ARRAY_INDEX_NONE) {
    RaiseError("Can't currently set an individual element of the tracks property");
    return false;
  }
  // A value that is not an array makes ReadList return false without an error; an empty array
  // returns true with an empty list.
  if (!ReadList(value, OBJECT_KIND_SEQUENCE_TRACK, "Invalid array passed to tracks property",
                "Entry %d in array passed to tracks property is not a track", out))
    return false;
  std::unordered_set<const SequenceTrack*> seen;
  seen.reserve(out.size());
  for (size_t k = 0; k < out.size(); ++k) {
    const SequenceTrack* t = out[k];
    if (!t) continue;
    // Tracks carry their own sibling links, so one track cannot stand at two places: for A, B, A
    // the error names entry 2.
    if (!seen.insert(t).second) {
      RaiseError("Entry %d in array passed to tracks property is already in the array", int32_t(k));
      return false;
    }
    // SetTracks passes no parent, so for the top-level list this test is skipped.
    if (parent && t->IsSelfOrParentOf(parent)) {
      RaiseError("Entry %d in array passed to tracks property is the track itself or one of its parents", int32_t(k));
      return false;
    }
  }
  return true;
}

namespace {

// The "keyframes" member of a store, bound to the store itself.
void StoreGetKeyframes(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  GetKeyframesIndexed(r, GetIndex(args), static_cast<SequenceKeyframeStore*>(self));
}
void StoreSetKeyframes(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  SetKeyframes(&args[0], SetIndex(args), static_cast<SequenceKeyframeStore*>(self));
}

}  // namespace

void SequenceKeyframeStore_AddKeyframesMember(SequenceKeyframeStore* store) {
  if (store) store->AddObject("keyframes", Property_Create(store, StoreGetKeyframes, StoreSetKeyframes), 0);
}

namespace {

// The cast is unchecked, so these accessors must be called with a Sequence as self.
Sequence* Self(CObjectBase* o) { return static_cast<Sequence*>(o); }

void GetName(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Text(r, Self(self)->name);
}
void SetName(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  // The new text is copied before the old one is freed, so the copy still reads live memory if the
  // argument points into the old name.
  char* text = Sequence_CopyText(QZGS(args, 0));
  KV_FREE(Self(self)->name);
  Self(self)->name = text;
}

// The field is a template argument, so each instance is a plain function with the accessor
// signature and can stand in the member table.
template <int32_t Sequence::*Field>
void GetInt(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Self(self)->*Field);
}
// Enumerated fields: a value past the last (compared without sign) is reported and not stored.
template <int32_t Sequence::*Field, uint32_t Last, const char* Name>
void SetEnum(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const int32_t v = RValue_ToInt32(&args[0]);
  // As an unsigned number -1 becomes 4294967295, so one comparison refuses negative values as well
  // as those past Last.
  if (uint32_t(v) > Last) return OutOfBounds(Name, "sequence", &args[0]);
  Self(self)->*Field = v;
}

template <float Sequence::*Field>
void GetFloat(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Self(self)->*Field);
}
template <float Sequence::*Field>
void SetFloat(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (Scalar(SetIndex(args))) Self(self)->*Field = float(RValue_ToReal(&args[0]));
}
// Length and volume are never negative (a not-a-number volume gives 0).
void SetLength(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const float v = float(RValue_ToReal(&args[0]));
  Self(self)->length = v < 0.0f ? 0.0f : v;
}
void SetVolume(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const float v = float(RValue_ToReal(&args[0]));
  // Comparisons with a not-a-number are false, so testing for v > 0 sends it to the 0 branch.
  Self(self)->volume = v > 0.0f ? v : 0.0f;
}

template <SequenceKeyframeStore* Sequence::*Store>
void GetStore(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  GetKeyframes(r, GetIndex(args), Self(self)->*Store);
}
template <SequenceKeyframeStore* Sequence::*Store>
void SetStore(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  SetKeyframes(&args[0], SetIndex(args), Self(self)->*Store);
}

void GetTracks(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  GetTrackList(r, GetIndex(args), Self(self)->FirstTrack());
}
void SetTracks(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  std::vector<SequenceTrack*> next;
  // ReplaceTracks runs only for a list that passed the checks; an empty array passes too and
  // removes the tracks.
  if (ReadTrackList(&args[0], SetIndex(args), next)) Self(self)->ReplaceTracks(next);
}

// A string literal cannot be a template argument, so the names SetEnum reports are arrays with
// static storage.
constexpr char kLoopMode[] = "loopmode", kSpeedType[] = "playbackSpeedType";

// The number in an enumerated row is the last value accepted: 0 to 2 for loopmode, 0 to 1 for
// playbackSpeedType.
const ClassMember kMembers[] = {
    {"name", GetName, SetName},
    {"loopmode", GetInt<&Sequence::loopmode>, SetEnum<&Sequence::loopmode, 2, kLoopMode>},
    {"playbackSpeed", GetFloat<&Sequence::playbackSpeed>, SetFloat<&Sequence::playbackSpeed>},
    {"playbackSpeedType", GetInt<&Sequence::playbackSpeedType>, SetEnum<&Sequence::playbackSpeedType, 1, kSpeedType>},
    {"length", GetFloat<&Sequence::length>, SetLength},
    {"xorigin", GetFloat<&Sequence::xorigin>, SetFloat<&Sequence::xorigin>},
    {"yorigin", GetFloat<&Sequence::yorigin>, SetFloat<&Sequence::yorigin>},
    {"volume", GetFloat<&Sequence::volume>, SetVolume},
    {"messageEventKeyframes", GetStore<&Sequence::messageEventKeyframes>, SetStore<&Sequence::messageEventKeyframes>},
    {"momentKeyframes", GetStore<&Sequence::momentKeyframes>, SetStore<&Sequence::momentKeyframes>},
    {"tracks", GetTracks, SetTracks},
};

}  // namespace

const ClassMember* Sequence_Properties(int* count) {
  *count = int(std::size(kMembers));
  // The table has static storage, so the pointer stays valid and the caller must not free it.
  return kMembers;
}
