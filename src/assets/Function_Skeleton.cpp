// The skeleton built-ins: tracks and clocks, skins, attachments, bones, slots, bounds and the
// skeleton drawing calls. Each reads its arguments, finds the skeleton instance and calls it.
#include <cmath>
#include <initializer_list>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Instance.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// "Instance": self must be an instance; its skeleton instance or null.
CSkeletonInstance* Self(CInstance* self) {
  RequireInstanceSelf(self);
  CInstance* i = AsInstance(self);
  // AsInstance is tested here, so a caller that gets a non-null skeleton may also dereference
  // AsInstance(self), as F_FindSlot does without a test of its own.
  return i ? Skeleton_GetInstanceSkeleton(i) : nullptr;
}

// A ds_list argument that must name a live list.
bool ListArg(RValue* args, int32_t index, int32_t* list) {
  *list = QZGI32(args, index);
  // The index is already stored in *list when the lookup fails, so on false the caller must return
  // without using it. Each caller does, and the script sees the error raised here.
  if (!g_DsLists.Get(*list)) {
    RaiseError("Data structure with index does not exist.");
    return false;
  }
  return true;
}

// Takes a sprite argument checked against the sprite id range and reference type. The result can
// be null, and each caller tests for that before touching the sprite.
CSprite* SpriteArg(RValue* args, int32_t index) {
  return Sprite_Get(QZGRefChecked(args, index, REFID_SPRITE, Sprite_Count(), Sprite_Slots()));
}

void String(RValue& result, const std::string& text) { RValue_SetString(&result, text.c_str()); }

// A new array result of count reals 0 whose cells the caller fills.
ArrayRef* ArrayResult(RValue& result, int32_t count) { return Array_NewResult(&result, count); }

// Builds the short fixed arrays that some built-ins return, one cell per listed value in the same
// order: {-1.0} gives an array of length 1, a bounding box one of length 4.
void RealArray(RValue& result, std::initializer_list<double> values) {
  ArrayRef* a = ArrayResult(result, int32_t(values.size()));
  int32_t i = 0;
  // The cells were just made as plain reals by ArrayResult, so they can be overwritten whole with
  // nothing to drop first.
  for (double v : values) *ArrayRef_Item(a, i++) = {{.val = v}, 0, VALUE_REAL};
}

void SetCellString(ArrayRef* a, int32_t i, const char* text) { RValue_SetString(ArrayRef_Item(a, i), text); }
void SetCellReal(ArrayRef* a, int32_t i, double v) {
  RValue* c = ArrayRef_Item(a, i);
  // The old value goes through RValue_SetUndefined before the whole struct is replaced.
  // Overwriting alone would not let go of a string or array held in the cell.
  RValue_SetUndefined(c);
  *c = {{.val = v}, 0, VALUE_REAL};
}

// Poses self's skeleton for its frame; null when the events of that pose dropped it.
CSkeletonInstance* Posed(CInstance* self, CSkeletonInstance* si) {
  // UpdateForInstance can run events, and script code in them may change or remove self's
  // skeleton. The pointer passed in is therefore suspect once this call returns.
  CInstance* i = AsInstance(self);
  si->UpdateForInstance(i);
  // Compares addresses only and does not read through si, which may be gone by now. Callers must
  // carry on with the returned pointer, which is why they assign it back to their own variable.
  return i && i->m_pSkeletonAnimation == si ? si : nullptr;
}

// The resets of an animation set without a mix: image_index, pending loops and track 0's frame.
void ResetFrame(CInstance* self, CSkeletonInstance* si) {
  CInstance* i = AsInstance(self);
  if (!i) return;
  // F_FindSlot adds m_ImageIndex and m_FrameWrap to get the frame, so both are cleared together.
  // With only the first at 0 and 30 still pending, that sum would be 30 rather than the start.
  i->m_ImageIndex = 0;
  i->m_FrameWrap = 0;
  si->SetTrackFrame(0, 0);
}

// ---- Tracks ----
void F_AnimationSet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  // The failure value is stored first, so an early return leaves it in place. Most built-ins below
  // follow this pattern, though the value is 0, -1, false or an empty string depending on the
  // function.
  builtins::Real(result, 0);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* name = QZGS(args, 0);
  // The second argument is optional and is looked at only when argc says it was passed; without it
  // the animation loops.
  const bool loop = argc > 1 ? QZGB(args, 1) : true;
  // SetAnimation returns true when it mixes from the previous animation, and then the frame must
  // be left alone for the mix to continue. Without a mix the new animation starts from frame 0.
  // The result is 1 in both cases.
  if (!si->SetAnimation(name, loop, AsInstance(self))) ResetFrame(self, si);
  builtins::Real(result, 1);
}

// The form of F_AnimationSet that names a track. A missing skeleton gives -1 here, where
// F_AnimationSet gives 0.
void F_AnimationSetExt(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* name = QZGS(args, 0);
  const int32_t track = QZGI32(args, 1);
  const bool loop = argc > 2 ? QZGB(args, 2) : true;
  // ResetFrame touches image_index and track 0, so it runs for track 0 alone. Setting an unmixed
  // animation on track 2 must not restart what track 0 is playing.
  if (!si->SetTrackAnimation(name, track, loop, AsInstance(self)) && track == 0) ResetFrame(self, si);
  builtins::Real(result, 1);
}

// Serves two script names: called without arguments it reports track 0, and with one argument it
// reports that track. An instance without a skeleton gives an empty string.
void F_AnimationGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  String(result, "");
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  String(result, si->GetTrackAnimationName(argc == 1 ? QZGI32(args, 0) : 0));
}

void F_AnimationMix(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  si->SetMix(QZGS(args, 0), QZGS(args, 1), QZGF(args, 2));
  // The 1 says only that self had a skeleton to receive the mix; nothing is read back from SetMix
  // about the two animation names.
  builtins::Real(result, 1);
}

void F_AnimationClear(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
  builtins::Real(result, 0);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  // Both trailing arguments are optional and are read only when argc covers them: a call with just
  // a track passes false and 0. The result stays 0 on each path, so it carries no information.
  si->ClearTrack(QZGI32(args, 0), argc > 1 && QZGB(args, 1), argc > 2 ? QZGF(args, 2) : 0.0f);
}

void F_AnimationGetDuration(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, 0);
  // An instance without a skeleton gives 0, and in that case the name argument is not read at all.
  if (CSkeletonInstance* si = Self(self)) builtins::Real(result, si->GetAnimationDuration(QZGS(args, 0)));
}

void F_AnimationGetFrames(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, 0);
  if (CSkeletonInstance* si = Self(self)) builtins::Real(result, si->GetAnimationFrameCount(QZGS(args, 0)));
}

// Poses the skeleton before reading, so the frame returned belongs to the instance's present state
// and not to its last update. The result is -1 if there is no skeleton or if events run by the
// pose removed it.
void F_AnimationGetFrame(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si || !(si = Posed(self, si))) return;
  builtins::Real(result, si->GetTrackFrame(QZGI32(args, 0)));
}

void F_AnimationSetFrame(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, 0);
  // Writes the frame without posing, so no events run inside this call. The result is 0 whether or
  // not a skeleton was there.
  if (CSkeletonInstance* si = Self(self)) si->SetTrackFrame(QZGI32(args, 0), QZGF(args, 1));
}

void F_AnimationIsLooping(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Bool(result, false);
  // Unlike F_AnimationIsFinished below, this reads the track as it stands and does not pose the
  // skeleton first.
  if (CSkeletonInstance* si = Self(self)) builtins::Bool(result, si->IsTrackLooping(QZGI32(args, 0)));
}

void F_AnimationIsFinished(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Bool(result, false);
  CSkeletonInstance* si = Self(self);
  // Finishing depends on how far the track has advanced, so the pose comes first. A skeleton
  // dropped by that pose reports false.
  if (!si || !(si = Posed(self, si))) return;
  builtins::Bool(result, si->IsTrackFinished(QZGI32(args, 0)));
}

void F_AnimationGetPosition(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  // The argument is converted before Posed runs, so events triggered by the pose cannot come
  // between the call and the reading of its argument.
  const int32_t track = QZGI32(args, 0);
  if (!(si = Posed(self, si))) return;
  // Both the length and the frame are cut to whole numbers before dividing: frame 7.6 of a 30.9
  // frame animation gives 7 / 30, about 0.233. A length below 1 becomes 0 and returns -1, which
  // also avoids dividing by zero.
  const float F = std::trunc(si->GetAnimationFrames(nullptr, track));
  if (F == 0) return;
  const float position = std::trunc(si->GetTrackFrame(track)) / F;
  // The clamp keeps a frame outside the animation within range: frame 33 of 30 would give 1.1 and
  // is returned as 1.
  builtins::Real(result, std::fmin(1.0f, std::fmax(0.0f, position)));
}

void F_AnimationSetPosition(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, 0);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const int32_t track = QZGI32(args, 0);
  const double position = QZGR(args, 1);
  const float F = std::trunc(si->GetAnimationFrames(nullptr, track));
  if (F == 0) return;
  // Keeps just the fractional part, so positions repeat each whole unit: 1.25 becomes 0.25, and
  // -0.25 becomes 0.75 after the correction. A position of exactly 1 therefore means the start and
  // not the end.
  double fraction = position - std::trunc(position);
  if (fraction < 0) fraction += 1;
  double frame = std::trunc(fraction * F);
  // A tiny negative position such as -1e-20 rounds to exactly 1 when 1 is added, which would
  // select frame 30 of 30. The clamp brings it back to 29, the last valid frame. An ordinary 0.25
  // of 30 frames is 7.5, cut to 7.
  frame = std::fmax(0.0, std::fmin(frame, double(F) - 1));
  si->SetTrackFrame(track, float(frame));
}

void F_AnimationGetEventFrames(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  std::vector<float> frames;
  if (si) frames = si->GetEventFrames(QZGS(args, 0), QZGS(args, 1));
  // No skeleton and no matching event end alike, in the one-element array [-1]. A script can
  // therefore read element 0 without checking the length, but has to test it for -1.
  if (frames.empty()) {
    RealArray(result, {-1.0});
    return;
  }
  ArrayRef* a = ArrayResult(result, int32_t(frames.size()));
  for (size_t i = 0; i < frames.size(); ++i) SetCellReal(a, int32_t(i), frames[i]);
}

// ---- Skins and attachments ----
void F_SkinSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  // The kind is tested before pObj is read because the payload is shared between value kinds, and
  // m_Kind must match for the static_cast to be valid. Objects made by F_SkinCreate take this
  // branch; other values are read as a skin name.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT && args[0].pObj && args[0].pObj->m_Kind == OBJECT_KIND_SKELETON_SKIN) {
    si->SetCustomSkin(static_cast<SkeletonSkinObject*>(args[0].pObj));
    return;
  }
  si->SetSkin(QZGS(args, 0));
  builtins::Real(result, 1);
}

void F_SkinGet(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  String(result, "");
  if (CSkeletonInstance* si = Self(self)) String(result, si->GetSkinName());
}

void F_SkinCreate(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* name = QZGS(args, 0);
  // The type is checked before args[1].pArray is read, since for another kind the same storage
  // holds something else.
  if (RValue_Kind(&args[1]) != VALUE_ARRAY) {
    RaiseError("skeleton_skin_create argument 2 incorrect type (%s) expecting an Array", RValue_KindName(&args[1]));
    return;
  }
  ArrayRef* a = args[1].pArray;
  std::vector<std::string> names;
  // A null array pointer counts as an empty array: the loop is skipped and the skin is created
  // from no names.
  for (int32_t i = 0; a && i < ArrayRef_Length(a); ++i) {
    RValue* cell = ArrayRef_Item(a, i);
    if (RValue_Kind(cell) != VALUE_STRING) {
      RaiseError("skeleton_skin_create argument 2 [array element %d] incorrect type (%s) expecting a String", i,
                 RValue_KindName(cell));
      return;
    }
    // A string cell may hold no text, and building a std::string from a null pointer is undefined,
    // so it is stored as an empty name.
    names.push_back(RValue_GetString(cell) ? RValue_GetString(cell) : "");
  }
  // Reached only once each element has passed the check above, so ["a", 5] raises the error for
  // element 1 and creates nothing.
  SkeletonSkinObject* skin = si->CreateSkin(name, names);
  result.kind = VALUE_OBJECT;
  result.flags = 0;
  result.pObj = skin;
}

// The second argument selects one of three paths: a string names an attachment, -1 takes the
// attachment off the slot, and anything else is taken as a sprite. An unresolved sprite leaves the
// result at -1.
void F_AttachmentSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* slot = QZGS(args, 0);
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    si->SetAttachment(slot, QZGS(args, 1), false);
  } else if (RValue_Kind(&args[1]) != VALUE_REF && RValue_ToReal(&args[1]) == -1) {
    // References are excluded before the numeric comparison, so a sprite reference is not
    // converted to a real and mistaken for -1. The null name is what tells SetAttachment to use no
    // attachment.
    si->SetAttachment(slot, nullptr, false);
  } else {
    CSprite* sprite = SpriteArg(args, 1);
    if (!sprite) return;
    const char* name = sprite->name ? sprite->name : "";
    // The sprite's own name doubles as the attachment name. On first use an attachment is made
    // from frame 0, white and opaque, placed by the sprite's origin; later calls with that sprite
    // find it and skip the creation.
    if (!si->AttachmentExists(slot, name, false))
      si->CreateAttachmentFromSprite(name, sprite, 0, 0xFFFFFF, false, float(sprite->xoffset), float(sprite->yoffset),
                                     1, 1, 0, 1);
    si->SetAttachment(slot, name, false);
  }
  builtins::Real(result, 1);
}

void F_AttachmentGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  String(result, "");
  if (CSkeletonInstance* si = Self(self)) String(result, si->GetSlotAttachmentName(QZGS(args, 0)));
}

// Colour decides whether arguments 8 and 9 are read. The plain variants are registered with 8
// arguments, indexes 0 to 7, so reading further would go past the call. Replace is only handed on
// to CreateAttachmentFromSprite.
template <bool Replace, bool Colour>
void F_AttachmentCreate(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* name = QZGS(args, 0);
  CSprite* sprite = SpriteArg(args, 1);
  const int32_t frame = QZGI32(args, 2);
  // A sprite that cannot be found or a negative frame ends quietly with -1, while a sprite of the
  // wrong type also writes a log line. Neither raises a script error.
  if (!sprite || frame < 0) return;
  if (sprite->type != SPRITE_BITMAP) {
    KV_LOG("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
           sprite->name ? sprite->name : "");
    return;
  }
  // Without colour arguments the attachment gets white and full alpha, the same values
  // F_AttachmentSet uses.
  const uint32_t colour = Colour ? QZGU32(args, 8) : 0xFFFFFF;
  const float alpha = Colour ? QZGF(args, 9) : 1.0f;
  si->CreateAttachmentFromSprite(name, sprite, frame, colour, Replace, QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                                 QZGF(args, 6), QZGF(args, 7), alpha);
  builtins::Real(result, 1);
}

void F_AttachmentDestroy(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* name = QZGS(args, 0);
  // A name that is not found is only logged. No result is stored in either case, so a script
  // cannot tell the outcome from the return value.
  if (!si->DestroyCustomAttachment(name))
    KV_LOG("skeleton_attachment_destroy: Attempted to destroy non-existant attachment '%s'\n", name);
}

void F_AttachmentExists(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  // Asks FindCustomAttachment by name alone, the same naming F_AttachmentDestroy uses.
  // F_AttachmentSet asks the slot-based AttachmentExists instead, so the two can answer
  // differently.
  builtins::Bool(result, si->FindCustomAttachment(QZGS(args, 0)) != nullptr);
}

// ---- Bones, slots and bounds ----
void F_CollisionDrawSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  // The flag is kept on the skeleton instance, so switching it affects self and not other
  // instances showing the same sprite.
  si->m_DrawCollision = QZGB(args, 0);
  builtins::Real(result, 1);
}

// One body for four built-ins: 0 reads bone data, 1 writes it, 2 reads bone state and 3 writes it.
// The result has three values: -1 for no skeleton, 0 when the bone call reports failure and 1 when
// it succeeds.
template <int Which>
void F_Bone(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* bone = QZGS(args, 0);
  const int32_t map = QZGI32(args, 1);
  bool ok = false;
  switch (Which) {
    case 0: ok = si->GetBoneData(bone, map); break;
    case 1: ok = si->SetBoneData(bone, map); break;
    // The two state calls also need the instance, which the data calls do not. It is non-null here
    // because Self returned a skeleton.
    case 2: ok = si->GetBoneState(AsInstance(self), bone, map); break;
    default: ok = si->SetBoneState(AsInstance(self), bone, map); break;
  }
  builtins::Real(result, ok ? 1 : 0);
}

void F_SlotDataInstance(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  // A null self ends here with -1, before Self can run its instance check.
  if (!self) return;
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  int32_t list;
  if (!ListArg(args, 0, &list)) return;
  // The script owns the list and passes its index; the slot states are written into that list, and
  // the result says only that the call went through.
  si->ListSlotState(list);
  builtins::Real(result, 1);
}

void F_SlotColourSet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  const char* slot = QZGS(args, 0);
  // Colour and alpha are stored by separate calls, matching the separate getters below, so the
  // colour argument does not need to carry the alpha.
  si->SetSlotColour(slot, QZGU32(args, 1));
  si->SetSlotAlpha(slot, QZGF(args, 2));
  builtins::Real(result, 1);
}

void F_SlotColourGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  if (CSkeletonInstance* si = Self(self)) builtins::Real(result, double(si->GetSlotColour(QZGS(args, 0))));
}

void F_SlotAlphaGet(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  if (CSkeletonInstance* si = Self(self)) builtins::Real(result, si->GetSlotAlpha(QZGS(args, 0)));
}

void F_GetMinMax(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  CSkeletonInstance* si = Self(self);
  float box[4];
  CInstance* i = AsInstance(self);
  // box is uninitialised until GetMinMax fills it, so the order of these tests matters and nothing
  // reads it on failure. The failure result is four zeros, which keeps the array length at 4.
  if (!si || !i || !si->GetMinMax(box)) {
    RealArray(result, {0.0, 0.0, 0.0, 0.0});
    return;
  }
  // The box is relative to the instance, so its position is added: {-10, -20, 10, 0} for an
  // instance at (100, 200) becomes {90, 180, 110, 200}.
  RealArray(result, {double(box[0] + i->m_X), double(box[1] + i->m_Y), double(box[2] + i->m_X),
                     double(box[3] + i->m_Y)});
}

void F_GetNumBounds(RValue& result, CInstance* self, CInstance*, int, RValue*) {
  builtins::Real(result, 0);
  if (CSkeletonInstance* si = Self(self)) builtins::Real(result, si->GetBoundsCount());
}

// The result is a flat array: the point count, the name, then x and y for each point in room
// coordinates. Failure gives [0, ""], so the first two cells can be read without a check.
void F_GetBounds(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  CInstance* i = AsInstance(self);
  std::string name;
  std::vector<float> points;
  if (!si || !i || !si->GetBoundsPolygon(QZGI32(args, 0), &name, &points)) {
    ArrayRef* a = ArrayResult(result, 2);
    SetCellReal(a, 0, 0);
    SetCellString(a, 1, "");
    return;
  }
  // points holds x and y in turn, so 8 floats are 4 points and the array gets 2 + 8 = 10 cells.
  const int32_t n = int32_t(points.size() / 2);
  ArrayRef* a = ArrayResult(result, 2 + n * 2);
  SetCellReal(a, 0, n);
  SetCellString(a, 1, name.c_str());
  for (int32_t k = 0; k < n; ++k) {
    // Point k fills cells 2 + 2k and 3 + 2k, so point 1 lands in cells 4 and 5. The stored points
    // are relative to the instance, hence the added position.
    SetCellReal(a, 2 + k * 2, points[size_t(k) * 2] + i->m_X);
    SetCellReal(a, 3 + k * 2, points[size_t(k) * 2 + 1] + i->m_Y);
  }
}

void F_FindSlot(RValue&, CInstance* self, CInstance*, int, RValue* args) {
  CSkeletonInstance* si = Self(self);
  if (!si) return;
  int32_t list;
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  // Arguments 0 and 1 are the point and 2 is the list that receives the slots found. No result is
  // stored, so the list is the only output.
  if (!ListArg(args, 2, &list)) return;
  CInstance* i = AsInstance(self);
  CSprite* sprite = Sprite_Get(i->m_SpriteIndex);
  // The search runs on the sprite's shared skeleton data and not on si, which supplies only the
  // animation length below. If the current sprite has none, the list is left as it was.
  if (!sprite || !sprite->skeleton) return;
  // The instance's frame wrapped into the track-0 animation, and the point relative to it.
  const float frames = si->GetAnimationFrames(sprite, 0);
  // For a 30 frame animation, an image_index of 5 with 30 frames pending adds up to 35 and wraps
  // to frame 5.
  const float frame = WrapFloat(i->m_ImageIndex + i->m_FrameWrap, frames);
  sprite->skeleton->FindSlotsAt(i, nullptr, nullptr, list, frame, i->m_ImageXScale, i->m_ImageYScale,
                                i->m_ImageAngle, x - i->m_X, y - i->m_Y);
}

// ---- Sprite-level lists ----
template <void (CSkeletonSprite::*List)(int32_t) const, bool One>
void F_SpriteList(RValue& result, CInstance*, CInstance*, int, RValue* args, const char* error) {
  builtins::Real(result, -1);
  CSprite* sprite = SpriteArg(args, 0);
  if (!sprite) return;
  if (sprite->type != SPRITE_SKELETON || !sprite->skeleton) {
    // The message goes through "%s" so that it is printed as it stands and not parsed as a format
    // string.
    RaiseError("%s", error);
    return;
  }
  int32_t list;
  if (!ListArg(args, 1, &list)) return;
  (sprite->skeleton->*List)(list);
  // Four of the five lists leave the result at -1 even after filling the list, so it cannot be
  // used to detect success. F_SlotData, the one with One set, returns 1.
  if (One) builtins::Real(result, 1);
}

// Function_Add takes functions with five parameters, and F_SpriteList has a sixth for its error
// text. This wrapper and the four below supply that text and choose the list method.
void F_AnimationList(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {
  F_SpriteList<&CSkeletonSprite::ListAnimations, false>(r, s, o, c, a, "skeleton_animation_list: Sprite is not a Skeleton");
}
void F_SkinList(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {
  F_SpriteList<&CSkeletonSprite::ListSkins, false>(r, s, o, c, a, "skeleton_skin_list: Sprite is not a Skeleton");
}
void F_BoneList(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {
  F_SpriteList<&CSkeletonSprite::ListBones, false>(r, s, o, c, a, "skeleton_bone_list: Sprite is not a Skeleton");
}
void F_SlotList(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {
  F_SpriteList<&CSkeletonSprite::ListSlots, false>(r, s, o, c, a, "skeleton_slot_list: Sprite is not a Skeleton");
}
void F_SlotData(RValue& r, CInstance* s, CInstance* o, int c, RValue* a) {
  F_SpriteList<&CSkeletonSprite::ListSlotData, true>(r, s, o, c, a, "skeleton_slot_map: Sprite is not a Skeleton");
}

// ---- Drawing ----
CSprite* SkeletonSpriteArg(RValue* args) {
  CSprite* sprite = SpriteArg(args, 0);
  // A sprite that is not a skeleton is treated as not found, so the drawing calls return quietly
  // where F_SpriteList raises an error.
  return sprite && sprite->type == SPRITE_SKELETON && sprite->skeleton ? sprite : nullptr;
}

// Undefined or an empty text: none.
const char* OptionalText(RValue* args, int32_t index) {
  // The kind is tested first so that undefined becomes a null pointer and is not read as a string.
  // The index must lie within the call; F_DrawSkeletonInstance checks argc before coming here.
  if (RValue_Kind(&args[index]) == VALUE_UNDEFINED) return nullptr;
  return QZGS(args, index);
}

void F_DrawSkeleton(RValue& result, CInstance* self, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args);
  if (!sprite) return;
  CInstance* i = AsInstance(self);
  // The calling instance counts as owner only while it shows this same sprite. Drawing some other
  // skeleton sprite from its draw event passes null, so its state is not applied to a skeleton it
  // does not belong to.
  CInstance* owner = i && i->m_SpriteIndex == sprite->index ? i : nullptr;
  // The scope object must stay named: it lasts until the function ends and so covers the Draw
  // call, whereas an unnamed temporary would be gone before Draw ran.
  SkeletonCurrentInstanceScope scope(owner);
  // Colour is argument 9 for the script but goes in ahead of the numbers. Arguments 3 to 8 follow
  // in order as frame, position, scale and angle, with alpha, argument 10, last.
  sprite->skeleton->Draw(OptionalText(args, 1), OptionalText(args, 2), QZGU32(args, 9), owner, sprite, QZGF(args, 3),
                         QZGF(args, 4), QZGF(args, 5), QZGF(args, 6), QZGF(args, 7), QZGF(args, 8), QZGF(args, 10));
}

void F_DrawSkeletonTime(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args);
  if (!sprite) return;
  // Takes the same eleven arguments as F_DrawSkeleton, but no owner is worked out and no current
  // instance is set, so the calling instance plays no part.
  sprite->skeleton->DrawTime(OptionalText(args, 1), OptionalText(args, 2), QZGU32(args, 9), QZGF(args, 3),
                             QZGF(args, 4), QZGF(args, 5), QZGF(args, 6), QZGF(args, 7), QZGF(args, 8),
                             QZGF(args, 10));
}

void F_DrawSkeletonInstance(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  builtins::Real(result, -1);
  // Registered with 4 arguments but reads eleven: missing ones take the plain defaults
  // (frame 0, position 0, scale 1, angle 0, white, opaque) rather than reading past the call.
  auto real = [&](int32_t index, double fallback) { return index < argc ? QZGR(args, index) : fallback; };
  const int32_t id = QZGI32(args, 0);
  // Negative ids are not looked up and end in the log line below like an id that no longer exists.
  CInstance* target = id >= 0 ? Instance_Find(id) : nullptr;
  if (!target) {
    KV_LOG("skeleton_draw_instance: could not find specified instance %d\n", id);
    return;
  }
  CSkeletonInstance* si = Skeleton_GetInstanceSkeleton(target);
  if (!si) {
    KV_LOG("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
    return;
  }
  CSprite* sprite = Sprite_Get(target->m_SpriteIndex);
  // The skeleton came from the target instance but the drawing goes through its current sprite, so
  // that sprite is looked up and tested separately.
  if (!sprite || sprite->type != SPRITE_SKELETON || !sprite->skeleton) return;
  const char* animation = argc > 1 ? OptionalText(args, 1) : nullptr;
  const char* skin = argc > 2 ? OptionalText(args, 2) : nullptr;
  // A four-argument call supplies the instance, animation, skin and frame; position, scale, angle,
  // colour and alpha then come from the fallbacks. The colour passes through a double, which holds
  // 0xFFFFFF exactly.
  sprite->skeleton->DrawInstanceCopy(si, animation, skin, uint32_t(real(9, 0xFFFFFF)), float(real(3, 0)),
                                     float(real(4, 0)), float(real(5, 0)), float(real(6, 1)), float(real(7, 1)),
                                     float(real(8, 0)), float(real(10, 1)));
}

void F_DrawSkeletonCollision(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, -1);
  CSprite* sprite = SkeletonSpriteArg(args);
  if (!sprite) return;
  (void)QZGI32(args, 8);  // read, no effect: lines take the draw colour
  // There is just one optional text here, so the numbers start at argument 2 and not at 3 as in
  // F_DrawSkeleton.
  sprite->skeleton->DrawCollision(OptionalText(args, 1), sprite, QZGF(args, 2), QZGF(args, 3), QZGF(args, 4),
                                  QZGF(args, 5), QZGF(args, 6), QZGF(args, 7));
}

template <bool* Flag>
void F_SetFlag(RValue&, CInstance*, CInstance*, int, RValue* args) {
  *Flag = QZGB(args, 0);
}
// The flag's address is a template argument, so each flag gets its own function with the plain
// built-in signature and needs no lookup at run time.
template <bool* Flag>
void F_GetFlag(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Bool(result, *Flag);
}

}  // namespace

// Binds the script names to the functions above. The number is the declared argument count; some
// functions also read optional arguments beyond it, and they test argc before doing so.
void RegisterFunctions_Skeleton() {
  Function_Add("skeleton_animation_set", F_AnimationSet, 1);
  Function_Add("skeleton_animation_set_ext", F_AnimationSetExt, 2);
  Function_Add("skeleton_animation_get", F_AnimationGet, 0);
  Function_Add("skeleton_animation_get_ext", F_AnimationGet, 1);
  Function_Add("skeleton_animation_mix", F_AnimationMix, 3);
  Function_Add("skeleton_animation_clear", F_AnimationClear, 1);
  Function_Add("skeleton_animation_get_duration", F_AnimationGetDuration, 1);
  Function_Add("skeleton_animation_get_frames", F_AnimationGetFrames, 1);
  Function_Add("skeleton_animation_get_frame", F_AnimationGetFrame, 1);
  Function_Add("skeleton_animation_set_frame", F_AnimationSetFrame, 2);
  Function_Add("skeleton_animation_is_looping", F_AnimationIsLooping, 1);
  Function_Add("skeleton_animation_is_finished", F_AnimationIsFinished, 1);
  Function_Add("skeleton_animation_get_position", F_AnimationGetPosition, 1);
  Function_Add("skeleton_animation_set_position", F_AnimationSetPosition, 2);
  Function_Add("skeleton_animation_get_event_frames", F_AnimationGetEventFrames, 2);
  Function_Add("skeleton_skin_set", F_SkinSet, 2);
  Function_Add("skeleton_skin_get", F_SkinGet, 2);
  Function_Add("skeleton_skin_create", F_SkinCreate, 2);
  Function_Add("skeleton_attachment_set", F_AttachmentSet, 2);
  Function_Add("skeleton_attachment_get", F_AttachmentGet, 2);
  Function_Add("skeleton_attachment_create", F_AttachmentCreate<false, false>, 8);
  // Both spellings of colour share one instantiation, here and for the slot calls, so a change to
  // one applies to the other.
  Function_Add("skeleton_attachment_create_colour", F_AttachmentCreate<false, true>, 10);
  Function_Add("skeleton_attachment_create_color", F_AttachmentCreate<false, true>, 10);
  Function_Add("skeleton_attachment_replace", F_AttachmentCreate<true, false>, 8);
  Function_Add("skeleton_attachment_replace_colour", F_AttachmentCreate<true, true>, 10);
  Function_Add("skeleton_attachment_replace_color", F_AttachmentCreate<true, true>, 10);
  Function_Add("skeleton_attachment_destroy", F_AttachmentDestroy, 1);
  Function_Add("skeleton_attachment_exists", F_AttachmentExists, 1);
  Function_Add("skeleton_collision_draw_set", F_CollisionDrawSet, 1);
  Function_Add("skeleton_bone_data_get", F_Bone<0>, 2);
  Function_Add("skeleton_bone_data_set", F_Bone<1>, 2);
  Function_Add("skeleton_bone_state_get", F_Bone<2>, 2);
  Function_Add("skeleton_bone_state_set", F_Bone<3>, 2);
  Function_Add("skeleton_slot_data_instance", F_SlotDataInstance, 1);
  Function_Add("skeleton_slot_colour_set", F_SlotColourSet, 3);
  Function_Add("skeleton_slot_color_set", F_SlotColourSet, 3);
  Function_Add("skeleton_slot_colour_get", F_SlotColourGet, 1);
  Function_Add("skeleton_slot_color_get", F_SlotColourGet, 1);
  Function_Add("skeleton_slot_alpha_get", F_SlotAlphaGet, 1);
  Function_Add("skeleton_get_minmax", F_GetMinMax, 0);
  Function_Add("skeleton_get_num_bounds", F_GetNumBounds, 0);
  Function_Add("skeleton_get_bounds", F_GetBounds, 1);
  Function_Add("skeleton_find_slot", F_FindSlot, 3);
  Function_Add("skeleton_animation_list", F_AnimationList, 2);
  Function_Add("skeleton_skin_list", F_SkinList, 2);
  Function_Add("skeleton_bone_list", F_BoneList, 2);
  Function_Add("skeleton_slot_list", F_SlotList, 2);
  Function_Add("skeleton_slot_data", F_SlotData, 2);
  Function_Add("draw_skeleton", F_DrawSkeleton, 11);
  Function_Add("draw_skeleton_time", F_DrawSkeletonTime, 11);
  Function_Add("draw_skeleton_instance", F_DrawSkeletonInstance, 4);
  Function_Add("draw_skeleton_collision", F_DrawSkeletonCollision, 9);
  Function_Add("draw_enable_skeleton_blendmodes", F_SetFlag<&g_SkeletonBlendModes>, 1);
  Function_Add("draw_get_enable_skeleton_blendmodes", F_GetFlag<&g_SkeletonBlendModes>, 0);
  Function_Add("draw_enable_skeleton_blend_override", F_SetFlag<&g_SkeletonBlendOverride>, 1);
  Function_Add("draw_get_enable_skeleton_blend_override", F_GetFlag<&g_SkeletonBlendOverride>, 0);
}
