// The camera_* and view_* built-ins. Camera built-ins start from the number -1, check their
// argument count and look their camera up; an id that names no camera makes them do nothing
// more. The view_* built-ins go through the view_* built-in variables, so their rules (views
// 0..7 of the current room, any other index meaning view 0) are the variables' own.
#include <cstring>

#include "builtins/BuiltinResult.h"
#include "foundation/values/ArrayRef.h"
#include "instance/Instance.h"
#include "graphics/Matrices.h"
#include "graphics/TextureLookup.h"
#include "room/Camera.h"
#include "room/Room.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_BuiltIn.h"
#include "vm/Variable_Services.h"

namespace {

using builtins::Real;

// Argument count checked against the exact count; the built-in's name comes from the table.
bool CountIs(int argc, int expected) {
  if (argc == expected) return true;
  RaiseError("%s() - wrong number of arguments", Function_GetName(g_pCurrentBuiltin));
  return false;
}

// The preset, the count and the camera of argument 0; null ends the built-in.
CCamera* CameraArg(RValue& result, int argc, RValue* args, int expected) {
  // Written before either test, so a wrong count, an unknown camera and a setter that finishes
  // without a result of its own all leave -1 behind.
  Real(result, -1);
  // The count goes first because the lookup below reads args[0], which a call without arguments
  // does not have.
  if (!CountIs(argc, expected)) return nullptr;
  return CCameraManager::GetCamera(QZGI32(args, 0));
}

// Replaces the result with a 16-entry array of reals. Entry i is m.m[i] widened to double, the
// same flat order MatrixArg reads, so a matrix fetched by a script can be handed straight back to
// a camera_set_*_mat built-in.
void MatrixResult(RValue& result, const Matrix& m) {
  RValue zero = {{.val = 0.0}, 0, VALUE_REAL};
  // Drops the -1 preset, so the indexed write starts from an undefined value and not from a
  // number.
  RValue_SetUndefined(&result);
  // Writing the highest index first makes the array cover 0 to 15 in one step. m_Items may only be
  // fetched after this, since the result holds no array before it.
  RValue_SetIndexed(&result, &zero, nullptr, 15);
  RValue* items = result.pArray->m_Items;
  for (int32_t i = 0; i < 16; ++i) items[i] = {{.val = double(m.m[i])}, 0, VALUE_REAL};
}

// The 16 floats of argument 1 (the camera_set_*_mat built-ins); false after raising.
bool MatrixArg(const char* name, RValue* args, Matrix* out) {
  RValue* a = &args[1];
  // The kind is tested before pArray is read, because pArray means nothing for a value of another
  // kind. An array value without storage is refused here as well.
  if (RValue_Kind(a) != VALUE_ARRAY || !a->pArray) {
    RaiseError("%s() - array invalid (has it been created properly?)", name);
    return false;
  }
  // The length must be exactly 16: the loop below reads entries 0 to 15 without further checks. On
  // this and the previous failure *out stays unfilled, so callers must return without using it.
  if (a->pArray->m_Length != 16) {
    RaiseError("%s() - must be 16 entries in array", name);
    return false;
  }
  for (int32_t i = 0; i < 16; ++i) out->m[i] = QZGF(a->pArray->m_Items, i);
  return true;
}

// The new camera keeps whatever settings CreateCamera gives it; the script gets its id. The preset
// stays only when arguments were passed, in which case no camera is made.
void F_CameraCreate(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
  Real(result, -1);
  if (argc != 0) return RaiseError("camera_create() - doesn't take any arguments");
  Real(result, CCameraManager::CreateCamera()->GetId());
}

// Four arguments are required and up to six more are optional, each with its own default. With 6
// arguments the angle and target come from the script, both speeds are -1 and both borders 0.
void F_CameraCreateView(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  // Only a minimum is checked: args[0] to args[3] are read unconditionally below, while later ones
  // are each guarded by argc.
  if (argc < 4) return RaiseError("camera_create_view() - must have at least 4 arguments");
  CCamera* c = CCameraManager::CreateCamera();
  Real(result, c->GetId());
  c->SetViewX(QZGF(args, 0));
  c->SetViewY(QZGF(args, 1));
  c->SetViewWidth(QZGF(args, 2));
  c->SetViewHeight(QZGF(args, 3));
  c->SetViewAngle(argc >= 5 ? QZGF(args, 4) : 0.0f);
  c->SetTarget(argc >= 6 ? QZGI32(args, 5) : -1);
  // The two speeds default separately: with exactly 7 arguments sx is args[6] and sy stays -1. The
  // borders below follow the same pattern with 0.
  const float sx = argc >= 7 ? QZGF(args, 6) : -1.0f, sy = argc >= 8 ? QZGF(args, 7) : -1.0f;
  c->SetSpeed(sx, sy);
  const float bx = argc >= 9 ? QZGF(args, 8) : 0.0f, by = argc >= 10 ? QZGF(args, 9) : 0.0f;
  c->SetBorder(bx, by);
  // The matrices are derived at once from the numbers just stored, where the single-value setters
  // further down only mark the view dirty.
  c->RebuildView();
}

// Destroys the camera and leaves -1 as the result whether or not the id named one.
void F_CameraDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 1);
  if (!c) return;
  // The active slot is emptied while the camera still exists, so it is not left naming a destroyed
  // camera. Any other active camera is left alone.
  if (c == CCameraManager::GetActiveCameraRaw()) CCameraManager::SetActiveCamera(-1);
  CCameraManager::DestroyCamera(c->GetId());
}

// Applies the camera's matrices and then makes it the active camera, which camera_get_active
// reports from then on.
void F_CameraApply(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 1);
  if (!c) return;
  c->ApplyMatrices();
  CCameraManager::SetActiveCamera(c->GetId());
}

// Copies view rectangle, speed, border, angle and both matrices. The follow target and the three
// scripts are not copied, so the destination keeps its own. Unlike the built-ins that go through
// CameraArg, a missing camera raises an error here.
void F_CameraCopyTransforms(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!CountIs(argc, 2)) return;
  CCamera* to = CCameraManager::GetCamera(QZGI32(args, 0));
  CCamera* from = CCameraManager::GetCamera(QZGI32(args, 1));
  // Both cameras are looked up before either is tested, and the destination is tested first: if
  // neither exists, only the destination is reported.
  if (!to) return RaiseError("camera_copy_transforms() - camera to copy to doesn't exist");
  if (!from) return RaiseError("camera_copy_transforms() - camera to copy from doesn't exist");
  if (to == from) return RaiseError("camera_copy_transforms() - source and destination cameras are the same");
  to->SetViewX(from->GetViewX());
  to->SetViewY(from->GetViewY());
  to->SetViewWidth(from->GetViewWidth());
  to->SetViewHeight(from->GetViewHeight());
  to->SetSpeed(from->GetSpeedX(), from->GetSpeedY());
  to->SetBorder(from->GetBorderX(), from->GetBorderY());
  to->SetViewAngle(from->GetViewAngle());
  // The matrices are taken over as they are instead of being derived from the copied numbers, so
  // matrices a script set by hand on the source carry over too.
  to->SetViewMat(from->GetViewMat());
  to->SetProjMat(from->GetProjMat());
}

// Reads no arguments, hence no count check; without an active camera the result is -1.
void F_CameraGetActive(RValue& result, CInstance*, CInstance*, int, RValue*) {
  const CCamera* c = CCameraManager::GetActiveCameraRaw();
  Real(result, c ? c->GetId() : -1);
}

void F_CameraGetDefault(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The stored default id goes through the lookup, so an id that no longer names a camera comes
  // back as -1 and not as a stale number.
  const CCamera* c = CCameraManager::GetCamera(CCameraManager::GetDefaultCameraId());
  Real(result, c ? c->GetId() : -1);
}

// Writes no result. An id without a camera leaves the current default in place.
void F_CameraSetDefault(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 1) return;
  if (const CCamera* c = CCameraManager::GetCamera(QZGI32(args, 0))) {
    CCameraManager::SetDefaultCameraId(c->GetId());
    // Runs after the new default is stored, so the refresh of the views' cameras works with the
    // new id.
    CCameraManager::RefreshViewCameras();
  }
}

// Replaces the view matrix with the script's 16 numbers, whatever the position, size and angle
// say.
void F_CameraSetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 2);
  Matrix m;
  if (!c || !MatrixArg("camera_set_view_mat", args, &m)) return;
  // A pending rebuild is carried out before the script's matrix goes in. Left pending, it would
  // run at the next read and overwrite that matrix: after camera_set_view_pos and then
  // camera_set_view_mat, camera_get_view_mat has to return the matrix, not one derived from the
  // position.
  if (c->IsViewDirty()) c->RebuildView();
  c->SetViewMat(m);
}

void F_CameraSetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 2);
  Matrix m;
  if (!c || !MatrixArg("camera_set_proj_mat", args, &m)) return;
  // The same order as for the view matrix: camera_get_proj_mat also rebuilds a dirty view before
  // reading, so a rebuild left pending could replace this projection.
  if (c->IsViewDirty()) c->RebuildView();
  c->SetProjMat(m);
}

// One body for the update, begin and end scripts. The setter is a template argument, so each
// instantiation is a plain function that fits the registration table. The value is passed on
// unchecked.
template <void (CCamera::*Set)(const RValue*)>
void F_CameraSetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (CCamera* c = CameraArg(result, argc, args, 2)) (c->*Set)(&args[1]);
}

// The counterpart for reading: the stored script value is copied over the -1 preset, which remains
// only when the count or the camera is wrong.
template <const RValue& (CCamera::*Get)() const>
void F_CameraGetScript(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (const CCamera* c = CameraArg(result, argc, args, 1)) COPY_RValue(&result, &(c->*Get)());
}

// Stores the position and marks the view dirty instead of rebuilding. Position, size and angle set
// in a row therefore cost a single rebuild, made when a matrix is next needed.
void F_CameraSetViewPos(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 3);
  if (!c) return;
  c->SetViewX(QZGF(args, 1));
  c->SetViewY(QZGF(args, 2));
  c->SetViewDirty();
}

void F_CameraSetViewSize(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 3);
  if (!c) return;
  c->SetViewWidth(QZGF(args, 1));
  c->SetViewHeight(QZGF(args, 2));
  c->SetViewDirty();
}

// Speed, like border and target, is stored without marking the view dirty; only position, size and
// angle do that.
void F_CameraSetViewSpeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (CCamera* c = CameraArg(result, argc, args, 3)) c->SetSpeed(QZGF(args, 1), QZGF(args, 2));
}

void F_CameraSetViewBorder(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (CCamera* c = CameraArg(result, argc, args, 3)) c->SetBorder(QZGF(args, 1), QZGF(args, 2));
}

void F_CameraSetViewAngle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 2);
  if (!c) return;
  c->SetViewAngle(QZGF(args, 1));
  c->SetViewDirty();
}

// The target is stored as a plain integer with no check that it names anything.
void F_CameraSetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (CCamera* c = CameraArg(result, argc, args, 2)) c->SetTarget(QZGI32(args, 1));
}

void F_CameraGetViewMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 1);
  if (!c) return;
  // Settles changes the setters left pending, so the script sees a matrix that matches the current
  // position, size and angle.
  if (c->IsViewDirty()) c->RebuildView();
  MatrixResult(result, c->GetViewMat());
}

void F_CameraGetProjMat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  CCamera* c = CameraArg(result, argc, args, 1);
  if (!c) return;
  if (c->IsViewDirty()) c->RebuildView();
  // Reads GetTargetProjMat, whereas camera_copy_transforms copies through GetProjMat; do not swap
  // one accessor for the other.
  MatrixResult(result, c->GetTargetProjMat());
}

// Returns the stored number directly, with no rebuild, since these values are inputs of the
// matrices. A result of -1 is ambiguous for the speeds, because camera_create_view uses -1 as
// their default.
template <float (CCamera::*Get)() const>
void F_CameraGetFloat(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (const CCamera* c = CameraArg(result, argc, args, 1)) Real(result, (c->*Get)());
}

void F_CameraGetViewTarget(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  const CCamera* c = CameraArg(result, argc, args, 1);
  if (!c) return;
  // A target of 0 or more is returned as an instance handle. A negative one, such as the default
  // -1, stays a plain number so scripts can compare it.
  if (c->GetTarget() >= 0) builtins::Handle(result, REFID_INSTANCE, c->GetTarget());
  else Real(result, c->GetTarget());
}

// ---- Views through the built-in variables ----

// The view built-ins take their counts on trust, but never read an argument that is not there.
template <const char* Name>
void F_ViewGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (argc < 1) return;
  const int32_t v = Variable_BuiltIn_Find(Name);
  // A name that is not in the variable table, or a variable that cannot be read, leaves -1 as the
  // result.
  if (v < 0 || !g_BuiltinVariables[v].getter) return;
  g_BuiltinVariables[v].getter(nullptr, QZGI32(args, 0), &result);
}

// Writes no result. With fewer than two arguments, or a variable that has no setter, nothing
// happens.
template <const char* Name>
void F_ViewSet(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) return;
  const int32_t v = Variable_BuiltIn_Find(Name);
  if (v < 0 || !g_BuiltinVariables[v].setter) return;
  // The setter gets a fresh real made from the argument, so it sees a number whatever kind of
  // value the script passed.
  RValue value = {{.val = QZGR(args, 1)}, 0, VALUE_REAL};
  const int32_t index = QZGI32(args, 0);
  g_BuiltinVariables[v].setter(nullptr, index, &value);
}

// Named arrays because a string literal cannot be a template argument; F_ViewGet and F_ViewSet are
// instantiated on these.
constexpr char kViewCamera[] = "view_camera", kViewVisible[] = "view_visible", kViewXport[] = "view_xport",
               kViewYport[] = "view_yport", kViewWport[] = "view_wport", kViewHport[] = "view_hport",
               kViewSurface[] = "view_surface_id";

// What the renderer asks of the view: whether the active camera draws plain 2D (tiled frames
// repeat only then), and the room a perspective projection's derived view covers (1 x 1 without
// one).
bool ActiveCameraIsPlain2D() {
  // No active camera counts as plain 2D.
  const CCamera* camera = CCameraManager::GetActiveCamera();
  return !camera || camera->IsPlain2D();
}
void CurrentRoomSize(int32_t* w, int32_t* h) {
  *w = Run_Room ? Run_Room->width : 1;
  *h = Run_Room ? Run_Room->height : 1;
}

}  // namespace

void RegisterFunctions_Camera() {
  // Hooks through which other code asks about the camera and the room without calling into this
  // unit.
  g_pfnCameraIsPlain2D = ActiveCameraIsPlain2D;
  g_pCurrentRoomSize = CurrentRoomSize;
  Function_Add("camera_create", F_CameraCreate, 0);
  // Declares the 4 required arguments, although the routine reads up to 10.
  Function_Add("camera_create_view", F_CameraCreateView, 4);
  Function_Add("camera_destroy", F_CameraDestroy, 1);
  Function_Add("camera_apply", F_CameraApply, 1);
  Function_Add("camera_copy_transforms", F_CameraCopyTransforms, 2);
  Function_Add("camera_get_active", F_CameraGetActive, 0);
  Function_Add("camera_get_default", F_CameraGetDefault, 0);
  Function_Add("camera_set_default", F_CameraSetDefault, 1);
  Function_Add("camera_set_view_mat", F_CameraSetViewMat, 2);
  Function_Add("camera_set_proj_mat", F_CameraSetProjMat, 2);
  Function_Add("camera_set_update_script", F_CameraSetScript<&CCamera::SetUpdateScript>, 2);
  Function_Add("camera_set_begin_script", F_CameraSetScript<&CCamera::SetBeginScript>, 2);
  Function_Add("camera_set_end_script", F_CameraSetScript<&CCamera::SetEndScript>, 2);
  Function_Add("camera_set_view_pos", F_CameraSetViewPos, 3);
  Function_Add("camera_set_view_size", F_CameraSetViewSize, 3);
  Function_Add("camera_set_view_speed", F_CameraSetViewSpeed, 3);
  Function_Add("camera_set_view_border", F_CameraSetViewBorder, 3);
  Function_Add("camera_set_view_angle", F_CameraSetViewAngle, 2);
  Function_Add("camera_set_view_target", F_CameraSetViewTarget, 2);
  Function_Add("camera_get_view_mat", F_CameraGetViewMat, 1);
  Function_Add("camera_get_proj_mat", F_CameraGetProjMat, 1);
  Function_Add("camera_get_update_script", F_CameraGetScript<&CCamera::GetUpdateScript>, 1);
  Function_Add("camera_get_begin_script", F_CameraGetScript<&CCamera::GetBeginScript>, 1);
  Function_Add("camera_get_end_script", F_CameraGetScript<&CCamera::GetEndScript>, 1);
  Function_Add("camera_get_view_x", F_CameraGetFloat<&CCamera::GetViewX>, 1);
  Function_Add("camera_get_view_y", F_CameraGetFloat<&CCamera::GetViewY>, 1);
  Function_Add("camera_get_view_width", F_CameraGetFloat<&CCamera::GetViewWidth>, 1);
  Function_Add("camera_get_view_height", F_CameraGetFloat<&CCamera::GetViewHeight>, 1);
  Function_Add("camera_get_view_speed_x", F_CameraGetFloat<&CCamera::GetSpeedX>, 1);
  Function_Add("camera_get_view_speed_y", F_CameraGetFloat<&CCamera::GetSpeedY>, 1);
  Function_Add("camera_get_view_border_x", F_CameraGetFloat<&CCamera::GetBorderX>, 1);
  Function_Add("camera_get_view_border_y", F_CameraGetFloat<&CCamera::GetBorderY>, 1);
  Function_Add("camera_get_view_angle", F_CameraGetFloat<&CCamera::GetViewAngle>, 1);
  Function_Add("camera_get_view_target", F_CameraGetViewTarget, 1);
  Function_Add("view_get_camera", F_ViewGet<kViewCamera>, 1);
  Function_Add("view_get_visible", F_ViewGet<kViewVisible>, 1);
  Function_Add("view_get_xport", F_ViewGet<kViewXport>, 1);
  Function_Add("view_get_yport", F_ViewGet<kViewYport>, 1);
  Function_Add("view_get_wport", F_ViewGet<kViewWport>, 1);
  Function_Add("view_get_hport", F_ViewGet<kViewHport>, 1);
  Function_Add("view_get_surface_id", F_ViewGet<kViewSurface>, 1);
  Function_Add("view_set_camera", F_ViewSet<kViewCamera>, 2);
  Function_Add("view_set_visible", F_ViewSet<kViewVisible>, 2);
  Function_Add("view_set_xport", F_ViewSet<kViewXport>, 2);
  Function_Add("view_set_yport", F_ViewSet<kViewYport>, 2);
  Function_Add("view_set_wport", F_ViewSet<kViewWport>, 2);
  Function_Add("view_set_hport", F_ViewSet<kViewHport>, 2);
  Function_Add("view_set_surface_id", F_ViewSet<kViewSurface>, 2);
}
