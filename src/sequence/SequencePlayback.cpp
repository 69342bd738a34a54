// The per-frame update of sequence elements: head movement, the walk over the tracks with one
// evaluation node per evaluated track, and what each track kind does on the way.
#include <algorithm>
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
#include "vm/Variable_Services.h"

namespace {

bool IsParameterTrack(int32_t type) {
  return type == eSTT_Real || type == eSTT_Colour || type == eSTT_Bool || type == eSTT_String ||
         type == eSTT_AudioEffect;
}

// Whether the walk below would take any of the tracks: not a parameter track, and enabled.
bool HasWalkedTrack(const SequenceTrack* tracks) {
  for (const SequenceTrack* t = tracks; t; t = t->Next())
    if (!IsParameterTrack(t->type) && t->IsEnabled()) return true;
  return false;
}

bool IsOnPath(const void* object) {
  const uint64_t item = uint64_t(uintptr_t(object));
  for (int32_t i = 0; i < g_SequencePath.count; ++i)
    if (g_SequencePath.items[i] == item) return true;
  return false;
}

// m = m x translate(x, y).
void PostTranslate(Matrix* m, float x, float y) {
  for (int32_t r = 0; r < 4; ++r) {
    m->m[r * 4 + 0] += m->m[r * 4 + 3] * x;
    m->m[r * 4 + 1] += m->m[r * 4 + 3] * y;
  }
}

constexpr uint64_t Bit(int32_t n) { return uint64_t(1) << n; }

// The cache lines of the fields the walk reads and writes, from the track to the child links.
void Prefetch(const SequenceEvalNode* node) {
  const char* from = reinterpret_cast<const char*>(&node->track);
  const char* to = reinterpret_cast<const char*>(&node->activeTracks);
  for (const char* line = from; line <= to; line += 64) __builtin_prefetch(line, 1);
}

// The parent's blend, audio and image parameters: copied where the node has none of its own,
// combined with the node's own values where it has.
void InheritParameters(SequenceEvalNode* node, const SequenceEvalNode* parent) {
  const uint64_t own = node->evaluatedParams;
  const uint64_t inherited = parent->evaluatedParams;
  const uint64_t only = inherited & ~own;
  node->evaluatedParams = own | inherited;
  if (!inherited) return;
  auto multiply = [&](int32_t bit, float* mine, const float* theirs, int32_t n) {
    if (!(inherited & Bit(bit))) return;
    for (int32_t i = 0; i < n; ++i) mine[i] = (only & Bit(bit)) ? theirs[i] : mine[i] * theirs[i];
  };
  auto add = [&](int32_t bit, float* mine, const float* theirs, int32_t n) {
    if (!(inherited & Bit(bit))) return;
    for (int32_t i = 0; i < n; ++i) mine[i] = (only & Bit(bit)) ? theirs[i] : mine[i] + theirs[i];
  };
  multiply(10, node->colormultiply, parent->colormultiply, 4);
  add(9, node->coloradd, parent->coloradd, 4);
  multiply(5, &node->gain, &parent->gain, 1);
  multiply(6, &node->pitch, &parent->pitch, 1);
  if (inherited & Bit(7)) {
    float* mine[3] = {&node->falloffRef, &node->falloffMax, &node->falloffFactor};
    const float theirs[3] = {parent->falloffRef, parent->falloffMax, parent->falloffFactor};
    for (int32_t i = 0; i < 3; ++i) *mine[i] = (only & Bit(7)) ? theirs[i] : *mine[i] * theirs[i];
  }
  multiply(17, &node->imagespeed, &parent->imagespeed, 1);
  add(18, &node->imageindex, &parent->imageindex, 1);
}

}  // namespace

void SequenceManager::EvaluateTracks(CLayerSequenceElement* element, const Sequence* sequence,
                                     SequenceInstance* instance, SequenceEvalNode** slot, CObjectBase* parentNode,
                                     const Matrix* world, SequenceTrack* parentTrack, float head, float lastHead,
                                     float direction, SequenceTrack* tracks, bool force) {
  if (!slot) return;
  Matrix identity;
  if (!world) {
    Matrix_Identity(&identity);
    world = &identity;
  }
  SequenceEvalNode* parentEval = parentNode && parentNode->m_Kind == OBJECT_KIND_SEQUENCE_EVAL_NODE
                                     ? static_cast<SequenceEvalNode*>(parentNode)
                                     : nullptr;
  const float length = sequence ? sequence->length : 0.0f;
  // Children of a track whose traits bit 0 is set keep their own origin.
  const bool shiftByParentOrigin = parentEval && !(parentTrack && (parentTrack->traits & 1));

  // The object whose field `slot` is: the parent's first-child link, then each node's next link.
  CObjectBase* holder = parentNode;
  for (SequenceTrack* track = tracks; track; track = track->Next()) {
    // Parameter tracks are their parent's to evaluate; disabled tracks take no part.
    if (IsParameterTrack(track->type) || !track->IsEnabled()) continue;
    SequencePathScope onPath(track);

    // Nodes match tracks by position and are kept from frame to frame.
    SequenceEvalNode* node = *slot;
    // The next track's node is fetched while this one is evaluated: the nodes of a room's
    // elements are many and lie apart, and the walk would otherwise wait on each one.
    if (node && node->next) Prefetch(node->next);
    if (!node) {
      node = new SequenceEvalNode();
      node->parent = parentEval;
      *slot = node;
      if (parentNode) GC_WriteBarrier(parentNode, node);
      if (holder && holder != parentNode) GC_WriteBarrier(holder, node);
    }
    if (node->track != track) {
      node->track = track;
      GC_WriteBarrier(node, track);
    }

    const bool reevaluated = force || node->lastEvalHead != head;
    if (reevaluated) {
      const uint64_t mask = parentEval ? (parentEval->onceParams | ~parentEval->evaluatedParams) : ~uint64_t(0);
      track->EvaluateParameters(node, mask, head, length);
      node->lastEvalHead = head;
    }

    switch (track->type) {
      case eSTT_Text: SequenceTextTrack::Evaluate(node, track, head, length, reevaluated); break;
      case eSTT_Sequence:
        SequenceSequenceTrack::Evaluate(0, element, sequence, instance, node, world, track, head, lastHead, direction,
                                        reevaluated);
        break;
      case eSTT_Graphic:
        SequenceGraphicTrack::Evaluate(node, instance, track, float(g_RunGlobals.fps), direction, lastHead, head,
                                       length, reevaluated);
        break;
      default: break;
    }

    if (reevaluated) {
      Matrix_Identity(&node->matrix);
      SequenceEvalNode::RebuildTransform(&node->matrix, node->posx, node->posy, node->scalex, node->scaley,
                                         node->rotation, node->xorigin, node->yorigin);
      if (parentEval) {
        if (shiftByParentOrigin) PostTranslate(&node->matrix, parentEval->xorigin, parentEval->yorigin);
        InheritParameters(node, parentEval);
      }
    }

    // The node's world matrix is for the tracks that act on it and the walk below; a track with
    // neither (a graphic track whose sub-tracks are all parameters) has no use for it. Nothing
    // between here and the walk below changes such a track's sub-tracks.
    const bool actsOnWorld = track->type == eSTT_Audio || track->type == eSTT_Sequence ||
                             track->type == eSTT_Instance || track->type == eSTT_Particle;
    SequenceTrack* children = actsOnWorld ? nullptr : track->FirstSubTrack();
    bool walkChildren = children && HasWalkedTrack(children);
    Matrix nodeWorld;
    if (actsOnWorld || walkChildren) Matrix_MultiplyFast(&nodeWorld, &node->matrix, world);

    switch (track->type) {
      case eSTT_Audio:
        SequenceAudioTrack::Evaluate(sequence, instance, node, &nodeWorld, static_cast<SequenceAudioTrack*>(track),
                                     head, lastHead, direction);
        break;
      case eSTT_Sequence:
        SequenceSequenceTrack::Evaluate(1, element, sequence, instance, node, &nodeWorld, track, head, lastHead,
                                        direction, reevaluated);
        break;
      case eSTT_Instance:
        SequenceInstanceTrack::Evaluate(element, sequence, instance, node, &nodeWorld, track, head);
        break;
      case eSTT_Particle: SequenceParticleTrack::Evaluate(sequence, instance, node, &nodeWorld, track, head); break;
      default: break;
    }

    // A track whose sub-tracks are all parameter tracks (most graphic tracks) has no walk below.
    if (actsOnWorld) {
      children = track->FirstSubTrack();
      walkChildren = children && HasWalkedTrack(children);
    }
    if (walkChildren)
      EvaluateTracks(element, sequence, instance, &node->activeTracks, node, &nodeWorld, track, head, lastHead,
                     direction, children, reevaluated);
    slot = &node->next;
    holder = node;
  }
}

void SequenceSequenceTrack::Evaluate(int32_t phase, CLayerSequenceElement* element, const Sequence* outer,
                                     SequenceInstance* instance, SequenceEvalNode* node, const Matrix* world,
                                     SequenceTrack* track, float head, float lastHead, float direction,
                                     bool reevaluated) {
  if (!node || !track || !outer) return;
  node->sequence = nullptr;
  node->sequenceId = -1;
  // The origins are summed into a node whose parameters were just evaluated (which zeroed its
  // origin); on an unmoved head they are in it already.
  if (phase == 0 && !reevaluated) return;
  const SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store || store->GetCount() == 0) return;

  const float speed = outer->playbackSpeed;
  int32_t first[2], last[2];
  if (!store->FindCrossedKeyframes(outer->loopmode, first, last, false, false, std::fabs(speed), outer->length,
                                   lastHead, head, speed < 0 ? -direction : direction))
    return;
  // Ranges in descending order (the head moving backwards) are not walked; a keyframe in both
  // parts of a wrapped move is walked once.
  auto walked = [&](int32_t k) {
    for (int32_t j = 0; j < 2; ++j)
      if (first[j] >= 0 && first[j] <= last[j] && k >= first[j] && k <= last[j]) return true;
    return false;
  };
  int32_t from = store->GetCount(), to = -1;
  for (int32_t j = 0; j < 2; ++j)
    if (first[j] >= 0 && first[j] <= last[j]) {
      from = std::min(from, first[j]);
      to = std::max(to, last[j]);
    }

  const float whole = std::trunc(head);
  for (int32_t k = from; k <= to; ++k) {
    if (!walked(k)) continue;
    SequenceKeyframe* key = store->Get(k);
    // A keyframe whose channels were all removed has nothing to play.
    SequenceKeyframeData* data = key && key->channels ? key->channels->First() : nullptr;
    if (!data || data->payloadType != SEQ_PAYLOAD_SEQUENCE) continue;
    const int32_t index = static_cast<SequenceSequenceKeyframeData*>(data)->sequence;
    Sequence* nested = index >= 0 ? SequenceManager::GetSequence(index) : nullptr;
    // A sequence that reaches itself is not entered again: the walk would never end.
    if (!nested || IsOnPath(nested)) continue;
    SequencePathScope onKey(key), onData(data), onNested(nested);
    // A stretch keyframe lasts until the next one; the last one until the outer sequence ends.
    float spanEnd = key->frame + key->length;
    if (key->stretch) spanEnd = k + 1 < store->GetCount() ? store->Get(k + 1)->frame : outer->length;
    if (!(whole >= key->frame && whole < spanEnd)) continue;

    if (phase == 0) {
      if (!(node->driveFlags & SequenceEvalNode::kDriveXOrigin)) node->xorigin += nested->xorigin;
      if (!(node->driveFlags & SequenceEvalNode::kDriveYOrigin)) node->yorigin += nested->yorigin;
      continue;
    }
    node->sequence = nested;
    node->sequenceId = nested->index;
    GC_WriteBarrier(node, nested);
    float rate = 1.0f;
    if (speed != 0.0f) {
      rate = nested->playbackSpeed;
      if (outer->playbackSpeedType == 0) rate /= speed;
    }
    float nestedHead = (std::min(std::max(key->frame, head), spanEnd) - key->frame) * rate;
    const float nestedLast = (std::min(std::max(key->frame, lastHead), spanEnd) - key->frame) * rate;
    float nestedDirection = lastHead > head ? -1.0f : 1.0f;
    // The nested loop mode keeps the head inside: clamped, wrapped or folded (turning the
    // direction), as the sequence's own playback does.
    bool finished = false, wrapped = false;
    Sequence::WrapHeadPosition(nested, nestedHead, nestedDirection, finished, wrapped);
    SequenceManager::EvaluateTracks(element, nested, instance, &node->activeTracks, node, world, track, nestedHead,
                                    nestedLast, nestedDirection, nested->FirstTrack(), reevaluated);
  }
}

bool Sequence_ElementTransform(const CLayerSequenceElement* element, const CLayer* layer, const Sequence* sequence,
                               Matrix* out) {
  Matrix_Identity(out);
  const float x = element->m_X + (layer ? layer->m_X : 0.0f), y = element->m_Y + (layer ? layer->m_Y : 0.0f);
  if (x == 0 && y == 0 && element->m_Angle == 0 && element->m_XScale == 1 && element->m_YScale == 1 &&
      sequence->xorigin == 0 && sequence->yorigin == 0)
    return false;
  SequenceEvalNode::RebuildTransform(out, x, y, element->m_XScale, element->m_YScale, element->m_Angle,
                                     sequence->xorigin, sequence->yorigin);
  return true;
}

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

  Matrix world;
  Sequence_ElementTransform(element, element->m_pLayer, sequence, &world);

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
