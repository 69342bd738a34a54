// Sequence instances: the instance table of the sequence manager, their events, and the per-frame
// head movement of the sequence elements of the current room.
#include "sequence/SequenceInstance.h"

#include <cmath>
#include <vector>

#include "assets/Sprite.h"
#include "audio/Audio_Interface.h"
#include "foundation/threads/MainThread.h"
#include "instance/Instance.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceManager.h"

// Keeps playing sequence instances in a slot table, moves their heads and calls the event members
// of their sequences. Creation puts an instance in the first empty slot, and that slot number is
// how layer elements refer to it. Each frame AdvanceHead moves the head and lets WrapHeadPosition
// apply the loop mode. Freeing releases the track instances, sounds and particles first, then
// empties the slot, then gives up the object. Sequence_CollectorOwnsObjects decides whether that
// last step drops a collector root or deletes, and the destructor asks it too before freeing
// nodes.
std::vector<SequenceInstance*> SequenceManager::s_Instances;
int32_t SequenceManager::s_InstanceCount = 0;

// ---- SequenceInstance ----

SequenceInstance::SequenceInstance() {
  m_Kind = OBJECT_KIND_SEQUENCE_INSTANCE;
  static CObjectBase* s_Prototype = nullptr;
  // Must stand before s_Rows, whose initialiser writes the count through its address on the first
  // construction.
  static int s_RowCount = 0;
  static const ClassMember* s_Rows = SequenceInstance_Properties(&s_RowCount);
  CObjectBase::InitClass(this, &s_Prototype, "SequenceInstance", "SequenceInstancePrototype", s_Rows, s_RowCount);
}

namespace {

// A node does not own its children, so the instance frees the whole tree.
void DeleteNodes(SequenceEvalNode* n) {
  // Siblings are walked in a loop and only children recurse, so the stack grows with nesting
  // depth, not track count. The next link is read before the delete because it lives in the node.
  while (n) {
    SequenceEvalNode* next = n->next;
    DeleteNodes(n->activeTracks);
    delete n;
    n = next;
  }
}

}  // namespace

SequenceInstance::~SequenceInstance() {
  // Under the collector the nodes are left to it; Mark reaches them through activeTracks.
  if (!Sequence_CollectorOwnsObjects()) DeleteNodes(activeTracks);
  // Freeing the instance released its voices and emitters already; what is left of them here
  // (an instance that never went through the table's free) is let go now. The audio library is
  // the main thread's only.
  if (IsMainThread())
    for (auto& entry : trackSounds) {
      if (entry.value.voice != -1) Audio_SoundStop(entry.value.voice);
      if (entry.value.emitter != -1 && Audio_EmitterExists(entry.value.emitter)) Audio_EmitterFree(entry.value.emitter);
    }
  // The maps own copies of their keys.
  trackSounds.Clear();
  trackInstances.Clear();
  trackParticles.Clear();
}

bool SequenceInstance::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!SequenceObjectBase::Mark(markBitmap, bitmapBits)) return false;
  Sequence_Mark(SequenceManager::GetSequence(sequenceIndex), this);
  Sequence_Mark(activeTracks, this);
  // These records hold instance ids, not pointers, so each is looked up before marking; a negative
  // id means no instance.
  for (auto& entry : trackInstances)
    if (entry.value.instanceId >= 0) Sequence_Mark(Instance_Find(entry.value.instanceId), this);
  return true;
}

void SequenceInstance::Pause() {
  if (paused) return;
  paused = 1;
  for (auto& entry : trackSounds) {
    const int32_t voice = entry.value.voice;
    if (voice != -1 && !Audio_SoundIsPaused(voice)) Audio_SoundPause(voice);
  }
  BindTrackInstances(false);
}

void SequenceInstance::Resume() {
  if (!paused) return;
  // Unlike Pause, this does not touch the binding of the track instances.
  paused = 0;
  for (auto& entry : trackSounds) {
    const int32_t voice = entry.value.voice;
    if (voice != -1 && Audio_SoundIsPaused(voice)) Audio_SoundResume(voice);
  }
}

bool SequenceInstance::AdvanceHead(const Sequence* sequence, double fps, bool evaluateOnly) {
  // Remembered even when the head stays put, so on a paused frame the last and current head are
  // equal before wrapping.
  lastHeadPosition = headPosition;
  if (!evaluateOnly && !paused && !finished) {
    float speed = sequence->playbackSpeed;
    // Type 0 counts sequence frames per second: speed 30 at 60 fps moves the head 0.5 a step.
    // Other types use the speed as a step per call.
    if (sequence->playbackSpeedType == 0) speed = float(double(speed) / fps);
    headPosition = headPosition + (headDirection * speedScale) * speed;
  }
  bool ended = false, wrapped = false;
  // Runs even when the head did not move. The result is only returned; the finished field is left
  // to the caller.
  Sequence::WrapHeadPosition(sequence, headPosition, headDirection, ended, wrapped);
  wrappedThisFrame = wrapped ? 1 : 0;
  return ended;
}

void Sequence::WrapHeadPosition(const Sequence* sequence, float& head, float& direction, bool& finished,
                                bool& wrapped) {
  // With no sequence both flags keep the caller's values, and wrapped is never cleared here, so
  // callers start both at false.
  if (!sequence) return;
  finished = false;
  const float length = sequence->length;
  switch (sequence->loopmode) {
    case 0:
      // Play once: the head is clamped, but it finishes only when the direction points out of that
      // end. A head at 0 with direction 1 is just starting.
      if (head <= 0) {
        head = 0;
        if (direction < 0) finished = wrapped = true;
      } else if (head >= length) {
        head = length;
        if (direction > 0) finished = wrapped = true;
      }
      break;
    case 1:
      if (head < 0 || head >= length) {
        head = WrapFloat(head, length);
        wrapped = true;
      }
      break;
    case 2:
      if (head < 0 || head >= length) {
        // A head that ran below 0 is mirrored: -3 becomes 3, which falls in pass 0, so it goes
        // forward again.
        if (head < 0) head = -head;
        // A zero length would make every head fold with an undefined quotient; it counts as the
        // first, forward pass instead. The pass number's parity is read from the truncated
        // quotient as a float, so no head is too large to convert.
        bool forward = true;
        float r = head;
        if (length > 0) {
          // Even passes run forward, odd ones backward. With length 60, head 70 is in pass 1 with
          // remainder 10, so it lands on 50 with direction -1; head 130 is in pass 2 and lands on
          // 10 with direction 1.
          forward = std::fmod(std::trunc(double(head) / double(length)), 2.0) == 0.0;
          r = WrapFloat(head, length);
        }
        head = forward ? r : length - r;
        direction = forward ? 1.0f : -1.0f;
        wrapped = true;
      }
      break;
    default: break;
  }
}

// ---- The instance table ----

SequenceInstance* SequenceManager::CreateSequenceInstance() {
  auto* s = new SequenceInstance();
  // The count equals the filled slots, so the table grows only when no slot is empty, through
  // sizes 1, 2, 4, 8. The search below therefore finds a slot.
  if (s_InstanceCount == int32_t(s_Instances.size()))
    s_Instances.resize(s_InstanceCount == 0 ? 1 : size_t(s_InstanceCount) * 2, nullptr);
  for (size_t i = 0; i < s_Instances.size(); ++i)
    if (!s_Instances[i]) {
      s_Instances[i] = s;
      // Slots never move while the instance lives, but a freed one is reused, so an index kept
      // after the free may name another instance.
      s->index = int32_t(i);
      ++s_InstanceCount;
      // The root keeps the instance alive while the table holds it; FreeSequenceInstance removes
      // it.
      if (Sequence_CollectorOwnsObjects()) GC_AddRoot(s);
      return s;
    }
  Sequence_DropOwned(s);
  return nullptr;
}

SequenceInstance* SequenceManager::GetSequenceInstance(int32_t index) {
  if (index < 0 || index >= int32_t(s_Instances.size())) return nullptr;
  return s_Instances[size_t(index)];
}

void SequenceManager::FreeSequenceInstance(SequenceInstance* instance) {
  if (!instance) return;
  // The releases come first, while the instance still has its slot and its maps.
  instance->ReleaseTrackInstances();
  instance->ReleaseTrackSounds();
  instance->ReleaseTrackParticles();
  for (SequenceInstance*& slot : s_Instances)
    if (slot == instance) {
      // The slot is emptied, not erased, because erasing would shift the index of each later
      // instance.
      slot = nullptr;
      --s_InstanceCount;
      break;
    }
  if (Sequence_CollectorOwnsObjects())
    GC_RemoveRoot(instance);
  else
    delete instance;
}

void SequenceManager::FreeSequenceInstance(int32_t index) { FreeSequenceInstance(GetSequenceInstance(index)); }

void SequenceManager::ClearInstances() {
  // Walks a copy because each free writes to the table. Empty slots come through as null, which
  // the free ignores.
  for (SequenceInstance* s : std::vector<SequenceInstance*>(s_Instances)) FreeSequenceInstance(s);
  s_Instances.clear();
  s_Instances.shrink_to_fit();
  s_InstanceCount = 0;
}

SequenceInstance* SequenceManager::NewInstance() { return CreateSequenceInstance(); }

// ---- Events ----

namespace {

const char* EventMember(int32_t type, int32_t number) {
  // Type and number together choose the member: type 3 with number 1 gives event_step_begin. A
  // pair without a member gives null.
  if (type == 0 && number == 0) return "event_create";
  if (type == 1 && number == 0) return "event_destroy";
  if (type == 12 && number == 0) return "event_clean_up";
  if (type == 3) {
    if (number == 0) return "event_step";
    if (number == 1) return "event_step_begin";
    if (number == 2) return "event_step_end";
  }
  return nullptr;
}

}  // namespace

void SequenceManager::PerformInstanceEvent(SequenceInstance* instance, int32_t type, int32_t number) {
  if (!instance) return;
  // Paused and finished instances get this event too, unlike in the broadcast below.
  Sequence_CallMethodMember(GetSequence(instance->sequenceIndex), EventMember(type, number), instance);
}

void SequenceManager::PerformEventOnAllInstances(CRoom* room, int32_t type, int32_t number) {
  if (!room) return;
  const char* name = nullptr;
  if (type == 3 && number >= 0 && number <= 2)
    name = EventMember(type, number);
  else if (type == 7 && number == 75)
    name = "event_async_system";
  else if (type == 7 && number == 76)
    name = "event_broadcast_message";
  // Only the three step events and two async ones go to all instances; create, destroy and clean
  // up end here.
  if (!name) return;
  // An event may create or destroy elements: walk a copy of the id list.
  const IdList& list = room->m_SequenceElementIds;
  std::vector<int32_t> ids(list.ids, list.ids + list.count);
  for (int32_t id : ids) {
    // Looked up again by id, since an earlier handler may have removed the element.
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, id);
    if (!e || e->m_Kind != eLayerElementType_Sequence) continue;
    SequenceInstance* s = GetSequenceInstance(static_cast<CLayerSequenceElement*>(e)->m_InstanceIndex);
    // Tested just before each call, so a handler that pauses a later instance also keeps this
    // event from it.
    if (!s || s->paused || s->finished) continue;
    Sequence_CallMethodMember(GetSequence(s->sequenceIndex), name, s);
  }
}
