// The camera manager as rooms and surfaces use it. A view's camera comes from the view record at
// room start and goes at room end; until cameras are built views have none (-1). Meanwhile a
// default camera always exists and is active: its view set-up is the renderer's 2D view, and it
// keeps the matrices it applies, so that surface targets can save and restore them. Cameras made
// with Create are for whoever needs one more (drawn views, tests).
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"

class CCamera {
 public:
  int32_t GetId() const { return m_id; }
  float GetViewX() const { return m_x; }
  float GetViewY() const { return m_y; }
  float GetViewWidth() const { return m_w; }
  float GetViewHeight() const { return m_h; }
  float GetViewAngle() const { return m_angle; }
  const Matrix& GetViewMat() const { return m_view; }
  const Matrix& GetProjMat() const { return m_proj; }
  const Matrix& GetViewProjMat() const { return m_viewProj; }
  const Matrix& GetInvViewProjMat() const { return m_invViewProj; }
  bool IsViewDirty() const { return m_dirty; }
  bool IsPlain2D() const { return m_plain2D; }

  void SetViewRect(float x, float y, float w, float h, float angle);
  // The rectangle with the orthographic view and projection of the renderer's 2D view.
  void Setup2D(float x, float y, float w, float h, float angle);
  // Rectangle and matrices at once, as they are in force elsewhere.
  void SetState(float x, float y, float w, float h, float angle, const Matrix& view, const Matrix& projection);
  void SetViewMat(const Matrix& m);
  void SetProjMat(const Matrix& m);
  // Rebuilds the view matrix from the rectangle when it is dirty and installs view and
  // projection in the renderer.
  void ApplyMatrices();
  // Rebuilds the view matrix from the rectangle when it is dirty.
  void RebuildIfDirty();

 private:
  friend class CCameraManager;
  void Recompute();
  int32_t m_id = -1;
  float m_x = 0, m_y = 0, m_w = 1, m_h = 1, m_angle = 0;
  Matrix m_view{}, m_proj{}, m_viewProj{}, m_invViewProj{};
  bool m_dirty = false;
  bool m_plain2D = true;
};

class CCameraManager {
 public:
  // The camera of a view record (14 words); its id, or -1.
  static int32_t CreateCameraFromView(const uint8_t* viewRecord);
  static int32_t CloneCamera(int32_t id);
  static void EndRoom(int32_t cameraId, bool keep);
  static void CreateScriptInstance();

  static CCamera* GetActiveCamera();
  static CCamera* GetCamera(int32_t id);
  static void SetActiveCamera(int32_t id);
  // The default camera, made on first use and re-made when missing.
  static CCamera* GetDefaultCamera();
  static int32_t Create();
  // Forgets the camera; surface targets that saved it stop restoring it.
  static void Destroy(int32_t id);
  // Every camera gone; the default one comes back on its next use.
  static void Reset();
};

// Sets up the default camera (made when missing) with the view and makes it the active camera.
void CCamera_SetupView(CCamera* camera, float x, float y, float w, float h, float angle);
void Room_SetupSurfaceView(float x, float y, float w, float h, float angle);
// The GUI pass of room drawing: never running until room drawing exists.
bool Room_InGUIPass();
void Room_SetupGUIView();
