// Sprite and texture information built-ins, convex hulls of sprite frames and the texture-scale
// option.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Bitmap32.h"
#include "graphics/Function_Graphics.h"
#include "instance/Instance.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "skeleton/Skeleton.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "foundation/values/RealToInt.h"

namespace {

// Answers script questions about sprites and textures with reals, pointers, arrays or structs
// built in the result. UV queries end in EntryUVs, sprite_get_info fills a struct with help from
// AddSkeletonInfo and AddSequenceInfo, and the convex hull passes from BoundaryPoints through
// GrahamScan to an optional ReduceHull. A texture value can be a table index or the address of a
// page entry, and IsKnownEntry has to accept a number before it is cast to a pointer. Some
// routines are handed out by name through GraphicsInfo_SpriteRoutine, while the rest are added
// directly at the end.
void Real(RValue& r, double v) {
  RValue_SetUndefined(&r);
  r = {{.val = v}, 0, VALUE_REAL};
}

const RValue kUndefined{{.v64 = 0}, 0, VALUE_UNDEFINED};

ArrayRef* NewArray(RValue& result, int32_t count) { return Array_NewResult(&result, count); }

void RealArray(RValue& result, const double* values, int32_t count) {
  ArrayRef* a = NewArray(result, count);
  for (int32_t i = 0; i < count; ++i) *ArrayRef_Item(a, i) = {{.val = values[i]}, 0, VALUE_REAL};
}

// The answer when there is no usable entry: the whole page from 0, 0 to 1, 1, no trim offset, and
// crop fractions of 1.
constexpr double kDefaultUVs[8] = {0, 0, 1, 1, 0, 0, 1, 1};

// The UVs and trim of a page entry on its page: reciprocals in single precision, widened.
void EntryUVs(RValue& result, const TexturePageEntry* e) {
  TexturePage* page = e ? GR_Texture_GetEntry(e->texture, false, false, false, true) : nullptr;
  // Covers a null entry as well as a page without a size, and keeps the divisions below away from
  // zero.
  if (!page || page->gpuWidth <= 0 || page->gpuHeight <= 0) return RealArray(result, kDefaultUVs, 8);
  const float rw = 1.0f / float(page->gpuWidth), rh = 1.0f / float(page->gpuHeight);
  // Left, top, right and bottom come first, then the trim offsets, then the cropped share of the
  // original size. On a page 256 wide, x 64 and width 32 give 0.25 and 0.375; a crop of 24 out of
  // 32 gives 0.75. An original size of zero gives 0 instead of a division.
  const double uvs[8] = {double(float(e->x) * rw),
                         double(float(e->y) * rh),
                         double(float(e->x + e->width) * rw),
                         double(float(e->y + e->height) * rh),
                         double(e->xoffset),
                         double(e->yoffset),
                         e->original_width ? double(e->cropWidth) / double(e->original_width) : 0.0,
                         e->original_height ? double(e->cropHeight) / double(e->original_height) : 0.0};
  RealArray(result, uvs, 8);
}

CSprite* SpriteArg(RValue* args) {
  return Sprite_Get(QZGRefChecked(args, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots()));
}

// A value that names a page entry (an address above the texture table) rather than an index.
bool IsEntryAddress(int64_t value) { return value != -1 && value > int64_t(g_TextureCount); }

// Only entries the game holds (the data file's, or a sprite's own) are followed: any other
// number a script passes is never read as an address.
bool IsKnownEntry(int64_t value) {
  if (!IsEntryAddress(value)) return false;
  // The hook may be null, in which case only the entries known to sprites are accepted.
  return (g_pfnIsTexturePageEntry && g_pfnIsTexturePageEntry(value)) || Sprite_IsKnownEntry(value);
}

void F_SpriteGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  const float frame = QZGF(args, 1);
  if (!s) return RaiseError("Trying to get texture from non-existing sprite.");
  if (s->type == SPRITE_SWF || s->type == SPRITE_SVG) {
    // Set before the error is raised, so a script that carries on after it finds -1 in the result.
    Real(result, -1);
    return RaiseError("sprite_get_texture: not supported for vector sprites");
  }
  if (s->type == SPRITE_SKELETON) {
    Real(result, -1);
    return RaiseError("sprite_get_texture: not supported for skeleton based sprites");
  }
  RValue_SetUndefined(&result);
  // The result is the entry's address, the form that texture_get_uvs and TextureIndexOf follow
  // back to a page. A negative frame is handed to GetTPE as it is, without the fallback to the
  // instance's frame that sprite_get_uvs has.
  result = {{.ptr = reinterpret_cast<void*>(s->GetTPE(Real_ToInt32(frame)))}, 0, VALUE_PTR};
}

void F_SpriteGetUVs(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  int32_t frame = Real_ToInt32(QZGF(args, 1));
  if (frame < 0)
    if (CInstance* i = AsInstance(self)) frame = int32_t(std::floor(i->m_ImageIndex));
  if (!s) return RaiseError("Trying to get texture from non-existing sprite.");
  if (s->type != SPRITE_BITMAP) return RaiseError("sprite_get_uvs: not supported for non-bitmap sprites");
  const TexturePageEntry* e = nullptr;
  if (s->tpes && s->num_subimages > 0) {
    // Frames wrap both ways. The remainder keeps the sign, so with 4 frames 5 becomes 1, while -1
    // stays -1 and needs the added 4 to become 3. A negative can still arrive here when self is
    // not an instance.
    int32_t i = frame % s->num_subimages;
    if (i < 0) i += s->num_subimages;
    e = s->tpes[i];
  }
  EntryUVs(result, e);
}

void F_TextureGetUVs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int64_t value = QZGNumberOrPtr(args, 0);
  // A plain table index is no entry either, so texture_get_uvs(3) answers with the default UVs
  // even when texture 3 exists.
  if (!IsKnownEntry(value)) return RealArray(result, kDefaultUVs, 8);
  EntryUVs(result, reinterpret_cast<const TexturePageEntry*>(value));
}

void F_TextureGetWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, GR_Texture_GetWidthFraction(QZGNumberOrPtr(args, 0)));
}
void F_TextureGetHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, GR_Texture_GetHeightFraction(QZGNumberOrPtr(args, 0)));
}

// The texture index a texture value names: an index, or the page of a known entry; -1 for none.
int32_t TextureIndexOf(int64_t value) {
  if (value == -1) return -1;
  // Passes on negatives such as -5 and a value equal to g_TextureCount; both callers therefore
  // test the range before using the index.
  if (!IsEntryAddress(value)) return int32_t(value);
  return IsKnownEntry(value) ? reinterpret_cast<const TexturePageEntry*>(value)->texture : -1;
}

void F_TexturePreload(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t t = TextureIndexOf(QZGNumberOrPtr(args, 0));
  if (t >= 0 && t < g_TextureCount) GR_Texture_Preload(t);
}
void F_TextureSetPriority(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t t = TextureIndexOf(QZGNumberOrPtr(args, 0));
  // Read as a 32-bit integer and then widened, so a fraction in the script's number does not
  // survive.
  const double priority = double(QZGI32(args, 1));
  if (t >= 0 && t < g_TextureCount) GR_Texture_SetPriority(t, priority);
}

void F_TextureGlobalScale(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const int32_t scale = QZGI32(args, 0);
  // A power of two has a single bit set, which subtracting one clears: 8 & 7 is 0 and passes, 6 &
  // 5 is 4 and is refused. Zero needs the first test, since 0 & -1 is also 0.
  if (scale <= 0 || (scale & (scale - 1)) != 0)
    return RaiseError("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
  g_TextureScaleOption = scale;
}

// ---- sprite_get_info ----

// A new array member of count cells; null when the struct takes no members.
ArrayRef* ArrayMember(CObjectBase* o, const char* name, int32_t count) {
  RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
  ArrayRef* a = NewArray(value, count);
  RValue* cell = o->AddRValue(name, &value, 0);
  // Drops the local hold on the array. From here the struct's member is what keeps it alive, so
  // the pointer is returned only if a member was made.
  RValue_Free(&value);
  return cell ? a : nullptr;
}
CObjectBase* NewStruct(RValue* cell) {
  RValue_SetUndefined(cell);
  RValue_NewStruct(cell);
  // The object belongs to the cell; callers fill it in place and do not release it.
  return cell->pObj;
}
// An array member made when its first element is set: an empty list stays the real 0.
ArrayRef* ListMember(CObjectBase* o, const char* name, int32_t count) {
  if (count <= 0) {
    o->AddReal(name, 0, 0);
    return nullptr;
  }
  return ArrayMember(o, name, count);
}

// The sprite's own sequence: its broadcast messages, each keyframe's texts in order, and the
// keyframes of its sprite-frames track. Undefined without a sequence, without message keyframes
// or without such a track.
void AddSequenceInfo(CObjectBase* o, const Sequence* seq) {
  // The member has three forms: undefined without any message keyframes, the real 0 when the
  // keyframes carry no texts, and otherwise an array of structs.
  const SequenceKeyframeStore* events = seq ? seq->messageEventKeyframes : nullptr;
  if (!events || events->GetCount() == 0) {
    o->AddRValue("messages", &kUndefined, 0);
  } else {
    struct Message {
      float frame;
      const char* text;
    };
    // Gathered first because the array needs its size up front. The text pointers are borrowed
    // from the keyframes, so nothing may change the sequence before the loop below has used them.
    std::vector<Message> messages;
    for (int32_t k = 0; k < events->GetCount(); ++k) {
      const SequenceKeyframe* key = events->Get(k);
      key->channels->ForEach([&](int32_t, SequenceKeyframeData* d) {
        // The payload type is what makes the cast on the next line valid; other payloads are
        // skipped.
        if (!d || d->payloadType != SEQ_PAYLOAD_MESSAGE_EVENT) return;
        const auto* m = static_cast<const SequenceMessageEventKeyframeData*>(d);
        // A keyframe with two texts gives two entries that share one frame number.
        for (int32_t i = 0; i < m->Count(); ++i) messages.push_back({key->frame, m->Message(i)});
      });
    }
    if (ArrayRef* a = ListMember(o, "messages", int32_t(messages.size())))
      for (size_t i = 0; i < messages.size(); ++i) {
        CObjectBase* m = NewStruct(ArrayRef_Item(a, int32_t(i)));
        m->AddReal("frame", messages[i].frame, 0);
        m->AddString("message", messages[i].text ? messages[i].text : "", 0);
      }
  }
  // Takes the first track of the wanted type in list order; any later one of that type is ignored.
  const SequenceTrack* frames = seq ? seq->FirstTrack() : nullptr;
  while (frames && frames->type != SEQUENCE_TRACK_SPRITE_FRAMES) frames = frames->Next();
  const SequenceKeyframeStore* store = frames ? frames->OwnKeyframeStore() : nullptr;
  if (!store) {
    o->AddRValue("frame_info", &kUndefined, 0);
    return;
  }
  // A track without keyframes gives the real 0, whereas no such track at all gave undefined above.
  if (ArrayRef* a = ListMember(o, "frame_info", store->GetCount()))
    for (int32_t k = 0; k < store->GetCount(); ++k) {
      const SequenceKeyframe* key = store->Get(k);
      CObjectBase* f = NewStruct(ArrayRef_Item(a, k));
      f->AddReal("frame", key->frame, 0);
      f->AddReal("duration", key->length, 0);
      // Only the first channel is looked at, and an image index of 0 stands in when it is empty or
      // holds another kind of payload.
      const SequenceKeyframeData* d = key->channels->First();
      f->AddInt("image_index",
                d && d->payloadType == SEQ_PAYLOAD_SPRITE_FRAMES
                    ? static_cast<const SequenceSpriteFramesKeyframeData*>(d)->imageIndex
                    : 0,
                0);
    }
}

void AddSkeletonInfo(CObjectBase* o, const CSkeletonSprite* sk) {
  const int32_t pages = sk->GetPageCount();
  o->AddInt("num_atlas", pages, 0);
  if (ArrayRef* a = ListMember(o, "atlas_textures", pages))
    for (int32_t i = 0; i < pages; ++i) *ArrayRef_Item(a, i) = {{.val = double(sk->GetPageTexture(i))}, 0, VALUE_REAL};
  o->AddBool("premultiplied", sk->IsPremultiplied(), 0);
  const skel::SkeletonData* d = sk->m_pData;
  // Without skeleton data the struct still has the atlas members and premultiplied set above, but
  // none of the names, bones or slots.
  if (!d) return;
  if (ArrayRef* a = ListMember(o, "animation_names", int32_t(d->animations.size())))
    for (size_t i = 0; i < d->animations.size(); ++i)
      RValue_SetString(ArrayRef_Item(a, int32_t(i)), d->animations[i]->name.c_str());
  if (ArrayRef* a = ListMember(o, "skin_names", int32_t(d->skins.size())))
    for (size_t i = 0; i < d->skins.size(); ++i) RValue_SetString(ArrayRef_Item(a, int32_t(i)), d->skins[i]->Name().c_str());
  if (ArrayRef* a = ListMember(o, "bones", int32_t(d->bones.size())))
    for (size_t i = 0; i < d->bones.size(); ++i) {
      const skel::BoneData& b = *d->bones[i];
      CObjectBase* s = NewStruct(ArrayRef_Item(a, int32_t(i)));
      // A bone without a parent still has the member, set to undefined, while a slot without a
      // bone gets the text "(none)".
      if (b.parent) s->AddString("parent", b.parent->name.c_str(), 0);
      else s->AddRValue("parent", &kUndefined, 0);
      s->AddString("name", b.name.c_str(), 0);
      s->AddInt("index", b.index, 0);
      s->AddReal("length", b.length, 0), s->AddReal("x", b.x, 0), s->AddReal("y", b.y, 0);
      s->AddReal("rotation", b.rotation, 0), s->AddReal("scale_x", b.scaleX, 0), s->AddReal("scale_y", b.scaleY, 0);
      s->AddReal("shear_x", b.shearX, 0), s->AddReal("shear_y", b.shearY, 0);
      s->AddInt("transform_mode", int32_t(b.transformMode), 0);
    }
  if (ArrayRef* a = ListMember(o, "slots", int32_t(d->slots.size())))
    for (size_t i = 0; i < d->slots.size(); ++i) {
      const skel::SlotData& sd = *d->slots[i];
      CObjectBase* s = NewStruct(ArrayRef_Item(a, int32_t(i)));
      s->AddString("name", sd.name.c_str(), 0);
      s->AddInt("index", sd.index, 0);
      s->AddString("bone", sd.boneData ? sd.boneData->name.c_str() : "(none)", 0);
      s->AddString("attachment", sd.attachmentName.c_str(), 0);
      s->AddReal("red", sd.color.r, 0), s->AddReal("green", sd.color.g, 0);
      s->AddReal("blue", sd.color.b, 0), s->AddReal("alpha", sd.color.a, 0);
      s->AddInt("blend_mode", int32_t(sd.blendMode), 0);
      // The four dark members exist only for slots that have a dark colour, so a script must test
      // for them before reading.
      if (sd.hasDark) {
        s->AddReal("dark_red", sd.darkColor.r, 0), s->AddReal("dark_green", sd.darkColor.g, 0);
        s->AddReal("dark_blue", sd.darkColor.b, 0), s->AddReal("dark_alpha", sd.darkColor.a, 0);
      }
      const std::vector<std::string> names = sk->GetSlotAttachmentNames(sd.name.c_str());
      // Made with ArrayMember directly, so a slot with no attachments gets an empty array and not
      // the 0 that ListMember would leave.
      if (ArrayRef* list = ArrayMember(s, "attachments", int32_t(names.size())))
        for (size_t k = 0; k < names.size(); ++k) RValue_SetString(ArrayRef_Item(list, int32_t(k)), names[k].c_str());
    }
}

void F_SpriteGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  // A missing sprite leaves the result as it was; no struct is made.
  if (!s) return;
  CObjectBase* o = NewStruct(&result);
  o->AddInt("width", s->width, 0), o->AddInt("height", s->height, 0);
  o->AddInt("xoffset", s->xoffset, 0), o->AddInt("yoffset", s->yoffset, 0);
  o->AddBool("transparent", s->transparent, 0), o->AddBool("smooth", s->smooth, 0);
  o->AddBool("preload", s->preload, 0);
  // A type outside the range from bitmap to skeleton is reported as 3.
  o->AddInt("type", s->type >= SPRITE_BITMAP && s->type <= SPRITE_SKELETON ? s->type : 3, 0);
  o->AddReal("bbox_left", s->bbox_left, 0), o->AddReal("bbox_top", s->bbox_top, 0);
  o->AddReal("bbox_right", s->bbox_right, 0), o->AddReal("bbox_bottom", s->bbox_bottom, 0);
  o->AddString("name", s->name ? s->name : "", 0);
  // A bitmap sprite whose first page entry is missing reports zero images. This changes only the
  // reported number; the frames list below goes by num_subimages itself.
  const bool noFirstEntry = s->type == SPRITE_BITMAP && (s->num_subimages <= 0 || !s->tpes || !s->tpes[0]);
  o->AddInt("num_subimages", noFirstEntry ? 0 : s->num_subimages, 0);
  // A sprite with a sequence takes speed and speed type from it, and its own two fields are
  // ignored.
  o->AddReal("frame_speed", s->sequence ? s->sequence->playbackSpeed : s->frame_speed, 0);
  o->AddInt("frame_type", s->sequence ? s->sequence->playbackSpeedType : s->frame_type, 0);
  o->AddBool("use_mask", s->collision_kind == COLLISION_PRECISE, 0);
  o->AddBool("rotated_bounds", s->collision_kind == COLLISION_ROTATED_RECT, 0);
  // Until masks are present, the count kept in file_mask_count is the answer.
  o->AddInt("num_masks", s->masks ? s->mask_count : s->file_mask_count, 0);
  if (s->type == SPRITE_SKELETON && s->skeleton) {
    AddSkeletonInfo(o, s->skeleton);
  } else if (s->type == SPRITE_BITMAP) {
    const int32_t n = s->tpes ? s->num_subimages : 0;
    if (ArrayRef* a = ListMember(o, "frames", n))
      for (int32_t i = 0; i < n; ++i) {
        CObjectBase* f = NewStruct(ArrayRef_Item(a, i));
        // Works on a copy, so a missing entry becomes a default one and frame i still sits at
        // position i of the list.
        const TexturePageEntry e = s->tpes[i] ? *s->tpes[i] : TexturePageEntry{};
        f->AddInt("x", e.x, 0), f->AddInt("y", e.y, 0), f->AddInt("w", e.width, 0), f->AddInt("h", e.height, 0);
        f->AddInt("x_offset", e.xoffset, 0), f->AddInt("y_offset", e.yoffset, 0);
        f->AddInt("crop_width", e.cropWidth, 0), f->AddInt("crop_height", e.cropHeight, 0);
        f->AddInt("original_width", e.original_width, 0), f->AddInt("original_height", e.original_height, 0);
        f->AddInt("texture", e.texture, 0);
      }
  }
  if (s->nineslice) o->AddObject("nineslice", s->nineslice, 0);
  else o->AddRValue("nineslice", &kUndefined, 0);
  AddSequenceInfo(o, s->sequence);
}

// ---- Convex hulls ----

struct HullPoint {
  // The angle has meaning only inside GrahamScan; the other steps set it to 0 or ignore it.
  float x, y, angle;
};

// Boundary points of a frame inside the sprite's box: per row from the bottom, the last and
// first opaque pixel. Box sides past the frame read as transparent.
std::vector<HullPoint> BoundaryPoints(CSprite* s, int32_t frame) {
  std::vector<HullPoint> points;
  const SpriteFramesHeld held(s);
  if (s->bitmap_count == 0) s->GenerateBitmaps();
  // Frames do not wrap here: one out of range gives no points, and the script then receives an
  // empty array.
  if (!s->bitmaps || frame < 0 || frame >= s->bitmap_count || !s->bitmaps[frame]) return points;
  const CBitmap32& b = *s->bitmaps[frame];
  const int32_t bw = b.GetWidth(), bh = b.GetHeight();
  const uint32_t* px = b.Pixels();
  if (!px) return points;
  const float top = s->bbox_top, right = s->bbox_right;
  const int32_t left = int32_t(s->bbox_left);
  // Going upwards from the bottom matters to GrahamScan: the first point stored is the rightmost
  // opaque pixel of the lowest row that has any, so no later point has a larger y.
  for (int32_t y = int32_t(s->bbox_bottom); float(y) >= top; --y) {
    int32_t first = -1, last = -1;
    if (y >= 0 && y < bh) {
      // Both box sides are inclusive: a right side of 31 still tests x = 31. The clamps keep the
      // reads within the bitmap's row.
      for (int32_t x = std::max(left, 0); float(x) <= right && x < bw; ++x)
        if (px[size_t(y) * size_t(bw) + size_t(x)] >> 24) {
          if (first < 0) first = x;
          last = x;
        }
    }
    // A fully transparent row adds nothing. Pixels between the first and last are never hull
    // corners, so two points a row are enough.
    if (first < 0) continue;
    points.push_back({float(last), float(y), 0});
    // A row with a single opaque pixel gives one point, not two equal ones.
    if (first != last) points.push_back({float(first), float(y), 0});
  }
  return points;
}

std::vector<HullPoint> GrahamScan(std::vector<HullPoint> points) {
  if (points.empty()) return points;
  const HullPoint p0 = points[0];
  // The start point must sort first. Every other angle is at most 0, because those points lie
  // above P0 or on its row, so 8 is larger than all of them.
  points[0].angle = 8.0f;
  // A point on P0's own row lies to its left and has to come last; -2 pi is below anything atan2
  // returns, so it sorts behind all the others.
  for (size_t i = 1; i < points.size(); ++i)
    points[i].angle = points[i].y != p0.y ? std::atan2(points[i].y - p0.y, points[i].x - p0.x) : -6.2831855f;
  // Points of one angle lie on one ray from P0: the nearer first, so the walk keeps the farthest.
  std::sort(points.begin(), points.end(), [&](const HullPoint& a, const HullPoint& b) {
    if (a.angle != b.angle) return a.angle > b.angle;
    // Along one ray the sum of the two distances grows with the true distance, so no square root
    // is needed.
    return std::fabs(a.x - p0.x) + std::fabs(a.y - p0.y) < std::fabs(b.x - p0.x) + std::fabs(b.y - p0.y);
  });
  std::vector<HullPoint> hull;
  for (const HullPoint& c : points) {
    while (hull.size() >= 2) {
      const HullPoint& a = hull[hull.size() - 2];
      const HullPoint& b = hull.back();
      // The sign of the cross product tells which way a, b, c turn. From (4,4) over (4,0) to (0,0)
      // it is -16 and b stays; over (4,2) to (4,0) it is 0, so points in a straight line are
      // dropped as well.
      if (std::fma(c.y - b.y, b.x - a.x, -((b.y - a.y) * (c.x - b.x))) >= 0) hull.pop_back();
      else break;
    }
    hull.push_back(c);
  }
  return hull;
}

float Dist2(const HullPoint& a, const HullPoint& b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  // Left squared, since lengths are only compared with one another.
  return std::fma(dx, dx, dy * dy);
}

// Merges the shortest edge into its midpoint until at most m points remain.
void ReduceHull(std::vector<HullPoint>& h, size_t m) {
  std::vector<float> d(h.size());
  // Each entry starts as the squared length from point i to the next one, with the last point
  // joined to the first.
  for (size_t i = 0; i < h.size(); ++i) d[i] = Dist2(h[i], h[(i + 1) % h.size()]);
  while (h.size() > m) {
    const size_t n = h.size();
    const size_t t = size_t(std::min_element(d.begin(), d.end()) - d.begin());
    const size_t u = (t + 1) % n;
    // Midpoints can be fractional: (30,10) and (31,10) give 30.5. They also cut corners, so a
    // reduced hull may leave out some opaque pixels.
    const HullPoint mid{(h[t].x + h[u].x) / 2, (h[t].y + h[u].y) / 2, 0};
    size_t merged;
    if (u == 0) {
      h[n - 1] = mid;
      h.erase(h.begin());
      d.erase(d.begin() + ptrdiff_t(t));
      merged = n - 2;
    } else {
      // The midpoint takes the place of t and its neighbour behind it goes, so its index is still
      // t.
      h[t] = mid;
      h.erase(h.begin() + ptrdiff_t(u));
      d.erase(d.begin() + ptrdiff_t(t));
      merged = t;
    }
    const size_t k = h.size();
    if (k == 0) break;
    // Adding k before subtracting keeps the unsigned index from going below zero: with merged 0
    // and k 5 the result is 4.
    const size_t before = (merged + k - 1) % k;
    if (d.size() != k) d.resize(k);
    d[before] = Dist2(h[before], h[merged]);
    d[merged] = Dist2(h[merged], h[(merged + 1) % k]);
  }
}

void F_SpriteGetConvexHull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1 || argc > 3) {
    RaiseError("sprite_get_convex_hull takes 1,2 or 3 parameters, called with %d\n", argc);
    // With too many arguments the call goes on after the report and uses the first three; with
    // none there is no args[0] to read.
    if (argc < 1) return;
  }
  const int32_t index = QZGRefValidated(args, 0, REFID_SPRITE, Sprite_Exists);
  int32_t maximum = -1, frame = 0;
  // An explicit undefined counts as left out, so a script can give a frame and keep the hull
  // unlimited.
  if (argc > 1 && RValue_Kind(&args[1]) != VALUE_UNDEFINED) maximum = QZGI32(args, 1);
  if (argc > 2 && RValue_Kind(&args[2]) != VALUE_UNDEFINED) frame = QZGI32(args, 2);
  CSprite* s = Sprite_Get(index);
  std::vector<HullPoint> hull = s ? GrahamScan(BoundaryPoints(s, frame)) : std::vector<HullPoint>{};
  // A maximum of zero or less means no limit. Passing only positive limits also ensures that
  // ReduceHull never has to empty the list.
  if (maximum > 0 && size_t(maximum) < hull.size()) ReduceHull(hull, size_t(maximum));
  // The result is flat, x then y for each point: 5 points make 10 reals. A missing sprite gives an
  // empty array.
  ArrayRef* a = NewArray(result, int32_t(hull.size() * 2));
  for (size_t i = 0; i < hull.size(); ++i) {
    *ArrayRef_Item(a, int32_t(2 * i)) = {{.val = double(hull[i].x)}, 0, VALUE_REAL};
    *ArrayRef_Item(a, int32_t(2 * i + 1)) = {{.val = double(hull[i].y)}, 0, VALUE_REAL};
  }
}

struct NamedRoutine {
  const char* name;
  TRoutine routine;
};

// Routines that are looked up by name. The three added at the end of the file are not listed, so a
// lookup for those returns null.
constexpr NamedRoutine kInfoRoutines[] = {
    {"sprite_get_uvs", F_SpriteGetUVs},         {"sprite_get_texture", F_SpriteGetTexture},
    {"sprite_get_info", F_SpriteGetInfo},       {"texture_get_width", F_TextureGetWidth},
    {"texture_get_height", F_TextureGetHeight}, {"texture_preload", F_TexturePreload},
    {"texture_set_priority", F_TextureSetPriority},
};

}  // namespace

TRoutine GraphicsInfo_SpriteRoutine(const char* name) {
  // A plain search with an exact match. The name must not be null, and callers have to expect null
  // for one that is not in the table.
  for (const NamedRoutine& r : kInfoRoutines)
    if (!strcmp(r.name, name)) return r.routine;
  return nullptr;
}

void RegisterGraphics_HullAndUvs() {
  // The count of -1 leaves the check to the routine, which accepts one to three arguments.
  Function_Add("sprite_get_convex_hull", F_SpriteGetConvexHull, -1);
  Function_Add("texture_global_scale", F_TextureGlobalScale, 1);
  Function_Add("texture_get_uvs", F_TextureGetUVs, 1);
}
