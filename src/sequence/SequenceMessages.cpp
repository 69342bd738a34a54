// Broadcast messages and moments: the keyframes a playing head crosses, queued during the room's
// sequence update and dispatched at its end. Sprites that carry their own sequence queue their
// messages on a list of their own, sent once the frame's step events are done.
#include <cmath>
#include <vector>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectContainer.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "room/Room.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "vm/Variable_Services.h"

namespace {

constexpr int32_t kOtherBroadcastMessage = 76;

// A queue that keeps its storage between frames and grows by doubling from one entry.
template <class T>
struct PendingList {
  std::vector<T> items;
  void Push(const T& entry) {
    if (items.size() == items.capacity()) items.reserve(items.empty() ? 1 : items.capacity() * 2);
    items.push_back(entry);
  }
  void Clear() { items.clear(); }
};

struct MessageEntry {
  SequenceKeyframe* keyframe;
  int32_t id;
};
// The instance's slot comes along: an instance whose element a handler destroyed has left the
// table (and may be gone), which the slot tells without touching it.
struct MomentEntry {
  SequenceKeyframe* keyframe;
  SequenceInstance* instance;
  int32_t index;
};

PendingList<MessageEntry> g_SequenceMessages;
PendingList<MessageEntry> g_SpriteMessages;
PendingList<MomentEntry> g_SequenceMoments;

// The frames a head moves in one game frame: the speed, per second turned into per game frame.
float FramesPerStep(const Sequence* sequence, double fps) {
  double advance = sequence->playbackSpeed;
  if (sequence->playbackSpeedType == 0) advance /= fps;
  return float(advance);
}

// Hands every keyframe of `store` that a head crossed, in the order it crossed them, to `push`.
template <class Push>
void ForEachCrossed(const SequenceKeyframeStore* store, const Sequence* sequence, bool wrapped, float advance,
                    float from, float to, float direction, Push push) {
  if (!store || store->Count() == 0) return;
  if (advance < 0) direction = -direction;
  int32_t first[2], last[2];
  if (!store->FindCrossedKeyframes(sequence->loopmode, first, last, true, wrapped, 1.0f / std::fabs(advance),
                                   sequence->length, from, to, direction))
    return;
  for (int part = 0; part < 2; ++part) {
    if (first[part] < 0 || last[part] < 0) continue;
    const int32_t step = first[part] <= last[part] ? 1 : -1;
    for (int32_t k = first[part];; k += step) {
      push(store->Get(k));
      if (k == last[part]) break;
    }
  }
}

// The payload of a keyframe's first channel; null for a keyframe without channels (a script can
// take them all away), which is then passed over.
SequenceKeyframeData* FirstChannel(const SequenceKeyframe* keyframe) {
  return keyframe && keyframe->channels ? keyframe->channels->First() : nullptr;
}

// The map of the message being sent. It goes with the message whichever way the handlers leave
// (a script error unwinds through here): destroyed under the ds lock, and event_data reads -1
// again. A handler that destroyed the map itself, and maybe made another in its slot, keeps that
// other map.
class CurrentEventMap {
 public:
  explicit CurrentEventMap(int32_t map) : m_Map(map), m_Identity(DsMap_GetIdentity(map)) { g_EventData = map; }
  ~CurrentEventMap() {
    if (g_EventData != -1 && m_Map >= 0) DestroyDsMapOfIdentity(m_Map, m_Identity, true);
    g_EventData = -1;
  }
  CurrentEventMap(const CurrentEventMap&) = delete;
  CurrentEventMap& operator=(const CurrentEventMap&) = delete;

 private:
  int32_t m_Map;
  uint64_t m_Identity;
};

// Keeps the queued keyframes alive while handlers run: a handler may take a keyframe out of its
// store and collect before the entries after it are reached. (A keyframe is never a root of its
// own, so what is added here is taken away again.)
template <class Entry>
class RootedKeyframes {
 public:
  explicit RootedKeyframes(const std::vector<Entry>& entries) {
    if (!Sequence_CollectorOwnsObjects() || !g_pRootObjectContainer) return;
    for (const Entry& e : entries)
      if (e.keyframe && !g_pRootObjectContainer->m_Objects.Find(e.keyframe)) {
        GC_AddRoot(e.keyframe);
        m_Added.push_back(e.keyframe);
      }
  }
  ~RootedKeyframes() {
    for (CObjectBase* o : m_Added) GC_RemoveRoot(o);
  }
  RootedKeyframes(const RootedKeyframes&) = delete;
  RootedKeyframes& operator=(const RootedKeyframes&) = delete;

 private:
  std::vector<CObjectBase*> m_Added;
};

void DispatchMessageList(const std::vector<MessageEntry>& entries, const char* eventType) {
  // The walk goes over a copy: whatever a handler queues waits for the next dispatch, and the
  // queue's storage may move under it.
  const std::vector<MessageEntry> list(entries);
  RootedKeyframes<MessageEntry> keep(list);
  for (const MessageEntry& entry : list) {
    // The payload and its count are read again for every message: a handler may change the
    // keyframe's channels or their list of messages.
    for (int32_t m = 0;; ++m) {
      SequenceKeyframeData* data = FirstChannel(entry.keyframe);
      if (!data || data->payloadType != SEQ_PAYLOAD_MESSAGE_EVENT) break;
      auto* messages = static_cast<SequenceMessageEventKeyframeData*>(data);
      if (m >= messages->Count()) break;
      const char* text = messages->Message(m);
      CurrentEventMap map(CreateDsMap(3, "event_type", 0.0, eventType, "element_id", double(entry.id), nullptr,
                                      "message", 0.0, text ? text : ""));
      SequenceManager::PerformEventOnAllInstances(Run_Room, EVENT_OTHER, kOtherBroadcastMessage);
      const int64_t stamp = Instance_NewPass();
      Instance_ForEachWithEvent(EVENT_OTHER, kOtherBroadcastMessage, stamp, [](CInstance* i) {
        PerformEventInstance(i, i, EVENT_OTHER, kOtherBroadcastMessage);
      });
    }
  }
}

}  // namespace

// ---- Collection ----

void SequenceInstance::CollectMessages(const Sequence* sequence, int32_t elementId, double fps) {
  if (!sequence || !sequence->messageEventKeyframes || sequence->messageEventKeyframes->Count() == 0) return;
  float advance = FramesPerStep(sequence, fps);
  if (speedScale != 0) advance *= speedScale;
  ForEachCrossed(sequence->messageEventKeyframes, sequence, wrappedThisFrame != 0, advance, lastHeadPosition,
                 headPosition, headDirection,
                 [elementId](SequenceKeyframe* k) { g_SequenceMessages.Push({k, elementId}); });
}

void SequenceInstance::CollectMoments(const Sequence* sequence, double fps) {
  if (!sequence || !sequence->momentKeyframes || sequence->momentKeyframes->Count() == 0) return;
  float advance = FramesPerStep(sequence, fps);
  if (speedScale != 0) advance *= speedScale;
  ForEachCrossed(sequence->momentKeyframes, sequence, wrappedThisFrame != 0, advance, lastHeadPosition, headPosition,
                 headDirection, [this](SequenceKeyframe* k) { g_SequenceMoments.Push({k, this, index}); });
}

void Sequence::CollectBroadcastMessages(const Sequence* sequence, int32_t id, double fps, float speedFactor,
                                        float direction, float from, float to) {
  if (!sequence || !sequence->messageEventKeyframes || sequence->messageEventKeyframes->Count() == 0) return;
  float advance = FramesPerStep(sequence, fps);
  if (speedFactor != 0) advance *= speedFactor;
  ForEachCrossed(sequence->messageEventKeyframes, sequence, false, advance, from, to, direction,
                 [id](SequenceKeyframe* k) { g_SpriteMessages.Push({k, id}); });
}

// ---- Dispatch ----

void Sequence_DispatchMessages() { DispatchMessageList(g_SequenceMessages.items, "sequence event"); }

void Sequence_DispatchMoments() {
  const std::vector<MomentEntry> list(g_SequenceMoments.items);
  RootedKeyframes<MomentEntry> keep(list);
  for (const MomentEntry& entry : list) {
    if (!entry.instance || SequenceManager::GetSequenceInstance(entry.index) != entry.instance) continue;
    // Paused and finished instances are not passed over: they queued nothing.
    if (SequenceKeyframeData* data = FirstChannel(entry.keyframe)) Sequence_CallMethodMember(data, "event", entry.instance);
  }
}

void Sequence_ClearPendingLists() {
  g_SequenceMessages.Clear();
  g_SequenceMoments.Clear();
}

void Sequence_DispatchSpriteMessages() { DispatchMessageList(g_SpriteMessages.items, "sprite event"); }

void Sequence_ClearSpriteMessages() { g_SpriteMessages.Clear(); }

int32_t Sequence_PendingMessageCount() { return int32_t(g_SequenceMessages.items.size()); }
int32_t Sequence_PendingMomentCount() { return int32_t(g_SequenceMoments.items.size()); }
int32_t Sequence_PendingSpriteMessageCount() { return int32_t(g_SpriteMessages.items.size()); }

void Sequence_CallMethodMember(CObjectBase* holder, const char* name, CObjectBase* self) {
  RValue* member = holder && name ? holder->FindMember(name) : nullptr;
  if (!member || RValue_Kind(member) != VALUE_OBJECT || !member->pObj || member->pObj->m_Kind != OBJECT_KIND_METHOD)
    return;
  auto* method = static_cast<CMethodObject*>(member->pObj);
  RValue_SetUndefined(&method->m_BoundSelf);
  method->m_BoundSelf = {{0}, 0, VALUE_UNSET};
  RValue callee = *member;
  RValue result = {{0}, 0, VALUE_UNDEFINED};
  JS_CallMethodValue2(self, &result, &callee, 0, nullptr);
  RValue_SetUndefined(&result);
}
