/*
 * Manages the cameras of the game: their view rectangles, matrices and scripts, the instances they
 * follow, and the table that owns them by id. Setting a view or projection matrix recomputes the
 * inverses and products and takes a new epoch number; equal epochs mean equal matrices, which lets
 * copies, saves and restores skip the work. SetViewRect just marks the matrices stale, and
 * ApplyMatrices or Update rebuilds them. The Room functions at the end set a view through a small
 * cache of recent orthographic cameras. Raw pointers to cameras are also held outside the table,
 * so destroying one goes through the manager.
 */
#include "room/Camera.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTarget.h"
#include "graphics/Surface.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "room/ScriptRef.h"
#include "vm/Script_Main.h"
#include "vm/VMArith.h"
#include "vm/VM_Args.h"

namespace {

// The eye sits at z = -16000 and the far plane 32000 beyond it, so an orthographic camera covers z
// from -16000 to 16000 with z = 0 in the middle.
constexpr float kCameraEyeDistance = 16000.0f;
constexpr float kCameraFar = 32000.0f;
// Slot 0 is the default camera and slot v + 1 belongs to room view v, so this must be at least
// ROOM_VIEW_COUNT + 1.
constexpr int32_t kViewSlots = 9;

// The real -1 stands for no script; RunScript turns it down.
RValue ScriptNone() { return RValue{{.val = -1.0}, 0, VALUE_REAL}; }

// Matrix epochs are handed out from 1 (0 names no matrices) and never come back.
uint64_t s_MatrixEpochs = 0;
uint64_t NewMatrixEpoch() { return ++s_MatrixEpochs; }

void FlipY(Matrix* m) {
  // m x diag(1, -1, 1, 1): the second column changes sign.
  for (int row = 0; row < 4; ++row) m->m[row * 4 + 1] = -m->m[row * 4 + 1];
}

// The look-at from (cx, cy, eyeZ) toward (cx, cy, 0), its up vector turned by -angle degrees.
void LookAt(Matrix* view, float cx, float cy, float eyeZ, float angle) {
  // The factor is -pi / 180. Angle 0 gives the up vector (0, 1, 0), and 90 gives (-1, 0, 0).
  const float radians = angle * -0.017453292f;
  const float eye[3] = {cx, cy, eyeZ}, at[3] = {cx, cy, 0.0f};
  const float up[3] = {std::sin(radians), std::cos(radians), 0.0f};
  Matrix_BuildLookAt(view, eye, at, up);
}

// Shared state of the manager. The table owns its cameras; active, viewSlots and fallback merely
// point at them and have to be cleared before a camera is deleted.
struct ManagerState {
  CCamera* active = nullptr;
  CInstance* scriptInstance = nullptr;
  // Starts with one empty slot, since PlaceCamera grows the table by doubling and twice zero would
  // stay zero.
  std::vector<CCamera*> table = std::vector<CCamera*>(1, nullptr);
  CCamera* viewSlots[kViewSlots] = {};
  // Slots below this one are neither filled by PlaceCamera nor cleaned up by EndRoom.
  int32_t searchStart = 0;
  int32_t lastFound = -1;
  CCamera* fallback = nullptr;
  int32_t defaultId = -1;
};
ManagerState s_Cameras;

int32_t Capacity() { return int32_t(s_Cameras.table.size()); }

// The table lookup: the last-found cache, then a scan from slot 0 (updating the cache).
CCamera* FindInTable(int32_t id) {
  ManagerState& m = s_Cameras;
  if (id < 0) return nullptr;
  // The remembered slot is a hint: bounds and id are tested again, so a stale value costs a scan
  // but gives no wrong camera.
  if (m.lastFound >= 0 && m.lastFound < Capacity()) {
    CCamera* c = m.table[size_t(m.lastFound)];
    if (c && c->GetId() == id) return c;
  }
  for (int32_t slot = 0; slot < Capacity(); ++slot) {
    CCamera* c = m.table[size_t(slot)];
    if (c && c->GetId() == id) {
      m.lastFound = slot;
      return c;
    }
  }
  return nullptr;
}

// The first empty slot from the search start; the table doubles when none is free.
int32_t PlaceCamera(CCamera* camera) {
  ManagerState& m = s_Cameras;
  int32_t slot = -1;
  for (int32_t k = m.searchStart < 0 ? 0 : m.searchStart; k < Capacity(); ++k) {
    if (!m.table[size_t(k)]) {
      slot = k;
      break;
    }
  }
  if (slot < 0) {
    // A full table of 4 grows to 8 and the camera takes slot 4, the first new one.
    slot = Capacity();
    m.table.resize(size_t(Capacity()) * 2, nullptr);
  }
  m.table[size_t(slot)] = camera;
  // The slot becomes the id, so the id of a destroyed camera can be handed out again.
  camera->m_Id = slot;
  m.lastFound = slot;
  return slot;
}

void ReleaseScriptInstance() {
  // A reference to the manager's field, so that setting it to null below clears the field itself.
  CInstance*& i = s_Cameras.scriptInstance;
  if (!i) return;
  // With the collector on, the hidden instance is the collector's to free once unreachable.
  if (!g_GCEnabled) delete i;
  i = nullptr;
}

}  // namespace

// ---- The script holder ----

CCameraScriptHolder::CCameraScriptHolder(CCamera* camera) : CObjectBase(0, VALUE_UNSET), m_pCamera(camera) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_CONTAINER;
  // Cameras are not collected objects, so this rooted holder stands in for one: through its Mark
  // the collector reaches the camera's script values. It stays a root until the camera's
  // destructor removes it.
  GC_AddRoot(this);
}

bool CCameraScriptHolder::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  // Null once the camera has been destroyed, which the holder may outlive.
  if (m_pCamera) {
    GC_MarkRValue(&m_pCamera->m_BeginScript, this);
    GC_MarkRValue(&m_pCamera->m_EndScript, this);
    GC_MarkRValue(&m_pCamera->m_UpdateScript, this);
  }
  return true;
}

void CCameraScriptHolder::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  // The object deletes itself, so the caller must not touch it afterwards.
  delete this;
}

void CCameraScriptHolder::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- CCamera ----

CCamera::CCamera()
    : m_BeginScript(ScriptNone()), m_EndScript(ScriptNone()), m_UpdateScript(ScriptNone()),
      m_MatrixEpoch(NewMatrixEpoch()) {
  // All identities, so the products and inverses agree with the view and projection from the
  // start.
  Matrix_Identity(&m_Proj);
  Matrix_Identity(&m_View);
  Matrix_Identity(&m_ViewProj);
  Matrix_Identity(&m_InvProj);
  Matrix_Identity(&m_InvView);
  Matrix_Identity(&m_InvViewProj);
}

CCamera::~CCamera() {
  if (m_pScriptHolder) {
    // The holder is not deleted here but left to the collector. Cutting its back pointer keeps a
    // later Mark from reading the freed camera.
    m_pScriptHolder->m_pCamera = nullptr;
    GC_RemoveRoot(m_pScriptHolder);
    m_pScriptHolder = nullptr;
  }
  RValue_Free(&m_BeginScript);
  RValue_Free(&m_EndScript);
  RValue_Free(&m_UpdateScript);
}

bool Camera_Passes2DTest(const Matrix& view, const Matrix& projection) {
  // A float equals zero exactly when its bits but the sign are clear (NaNs never do): all nine
  // terms in one test instead of a branch each.
  auto magnitude = [](float f) {
    uint32_t u;
    memcpy(&u, &f, sizeof u);
    return u & 0x7FFFFFFFu;
  };
  const float* p = projection.m;
  // The projection terms are the ones that would mix x, y and z or make w depend on z, and the two
  // view terms would tilt depth with x or y. If all are zero, x and y on screen do not depend on
  // depth.
  return (magnitude(p[1]) | magnitude(p[2]) | magnitude(p[4]) | magnitude(p[6]) | magnitude(p[8]) | magnitude(p[9]) |
          magnitude(p[11]) | magnitude(view.m[2]) | magnitude(view.m[6])) == 0;
}

void CCamera::RecomputeProducts() {
  // The order matters: the inverse and the 2D flag are taken from the matrices just computed. The
  // new epoch tells holders of older copies that theirs are out of date.
  Matrix_Multiply(&m_ViewProj, &m_View, &m_Proj);
  m_InvViewProj = m_ViewProj;
  Matrix_Invert(&m_InvViewProj);  // a singular product keeps its own copy
  m_Is2D = Camera_Passes2DTest(m_View, m_Proj) ? 1 : 0;
  m_ProductsComputed = 1;
  m_MatrixEpoch = NewMatrixEpoch();
}

// For code that writes the matrices without the setters. Without a new epoch, CopyViewState and
// SaveMatrices would take an older copy for the current one.
void CCamera::MatricesWritten() { m_MatrixEpoch = NewMatrixEpoch(); }

void CCamera::SetViewMat(const Matrix& m) {
  m_View = m;
  m_InvView = m;
  Matrix_Invert(&m_InvView);
  RecomputeProducts();
}

void CCamera::SetProjMat(const Matrix& m) {
  m_Proj = m;
  m_InvProj = m;
  Matrix_Invert(&m_InvProj);
  RecomputeProducts();
}

void CCamera::BuildOrthoView(float cx, float cy) {
  Matrix view, projection;
  // The eye looks along +z at the centre of the rectangle. The setters then store both matrices
  // and their products, after which the view is no longer stale.
  LookAt(&view, cx, cy, -kCameraEyeDistance, m_Angle);
  Matrix_BuildOrtho(&projection, m_ViewWidth, m_ViewHeight, 0.0f, kCameraFar);
  SetViewMat(view);
  SetProjMat(projection);
  m_ViewDirty = 0;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
  Matrix view, projection;
  // For a 640 x 360 view the eye is at z = -640 and the projection measures 1 by -0.5625 at
  // distance 1, which makes 640 by 360 at z = 0.
  LookAt(&view, cx, cy, -m_ViewWidth, m_Angle);
  // Width 1 at distance 1 with the view width as the eye distance: the plane z = 0 shows the
  // view rectangle exactly.
  Matrix_BuildPerspective(&projection, 1.0f, m_ViewWidth != 0 ? -m_ViewHeight / m_ViewWidth : 0.0f, 1.0f,
                          kCameraFar);
  SetViewMat(view);
  SetProjMat(projection);
  m_ViewDirty = 0;
}

void CCamera::RebuildView() {
  const float cx = m_ViewX + m_ViewWidth / 2, cy = m_ViewY + m_ViewHeight / 2;
  // Element 11 feeds z into w and is nonzero for a perspective projection. A rebuild thus keeps
  // the kind of projection that the camera already has.
  if (m_Proj.m[11] != 0.0f) BuildPerspectiveView(cx, cy);
  else BuildOrthoView(cx, cy);
}

Matrix CCamera::GetTargetProjMat() const {
  // Works on a copy, so the stored projection and its products stay independent of the current
  // render target.
  Matrix p = m_Proj;
  // The window's back buffer runs y the other way from texture targets.
  if (GR_RenderTarget_YSign() == 1) FlipY(&p);
  return p;
}

void CCamera::ApplyMatrices() {
  // A rectangle set since the last build takes effect here. The first call below gets the stored
  // projection, the second the one adjusted to the render target.
  if (m_ViewDirty) RebuildView();
  GR_D3D_UpdateViewFromMatrices(&m_View, &m_Proj, &m_InvView, &m_InvViewProj);
  const Matrix projection = GetTargetProjMat();
  GR_D3D_SetMatrices(nullptr, &m_View, &projection);
}

void CCamera::CopyViewState(const CCamera* other) {
  if (!other || other == this) return;
  // Equal epochs mean that the six matrices are already the same. The epoch travels with them, so
  // the next copy between the two can be skipped as well.
  if (m_MatrixEpoch != other->m_MatrixEpoch) {
    m_Proj = other->m_Proj, m_View = other->m_View, m_ViewProj = other->m_ViewProj;
    m_InvProj = other->m_InvProj, m_InvView = other->m_InvView, m_InvViewProj = other->m_InvViewProj;
    m_MatrixEpoch = other->m_MatrixEpoch;
  }
  m_ViewX = other->m_ViewX, m_ViewY = other->m_ViewY;
  m_ViewWidth = other->m_ViewWidth, m_ViewHeight = other->m_ViewHeight;
  m_Angle = other->m_Angle;
  // The 2D flag and the dirty mark are not copied; callers that need them set them themselves.
  m_ProductsComputed = other->m_ProductsComputed;
}

void CCamera::SetViewRect(float x, float y, float w, float h, float angle) {
  m_ViewX = x, m_ViewY = y, m_ViewWidth = w, m_ViewHeight = h, m_Angle = angle;
  m_ViewDirty = 1;
}

void CCamera::Setup2D(float x, float y, float w, float h, float angle) {
  Matrix view, projection;
  GR_D3D_BuildView2D(x, y, w, h, angle, &view, &projection);
  SetState(x, y, w, h, angle, view, projection);
}

void CCamera::SetState(float x, float y, float w, float h, float angle, const Matrix& view, const Matrix& projection) {
  m_ViewX = x, m_ViewY = y, m_ViewWidth = w, m_ViewHeight = h, m_Angle = angle;
  m_ViewDirty = 0;
  // When nothing changed, the multiplications and inversions are skipped and the epoch is kept, so
  // sets saved earlier still count as current.
  if (m_ProductsComputed && GR_SameMatrixBits(view, m_View) && GR_SameMatrixBits(projection, m_Proj)) {
    m_Is2D = Camera_Passes2DTest(m_View, m_Proj) ? 1 : 0;
    return;
  }
  SetViewMat(view);
  SetProjMat(projection);
}

void CCamera::SaveMatrices(MatrixSet* out) const {
  // The set must come in with a valid epoch, 0 for a fresh one, since a match leaves it untouched.
  if (out->epoch == m_MatrixEpoch) return;
  *out = {m_Proj, m_View, m_ViewProj, m_InvProj, m_InvView, m_InvViewProj, m_ProductsComputed, m_MatrixEpoch};
}

void CCamera::RestoreMatrices(const MatrixSet& set) {
  // A set saved before any products were computed goes through the setters, which derive them now.
  if (!set.computed) {
    SetProjMat(set.proj);
    SetViewMat(set.view);
    return;
  }
  // Taking back the old epoch along with the old matrices keeps other copies of that set
  // comparable.
  if (m_MatrixEpoch != set.epoch) {
    m_Proj = set.proj, m_View = set.view, m_ViewProj = set.viewProj;
    m_InvProj = set.invProj, m_InvView = set.invView, m_InvViewProj = set.invViewProj;
    m_MatrixEpoch = set.epoch;
  }
  m_Is2D = Camera_Passes2DTest(m_View, m_Proj) ? 1 : 0;
  m_ProductsComputed = 1;
}

// ---- Scripts ----

void CCamera::StoreScript(RValue* slot, const RValue* value, const char* builtin) {
  // A null or rejected value leaves the present script in place.
  if (!value || !Script_ValidateRef(value, builtin)) return;
  // Objects need the collector's holder, numbers don't. It is made on the first object and then
  // kept for the camera's life, so one holder serves all three scripts.
  if (RValue_Kind(value) == VALUE_OBJECT && !m_pScriptHolder) m_pScriptHolder = new CCameraScriptHolder(this);
  if (m_pScriptHolder) GC_PushRoot(m_pScriptHolder);
  COPY_RValue(slot, value);
  // Matches the push above; m_pScriptHolder must not change between the two, or the root stack
  // gets out of balance.
  if (m_pScriptHolder) GC_PopRoots(1);
}

void CCamera::SetBeginScript(const RValue* value) { StoreScript(&m_BeginScript, value, "camera_set_begin_script"); }
void CCamera::SetEndScript(const RValue* value) { StoreScript(&m_EndScript, value, "camera_set_end_script"); }
void CCamera::SetUpdateScript(const RValue* value) { StoreScript(&m_UpdateScript, value, "camera_set_update_script"); }

// True means that a script is set, which makes Update leave out the following. That holds also for
// a script index that cannot run because the hidden instance does not exist.
bool CCamera::RunScript(const RValue* value) {
  if (!value) return false;
  // Runtime errors inside the script name the camera.
  struct EventObjectScope {
    // Restored by the destructor, so every way out of the function puts the old value back.
    int32_t saved = g_CurrentEventObject;
    ~EventObjectScope() { g_CurrentEventObject = saved; }
  } scope;
  g_CurrentEventObject = m_Id;
  RValue result = {{.v64 = 0}, 0, VALUE_UNSET};
  CInstance* self = s_Cameras.scriptInstance;
  if (RValue_Kind(value) == VALUE_OBJECT) {
    RValue callee = *value;
    JS_CallMethodValue2(self, &result, &callee, 0, nullptr);
    RValue_Free(&result);
    return true;
  }
  int32_t index = RValue_ToInt32(value);
  if (index == -1) return false;
  if (self) {
    // Script indices are accepted with or without the offset of 100000: 5 becomes 100005, and
    // 100005 stays as it is.
    if (index < 100000) index += 100000;
    Script_Perform(index, self, self, 0, &result, nullptr);
    RValue_Free(&result);
  }
  return true;
}

// ---- Following ----

namespace {

CInstance* FollowedInstance(int32_t target) {
  if (target < 0) return nullptr;
  constexpr uint32_t kUnusable = IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_DESTROY_PENDING;
  // Targets from 100000 up are instance ids. Lower ones are object indices and mean the first
  // usable instance of that object or its children.
  if (target >= 100000) {
    CInstance* i = Instance_Find(target);
    return i && !(i->m_InstanceFlags & kUnusable) ? i : nullptr;
  }
  CObjectType* object = Object_Get(target);
  if (!object) return nullptr;
  for (InstanceNode* node = object->m_InstancesWithChildren.head; node; node = node->next) {
    CInstance* i = node->instance;
    if (!i) return nullptr;
    if (!(i->m_InstanceFlags & kUnusable)) return i;
  }
  return nullptr;
}

// One axis of the follow: the border rule, the room clamp, then the speed limit.
float FollowAxis(float t, float border, float size, float current, float roomSize, bool haveRoom, float speed) {
  // With view size 640, border 32 and current position 100, a target at 120 is too near the left
  // edge, since 120 - 32 = 88 is below 100, so the view wants to go to 88.
  float n;
  // Borders that meet or overlap leave no free zone in the middle, so the target is centred.
  if (2 * border >= size) n = t - size / 2;
  else if (t - border < current) n = t - border;
  else if (t + border > current + size) n = t + border - size;
  else n = current;
  // The far edge is tested last and wins: in a room of 500, a view of 640 ends at 500 - 640 =
  // -140.
  if (n < 0) n = 0;
  if (haveRoom && n + size > roomSize) n = roomSize - size;
  // A negative speed means no limit, and 0 holds the view still. From 100 toward 88 with speed 5
  // the view reaches 95. Coming after the room clamp, the limit also applies to a view on its way
  // back into the room.
  if (speed >= 0) {
    if (current - n > speed && n < current) n = current - speed;
    if (n - current > speed && n > current) n = current + speed;
  }
  return n;
}

}  // namespace

void CCamera::Update() {
  if (!RunScript(&m_UpdateScript)) {
    if (CInstance* i = FollowedInstance(m_Target)) {
      if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) i->ComputeBoundingBox(true);
      // Whole coordinates keep the view from moving by fractions of the target's position.
      const float tx = std::floor(i->m_X), ty = std::floor(i->m_Y);
      const bool haveRoom = Run_Room != nullptr;
      const float nx = FollowAxis(tx, m_BorderX, m_ViewWidth, m_ViewX, haveRoom ? float(Run_Room->width) : 0, haveRoom,
                                  m_SpeedX);
      const float ny = FollowAxis(ty, m_BorderY, m_ViewHeight, m_ViewY, haveRoom ? float(Run_Room->height) : 0,
                                  haveRoom, m_SpeedY);
      m_ViewX = nx, m_ViewY = ny;
      const float cx = nx + m_ViewWidth / 2, cy = ny + m_ViewHeight / 2;
      if (m_Proj.m[11] != 0.0f) BuildPerspectiveView(cx, cy);
      else BuildOrthoView(cx, cy);
    }
  }
  // Covers a rectangle changed by the update script or elsewhere; after a follow the matrices are
  // fresh and this does nothing.
  if (m_ViewDirty) RebuildView();
}

// ---- The manager ----

CCamera* CCameraManager::CreateCamera() {
  CCamera* c = new CCamera();
  PlaceCamera(c);
  return c;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
  ManagerState& m = s_Cameras;
  // Looks in the likely places first: the last-found slot, then the view slots, then the whole
  // table. A hit in the view slots does not move the last-found slot.
  if (m.lastFound >= 0 && m.lastFound < Capacity()) {
    CCamera* c = m.table[size_t(m.lastFound)];
    if (c && c->GetId() == id) return c;
  }
  for (CCamera* c : m.viewSlots)
    if (c && c->GetId() == id) return c;
  if (id == -1) return nullptr;
  return FindInTable(id);
}

CCamera* CCameraManager::GetActiveCameraRaw() { return s_Cameras.active; }

CCamera* CCameraManager::GetActiveCamera() { return s_Cameras.active ? s_Cameras.active : GetDefaultCamera(); }

// An unknown id sets no active camera, and GetActiveCamera then falls back to the default one.
void CCameraManager::SetActiveCamera(int32_t id) { s_Cameras.active = GetCamera(id); }

void CCameraManager::DestroyCamera(int32_t id) {
  ManagerState& m = s_Cameras;
  if (id == -1) return;
  CCamera* c = FindInTable(id);
  if (!c) return;
  // Every pointer the manager holds is dropped before the delete, and surfaces forget the id,
  // because a new camera may get the same id later.
  if (m.active == c) m.active = nullptr;
  if (m.fallback == c) m.fallback = nullptr;
  GR_Surface_ForgetCamera(id);
  // Worked out before the loop below empties the table, after which the comparison could no longer
  // match.
  const int32_t slot = m.lastFound >= 0 && m.lastFound < Capacity() && m.table[size_t(m.lastFound)] == c
                           ? m.lastFound
                           : -1;
  for (int32_t k = 0; k < Capacity(); ++k)
    if (m.table[size_t(k)] == c) m.table[size_t(k)] = nullptr;
  if (slot >= 0) m.lastFound = -1;
  // No fixed slot may keep pointing at the freed camera, also when no room refreshes them.
  for (CCamera*& v : m.viewSlots)
    if (v == c) v = nullptr;
  delete c;
  RefreshViewCameras();
}

void CCameraManager::Clear() {
  ManagerState& m = s_Cameras;
  // The table keeps its size, and the search start and default id keep their values; Reset sets
  // those anew.
  for (CCamera*& c : m.table) {
    delete c;
    c = nullptr;
  }
  for (CCamera*& v : m.viewSlots) v = nullptr;
  m.active = nullptr;
  m.fallback = nullptr;
  m.lastFound = -1;
  ReleaseScriptInstance();
}

void CCameraManager::EndRoom() {
  ManagerState& m = s_Cameras;
  ReleaseScriptInstance();
  for (int32_t k = m.searchStart < 0 ? 0 : m.searchStart; k < Capacity(); ++k) {
    CCamera* c = m.table[size_t(k)];
    // Cameras made for room views go unless bit 0 of m_Keep is set. Those below the search start
    // are not visited at all.
    if (c && c->m_RoomView && !(c->m_Keep & 1)) DestroyCamera(c->GetId());
  }
  // Comes after the loop because DestroyCamera refills these slots from the room that is still
  // current.
  for (CCamera*& v : m.viewSlots) v = nullptr;
}

void CCameraManager::RefreshViewCameras() {
  ManagerState& m = s_Cameras;
  if (!Run_Room) return;
  // Looked up by id each time, so a view whose camera has gone gets null rather than an old
  // pointer.
  m.viewSlots[0] = m.defaultId == -1 ? nullptr : FindInTable(m.defaultId);
  for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
    const CView* view = Run_Room->views[v];
    const int32_t id = view ? view->cameraId : -1;
    m.viewSlots[v + 1] = id == -1 ? nullptr : FindInTable(id);
  }
}

CCamera* CCameraManager::GetFallbackCamera() {
  // Made on first use and kept in the table like any other camera, so it can be destroyed by id;
  // DestroyCamera and Clear reset this pointer for that reason.
  if (!s_Cameras.fallback) s_Cameras.fallback = CreateCamera();
  return s_Cameras.fallback;
}

void CCameraManager::CreateScriptInstance() {
  if (!s_Cameras.scriptInstance) s_Cameras.scriptInstance = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
  RefreshViewCameras();
}

CInstance* CCameraManager::GetScriptInstance() { return s_Cameras.scriptInstance; }

int32_t CCameraManager::CreateCameraFromView(const uint8_t* record) {
  if (!record) return -1;
  // Fourteen 32-bit words, so the record must hold at least 56 bytes. Words 0 and 5 to 8 are not
  // used here.
  int32_t w[14];
  memcpy(w, record, sizeof w);
  CCamera* c = CreateCamera();
  c->m_ViewX = float(w[1]), c->m_ViewY = float(w[2]), c->m_ViewWidth = float(w[3]), c->m_ViewHeight = float(w[4]);
  c->m_SpeedX = float(w[11]), c->m_SpeedY = float(w[12]);
  c->m_BorderX = float(w[9]), c->m_BorderY = float(w[10]);
  c->m_Angle = 0;
  c->m_Target = w[13];
  c->BuildOrthoView(c->m_ViewX + c->m_ViewWidth / 2, c->m_ViewY + c->m_ViewHeight / 2);
  return c->GetId();
}

int32_t CCameraManager::CloneCamera(int32_t id) {
  const CCamera* source = GetCamera(id);
  if (!source) return -1;
  // This may resize the table, but the table holds pointers, so source stays valid.
  CCamera* c = CreateCamera();
  c->m_ViewX = source->m_ViewX, c->m_ViewY = source->m_ViewY;
  c->m_ViewWidth = source->m_ViewWidth, c->m_ViewHeight = source->m_ViewHeight;
  c->m_SpeedX = source->m_SpeedX, c->m_SpeedY = source->m_SpeedY;
  c->m_BorderX = source->m_BorderX, c->m_BorderY = source->m_BorderY;
  c->m_Angle = source->m_Angle;
  c->m_Target = source->m_Target;
  // The setters, unlike a plain copy, give the clone its own holder for object scripts.
  c->SetBeginScript(&source->m_BeginScript);
  c->SetEndScript(&source->m_EndScript);
  c->SetUpdateScript(&source->m_UpdateScript);
  c->SetViewMat(source->m_View);
  c->SetProjMat(source->m_Proj);
  // Ties the clone to the room: EndRoom destroys it unless the source's m_Keep, copied below, has
  // bit 0 set.
  c->m_RoomView = 1;
  c->m_Keep = source->m_Keep;
  return c->GetId();
}

void CCameraManager::AddCameraWithId(CCamera* camera, int32_t id) {
  ManagerState& m = s_Cameras;
  if (!camera) return;
  if (id == -1) {
    PlaceCamera(camera);
    return;
  }
  if (id < 0) return;
  // Doubles when that is enough, otherwise leaves room past the id: from 4 slots, id 6 gives 8 and
  // id 20 gives 36.
  if (id >= Capacity()) m.table.resize(size_t(id < 2 * Capacity() ? 2 * Capacity() : id + 16), nullptr);
  if (id >= Capacity()) return;
  // A camera already in the slot is destroyed, and the table takes ownership of the new one.
  if (m.table[size_t(id)]) DestroyCamera(m.table[size_t(id)]->GetId());
  m.table[size_t(id)] = camera;
  camera->m_Id = id;
}

// Cameras in lower slots are from now on kept across EndRoom. A last-found value of -1 acts as a
// start at 0.
void CCameraManager::SetSearchStartToLastFound() { s_Cameras.searchStart = s_Cameras.lastFound; }

int32_t CCameraManager::GetCapacity() { return Capacity(); }
int32_t CCameraManager::GetSearchStart() { return s_Cameras.searchStart; }
int32_t CCameraManager::GetLastFound() { return s_Cameras.lastFound; }
CCamera* CCameraManager::GetViewSlot(int32_t slot) {
  return slot >= 0 && slot < kViewSlots ? s_Cameras.viewSlots[slot] : nullptr;
}

CCamera* CCameraManager::GetDefaultCamera() {
  // Every camera the manager holds has an id of 0 or more: without a default id, no look-up.
  if (s_Cameras.defaultId != -1)
    if (CCamera* c = GetCamera(s_Cameras.defaultId)) return c;
  return GetFallbackCamera();
}

int32_t CCameraManager::GetDefaultCameraId() { return s_Cameras.defaultId; }
void CCameraManager::SetDefaultCameraId(int32_t id) { s_Cameras.defaultId = id; }

void CCameraManager::Reset() {
  Clear();
  // With a single empty slot and the search start at 0, the default camera created below gets id
  // 0. It must exist before SetActiveCamera looks it up.
  s_Cameras.table.assign(1, nullptr);
  s_Cameras.searchStart = 0;
  Room_ClearCameraCache();
  Room_CreateDefaultCamera();
  SetActiveCamera(s_Cameras.defaultId);
}

// ---- Rotated bounds ----

void GetRotatedRectBounds(float left, float top, float right, float bottom, float px, float py, float angle,
                          float out[4]) {
  // An angle this small returns the edges as given, without sorting them.
  if (std::fabs(angle) <= 1e-5f) {
    out[0] = left, out[1] = top, out[2] = right, out[3] = bottom;
    return;
  }
  const double radians = double(angle) * 3.1415927410125732 / 180.0;
  const float c = float(std::cos(radians)), s = float(std::sin(radians));
  const float xs[4] = {left, right, right, left}, ys[4] = {top, top, bottom, bottom};
  // Turns the four corners about (px, py) and keeps the extremes; the first corner seeds all four
  // values. The rectangle 0, 0, 4, 2 turned by 90 about the origin gives about -2, 0, 0, 4.
  for (int k = 0; k < 4; ++k) {
    const float x = c * (xs[k] - px) - s * (ys[k] - py) + px;
    const float y = s * (xs[k] - px) + c * (ys[k] - py) + py;
    if (k == 0 || x < out[0]) out[0] = x;
    if (k == 0 || y < out[1]) out[1] = y;
    if (k == 0 || x > out[2]) out[2] = x;
    if (k == 0 || y > out[3]) out[3] = y;
  }
}

// ---- The camera cache of room drawing ----

int64_t g_CameraCacheFrame = 0;

namespace {

constexpr int32_t kCacheSlots = 16;
// A camera outside the manager's table, with the frame of its last use; a negative stamp marks the
// slot as empty.
struct CacheSlot {
  CCamera camera;
  int64_t stamp = -1;
};
CacheSlot* CacheSlots() {
  static CacheSlot* slots = new CacheSlot[kCacheSlots];  // lives for the run
  return slots;
}

// Uses the VM's own comparison tolerance, so rectangles that scripts regard as equal share a slot.
bool Near(float a, float b) { return std::fabs(double(a) - double(b)) <= g_VMCompareEpsilon; }

// Leaves the stamps alone, so asking for a slot number does not count as a use.
int32_t FindSlot(float x, float y, float w, float h, float angle) {
  CacheSlot* slots = CacheSlots();
  for (int32_t k = 0; k < kCacheSlots; ++k) {
    const CCamera& c = slots[k].camera;
    if (slots[k].stamp < 0) continue;
    if (Near(c.m_ViewHeight, h) && Near(c.m_ViewWidth, w) && Near(c.m_ViewX, x) && Near(c.m_ViewY, y) &&
        Near(c.m_Angle, angle))
      return k;
  }
  return -1;
}

}  // namespace

CCamera* Room_FindCachedCamera(float x, float y, float w, float h, float angle) {
  const int32_t k = FindSlot(x, y, w, h, angle);
  if (k < 0) return nullptr;
  // Renewing the stamp on a hit makes the cache drop the slot unused for longest. The returned
  // pointer's contents change once the slot is reused.
  CacheSlots()[k].stamp = g_CameraCacheFrame;
  return &CacheSlots()[k].camera;
}

int32_t Room_CachedCameraSlot(float x, float y, float w, float h, float angle) { return FindSlot(x, y, w, h, angle); }

void Room_CacheCamera(const CCamera* camera) {
  CacheSlot* slots = CacheSlots();
  int32_t chosen = -1;
  // An empty slot is taken first. In a full cache the oldest stamp loses, and among equal stamps
  // the lowest slot.
  for (int32_t k = 0; k < kCacheSlots && chosen < 0; ++k)
    if (slots[k].stamp < 0) chosen = k;
  if (chosen < 0) {
    chosen = 0;
    for (int32_t k = 1; k < kCacheSlots; ++k)
      if (slots[k].stamp < slots[chosen].stamp) chosen = k;
  }
  slots[chosen].stamp = g_CameraCacheFrame;
  CCamera& c = slots[chosen].camera;
  c.CopyViewState(camera);
  // CopyViewState leaves out these two. The matrices fit the rectangle, so the cached camera is
  // not stale.
  c.m_Is2D = camera->m_Is2D;
  c.m_ViewDirty = 0;
}

void Room_ClearCameraCache() {
  // Emptying the stamps is enough, as FindSlot passes over such slots whatever their cameras hold.
  for (int32_t k = 0; k < kCacheSlots; ++k) CacheSlots()[k].stamp = -1;
}

void Room_SetCameraView(CCamera* camera, float x, float y, float w, float h, float angle) {
  if (!camera) return;
  // Just orthographic views go through the cache: its key is the rectangle and angle, which says
  // nothing about the kind of projection.
  if (camera->GetProjMat().m[11] == 0.0f) {
    if (const CCamera* cached = Room_FindCachedCamera(x, y, w, h, angle)) {
      camera->CopyViewState(cached);
      camera->m_Is2D = cached->m_Is2D;
      camera->m_ViewDirty = 0;
      camera->ApplyMatrices();
      return;
    }
    camera->SetViewRect(x, y, w, h, angle);
    // Must run before the caching, because it rebuilds the matrices that the cache then copies.
    camera->ApplyMatrices();
    Room_CacheCamera(camera);
    return;
  }
  camera->m_ViewX = x, camera->m_ViewY = y, camera->m_ViewWidth = w, camera->m_ViewHeight = h;
  camera->m_Angle = angle;
  camera->BuildPerspectiveView(x + w / 2, y + h / 2);
  camera->ApplyMatrices();
}

CCamera* Room_SetViewRect(float x, float y, float w, float h, float angle) {
  // The raw pointer, so the caller learns that no camera was active instead of getting the default
  // one.
  CCamera* previous = CCameraManager::GetActiveCameraRaw();
  CCamera* camera = CCameraManager::GetDefaultCamera();
  Room_SetCameraView(camera, x, y, w, h, angle);
  CCameraManager::SetActiveCamera(camera->GetId());
  return previous;
}

void Room_CreateDefaultCamera() { CCameraManager::SetDefaultCameraId(CCameraManager::CreateCamera()->GetId()); }

void CCamera_SetupView(CCamera* camera, float x, float y, float w, float h, float angle) {
  Room_SetCameraView(camera, x, y, w, h, angle);
}

void Room_SetupSurfaceView(float x, float y, float w, float h, float angle) { Room_SetViewRect(x, y, w, h, angle); }
