// What scripts and the collision system reach slot by slot and bone by bone: attachments (also
// custom ones made from sprite frames), slot colours, bone data and state through ds_maps, the
// bounds and the hit tests, and the slots under a point.
#include <algorithm>
#include <cmath>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {
// Gives scripts and collision code access to a skeleton instance's slots, bones and bounds. Custom
// attachments live in m_Custom, each with its own one-page atlas, and serve as the fallback when
// no skin has the requested name. Bone routines copy values between a ds_map and either the setup
// data or the current pose. The hit tests pose the skeleton first and then test
// m_pCollisionBounds, which is relative to the draw position. Because posing can run script events
// that drop the instance, those tests hold it with InUse until they finish.
constexpr float kDegToRad = 0.017453292f;

void AddReal(DsMap* map, const char* key, double value) { map->AddCString(key, nullptr, value); }
void AddText(DsMap* map, const char* key, const char* text) { map->AddCString(key, text, 0); }

// The number under key, when the map holds one.
bool GetReal(DsMap* map, const char* key, float* out) {
  RValue k = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&k, key);
  DsMapPair* pair = map->Find(&k);
  // The temporary key is released before the result is checked, so both exits clean up; `pair`
  // belongs to the map and stays usable.
  RValue_SetUndefined(&k);
  // `out` is left alone when the key is missing. The bone setters depend on this: a map with just
  // "angle" in it changes nothing else.
  if (!pair) return false;
  *out = float(RValue_ToReal(&pair->value));
  return true;
}

// Looks the list up by number on each call, so a list that no longer exists is skipped. The caller
// holds the ds lock.
void AppendListString(int32_t list, const std::string& text) {
  DsList* l = g_DsLists.Get(list);
  if (!l) return;
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&v, text.c_str());
  l->Add(&v);
  RValue_SetUndefined(&v);
}

// Strictly on the negative side of edge a-b.
bool NegativeSide(float px, float py, float ax, float ay, float bx, float by) {
  // Zero does not count, so a point exactly on the line misses. For the edge (0, 0) to (10, 0) and
  // the point (5, 3) the result is 5 * 0 - 3 * 10 = -30, a hit.
  return (px - ax) * (by - ay) - (py - ay) * (bx - ax) < 0;
}
}  // namespace

// ---- Attachments ----
skel::RegionAttachment* CSkeletonInstance::FindCustomAttachment(const char* name) const {
  // A null name is looked up as the empty string. The returned attachment still belongs to
  // m_Custom.
  for (const SkeletonCustomAttachment& c : m_Custom)
    if (c.attachment->name == (name ? name : "")) return c.attachment;
  return nullptr;
}

void CSkeletonInstance::SetAttachment(const char* slotName, const char* attachmentName, bool customOnly) {
  if (!m_pSkeleton) {
    KV_LOG("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
           attachmentName ? attachmentName : "", slotName ? slotName : "");
    return;
  }
  if (!m_pSkeleton->skin) {
    KV_LOG("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
           attachmentName ? attachmentName : "", slotName ? slotName : "");
    return;
  }
  skel::Slot* slot = m_pSkeleton->FindSlot(slotName ? slotName : "");
  if (!slot) return;
  // A null or empty attachment name clears the slot, even with customOnly set.
  if (!attachmentName || !*attachmentName) {
    slot->attachment = nullptr;
    return;
  }
  // The skeleton's current skin is searched first, then all skins of the data in order, and custom
  // attachments last. A skin attachment therefore hides a custom one of the same name unless
  // customOnly is set.
  if (!customOnly) {
    const int32_t index = slot->data.index;
    skel::Attachment* found = m_pSkeleton->skin->GetAttachment(index, attachmentName);
    for (size_t i = 0; !found && i < m_pData->skins.size(); ++i)
      found = m_pData->skins[i]->GetAttachment(index, attachmentName);
    if (found) {
      slot->attachment = found;
      return;
    }
  }
  // An unknown name leaves the slot showing what it had.
  if (skel::RegionAttachment* custom = FindCustomAttachment(attachmentName)) slot->attachment = custom;
}

// Unlike SetAttachment this needs no current skin. The slot name matters for the skins alone:
// custom attachments are not tied to a slot, so one can be found even when the slot does not
// exist.
bool CSkeletonInstance::AttachmentExists(const char* slotName, const char* name, bool customOnly) const {
  if (!customOnly && m_pData) {
    const int32_t index = m_pData->FindSlotIndex(slotName ? slotName : "");
    if (index >= 0)
      for (const auto& skin : m_pData->skins)
        if (skin->GetAttachment(index, name ? name : "")) return true;
  }
  return FindCustomAttachment(name) != nullptr;
}

// An empty result can mean no skeleton, no such slot or a slot with nothing in it.
std::string CSkeletonInstance::GetSlotAttachmentName(const char* slotName) const {
  const skel::Slot* slot = m_pSkeleton ? m_pSkeleton->FindSlot(slotName ? slotName : "") : nullptr;
  return slot && slot->attachment ? slot->attachment->name : "";
}

// Builds the small object chain a region attachment needs: atlas, page, region, attachment. The
// atlas owns the page and region, while the attachment is kept beside it in m_Custom and deleted
// separately. `rect` holds the texture coordinates as left, top, right, bottom.
void CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                            int32_t height, bool replace, const float rect[4], float x, float y,
                                            float xscale, float yscale, float rotation, const skel::Color& colour) {
  const std::string n = name ? name : "";
  auto old = std::find_if(m_Custom.begin(), m_Custom.end(),
                          [&](const SkeletonCustomAttachment& c) { return c.attachment->name == n; });
  if (!replace && old != m_Custom.end()) RaiseError("Custom attachment with name '%s' already exists", n.c_str());
  // The one-page atlas: the page names the sprite, its texture is borrowed (flag 1).
  auto* atlas = new skel::Atlas;
  auto page = std::make_unique<skel::AtlasPage>();
  page->atlas = atlas;
  page->name = pageName ? pageName : "";
  // If the texture has no page entry, the sizes keep their defaults; the attachment is still made.
  if (TexturePage* entry = GR_Texture_GetEntry(texture)) page->width = entry->width, page->height = entry->height;
  page->rendererObject = new SkeletonPageTexture{nullptr, texture, 1};
  auto region = std::make_unique<skel::AtlasRegion>();
  region->name = n;
  // A plain pointer to the page. It stays valid when the unique_ptr moves into the atlas below,
  // because the page itself does not move.
  region->page = page.get();
  region->width = region->originalWidth = width;
  region->height = region->originalHeight = height;
  region->u = rect[0], region->v = rect[1], region->u2 = rect[2], region->v2 = rect[3];
  auto* attachment = new skel::RegionAttachment(n);
  attachment->path = n;
  attachment->width = float(width);
  attachment->height = float(height);
  attachment->x = x, attachment->y = y, attachment->scaleX = xscale, attachment->scaleY = yscale;
  attachment->rotation = rotation;
  attachment->color = colour;
  // Comes after size, offset, scale and rotation are set, so that whatever the attachment derives
  // from its region can use them.
  attachment->SetRegion(region.get());
  atlas->pages.push_back(std::move(page));
  atlas->regions.push_back(std::move(region));
  SkeletonCustomAttachment made{attachment, atlas, pageName ? pageName : "", texture};
  // Slots showing the old attachment are switched to the new one before the old is deleted;
  // otherwise they would keep a dangling pointer. The entry is overwritten in place, so its
  // position in m_Custom does not change.
  if (replace && old != m_Custom.end()) {
    if (m_pSkeleton)
      for (auto& slot : m_pSkeleton->slots)
        if (slot->attachment == old->attachment) slot->attachment = attachment;
    DisposeCustomAtlas(old->atlas);
    delete old->attachment;
    *old = made;
  } else {
    m_Custom.push_back(made);
  }
}

void CSkeletonInstance::DisposeCustomAtlas(skel::Atlas* atlas) {
  if (!atlas) return;
  for (auto& page : atlas->pages) {
    // Cast back to the type AddCustomAttachment allocated, then cleared so that the atlas is
    // destroyed without a stale pointer in its page.
    delete static_cast<SkeletonPageTexture*>(page->rendererObject);
    page->rendererObject = nullptr;
  }
  delete atlas;
}

void CSkeletonInstance::CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, uint32_t colour,
                                                   bool replace, float xorigin, float yorigin, float xscale,
                                                   float yscale, float rotation, float alpha) {
  if (!sprite) return;
  // Just sprites with texture page entries can be used. The longer of the two counts sets the
  // limit for the index below.
  const int32_t entries = sprite->tpes ? std::max(sprite->tpe_count, sprite->tpe_list_length) : 0;
  if (entries <= 0) {
    KV_LOG("ERROR: Sprite '%s' is not valid for use as an attachment\n", sprite->name ? sprite->name : "");
    return;
  }
  const int32_t count = sprite->num_subimages;
  // A count of -1 picks the first entry, 0 takes the frame number as it is, and otherwise the
  // frame is reduced by the count. With 4 sub-images and 4 entries, frame -1 stays -1 here and the
  // next step turns it into 3.
  int32_t index = count == -1 ? 0 : count == 0 ? frame : frame % count;
  // Never an entry past the sprite's own list, whatever the frame count says.
  if (index < 0 || index >= entries) index = ((index % entries) + entries) % entries;
  const TexturePageEntry* e = sprite->tpes[index];
  if (!e) return;
  // Cropping gives a warning and no more; the attachment is still created, from the cropped
  // pixels.
  if (e->width != e->original_width || e->height != e->original_height)
    KV_LOG("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", sprite->name ? sprite->name : "");
  const TexturePage* page = GR_Texture_GetEntry(e->texture);
  // Falls back to 1 so that the divisions below stay defined without a page.
  const float tw = page && page->width > 0 ? float(page->width) : 1.0f;
  const float th = page && page->height > 0 ? float(page->height) : 1.0f;
  // Entry pixels to page fractions: x = 64 and width = 32 on a page 256 wide give 0.25 and 0.375.
  const float rect[4] = {e->x / tw, e->y / th, (e->x + e->width) / tw, (e->y + e->height) / th};
  // Red sits in the lowest byte of the colour, then green and blue: 0x0000FF gives pure red. Alpha
  // comes from its own parameter.
  const skel::Color c{(colour & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, ((colour >> 16) & 0xFF) / 255.0f,
                      alpha};
  // The entry's offset is subtracted from the origin, since the region starts at the stored pixels
  // and not at the sprite's corner.
  AddCustomAttachment(name, sprite->name ? sprite->name : "", e->texture, e->width, e->height, replace, rect,
                      xorigin - e->xoffset, yorigin - e->yoffset, xscale, yscale, rotation, c);
}

// False when no custom attachment has this name.
bool CSkeletonInstance::DestroyCustomAttachment(const char* name) {
  const std::string n = name ? name : "";
  auto it = std::find_if(m_Custom.begin(), m_Custom.end(),
                         [&](const SkeletonCustomAttachment& c) { return c.attachment->name == n; });
  if (it == m_Custom.end()) return false;
  // Slots of this skeleton that show the attachment are emptied before it is deleted, so the next
  // pose or draw does not follow a freed pointer.
  if (m_pSkeleton)
    for (auto& slot : m_pSkeleton->slots)
      if (slot->attachment == it->attachment) slot->attachment = nullptr;
  DisposeCustomAtlas(it->atlas);
  delete it->attachment;
  m_Custom.erase(it);
  return true;
}

// ---- Slots ----
void CSkeletonInstance::ResetSlotsToSetup() {
  if (m_pSkeleton) m_pSkeleton->SetSlotsToSetupPose();
}

// Sets red, green and blue and leaves the slot's alpha as it was; SetSlotAlpha changes that on its
// own.
void CSkeletonInstance::SetSlotColour(const char* slotName, uint32_t colour) {
  skel::Slot* slot = m_pSkeleton ? m_pSkeleton->FindSlot(slotName ? slotName : "") : nullptr;
  if (!slot) return;
  slot->color.r = (colour & 0xFF) / 255.0f;
  slot->color.g = ((colour >> 8) & 0xFF) / 255.0f;
  slot->color.b = ((colour >> 16) & 0xFF) / 255.0f;
}

void CSkeletonInstance::SetSlotAlpha(const char* slotName, float alpha) {
  skel::Slot* slot = m_pSkeleton ? m_pSkeleton->FindSlot(slotName ? slotName : "") : nullptr;
  if (slot) slot->color.a = alpha;
}

uint32_t CSkeletonInstance::GetSlotColour(const char* slotName) const {
  const skel::Slot* slot = m_pSkeleton ? m_pSkeleton->FindSlot(slotName ? slotName : "") : nullptr;
  // The answer for a missing slot is opaque white, the colour that tints nothing.
  if (!slot) return 0xFFFFFFFFu;
  // Clamped before the conversion and then truncated, so 0.5 becomes 127. The result's top byte is
  // fixed at 0xFF; the slot's real alpha comes from GetSlotAlpha.
  auto byte = [](float v) { return uint32_t(int32_t(std::clamp(v, 0.0f, 1.0f) * 255)); };
  return byte(slot->color.r) | byte(slot->color.g) << 8 | byte(slot->color.b) << 16 | 0xFFu << 24;
}

float CSkeletonInstance::GetSlotAlpha(const char* slotName) const {
  const skel::Slot* slot = m_pSkeleton ? m_pSkeleton->FindSlot(slotName ? slotName : "") : nullptr;
  return slot ? slot->color.a : 1.0f;
}

void CSkeletonInstance::ListSlotState(int32_t list) const {
  if (!m_pSkeleton) return;
  // Makes one map per slot, from three groups of key, number and text, and adds its handle to the
  // list as a real. A slot without an attachment reports "(none)".
  for (const auto& slot : m_pSkeleton->slots) {
    const int32_t map =
        CreateDsMap(3, "name", 0.0, slot->data.name.c_str(), "bone", 0.0, slot->data.boneData->name.c_str(),
                    "attachment", 0.0, slot->attachment ? slot->attachment->name.c_str() : "(none)");
    // Taken anew for each slot, after the map has been created, and covers both the list lookup
    // and the addition.
    DsMutexLock lock;
    if (DsList* l = g_DsLists.Get(list)) {
      RValue v = {{0}, 0, VALUE_REAL};
      v.val = map;
      l->Add(&v);
    }
  }
}

// ---- Bones ----
bool CSkeletonInstance::GetBoneData(const char* boneName, int32_t mapIndex) const {
  skel::Bone* bone = m_pSkeleton ? m_pSkeleton->FindBone(boneName ? boneName : "") : nullptr;
  // Held until the return, so the map found here cannot be removed by another thread while it is
  // filled.
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(mapIndex);
  if (!bone || !map) return false;
  // Runs after both lookups have succeeded, so a failed call leaves the script's map untouched.
  map->DestroyNested();
  const skel::BoneData& d = bone->data;
  AddReal(map, "length", d.length);
  AddReal(map, "x", d.x);
  AddReal(map, "y", d.y);
  AddReal(map, "angle", d.rotation);
  AddReal(map, "xscale", d.scaleX);
  AddReal(map, "yscale", d.scaleY);
  // A root bone gets an empty parent name here, while GetBoneState leaves the key out.
  AddText(map, "parent", d.parent ? d.parent->name.c_str() : "");
  return true;
}

bool CSkeletonInstance::SetBoneData(const char* boneName, int32_t mapIndex) {
  skel::Bone* bone = m_pSkeleton ? m_pSkeleton->FindBone(boneName ? boneName : "") : nullptr;
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(mapIndex);
  if (!bone || !map) return false;
  // Setup values are shared data; a skeleton instance changes them for every user of the sprite.
  auto& d = const_cast<skel::BoneData&>(bone->data);
  // Keys missing from the map keep their current setup value. "parent" is not read back, so the
  // hierarchy cannot be changed this way.
  GetReal(map, "length", &d.length);
  GetReal(map, "x", &d.x);
  GetReal(map, "y", &d.y);
  GetReal(map, "angle", &d.rotation);
  GetReal(map, "xscale", &d.scaleX);
  GetReal(map, "yscale", &d.scaleY);
  return true;
}

namespace {
// The bone's world position as scripts see it: rotated by minus the instance angle, moved by its
// position.
void ScriptWorld(const CInstance* instance, const skel::Bone& bone, float* x, float* y) {
  // Without an instance the angle and offset are zero and the skeleton's own position comes
  // through. At 90 degrees, with the instance at (100, 50), a bone at (10, 0) is reported at (100,
  // 40).
  const float a = instance ? -instance->m_ImageAngle * kDegToRad : 0.0f;
  const float c = std::cos(a), s = std::sin(a);
  *x = c * bone.worldX - s * bone.worldY + (instance ? instance->m_X : 0.0f);
  *y = s * bone.worldX + c * bone.worldY + (instance ? instance->m_Y : 0.0f);
}
}  // namespace

bool CSkeletonInstance::GetBoneState(CInstance* instance, const char* boneName, int32_t mapIndex) const {
  skel::Bone* bone = m_pSkeleton ? m_pSkeleton->FindBone(boneName ? boneName : "") : nullptr;
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(mapIndex);
  if (!bone || !map) return false;
  map->DestroyNested();
  AddReal(map, "x", bone->x);
  AddReal(map, "y", bone->y);
  AddReal(map, "angle", bone->rotation);
  AddReal(map, "xscale", bone->scaleX);
  AddReal(map, "yscale", bone->scaleY);
  float wx, wy;
  ScriptWorld(instance, *bone, &wx, &wy);
  AddReal(map, "worldX", wx);
  AddReal(map, "worldY", wy);
  const float angle = instance ? instance->m_ImageAngle : 0.0f;
  // World angles are given relative to the instance, as its image angle is taken off; the worldX
  // and worldY above include its rotation and position.
  AddReal(map, "worldAngleX", bone->WorldRotationX() - angle);
  AddReal(map, "worldAngleY", bone->WorldRotationY() - angle);
  AddReal(map, "worldScaleX", bone->WorldScaleX());
  AddReal(map, "worldScaleY", bone->WorldScaleY());
  AddReal(map, "appliedAngle", bone->arotation);
  if (bone->parent) AddText(map, "parent", bone->parent->data.name.c_str());
  return true;
}

bool CSkeletonInstance::SetBoneState(CInstance* instance, const char* boneName, int32_t mapIndex) {
  skel::Bone* bone = m_pSkeleton ? m_pSkeleton->FindBone(boneName ? boneName : "") : nullptr;
  DsMutexLock lock;
  DsMap* map = g_DsMaps.Get(mapIndex);
  if (!bone || !map) return false;
  GetReal(map, "angle", &bone->rotation);
  GetReal(map, "xscale", &bone->scaleX);
  GetReal(map, "yscale", &bone->scaleY);
  float wx, wy;
  // Starts from the present position, so a map without worldX or worldY counts as not having moved
  // the bone.
  ScriptWorld(instance, *bone, &wx, &wy);
  GetReal(map, "worldX", &wx);
  GetReal(map, "worldY", &wy);
  // Back into skeleton space: minus the position, rotated by plus the angle.
  const float a = instance ? instance->m_ImageAngle * kDegToRad : 0.0f;
  const float c = std::cos(a), s = std::sin(a);
  const float dx = wx - (instance ? instance->m_X : 0.0f), dy = wy - (instance ? instance->m_Y : 0.0f);
  // Undoes ScriptWorld: with the instance at (100, 50) and 90 degrees, (100, 40) gives dx = 0 and
  // dy = -10, and so (10, 0) again.
  const float sx = c * dx - s * dy, sy = s * dx + c * dy;
  // A changed world position wins over "x" and "y", which are read just when it has not moved. The
  // tolerance of 0.01 absorbs the rounding of the two rotations, so a script can take the map from
  // GetBoneState, edit "x" alone and pass it back.
  if (std::fabs(sx - bone->worldX) >= 0.01f || std::fabs(sy - bone->worldY) >= 0.01f) {
    const skel::Bone* parent = bone->parent ? bone->parent : bone;
    parent->WorldToLocal(sx, sy, bone->x, bone->y);
  } else {
    GetReal(map, "x", &bone->x);
    GetReal(map, "y", &bone->y);
  }
  return true;
}

// ---- Bounds and hits ----
bool CSkeletonInstance::Pose(float frame, float xscale, float yscale, float angle) {
  return Update(nullptr, nullptr, frame, xscale, yscale, angle);
}

// Works on the pose as it stands and does not advance it. `out` is written as left, top, right,
// bottom, and is left alone when the result is false.
bool CSkeletonInstance::GetMinMax(float out[4]) {
  if (!m_pSkeleton) return false;
  RefreshBounds();
  if (m_pCollisionBounds->polygons.empty()) return false;
  out[0] = m_pCollisionBounds->minX, out[1] = m_pCollisionBounds->minY;
  out[2] = m_pCollisionBounds->maxX, out[3] = m_pCollisionBounds->maxY;
  return true;
}

// Counts m_pBounds, the set GetBoundsPolygon indexes, and not the collision bounds GetMinMax
// reads.
int32_t CSkeletonInstance::GetBoundsCount() {
  if (!m_pSkeleton) return 0;
  RefreshBounds();
  return int32_t(m_pBounds->polygons.size());
}

bool CSkeletonInstance::GetBoundsPolygon(int32_t n, std::string* name, std::vector<float>* points) {
  if (!m_pSkeleton) return false;
  RefreshBounds();
  // Names and polygons are parallel lists, so one index serves both and checking it against the
  // polygons is enough.
  if (n < 0 || size_t(n) >= m_pBounds->polygons.size()) return false;
  *name = m_pBounds->boundingBoxes[size_t(n)]->name;
  *points = m_pBounds->polygons[size_t(n)].vertices;
  return true;
}

bool CSkeletonInstance::GetBoundsAt(float frame, float x, float y, float xscale, float yscale, float angle,
                                    float out[4]) {
  if (!m_pSkeleton) return false;
  InUse hold(this);  // the pose's events may drop it; the bounds are read first
  // The sprite comes from the instance now being processed, if there is one; the other tests pose
  // without a sprite.
  CSprite* sprite = g_pSkeletonCurrentInstance ? Sprite_Get(g_pSkeletonCurrentInstance->m_SpriteIndex) : nullptr;
  Update(nullptr, sprite, frame, xscale, yscale, angle);
  if (m_pCollisionBounds->polygons.empty()) return false;
  // Bounds are relative to the draw position, so x and y are added to get the room position.
  out[0] = m_pCollisionBounds->minX + x, out[1] = m_pCollisionBounds->minY + y;
  out[2] = m_pCollisionBounds->maxX + x, out[3] = m_pCollisionBounds->maxY + y;
  return true;
}

bool CSkeletonInstance::CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                                     float py) {
  if (!m_pSkeleton) return false;
  InUse hold(this);
  Pose(frame, xscale, yscale, angle);
  // The point is moved into the skeleton's space instead of moving the polygons: drawn at (100,
  // 50), a room point (110, 55) is tested as (10, 5).
  return m_pCollisionBounds->ContainsPoint(px - x, py - y) != nullptr;
}

bool CSkeletonInstance::CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                                    float y1, float x2, float y2) {
  if (!m_pSkeleton) return false;
  InUse hold(this);
  Pose(frame, xscale, yscale, angle);
  return m_pCollisionBounds->IntersectsSegment(x1 - x, y1 - y, x2 - x, y2 - y) != nullptr;
}

bool CSkeletonInstance::CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle,
                                         float x1, float y1, float x2, float y2) {
  if (!m_pSkeleton) return false;
  InUse hold(this);
  Pose(frame, xscale, yscale, angle);
  x1 -= x, x2 -= x, y1 -= y, y2 -= y;
  // One diagonal and the four sides, already shifted by the draw position. The first segment to
  // meet a polygon ends the search.
  const float segments[5][4] = {
      {x1, y1, x2, y2}, {x1, y1, x2, y1}, {x2, y1, x2, y2}, {x2, y2, x1, y2}, {x1, y2, x1, y1}};
  for (const auto& s : segments)
    if (m_pCollisionBounds->IntersectsSegment(s[0], s[1], s[2], s[3])) return true;
  return false;
}

bool CSkeletonInstance::CollideEllipse(const float rect[4], float frame, float x, float y, float xscale, float yscale,
                                       float angle) {
  if (!m_pSkeleton) return false;
  InUse hold(this);
  Pose(frame, xscale, yscale, angle);
  const float l = rect[0] - x, t = rect[1] - y, r = rect[2] - x, b = rect[3] - y;
  const skel::SkeletonBounds& cb = *m_pCollisionBounds;
  // The scan covers whole pixels where the ellipse's box and the bounds overlap. With no overlap
  // the start lies past the end and the loops normally do not run.
  const int32_t x0 = int32_t(std::max(l, cb.minX)), x1 = int32_t(std::min(r, cb.maxX));
  const int32_t y0 = int32_t(std::max(t, cb.minY)), y1 = int32_t(std::min(b, cb.maxY));
  const float cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
  // An ellipse without width or height cannot hit, and its radii would be divisors below.
  if (rx <= 0 || ry <= 0) return false;
  const float a = angle * kDegToRad, c = std::cos(a), s = std::sin(a);
  for (int32_t j = y0; j <= y1; ++j)
    for (int32_t i = x0; i <= x1; ++i) {
      // Distances as fractions of the radii, with 1 on the outline. For radii 10 and 4, a pixel 5
      // across and 2 down gives 0.25 + 0.25 = 0.5 and is inside.
      const float ex = (i - cx) / rx, ey = (j - cy) / ry;
      if (ex * ex + ey * ey > 1) continue;
      if (std::fabs(angle) >= 0.0001f) {
        // With a rotated pose the pixel must also fall in the box of m_pBounds after being turned
        // by the angle, before the polygons are tried.
        const float qx = c * i - s * j, qy = s * i + c * j;
        if (!m_pBounds->BoxContainsPoint(qx, qy)) continue;
      }
      if (cb.ContainsPoint(float(i), float(j))) return true;
    }
  return false;
}

bool CSkeletonInstance::CollideSprite(CSprite* sprite, const float rect[4], int32_t imageIndex, float frame, float x,
                                      float y, float xscale, float yscale, float angle, float sx, float sy,
                                      float sxscale, float syscale, float sangle) {
  if (!m_pSkeleton || !sprite || sprite->num_subimages <= 0) return false;
  InUse hold(this);
  Pose(frame, xscale, yscale, angle);
  const skel::SkeletonBounds& cb = *m_pCollisionBounds;
  // The scan here is in room coordinates, so the draw position is added to the bounds, whereas
  // CollideEllipse subtracts it from the rectangle.
  const int32_t x0 = int32_t(std::max(cb.minX + x, rect[0])), x1 = int32_t(std::min(cb.maxX + x, rect[2]));
  const int32_t y0 = int32_t(std::max(cb.minY + y, rect[1])), y1 = int32_t(std::min(cb.maxY + y, rect[3]));
  const float a = sangle * kDegToRad, c = std::cos(a), s = std::sin(a);
  const uint8_t* mask = sprite->GetMaskForFrame(imageIndex);
  // The mask coordinates below are divided by both scales.
  if (sxscale == 0 || syscale == 0) return false;
  for (int32_t j = y0; j <= y1; ++j)
    for (int32_t i = x0; i <= x1; ++i) {
      const float dx = i - sx, dy = j - sy;
      // Undoes the sprite's transform: rotate back, divide by the scale, add the origin. For a
      // sprite at 100 with scale 2, no rotation and xoffset 8, room pixel 110 reads mask column 10
      // / 2 + 8 = 13.
      const float lx = (c * dx - s * dy) / sxscale + sprite->xoffset;
      const float ly = (s * dx + c * dy) / syscale + sprite->yoffset;
      if (!sprite->MaskHit(mask, false, lx, ly, 1, 1)) continue;
      // A hit needs one pixel that is both solid in the mask and inside a polygon.
      if (cb.ContainsPoint(i - x, j - y)) return true;
    }
  return false;
}

bool CSkeletonInstance::CollideSkeleton(CSkeletonInstance* other, float frame1, float x1, float y1, float xscale1,
                                        float yscale1, float angle1, float frame2, float x2, float y2, float xscale2,
                                        float yscale2, float angle2) {
  if (!m_pSkeleton || !other || !other->m_pSkeleton) return false;
  // Both are held before either is posed, since the events of one pose could drop the other
  // skeleton too.
  InUse hold(this), holdOther(other);
  Pose(frame1, xscale1, yscale1, angle1);
  other->Pose(frame2, xscale2, yscale2, angle2);
  // Shifts the other skeleton's vertices into this one's space: drawn at 100 and 130, its points
  // move by 30.
  const float dx = x2 - x1, dy = y2 - y1;
  for (const skel::BoundsPolygon& p : other->m_pCollisionBounds->polygons) {
    const size_t n = p.vertices.size() / 2;
    // Starting j at the last vertex makes the first segment the closing edge. With no vertices n -
    // 1 wraps round, but the loop does not run and j is never used.
    for (size_t i = 0, j = n - 1; i < n; j = i++)
      if (m_pCollisionBounds->IntersectsSegment(p.vertices[j * 2] + dx, p.vertices[j * 2 + 1] + dy,
                                                p.vertices[i * 2] + dx, p.vertices[i * 2 + 1] + dy))
        return true;
  }
  return false;
}

// ---- Slots under a point ----
namespace {
bool RegionHit(const float* c, float px, float py) {
  for (int e = 0; e < 4; ++e) {
    // The edge after the last corner returns to corner 0, which closes the quad.
    const int n = (e + 1) % 4;
    if (!NegativeSide(px, py, c[e * 2], c[e * 2 + 1], c[n * 2], c[n * 2 + 1])) return false;
  }
  return true;
}

bool MeshHit(const float* v, const std::vector<uint16_t>& triangles, float px, float py) {
  // Indices are taken in threes and an incomplete group at the end is ignored. Each index names a
  // vertex, hence the doubling to reach its x and y.
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const float* a = &v[triangles[t] * 2];
    const float* b = &v[triangles[t + 1] * 2];
    const float* c = &v[triangles[t + 2] * 2];
    if (NegativeSide(px, py, a[0], a[1], b[0], b[1]) && NegativeSide(px, py, b[0], b[1], c[0], c[1]) &&
        NegativeSide(px, py, c[0], c[1], a[0], a[1]))
      return true;
  }
  return false;
}

bool PolygonHit(const std::vector<float>& v, float px, float py) {
  const size_t n = v.size() / 2;
  // Fewer than two points make no edge and cannot be hit; this also keeps the reads below in
  // range.
  if (n < 2) return false;
  for (size_t i = 0; i + 1 < n; ++i) {
    // The same cross product as NegativeSide with the opposite sign wanted: the point has to be
    // strictly on the positive side of each edge.
    const float side = (px - v[i * 2]) * (v[i * 2 + 3] - v[i * 2 + 1]) - (py - v[i * 2 + 1]) * (v[i * 2 + 2] - v[i * 2]);
    if (side <= 0) return false;
  }
  // The closing edge, from the last vertex back to the first, which the loop leaves out.
  const float side =
      (px - v[(n - 1) * 2]) * (v[1] - v[(n - 1) * 2 + 1]) - (py - v[(n - 1) * 2 + 1]) * (v[0] - v[(n - 1) * 2]);
  return side > 0;
}
}  // namespace

void CSkeletonSprite::FindSlotsAt(CInstance* instance, const char* animation, const char* skin, int32_t list,
                                  float frame, float xscale, float yscale, float angle, float px, float py) {
  {
    // The lock is confined to this block, because the pose further down can run script. An unknown
    // list ends the call before anything is posed.
    DsMutexLock lock;
    DsList* l = g_DsLists.Get(list);
    if (!l) return;
    l->DestroyNested();
  }
  CSkeletonInstance* si = nullptr;
  CSkeletonInstance* temporary = nullptr;
  CSkeletonInstance* own = instance ? static_cast<CSkeletonInstance*>(instance->m_pSkeletonAnimation) : nullptr;
  // The instance's own state is used if it was built from this sprite's data; otherwise a
  // temporary one is made. Using its own state means that a given animation or skin stays set on
  // the instance afterwards.
  if (own && own->m_pData == m_pData) {
    si = own;
    if (animation && *animation) si->SetAnimation(animation, true, instance);
    if (skin && *skin) si->SetSkin(skin);
  } else {
    si = temporary = new CSkeletonInstance(this);
  }
  if (si->m_pSkeleton) {
    // The pose runs the instance's Animation Update: its script may drop the state, which then
    // lives until the slots are listed.
    CSkeletonInstance::InUse hold(si);
    si->Update(instance, nullptr, frame, xscale, yscale, angle);
    // Names are copied, so the list can be filled later without going back to the slots.
    std::vector<std::string> hits;
    std::vector<float> world;
    // Draw order runs from back to front, so later hits lie on top.
    for (skel::Slot* slot : si->m_pSkeleton->drawOrder) {
      skel::Attachment* a = slot->attachment;
      if (!a || !slot->bone.active) continue;
      bool hit = false;
      if (a->type == skel::AttachmentType::Region) {
        // Four corners, each with x and y.
        float c[8];
        static_cast<skel::RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, c);
        hit = RegionHit(c, px, py);
      } else if (a->type == skel::AttachmentType::Mesh) {
        auto* mesh = static_cast<skel::MeshAttachment*>(a);
        // Sized before the call, which writes through a bare pointer. The buffer is shared by all
        // slots to save allocations.
        world.resize(size_t(mesh->worldVerticesLength));
        mesh->ComputeWorldVertices(*slot, world.data());
        hit = MeshHit(world.data(), mesh->triangles, px, py);
      } else if (a->type == skel::AttachmentType::BoundingBox) {
        auto* box = static_cast<skel::BoundingBoxAttachment*>(a);
        // The size must be exact, because PolygonHit takes its vertex count from the vector.
        world.resize(size_t(box->worldVerticesLength));
        box->ComputeWorldVertices(*slot, world.data());
        hit = PolygonHit(world, px, py);
      }
      if (hit) hits.push_back(slot->data.name);
    }
    DsMutexLock lock;
    // Reversed, so the topmost slot comes first in the list. The list is looked up again for each
    // name, as the script run by the pose may have destroyed it.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) AppendListString(list, *it);
  }
  // Null when the instance's own state was used, and deleting null does nothing. The InUse hold
  // has already ended with its block.
  delete temporary;
}
