// What graphic, text, audio, instance and particle tracks do as the playback walk passes them.
//
// Graphic and text tracks only complete their node (the layer drawing reads it); audio, instance
// and particle tracks act on what the sequence instance owns, found by the path the walk has
// pushed down to the keyframe channel (or the track, for particle systems).
#include <cmath>

#include "assets/Sprite.h"
#include "audio/AudioBus.h"
#include "audio/Audio_Interface.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/GC.h"
#include "graphics/Text.h"
#include "instance/Instance.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "qzal/QZAL_Library.h"
#include "room/Layer.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

namespace {

constexpr uint8_t kDriveXOrigin = SequenceEvalNode::kDriveXOrigin, kDriveYOrigin = SequenceEvalNode::kDriveYOrigin,
                  kDriveImageSpeed = SequenceEvalNode::kDriveImageSpeed,
                  kDriveImageIndex = SequenceEvalNode::kDriveImageIndex;

bool Evaluated(const SequenceEvalNode* node, int32_t parameter) {
  return (node->evaluatedParams >> parameter) & 1;
}

// The keyframe whose span holds head h in a sequence of length L, -1 for none (or no store).
int32_t ActiveKeyframe(const SequenceKeyframeStore* store, float h, float length) {
  return store && store->GetCount() != 0 ? store->FindKeyframeIndex(h, length) : -1;
}

// The payload of a keyframe: its first channel's, when it is of the wanted type. A keyframe
// without channels (a script may remove them all) gives none and is skipped.
template <class Data>
Data* FirstData(const SequenceKeyframe* keyframe, int32_t payloadType) {
  SequenceKeyframeData* d = keyframe ? keyframe->channels->First() : nullptr;
  return d && d->payloadType == payloadType ? static_cast<Data*>(d) : nullptr;
}

// Calls visit(data) for each channel of a keyframe in map order, with the data on the path.
// Nothing done for a channel runs a script, so the map cannot change under the walk, and a steady
// frame allocates nothing here.
template <class Visit>
void ForEachChannel(const SequenceKeyframe* keyframe, Visit&& visit) {
  keyframe->channels->ForEach([&](int32_t, SequenceKeyframeData* d) {
    if (!d) return;
    SequencePathScope dataPush(d);
    visit(d);
  });
}

// A position in a sprite's own sequence moved inside it by the sequence's loop mode: clamped,
// wrapped, or folded back and forth.
float FoldSpritePosition(const Sequence* sequence, float x) {
  const float length = sequence->length;
  switch (sequence->loopmode) {
    case 0: return x < 0 ? 0 : (x > length ? length : x);
    case 1: return (x < 0 || x >= length) ? WrapFloat(x, length) : x;
    case 2: {
      float head = std::fabs(x), direction = 1;
      bool finished = false, wrapped = false;
      Sequence::WrapHeadPosition(sequence, head, direction, finished, wrapped);
      return head;
    }
    default: return x;
  }
}

bool StartsWithSpriteFrames(const Sequence* sequence) {
  const SequenceTrack* first = sequence->FirstTrack();
  return first && first->type == eSTT_SpriteFrames;
}

// A keyframe's sound that does not exist (or fails to start) leaves the voice at -1, to be
// tried again next frame: playback never raises a script error for it.
int32_t PlayQuietly(const AudioPlayDesc& request) {
  if (request.assetId < 0 || request.assetId >= kQZALInstanceBase || !Audio_SoundExists(request.assetId)) return -1;
  const bool raising = Audio_GetThrowOnError();
  Audio_SetThrowOnError(false);
  const int32_t voice = Audio_SoundPlay(&request);
  Audio_SetThrowOnError(raising);
  return voice;
}

void StopVoice(SequenceSoundRecord& r, const SequenceAudioTrack* track) {
  Audio_SoundStop(r.voice);
  r.voice = -1;
  if (track->bus) Audio_BusClearEmitters(track->bus->GetHandle());
}

}  // namespace

// ---- Graphic tracks ----

void SequenceGraphicTrack::Evaluate(SequenceEvalNode* node, SequenceInstance* instance, SequenceTrack* track,
                                    float fps, float direction, float lastHead, float head, float length,
                                    bool reevaluated) {
  node->spriteIndex = -1;
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  const int32_t k = ActiveKeyframe(store, head, length);
  if (k < 0) return;
  const SequenceKeyframe* keyframe = store->Get(k);
  const auto* data = FirstData<SequenceGraphicKeyframeData>(keyframe, SEQ_PAYLOAD_GRAPHIC);
  if (!data) return;
  CSprite* sprite = Sprite_Get(data->spriteIndex);
  if (!sprite) return;
  node->spriteIndex = data->spriteIndex;
  if (reevaluated && !(node->driveFlags & kDriveXOrigin)) node->xorigin += float(sprite->xoffset);
  if (reevaluated && !(node->driveFlags & kDriveYOrigin)) node->yorigin += float(sprite->yoffset);
  CollectSpriteMessages(node, instance, sprite->sequence, sprite, keyframe, store, fps, head, lastHead, direction);
}

void SequenceGraphicTrack::CollectSpriteMessages(SequenceEvalNode* node, SequenceInstance* instance,
                                                 const Sequence* spriteSequence, const CSprite* sprite,
                                                 const SequenceKeyframe* active, const SequenceKeyframeStore* store,
                                                 float fps, float head, float lastHead, float direction) {
  const Sequence* s = spriteSequence;
  if (!s || !active || !sprite || (node->driveFlags & kDriveImageIndex)) return;
  if (!store || store->GetCount() == 0) return;
  const int32_t k = ActiveKeyframe(store, head, s->length);
  if (k < 0 || sprite->num_subimages < 2) return;
  const float start = active->frame;
  float p = head > start ? head : start;
  float width = active->length;
  if (active->stretch) {
    int32_t index = store->Get(k) == active ? k : -1;
    for (int32_t i = 0; index < 0 && i < store->GetCount(); ++i)
      if (store->Get(i) == active) index = i;
    const float end = index >= 0 && index + 1 < store->GetCount() ? store->Get(index + 1)->frame : s->length;
    width = end - start - 1;
  }
  if (p >= start + width) p = start + width;
  float t = p - start;
  if ((node->driveFlags & kDriveImageSpeed) && node->speedFrames >= 0) t = node->speedFrames;
  // The sprite's own frames per game frame: a speed in frames per second counts one frame a
  // step, a speed in frames per game frame the game's rate.
  const float rate = s->playbackSpeedType == 0 ? 1.0f : float(g_GameSpeed.GetFPS());
  const float x = FoldSpritePosition(s, t * rate);
  if (StartsWithSpriteFrames(s))
    Sequence::CollectBroadcastMessages(s, instance ? instance->index : -1, fps, s->playbackSpeed, direction, lastHead,
                                       x);
}

// ---- Text tracks ----

void SequenceTextTrack::Evaluate(SequenceEvalNode* node, SequenceTrack* track, float head, float length,
                                 bool reevaluated) {
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  const int32_t k = ActiveKeyframe(store, head, length);
  if (k < 0) return;
  const auto* data = FirstData<SequenceTextKeyframeData>(store->Get(k), SEQ_PAYLOAD_TEXT);
  if (!data) return;
  const int32_t o = data->origin;
  if (o != 0 && reevaluated) {
    float w = node->frameSizeX, h = node->frameSizeY;
    if (!data->wrap)
      GR_Text_GetSizeWithFont(data->text ? data->text : "", data->fontIndex, &w, &h, node->characterSpacing,
                              node->lineSpacing, node->paragraphSpacing);
    if (!(node->driveFlags & kDriveXOrigin)) node->xorigin += w * float(o % 3) * 0.5f;
    if (!(node->driveFlags & kDriveYOrigin)) node->yorigin += h * float(o / 3) * 0.5f;
  }

  const uint64_t p = node->evaluatedParams;
  if (!(p & (uint64_t(0x3FF) << 24))) {
    if (node->textEffects) node->textEffects->effectsEnabled = false;
    return;
  }
  TextEffectSettings& fx = node->TextEffects();
  auto bit = [&](int32_t n) { return (p >> n) & 1; };
  fx.effectsEnabled = (bit(24) && fx.thickness != 0) ||
                      (bit(25) && ((fx.coreColour & 0xFFFFFF) != 0xFFFFFF || fx.coreAlpha != 1));
  fx.glowEnabled = (bit(26) && fx.glowStart != 0) || (bit(27) && fx.glowEnd != 0);
  fx.outlineEnabled = bit(29) && fx.outlineDist != 0;
  fx.dropShadowEnabled =
      (bit(31) && fx.shadowSoftness != 0) || (bit(32) && (fx.shadowOffsetX != 0 || fx.shadowOffsetY != 0));
  if (fx.glowEnabled || fx.outlineEnabled || fx.dropShadowEnabled) fx.effectsEnabled = true;
}

// ---- Audio tracks ----

void SequenceAudioTrack::Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                                  const Matrix* world, SequenceAudioTrack* track, float head, float lastHead,
                                  float direction) {
  node->emitterIndex = -1;
  node->soundIndex = -1;
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store) return;
  int32_t active = ActiveKeyframe(store, head, sequence->length);
  if (instance->paused || instance->finished || !track->IsVisible()) active = -1;

  const double gain = double(node->gain) * instance->volume * sequence->volume;
  const float x = world->m[12], y = world->m[13];
  for (int32_t i = 0; i < store->GetCount(); ++i) {
    SequenceKeyframe* keyframe = store->Get(i);
    SequencePathScope keyPush(keyframe);
    ForEachChannel(keyframe, [&](SequenceKeyframeData* d) {
      SequenceSoundRecord* r = instance->trackSounds.Find(g_SequencePath.View());
      if (!r) return;
      if (i != active) {
        if (r->voice != -1) StopVoice(*r, track);
        return;
      }
      if (r->voice != -1 && (float(r->playDirection) * direction < 0 || (head - lastHead) * float(r->playDirection) < 0))
        StopVoice(*r, track);
      bool playing = true;
      if (r->voice == -1) {
        r->playDirection = direction < 0 ? -1 : 1;
        if (track->bus) Audio_EmitterSetBus(r->emitter, track->bus->GetHandle());
        Audio_EmitterSetPosition(r->emitter, x, y, 0);
        const auto* audio = d->payloadType == SEQ_PAYLOAD_AUDIO ? static_cast<SequenceAudioKeyframeData*>(d) : nullptr;
        // Into the keyframe by the frames already played in the direction of play: from its
        // start going forward, from its last frame going backward.
        float t = r->playDirection < 1 ? keyframe->frame + (keyframe->length - 1) - head : head - keyframe->frame;
        if (t < 0) t = 0;
        const float rate = sequence->playbackSpeed * instance->speedScale;
        AudioPlayDesc request;
        AudioPlayDesc_Init(&request);
        request.kind = 2;
        request.assetId = audio ? audio->soundIndex : -1;
        request.priority = 1.0;
        request.loop = audio && audio->playbackMode == 1 ? 1 : 0;
        request.offset = rate <= 0 ? t : t / rate;
        request.emitterIndex = r->emitter;
        const int32_t voice = audio ? PlayQuietly(request) : -1;
        // The events of a starting voice cannot reach the map, but keep to the record found.
        r->voice = voice;
        playing = voice != -1;
      }
      if (playing && Audio_EmitterExists(r->emitter)) {
        Audio_EmitterSetGain(r->emitter, 0, gain);
        Audio_EmitterSetPitch(r->emitter, node->pitch);
        Audio_EmitterSetFalloff(r->emitter, node->falloffRef, node->falloffMax, node->falloffFactor);
        Audio_EmitterSetPosition(r->emitter, x, y, 0);
        track->AssignEffects();
        if (track->bus && Audio_EmitterGetBus(r->emitter) != track->bus)
          Audio_EmitterSetBus(r->emitter, track->bus->GetHandle());
      }
      node->emitterIndex = r->emitter;
      node->soundIndex = r->voice;
    });
  }
}

// ---- Instance tracks ----

void SequenceInstanceTrack::Evaluate(CLayerSequenceElement* element, const Sequence* sequence,
                                     SequenceInstance* instance, SequenceEvalNode* node, const Matrix* world,
                                     SequenceTrack* track, float head) {
  node->instanceId = -4;
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store || store->GetCount() == 0) return;

  // The world matrix as rotation, scale and mirroring of an instance.
  const float* w = world->m;
  const float x = w[0], y = w[1], gx = w[4], gy = w[5];
  float angle = std::atan2(y, x) * -57.295776f;
  float sx = std::sqrt(x * x + y * y), sy = std::sqrt(gx * gx + gy * gy);
  if (x * gy - y * gx < 0) {
    if (std::fabs(angle - node->rotation) <= 0.0001f)
      sy = -sy;
    else {
      angle -= 180;
      sx = -sx;
    }
  }

  const uint64_t changed = element ? element->m_OverrideMask : 0;
  auto changedBit = [&](int32_t n) { return (changed >> n) & 1; };
  const bool layerOffset = element && element->m_pLayer && (element->m_pLayer->m_X != 0 || element->m_pLayer->m_Y != 0);
  const int32_t active = ActiveKeyframe(store, head, sequence->length);
  for (int32_t i = 0; i < store->GetCount(); ++i) {
    SequenceKeyframe* keyframe = store->Get(i);
    SequencePathScope keyPush(keyframe);
    ForEachChannel(keyframe, [&](SequenceKeyframeData*) {
      const SequenceInstanceRecord* r = instance->trackInstances.Find(g_SequencePath.View());
      CInstance* p = r ? SequenceInstance_LiveTrackInstance(r->instanceId) : nullptr;
      if (!p) return;
      p->m_InstanceFlags |= kInSequenceFlag | kSequenceDrivenFlag;
      p->m_pSequenceInstance = instance;
      GC_WriteBarrier(p, instance);
      if (i != active) {
        p->m_InstanceFlags &= ~uint32_t(IFLAG_VISIBLE);
        return;
      }
      node->instanceId = p->m_ID;
      p->m_InstanceFlags |= IFLAG_VISIBLE;
      if ((p->m_InstanceFlags & IFLAG_UI_LAYER) || Evaluated(node, 14) || changedBit(14) || layerOffset)
        p->SetPosition(w[12], w[13]);
      if (Evaluated(node, 8) || changedBit(8)) p->SetImageAngle(angle);
      if (Evaluated(node, 15) || changedBit(15)) {
        p->SetImageXScale(sx);
        p->SetImageYScale(sy);
      }
      const uint32_t blend = element ? element->m_Blend : 0xFFFFFFFFu;
      const float alpha = element ? element->m_Alpha : 1.0f;
      if (Evaluated(node, 10) || (blend & 0xFFFFFF) != 0xFFFFFF || alpha != 1) {
        uint32_t mixed = 0;
        for (int32_t c = 0; c < 3; ++c) {
          const float channel = float((blend >> (8 * c)) & 0xFF) / 255.0f * node->colormultiply[c] * 255.0f;
          mixed |= (uint32_t(int32_t(channel)) & 0xFF) << (8 * c);
        }
        p->m_ImageBlend = mixed;
        p->m_ImageAlpha = node->colormultiply[3] * alpha;
        p->UpdateNoTransform();
      }
      if (Evaluated(node, 17)) {
        p->m_ImageSpeed = node->imagespeed;
        const CSprite* sprite = Evaluated(node, 18) ? nullptr : Sprite_Get(p->m_SpriteIndex);
        const Sequence* q = sprite ? sprite->sequence : nullptr;
        if (q && node->speedFrames >= 0) {
          const float rate = q->playbackSpeedType == 0
                                 ? q->playbackSpeed / sequence->playbackSpeed
                                 : float(g_GameSpeed.GetFPS()) / sequence->playbackSpeed * q->playbackSpeed;
          const float at = FoldSpritePosition(q, rate * node->speedFrames);
          if (StartsWithSpriteFrames(q)) {
            SequenceKeyframeStore* frames = q->FirstTrack()->GetKeyframeStore();
            const int32_t f = ActiveKeyframe(frames, at, q->length);
            const auto* image =
                f < 0 ? nullptr : FirstData<SequenceSpriteFramesKeyframeData>(frames->Get(f), SEQ_PAYLOAD_SPRITE_FRAMES);
            p->m_ImageIndex = image ? float(image->imageIndex) : -1.0f;
          }
        }
      }
      if (Evaluated(node, 18)) p->m_ImageIndex = node->imageindex;
    });
  }
}

// ---- Particle tracks ----

void SequenceParticleTrack::Evaluate(const Sequence* sequence, SequenceInstance* instance, SequenceEvalNode* node,
                                     const Matrix* world, SequenceTrack* track, float head) {
  node->particleSystemId = -1;
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store) return;
  const int32_t k = ActiveKeyframe(store, head, sequence->length);
  SequenceParticleKeyframeData* data =
      k < 0 ? nullptr : FirstData<SequenceParticleKeyframeData>(store->Get(k), SEQ_PAYLOAD_PARTICLE);

  // The walk has pushed the track: the path as it stands is the track's key.
  const SequencePathKey key = g_SequencePath.View();
  SequenceParticleRecord* r = instance->trackParticles.Find(key);
  if (r && r->systemId != -1 && r->data != data) {
    ParticleSystem_Destroy(r->systemId);
    r->systemId = -1;
  }
  // An index that names no particle-system asset makes nothing.
  if (!data || data->particleSystemIndex == -1 || !ParticleSystem_AssetExists(data->particleSystemIndex)) return;
  if (!r) r = SequencePathMap_Set(instance->trackParticles, key, SequenceParticleRecord{});
  if (r->systemId == -1) {
    const int32_t id = ParticleSystem_CreateFromAsset(data->particleSystemIndex, -1, 1, nullptr, -1);
    // The sequence updates and places the system; the layer drawing draws it from the node.
    ParticleSystem_AutomaticUpdate(id, false);
    ParticleSystem_AutomaticDraw(id, false);
    r->data = data;
    r->systemId = id;
    if (id == -1) return;
  } else {
    r->data = data;
  }
  const int32_t id = r->systemId;
  node->particleSystemId = id;
  ParticleSystem_SetMatrix(id, world->m);
  if (instance->wrappedThisFrame) {
    if (CParticleSystem* system = ParticleSystem_Get(id)) {
      for (int32_t e = 0; e < system->emitterCount; ++e) {
        CParticleEmitter* emitter = system->emitters[e];
        if (!emitter) continue;
        ParticleEmitter_RestartDelay(emitter);
        if (emitter->inUse && emitter->enabled && emitter->mode == 1 && emitter->delay <= 0)
          ParticleEmitter_Burst(id, e, emitter->streamType, emitter->number);
      }
    }
  }
  ParticleSystem_Update(id);
}
