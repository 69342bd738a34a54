// The resource unit's sprite, asset, prefetch and texture-group built-ins: each reads its
// arguments, checks them and forwards to the sprite, the texture table or the texture load
// manager. The font run is registered by the font unit at its place in the table.
#include "assets/Function_Resource.h"

#include <cstring>
#include <string>
#include <vector>

#include "debug/overlay/DebugOverlayWindows.h"
#include "assets/Font.h"
#include "audio/Audio_Interface.h"
#include "assets/NineSlice.h"
#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "foundation/formats/TBitmap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Batch.h"
#include "graphics/Bitmap32.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/TextureGroups.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "particles/Particle_Assets.h"
#include "room/Room_Main.h"
#include "graphics/Shader.h"
#include "room/Background.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "vm/Code_Function.h"
#include "sequence/Function_Sequence.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Set by texture_debug_messages and read by LogTexture. At 0 nothing is logged, at 1 just the
// textures that belong to a group, and from 2 up those without a group as well.
int32_t g_TextureDebugLevel = 0;

namespace {

using builtins::Real;

// ---- Argument readers ----

int32_t SpriteIndexArg(RValue* args, int32_t i, bool lenient = false, bool anyKind = false) {
  // Unlike the font reader, this one hands over the slot table along with the count.
  return QZGRefChecked(args, i, REFID_SPRITE, Sprite_Count(), Sprite_Slots(), lenient, anyKind);
}
CSprite* SpriteArg(RValue* args, int32_t i = 0, bool lenient = false, bool anyKind = false) {
  // Null when there is no such sprite, so callers test the pointer before they use it.
  return Sprite_Get(SpriteIndexArg(args, i, lenient, anyKind));
}
void SpriteRef(RValue& result, int32_t index) { builtins::Handle(result, REFID_SPRITE, index); }
// Skeleton sprites don't count as vector here and need a test of their own. Built-ins that compare
// with SPRITE_BITMAP instead refuse vector and skeleton sprites alike.
bool IsVector(const CSprite* s) { return s->type == SPRITE_SWF || s->type == SPRITE_SVG; }

// Puts a new, empty array into the result and returns the same pointer, so whatever the caller
// appends through it appears in the result. The result is set to undefined first because the
// assignment below overwrites the value as raw fields.
ArrayRef* NewArray(RValue& result) {
  RValue_SetUndefined(&result);
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  result = {{.pArray = a}, 0, VALUE_ARRAY};
  return a;
}
void PushReal(ArrayRef* a, double v) {
  // The old length is the index of the new slot: a length of 3 is resized to 4 and item 3 is
  // written. The item's address is taken after the resize, since growing the array may move its
  // storage.
  const int32_t n = ArrayRef_Length(a);
  ScriptArray_Resize(a, n + 1);
  *ArrayRef_Item(a, n) = {{.val = v}, 0, VALUE_REAL};
}

// The rectangle (x, y, w, h) of a surface as a 32-bit image, through the surface layer's grab:
// rgba8 surfaces only (others are refused with a console line, as their pixels are not 4 bytes),
// and what lies outside the surface is transparent black. Null when nothing could be read.
TBitmap* GrabSurface(int32_t surface, int32_t x, int32_t y, int32_t w, int32_t h) {
  // A width or height below 1 gives null without a call to the surface layer. The caller owns a
  // returned image and has to delete it.
  return w < 1 || h < 1 ? nullptr : GR_Surface_Screenshot_Part(surface, x, y, w, h);
}

// ---- Sprite queries ----

template <int32_t CSprite::*Field, bool Lenient>
void F_SpriteField(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The field is a template argument, so each registered name gets its own instance; the lenient
  // flag is also set per name in the table. A missing sprite reads as -1, which for an offset can
  // also be a real value.
  const CSprite* s = SpriteArg(args, 0, Lenient);
  Real(result, s ? s->*Field : -1);
}

// The same getter for the float edges of the bounding box, without the lenient option.
template <float CSprite::*Field>
void F_SpriteBox(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CSprite* s = SpriteArg(args);
  Real(result, s ? s->*Field : -1);
}

void F_SpriteExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, SpriteArg(args, 0, true, true) ? 1 : 0);
}

void F_SpriteGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CSprite* s = SpriteArg(args, 0, true);
  // A missing sprite gives the text "<undefined>", a string and not the undefined value.
  RValue_SetString(&result, s ? Sprite_GetName(s->index) : "<undefined>");
}

// ---- Sprite changes ----

void F_SpriteSetOffset(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  if (!s) return;
  // Both offsets are stored before the cull radius is updated and the instances are marked, so
  // neither step works with the old offsets.
  s->xoffset = QZGI32(args, 1), s->yoffset = QZGI32(args, 2);
  s->UpdateCullRadius();
  Sprite_MarkInstancesDirty(s->index);
}

void F_SpriteSetBBoxMode(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  if (!s) return;
  const int32_t mode = QZGI32(args, 1);
  // Refused before anything is changed, so the sprite keeps its mode. The other modes are passed
  // on for skeleton sprites as well.
  if (s->type == SPRITE_SKELETON && mode == BBOX_AUTOMATIC)
    return RaiseError(
        "sprite_set_bbox_mode: bboxmode_automatic cannot be set on Spine sprites (except via the IDE)");
  s->SetBBoxMode(mode);
  Sprite_MarkInstancesDirty(s->index);
}

void F_SpriteSetBBox(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  if (!s) return;
  // The edges are passed on in argument order, just as given. sprite_collision_mask swaps reversed
  // edges before it calls the same method; here that is left to SetManualBBox.
  s->SetManualBBox({QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4)});
  Sprite_MarkInstancesDirty(s->index);
}

void F_SpriteSetAlphaFromSprite(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* d = SpriteArg(args, 0);
  CSprite* s = SpriteArg(args, 1);
  if (!d || !s) return;
  // The test is for a bitmap sprite and not for IsVector, so skeleton sprites are turned away by
  // these two checks as well. If either sprite is missing, the call has already ended without an
  // error.
  if (d->type != SPRITE_BITMAP)
    return RaiseError(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
  if (s->type != SPRITE_BITMAP)
    return RaiseError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                      "transparency from is a vector sprite");
  d->SetAlphaFromSprite(s);
}

void F_SpriteCollisionMask(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  const bool separate = QZGR(args, 1) > 0;
  const int32_t mode = QZGI32(args, 2);
  SpriteBox box{QZGF(args, 3), QZGF(args, 4), QZGF(args, 5), QZGF(args, 6)};
  const int32_t kind = QZGI32(args, 7);
  const int32_t tolerance = QZGI32(args, 8);
  // Reversed edges are put in order, so later steps can rely on left <= right and top <= bottom:
  // left 30 with right 10 becomes 10 and 30.
  if (box.left > box.right) std::swap(box.left, box.right);
  if (box.top > box.bottom) std::swap(box.top, box.bottom);
  // All the arguments have been read by now, even when the sprite turns out to be missing. A
  // sprite without subimages has nothing to build a mask from and is left as it was.
  if (!s || s->num_subimages <= 0) return;
  // No masks are built for a skeleton sprite. It takes the mode and the box, and its bounding box
  // is updated after both are set. Both checks come before the first change, so a refused call
  // leaves the sprite untouched.
  if (s->type == SPRITE_SKELETON) {
    if (mode != BBOX_FULL_IMAGE && mode != BBOX_MANUAL)
      return RaiseError("sprite_collision_mask: bboxmode must be bboxmode_fullimage or bboxmode_manual for Spine sprites");
    if (kind != MASK_RECTANGLE && kind != MASK_SKELETON)
      return RaiseError("sprite_collision_mask: kind must be bboxkind_rectangular or bboxkind_spine for Spine sprites");
    s->SetBBoxMode(mode);
    s->SetManualBBox(box);
    s->UpdateBoundingBox();
    s->collision_kind = kind == MASK_SKELETON ? COLLISION_SKELETON : COLLISION_RECTANGLE;
  } else if (s->type != SPRITE_BITMAP) {
    return RaiseError("sprite_collision_mask: not supported for this sprite type");
  } else {
    if (kind == MASK_SKELETON) return RaiseError("sprite_collision_mask: kind cannot be bboxkind_spine for bitmap sprites");
    // Each kind other than the rectangle is recorded as precise. The kind itself still goes to
    // CreateCollisionMasks, which is where the other shapes can be told apart.
    s->collision_kind = kind == MASK_RECTANGLE ? COLLISION_RECTANGLE : COLLISION_PRECISE;
    // The tolerance is moved into the top byte, where the pixel words keep alpha, so it can be
    // compared with a whole pixel: 128 becomes 0x80000000. The shift keeps the low 8 bits only, so
    // 256 ends up as 0.
    s->CreateCollisionMasks(separate, mode, box, kind, uint32_t(tolerance) << 24);
  }
  Sprite_MarkInstancesDirty(s->index);
}

// ---- Sprites made or removed ----

void F_SpriteCreateFromSurface(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t w = QZGI32(args, 3), h = QZGI32(args, 4);
  // Checked before Sprite_New, so a size that can't work doesn't take up a sprite slot.
  if (w < 1 || h < 1) return SpriteRef(result, -1);
  const int32_t index = Sprite_New(nullptr);
  SpriteRef(result, index);
  const int32_t surface = QZGRefValidated(args, 0, REFID_SURFACE, GR_Surface_Exists);
  TBitmap* image = GrabSurface(surface, QZGI32(args, 1), QZGI32(args, 2), w, h);
  if (!image) return;
  const bool removeBackground = QZGR(args, 5) > 0;
  // The image is passed in but stays owned here and is deleted right after the call, so the sprite
  // must not keep the pointer.
  Sprite_Get(index)->LoadFromBitmap(image, 0, removeBackground, QZGR(args, 6) > 0, true, QZGI32(args, 7),
                                    QZGI32(args, 8), true);
  delete image;
}

void F_SpriteAddFromSurface(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  if (!s) return;
  if (s->type != SPRITE_BITMAP) return RaiseError("sprite_add_from_surface: not supported with vector sprites");
  // A sprite that has frames but no frame bitmaps of its own can't be extended. One with no frames
  // at all passes, so an empty sprite can be filled this way.
  if (!s->HasFrameBitmaps() && s->num_subimages > 0)
    return RaiseError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
  const int32_t surface = QZGRefValidated(args, 1, REFID_SURFACE, GR_Surface_Exists);
  TBitmap* image = GrabSurface(surface, QZGI32(args, 2), QZGI32(args, 3), QZGI32(args, 4), QZGI32(args, 5));
  if (!image) return;
  s->AddFrameFromBitmap(image, QZGR(args, 6) > 0, QZGR(args, 7) > 0, true);
  delete image;
}

void F_SpriteAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  // The two flags are read as numbers and count as set above 0, so 0.5 turns one on and -1
  // doesn't.
  const int32_t index = Sprite_Add(path, QZGI32(args, 1), 0, QZGR(args, 2) > 0, QZGR(args, 3) > 0, QZGI32(args, 4),
                                   QZGI32(args, 5));
  SpriteRef(result, index);
}

void F_SpriteAddExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const char* path = QZGS(args, 0);
  SpriteRef(result, Sprite_AddExt(path, QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3), QZGB(args, 4)));
}

void F_SpriteReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = SpriteIndexArg(args, 0, true);
  const char* path = QZGS(args, 1);
  const bool ok = Sprite_Replace(index, path, QZGI32(args, 2), 1, QZGR(args, 3) > 0, QZGR(args, 4) > 0,
                                 QZGI32(args, 5), QZGI32(args, 6));
  // The script gets its own handle back when the replacement worked, and also when it failed but a
  // sprite still exists under that index. It gets -1 only when it failed and there is none.
  SpriteRef(result, ok || Sprite_Exists(index) ? index : -1);
}

void F_SpriteDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = SpriteIndexArg(args, 0, true);
  // Three answers: -1 when there is no such sprite, 0 when Sprite_Delete reports failure, 1 when
  // the sprite is gone.
  Real(result, Sprite_Exists(index) ? (Sprite_Delete(index) ? 1 : 0) : -1);
}

void F_SpriteDuplicate(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  if (!s) return SpriteRef(result, -1);
  // Two tests are needed because IsVector doesn't cover skeletons. A missing sprite was answered
  // above with a -1 handle and no error.
  if (IsVector(s)) return RaiseError("sprite_duplicate: not supported for vector sprites");
  if (s->type == SPRITE_SKELETON) return RaiseError("sprite_duplicate: not supported for skeleton based sprites");
  SpriteRef(result, Sprite_Duplicate(s->index));
}

// The kind checks of sprite_assign and sprite_merge, in their order; false after an error.
bool PairSupported(const CSprite* d, const CSprite* s, const char* builtin) {
  // The first failing check raises the only error. With two vector sprites the message is about
  // the destination, and any vector sprite is reported before a skeleton one. Both pointers must
  // be non-null.
  if (IsVector(d)) {
    RaiseError("%s: not supported for vector sprites - destination sprite is a vector sprite", builtin);
    return false;
  }
  if (IsVector(s)) {
    RaiseError("%s: not supported for vector sprites - source sprite is a vector sprite", builtin);
    return false;
  }
  if (d->type == SPRITE_SKELETON) {
    RaiseError("%s: not supported for skeleton based sprites - destination sprite is a skeleton sprite", builtin);
    return false;
  }
  if (s->type == SPRITE_SKELETON) {
    RaiseError("%s: not supported for skeleton based sprites - source sprite is a skeleton sprite", builtin);
    return false;
  }
  return true;
}

void F_SpriteAssign(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* d = SpriteArg(args, 0, true);
  CSprite* s = SpriteArg(args, 1, true);
  // This has to come before PairSupported, which reads the type of both sprites without testing
  // the pointers.
  if (!d || !s) return RaiseError("Cannot assign to or from non-existing sprite");
  if (!PairSupported(d, s, "sprite_assign")) return;
  if (!Sprite_AssignIndex(d->index, s->index)) RaiseError("Error assigning a sprite.");
}

void F_SpriteMerge(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* d = SpriteArg(args, 0, true);
  CSprite* s = SpriteArg(args, 1, true);
  if (!d || !s) return RaiseError("Cannot merge to or from non-existing sprite");
  if (!PairSupported(d, s, "sprite_merge")) return;
  d->AddFromSprite(s);
}

// Pixels of 32-bit bitmaps as the PNG writer's RGBA bytes: the words are 0xAABBGGRR (decoded
// images and surface grabs keep their bytes in R, G, B, A order), so red stays in the first byte.
std::vector<uint8_t> ToRGBA(const uint32_t* pixels, size_t count) {
  std::vector<uint8_t> out(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = pixels[i];
    // Shifts pick the channels out by value, so the result doesn't depend on the machine's byte
    // order. The word 0x80FF2010 becomes the bytes 10 20 FF 80: red 0x10, green 0x20, blue 0xFF,
    // alpha 0x80.
    out[4 * i] = uint8_t(p), out[4 * i + 1] = uint8_t(p >> 8), out[4 * i + 2] = uint8_t(p >> 16);
    out[4 * i + 3] = uint8_t(p >> 24);
  }
  return out;
}

void F_SpriteSave(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  const int32_t frame = QZGI32(args, 1);
  const char* file = QZGS(args, 2);
  if (!s) return;
  if (s->type != SPRITE_BITMAP) return RaiseError("sprite_save: not supported for vector sprites");
  // Lives until the function returns, so it spans both the making of the bitmaps and the reading
  // of their pixels. Keep it ahead of the first use of the frames.
  const SpriteFramesHeld held(s);
  if (s->bitmap_count == 0) s->GenerateBitmaps();
  // This image only shows whether the frame can be had; the pixels written to the file come from
  // the sprite's stored bitmap. It belongs to this function and is deleted at the end, whether or
  // not a file was written.
  TBitmap* image = s->GetFrameImage(frame);
  if (!image) {
    g_pConsole->Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  const auto* bitmap = frame < s->bitmap_count ? s->bitmaps[frame] : nullptr;
  if (bitmap && file) {
    // Each side is widened before the multiplication, so the pixel count is not worked out in
    // 32-bit int.
    const std::vector<uint8_t> rgba = ToRGBA(bitmap->Pixels(), size_t(bitmap->GetWidth()) * size_t(bitmap->GetHeight()));
    write_png_file(file, rgba.data(), bitmap->GetWidth(), bitmap->GetHeight());
  }
  delete image;
}

void F_SpriteSaveStrip(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = SpriteArg(args);
  const char* file = QZGS(args, 1);
  if (!s || !file) return;
  if (s->type != SPRITE_BITMAP) return RaiseError("sprite_save_strip: not supported for vector sprites");
  if (s->num_subimages <= 0) return;
  const SpriteFramesHeld held(s);
  if (s->bitmap_count == 0) s->GenerateBitmaps();
  // The strip's size in 64 bits: a count and width whose product leaves int32 is refused.
  const int64_t stripWidth = int64_t(s->num_subimages) * int64_t(s->width);
  // The limit keeps the strip's pixel bytes, at 4 each, within int32. 100 frames of 1024 x 1024
  // are 104857600 pixels and pass; 1000 such frames are 1048576000 pixels, above the 536870911
  // allowed, and are refused. Testing the width first also keeps the product with the height
  // inside 64 bits.
  if (stripWidth <= 0 || stripWidth > INT32_MAX || s->height <= 0 ||
      stripWidth * int64_t(s->height) > int64_t(INT32_MAX) / 4) {
    g_pConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
    return;
  }
  // The strip starts out opaque black, which stays visible wherever a frame's bitmap is smaller
  // than the sprite.
  CBitmap32 strip(int32_t(stripWidth), s->height, 0xFF000000u);
  if (!strip.IsValid()) return;
  for (int32_t i = 0; i < s->num_subimages; ++i) {
    const CBitmap32* b = i < s->bitmap_count ? s->bitmaps[i] : nullptr;
    // One missing frame ends the whole call. The file is written only after the loop, so no
    // partial strip is saved.
    if (!b || !b->IsValid()) {
      g_pConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
      return;
    }
    // A frame is clipped to its cell, so a bitmap larger than the sprite can't run into its
    // neighbour or past the last row. Offsets below count pixels, the copy length counts bytes:
    // with 4 frames 32 wide, row 1 of frame 2 starts at pixel 1 * 128 + 2 * 32 = 192, and 32 * 4 =
    // 128 bytes are copied.
    const int32_t w = std::min(b->GetWidth(), s->width), h = std::min(b->GetHeight(), s->height);
    for (int32_t y = 0; y < h; ++y)
      memcpy(strip.Pixels() + size_t(y) * size_t(stripWidth) + size_t(i) * size_t(s->width),
             b->Pixels() + size_t(y) * size_t(b->GetWidth()), size_t(w) * 4);
  }
  const std::vector<uint8_t> rgba = ToRGBA(strip.Pixels(), size_t(stripWidth) * size_t(s->height));
  write_png_file(file, rgba.data(), int32_t(stripWidth), s->height);
}

// ---- Speed and nine-slice ----

CSprite* FoundSprite(RValue* args, const char* notFound) {
  // The message is a format string that needs exactly one %d, for the index. A missing sprite is
  // only reported on the console; no script error is raised, and the caller has to handle the
  // null.
  const int32_t index = SpriteIndexArg(args, 0, true);
  CSprite* s = Sprite_Get(index);
  if (!s) g_pConsole->Output(notFound, index);
  return s;
}

void F_SpriteSetSpeed(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CSprite* s = FoundSprite(args, "Sprite id %d not found\n");
  if (!s) return;
  s->frame_speed = QZGF(args, 1);
  s->frame_type = QZGI32(args, 2);
  // The sequence keeps its own copy of speed and type, and the getters prefer that copy. Without
  // this line a sprite with a sequence would go on reporting the old speed.
  if (s->sequence) s->sequence->playbackSpeed = s->frame_speed, s->sequence->playbackSpeedType = s->frame_type;
}

void F_SpriteGetSpeed(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  // The sequence's value wins over the sprite's field when there is one. The -1 stored beforehand
  // is what a missing sprite returns.
  if (CSprite* s = FoundSprite(args, "Sprite id %d not found\n"))
    Real(result, s->sequence ? s->sequence->playbackSpeed : s->frame_speed);
}

void F_SpriteGetSpeedType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (CSprite* s = FoundSprite(args, "Sprite id %d not found\n"))
    Real(result, s->sequence ? s->sequence->playbackSpeedType : s->frame_type);
}

void ObjectResult(RValue& result, CObjectBase* o) {
  // As in NewArray, the old value is cleared before the raw fields are overwritten.
  RValue_SetUndefined(&result);
  result = {{.pObj = o}, 0, VALUE_OBJECT};
}

void F_SpriteGetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
  CSprite* s = FoundSprite(args, "Sprite id %d not found\n");
  if (!s) return;
  // A sprite gets its nine-slice object the first time a script asks for it. The object is
  // attached to the sprite and not just returned, so later calls find it there and don't create
  // another.
  if (!s->nineslice) s->SetNineSlice(NineSlice_Create());
  ObjectResult(result, s->nineslice);
}

void F_SpriteSetNineSlice(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 2)
    return RaiseError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
  CSprite* s = FoundSprite(args, "Sprite id %d not found\n");
  if (!s) return;
  const RValue& v = args[1];
  // The kind check is what makes the cast below valid. The number -1, as a real, int32 or int64,
  // removes the nine-slice instead; anything else prints a message and leaves the sprite as it
  // was. The result is -1 on each of these paths.
  if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj && v.pObj->m_Kind == OBJECT_KIND_NINESLICE) {
    s->SetNineSlice(static_cast<NineSlice*>(v.pObj));
  } else if ((RValue_Kind(&v) == VALUE_REAL || RValue_Kind(&v) == VALUE_INT32 || RValue_Kind(&v) == VALUE_INT64) &&
             RValue_ToReal(&v) == -1) {
    s->SetNineSlice(nullptr);
  } else {
    g_pConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  }
}

void F_SpriteNineSliceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The new object belongs to no sprite until a script passes it to sprite_set_nineslice.
  ObjectResult(result, NineSlice_Create());
}

// ---- Prefetch and flush ----

// A frame's texture-table index: an entry's page, or the index a frame holds directly.
int32_t FrameTexture(const CSprite* s, int32_t frame) {
  const intptr_t tpe = s->GetTPE(frame);
  // GetTPE returns either a small number or the address of an entry, and the two are told apart by
  // size. With 40 textures, 12 is returned as texture 12 and -1 as -1, while a large address is
  // read as an entry and gives that entry's page.
  if (tpe == -1 || tpe <= intptr_t(g_TextureCount)) return int32_t(tpe);
  return reinterpret_cast<const TexturePageEntry*>(tpe)->texture;
}

void PrefetchGroup(int32_t group) {
  // Callers rely on this check: a sprite with no usable page arrives here with group -1, and the
  // call must then do nothing.
  if (group < 0 || group >= g_TextureGroupCount) return;
  TextureGroup& g = g_TextureGroups[group];
  for (int32_t i = 0; i < g.pageCount; ++i) {
    // Fallback pages are passed over, as are pages without a texture.
    TexturePage* p = GR_Texture_GetEntry(g.pages[i], false, true, true, false);
    if (p && !p->fallback && p->texture) Graphics::PrepareTexture(p->texture);
  }
  // Marks the group as fetched even if some of its pages were skipped. Flushing the group by name
  // with texture_flush sets it back to 0.
  g.fetched = 1;
}

void PrepareFrames(const CSprite* s) {
  int32_t group = -1;
  for (int32_t i = 0; i < s->num_subimages; ++i) {
    const int32_t t = FrameTexture(s, i);
    TexturePage* p = t >= 0 ? GR_Texture_GetEntry(t, false, true, true, false) : nullptr;
    if (!p || !p->texture || p->fallback) continue;
    // Ends up as the group of the last frame that had a usable page, and that one group is then
    // prefetched as a whole. It stays -1 if no frame had one.
    group = p->group;
    Graphics::PrepareTexture(p->texture);
  }
  PrefetchGroup(group);
}

void FlushFrames(const CSprite* s) {
  for (int32_t i = 0; i < s->num_subimages; ++i) {
    // Only the pages the frames lie on are flushed. The rest of their group stays, and so does the
    // group's fetched mark.
    TexturePage* p = GR_Texture_Find(FrameTexture(s, i));
    if (p && !p->fallback && p->texture) Graphics::FlushTexture(p->texture);
  }
}

// The skeleton's atlas pages; false after a message (the walk stops with -1).
bool PrepareSkeleton(const CSprite* s, int32_t index, const char* prefix) {
  if (!s->skeleton) {
    g_pConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", prefix, index);
    return false;
  }
  for (int32_t n = 0; n < s->skeleton->GetPageCount(); ++n) {
    const int32_t t = s->skeleton->GetPageTexture(n);
    // A page without a texture is reported and skipped, and the remaining pages are still
    // prepared. The function then returns true all the same; false is kept for a sprite that has
    // no skeleton.
    if (t == -1) {
      g_pConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", prefix, index);
      continue;
    }
    TexturePage* p = GR_Texture_GetEntry(t, false, true, true, false);
    if (!p || p->fallback || !p->texture) continue;
    Graphics::PrepareTexture(p->texture);
    // The whole group of each atlas page is prefetched, not just the page.
    PrefetchGroup(p->group);
  }
  return true;
}

void FlushSkeleton(const CSprite* s, int32_t index, const char* prefix) {
  if (!s->skeleton) {
    g_pConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", prefix, index);
    return;
  }
  for (int32_t n = 0; n < s->skeleton->GetPageCount(); ++n) {
    TexturePage* p = GR_Texture_Find(s->skeleton->GetPageTexture(n));
    if (!p || !p->texture) {
      g_pConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", prefix, index);
      continue;
    }
    Graphics::FlushTexture(p->texture);
  }
}

void F_SpritePrefetch(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Stays the answer for vector and skeleton sprites, which return below without setting another.
  // A missing sprite gets 0, the same as a bitmap sprite whose frames were prepared.
  Real(result, -1);
  const int32_t index = SpriteIndexArg(args, 0, true);
  const CSprite* s = Sprite_Get(index);
  if (!s) {
    g_pConsole->Output("sprite_prefetch: Sprite id %d not found\n", index);
    return Real(result, 0);
  }
  if (IsVector(s)) return g_pConsole->Output("sprite_prefetch: not supported for vector sprites (sprite id %d)\n", index);
  if (s->type == SPRITE_SKELETON) {
    PrepareSkeleton(s, index, "sprite_prefetch");
    return;
  }
  PrepareFrames(s);
  Real(result, 0);
}

void F_SpriteFlush(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  // Draws still waiting in the batch are sent first, while the textures they use are still there.
  GR_Batch_Flush();
  const int32_t index = SpriteIndexArg(args, 0, true);
  const CSprite* s = Sprite_Get(index);
  if (!s) {
    g_pConsole->Output("sprite_flush: Sprite id %d not found\n", index);
    return Real(result, 0);
  }
  if (IsVector(s)) return g_pConsole->Output("sprite_flush: not supported for vector sprites (sprite id %d)\n", index);
  if (s->type == SPRITE_SKELETON) return FlushSkeleton(s, index, "sprite_flush");
  FlushFrames(s);
  Real(result, 0);
}

// The multi forms: a missing sprite is skipped, a vector or skeleton sprite ends the walk.
void WalkSprites(RValue& result, RValue* args, const char* prefix, bool flush) {
  Real(result, -1);
  if (RValue_Kind(&args[0]) != VALUE_ARRAY)
    return g_pConsole->Output("%s: parameter should be array of sprite indices\n", prefix);
  ArrayRef* a = args[0].pArray;
  // An empty array counts as invalid and returns -1. These checks come before the batch flush, so
  // a bad argument doesn't break up the batch.
  if (!a || !a->m_Items || ArrayRef_Length(a) == 0) return g_pConsole->Output("%s: array parameter invalid\n", prefix);
  if (flush) GR_Batch_Flush();
  for (int32_t i = 0; i < ArrayRef_Length(a); ++i) {
    // Each element is passed as if it were argument 0 of its own list, which lets the ordinary
    // argument reader check it. This relies on the array's items lying next to each other in
    // memory.
    const int32_t index = QZGRefChecked(ArrayRef_Item(a, 0) + i, 0, REFID_SPRITE, Sprite_Count(), Sprite_Slots(), true);
    const CSprite* s = Sprite_Get(index);
    if (!s) {
      g_pConsole->Output("%s: Sprite id %d not found\n", prefix, index);
      continue;
    }
    if (IsVector(s)) return g_pConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", prefix, index);
    // The sprites before this one have already been handled and this one is too, but the rest are
    // not. For a bitmap, a skeleton and another bitmap, the third is never reached and the result
    // stays -1.
    if (s->type == SPRITE_SKELETON) {
      if (flush) FlushSkeleton(s, index, prefix);
      else PrepareSkeleton(s, index, prefix);
      return;
    }
    if (flush) FlushFrames(s);
    else PrepareFrames(s);
  }
  Real(result, 0);
}

void F_SpritePrefetchMulti(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  WalkSprites(result, args, "sprite_prefetch_multi", false);
}
void F_SpriteFlushMulti(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  WalkSprites(result, args, "sprite_flush_multi", true);
}

// Decides how the texture built-ins read their argument: a string is the name of a texture group,
// anything else a texture index.
bool IsString(const RValue& v) { return RValue_Kind(&v) == VALUE_STRING; }

void PreparePage(int32_t t) {
  TexturePage* p = GR_Texture_GetEntry(t, false, true, true, false);
  if (p && !p->fallback && p->texture) Graphics::PrepareTexture(p->texture);
}
void FlushPage(int32_t t) {
  // Waiting requests are cancelled before the flush, so that one of them can't bring the page back
  // afterwards. Without a load manager there are none to cancel.
  if (g_pTextureLoadManager) g_pTextureLoadManager->CancelPageRequests(t, true);
  TexturePage* p = GR_Texture_Find(t);
  if (p && !p->fallback && p->texture) Graphics::FlushTexture(p->texture);
}
bool PageReady(int32_t t) {
  TexturePage* p = GR_Texture_Find(t);
  // A page counts as ready only if it is not a fallback and its texture has bit 0x80 set in its
  // flags.
  return p && !p->fallback && p->texture && (p->texture->flags & 0x80);
}

void F_TexturePrefetch(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (IsString(args[0])) {
    const char* name = QZGS(args, 0);
    int32_t group = -1;
    if (!TextureGroup_FindByName(name, &group))
      return g_pConsole->Output("texture_prefetch(): Texture group %s not found\n", name);
    for (int32_t i = 0; i < g_TextureGroups[group].pageCount; ++i) PreparePage(g_TextureGroups[group].pages[i]);
    // This call also marks the group as fetched, which preparing the pages one by one doesn't do.
    PrefetchGroup(group);
    return;
  }
  const int32_t t = QZGI32(args, 0);
  TexturePage* p = GR_Texture_GetEntry(t, false, true, true, false);
  // A missing or fallback page ends the call. Otherwise the page is prepared first and then the
  // rest of its group with it.
  if (!p || p->fallback) return;
  if (p->texture) Graphics::PrepareTexture(p->texture);
  PrefetchGroup(p->group);
}

void F_TextureFlush(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (IsString(args[0])) {
    const char* name = QZGS(args, 0);
    int32_t group = -1;
    if (!TextureGroup_FindByName(name, &group))
      return g_pConsole->Output("texture_flush(): Texture group %s not found\n", name);
    // As in FlushPage, requests are cancelled before the pages are flushed, here for the whole
    // group at once.
    if (g_pTextureLoadManager) g_pTextureLoadManager->CancelGroupRequests(group, true);
    for (int32_t i = 0; i < g_TextureGroups[group].pageCount; ++i) {
      TexturePage* p = GR_Texture_Find(g_TextureGroups[group].pages[i]);
      if (p && !p->fallback && p->texture) Graphics::FlushTexture(p->texture);
    }
    // Undoes the mark PrefetchGroup sets. Flushing a single page by its index leaves the mark
    // alone.
    g_TextureGroups[group].fetched = 0;
    return;
  }
  FlushPage(QZGI32(args, 0));
}

void F_TextureIsReady(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, 0);
  if (IsString(args[0])) {
    const char* name = QZGS(args, 0);
    int32_t group = -1;
    if (!TextureGroup_FindByName(name, &group))
      return g_pConsole->Output("texture_is_ready(): Texture group %s not found\n", name);
    // The first page that isn't ready ends the call with the 0 stored above. A group with no pages
    // passes the loop untouched and counts as ready.
    for (int32_t i = 0; i < g_TextureGroups[group].pageCount; ++i)
      if (!PageReady(g_TextureGroups[group].pages[i])) return;
    return Real(result, 1);
  }
  Real(result, PageReady(QZGI32(args, 0)) ? 1 : 0);
}

// ---- Texture groups ----

template <int Which>
void F_TextureGroupList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  static constexpr const char* kErrors[4] = {
      "texturegroup_get_textures() - needs the name of the texture group",
      "texturegroup_get_sprites() - needs the name of the texture group",
      "texturegroup_get_fonts() - needs the name of the texture group",
      "texturegroup_get_tilesets() - needs the name of the texture group"};
  Real(result, -1);
  // A wrong argument count raises an error and leaves -1. An argument that isn't a string, or a
  // name no group has, raises nothing and gives an empty array.
  if (argc != 1) return RaiseError("%s", kErrors[Which]);
  ArrayRef* a = NewArray(result);
  const TextureGroup* g = IsString(args[0]) ? TextureGroup_FindByName(QZGS(args, 0)) : nullptr;
  if (!g) return;
  // Which selects the same position in the messages, the lists and the counts, so all three must
  // keep one order, and the numbers in the registration table have to match it: 0 textures, 1
  // sprites, 2 fonts, 3 tilesets.
  const int32_t* lists[4] = {g->pages, g->sprites, g->fonts, g->tilesets};
  const int32_t counts[4] = {g->pageCount, g->spriteCount, g->fontCount, g->tilesetCount};
  for (int32_t i = 0; i < counts[Which]; ++i) PushReal(a, lists[Which][i]);
}

void F_TextureGroupGetNames(RValue& result, CInstance*, CInstance*, int, RValue*) {
  ArrayRef* a = NewArray(result);
  for (int32_t i = 0; i < g_TextureGroupCount; ++i) {
    // Group slots not in use are left out, so a name's position in the array need not be the
    // group's index. A group in use without a name gives an empty string.
    if (!g_TextureGroups[i].inUse) continue;
    const int32_t n = ArrayRef_Length(a);
    ScriptArray_Resize(a, n + 1);
    RValue_SetString(ArrayRef_Item(a, n), g_TextureGroups[i].name ? g_TextureGroups[i].name : "");
  }
}

void F_TextureGroupExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // A value that isn't a string is answered with false before any lookup is tried.
  builtins::Bool(result, IsString(args[0]) && TextureGroup_FindByName(QZGS(args, 0)) != nullptr);
}

// The group a name argument names; -1 (after the message) when none.
int32_t GroupArg(RValue* args, const char* builtin) {
  // Callers check that the argument is a string before they come here.
  const char* name = QZGS(args, 0);
  int32_t group = -1;
  if (!TextureGroup_FindByName(name, &group)) {
    g_pConsole->Output("%s(): Texture group \"%s\" not found\n", builtin, name);
    return -1;
  }
  return group;
}

void F_TextureGroupLoad(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  // The built-in is registered without a fixed argument count, so the count has to be tested
  // before the first argument is touched.
  if (argc < 1 || !IsString(args[0])) return;
  const int32_t group = GroupArg(args, "texturegroup_load");
  if (group < 0) return;
  // Prefetching is on unless the script passes a second argument that turns it off.
  const bool prefetch = argc > 1 ? QZGB(args, 1) : true;
  TextureLoadManager* m = TextureLoadManager_Get();
  // 0 means the load manager accepted the request. An unknown group, no manager or a refusal all
  // leave the -1 stored at the start.
  if (m && m->LoadGroup(group, prefetch, m->async)) Real(result, 0);
}

void F_TextureGroupUnload(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (!IsString(args[0])) return;
  const int32_t group = GroupArg(args, "texturegroup_unload");
  if (group < 0) return;
  TextureLoadManager* m = TextureLoadManager_Get();
  if (m && m->UnloadGroup(group)) Real(result, 0);
}

void F_TextureGroupGetStatus(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  if (!IsString(args[0])) return;
  const int32_t group = GroupArg(args, "texturegroup_get_status");
  if (group < 0) return;
  const int32_t status = TextureGroup_GetStatus(group);
  // The message is extra: the invalid status is still returned to the script below.
  if (status == kGroupInvalid) g_pConsole->Output("texturegroup_get_status(): Status of texture group \"%s\" cannot be determined\n", QZGS(args, 0));
  Real(result, status);
}

void F_TextureGroupSetMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc < 1) return;
  TextureLoadManager* m = TextureLoadManager_Get();
  if (!m) return;
  // The sense is reversed: a true argument sets autoload to 0, a false one sets it to 1.
  m->autoload = QZGB(args, 0) ? 0 : 1;
  // Arguments that were not passed leave their settings as they are, so a call with one argument
  // changes autoload alone.
  if (argc >= 2) {
    m->debug = QZGB(args, 1) ? 1 : 0;
    // The debug switch also opens (or closes) the overlay's texture-group window.
    const uint32_t open = DebugOverlay_OpenMask();
    // Switching on sets the window's bit and the overlay's own open bit, as the window needs both.
    // Switching off clears the window's bit only, so an overlay opened for something else stays
    // open.
    DebugOverlay_SetOpenMask(m->debug ? open | kOverlayOpenBit | kOverlayTextureGroupBit : open & ~kOverlayTextureGroupBit);
  }
  if (argc >= 3) {
    int32_t sprite = QZGI32(args, 2);
    // An index without a sprite is not stored. It is replaced by -1, which selects the default.
    if (!Sprite_Exists(sprite)) {
      g_pConsole->Output("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n", sprite);
      sprite = -1;
    }
    m->defaultSprite = sprite;
  }
}

void F_TextureDebugMessages(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  // Stored without a range check; LogTexture treats any value other than 0 as on.
  g_TextureDebugLevel = QZGI32(args, 0);
}

// ---- Assets ----

void F_AssetGetIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  const RValue& v = args[0];
  if (RValue_Kind(&v) == VALUE_REF) {
    // A reference holds its type in the upper 32 bits and the index in the lower 32. Only types
    // with bit 0x01000000 set are assets; others return -1. For 0x0100000100000007 the type is
    // 0x01000001 and the result is the plain number 7.
    const uint32_t type = uint32_t(uint64_t(v.v64) >> 32);
    if (type & 0x01000000) Real(result, double(int32_t(uint32_t(v.v64))));
    return;
  }
  const char* name = QZGS(args, 0);
  RValue found{{.val = -1}, 0, VALUE_REAL};
  // For a name the script gets what the lookup found, as it is, not reduced to a number as for a
  // reference. An unknown name leaves -1.
  if (name && Asset_RefFromName(name, &found)) result = found;
}

void F_AssetGetType(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  Real(result, -1);
  const RValue& v = args[0];
  if (RValue_Kind(&v) == VALUE_REF) {
    const uint32_t type = uint32_t(uint64_t(v.v64) >> 32);
    // The low byte of the type is the asset kind, so 0x01000006 gives 6. These are the numbers
    // asset_get_ids takes.
    if (type & 0x01000000) Real(result, double(type & 0xFF));
    return;
  }
  const char* name = QZGS(args, 0);
  RValue found{{.val = -1}, 0, VALUE_REAL};
  // The kind can be read only from a reference, so a name that leads to any other value still
  // returns -1.
  if (name && Asset_RefFromName(name, &found) && RValue_Kind(&found) == VALUE_REF)
    Real(result, double((uint64_t(found.v64) >> 32) & 0xFF));
}

}  // namespace

namespace {

void F_AssetGetIds(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t kind = QZGI32(args, 0);
  ArrayRef* a = NewArray(result);
  std::vector<int32_t> ids;
  // Walks the slots from 0 to count - 1 and keeps those in use: with 5 slots and slot 2 empty, the
  // list is 0, 1, 3, 4. It serves the kinds that offer a count and an existence test; the others
  // have a function that lists them.
  auto filled = [&](int32_t count, bool (*exists)(int32_t)) {
    for (int32_t i = 0; i < count; ++i)
      if (exists(i)) ids.push_back(i);
  };
  switch (kind) {
    case 0: filled(g_ObjectCount, Object_Exists); break;
    case 1: Sprite_ListIndices(ids); break;
    case 3: filled(Room_GetCount(), Room_Exists); break;
    case 4: filled(Path_GetCount(), Path_Exists); break;
    case 5: filled(Script_Count(), Script_Exists); break;
    case 6: Font_GetIndices(ids); break;
    case 7: filled(TimeLine_GetCount(), TimeLine_Exists); break;
    case 8: filled(Shader_Count(), Shader_Exists); break;
    case 13: Background_GetIds(ids); break;
    case 11: ids = ParticleSystem_ListIndices(); break;
    case 2:
      // The library lists buffer sounds, play queues and streams after the sound assets, from
      // id 100000 up; they are no assets of the game, so the list stops before them.
      Audio_SoundList(&ids);
      std::erase_if(ids, [](int32_t id) { return id >= 100000; });
      break;
    case 9: Sequence_GetIndices(ids); break;
    case 10: AnimCurve_GetIndices(ids); break;
    default: break;  // 12 has no assets
  }
  // Ids go out as references, with the asset bit and the kind in the type: kind 6 gives type
  // 0x01000006, which asset_get_type reads back as 6. An unknown kind has no ids and returns an
  // empty array.
  for (size_t i = 0; i < ids.size(); ++i) {
    const int32_t n = ArrayRef_Length(a);
    ScriptArray_Resize(a, n + 1);
    *ArrayRef_Item(a, n) = {{.v64 = MakeReferenceHandle(0x01000000u | uint32_t(kind), ids[i])}, 0, VALUE_REF};
  }
}

}  // namespace

// ---- Texture messages ----

namespace {
void LogTexture(const char* what, const GPUTexture* t) {
  // The slot is the texture-table index the group is looked up by, so a texture with slot -1 has
  // nothing to report. Null is accepted and ignored.
  if (g_TextureDebugLevel == 0 || !t || t->slot == -1) return;
  if (const TextureGroup* g = TextureGroup_FindByTexture(t->slot))
    g_pConsole->Output("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what, g->name ? g->name : "",
                       t->slot, t->width, t->height);
  else if (g_TextureDebugLevel >= 2)
    g_pConsole->Output("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->slot, t->width,
                       t->height);
}
}  // namespace

void LogTextureUnpacked(const GPUTexture* texture) { LogTexture("unpacked", texture); }
void LogTextureFlushed(const GPUTexture* texture) { LogTexture("flushed", texture); }

// Order matters here: the calls to the other units sit between the names so that theirs land at
// that point of the table. The number is the argument count and must cover what the handler reads:
// sprite_collision_mask uses arguments 0 to 8, hence 9. With -1 the count is open, and the handler
// has to check argc itself.
void RegisterFunctions_Resource() {
  Function_Add("sprite_exists", F_SpriteExists, 1);
  Function_Add("sprite_get_name", F_SpriteGetName, 1);
  // The second template argument is the lenient flag. Among these field getters only the subimage
  // count and the width have it set.
  Function_Add("sprite_get_number", F_SpriteField<&CSprite::num_subimages, true>, 1);
  Function_Add("sprite_get_width", F_SpriteField<&CSprite::width, true>, 1);
  Function_Add("sprite_get_height", F_SpriteField<&CSprite::height, false>, 1);
  Function_Add("sprite_get_xoffset", F_SpriteField<&CSprite::xoffset, false>, 1);
  Function_Add("sprite_get_yoffset", F_SpriteField<&CSprite::yoffset, false>, 1);
  Function_Add("sprite_get_bbox_mode", F_SpriteField<&CSprite::bbox_mode, false>, 1);
  Function_Add("sprite_get_bbox_left", F_SpriteBox<&CSprite::bbox_left>, 1);
  Function_Add("sprite_get_bbox_right", F_SpriteBox<&CSprite::bbox_right>, 1);
  Function_Add("sprite_get_bbox_top", F_SpriteBox<&CSprite::bbox_top>, 1);
  Function_Add("sprite_get_bbox_bottom", F_SpriteBox<&CSprite::bbox_bottom>, 1);
  Function_Add("sprite_collision_mask", F_SpriteCollisionMask, 9);
  RegisterResource_CacheSizes();
  Function_Add("sprite_set_offset", F_SpriteSetOffset, 3);
  Function_Add("sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2);
  Function_Add("sprite_set_bbox", F_SpriteSetBBox, 5);
  Function_Add("sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2);
  Function_Add("sprite_add", F_SpriteAdd, 6);
  Function_Add("sprite_add_ext", F_SpriteAddExt, 5);
  Function_Add("sprite_create_from_surface", F_SpriteCreateFromSurface, 9);
  Function_Add("sprite_add_from_surface", F_SpriteAddFromSurface, 8);
  Function_Add("sprite_replace", F_SpriteReplace, 7);
  Function_Add("sprite_save_strip", F_SpriteSaveStrip, 2);
  Function_Add("sprite_delete", F_SpriteDelete, 1);
  Function_Add("sprite_duplicate", F_SpriteDuplicate, 1);
  Function_Add("sprite_assign", F_SpriteAssign, 2);
  Function_Add("sprite_merge", F_SpriteMerge, 2);
  Function_Add("sprite_save", F_SpriteSave, 3);
  Function_Add("sprite_prefetch", F_SpritePrefetch, 1);
  Function_Add("sprite_prefetch_multi", F_SpritePrefetchMulti, 1);
  Function_Add("sprite_flush", F_SpriteFlush, 1);
  Function_Add("sprite_flush_multi", F_SpriteFlushMulti, 1);
  Function_Add("sprite_set_speed", F_SpriteSetSpeed, 3);
  Function_Add("sprite_get_speed_type", F_SpriteGetSpeedType, 1);
  Function_Add("sprite_get_speed", F_SpriteGetSpeed, 1);
  Function_Add("sprite_get_nineslice", F_SpriteGetNineSlice, 1);
  Function_Add("sprite_set_nineslice", F_SpriteSetNineSlice, 2);
  Function_Add("sprite_nineslice_create", F_SpriteNineSliceCreate, 0);
  Function_Add("texture_is_ready", F_TextureIsReady, 1);
  Function_Add("texture_prefetch", F_TexturePrefetch, 1);
  Function_Add("texture_flush", F_TextureFlush, 1);
  Function_Add("texturegroup_get_textures", F_TextureGroupList<0>, 1);
  Function_Add("texturegroup_get_sprites", F_TextureGroupList<1>, 1);
  Function_Add("texturegroup_get_fonts", F_TextureGroupList<2>, 1);
  Function_Add("texturegroup_get_tilesets", F_TextureGroupList<3>, 1);
  Function_Add("texturegroup_get_names", F_TextureGroupGetNames, 0);
  Function_Add("texturegroup_load", F_TextureGroupLoad, -1);
  Function_Add("texturegroup_unload", F_TextureGroupUnload, 1);
  Function_Add("texturegroup_get_status", F_TextureGroupGetStatus, 1);
  Function_Add("texturegroup_set_mode", F_TextureGroupSetMode, -1);
  Function_Add("texturegroup_exists", F_TextureGroupExists, 1);
  Function_Add("texture_debug_messages", F_TextureDebugMessages, 1);
  RegisterResource_Fonts();
  RegisterResource_Scripts();
  RegisterResource_Rooms();
  Function_Add("asset_get_index", F_AssetGetIndex, 1);
  Function_Add("asset_get_type", F_AssetGetType, 1);
  Function_Add("asset_get_ids", F_AssetGetIds, 1);
  RegisterResource_Sequences();
  RegisterResource_Effects();
  RegisterResource_Tags();
}

// Only stores the function pointer. No built-in is added until the REG_RESOURCE entry of the table
// is called.
void Function_Resource_Install() { g_RegisterFunctions[REG_RESOURCE] = RegisterFunctions_Resource; }
