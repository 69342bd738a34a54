// The script view of tracks, keyframes and keyframe payloads: the property rows of each class,
// and the parameter numbers that track names stand for.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceProperty.h"
#include "sequence/SequenceTrack.h"

using namespace seqprop;

// ---- Parameter names ----

namespace {

// One accepted spelling and the number it stands for. Aliases are separate rows, so adding another
// spelling means one more row with the same number.
struct ParameterName {
  const char* name;
  // The number is also a bit position: playback tests evaluatedParams by it, bit 14 for position,
  // 17 for image_speed, 18 for image_index and 24 to 33 for the text effects. Renumbering a row
  // here needs the same change in the track evaluation code.
  int32_t parameter;
};

// The parameters a track drives, by name; several names may stand for one parameter.
constexpr ParameterName kParameters[] = {
    {"gain", 5},
    {"pitch", 6},
    {"falloff", 7},
    {"rotation", 8},
    {"image_angle", 8},
    {"blend_add", 9},
    {"blend_multiply", 10},
    {"image_blend", 10},
    {"mask", 12},
    {"subject", 13},
    {"position", 14},
    {"scale", 15},
    {"origin", 16},
    {"image_speed", 17},
    {"image_index", 18},
    {"frameSize", 20},
    {"frame_size", 20},
    {"characterSpacing", 21},
    {"character_spacing", 21},
    {"lineSpacing", 22},
    {"line_spacing", 22},
    {"paragraphSpacing", 23},
    {"paragraph_spacing", 23},
    {"texteffect_thickness", 24},
    {"texteffect_coreColour", 25},
    {"texteffect_glowStart", 26},
    {"texteffect_glowEnd", 27},
    {"texteffect_glowColour", 28},
    {"texteffect_outlineDist", 29},
    {"texteffect_outlineColour", 30},
    {"textEffect_shadowSoftness", 31},
    {"textEffect_shadowOffset", 32},
    {"textEffect_shadowColour", 33},
    {"audioEffect_bus", 34},
    {"audioEffect_bitcrusher", 35},
    {"audioEffect_compressor", 36},
    {"audioEffect_delay", 37},
    {"audioEffect_gain", 38},
    {"audioEffect_hishelf", 39},
    {"audioEffect_hpf2", 40},
    {"audioEffect_loshelf", 41},
    {"audioEffect_lpf2", 42},
    {"audioEffect_peakeq", 43},
    {"audioEffect_reverb1", 44},
    {"audioEffect_tremolo", 45},
};

}  // namespace

// Walks the table in order and ignores case, so "Frame_Size" and "framesize" both give 20. A null
// or unknown name gives 0, a number that no row uses, so callers can read 0 as no parameter.
int32_t SequenceTrack_ParameterFromName(const char* name) {
  if (!name) return 0;
  for (const ParameterName& p : kParameters)
    if (!strcasecmp(p.name, name)) return p.parameter;
  return 0;
}

// ---- Tracks ----

namespace {

// An unchecked cast. It relies on the property rows being attached to track objects; a value that
// comes from a script must have its kind compared first, as TrackSetPart does.
SequenceTrack* Track(CObjectBase* o) { return static_cast<SequenceTrack*>(o); }

// The pattern of the simple getters: GetIndex takes the array index out of args, Scalar decides
// whether that index is acceptable for a property that is not an array, and r is written only when
// it is.
void TrackGetType(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Track(self)->type);
}
void TrackGetName(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Text(r, Track(self)->name);
}
// Setters take the new value from args[0] and the index through SetIndex, and leave the object as
// it was when Scalar turns the index down.
void TrackSetName(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  SequenceTrack* t = Track(self);
  // The new text is copied before the old name is freed, so the order holds even when the text
  // passed in is the track's own name.
  char* text = Sequence_CopyText(QZGS(args, 0));
  KV_FREE(t->name);
  t->name = text;
  // Runs after the new name is stored, so whatever it reads from the track is current. The subType
  // row has no setter, which leaves scripts no direct way to write it.
  t->UpdateSubType();
}
void TrackGetSubType(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Track(self)->subType);
}
void TrackGetTraits(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Int32(r, Track(self)->traits);
}
void TrackSetTraits(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (Scalar(SetIndex(args))) Track(self)->traits = RValue_ToInt32(&args[0]);
}
void TrackGetTracks(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  GetTrackList(r, GetIndex(args), Track(self)->FirstSubTrack());
}
// The list is first read into a local vector, and the sub-tracks are replaced only when
// ReadTrackList accepts it. A rejected value therefore leaves the existing children in place.
void TrackSetTracks(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  std::vector<SequenceTrack*> next;
  if (ReadTrackList(&args[0], SetIndex(args), next, Track(self))) Track(self)->ReplaceSubTracks(next);
}
void TrackGetVisible(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Track(self)->IsVisible() ? 1 : 0);
}
void TrackSetVisible(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (Scalar(SetIndex(args))) Track(self)->SetVisible(RValue_ToBool(&args[0]));
}
void TrackGetEnabled(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Track(self)->IsEnabled() ? 1 : 0);
}
void TrackSetEnabled(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (Scalar(SetIndex(args))) Track(self)->SetEnabled(RValue_ToBool(&args[0]));
}
// Derived from the pointer and not stored: it reads 1 exactly when linkedTrack has a track to
// give. Neither row has a setter.
void TrackGetLinked(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Track(self)->GetLinkedTrack() ? 1 : 0);
}
void TrackGetLinkedTrack(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Struct(r, Track(self)->GetLinkedTrack());
}
void TrackGetKeyframes(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  GetKeyframesIndexed(r, GetIndex(args), Track(self)->GetKeyframeStore());
}
// Keyframes can be replaced only as a whole. Any index raises an error before the store is looked
// at, and SetKeyframes is then always given ARRAY_INDEX_NONE.
void TrackSetKeyframes(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (SetIndex(args) != ARRAY_INDEX_NONE)
    return RaiseError("Can't currently set an individual element of the keyframes property");
  SequenceKeyframeStore* store = Track(self)->GetKeyframeStore();
  if (!store) return RaiseError("Track data is corrupted");
  SetKeyframes(&args[0], ARRAY_INDEX_NONE, store);
}

// The cast to SequenceCurveTrack holds because this row appears only in kCurveTrackRows, which
// SequenceTrack_Properties hands out for the real, colour and audio effect track classes. Adding
// the row to another table would need that class to have the field too.
void TrackGetInterpolation(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, static_cast<SequenceCurveTrack*>(self)->interpolation);
}
void TrackSetInterpolation(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  const int32_t v = RValue_ToInt32(&args[0]);
  // The unsigned cast lets one comparison reject both sides: -1 becomes 4294967295 and fails just
  // as 2 does, so only 0 and 1 are stored.
  if (uint32_t(v) > 1) return OutOfBounds("interpolation", "track", &args[0]);
  static_cast<SequenceCurveTrack*>(self)->interpolation = v;
}

// Mask and subject are not fields of the track. Each is found as the first sub-track of the wanted
// type, so the same child is also reachable through the tracks property.
template <int32_t Type>
void TrackGetPart(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Struct(r, Track(self)->FirstSubTrackOfType(Type));
}
// Takes only a track whose type is exactly the one the property stands for, so a subject track
// cannot be put in the mask's place. Type is a template argument, which also picks the error text.
template <int32_t Type>
void TrackSetPart(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  CObjectBase* o = StructOf(&args[0]);
  // The order of the tests matters: the null and kind checks must pass before Track(o) may be used
  // to read the type.
  if (!o || o->m_Kind != OBJECT_KIND_SEQUENCE_TRACK || Track(o)->type != Type)
    return RaiseError(Type == eSTT_ClipMaskMask ? "Attempting to set mask track to an invalid value"
                                                : "Attempting to set subject track to an invalid value");
  Track(self)->SwapSubTrackOfType(Track(o));
}

// The rows common to all track classes, kept in one macro so that the three tables below cannot
// drift apart. A row with nullptr in third place has no setter. A property that every track should
// have belongs here, and one for a single class goes after TRACK_ROWS in its own table.
#define TRACK_ROWS                                                                                  \
  {"type", TrackGetType, nullptr}, {"name", TrackGetName, TrackSetName}, {"subType", TrackGetSubType, nullptr}, \
      {"traits", TrackGetTraits, TrackSetTraits}, {"tracks", TrackGetTracks, TrackSetTracks},                 \
      {"visible", TrackGetVisible, TrackSetVisible}, {"enabled", TrackGetEnabled, TrackSetEnabled},           \
      {"linked", TrackGetLinked, nullptr}, {"linkedTrack", TrackGetLinkedTrack, nullptr},                    \
      {"keyframes", TrackGetKeyframes, TrackSetKeyframes}

const ClassMember kTrackRows[] = {TRACK_ROWS};
const ClassMember kCurveTrackRows[] = {TRACK_ROWS, {"interpolation", TrackGetInterpolation, TrackSetInterpolation}};
const ClassMember kClipMaskRows[] = {TRACK_ROWS,
                                     {"mask", TrackGetPart<eSTT_ClipMaskMask>, TrackSetPart<eSTT_ClipMaskMask>},
                                     {"subject", TrackGetPart<eSTT_ClipMaskSubject>, TrackSetPart<eSTT_ClipMaskSubject>}};

}  // namespace

// Picks the table by exact, case-sensitive class name, which must not be null. Any name not listed
// here gets the common rows, so a new track class works without a change until it needs properties
// of its own. The count is set on every path.
const ClassMember* SequenceTrack_Properties(const char* className, int* count) {
  if (!strcmp(className, "SequenceRealTrack") || !strcmp(className, "SequenceColourTrack") ||
      !strcmp(className, "SequenceAudioEffectTrack")) {
    *count = int(std::size(kCurveTrackRows));
    return kCurveTrackRows;
  }
  if (!strcmp(className, "SequenceClipMaskTrack")) {
    *count = int(std::size(kClipMaskRows));
    return kClipMaskRows;
  }
  *count = int(std::size(kTrackRows));
  return kTrackRows;
}

// ---- Keyframes ----

namespace {

SequenceKeyframe* Key(CObjectBase* o) { return static_cast<SequenceKeyframe*>(o); }

// The member pointer is a template argument, so each keyframe field gets its own plain function
// that fits a table row, and frame and length share one body.
template <float SequenceKeyframe::*Field>
void KeyGetFloat(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Key(self)->*Field);
}
template <float SequenceKeyframe::*Field>
void KeySetFloat(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  Key(self)->*Field = float(RValue_ToReal(&args[0]));
  // Touch follows the store, so anything it does already sees the new value. The other keyframe
  // setters keep the same order.
  Key(self)->Touch();
}
template <bool SequenceKeyframe::*Field>
void KeyGetBool(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Key(self)->*Field ? 1 : 0);
}
template <bool SequenceKeyframe::*Field>
void KeySetBool(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  Key(self)->*Field = RValue_ToBool(&args[0]);
  Key(self)->Touch();
}

// Read whole, the payloads come sorted by channel; read by index, in the map's slot order.
void KeyGetChannels(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  std::vector<SequenceKeyframeData*> slots;
  Key(self)->channels->ForEach([&](int32_t, SequenceKeyframeData* d) { slots.push_back(d); });
  const int32_t n = int32_t(slots.size());
  const int32_t index = GetIndex(args);
  if (index == ARRAY_INDEX_NONE) {
    // Sorting is done only for a whole read. With slots holding channels 2, 0, 1, the array comes
    // out as 0, 1, 2, while reading index 0 gives the payload of channel 2. The stable sort keeps
    // payloads with equal channels in slot order.
    std::stable_sort(slots.begin(), slots.end(),
                     [](const SequenceKeyframeData* a, const SequenceKeyframeData* b) { return b->channel > a->channel; });
    return NewArray(r, n, [&](int32_t i, RValue* item) { SetElement(item, slots[size_t(i)]); });
  }
  if (index < 0 || index >= n) return RaiseError("trying to access index %d from an array with %d elements", index, n);
  Struct(r, slots[size_t(index)]);
}
// The whole array is checked into a local vector first, so one bad entry leaves the present
// channels untouched.
void KeySetChannels(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (SetIndex(args) != ARRAY_INDEX_NONE)
    return RaiseError("Can't currently set an individual element of the channels property");
  std::vector<SequenceKeyframeData*> next;
  if (!ReadList(&args[0], OBJECT_KIND_KEYFRAME_DATA, "Invalid array passed to channels property",
                "Entry %d in array passed to channels property is not an keyframe channel", next))
    return;
  SequenceKeyframe* k = Key(self);
  k->channels->ReplaceAll(next);
  // The keyframe now refers to each of these objects, so the collector is told of every new
  // reference.
  for (SequenceKeyframeData* d : next) GC_WriteBarrier(k, d);
  k->Touch();
}

// For the frames and lengths, stretch decides which one counts when sprite messages are collected:
// with it set, length is ignored and the span runs to the next keyframe. A key at frame 10
// followed by one at 30 gets a width of 30 - 10 - 1 = 19.
const ClassMember kKeyframeRows[] = {
    {"frame", KeyGetFloat<&SequenceKeyframe::frame>, KeySetFloat<&SequenceKeyframe::frame>},
    {"length", KeyGetFloat<&SequenceKeyframe::length>, KeySetFloat<&SequenceKeyframe::length>},
    {"stretch", KeyGetBool<&SequenceKeyframe::stretch>, KeySetBool<&SequenceKeyframe::stretch>},
    {"disabled", KeyGetBool<&SequenceKeyframe::disabled>, KeySetBool<&SequenceKeyframe::disabled>},
    {"channels", KeyGetChannels, KeySetChannels},
};

// ---- Payloads ----

SequenceKeyframeData* Data(CObjectBase* o) { return static_cast<SequenceKeyframeData*>(o); }
SequenceCurveKeyframeData* CurveData(CObjectBase* o) { return static_cast<SequenceCurveKeyframeData*>(o); }

void DataGetChannel(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, Data(self)->channel);
}
void DataSetChannel(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (Scalar(SetIndex(args))) Data(self)->channel = RValue_ToInt32(&args[0]);
}

// Clears the three curve fields together, because they describe one state: no embedded curve and
// no asset index. The value and colour setters call it, so writing a plain value replaces any
// curve that was set before.
void DetachCurve(SequenceCurveKeyframeData* d) {
  d->curveEmbedded = 0;
  d->curveIndex = -1;
  d->embeddedCurve = nullptr;
}

void RealGetValue(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, static_cast<SequenceRealKeyframeData*>(self)->value);
}
void RealSetValue(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* d = static_cast<SequenceRealKeyframeData*>(self);
  d->value = float(RValue_ToReal(&args[0]));
  DetachCurve(d);
  d->Touch();
}

// An embedded curve comes first; otherwise AssetCurve supplies the result. SetCurve and
// DetachCurve keep the fields so that both sources are never set at once.
void GetCurve(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (!Scalar(GetIndex(args))) return;
  SequenceCurveKeyframeData* d = CurveData(self);
  if (d->curveEmbedded && d->embeddedCurve) return Struct(r, d->embeddedCurve);
  Struct(r, d->AssetCurve());
}
// Accepts a curve struct or a number that names a curve asset. Afterwards the payload either holds
// an embedded pointer with index -1, or an asset index with the embedded pointer null.
void SetCurve(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  SequenceCurveKeyframeData* d = CurveData(self);
  AnimationCurve* curve = nullptr;
  if (IsStructOfKind(&args[0], OBJECT_KIND_ANIMCURVE)) {
    curve = static_cast<AnimationCurve*>(args[0].pObj);
    // An assetIndex of -1 marks a curve that belongs to no asset, which has to be held by pointer.
    // Any other curve is remembered by its index alone, even when it was passed as a struct.
    d->curveIndex = curve->assetIndex;
    d->curveEmbedded = curve->assetIndex == -1 ? 1 : 0;
    d->embeddedCurve = curve->assetIndex == -1 ? curve : nullptr;
  } else {
    curve = AnimCurve_Get(g_AnimCurves, RValue_ToInt32(&args[0]));
    // Returns before any field is written, so a number that names no curve leaves the previous
    // curve in force.
    if (!curve) return RaiseError("Invalid curve passed to curve property of keyframe channel");
    d->curveIndex = curve->assetIndex;
    d->curveEmbedded = 0;
    d->embeddedCurve = nullptr;
  }
  GC_WriteBarrier(d, curve);
  d->Touch();
}

// The array order is alpha, red, green, blue, while the packed word has alpha in the top byte and
// red in the lowest. A colour of 0xFF0000FF reads as [1, 1, 0, 0], opaque red.
void ColourGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  const uint32_t c = static_cast<SequenceColourKeyframeData*>(self)->colour;
  static constexpr int kShift[4] = {24, 0, 8, 16};  // alpha, red, green, blue
  const int32_t index = GetIndex(args);
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, 4, [&](int32_t i, RValue* item) {
      *item = {{.val = double((c >> kShift[i]) & 0xFFu) / 255.0}, 0, VALUE_REAL};
    });
  if (uint32_t(index) > 3) return RaiseError("trying to access index %d from an array with 4 elements", index);
  Real(r, double((c >> kShift[index]) & 0xFFu) / 255.0);
}
// Takes an array of exactly four numbers in the order ColourGet returns, or a packed integer. The
// array is checked and converted before the payload changes.
void ColourSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* d = static_cast<SequenceColourKeyframeData*>(self);
  const RValue* v = &args[0];
  uint32_t colour;
  if (RValue_Kind(v) == VALUE_ARRAY) {
    ArrayRef* a = v->pArray;
    if (!a || ArrayRef_Length(a) != 4 || !a->m_Items) return RaiseError("Invalid array passed to color property");
    // Scales 0..1 to a byte by truncation, not rounding: 0.5 gives 127.5 and stores 127, which
    // reads back as about 0.498. Zero and negative input give 0. Above 1 the low eight bits are
    // kept, so 2.0 gives 510 and stores 254.
    auto byte = [&](int32_t i) {
      const double x = RValue_ToReal(ArrayRef_Item(a, i)) * 255.0;
      return x > 0 ? uint32_t(int64_t(x)) & 0xFFu : 0u;
    };
    // Puts the elements where ColourGet's shifts look for them: [1, 0.5, 0, 0] packs to
    // 0xFF00007F.
    colour = byte(0) << 24 | byte(3) << 16 | byte(2) << 8 | byte(1);
  } else {
    colour = uint32_t(RValue_ToInt64(v));  // a packed colour: the low 32 bits, not a clamp
  }
  d->colour = colour;
  DetachCurve(d);
  d->Touch();
}

// Integer fields read back as reals and take an int32 conversion.
template <class T, int32_t T::*Field>
void IntGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, static_cast<T*>(self)->*Field);
}
// T must be the real class of the payload, since the cast is unchecked; each row pairs it with a
// field of that class. The number is stored without a range check, so code that uses an index has
// to cope with one that names nothing.
template <class T, int32_t T::*Field>
void IntSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  static_cast<T*>(self)->*Field = RValue_ToInt32(&args[0]);
  static_cast<T*>(self)->Touch();
}
// The same read back as int32 values.
template <class T, int32_t T::*Field>
void Int32Get(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Int32(r, static_cast<T*>(self)->*Field);
}
template <class T, bool T::*Field>
void BoolGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(r, static_cast<T*>(self)->*Field ? 1 : 0);
}
template <class T, bool T::*Field>
void BoolSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  static_cast<T*>(self)->*Field = RValue_ToBool(&args[0]);
  static_cast<T*>(self)->Touch();
}
template <class T, char* T::*Field>
void TextGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Text(r, static_cast<T*>(self)->*Field);
}
// Replaces an owned string. The copy is taken before the old buffer is freed, so assigning a
// payload's own text back to it is harmless.
template <class T, char* T::*Field>
void TextSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  T* d = static_cast<T*>(self);
  char* text = Sequence_CopyText(QZGS(args, 0));
  KV_FREE(d->*Field);
  d->*Field = text;
  d->Touch();
}

using TextData = SequenceTextKeyframeData;

// The alignment word keeps the horizontal value in bits 0 to 7 and the vertical in 8 to 15.
void AlignVGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Int32(r, static_cast<TextData*>(self)->alignment >> 8);
}
void AlignVSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* d = static_cast<TextData*>(self);
  // Only bits 8 to 15 receive the value, and the horizontal byte is kept: with 0x0102 stored,
  // setting 2 gives 0x0202.
  d->alignment = (d->alignment & 0xFF) | ((RValue_ToInt32(&args[0]) & 0xFF) << 8);
  d->Touch();
}
void AlignHGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Int32(r, static_cast<TextData*>(self)->alignment & 0xFF);
}
void AlignHSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* d = static_cast<TextData*>(self);
  // The reverse of AlignVSet: the low byte is replaced and everything above it stays, so 0x0102
  // set to 0 becomes 0x0100. The work is done unsigned and cast back at the end.
  d->alignment = int32_t((uint32_t(d->alignment) & ~0xFFu) | (uint32_t(RValue_ToInt32(&args[0])) & 0xFFu));
  d->Touch();
}

// The payload keeps an index and not a pointer, so the sequence is looked up again on each read.
void SequenceGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  if (Scalar(GetIndex(args))) Struct(r, SequenceManager::GetSequence(static_cast<SequenceSequenceKeyframeData*>(self)->sequence));
}
void SequenceSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* d = static_cast<SequenceSequenceKeyframeData*>(self);
  Sequence* s = nullptr;
  if (IsStructOfKind(&args[0], OBJECT_KIND_SEQUENCE))
    s = static_cast<Sequence*>(args[0].pObj);
  else
    s = SequenceManager::GetSequence(RValue_ToInt32(&args[0]));
  // Both forms of input, struct and number, meet at this check. Nothing has been written yet, so a
  // failed lookup keeps the old sequence.
  if (!s) return RaiseError("Invalid sequence passed to sequence property of keyframe channel");
  d->sequence = s->index;
  GC_WriteBarrier(d, s);
  d->Touch();
}

using EventData = SequenceMessageEventKeyframeData;

void EventsGet(CObjectBase* self, CObjectBase*, RValue* r, int, RValue* args) {
  const auto* d = static_cast<EventData*>(self);
  const int32_t index = GetIndex(args);
  if (index == ARRAY_INDEX_NONE)
    return NewArray(r, d->Count(), [&](int32_t i, RValue* item) { RValue_SetString(item, d->Message(i)); });
  if (index < 0 || index >= d->Count())
    return RaiseError("Trying to access entry %d in an array with %d elements", index, d->Count());
  Text(r, d->Message(index));
}
// Works in three steps: check every entry, copy the texts, then swap them in. An error at entry 3
// therefore leaves the old messages complete. A value that is not an array is ignored without an
// error, and an empty array clears the list.
void EventsSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (SetIndex(args) != ARRAY_INDEX_NONE)
    return RaiseError("Can't currently set an individual element of the events property");
  const RValue* v = &args[0];
  if (RValue_Kind(v) != VALUE_ARRAY || !v->pArray) return;
  ArrayRef* a = v->pArray;
  const int32_t n = ArrayRef_Length(a);
  if (n > 0 && !a->m_Items) return RaiseError("Invalid array passed to events property");
  // These pointers are borrowed from the array's strings and are used only until the copies are
  // made.
  std::vector<const char*> texts;
  for (int32_t i = 0; i < n; ++i) {
    const RValue* item = ArrayRef_Item(a, i);
    const char* text = RValue_Kind(item) == VALUE_STRING ? RValue_GetString(item) : nullptr;
    if (!text) return RaiseError("Entry %d in array passed to events property is not a string", i);
    texts.push_back(text);
  }
  auto* d = static_cast<EventData*>(self);
  // The texts are copied before the old ones go: an element may be one of them.
  std::vector<char*> copies;
  for (const char* t : texts) copies.push_back(Sequence_CopyText(t));
  d->Clear();
  for (char* c : copies) {
    d->Add(c);
    // The local copy is freed straight after Add, so this loop depends on Add keeping a copy of
    // its own and not the pointer.
    KV_FREE(c);
  }
  d->Touch();
}

#define CHANNEL_ROW {"channel", DataGetChannel, DataSetChannel}
using GraphicData = SequenceGraphicKeyframeData;
using InstanceData = SequenceInstanceKeyframeData;
using ParticleData = SequenceParticleKeyframeData;
using AudioData = SequenceAudioKeyframeData;
using FramesData = SequenceSpriteFramesKeyframeData;
using BoolData = SequenceBoolKeyframeData;
using StringData = SequenceStringKeyframeData;

// The fallback for payload classes without a table of their own: only the channel is visible.
const ClassMember kDataRows[] = {CHANNEL_ROW};
const ClassMember kGraphicRows[] = {CHANNEL_ROW, {"spriteIndex", IntGet<GraphicData, &GraphicData::spriteIndex>,
                                                  IntSet<GraphicData, &GraphicData::spriteIndex>}};
const ClassMember kInstanceRows[] = {CHANNEL_ROW, {"objectIndex", IntGet<InstanceData, &InstanceData::objectIndex>,
                                                   IntSet<InstanceData, &InstanceData::objectIndex>}};
const ClassMember kParticleRows[] = {
    CHANNEL_ROW, {"particleSystemIndex", IntGet<ParticleData, &ParticleData::particleSystemIndex>,
                  IntSet<ParticleData, &ParticleData::particleSystemIndex>}};
const ClassMember kSequenceRows[] = {CHANNEL_ROW, {"sequence", SequenceGet, SequenceSet}};
// A playbackMode of 1 makes the voice loop. Audio playback reads these fields when it starts a
// voice, so a new soundIndex or mode does not alter one that is already sounding.
const ClassMember kAudioRows[] = {
    CHANNEL_ROW,
    {"soundIndex", IntGet<AudioData, &AudioData::soundIndex>, IntSet<AudioData, &AudioData::soundIndex>},
    {"emitterIndex", IntGet<AudioData, &AudioData::emitterIndex>, IntSet<AudioData, &AudioData::emitterIndex>},
    {"playbackMode", IntGet<AudioData, &AudioData::playbackMode>, IntSet<AudioData, &AudioData::playbackMode>}};
// The origin numbers a 3 by 3 grid, row by row: the remainder by 3 moves across and the quotient
// down, in half sizes. An origin of 5 gives 2 and 1, the right edge at half height. wrapMode reads
// back as int32 but shares the ordinary integer setter.
const ClassMember kTextRows[] = {
    CHANNEL_ROW,
    {"text", TextGet<TextData, &TextData::text>, TextSet<TextData, &TextData::text>},
    {"wrap", BoolGet<TextData, &TextData::wrap>, BoolSet<TextData, &TextData::wrap>},
    {"wrapMode", Int32Get<TextData, &TextData::wrapMode>, IntSet<TextData, &TextData::wrapMode>},
    {"alignmentV", AlignVGet, AlignVSet},
    {"alignmentH", AlignHGet, AlignHSet},
    {"origin", IntGet<TextData, &TextData::origin>, IntSet<TextData, &TextData::origin>},
    {"fontIndex", IntGet<TextData, &TextData::fontIndex>, IntSet<TextData, &TextData::fontIndex>}};
const ClassMember kFramesRows[] = {CHANNEL_ROW, {"imageIndex", IntGet<FramesData, &FramesData::imageIndex>,
                                                 IntSet<FramesData, &FramesData::imageIndex>}};
const ClassMember kBoolRows[] = {CHANNEL_ROW,
                                 {"value", BoolGet<BoolData, &BoolData::value>, BoolSet<BoolData, &BoolData::value>}};
const ClassMember kStringRows[] = {
    CHANNEL_ROW, {"value", TextGet<StringData, &StringData::value>, TextSet<StringData, &StringData::value>}};
const ClassMember kEventRows[] = {CHANNEL_ROW, {"events", EventsGet, EventsSet}};
const ClassMember kRealRows[] = {
    {"channel", DataGetChannel, DataSetChannel}, {"value", RealGetValue, RealSetValue}, {"curve", GetCurve, SetCurve}};
// Both spellings of the colour property use the same accessors, so they act on one field.
const ClassMember kColourRows[] = {{"channel", DataGetChannel, DataSetChannel},
                                   {"color", ColourGet, ColourSet},
                                   {"colour", ColourGet, ColourSet},
                                   {"curve", GetCurve, SetCurve}};

}  // namespace

// The counterpart of SequenceTrack_Properties for keyframes and their payloads. The audio effect
// payload shares the real payload's rows, so its class must be usable through the same casts to
// real and curve data.
const ClassMember* SequenceKeyframe_Properties(const char* className, int* count) {
  if (!strcmp(className, "SequenceKeyframe")) {
    *count = int(std::size(kKeyframeRows));
    return kKeyframeRows;
  }
  if (!strcmp(className, "SequenceRealKeyframeData") || !strcmp(className, "SequenceAudioEffectKeyframeData")) {
    *count = int(std::size(kRealRows));
    return kRealRows;
  }
  if (!strcmp(className, "SequenceColourKeyframeData")) {
    *count = int(std::size(kColourRows));
    return kColourRows;
  }
  // The tables have different lengths, and an array's size is lost once it becomes a pointer, so
  // the count is stored beside it.
  struct Named {
    const char* name;
    const ClassMember* rows;
    int count;
  };
  static const Named kTables[] = {
      {"SequenceGraphicKeyframeData", kGraphicRows, int(std::size(kGraphicRows))},
      {"SequenceInstanceKeyframeData", kInstanceRows, int(std::size(kInstanceRows))},
      {"SequenceParticleKeyframeData", kParticleRows, int(std::size(kParticleRows))},
      {"SequenceSequenceKeyframeData", kSequenceRows, int(std::size(kSequenceRows))},
      {"SequenceAudioKeyframeData", kAudioRows, int(std::size(kAudioRows))},
      {"SequenceTextKeyframeData", kTextRows, int(std::size(kTextRows))},
      {"SequenceSpriteFramesKeyframeData", kFramesRows, int(std::size(kFramesRows))},
      {"SequenceBoolKeyframeData", kBoolRows, int(std::size(kBoolRows))},
      {"SequenceStringKeyframeData", kStringRows, int(std::size(kStringRows))},
      {"SequenceMessageEventKeyframeData", kEventRows, int(std::size(kEventRows))},
  };
  for (const Named& n : kTables)
    if (!strcmp(className, n.name)) {
      *count = n.count;
      return n.rows;
    }
  *count = int(std::size(kDataRows));
  // Reached by every name that matched nothing above. A payload class whose properties should be
  // visible to scripts needs an entry in kTables.
  return kDataRows;
}
