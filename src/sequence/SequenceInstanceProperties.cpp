// The script view of a sequence instance: its sequence, head, direction, speed scale and volume,
// its state flags, its evaluation nodes and the layer element that owns it.
#include <cmath>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceProperty.h"
#include "vm/Variable_Services.h"

using namespace seqprop;

namespace {

// Implements the script properties of a sequence instance as getter and setter functions, bound to
// their names in the table at the end, which the instance's constructor passes to its class setup.
// Apart from the track list, each handler first tests the index with Scalar and does nothing if
// that fails. Setters clean the value and write straight into the fields that AdvanceHead and the
// event calls read later. Self casts without a check, so the handlers must run on a sequence
// instance.
SequenceInstance* Self(CObjectBase* o) { return static_cast<SequenceInstance*>(o); }

void GetSequence(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (!Scalar(GetIndex(args))) return;
  const int32_t i = Self(self)->sequenceIndex;
  // An index that finds no sequence is returned as a plain number, such as the -1 of a new
  // instance.
  if (Sequence* s = SequenceManager::GetSequence(i)) return Struct(r, s);
  Real(r, i);
}
void SetSequence(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  Sequence* s = nullptr;
  // Takes a sequence object or a sequence index. Each failed check returns before the store, so
  // the old sequence stays.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    CObjectBase* o = args[0].pObj;
    if (!o) { KV_LOG("sequence property - invalid sequence specified\n"); return; }
    if (o->m_Kind != OBJECT_KIND_SEQUENCE) { KV_LOG("sequence property - specified object is not a sequence\n"); return; }
    s = static_cast<Sequence*>(o);
  } else {
    s = SequenceManager::GetSequence(RValue_ToInt32(&args[0]));
    if (!s) { KV_LOG("sequence property - specified sequence does not exist\n"); return; }
  }
  // Only the index is stored, and users look the sequence up by it. The head is not adjusted to
  // the new length here.
  Self(self)->sequenceIndex = s->index;
  // Mark reaches the sequence through that index, so the collector is told of the new reference.
  GC_WriteBarrier(self, s);
  KV_LOG("setting sequence ID %d!!!\n", s->index);
}

// The field is a template argument, so each property gets its own plain function that fits the
// member table.
template <float SequenceInstance::*Field>
void GetFloat(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Self(self)->*Field);
}
template <uint8_t SequenceInstance::*Field>
void GetFlag(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Self(self)->*Field ? 1 : 0);
}

// The head stays within [0, length]; a not-a-number head becomes 0.
void SetHeadPosition(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  float v = float(RValue_ToReal(&args[0]));
  v = v > 0.0f ? v : 0.0f;
  // With length 60, 75 is stored as 60. Without a sequence only the lower bound applies.
  if (const Sequence* s = SequenceManager::GetSequence(Self(self)->sequenceIndex)) v = v < s->length ? v : s->length;
  Self(self)->headPosition = v;
  // The last head moves too, so a jump leaves no stretch between the two that would look like
  // played frames.
  Self(self)->lastHeadPosition = v;
}
// Only the sign counts; 0 and not-a-number leave the direction as it was.
void SetHeadDirection(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const float v = float(RValue_ToReal(&args[0]));
  // AdvanceHead multiplies by the direction, so a stored 5 would also change the speed; 5 becomes
  // 1 and -0.5 becomes -1.
  if (v > 0.0f)
    Self(self)->headDirection = 1;
  else if (v < 0.0f)
    Self(self)->headDirection = -1;
}
void SetSpeedScale(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  // Not clamped: 0 holds the head still, and a negative scale moves it against headDirection.
  if (Scalar(SetIndex(args))) Self(self)->speedScale = float(RValue_ToReal(&args[0]));
}
void SetVolume(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const float v = float(RValue_ToReal(&args[0]));
  // Negative and not-a-number values become 0; there is no upper limit.
  Self(self)->volume = v > 0.0f ? v : 0.0f;
}

void GetActiveTracks(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  std::vector<SequenceEvalNode*> nodes;
  // Collects the top-level nodes only, in list order, so that a script can index them; children
  // hang from each node's own activeTracks.
  for (SequenceEvalNode* n = Self(self)->activeTracks; n; n = n->next) nodes.push_back(n);
  GetList(r, GetIndex(args), nodes, "trying to access index %d from an array with %d elements");
}

bool OwnsElement(const CLayerElementBase* e, int32_t instanceIndex) {
  // The kind is tested first because the cast holds only for sequence elements.
  return e && e->m_Kind == eLayerElementType_Sequence &&
         static_cast<const CLayerSequenceElement*>(e)->m_InstanceIndex == instanceIndex;
}

void GetElementID(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (!Scalar(GetIndex(args))) return;
  SequenceInstance* s = Self(self);
  if (!Run_Room) {
    s->elementID = -1;
    return Real(r, -1);
  }
  // The cached id is trusted only while its element in the current room still points at this
  // instance's slot; otherwise the layers are searched.
  if (s->elementID != -1 && OwnsElement(CLayerManager::GetElementFromID(Run_Room, s->elementID), s->index))
    return Real(r, s->elementID);
  s->elementID = -1;
  // The break leaves only the inner loop, so the outer condition ends the search. If nothing
  // matches, the id stays -1 and the next read searches again.
  for (CLayer* l = Run_Room->m_pLayerFirst; l && s->elementID == -1; l = l->m_pNext)
    for (CLayerElementBase* e = l->m_Elements.first; e; e = e->m_pNext)
      if (OwnsElement(e, s->index)) {
        s->elementID = e->m_ID;
        break;
      }
  Real(r, s->elementID);
}

void GetAsyncLoad(CObjectBase*, CObjectBase*, RValue* r, int, RValue* args) {
  // Reads a global, so the value is the same through whichever instance a script asks; event_data
  // works alike.
  if (Scalar(GetIndex(args))) Real(r, g_AsyncLoad);
}
void GetEventData(CObjectBase*, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, g_EventData);
}

// A null setter marks a row that has no write handler.
const ClassMember kMembers[] = {
    {"sequence", GetSequence, SetSequence},
    {"headPosition", GetFloat<&SequenceInstance::headPosition>, SetHeadPosition},
    {"headDirection", GetFloat<&SequenceInstance::headDirection>, SetHeadDirection},
    {"speedScale", GetFloat<&SequenceInstance::speedScale>, SetSpeedScale},
    {"volume", GetFloat<&SequenceInstance::volume>, SetVolume},
    {"paused", GetFlag<&SequenceInstance::paused>, nullptr},
    {"finished", GetFlag<&SequenceInstance::finished>, nullptr},
    {"activeTracks", GetActiveTracks, nullptr},
    {"elementID", GetElementID, nullptr},
    {"async_load", GetAsyncLoad, nullptr},
    {"event_data", GetEventData, nullptr},
};

}  // namespace

const ClassMember* SequenceInstance_Properties(int* count) {
  *count = int(std::size(kMembers));
  // The table has static storage, so the caller may keep the pointer and must not free it.
  return kMembers;
}
