// Sequence elements drawn: the element's sequence instance walked track by track at its head,
// each track under its evaluation node's matrix, sprites, nested sequences, clip masks, the
// instances and particle systems the instance owns, and texts.
//
// The drawing keeps the track path on the same stack the playback walk uses and pushes the same
// objects in the same order, so that a copy of it finds the records playback filed under it.
#include <algorithm>
#include <cmath>

#include "assets/Font.h"
#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "foundation/math/Matrix.h"
#include "foundation/system/GameSpeed.h"
#include "graphics/Batch.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "particles/Particle.h"
#include "room/Layer.h"
#include "room/Room_Draw.h"
#include "room/Room_DrawElements.h"
#include "room/TextDraw.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

namespace {

// Comparison functions and stencil operations as the render-state manager numbers them.
constexpr int32_t kCmpEqual = 3, kCmpGreater = 5;
constexpr int32_t kOpKeep = 1, kOpIncrement = 7, kOpDecrement = 8;

// Evaluation-node bits the text drawer reads: the frame size and the three spacings were given.
constexpr uint64_t kParamFrameSize = uint64_t(1) << 20, kParamCharSpacing = uint64_t(1) << 21,
                   kParamLineSpacing = uint64_t(1) << 22, kParamParagraphSpacing = uint64_t(1) << 23;
// Drive flags: the image speed, the image index come from a track.
constexpr uint8_t kDriveImageSpeed = SequenceEvalNode::kDriveImageSpeed;
constexpr uint8_t kDriveImageIndex = SequenceEvalNode::kDriveImageIndex;

// An instance a sequence draws: visible, drawn by its sequence, and not deactivated, marked or
// waiting for a deferred destroy.
constexpr uint32_t kSeqDrawMask = IFLAG_DRAWN_BY_SEQUENCE | IFLAG_DESTROY_PENDING | IFLAG_VISIBLE |
                                  IFLAG_DEACTIVATED | IFLAG_MARKED;
constexpr uint32_t kSeqDrawable = IFLAG_DRAWN_BY_SEQUENCE | IFLAG_VISIBLE;

// Nested clip masks being drawn (0 outside any).
int32_t s_ClipMaskDepth = 0;

// What every drawer of one element needs.
struct SeqDrawContext {
  CLayer* layer;
  CLayerSequenceElement* element;
  SequenceInstance* instance;
};

bool TakesNode(const SequenceTrack* t) {
  // Parameter and audio-effect tracks are evaluated by their parent, disabled tracks not at all:
  // the playback walk gives none of them a node, so neither may the drawing.
  const int32_t type = t->type;
  if ((type >= eSTT_Real && type <= eSTT_String) || type == eSTT_AudioEffect) return false;
  return t->IsEnabled();
}

bool OnPath(const void* object) {
  const uint64_t item = uint64_t(uintptr_t(object));
  for (int32_t i = 0; i < g_SequencePath.count; ++i)
    if (g_SequencePath.items[i] == item) return true;
  return false;
}

// Puts the world matrix back however the drawer ends.
struct WorldScope {
  Matrix saved = *GR_D3D_GetMatrixPtr(kMatrixWorld);
  ~WorldScope() { GR_D3D_SetMatrix(kMatrixWorld, &saved); }
  // world = m x the world on entry.
  void Prepend(const Matrix& m) const {
    Matrix combined;
    Matrix_Multiply(&combined, &m, &saved);
    GR_D3D_SetMatrix(kMatrixWorld, &combined);
  }
};

// The keyframe holding h, and its value (the first channel that holds one).
SequenceKeyframe* KeyframeAt(SequenceTrack* track, float head, float length, int32_t* index = nullptr) {
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  const int32_t k = store ? Seq_FindKeyframe(store, head, length) : -1;
  if (index) *index = k;
  return k < 0 ? nullptr : store->Get(k);
}
SequenceKeyframeData* ValueOf(const SequenceKeyframe* key, int32_t payloadType) {
  SequenceKeyframeData* d = key && key->channels ? key->channels->First() : nullptr;
  return d && d->payloadType == payloadType ? d : nullptr;
}

// How long keyframe k lasts: its length, or up to the next keyframe (the sequence's end for the
// last) when it stretches.
float SpanLength(const SequenceKeyframeStore* store, int32_t k, float sequenceLength) {
  const SequenceKeyframe* key = store->Get(k);
  if (!key->stretch) return key->length;
  const float end = k + 1 < store->GetCount() ? store->Get(k + 1)->frame : sequenceLength;
  return end - key->frame;
}

// The track's two colour values per channel summed and scaled by the element's colour and alpha.
void NodeColour(const SequenceEvalNode* node, const CLayerSequenceElement* element, uint32_t* colour, float* alpha) {
  uint32_t c = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const float channel = float((element->m_Blend >> (8 * i)) & 0xFF);
    const float v = std::clamp((node->colormultiply[i] + node->coloradd[i]) * channel, 0.0f, 255.0f);
    c |= uint32_t(v) << (8 * i);
  }
  *colour = c;
  *alpha = std::clamp((node->colormultiply[3] + node->coloradd[3]) * element->m_Alpha, 0.0f, 1.0f);
}

// The frames of the parent sequence a sprite's own frames run per parent frame.
float SpriteRate(const CSprite* sprite, const Sequence* parent) {
  const float parentSpeed = parent->playbackSpeed;
  if (const Sequence* own = sprite->sequence) {
    if (parentSpeed == 0) return own->playbackSpeed;
    if (own->playbackSpeedType == 0) return own->playbackSpeed / parentSpeed;
    return float(g_GameSpeed.GetFPS()) / parentSpeed * own->playbackSpeed;
  }
  if (sprite->frame_type == 1 || parentSpeed == 0) return sprite->frame_speed;
  return sprite->frame_speed / parentSpeed;
}

// The image a sprite keyframe shows at head h; false when there is none to show.
bool SpriteFrame(const CSprite* sprite, const SequenceEvalNode* node, const SequenceKeyframeStore* store, int32_t k,
                 const Sequence* parent, float head, float lastHead, float* frame) {
  const int32_t frames = sprite->num_subimages;
  if (frames <= 1) {
    *frame = 0;
    return true;
  }
  if (node->driveFlags & kDriveImageIndex) {
    *frame = std::clamp(node->imageindex, 0.0f, float(frames - 1));
    return true;
  }
  const SequenceKeyframe* key = store->Get(k);
  const float start = key->frame, span = SpanLength(store, k, parent->length);
  const float local = std::min(std::max(head, start), start + span - 1) - start;
  const float rate = SpriteRate(sprite, parent);
  float f = rate * local;
  if ((node->driveFlags & kDriveImageSpeed) && node->speedFrames >= 0) f = rate * node->speedFrames;

  if (const Sequence* own = sprite->sequence) {
    float direction = head < lastHead ? -1.0f : 1.0f;
    bool finished = false, wrapped = false;
    Sequence::WrapHeadPosition(own, f, direction, finished, wrapped);
    const SequenceTrack* frameTrack = own->FirstTrack();
    *frame = frameTrack && frameTrack->type == eSTT_SpriteFrames ? frameTrack->FindKeyframeAtTime(f) : -1.0f;
    // No image at that time: nothing is drawn rather than a wrapped-around last image.
    return *frame >= 0;
  }
  // Truncated, then wrapped into the frames (negative ones from the end).
  int32_t i = int32_t(std::fmod(std::trunc(double(f)), double(frames)));
  if (i < 0) i += frames;
  *frame = float(i);
  return true;
}

void DrawTracks(SeqDrawContext& ctx, SequenceEvalNode* nodes, SequenceTrack* tracks, const Sequence* sequence,
                float head, float lastHead);

// ---- Track kinds ----

void DrawSpriteTrack(SeqDrawContext& ctx, SequenceEvalNode* node, SequenceTrack* track, const Sequence* sequence,
                     float head, float lastHead) {
  int32_t k = -1;
  const auto* data =
      static_cast<SequenceGraphicKeyframeData*>(ValueOf(KeyframeAt(track, head, sequence->length, &k), SEQ_PAYLOAD_GRAPHIC));
  if (!data) return;
  CSprite* sprite = Sprite_Get(data->spriteIndex);
  if (!sprite) return;
  float frame = 0;
  if (!SpriteFrame(sprite, node, track->GetKeyframeStore(), k, sequence, head, lastHead, &frame)) return;
  uint32_t colour;
  float alpha;
  NodeColour(node, ctx.element, &colour, &alpha);

  // A nine-slice sprite keeps its slices' size: the matrix's scale is taken out and given to the
  // sprite, which stretches only its middle parts.
  const Matrix* world = GR_D3D_GetMatrixPtr(kMatrixWorld);
  const float sx = std::hypot(world->m[0], world->m[1], world->m[2]);
  const float sy = std::hypot(world->m[4], world->m[5], world->m[6]);
  const bool unscale = sprite->nineslice && sprite->nineslice->enabled && sx > 0 && sy > 0 &&
                       (sx < 0.999f || sx > 1.001f || sy < 0.999f || sy > 1.001f);
  if (!unscale) {
    sprite->Draw(colour, frame, float(sprite->xoffset), float(sprite->yoffset), 1, 1, 0, alpha);
    return;
  }
  WorldScope restore;
  Matrix m = restore.saved;
  for (int32_t i = 0; i < 3; ++i) m.m[i] /= sx, m.m[4 + i] /= sy;
  GR_D3D_SetMatrix(kMatrixWorld, &m);
  sprite->Draw(colour, frame, float(sprite->xoffset) * sx, float(sprite->yoffset) * sy, sx, sy, 0, alpha);
}

void DrawSequenceTrack(SeqDrawContext& ctx, SequenceEvalNode* node, SequenceTrack* track, const Sequence* parent,
                       float head, float lastHead) {
  int32_t k = -1;
  SequenceKeyframe* key = KeyframeAt(track, head, parent->length, &k);
  const auto* data = static_cast<SequenceSequenceKeyframeData*>(ValueOf(key, SEQ_PAYLOAD_SEQUENCE));
  if (!data) return;
  Sequence* nested = SequenceManager::GetSequence(data->sequence);
  // A sequence that reaches itself is drawn once: the playback walk does not enter it again.
  if (!nested || OnPath(nested)) return;
  SequencePathScope keyScope(key), dataScope(data), nestedScope(nested);
  const float s = key->frame, u = SpanLength(track->GetKeyframeStore(), k, parent->length);
  const float whole = std::trunc(head);
  if (!(whole >= s && whole < s + u)) return;
  auto local = [&](float h) { return std::min(std::max(h, s), s + u - 1) - s; };
  float factor = 1;
  if (parent->playbackSpeed != 0) {
    factor = nested->playbackSpeed;
    if (parent->playbackSpeedType == 0) factor /= parent->playbackSpeed;
  }
  if (node->driveFlags & kDriveImageSpeed) factor *= node->imagespeed;
  float nestedHead = local(head) * factor;
  const float nestedLast = local(lastHead) * factor;
  float direction = head < lastHead ? -1.0f : 1.0f;
  bool finished = false, wrapped = false;
  Sequence::WrapHeadPosition(nested, nestedHead, direction, finished, wrapped);
  DrawTracks(ctx, node->activeTracks, nested->FirstTrack(), nested, nestedHead, nestedLast);
}

// A part of a clip mask (its mask or its subject): the part's own tracks under its matrix.
void DrawClipPart(SeqDrawContext& ctx, SequenceEvalNode* node, SequenceTrack* part, const Sequence* sequence,
                  float head, float lastHead) {
  if (!part || !node) return;
  SequencePathScope path(part);
  WorldScope world;
  world.Prepend(node->matrix);
  DrawTracks(ctx, node->activeTracks, part->FirstSubTrack(), sequence, head, lastHead);
}

void DrawClipMask(SeqDrawContext& ctx, SequenceEvalNode* node, SequenceTrack* track, const Sequence* sequence,
                  float head, float lastHead) {
  // The mask and subject parts and their nodes, matched as the playback walk matched them.
  SequenceTrack *mask = nullptr, *subject = nullptr;
  SequenceEvalNode *maskNode = nullptr, *subjectNode = nullptr;
  SequenceEvalNode* n = node->activeTracks;
  for (SequenceTrack* t = track->FirstSubTrack(); t; t = t->Next()) {
    if (!TakesNode(t)) continue;
    if (t->IsVisible() && t->type == eSTT_ClipMaskMask && !mask) mask = t, maskNode = n;
    if (t->IsVisible() && t->type == eSTT_ClipMaskSubject && !subject) subject = t, subjectNode = n;
    n = n ? n->next : nullptr;
  }

  RenderStateManager& rs = g_RenderStateManager;
  const int32_t depth = s_ClipMaskDepth;
  // An inner mask puts back what it changes, so that what its enclosing subject draws after it
  // is drawn as before it; the outermost one pushes and pops the whole block.
  static constexpr int32_t kStates[] = {RS_ALPHATESTENABLE, RS_ALPHAREF,    RS_ALPHAFUNC,    RS_STENCILENABLE,
                                        RS_STENCILFUNC,     RS_COLORWRITEENABLE, RS_ZWRITEENABLE, RS_STENCILREF,
                                        RS_STENCILPASS};
  int32_t saved[std::size(kStates)];
  if (depth == 0) rs.PushStates();
  else
    for (size_t i = 0; i < std::size(kStates); ++i) saved[i] = rs.GetRenderState(kStates[i]);

  auto maskStates = [&](int32_t pass) {
    rs.SetRenderState(RS_STENCILPASS, pass);
    rs.SetRenderState(RS_COLORWRITEENABLE, 0);
    rs.SetRenderState(RS_ZWRITEENABLE, 0);
    // Only the mask's opaque pixels count.
    rs.SetRenderState(RS_ALPHATESTENABLE, 1);
    rs.SetRenderState(RS_ALPHAREF, 0);
    rs.SetRenderState(RS_ALPHAFUNC, kCmpGreater);
  };
  auto drawMask = [&] {
    s_ClipMaskDepth = depth + 1;
    DrawClipPart(ctx, maskNode, mask, sequence, head, lastHead);
    GR_Batch_Flush();
    s_ClipMaskDepth = depth;
  };

  // Mask: where the stencil holds this depth, the mask raises it by one.
  maskStates(kOpIncrement);
  rs.SetRenderState(RS_STENCILENABLE, 1);
  rs.SetRenderState(RS_STENCILFUNC, kCmpEqual);
  rs.SetRenderState(RS_STENCILREF, depth);
  drawMask();

  // Subject: drawn only where the mask raised the stencil, with the colour and depth writes and
  // the alpha test the game had.
  for (const int32_t state : {RS_COLORWRITEENABLE, RS_ZWRITEENABLE, RS_ALPHATESTENABLE, RS_ALPHAREF, RS_ALPHAFUNC})
    rs.SetRenderState(state, rs.PeekPrevState(state));
  rs.SetRenderState(RS_STENCILREF, depth + 1);
  rs.SetRenderState(RS_STENCILPASS, kOpKeep);
  s_ClipMaskDepth = depth + 1;  // a mask inside the subject nests in this one
  DrawClipPart(ctx, subjectNode, subject, sequence, head, lastHead);
  GR_Batch_Flush();
  s_ClipMaskDepth = depth;

  // Undo: the mask drawn again lowers the stencil back to this depth.
  rs.SetRenderState(RS_STENCILREF, depth + 1);
  rs.SetRenderState(RS_STENCILFUNC, kCmpEqual);
  maskStates(kOpDecrement);
  drawMask();

  if (depth == 0) rs.PopStates(0);
  else
    for (size_t i = 0; i < std::size(kStates); ++i) rs.SetRenderState(kStates[i], saved[i]);
}

void DrawInstance(CInstance* i) {
  CInstance* previous = g_pCurrentDrawInstance;
  g_pCurrentDrawInstance = i;
  if (i->m_pObject && i->m_pObject->HasEvent(EVENT_DRAW, DRAW_EVENT_DRAW)) {
    PerformEventInstance(i, i, EVENT_DRAW, DRAW_EVENT_DRAW);
  } else if (CSprite* sprite = Sprite_Get(i->m_SpriteIndex)) {
    if (i->m_InstanceFlags & IFLAG_NO_TRANSFORM) sprite->DrawForInstanceSimple(i);
    else sprite->DrawForInstance(i);
  }
  g_pCurrentDrawInstance = previous;
}

void DrawInstanceTrack(SeqDrawContext& ctx, SequenceTrack* track, const Sequence* sequence, float head) {
  SequenceKeyframe* key = KeyframeAt(track, head, sequence->length);
  if (!key || !key->channels) return;
  // The instances stand where playback put them, in room coordinates.
  WorldScope world;
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrix(kMatrixWorld, &identity);
  SequencePathScope keyScope(key);
  const auto& map = ctx.instance->trackInstances;
  key->channels->ForEach([&](int32_t, SequenceKeyframeData* data) {
    if (!data) return;
    SequencePathScope dataScope(data);
    const int32_t slot = FindSlotByArrayKey(map, g_SequencePath.View());
    if (slot < 0) return;
    const int32_t id = map.entries[slot].value.instanceId;
    CInstance* i = id >= 0 ? Instance_Find(id) : nullptr;
    if (i && (i->m_InstanceFlags & kSeqDrawMask) == kSeqDrawable) DrawInstance(i);
  });
}

void DrawParticleTrack(SeqDrawContext& ctx, SequenceEvalNode* node) {
  // The key is the path down to this track, pushed by the caller.
  const auto& map = ctx.instance->trackParticles;
  const int32_t slot = FindSlotByArrayHash(map, g_SequencePath.View());
  if (slot < 0) return;
  const int32_t id = map.entries[slot].value.systemId;
  if (id == -1) return;
  uint32_t colour;
  float alpha;
  NodeColour(node, ctx.element, &colour, &alpha);
  ParticleSystem_Draw(id, colour, alpha);
}

void DrawTextTrack(SeqDrawContext& ctx, SequenceEvalNode* node, SequenceTrack* track, const Sequence* sequence,
                   float head) {
  const auto* data =
      static_cast<SequenceTextKeyframeData*>(ValueOf(KeyframeAt(track, head, sequence->length), SEQ_PAYLOAD_TEXT));
  if (!data || !data->text || !Font_Exists(data->fontIndex)) return;
  TextDrawParams p;
  p.font = data->fontIndex;
  NodeColour(node, ctx.element, &p.colour, &p.alpha);
  p.text = data->text;
  p.halign = data->AlignmentH();
  p.valign = data->AlignmentV();
  p.wrap = data->wrap;
  p.splitWords = data->wrapMode;
  const uint64_t given = node->evaluatedParams;
  if (given & kParamFrameSize) p.frameWidth = node->frameSizeX, p.frameHeight = node->frameSizeY;
  if (given & kParamCharSpacing) p.charSpacing = node->characterSpacing;
  if (given & kParamLineSpacing) p.lineSpacing = node->lineSpacing;
  if (given & kParamParagraphSpacing) p.paragraphSpacing = node->paragraphSpacing;
  Text_DrawClipped(p);
}

// ---- The walk ----

void DrawTracks(SeqDrawContext& ctx, SequenceEvalNode* nodes, SequenceTrack* tracks, const Sequence* sequence,
                float head, float lastHead) {
  SequenceEvalNode* node = nodes;
  for (SequenceTrack* t = tracks; t; t = t->Next()) {
    if (!TakesNode(t)) continue;
    SequenceEvalNode* n = node;
    node = node ? node->next : nullptr;
    // Without a node the track was never evaluated: there is nothing to draw it from.
    if (!n || !t->IsVisible()) continue;
    const int32_t type = t->type;
    // Clip-mask parts are drawn by their clip mask only.
    if (type == eSTT_ClipMaskMask || type == eSTT_ClipMaskSubject) continue;
    SequencePathScope path(t);
    WorldScope world;
    world.Prepend(n->matrix);
    switch (type) {
      case eSTT_Graphic: DrawSpriteTrack(ctx, n, t, sequence, head, lastHead); break;
      case eSTT_Sequence: DrawSequenceTrack(ctx, n, t, sequence, head, lastHead); break;
      case eSTT_ClipMask: DrawClipMask(ctx, n, t, sequence, head, lastHead); break;
      case eSTT_Instance: DrawInstanceTrack(ctx, t, sequence, head); break;
      case eSTT_Text: DrawTextTrack(ctx, n, t, sequence, head); break;
      case eSTT_Particle: DrawParticleTrack(ctx, n); break;
      default: break;
    }
    // A clip mask's parts were its to draw.
    if (type != eSTT_ClipMask) DrawTracks(ctx, n->activeTracks, t->FirstSubTrack(), sequence, head, lastHead);
  }
}

}  // namespace

// The drawers find keyframes exactly as playback does: a drawer that picked another keyframe
// than the one playback made an instance or particle system for would find nothing under its key.
int32_t Seq_FindKeyframe(const SequenceKeyframeStore* store, float head, float length) {
  return store ? store->FindKeyframeIndex(head, length) : -1;
}

int32_t Seq_ClipMaskDepth() { return s_ClipMaskDepth; }

void Seq_DrawSequence(CLayer* layer, CLayerSequenceElement* element, SequenceInstance* instance,
                      SequenceEvalNode* nodes, const Sequence* sequence, bool ignoreOrigin, float head,
                      float lastHead) {
  if (!element || !instance || !sequence) return;
  SeqDrawContext ctx{layer, element, instance};
  WorldScope world;
  if (!ignoreOrigin && (sequence->xorigin != 0 || sequence->yorigin != 0)) {
    Matrix m;
    Matrix_Identity(&m);
    m.m[12] = -sequence->xorigin, m.m[13] = -sequence->yorigin;
    world.Prepend(m);
  }
  DrawTracks(ctx, nodes, sequence->FirstTrack(), sequence, head, lastHead);
}

void Room_DrawSequenceElement(const ViewBounds&, CLayer* layer, CLayerSequenceElement* element) {
  if (!element) return;
  // A change made since the frame's update shows now.
  SequenceManager::UpdateElement(element, true);
  SequenceInstance* instance = SequenceManager::GetSequenceInstance(element->m_InstanceIndex);
  Sequence* sequence = instance ? SequenceManager::GetSequence(instance->sequenceIndex) : nullptr;
  if (!sequence) return;

  // The element's transform as playback builds it (the layer's offset included), so that what
  // is drawn here meets the instances playback placed.
  WorldScope world;
  Matrix m;
  if (Sequence_ElementTransform(element, layer, sequence, &m)) world.Prepend(m);
  SequencePathScope path(sequence);
  Seq_DrawSequence(layer, element, instance, instance->activeTracks, sequence, true, instance->headPosition,
                   instance->lastHeadPosition);
}
