#include "runner/Run_Update.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Sprite.h"
#include "audio/Audio_Interface.h"
#include "foundation/system/GameSpeed.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "instance/Instance.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "instance/TimeLine.h"
#include "net/Network.h"
#include "net/NetworkManager.h"
#include "room/Room.h"
#include "room/Room_Draw.h"
#include "room/Room_Walk.h"
#include "runner/Run_Async.h"
#include "runner/Run_Room.h"
#include "runner/Run_StageServices.h"
#include "runner/Services.h"
#include "particles/Particle.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceTrack.h"
#include "vm/VMArith.h"
#include "vm/Variable_Services.h"

uint8_t g_DrawEventsEnabled = 1;
int32_t g_DrawCounter = 0;

namespace {

struct ProfileMark {
  ProfileMark(int32_t kind, int32_t id) : m_On(Profiler_IsProfiling()) {
    if (m_On) Profiler_Marker(kind, id);
  }
  ~ProfileMark() {
    if (m_On) Profiler_MarkerEnd();
  }
  bool m_On;
};

bool RoomChangePending() { return g_PendingRoom != kRoomNone; }

// The flush that follows every stage from Begin Step to End Step; true when the stage asked for
// a room change, which ends Update.
bool FlushAndCheck() {
  Run_FlushInstanceChanges();
  return RoomChangePending();
}

// Every stage's event goes through the dispatch gate: once a stage has asked for a room change,
// the instances after the one that asked get only what the gate still lets through (everything
// on a UI layer; Alarm and Other events of persistent instances or in a persistent room), and a
// child's event never runs with its event_inherited refused.
void RunOwnEvent(CInstance* i, int32_t type, int32_t number) {
  PerformEventObject(i, i, i->m_ObjectIndex, type, number, false);
}

// The Animation End event of an image that wrapped in the frame's update. With no object on the
// event's list no object has one with code, and the dispatch (at the top level, where no depth
// limit is near) would find nothing to run: the object's table is not asked.
void RunAnimationEnd(CInstance* i) {
  if (Object_EventList(EVENT_OTHER, OTHER_ANIMATION_END).count > 0) RunOwnEvent(i, EVENT_OTHER, OTHER_ANIMATION_END);
}

// The box the boundary stages test: the bounding box when the instance has a sprite or a mask,
// otherwise its position as a point.
void BoundaryBox(CInstance* i, float box[4]) {
  if (!Sprite_Exists(i->m_SpriteIndex) && !Sprite_Exists(i->m_MaskIndex)) {
    box[0] = box[2] = i->m_X;
    box[1] = box[3] = i->m_Y;
    return;
  }
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
  box[0] = i->m_BBoxLeft, box[1] = i->m_BBoxTop, box[2] = i->m_BBoxRight, box[3] = i->m_BBoxBottom;
}

}  // namespace

// ---- Update ----

void Run_Update() {
  TimingMark mark("Update", 0xFF0000FF);
  bool anyOnPath = false, anyTimeline = false;
  if (Run_Room) {
    Room_WalkActive(Run_Room, [&](CInstance* i) {
      i->m_XPrevious = i->m_X;
      i->m_YPrevious = i->m_Y;
      if (PathTimelineState* p = i->m_pPathTimeline) {
        p->pathPositionPrevious = p->pathPosition;
        if (p->pathIndex >= 0) anyOnPath = true;
      }
      Run_AdvanceAnimation(i);
      if (i->m_InstanceFlags & IFLAG_TIMELINE_RUNNING) anyTimeline = true;
    });
  }
  CLayerManager::UpdateLayers(Run_Room);

  SequenceManager::PerformEventOnAllInstances(Run_Room, EVENT_STEP, STEP_BEGIN);
  Run_PerformStepEvents(STEP_BEGIN);
  if (FlushAndCheck()) return;
  Network_ProcessSockets();
  if (FlushAndCheck()) return;
  if (anyTimeline) Run_ProcessTimelines();
  if (FlushAndCheck()) return;
  Run_ProcessTimeSources();
  if (FlushAndCheck()) return;
  Run_ProcessAlarms();
  if (FlushAndCheck()) return;
  Input_DispatchKeyboardEvents();
  if (FlushAndCheck()) return;
  if (FlushAndCheck()) return;  // a stage with no work on this platform
  Input_DispatchMouseEvents();
  if (FlushAndCheck()) return;
  FXObject_StepRoomLayers();
  SequenceManager::UpdateAll();
  SequenceManager::PerformEventOnAllInstances(Run_Room, EVENT_STEP, STEP_NORMAL);
  Run_PerformStepEvents(STEP_NORMAL);
  if (FlushAndCheck()) return;
  Sequence_DispatchPendingEvents();
  const bool physicsWorld = Run_ProcessMotion(anyOnPath);
  if (FlushAndCheck()) return;
  Run_ProcessBoundaryEvents();
  if (FlushAndCheck()) return;
  Run_ProcessAsyncEvents();
  if (FlushAndCheck()) return;
  if (!physicsWorld) Collision_ProcessEvents();
  if (FlushAndCheck()) return;
  SequenceManager::PerformEventOnAllInstances(Run_Room, EVENT_STEP, STEP_END);
  Run_PerformStepEvents(STEP_END);
  if (FlushAndCheck()) return;
  ParticleSystem_UpdateAll();
  if (g_LiveWallpaperMode) NetworkManager_Process();
}

void Run_Draw() {
  if (RoomChangePending()) return;
  {
    TimingMark mark("Draw", 0xFF00FFFF);
    TextureLoadManager_Update();
    if (Run_Room) Run_Room->ProcessDeferredDestroys(0);
    if (g_DrawEventsEnabled) {
      Room_Draw();
      Run_FlushInstanceChanges();
    }
  }
  Run_FlushInstanceChanges();
  ++g_DrawCounter;
}

// ---- Pending changes ----

void Run_FlushInstanceChanges() {
  ProfileMark profile(6, 7);
  if (!g_ActivationChanges.empty()) {
    if (Run_Room) Run_Room->ProcessActivations();
    g_ActivationChanges.clear();
  }
  for (int32_t k = 0; k < g_ObjectChangeList.count; ++k) {
    CInstance* i = g_ObjectChangeList.items[k];
    i->RelinkObjectLists();
    i->m_InstanceFlags &= ~uint32_t(IFLAG_OBJECT_CHANGED);
  }
  g_ObjectChangeList.count = 0;
  for (int32_t k = 0; k < g_DepthChangedList.count; ++k)
    CLayerManager::MoveInstanceToLayer(Run_Room, static_cast<CInstance*>(g_DepthChangedList.items[k]));
  DepthChangedList_Clear();
  // Particle systems whose depth changed move to a layer at their new depth.
  ParticleSystem_FlushDepths();
  CLayerManager::RemovePendingElements(Run_Room);
  Audio_SubTick();
}

void Run_ForgetInstance(CInstance* instance) {
  if (!g_ActivationChanges.empty()) {
    g_ActivationChanges.erase(instance);
    if (Run_Room) Run_Room->RemoveInstanceFromLists(instance);
  }
  g_ObjectChangeList.Remove(instance);
  DepthChangedList& moves = g_DepthChangedList;
  for (int32_t k = 0; k < moves.count; ++k) {
    if (moves.items[k] != instance) continue;
    for (int32_t n = k + 1; n < moves.count; ++n) moves.items[n - 1] = moves.items[n];
    --moves.count;
    break;
  }
}

void Run_ClearPendingLists() {
  g_ObjectChangeList.count = 0;
  DepthChangedList_Clear();
}

// ---- Stages ----

namespace {

// The frame track of a sprite played by its own sequence: the sequence's first track, when it
// is a sprite-frames track; else null.
SequenceTrack* FrameTrack(const CSprite* sprite) {
  SequenceTrack* t = sprite && sprite->sequence ? sprite->sequence->FirstTrack() : nullptr;
  return t && t->type == SEQUENCE_TRACK_SPRITE_FRAMES ? t : nullptr;
}

}  // namespace

float Run_SequenceFrameToHead(CInstance* i, float imageIndex) {
  const SequenceTrack* frames = FrameTrack(Sprite_Get(i->m_SpriteIndex));
  const SequenceKeyframeStore* store = frames ? frames->OwnKeyframeStore() : nullptr;
  const int32_t n = store ? store->Count() : 0;
  if (n == 0) return i->m_SequenceHead;
  // A sprite without frames has no fraction to take: its first keyframe.
  const double images = i->GetImageNumber();
  double fraction = images > 0 ? double(imageIndex) / images : 0.0;
  fraction -= std::floor(fraction);
  const double scaled = fraction * n;
  int32_t k = int32_t(std::floor(scaled));
  double within = scaled - k;
  if (within + g_VMCompareEpsilon >= 1) {
    ++k;
    within = 0;
  }
  k = std::clamp(k, 0, n - 1);
  const SequenceKeyframe* key = store->Get(k);
  return float(key->frame + within * key->length);
}

void Run_SetSequenceHead(CInstance* i, bool jump, float head) {
  const CSprite* sprite = Sprite_Get(i->m_SpriteIndex);
  const Sequence* sequence = sprite ? sprite->sequence : nullptr;
  if (!sequence) return;
  const float previous = i->m_SequenceHead;
  // The direction is this call's own: a ping-pong turn reverses it here, not the instance's
  // speed factor.
  float direction = i->m_ImageSpeed * i->m_SequenceSpeedFactor;
  bool finished = false, wrapped = false;
  Sequence::WrapHeadPosition(sequence, head, direction, finished, wrapped);
  i->m_SequenceHeadPrevious = previous;
  i->m_SequenceHead = head;
  if (const SequenceTrack* frames = FrameTrack(sprite)) i->m_ImageIndex = frames->FindKeyframeAtTime(head);
  const SequenceKeyframeStore* messages = sequence->messageEventKeyframes;
  if (!jump && sequence->playbackSpeed != 0 && messages && messages->Count() > 0 && Run_Room &&
      Run_Room->m_pInstanceElementMap) {
    if (void** found = Run_Room->m_pInstanceElementMap->Find(i->m_ID)) {
      const auto* element = static_cast<const CLayerElementBase*>(*found);
      Sequence::CollectBroadcastMessages(sequence, element->m_ID, g_GameSpeed.GetFPS(), sequence->playbackSpeed,
                                         direction, previous, head);
    }
  }
  if (wrapped) RunOwnEvent(i, EVENT_OTHER, OTHER_ANIMATION_END);
}

void Run_AdvanceAnimation(CInstance* i) {
  const CSprite* sprite = Sprite_Get(i->m_SpriteIndex);
  if (!sprite) {
    i->m_ImageIndex += i->m_ImageSpeed;
    return;
  }
  if (const SequenceTrack* frames = FrameTrack(sprite)) {
    // The playhead drives the image; an image index the game set itself moves the playhead to
    // that image first.
    const Sequence* sequence = sprite->sequence;
    const SequenceKeyframeStore* store = frames->OwnKeyframeStore();
    if (store && store->Count() > 0 &&
        std::fabs(double(frames->FindKeyframeAtTime(i->m_SequenceHead)) - double(i->m_ImageIndex)) >
            g_VMCompareEpsilon)
      Run_SetSequenceHead(i, true, Run_SequenceFrameToHead(i, i->m_ImageIndex));
    double speed = sequence->playbackSpeed;
    if (sequence->playbackSpeedType == 0) {
      // Without a frame rate a per-second sequence does not move.
      const double fps = g_GameSpeed.GetFPS();
      speed = fps != 0 ? speed / fps : 0.0;
    }
    Run_SetSequenceHead(i, false, float(i->m_SequenceHead + i->m_ImageSpeed * i->m_SequenceSpeedFactor * speed));
    return;
  }
  if (sprite->frame_type == 1) {
    i->m_ImageIndex += i->m_ImageSpeed * sprite->frame_speed;
  } else {
    const double fps = g_GameSpeed.GetFPS();
    if (fps != 0) i->m_ImageIndex += float(sprite->frame_speed / fps) * i->m_ImageSpeed;
  }
  // A skeleton sprite's frames are its track-0 animation's (its own frame count is a placeholder
  // that no index ever reaches). A sprite without frames has nothing to wrap around (and no end
  // to reach).
  const float frames = sprite->type == SPRITE_SKELETON ? i->GetImageNumber() : float(sprite->num_subimages);
  if (!(frames > 0)) return;
  if (i->m_ImageIndex >= frames) {
    i->m_ImageIndex -= frames;
    i->m_FrameWrap += frames;
    RunAnimationEnd(i);
  } else if (i->m_ImageIndex < 0) {
    i->m_ImageIndex += frames;
    i->m_FrameWrap -= frames;
    RunAnimationEnd(i);
  }
}

void Run_ProcessAlarms() {
  ProfileMark profile(6, 8);
  const int64_t pass = Instance_NewPass();
  for (int32_t alarm = 0; alarm < INSTANCE_ALARM_COUNT; ++alarm) {
    Instance_ForEachWithEvent(EVENT_ALARM, alarm, pass, [alarm](CInstance* i) {
      if (i->m_Alarm[alarm] < 0) return;
      if (--i->m_Alarm[alarm] == 0) RunOwnEvent(i, EVENT_ALARM, alarm);
    });
  }
}

void Run_PerformStepEvents(int32_t kind) {
  ProfileMark profile(6, 4);
  const int64_t pass = Instance_NewPass();
  // The walk takes an object's instances one after another: its event is looked up once for them.
  int32_t object = INT32_MIN;
  CEvent* event = nullptr;
  Instance_ForEachWithEvent(EVENT_STEP, kind, pass, [&](CInstance* i) {
    if (i->m_ObjectIndex != object) {
      object = i->m_ObjectIndex;
      event = Event_Find(object, EVENT_STEP, kind);
    }
    if (event) PerformFoundEvent(i, event, EVENT_STEP, kind);
  });
}

namespace {

// The index of the first moment at or after time t (the count when none).
int32_t FirstMomentFrom(const CTimeLine* t, float time) { return t->FindMomentAtOrAfter(time); }

// The previous position shares the state's spare word.
float PreviousTimelinePosition(const PathTimelineState* state) {
  float v;
  memcpy(&v, &state->timelineReserved, sizeof v);
  return v;
}

void StepTimeline(CInstance* i, const CTimeLine* t, int32_t index) {
  PathTimelineState* state = i->PathTimeline();
  const float p = state->timelinePosition, s = state->timelineSpeed;
  if (s == 0) {
    // A position the game set itself: the moments it jumped over run.
    const int32_t end = FirstMomentFrom(t, p);
    for (int32_t m = FirstMomentFrom(t, PreviousTimelinePosition(state)); m < end; ++m)
      TimeLine_ExecuteMoment(i, i, index, m);
  } else if (s > 0) {
    const int32_t end = FirstMomentFrom(t, p + s);
    for (int32_t m = FirstMomentFrom(t, p); m < end; ++m) TimeLine_ExecuteMoment(i, i, index, m);
  } else {
    // Backwards: the moments in (p + s, p], latest first.
    int32_t m = t->GetMomentCount() - 1;
    while (m >= 0 && t->GetMomentTime(m) > p) --m;
    for (; m >= 0 && t->GetMomentTime(m) > p + s; --m) TimeLine_ExecuteMoment(i, i, index, m);
  }
  if (state->timelinePosition == p) state->timelinePosition = p + s;
  memcpy(&state->timelineReserved, &p, sizeof p);
  if (i->m_InstanceFlags & IFLAG_TIMELINE_LOOP) {
    const float last = t->GetMomentTime(t->GetMomentCount() - 1);
    if (s > 0 && state->timelinePosition > last) state->timelinePosition = 0;
    if (s < 0 && state->timelinePosition < 0) state->timelinePosition = last;
  }
}

}  // namespace

void Run_ProcessTimelines() {
  if (!Run_Room) return;
  const int64_t pass = Instance_NewPass();
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
    if (!(i->m_InstanceFlags & IFLAG_TIMELINE_RUNNING) || (i->m_InstanceFlags & IFLAG_NOT_LIVE)) continue;
    if (i->m_CreateCounter > pass || !i->m_pPathTimeline) continue;
    const int32_t index = i->m_pPathTimeline->timelineIndex;
    const CTimeLine* t = TimeLine_Get(index);
    if (t && t->GetMomentCount() > 0) StepTimeline(i, t, index);
  }
}

void Run_ProcessTimeSources() { TimeSource_ProcessRoots(double(g_RunGlobals.frameTime)); }

bool Run_ProcessMotion(bool anyOnPath) {
  ProfileMark profile(6, 5);
  if (Run_Room && Run_Room->physicsWorld) {
    PhysicsWorld_Step(Run_Room->physicsWorld, float(g_GameSpeed.GetFPS()), anyOnPath);
    return true;
  }
  if (!Run_Room) return false;
  const int64_t pass = Instance_NewPass();
  // Most instances stand still: each step is taken only when it can change something (the
  // same tests the steps make first), so that a still instance costs the reads of its motion.
  Room_WalkActive(Run_Room, [pass](CInstance* i) {
    if ((i->m_Friction != 0 && i->m_Speed != 0) || i->m_Gravity != 0) Instance_ApplyFrictionAndGravity(i);
    if (i->m_pPathTimeline && Instance_AdaptToPath(i) && i->m_CreateCounter <= pass)
      RunOwnEvent(i, EVENT_OTHER, OTHER_END_OF_PATH);
    const float x = i->m_X + i->m_HSpeed, y = i->m_Y + i->m_VSpeed;
    if (x != i->m_X || y != i->m_Y || i->GetSkeletonInstance()) i->SetPosition(x, y);
  });
  return false;
}

void Run_ProcessBoundaryEvents() {
  ProfileMark profile(6, 10);
  if (!Run_Room) return;
  const float width = float(Run_Room->width), height = float(Run_Room->height);
  Instance_ForEachWithEvent(EVENT_OTHER, OTHER_OUTSIDE_ROOM, Instance_NewPass(), [&](CInstance* i) {
    float b[4];
    BoundaryBox(i, b);
    if (b[2] < 0 || b[0] > width || b[3] < 0 || b[1] > height) {
      if (!(i->m_InstanceFlags & IFLAG_OUTSIDE_ROOM)) RunOwnEvent(i, EVENT_OTHER, OTHER_OUTSIDE_ROOM);
      i->m_InstanceFlags |= IFLAG_OUTSIDE_ROOM;
    } else {
      i->m_InstanceFlags &= ~uint32_t(IFLAG_OUTSIDE_ROOM);
    }
  });
  Instance_ForEachWithEvent(EVENT_OTHER, OTHER_INTERSECT_BOUNDARY, Instance_NewPass(), [&](CInstance* i) {
    if (i->m_InstanceFlags & IFLAG_UI_LAYER) return;
    float b[4];
    BoundaryBox(i, b);
    if (b[0] < 0 || b[2] > width || b[1] < 0 || b[3] > height) RunOwnEvent(i, EVENT_OTHER, OTHER_INTERSECT_BOUNDARY);
  });
  // The view events need the room's views and cameras, which come with the rooms subsystem.
}
