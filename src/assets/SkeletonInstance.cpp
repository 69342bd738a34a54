// Skeleton instances: one living copy of a skeleton sprite's skeleton with its own tracks, mixes,
// skin and custom attachments, and the clock that turns an instance's frame into animation time.
#include <cmath>
#include <cstring>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/GC.h"
#include "instance/Collision.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "vm/VMArith.h"
#include "foundation/values/RealToInt.h"

namespace {
float GameFPS() { return float(g_GameSpeed.GetFPS()); }

// The instance clock: the sprite's own speed when it counts frames per second, else the game's.
float ClockRate(const CSprite* sprite) {
  if (sprite && sprite->frame_type != 1) return sprite->frame_speed;
  return GameFPS();
}

// Steps a mixing-from chain back by hand: time scaled per entry, never below 0.
void RewindMixing(skel::TrackEntry* entry, float t) {
  // Each entry in the mixing chain goes back in trackTime, while the mixTime of the entry above it
  // grows by |t|, so a crossfade still runs towards its end during reverse playback. With t =
  // -0.1, timeScale 2 and trackTime 0.15, the time becomes max(0, 0.15 - 0.2) = 0 and mixTime
  // gains 0.1.
  for (skel::TrackEntry* from = entry->mixingFrom; from; entry = from, from = from->mixingFrom) {
    from->trackTime = std::max(0.0f, from->trackTime + t * from->timeScale);
    entry->mixTime += std::fabs(t);
  }
}
}  // namespace

// ---- Skin objects ----
SkeletonSkinObject::SkeletonSkinObject(skel::Skin* skin) : CObjectBase(0, VALUE_UNSET), m_pSkin(skin) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_SKELETON_SKIN;
  m_pClassName = "SkeletonSkin";
}

SkeletonSkinObject::~SkeletonSkinObject() {
  if (m_OwnsSkin) delete m_pSkin;
  m_pSkin = nullptr;
}

// Frees the skin ahead of the destructor. The pointer must become null here, because the
// destructor deletes it again under the same m_OwnsSkin test and would free the skin twice.
void SkeletonSkinObject::ReleaseExtraRefs() {
  CObjectBase::ReleaseExtraRefs();
  if (m_OwnsSkin) delete m_pSkin;
  m_pSkin = nullptr;
}

// Counts the skeletons that show this skin. The first Hold makes the object a collector root, so
// it stays alive while a skeleton uses it even if no script refers to it.
void SkeletonSkinObject::Hold() {
  if (m_UseCount++ == 0) GC_AddRoot(this);
}

void SkeletonSkinObject::Release() {
  if (m_UseCount > 0 && --m_UseCount == 0) GC_RemoveRoot(this);
}

// ---- Life ----
CSkeletonInstance::CSkeletonInstance(CSkeletonSprite* sprite) {
  if (sprite && sprite->m_pData) Init(sprite->m_pData);
}

// The data is shared and not owned here. The order counts: the animation state is built on the
// state data, SetSkin needs m_pData and m_pSkeleton, and RefreshBounds needs both bounds objects.
void CSkeletonInstance::Init(skel::SkeletonData* data) {
  skel::SetYDown(true);
  m_pData = data;
  m_pSkeleton = new skel::Skeleton(*data);
  m_pStateData = new skel::AnimationStateData(*data);
  m_pState = new skel::AnimationState(*m_pStateData);
  m_pState->listener = SkeletonAnimation_Listener;
  m_pState->rendererObject = this;
  if (!data->animations.empty()) {
    m_pState->SetAnimation(0, data->animations[0].get(), true);
    m_pAnimation = data->animations[0].get();
  }
  SetSkin(nullptr);
  m_pBounds = new skel::SkeletonBounds;
  m_pCollisionBounds = new skel::SkeletonBounds;
  // World transforms and bounds are valid from the start: a query before the first pose (the
  // frame has not moved from 0) reads the setup pose, not identity matrices.
  RefreshBounds();
}

void CSkeletonInstance::DropCustomSkin() {
  if (!m_pCustomSkin) return;
  // The skeleton must let go of the skin before the Release, because dropping the last hold
  // unroots the object and the collector may then free the skin with it.
  if (m_pSkeleton) m_pSkeleton->SetSkin(static_cast<skel::Skin*>(nullptr));
  m_pCustomSkin->Release();
  m_pCustomSkin = nullptr;
}

CSkeletonInstance::~CSkeletonInstance() {
  // The order follows who points at whom: the custom skin is detached while the skeleton still
  // exists, the state goes before the state data it was built on, and custom attachments go after
  // the skeleton whose slots can show them.
  DropCustomSkin();
  delete m_pState;
  delete m_pStateData;
  delete m_pBounds;
  delete m_pCollisionBounds;
  delete m_pSkeleton;
  for (SkeletonCustomAttachment& c : m_Custom) {
    DisposeCustomAtlas(c.atlas);
    delete c.attachment;
  }
}

// ---- Clock ----
void CSkeletonInstance::Release(CSkeletonInstance* si) {
  if (!si) return;
  // Inside an Update the object is still on the call stack, for example when an event script
  // changes the sprite, so it is marked here and freed when the update ends.
  if (si->m_UpdateDepth > 0)
    si->m_FreeWhenIdle = true;
  else
    delete si;
}

bool CSkeletonInstance::Update(CInstance* instance, CSprite* sprite, float f, float xs, float ys, float a) {
  if (!m_pSkeleton) return false;
  InUse hold(this);  // a script its events ran may drop it: freed on the way out
  return UpdateInner(instance, sprite, f, xs, ys, a);
}

// Maps the frame number f to a time step for the animation state and poses the skeleton; the
// result is true when a pose was applied. An unchanged call with an instance still performs the
// event and refreshes the bounds, while one without an instance returns at once.
bool CSkeletonInstance::UpdateInner(CInstance* instance, CSprite* sprite, float f, float xs, float ys, float a) {
  const bool moved = std::fabs(double(f) - double(m_LastFrame)) > g_VMCompareEpsilon;
  bool result = false;
  const bool nothing = !m_NeedsApply && !moved && xs == m_pSkeleton->scaleX && ys == m_pSkeleton->scaleY &&
                       a == m_Angle;
  if (!nothing) {
    if (!sprite && instance) sprite = Sprite_Get(instance->m_SpriteIndex);
    const float rate = ClockRate(sprite);
    skel::TrackEntry* track0 = m_pState->GetCurrent(0);
    // Length of track 0's animation in frames: 2 seconds at a rate of 30 give 60. The frame number
    // wraps at this length.
    const float L = track0 && track0->animation ? track0->animation->duration * rate : 0.0f;
    bool needsApply = m_NeedsApply;
    if (g_pSkeletonCurrentInstance) {
      // A frame number already handled is posed again without raising its events twice, for
      // example when the scale alone changed. The flag has to be set before Update and Apply
      // below, as the listener reads it.
      if (!m_NeedsApply && f == m_FrameSeen) {
        g_SkeletonEventsSuppressed = true;
        needsApply = false;
      } else {
        g_SkeletonEventsSuppressed = false;
        m_FrameSeen = f;
      }
    }
    const float g = m_LastFrame;
    // L is 0 when track 0 has no animation, a duration of 0 or a rate of 0. This branch leaves
    // m_LastFrame and m_Direction as they were.
    if (needsApply && L == 0) {
      m_pState->Update(1.0f);
    } else if (moved && f != g) {
      int32_t direction = 0;
      // A jump of half the length or more may be a wrap, so it records no direction. With L = 60,
      // going from 58 to 2 stores 0, and if m_Direction was 1 the step is 60 + 2 - 58 = 4 frames
      // forward. Going from 2 to 58 with direction -1 gives 58 - (60 + 2) = -4.
      if (std::fabs(f - g) < L / 2) direction = f > g ? 1 : (f < g ? -1 : 0);
      float d;
      if (m_Direction >= 1 && f < g)
        d = L + f - g;  // wrapped forward
      else if (m_Direction < 0 && f > g)
        d = f - (L + g);  // wrapped backward
      else
        d = f - g;
      float t = rate != 0 ? d / rate : 0.0f;
      if (t < 0) {
        for (skel::TrackEntry* e : m_pState->tracks) {
          if (!e) continue;
          e->trackTime += t;
          RewindMixing(e, t);
          if (e->trackTime < 0) {
            const float dur = e->animation ? e->animation->duration : 0.0f;
            // A looping entry that falls below 0 comes back from the end: -0.25 with a duration of
            // 2 becomes 1.75. One that does not loop stops at 0.
            e->trackTime = e->loop && dur > 0 ? dur - std::fmod(-e->trackTime, dur) : 0.0f;
          }
          e->lastTime = std::min(e->lastTime, e->trackTime);
        }
        t = 0;
      }
      m_pState->Update(t);
      m_LastFrame = WrapFloat(f, L);
      m_Direction = direction;
    } else if (needsApply) {
      m_pState->Update(0);
    }
    m_pState->Apply(*m_pSkeleton);
    // The pose stays at the origin, so the bounds are relative to the instance, and moving the
    // instance alone needs no new pose.
    m_pSkeleton->x = 0;
    m_pSkeleton->y = 0;
    m_pSkeleton->scaleX = xs;
    m_pSkeleton->scaleY = ys;
    m_Angle = a;
    m_NeedsApply = false;
    result = true;
  } else if (!instance) {
    return false;
  }
  // Runs after the pose and before RefreshBounds, so bones that a script moves in this event are
  // included in the world transforms and bounds.
  if (instance && instance->m_Kind == OBJECT_KIND_INSTANCE)
    PerformEventInstance(instance, instance, EVENT_OTHER, 58);
  RefreshBounds();
  return result;
}

void CSkeletonInstance::RefreshBounds() {
  skel::SetYDown(true);
  m_pSkeleton->UpdateWorldTransform();
  m_pBounds->Update(*m_pSkeleton, true);
  m_pCollisionBounds->Update(*m_pSkeleton, true);
  // The collision bounds turn with the instance: rotated by minus the angle about the origin.
  const float r = -m_Angle * 3.14159265f / 180.0f, c = std::cos(r), s = std::sin(r);
  // Vertices are x, y pairs, changed in place. At an angle of 90, c is about 0 and s is -1, so
  // (10, 0) becomes (0, -10).
  for (skel::BoundsPolygon& p : m_pCollisionBounds->polygons)
    for (size_t i = 0; i + 1 < p.vertices.size(); i += 2) {
      const float x = p.vertices[i], y = p.vertices[i + 1];
      p.vertices[i] = c * x - s * y;
      p.vertices[i + 1] = s * x + c * y;
    }
  m_pCollisionBounds->ComputeBox();
}

void CSkeletonInstance::UpdateForInstance(CInstance* instance) {
  if (!instance) return;
  // m_FrameWrap is added to the frame for this one update and then cleared, so the next update
  // does not count it again.
  const float frame = instance->m_ImageIndex + instance->m_FrameWrap;
  instance->m_FrameWrap = 0;
  // Must be in place before Update: the event listener finds its target through the current
  // instance and drops events without one.
  SkeletonCurrentInstanceScope scope(instance);
  Update(instance, Sprite_Get(instance->m_SpriteIndex), frame, instance->m_ImageXScale, instance->m_ImageYScale,
         instance->m_ImageAngle);
}

// ---- Tracks ----
bool CSkeletonInstance::SetTrackAnimation(const char* name, int32_t track, bool loop, CInstance* instance) {
  if (!m_pData || !m_pState || track < 0) return false;
  const skel::Animation* animation = nullptr;
  if ((!name || !*name) && track == 0) {
    if (m_pData->animations.empty()) return false;
    animation = m_pData->animations[0].get();
  } else {
    animation = m_pData->FindAnimation(name ? name : "");
  }
  if (!animation) return false;
  skel::TrackEntry* current = m_pState->GetCurrent(track);
  if (current && current->animation && m_pStateData->GetMix(current->animation, animation) == 0) {
    m_pState->SetEmptyAnimation(track, 0);
    if (instance && instance->m_ImageSpeed == 0) m_pState->Update(0.001f);
  }
  skel::TrackEntry* entry = m_pState->SetAnimation(track, animation, loop);
  // False does not mean failure: the animation has been set on this track. True is returned just
  // for track 0 when a mix has begun.
  if (track != 0) return false;
  m_pAnimation = animation;
  // Without a mix the animation starts from frame 0, and the next Update must pose it even if the
  // frame number has not moved.
  if (!entry || entry->mixDuration == 0) {
    m_LastFrame = 0;
    m_NeedsApply = true;
    return false;
  }
  return true;
}

void CSkeletonInstance::ClearTrack(int32_t track, bool fade, float mixDuration) {
  if (!m_pState || track < 0 || size_t(track) >= m_pState->tracks.size()) return;
  if (fade)
    m_pState->SetEmptyAnimation(track, mixDuration);
  else
    m_pState->ClearTrack(track);
}

void CSkeletonInstance::SetMix(const char* from, const char* to, float duration) {
  if (m_pStateData) m_pStateData->SetMix(from ? from : "", to ? to : "", duration);
}

std::string CSkeletonInstance::GetTrackAnimationName(int32_t track) const {
  const skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  return e && e->animation ? e->animation->name : "";
}

float CSkeletonInstance::GetAnimationFrames(CSprite* sprite, int32_t track) const {
  const skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  return e && e->animation ? e->animation->duration * ClockRate(sprite) : 0.0f;
}

float CSkeletonInstance::GetTrackFrame(int32_t track) const {
  const skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  // Counts in whole game frames, not at the sprite's own rate as GetAnimationFrames can. At 60, a
  // trackTime of 2.5 is frame 150 before wrapping.
  const float G = std::trunc(GameFPS());
  if (!e || !e->animation || G <= 0) return 0;
  return WrapFloat(e->trackTime * G, e->animation->duration * G);
}

void CSkeletonInstance::SetTrackFrame(int32_t track, float frame) {
  skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  const float G = std::trunc(GameFPS());
  if (!e || !e->animation || G <= 0) return;
  // Frame 30 at 60 per second sets 0.5 seconds. m_NeedsApply is raised below because the
  // instance's frame has not moved and Update could otherwise skip the pose.
  e->trackTime = WrapFloat(frame, e->animation->duration * G) / G;
  e->lastTime = std::min(e->lastTime, e->trackTime);
  m_NeedsApply = true;
}

bool CSkeletonInstance::IsTrackLooping(int32_t track) const {
  const skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  return e && e->loop;
}

bool CSkeletonInstance::IsTrackFinished(int32_t track) const {
  const skel::TrackEntry* e = m_pState ? m_pState->GetCurrent(track) : nullptr;
  return e && e->animation && !e->loop && e->trackTime >= e->animation->duration;
}

float CSkeletonInstance::GetAnimationDuration(const char* name) const {
  const skel::Animation* a = m_pData ? m_pData->FindAnimation(name ? name : "") : nullptr;
  if (!a) {
    KV_LOG("WARNING: Could not find animation \"%s\"\n", name ? name : "");
    return 0;
  }
  return a->duration;
}

int32_t CSkeletonInstance::GetAnimationFrameCount(const char* name) const {
  const skel::Animation* a = m_pData ? m_pData->FindAnimation(name ? name : "") : nullptr;
  if (!a) {
    KV_LOG("WARNING: Could not find animation \"%s\"\n", name ? name : "");
    return 0;
  }
  // Adding 0.5 rounds to the nearest frame: 1.51 seconds at 60 is 90.6, and 91.1 goes to the
  // conversion as 91.
  return Real_ToInt32(std::trunc(GameFPS()) * a->duration + 0.5f);
}

std::vector<float> CSkeletonInstance::GetEventFrames(const char* animation, const char* eventName) const {
  std::vector<float> frames;
  const skel::Animation* a = m_pData ? m_pData->FindAnimation(animation ? animation : "") : nullptr;
  if (!a) {
    KV_LOG("WARNING: Could not find animation \"%s\"\n", animation ? animation : "");
    return frames;
  }
  if (a->timelines.empty()) {
    KV_LOG("WARNING: Animation \"%s\" has no timelines\n", animation);
    return frames;
  }
  const auto* events = a->EventKeys();
  if (!events) {
    KV_LOG("WARNING: Could not find any events in animation \"%s\"\n", animation);
    return frames;
  }
  const float G = GameFPS();
  for (const auto& e : *events)
    if (e->data && e->data->name == (eventName ? eventName : "")) frames.push_back(e->time * G);
  if (frames.empty())
    KV_LOG("WARNING: Could not find event with name \"%s\" in animation \"%s\"\n", eventName ? eventName : "", animation);
  return frames;
}

// ---- Skins ----
void CSkeletonInstance::SetSkin(const char* name) {
  if (!m_pSkeleton) return;
  // A custom skin goes first, even if its name equals the wanted one; the name test below then
  // sees no skin and the change goes through.
  DropCustomSkin();
  skel::Skin* skin = nullptr;
  if (!name) {
    skin = m_pData->defaultSkin;
    if (!skin) return;
  }
  const std::string wanted = name ? name : skin->Name();
  if (m_pSkeleton->skin && m_pSkeleton->skin->Name() == wanted) return;
  m_pSkeleton->SetSkin(wanted);
  ResetSlotsToSetup();
}

void CSkeletonInstance::SetCustomSkin(SkeletonSkinObject* object) {
  if (!m_pSkeleton || !object || m_pSkeleton->skin == object->m_pSkin) return;
  DropCustomSkin();
  object->Hold();
  m_pCustomSkin = object;
  m_pSkeleton->SetSkin(object->m_pSkin);
  ResetSlotsToSetup();
}

std::string CSkeletonInstance::GetSkinName() const {
  return m_pSkeleton && m_pSkeleton->skin ? m_pSkeleton->skin->Name() : "";
}

SkeletonSkinObject* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& names) {
  auto* skin = new skel::Skin(name ? name : "");
  for (const std::string& n : names) {
    const skel::Skin* from = m_pData ? m_pData->FindSkin(n) : nullptr;
    if (from)
      skin->AddSkin(*from);
    else
      KV_LOG("Skin %s not found in skeleton\n", n.c_str());
  }
  return new SkeletonSkinObject(skin);
}

// ---- Copying ----
void CSkeletonInstance::CopyFrom(CSkeletonInstance* source) {
  if (!source || !source->m_pData) return;
  Init(source->m_pData);
  for (size_t t = 0; t < source->m_pState->tracks.size(); ++t) {
    const skel::TrackEntry* e = source->m_pState->tracks[t];
    // The empty animation is left out, as it stands for a track being faded out or cleared. Copied
    // tracks start over as loops, whatever the source entry's loop flag.
    if (e && e->animation && e->animation != skel::AnimationState::EmptyAnimation())
      m_pState->SetAnimation(int32_t(t), e->animation, true);
  }
  if (source->m_pCustomSkin) {
    // Both skeletons now show the same object, and each releases it in DropCustomSkin, so the copy
    // takes its own hold.
    source->m_pCustomSkin->Hold();
    m_pCustomSkin = source->m_pCustomSkin;
    m_pSkeleton->SetSkin(m_pCustomSkin->m_pSkin);
    ResetSlotsToSetup();
  } else {
    SetSkin(source->GetSkinName().c_str());
  }
  for (SkeletonCustomAttachment& c : m_Custom) {
    DisposeCustomAtlas(c.atlas);
    delete c.attachment;
  }
  m_Custom.clear();
  for (const SkeletonCustomAttachment& c : source->m_Custom) {
    // Rebuilt from its values and not shared, because each skeleton deletes its own custom
    // attachments. Without a region the rectangle runs from 0 to 1.
    const skel::RegionAttachment& r = *c.attachment;
    const skel::AtlasRegion* region = r.region;
    const float rect[4] = {region ? region->u : 0, region ? region->v : 0, region ? region->u2 : 1,
                           region ? region->v2 : 1};
    AddCustomAttachment(r.name.c_str(), c.pageName.c_str(), c.texture, int32_t(r.width), int32_t(r.height), false,
                        rect, r.x, r.y, r.scaleX, r.scaleY, r.rotation, r.color);
  }
  for (size_t i = 0; i < source->m_pSkeleton->slots.size() && i < m_pSkeleton->slots.size(); ++i) {
    const skel::Attachment* shown = source->m_pSkeleton->slots[i]->attachment;
    if (shown) SetAttachment(m_pSkeleton->slots[i]->data.name.c_str(), shown->name.c_str(), false);
  }
  for (const auto& [key, duration] : source->m_pStateData->Entries()) m_pStateData->SetMix(key.first, key.second, duration);
  m_DrawCollision = source->m_DrawCollision;
  Update(nullptr, nullptr, source->m_LastFrame, source->m_pSkeleton->scaleX, source->m_pSkeleton->scaleY,
         source->m_Angle);
  m_Direction = 0;
  m_NeedsApply = false;
}

// ---- Instances ----
namespace {
// A state made or dropped changes where the instance's box comes from.
void BoxSourceChanged(CInstance* instance) { Collision_MarkDirty(instance); }

bool HasSkeleton(const CSprite* sprite) {
  return sprite && sprite->type == SPRITE_SKELETON && sprite->skeleton && sprite->skeleton->IsValid();
}

// Keeps `*slot` a state of `sprite`'s skeleton data: dropped when the sprite has none, remade when
// the data changed (a sprite replaced at run time).
CSkeletonInstance* KeepStateFor(CInstance* instance, void** slot, CSprite* sprite, bool wanted) {
  auto* current = static_cast<CSkeletonInstance*>(*slot);
  if (!wanted || !HasSkeleton(sprite)) {
    if (current) {
      CSkeletonInstance::Release(current);
      *slot = nullptr;
      BoxSourceChanged(instance);
    }
    return nullptr;
  }
  // The data pointer tells whether the state still fits: a reloaded sprite has new data, and the
  // old state points into the old one.
  if (current && current->m_pData == sprite->skeleton->m_pData) return current;
  CSkeletonInstance::Release(current);
  current = new CSkeletonInstance(sprite->skeleton);
  *slot = current;
  BoxSourceChanged(instance);
  return current;
}
}  // namespace

CSkeletonInstance* Skeleton_GetInstanceSkeleton(CInstance* instance) {
  // The state is made on the first request. The slot in the instance owns it, and a later call may
  // replace it, so fetch it again rather than keep the pointer.
  if (!instance) return nullptr;
  return KeepStateFor(instance, &instance->m_pSkeletonAnimation, Sprite_Get(instance->m_SpriteIndex), true);
}

void Skeleton_FreeInstanceSkeleton(CInstance* instance) {
  if (!instance) return;
  CSkeletonInstance::Release(static_cast<CSkeletonInstance*>(instance->m_pSkeletonAnimation));
  instance->m_pSkeletonAnimation = nullptr;
}

CSkeletonInstance* Skeleton_GetMaskSkeleton(CInstance* instance) {
  if (!instance) return nullptr;
  CSprite* mask = Sprite_Get(instance->m_MaskIndex);
  return KeepStateFor(instance, &instance->m_pMaskSkeletonAnimation, mask,
                      mask && mask->collision_kind == COLLISION_SKELETON);
}

void Skeleton_FreeMaskSkeleton(CInstance* instance) {
  if (!instance) return;
  CSkeletonInstance::Release(static_cast<CSkeletonInstance*>(instance->m_pMaskSkeletonAnimation));
  instance->m_pMaskSkeletonAnimation = nullptr;
}
