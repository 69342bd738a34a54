// The sequence and curve built-ins: they read their arguments, call the sequence and curve
// objects, and hand back structs of those classes.
#include "sequence/Function_Sequence.h"

#include <cstring>

#include "foundation/values/GC.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "instance/ObjectType.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceProperty.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Function.h"

using seqprop::StructOf;

namespace {

void Real(RValue& r, double v) { seqprop::Real(&r, v); }
void StructResult(RValue& r, CObjectBase* o) { seqprop::Struct(&r, o); }

// The curve table as untyped pointers, the form QZGRefChecked is given. It is fetched anew for
// each check, so no pointer into the table is kept between calls.
void* const* CurveTable() { return reinterpret_cast<void* const*>(g_AnimCurves.items.data()); }

// A curve argument: an AnimationCurve struct, or a table reference. `wrongStruct` is set for a
// struct of another class.
AnimationCurve* CurveArgument(RValue* args, int32_t index, bool* wrongStruct = nullptr) {
  // A struct is settled here, right class or not, and never falls through to be read as a table
  // reference.
  if (CObjectBase* o = StructOf(&args[index])) {
    if (o->m_Kind == OBJECT_KIND_ANIMCURVE) return static_cast<AnimationCurve*>(o);
    if (wrongStruct) *wrongStruct = true;
    return nullptr;
  }
  const int32_t i = QZGRefChecked(args, index, REFID_ANIMCURVE, g_AnimCurves.Size(), CurveTable(), true);
  return AnimCurve_Get(g_AnimCurves, i);
}

bool IsString(const RValue* v) { return RValue_Kind(v) == VALUE_STRING; }

// ---- Curves ----

void F_AnimcurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The failure value goes in first and is replaced on success, so the error returns need not
  // store a result. Many of the built-ins below follow this pattern.
  Real(result, -1);
  if (argc != 1) return RaiseError("animcurve_get() - requires a curve ID");
  AnimationCurve* c = CurveArgument(args, 0);
  if (!c) return RaiseError("animcurve_get() - specified curve not valid");
  StructResult(result, c);
}

void F_AnimcurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 2) return RaiseError("animcurve_get_channel() - wrong number of arguments");
  AnimationCurve* c = nullptr;
  // The argument is sorted here rather than by CurveArgument: a null or foreign struct raises an
  // error, while a number that finds no curve leaves -1 with no error raised by this routine.
  if (RValue_Kind(&args[0]) == VALUE_OBJECT) {
    CObjectBase* o = args[0].pObj;
    if (!o || o->m_Kind != OBJECT_KIND_ANIMCURVE)
      return RaiseError("animcurve_get_channel() - invalid object specified as curve object (either null or wrong type)");
    c = static_cast<AnimationCurve*>(o);
  } else {
    c = AnimCurve_Get(g_AnimCurves, QZGI32(args, 0));
  }
  if (!c) return;
  if (IsString(&args[1])) {
    const char* name = QZGS(args, 1);
    // Names must match exactly and the first match wins. Null and unnamed channels are skipped. A
    // name not found leaves -1 quietly, whereas a bad index below raises an error.
    for (AnimationCurveChannel* ch : c->channels)
      if (ch && ch->name && !strcmp(ch->name, name)) return StructResult(result, ch);
    return;
  }
  const int32_t i = QZGI32(args, 1);
  if (i < 0 || i >= int32_t(c->channels.size()))
    return RaiseError("animcurve_get_channel() - specified channel index out of range");
  // A slot within range can still be null, so the range test alone is not enough.
  if (!c->channels[size_t(i)]) return RaiseError("animcurve_get_channel() - specified channel is invalid");
  StructResult(result, c->channels[size_t(i)]);
}

void F_AnimcurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 2) return RaiseError("animcurve_get_channel_index() - wrong number of arguments");
  AnimationCurve* c = CurveArgument(args, 0);
  if (!c) return RaiseError("animcurve_get() - specified curve not valid");
  if (!IsString(&args[1])) return RaiseError("animcurve_get_channel() - second parameter must be channel name");
  const char* name = QZGS(args, 1);
  // Null slots count towards the index, so it can be passed to animcurve_get_channel as it is: a
  // null slot followed by the named channel gives 1.
  for (size_t i = 0; i < c->channels.size(); ++i)
    if (c->channels[i] && c->channels[i]->name && !strcmp(c->channels[i]->name, name)) return Real(result, double(i));
}

void F_AnimcurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, 0);
  if (argc != 2) return RaiseError("animcurve_channel_evaluate() - wrong number of arguments");
  CObjectBase* o = StructOf(&args[0]);
  // The cast below rests on this kind test; a curve struct is refused as well, since it is the
  // channel that is evaluated. Failures leave 0 here, not -1.
  if (!o || o->m_Kind != OBJECT_KIND_ANIMCURVE_CHANNEL)
    return RaiseError("animcurve_channel_evaluate() - first parameter is not valid animation curve channel");
  Real(result, double(static_cast<AnimationCurveChannel*>(o)->Evaluate(QZGF(args, 1))));
}

void F_AnimcurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, -1);
  AnimationCurve* c = AnimCurve_Create();
  if (!c) return RaiseError("animcurve_create() - could not create new curve");
  StructResult(result, c);
}

void F_AnimcurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("animcurve_destroy() - requires a curve ID or object");
  AnimationCurve* c = CurveArgument(args, 0);
  if (!c) return RaiseError("animcurve_destroy() - specified curve not valid");
  // Asset curves are refused before the table is touched. For the others, c must not be used after
  // AnimCurves_Delete, which may free it.
  if (c->fromAsset) return RaiseError("animcurve_destroy() - can't delete a curve created in the IDE");
  AnimCurves_Delete(c);
}

void F_AnimcurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) {
    Real(result, -1);
    return RaiseError("animcurve_exists() - requires an animcurve ID or struct");
  }
  // A struct counts as existing only while the table holds it, so a script that kept the struct of
  // a destroyed curve gets 0.
  if (CObjectBase* o = StructOf(&args[0]))
    return Real(result, o->m_Kind == OBJECT_KIND_ANIMCURVE && AnimCurve_IsInTable(o) ? 1 : 0);
  const int32_t i = QZGRefChecked(args, 0, REFID_ANIMCURVE, g_AnimCurves.Size(), CurveTable(), true, true);
  Real(result, AnimCurve_Exists(i) ? 1 : 0);
}

void F_AnimcurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
  StructResult(result, new AnimationCurveChannel());
}

void F_AnimcurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
  StructResult(result, new CurvePoint());
}

// ---- Sequences ----

void F_SequenceCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  Real(result, -1);
  Sequence* s = SequenceManager::CreateSequence();
  if (!s) return RaiseError("sequence_create() - could not create new sequence");
  StructResult(result, s);
}

void F_SequenceDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequence_destroy() - requires a sequence ID or object");
  Sequence* s = Sequence_FromValue(args, 0);
  if (!s) return RaiseError("sequence_destroy() - specified sequence not valid");
  if (s->fromAsset) return RaiseError("sequence_destroy() - can't delete a sequence created in the IDE");
  SequenceManager::DestroySequence(s);
}

void F_SequenceGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequence_get() - requires a sequence ID");
  Sequence* s = Sequence_FromValue(args, 0);
  if (!s) return RaiseError("sequence_get() - specified sequence not valid");
  StructResult(result, s);
}

void F_SequenceExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc != 1) {
    Real(result, -1);
    return RaiseError("sequence_exists() - requires a sequence ID or struct");
  }
  // A struct must be of the sequence kind and still be held by the manager; its kind alone does
  // not prove that it exists.
  if (CObjectBase* o = StructOf(&args[0]))
    return Real(result, o->m_Kind == OBJECT_KIND_SEQUENCE && SequenceManager::ContainsSequence(o) ? 1 : 0);
  const int32_t i = QZGRefChecked(args, 0, REFID_SEQUENCE, SequenceManager::SequenceTableSize(),
                                  reinterpret_cast<void* const*>(SequenceManager::s_Sequences.data()), true, true);
  Real(result, SequenceManager::GetSequence(i) ? 1 : 0);
}

// Payload types a keyframe or payload can be made for: the kinds with keyframes, and the
// sequence's own message and moment keyframes.
bool KeyframeTypeSupported(int32_t type) {
  // The range has a gap: 7 and 13 pass, while 8 to 12 do not, nor does 0 or anything above 18.
  return (type >= 1 && type <= 7) || (type >= 13 && type <= 18);
}

void F_SequenceKeyframeNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequencekeyframe_new() - requires a type parameter");
  const int32_t type = QZGI32(args, 0);
  // The keyframe is constructed directly from the type, so an unsupported one has to be stopped
  // before that.
  if (!KeyframeTypeSupported(type)) return RaiseError("Unsupported keyframe type");
  StructResult(result, new SequenceKeyframe(type));
}

void F_SequenceKeyframeDataNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequencekeyframedata_new() - requires a type parameter");
  const int32_t type = QZGI32(args, 0);
  // Create is called only for a supported type, and a null from it is reported with the same error
  // as an unsupported type.
  SequenceKeyframeData* d = KeyframeTypeSupported(type) ? SequenceKeyframeData::Create(type) : nullptr;
  if (!d) return RaiseError("Unsupported keyframe type");
  StructResult(result, d);
}

void F_SequenceTrackNew(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequencetrack_new() - requires a type parameter");
  const int32_t type = QZGI32(args, 0);
  // Tracks have their own set, which differs from the keyframe types: 8 to 11 and 19 are accepted
  // only for tracks, 15 and 16 only for keyframes, and 12 for neither.
  const bool supported = (type >= 1 && type <= 11) || type == 13 || type == 14 || (type >= 17 && type <= 19);
  SequenceTrack* t = supported ? SequenceTrack::Create(type) : nullptr;
  if (!t) return RaiseError("Unsupported track type");
  StructResult(result, t);
}

void F_SequenceGetObjects(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc != 1) return RaiseError("sequence_get_objects() - wrong number of arguments");
  Sequence* s = Sequence_FromValue(args, 0);
  // An unknown sequence leaves -1 with no error raised here, unlike sequence_get.
  if (!s) return;
  // The indices are gathered first, so the array can be made at its final size. The callback then
  // wraps each index as an object reference, so the script receives references rather than bare
  // numbers.
  const std::vector<int32_t> objects = s->CollectObjectIndices();
  seqprop::NewArray(&result, int32_t(objects.size()), [&](int32_t i, RValue* item) {
    *item = {{.v64 = MakeReferenceHandle(REFID_OBJECT, objects[size_t(i)])}, 0, VALUE_REF};
  });
}

// The id of the layer holding the element that plays the instance in the current room, -1 when
// none does. The override walk also makes the instances still missing for other channels, and
// they belong on the element's layer as those of the first update do.
int32_t OwningLayerId(const SequenceInstance* instance) {
  if (!Run_Room) return -1;
  // Layers are searched in list order and the first match ends the walk. An element's kind is
  // tested before the cast, because m_InstanceIndex is read through the sequence element type.
  for (CLayer* l = Run_Room->m_pLayerFirst; l; l = l->m_pNext)
    for (CLayerElementBase* e = l->m_Elements.first; e; e = e->m_pNext)
      if (e->m_Kind == eLayerElementType_Sequence &&
          static_cast<const CLayerSequenceElement*>(e)->m_InstanceIndex == instance->index)
        return l->m_ID;
  return -1;
}

// Switches the instance-track channels that place `object` to `replacement`: below 10000 a new
// instance of that object, from 10000 up the existing instance of that id.
void F_SequenceInstanceOverrideObject(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // This stays the answer on success too, as no other result is stored.
  Real(result, -1);
  if (argc != 3) return RaiseError("sequence_instance_override_object() - wrong number of arguments");
  // The cast and the dereference below rest on this test.
  if (!seqprop::IsStructOfKind(&args[0], OBJECT_KIND_SEQUENCE_INSTANCE))
    return RaiseError("sequence_instance_override_object() - specified sequence instance is not valid");
  auto* instance = static_cast<SequenceInstance*>(StructOf(&args[0]));
  // When the index leads to no sequence there are no tracks to walk, and the call ends quietly.
  Sequence* sequence = SequenceManager::GetSequence(instance->sequenceIndex);
  if (!sequence) return;
  const int32_t object = QZGRefChecked(args, 1, REFID_OBJECT, g_ObjectCount, nullptr);
  // Read as a plain number, not checked as an object reference like the argument before it,
  // because it may be an instance id.
  const int32_t replacement = QZGI32(args, 2);
  // The walk's keys start at the instance's sequence, as the playback walk's do.
  SequencePathScope path(sequence);
  // path is a named local, so its scope stays open for the whole walk and closes when the routine
  // returns.
  instance->CreateTrackInstances(sequence->FirstTrack(), object, replacement, OwningLayerId(instance));
}

}  // namespace

// The value's kind picks one lookup, and no kind falls through to another: a null or foreign
// struct gives null without being tried as a number. Callers must handle null, and they differ in
// whether they report it.
Sequence* Sequence_FromValue(RValue* args, int32_t index) {
  RValue* v = &args[index];
  if (IsString(v)) return SequenceManager::FindSequenceByName(QZGS(args, index));
  if (RValue_Kind(v) == VALUE_OBJECT) {
    CObjectBase* o = v->pObj;
    return o && o->m_Kind == OBJECT_KIND_SEQUENCE ? static_cast<Sequence*>(o) : nullptr;
  }
  const int32_t i = QZGRefChecked(args, index, REFID_SEQUENCE, SequenceManager::SequenceTableSize(), nullptr);
  return SequenceManager::GetSequence(i);
}

void AnimCurves_Delete(AnimationCurve* curve) {
  if (!curve) return;
  for (size_t i = 0; i < g_AnimCurves.items.size(); ++i) {
    if (g_AnimCurves.items[i] != curve) continue;
    // The slot is emptied rather than erased, so the other curves keep their indices: deleting B
    // from A, B, C leaves A, null, C, with C still at 2, while count drops by one.
    g_AnimCurves.items[i] = nullptr;
    --g_AnimCurves.count;
    // Written while the curve is certain to be alive, since the delete below may end its life.
    curve->assetIndex = -1;
    // When the collector owns objects, the curve only loses its root here and its memory is left
    // to the collector, as scripts may still hold the struct. Otherwise it is freed at once.
    if (Sequence_CollectorOwnsObjects())
      GC_RemoveRoot(curve);
    else
      delete curve;
    return;
  }
}

// The number in each call is the routine's argument count. Many of the routines also test argc and
// raise an error worded for themselves.
void RegisterResource_Sequences() {
  Function_Add("animcurve_get", F_AnimcurveGet, 1);
  Function_Add("animcurve_get_channel", F_AnimcurveGetChannel, 2);
  Function_Add("animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2);
  Function_Add("animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2);
  Function_Add("sequence_create", F_SequenceCreate, 0);
  Function_Add("sequence_destroy", F_SequenceDestroy, 1);
  Function_Add("sequence_get", F_SequenceGet, 1);
  Function_Add("sequence_exists", F_SequenceExists, 1);
  Function_Add("animcurve_create", F_AnimcurveCreate, 0);
  Function_Add("animcurve_destroy", F_AnimcurveDestroy, 1);
  Function_Add("animcurve_exists", F_AnimcurveExists, 1);
  Function_Add("animcurve_channel_new", F_AnimcurveChannelNew, 0);
  Function_Add("animcurve_point_new", F_AnimcurvePointNew, 0);
  Function_Add("sequence_keyframe_new", F_SequenceKeyframeNew, 1);
  Function_Add("sequence_keyframedata_new", F_SequenceKeyframeDataNew, 1);
  Function_Add("sequence_track_new", F_SequenceTrackNew, 1);
  Function_Add("sequence_get_objects", F_SequenceGetObjects, 1);
  Function_Add("sequence_instance_override_object", F_SequenceInstanceOverrideObject, 3);
}
