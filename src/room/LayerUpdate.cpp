// The per-frame layer update: layer scrolling, the image index of background and sprite
// elements, and the animation frame of tilemaps. Nothing is drawn and no event runs here.
#include "room/LayerUpdate.h"

#include <cmath>

#include "assets/Sprite.h"
#include "foundation/system/GameSpeed.h"
#include "instance/Instance.h"
#include "room/Background.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"

namespace {

// One wrap step, not a modulo: an index far outside the frames comes back over several frames.
float WrapIndex(float index, int32_t frames) {
  const float n = float(frames);
  if (index >= n) index -= n;
  else if (index < 0) index += n;
  return index;
}

void UpdateBackground(CBackgroundElement* b, double fps) {
  if (b->speedType == 1) b->imageIndex += b->imageSpeed;
  else if (fps != 0) b->imageIndex += float(b->imageSpeed / fps);
  b->imageIndex = WrapIndex(b->imageIndex, Sprite_GetFrameCount(b->spriteIndex));
}

// The image a sprite's frame track shows at head h: the first filled channel of the keyframe
// whose span holds h (a span's end belongs to the next one, except that the sequence's last
// frame belongs to a keyframe ending there), or -1 where no keyframe is.
float FrameTrackImage(const SequenceKeyframeStore* store, float h, float length) {
  const int32_t k = store->FindKeyframeIndex(h, length);
  if (k < 0) return -1;
  const SequenceKeyframe* key = store->Get(k);
  const SequenceKeyframeData* d = key->channels ? key->channels->First() : nullptr;
  if (!d || d->payloadType != SEQ_PAYLOAD_SPRITE_FRAMES) return -1;
  return float(static_cast<const SequenceSpriteFramesKeyframeData*>(d)->imageIndex);
}

void UpdateSprite(CLayerSpriteElement* e, double fps) {
  const CSprite* sprite = Sprite_Get(e->m_SpriteIndex);
  if (!sprite) return;
  const double rate = sprite->frame_type == 0 ? fps : 1.0;
  if (const Sequence* sequence = sprite->sequence) {
    // A sprite driven by its own sequence moves its play head by the sequence's loop rules; its
    // frame track picks the image, and the message keyframes passed go out as sprite messages.
    if (rate == 0) return;
    const float from = e->m_HeadPosition;
    e->m_HeadPosition += float(e->m_HeadDirection * (sprite->frame_speed / rate) * e->m_ImageSpeed);
    bool finished = false, wrapped = false;
    Sequence::WrapHeadPosition(sequence, e->m_HeadPosition, e->m_HeadDirection, finished, wrapped);
    const SequenceTrack* frames = sequence->FirstTrack();
    if (frames && frames->type == SEQUENCE_TRACK_SPRITE_FRAMES && frames->OwnKeyframeStore() &&
        frames->OwnKeyframeStore()->Count() > 0)
      e->m_ImageIndex = FrameTrackImage(frames->OwnKeyframeStore(), e->m_HeadPosition, sequence->length);
    // The head runs the way its direction and the element's speed take it together.
    const float travel = e->m_ImageSpeed < 0 ? -e->m_HeadDirection : e->m_HeadDirection;
    Sequence::CollectBroadcastMessages(sequence, e->m_ID, rate, sprite->frame_speed, travel, from, e->m_HeadPosition);
    return;
  }
  if (fps == 0) return;
  e->m_ImageIndex += float(e->m_ImageSpeed * sprite->frame_speed / rate);
  e->m_ImageIndex = WrapIndex(e->m_ImageIndex, Sprite_GetFrameCount(e->m_SpriteIndex));
}

void UpdateTilemap(CLayerTilemapElement* e, double fps) {
  int32_t frames = 0;
  int64_t frameTime = 0;
  if (!g_pfnTilesetAnimation || !g_pfnTilesetAnimation(e->m_BackgroundIndex, &frames, &frameTime)) return;
  e->m_Frame = Tilemap_AdvanceFrame(e->m_Frame, frames, frameTime, fps);
}

}  // namespace

namespace {

bool TilesetAnimation(int32_t tileset, int32_t* frames, int64_t* frameTime) {
  const CBackground* b = Background_Get(tileset);
  if (!b) return false;
  *frames = b->m_FrameCount;
  *frameTime = b->m_FrameLength;
  return true;
}

}  // namespace

bool (*g_pfnTilesetAnimation)(int32_t tileset, int32_t* frames, int64_t* frameTime) = TilesetAnimation;

float Tilemap_AdvanceFrame(float frame, int32_t frames, int64_t frameTime, double fps) {
  if (frames < 1 || fps == 0 || frameTime <= 0) return frame;
  return float(std::fmod(double(frame) + (1'000'000.0 / double(frameTime)) / fps, double(frames)));
}

int32_t Sprite_GetFrameCount(int32_t index) {
  const CSprite* sprite = Sprite_Get(index);
  if (!sprite) return 0;
  // Skeleton sprites count the frames of their default animation; without skeleton data, one.
  if (sprite->type == SPRITE_SKELETON) return sprite->skeleton ? sprite->num_subimages > 0 ? sprite->num_subimages : 1 : 1;
  return sprite->num_subimages;
}

// An instance element whose instance is deactivated does not end the pass: elements after it
// (a background or sprite added to the layer later) keep animating. Only the element itself is
// passed over, as instance elements always are.
void CLayerManager::UpdateLayers(CRoom* room) { Layers_Update(room, g_GameSpeed.GetFPS()); }

void Layers_Update(CRoom* room, double fps) {
  if (!room) return;
  for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
    layer->m_X += layer->m_HSpeed;
    layer->m_Y += layer->m_VSpeed;
    if (layer->m_Elements.animated == 0) continue;  // instances and the rest: nothing moves on
    for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
      switch (e->m_Kind) {
        case eLayerElementType_Background:
          if (CBackgroundElement* b = static_cast<CLayerBackgroundElement*>(e)->m_pBackground) UpdateBackground(b, fps);
          break;
        case eLayerElementType_Sprite: UpdateSprite(static_cast<CLayerSpriteElement*>(e), fps); break;
        case eLayerElementType_Tilemap: UpdateTilemap(static_cast<CLayerTilemapElement*>(e), fps); break;
        default: break;
      }
    }
  }
}
