// Cameras and the camera manager. A camera maps room coordinates to the render target for one
// view: view and projection matrices, their product and the three inverses, the 2D description
// they are built from (view rectangle and angle), the follow settings (target, speeds, borders)
// and three optional scripts (begin, end, update). The manager owns every camera; a camera's id
// is its slot in the table. Nine fixed slots answer the common lookups without a scan: slot 0 the
// default camera, slots 1..8 the cameras of the current room's views 0..7.
//
// Matrix orientation: projections are stored as texture targets (the application surface, where
// rooms draw) want them. The window's back buffer has its y axis the other way, so a camera
// installed while the back buffer is the target hands on its projection flipped in y.
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"

class CCamera;
class CInstance;

// Keeps the method objects stored as camera scripts alive: a permanent collector root while its
// camera lives, marking the camera's three script values.
class CCameraScriptHolder final : public CObjectBase {
 public:
  explicit CCameraScriptHolder(CCamera* camera);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  CCamera* m_pCamera;
};

class CCamera {
 public:
  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  // Matrices around the centre of the view rectangle: perspective when the projection has a
  // perspective term (element 11), orthographic otherwise.
  void RebuildView();
  void BuildOrthoView(float cx, float cy);
  void BuildPerspectiveView(float cx, float cy);
  // Rebuilds when dirty and installs the camera in the renderer.
  void ApplyMatrices();
  // The projection ApplyMatrices would install for the current render target.
  Matrix GetTargetProjMat() const;
  // Store one matrix and recompute the others (the dirty flag is left as it is).
  void SetViewMat(const Matrix& m);
  void SetProjMat(const Matrix& m);
  const Matrix& GetViewMat() const { return m_View; }
  const Matrix& GetProjMat() const { return m_Proj; }
  const Matrix& GetViewProjMat() const { return m_ViewProj; }
  const Matrix& GetInvViewProjMat() const { return m_InvViewProj; }
  const Matrix& GetInvViewMat() const { return m_InvView; }
  const Matrix& GetInvProjMat() const { return m_InvProj; }

  float GetViewX() const { return m_ViewX; }
  float GetViewY() const { return m_ViewY; }
  float GetViewWidth() const { return m_ViewWidth; }
  float GetViewHeight() const { return m_ViewHeight; }
  float GetViewAngle() const { return m_Angle; }
  void SetViewX(float v) { m_ViewX = v; }
  void SetViewY(float v) { m_ViewY = v; }
  void SetViewWidth(float v) { m_ViewWidth = v; }
  void SetViewHeight(float v) { m_ViewHeight = v; }
  void SetViewAngle(float v) { m_Angle = v; }
  float GetSpeedX() const { return m_SpeedX; }
  float GetSpeedY() const { return m_SpeedY; }
  float GetBorderX() const { return m_BorderX; }
  float GetBorderY() const { return m_BorderY; }
  void SetSpeed(float x, float y) { m_SpeedX = x, m_SpeedY = y; }
  void SetBorder(float x, float y) { m_BorderX = x, m_BorderY = y; }
  int32_t GetTarget() const { return m_Target; }
  void SetTarget(int32_t target) { m_Target = target; }

  int32_t GetId() const { return m_Id; }
  bool Is2D() const { return m_Is2D != 0; }
  bool IsPlain2D() const { return Is2D(); }
  bool IsViewDirty() const { return m_ViewDirty != 0; }
  void SetViewDirty() { m_ViewDirty = 1; }
  bool IsRoomView() const { return m_RoomView != 0; }
  uint8_t GetKeep() const { return m_Keep; }
  void SetKeep(bool keep) { m_Keep = keep ? 1 : 0; }

  // Script values: a script index, a method, or -1 for none. A value Script_ValidateRef refuses
  // raises its error and nothing is stored.
  void SetBeginScript(const RValue* value);
  void SetEndScript(const RValue* value);
  void SetUpdateScript(const RValue* value);
  const RValue& GetBeginScript() const { return m_BeginScript; }
  const RValue& GetEndScript() const { return m_EndScript; }
  const RValue& GetUpdateScript() const { return m_UpdateScript; }
  // Runs the script value; true when one was set (whatever it returned).
  bool RunScript(const RValue* value);
  void RunBeginScript() { RunScript(&m_BeginScript); }
  void RunEndScript() { RunScript(&m_EndScript); }
  // The per-frame update: the update script, or else following the target.
  void Update();
  // Matrices, view rectangle and angle of another camera.
  void CopyViewState(const CCamera* other);

  // ---- Helpers the renderer and surface targets use ----
  // The rectangle and angle, marked for a rebuild.
  void SetViewRect(float x, float y, float w, float h, float angle);
  // The renderer's own 2D view of the rectangle in the current target's orientation.
  void Setup2D(float x, float y, float w, float h, float angle);
  // Rectangle and matrices as they are in force elsewhere. Matrices the camera already holds,
  // bit for bit, keep their inverses and products.
  void SetState(float x, float y, float w, float h, float angle, const Matrix& view, const Matrix& projection);
  // The view and projection with the inverses and products computed from them, as one set.
  struct MatrixSet {
    Matrix proj, view, viewProj, invProj, invView, invViewProj;
    uint8_t computed;
    uint64_t epoch = 0;  // the camera's matrix epoch they were saved at; 0 for none
  };
  // A set already saved at the camera's epoch holds these very matrices and is left as it is.
  void SaveMatrices(MatrixSet* out) const;
  // The same as SetProjMat(set.proj) then SetViewMat(set.view), without computing again what
  // the set holds.
  void RestoreMatrices(const MatrixSet& set);
  void RebuildIfDirty() {
    if (m_ViewDirty) RebuildView();
  }
  // The six matrices or the computed flag were written from outside (the game-state reader).
  void MatricesWritten();
  uint64_t GetMatrixEpoch() const { return m_MatrixEpoch; }

 private:
  friend class CCameraManager;
  friend class CCameraScriptHolder;
  void StoreScript(RValue* slot, const RValue* value, const char* builtin);
  void RecomputeProducts();

 public:
  CCameraScriptHolder* m_pScriptHolder = nullptr;
  Matrix m_Proj, m_View, m_ViewProj, m_InvProj, m_InvView, m_InvViewProj;
  float m_ViewX = 0, m_ViewY = 0, m_ViewWidth = 0, m_ViewHeight = 0;
  float m_SpeedX = 0, m_SpeedY = 0, m_BorderX = 0, m_BorderY = 0;
  float m_Angle = 0;
  int32_t m_Target = -1;
  int32_t m_Id = -1;
  RValue m_BeginScript, m_EndScript, m_UpdateScript;
  uint8_t m_Is2D = 1;
  uint8_t m_ViewDirty = 0;
  uint8_t m_RoomView = 0;
  uint8_t m_Keep = 0;
  // Set once the inverses and products were computed from m_View and m_Proj (a fresh camera's
  // identities and a read state's matrices were not).
  uint8_t m_ProductsComputed = 0;
  // Names the six matrices and the computed flag as they are: every change takes a number never
  // used before, and a copy of another camera's or a saved set's takes theirs, so that equal
  // epochs mean equal matrices (whichever camera or set holds them).
  uint64_t m_MatrixEpoch;
};

// The 2D test: an orthographic projection without skew and a view without tilt.
bool Camera_Passes2DTest(const Matrix& view, const Matrix& projection);

// The one camera manager. Every operation on an id that names no camera does nothing and every
// lookup of one yields null.
class CCameraManager {
 public:
  static CCamera* CreateCamera();
  static CCamera* GetCamera(int32_t id);
  // The active camera, or, when none is active, the default camera (or the fallback camera when
  // the default id names none): whoever needs the window's view gets one.
  static CCamera* GetActiveCamera();
  // The active camera only (null when none).
  static CCamera* GetActiveCameraRaw();
  static void SetActiveCamera(int32_t id);
  static void DestroyCamera(int32_t id);
  static void Clear();
  // Room end: the script instance goes; room-view cameras above the search start that are not
  // kept go; the view slots empty.
  static void EndRoom();
  static void RefreshViewCameras();
  static CCamera* GetFallbackCamera();
  static void CreateScriptInstance();
  static CInstance* GetScriptInstance();
  // A camera from a room's view record (14 int32 words); its id, or -1 for a missing record.
  static int32_t CreateCameraFromView(const uint8_t* viewRecord);
  // A room-view copy of a camera; its id, or -1 when the id names no camera.
  static int32_t CloneCamera(int32_t id);
  static void AddCameraWithId(CCamera* camera, int32_t id);
  // The room loader's end: ids below the last camera made are never handed out again.
  static void SetSearchStartToLastFound();

  // Table facts (tests and the game-state record).
  static int32_t GetCapacity();
  static int32_t GetSearchStart();
  static int32_t GetLastFound();
  static CCamera* GetViewSlot(int32_t slot);  // 0..8

  // The default camera (Room_CreateDefaultCamera makes it), else the fallback camera.
  static CCamera* GetDefaultCamera();
  static int32_t GetDefaultCameraId();
  static void SetDefaultCameraId(int32_t id);

  // Shorthands: a new camera's id; destroying by id; every camera gone, a default camera made
  // again and active, the search start back at 0.
  static int32_t Create() { return CreateCamera()->GetId(); }
  static void Destroy(int32_t id) { DestroyCamera(id); }
  static void Reset();
};

// The axis-aligned bounds {min x, min y, max x, max y} of a rectangle rotated about a pivot.
void GetRotatedRectBounds(float left, float top, float right, float bottom, float px, float py, float angle,
                          float out[4]);

// ---- The camera side of room drawing ----
// Sets up a camera for a view rectangle (through the 16-entry cache of orthographic cameras)
// and installs it.
void Room_SetCameraView(CCamera* camera, float x, float y, float w, float h, float angle);
// The default camera set to the rectangle and made active; the previously active camera.
CCamera* Room_SetViewRect(float x, float y, float w, float h, float angle);
void Room_CreateDefaultCamera();
// The cache: the first used slot matching the rectangle within the epsilon (stamped with the
// frame), or null; storing takes a free slot or the oldest one.
CCamera* Room_FindCachedCamera(float x, float y, float w, float h, float angle);
void Room_CacheCamera(const CCamera* camera);
// The slot a cached rectangle sits in (tests), or -1.
int32_t Room_CachedCameraSlot(float x, float y, float w, float h, float angle);
void Room_ClearCameraCache();
// The frame number the cache stamps with (the room drawing advances it).
extern int64_t g_CameraCacheFrame;

// Older names the surface code uses.
void CCamera_SetupView(CCamera* camera, float x, float y, float w, float h, float angle);
void Room_SetupSurfaceView(float x, float y, float w, float h, float angle);
// True while the GUI pass of room drawing runs.
bool Room_InGUIPass();
void Room_SetupGUIView();

// Registers the camera_* and view_* built-ins.
void RegisterFunctions_Camera();
