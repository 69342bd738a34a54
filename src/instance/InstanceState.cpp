// An instance's record in a saved game: its id, flags, object, drawing and motion state, box,
// alarms, path and timeline state, layer and member variables, in a fixed order of typed buffer
// values. Reading fills a freshly constructed instance (or an existing one: members not in the
// record keep their values).
#include "instance/Instance.h"

#include <algorithm>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "io/BufferState.h"
#include "instance/InstanceState.h"

void CInstance::WriteState(IBuffer* buffer) {
  // Comes before the flags are written, because recomputing clears IFLAG_BBOX_DIRTY and may change
  // IFLAG_PRECISE. The record then holds a box and flags that agree.
  if (m_InstanceFlags & IFLAG_BBOX_DIRTY) ComputeBoundingBox(true);
  StateWriter w(buffer);
  w.S32(m_ID);
  w.U32(m_InstanceFlags);
  w.S32(m_ObjectIndex);
  w.S32(m_SpriteIndex);
  for (float f : {m_ImageIndex, m_ImageSpeed, m_ImageXScale, m_ImageYScale, m_ImageAngle, m_ImageAlpha}) w.F32(f);
  w.U32(m_ImageBlend);
  w.S32(m_MaskIndex);
  w.F32(m_Depth);
  for (float f : {m_X, m_Y, m_XStart, m_YStart, m_XPrevious, m_YPrevious, m_Direction, m_Speed, m_Friction,
                  m_GravityDirection, m_Gravity, m_HSpeed, m_VSpeed})
    w.F32(f);
  for (float f : {m_BBoxLeft, m_BBoxRight, m_BBoxTop, m_BBoxBottom}) w.F32(f);
  w.Bool(m_InstanceFlags & IFLAG_PERSISTENT);
  w.Bool(m_InstanceFlags & IFLAG_VISIBLE);
  for (int32_t a : m_Alarm) w.S32(a);
  const PathTimelineState* p = m_pPathTimeline;
  // The presence flag tells ReadState whether the path and timeline block follows.
  w.Bool(p != nullptr);
  if (p) {
    w.S32(p->pathIndex);
    w.F32(p->pathPosition);
    w.F32(p->pathPositionPrevious);
    w.F32(p->pathSpeed);
    w.F32(p->pathScale);
    w.F32(p->pathOrientation);
    w.S32(p->pathEndAction);
    w.F32(GetPathOriginX());
    w.F32(GetPathOriginY());
    w.S32(p->timelineIndex);
    w.F32(InstanceState_PreviousTimelinePosition(p));
    w.F32(p->timelinePosition);
    w.F32(p->timelineSpeed);
  }
  w.S32(m_LayerID);
  MemberMap* members = m_pMembers;
  // An instance without a member map writes a count of 0, which ends its record here.
  w.S32(members ? members->count : 0);
  if (!members) return;
  for (auto& entry : *members) {
    w.S32(entry.key);
    RValue_Serialise(entry.value, buffer);
  }
}

bool CInstance::ReadState(IBuffer* buffer, bool addToObjectLists) {
  StateReader r(buffer);
  m_ID = r.S32();
  const uint32_t flags = r.U32();
  // The layer bit is kept from the live instance; the other bits come from the record.
  m_InstanceFlags = (flags & ~uint32_t(IFLAG_ON_LAYER)) | (m_InstanceFlags & IFLAG_ON_LAYER);
  // A deactivated instance stays out of the object lists even when the caller asks for them.
  SetObjectIndex(r.S32(), addToObjectLists && !(flags & IFLAG_DEACTIVATED));
  // GetImageIndex rescales m_ImageIndex only when the last seen frame count is above 0, so -1
  // keeps the loaded index from being rescaled against an old count.
  m_FrameCountSeen = -1;
  m_SpriteIndex = r.S32();
  for (float* f : {&m_ImageIndex, &m_ImageSpeed, &m_ImageXScale, &m_ImageYScale, &m_ImageAngle, &m_ImageAlpha})
    *f = r.F32();
  m_ImageBlend = r.U32();
  m_MaskIndex = r.S32();
  m_Depth = r.F32();
  for (float* f : {&m_X, &m_Y, &m_XStart, &m_YStart, &m_XPrevious, &m_YPrevious, &m_Direction, &m_Speed, &m_Friction,
                   &m_GravityDirection, &m_Gravity, &m_HSpeed, &m_VSpeed})
    *f = r.F32();
  for (float* f : {&m_BBoxLeft, &m_BBoxRight, &m_BBoxTop, &m_BBoxBottom}) *f = r.F32();
  // These two values override the same bits in the flags word read earlier.
  const bool persistent = r.Bool(), visible = r.Bool();
  m_InstanceFlags = persistent ? (m_InstanceFlags | IFLAG_PERSISTENT) : (m_InstanceFlags & ~uint32_t(IFLAG_PERSISTENT));
  m_InstanceFlags = visible ? (m_InstanceFlags | IFLAG_VISIBLE) : (m_InstanceFlags & ~uint32_t(IFLAG_VISIBLE));
  for (int32_t& a : m_Alarm) a = r.S32();
  if (r.Bool()) {
    PathTimelineState* p = PathTimeline();
    p->pathIndex = r.S32();
    p->pathPosition = std::clamp(r.F32(), 0.0f, 1.0f);
    p->pathPositionPrevious = std::clamp(r.F32(), 0.0f, 1.0f);
    p->pathSpeed = r.F32();
    p->pathScale = r.F32();
    p->pathOrientation = r.F32();
    p->pathEndAction = r.S32();
    // Separate declarators are evaluated left to right. Reading both inside the call below would
    // leave their order unspecified and could swap x and y.
    const float originX = r.F32(), originY = r.F32();
    InstanceState_SetPathOrigin(p, originX, originY);
    p->timelineIndex = r.S32();
    InstanceState_SetPreviousTimelinePosition(p, r.F32());
    p->timelinePosition = r.F32();
    p->timelineSpeed = r.F32();
  }
  m_LayerID = r.S32();
  // At 8 bytes or more per member, a count of 10 needs at least 80 bytes. A false return here
  // leaves the fixed fields above already overwritten.
  const int32_t count = r.S32();
  // A member takes at least its slot id and its kind word.
  if (!r.Ok() || !r.CountFits(count, 8)) return false;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t id = r.S32();
    RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    // Decoded into a temporary, so a failed read does not touch the member's present value.
    const bool read = RValue_DeSerialise(&value, buffer);
    if (!read || !r.Ok()) {
      RValue_DropLoaded(&value);
      return false;
    }
    if (!RValue_LoadedValueUsable(&value)) {
      RValue_DropLoaded(&value);  // the member keeps what it holds
      // The value's bytes have been consumed by now, so the next pass starts at the next slot id.
      continue;
    }
    RValue* slot = FindOrAllocSlot(id);
    if (!slot) {
      RValue_SetUndefined(&value);
      continue;
    }
    COPY_RValue(slot, &value);
    // The instance now refers to an array it may not have held before, and the collector has to be
    // told of that reference.
    if (RValue_Kind(slot) == VALUE_ARRAY && slot->pArray) GC_WriteBarrier(this, slot->pArray->m_pObject);
    // The slot has its own copy; this gives up the temporary's.
    RValue_SetUndefined(&value);
  }
  return true;
}
