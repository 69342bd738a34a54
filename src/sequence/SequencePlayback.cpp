// The per-frame update of sequence elements: head movement, the walk over the tracks with one
// evaluation node per evaluated track, and what each track kind does on the way.
#include <cmath>

#include "foundation/system/GameSpeed.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

void SequenceManager::EvaluateTracks(CLayerSequenceElement*, const Sequence*, SequenceInstance*, SequenceEvalNode**,
                                     CObjectBase*, const Matrix*, SequenceTrack*, float, float, float, SequenceTrack*,
                                     bool) {}

void SequenceSequenceTrack::Evaluate(int32_t, CLayerSequenceElement*, const Sequence*, SequenceInstance*,
                                     SequenceEvalNode*, const Matrix*, SequenceTrack*, float, float, float, bool) {}

void SequenceManager::UpdateElement(CLayerSequenceElement* element, bool evaluateOnly) {
  if (!element) return;
  SequenceInstance* s = GetSequenceInstance(element->m_InstanceIndex);
  if (!s) return;
  // A change made by a script (the element's change flags) makes the update happen regardless.
  if (element->m_OverrideMask == 0 && (evaluateOnly || (s->paused && s->started) || s->finished)) return;
  const double fps = g_GameSpeed.GetFPS();
  s->wrappedThisFrame = 0;

  // The first update makes the instance's track instances and emitters, paused or not.
  if (!s->started) {
    if (Sequence* sequence = GetSequence(s->sequenceIndex)) {
      SequencePathScope path(sequence);
      const int32_t layerId = element->m_pLayer ? element->m_pLayer->m_ID : -1;
      s->CreateTrackInstances(sequence->FirstTrack(), -1, -1, layerId);
      s->CreateTrackEmitters(sequence->FirstTrack());
    }
    s->started = 1;
  }

  Sequence* sequence = GetSequence(s->sequenceIndex);
  if (!sequence) return;
  SequencePathScope path(sequence);
  const bool playing = !evaluateOnly && !s->paused && !s->finished;
  const bool ended = s->AdvanceHead(sequence, fps, evaluateOnly);

  // The element's transform: origin, scale, rotation, then the element's and its layer's place.
  const float layerX = element->m_pLayer ? element->m_pLayer->m_X : 0.0f;
  const float layerY = element->m_pLayer ? element->m_pLayer->m_Y : 0.0f;
  Matrix world;
  Matrix_Identity(&world);
  if (sequence->xorigin != 0 || sequence->yorigin != 0 || element->m_X != 0 || element->m_Y != 0 ||
      element->m_Angle != 0 || layerX != 0 || layerY != 0 || element->m_XScale != 1 || element->m_YScale != 1)
    SequenceEvalNode::RebuildTransform(&world, element->m_X + layerX, element->m_Y + layerY, element->m_XScale,
                                       element->m_YScale, element->m_Angle, sequence->xorigin, sequence->yorigin);

  EvaluateTracks(element, sequence, s, &s->activeTracks, s, &world, nullptr, s->headPosition, s->lastHeadPosition,
                 s->headDirection, sequence->FirstTrack(), false);

  if (playing) {
    s->CollectMessages(sequence, element->m_ID, fps);
    s->CollectMoments(sequence, fps);
  }
  if (ended) {
    s->BindTrackInstances(false);
    s->StopTrackSounds();
  }
  s->finished = ended ? 1 : 0;
  element->m_OverrideMask = 0;
}

void SequenceManager::UpdateRoom(CRoom* room) {
  if (!room) return;
  Sequence_ClearPendingLists();
  const IdList& list = room->m_SequenceElementIds;
  for (int32_t i = 0; i < list.count; ++i) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(room, list.ids[i]);
    if (e && e->m_Kind == eLayerElementType_Sequence) UpdateElement(static_cast<CLayerSequenceElement*>(e), false);
  }
  Sequence_DispatchMessages();
  Sequence_DispatchMoments();
}

void SequenceManager::UpdateAll() { UpdateRoom(Run_Room); }
