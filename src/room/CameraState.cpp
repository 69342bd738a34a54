// The cameras in a saved game: the table's capacity, then for each slot a presence flag and the
// camera's record (id, the six matrices, view rectangle, speeds, borders, angle, target, the
// three scripts as script indices, and the two flags). Method scripts cannot be written as
// indices: they come back as none (-1).
#include "io/BufferState.h"
#include "room/Camera.h"
#include "room/RoomState.h"
#include "foundation/values/RealToInt.h"

namespace {

// The fewest bytes of a camera record: 112 values of four bytes.
constexpr int64_t kCameraBytes = 112 * 4;

int32_t ScriptIndexOf(const RValue& v) {
  switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: return Real_ToInt32(v.val);
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return int32_t(v.v64);
    default: return -1;
  }
}

void SetScript(CCamera* camera, void (CCamera::*set)(const RValue*), int32_t index) {
  RValue v = {{.val = double(index)}, 0, VALUE_REAL};
  (camera->*set)(&v);
}

}  // namespace

void CameraState_Write(IBuffer* buffer) {
  StateWriter w(buffer);
  const int32_t capacity = CCameraManager::GetCapacity();
  w.S32(capacity);
  for (int32_t slot = 0; slot < capacity; ++slot) {
    const CCamera* c = CCameraManager::GetCamera(slot);
    w.S32(c ? 1 : 0);
    if (!c) continue;
    w.S32(c->m_Id);
    for (const Matrix* m : {&c->m_Proj, &c->m_View, &c->m_ViewProj, &c->m_InvProj, &c->m_InvView, &c->m_InvViewProj})
      for (float f : m->m) w.F32(f);
    for (float f : {c->m_ViewX, c->m_ViewY, c->m_ViewWidth, c->m_ViewHeight, c->m_SpeedX, c->m_SpeedY, c->m_BorderX,
                    c->m_BorderY, c->m_Angle})
      w.F32(f);
    w.S32(c->m_Target);
    w.S32(ScriptIndexOf(c->m_BeginScript));
    w.S32(ScriptIndexOf(c->m_EndScript));
    w.S32(ScriptIndexOf(c->m_UpdateScript));
    w.Bool(c->m_Is2D);
    w.Bool(c->m_ViewDirty);
  }
}

bool CameraState_Read(IBuffer* buffer) {
  StateReader r(buffer);
  CCameraManager::Clear();
  const int32_t capacity = r.S32();
  if (!r.Ok() || !r.CountFits(capacity, 4)) return false;
  for (int32_t slot = 0; slot < capacity; ++slot) {
    if (!r.Bool()) continue;
    auto* c = new CCamera();
    const int32_t id = r.S32();
    for (Matrix* m : {&c->m_Proj, &c->m_View, &c->m_ViewProj, &c->m_InvProj, &c->m_InvView, &c->m_InvViewProj})
      for (float& f : m->m) f = r.F32();
    for (float* f : {&c->m_ViewX, &c->m_ViewY, &c->m_ViewWidth, &c->m_ViewHeight, &c->m_SpeedX, &c->m_SpeedY,
                     &c->m_BorderX, &c->m_BorderY, &c->m_Angle})
      *f = r.F32();
    c->m_Target = r.S32();
    SetScript(c, &CCamera::SetBeginScript, r.S32());
    SetScript(c, &CCamera::SetEndScript, r.S32());
    SetScript(c, &CCamera::SetUpdateScript, r.S32());
    c->m_Is2D = r.Bool();
    c->m_ViewDirty = r.Bool();
    c->MatricesWritten();
    // Ids name slots of a table no larger than the stream could describe.
    if (!r.Ok() || id < -1 || id >= capacity) {
      delete c;
      return false;
    }
    CCameraManager::AddCameraWithId(c, id);
  }
  return r.Ok();
}

bool RoomState_CheckCameras(StateReader& r) {
  const int32_t capacity = r.S32();
  if (!r.Ok() || !r.CountFits(capacity, 4)) return false;
  for (int32_t slot = 0; slot < capacity; ++slot) {
    if (r.S32() == 0) continue;
    if (!r.CountFits(1, kCameraBytes)) return false;
    const int32_t id = r.S32();
    for (int k = 1; k < 112; ++k) r.S32();
    if (!r.Ok() || id < -1 || id >= capacity) return false;
  }
  return r.Ok();
}
