// The script view of curves, channels and points: each struct member reads or writes the object's
// own field; edits touch the object so that baked channels and curve tracks see them.
#include <algorithm>

#include "foundation/system/DebugConsole.h"
#include "foundation/values/GC.h"
#include "sequence/AnimCurve.h"
#include "sequence/SequenceProperty.h"

using namespace seqprop;

namespace {

// Shared by the points and channels lists; takes the index, then the element count.
constexpr char kEntryOutOfRange[] = "Trying to access entry %d in an array with %d elements";

// ---- CurvePoint ----

template <float CurvePoint::*Field>
void PointGet(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  // The field is a template argument, so each property gets its own function. If Scalar turns the
  // index down, the result is left as it was.
  if (Scalar(GetIndex(args))) Real(result, static_cast<CurvePoint*>(self)->*Field);
}
template <float CurvePoint::*Field>
void PointSet(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* p = static_cast<CurvePoint*>(self);
  // Scripts pass doubles but the field is single precision, so 0.1 reads back as about
  // 0.100000001.
  p->*Field = float(RValue_ToReal(&args[0]));
  // The point does not know its channel. Its new stamp is what the channel's next scan finds, and
  // the bake follows then.
  p->Touch();
}

// The Bezier handles have no row, so this table gives scripts only the position and the value.
const ClassMember kPointMembers[] = {
    {"posx", PointGet<&CurvePoint::posx>, PointSet<&CurvePoint::posx>},
    {"value", PointGet<&CurvePoint::value>, PointSet<&CurvePoint::value>},
};

// ---- AnimationCurveChannel ----

void ChannelGetName(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  if (Scalar(GetIndex(args))) Text(result, static_cast<AnimationCurveChannel*>(self)->name);
}
void ChannelSetName(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* c = static_cast<AnimationCurveChannel*>(self);
  // Copied before the old name is freed, so the new text may safely come from the old one.
  char* text = Sequence_CopyText(QZGS(args, 0));
  KV_FREE(c->name);
  c->name = text;
  // Pending point edits must be baked before Touch raises the channel's stamp. If the last bake
  // was at 5, a point changed at 6 and the rename stamped 7, the point would no longer read as
  // newer and the polyline would stay stale.
  c->EnsureBaked();
  c->Touch();
}

template <int32_t AnimationCurveChannel::*Field>
void ChannelGetInt(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  if (Scalar(GetIndex(args))) Real(result, static_cast<AnimationCurveChannel*>(self)->*Field);
}
// The type and the iteration count shape the polyline: a new value makes the channel bake again.
template <int32_t AnimationCurveChannel::*Field>
void ChannelSetInt(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* c = static_cast<AnimationCurveChannel*>(self);
  // The number is stored unchecked: Bake treats an unknown type as linear, and iterations below 1
  // leave a spline only its last point.
  c->*Field = RValue_ToInt32(&args[0]);
  c->Unbake();
  c->Touch();
}

void ChannelGetPoints(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  GetList(result, GetIndex(args), static_cast<AnimationCurveChannel*>(self)->points, kEntryOutOfRange);
}
void ChannelSetPoints(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  // Only the whole list can be assigned; single elements can be read but not set.
  if (SetIndex(args) != ARRAY_INDEX_NONE) {
    RaiseError("Can't currently set an individual element of the points property");
    return;
  }
  std::vector<CurvePoint*> next;
  // The new list is gathered apart, so an array with a wrong entry leaves the channel's points
  // unchanged.
  if (!ReadList(&args[0], OBJECT_KIND_CURVE_POINT, "Invalid array passed to points property",
                "Entry %d in array passed to points property is not a point", next))
    return;
  auto* c = static_cast<AnimationCurveChannel*>(self);
  ReplaceList(c, c->points, next, Sequence_CollectorOwnsObjects());
  // Needed because the new points may carry stamps older than the channel's, and the scan in
  // EnsureBaked would then see no change.
  c->Unbake();
  c->Touch();
}

const ClassMember kChannelMembers[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetInt<&AnimationCurveChannel::type>, ChannelSetInt<&AnimationCurveChannel::type>},
    {"iterations", ChannelGetInt<&AnimationCurveChannel::iterations>,
     ChannelSetInt<&AnimationCurveChannel::iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};

// ---- AnimationCurve ----

void CurveGetName(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  if (Scalar(GetIndex(args))) Text(result, static_cast<AnimationCurve*>(self)->name);
}
void CurveSetName(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (!Scalar(SetIndex(args))) return;
  auto* c = static_cast<AnimationCurve*>(self);
  char* text = Sequence_CopyText(QZGS(args, 0));
  KV_FREE(c->name);
  c->name = text;
  c->IsNewerThan(c->changeStamp);
  c->Touch();
}

void CurveGetChannels(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  GetList(result, GetIndex(args), static_cast<AnimationCurve*>(self)->channels, kEntryOutOfRange);
}
void CurveSetChannels(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  if (SetIndex(args) != ARRAY_INDEX_NONE) {
    RaiseError("Can't currently set an individual element of the channels property");
    return;
  }
  // Filled and checked before the curve is altered, so a refused array changes nothing.
  std::vector<AnimationCurveChannel*> next;
  if (!ReadList(&args[0], OBJECT_KIND_ANIMCURVE_CHANNEL, "Invalid array passed to channels property",
                "Entry %d in array passed to channels property is not an animation curve channel", next))
    return;
  auto* c = static_cast<AnimationCurve*>(self);
  ReplaceList(c, c->channels, next, Sequence_CollectorOwnsObjects());
  c->IsNewerThan(c->changeStamp);
  // A curve holds no polyline, so a new stamp is enough; each channel keeps its own baked pairs.
  c->Touch();
}

const ClassMember kCurveMembers[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};

}  // namespace

// The rows are constants that live as long as the program, so the returned pointer stays valid.
// The count comes from the array, and a new row needs no other change here.
SequenceClassTable CurvePoint_Properties() { return {kPointMembers, int(std::size(kPointMembers))}; }
SequenceClassTable AnimationCurveChannel_Properties() { return {kChannelMembers, int(std::size(kChannelMembers))}; }
SequenceClassTable AnimationCurve_Properties() { return {kCurveMembers, int(std::size(kCurveMembers))}; }
