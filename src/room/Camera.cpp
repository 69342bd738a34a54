#include "room/Camera.h"

#include <memory>
#include <vector>

#include "graphics/Matrices.h"
#include "graphics/Surface.h"

namespace {

std::vector<std::unique_ptr<CCamera>> s_cameras;
int32_t s_active = -1;
int32_t s_default = -1;

}  // namespace

void CCamera::Recompute() {
  Matrix_Multiply(&m_viewProj, &m_view, &m_proj);
  m_invViewProj = m_viewProj;
  Matrix_Invert(&m_invViewProj);
  // Orthographic (no perspective term) without rotation.
  m_plain2D = m_proj.m[11] == 0.0f && m_angle == 0.0f;
}

void CCamera::SetViewRect(float x, float y, float w, float h, float angle) {
  m_x = x, m_y = y, m_w = w, m_h = h, m_angle = angle;
  m_dirty = true;
}

void CCamera::Setup2D(float x, float y, float w, float h, float angle) {
  m_x = x, m_y = y, m_w = w, m_h = h, m_angle = angle;
  GR_D3D_BuildView2D(x, y, w, h, angle, &m_view, &m_proj);
  m_dirty = false;
  Recompute();
}

void CCamera::SetState(float x, float y, float w, float h, float angle, const Matrix& view, const Matrix& projection) {
  m_x = x, m_y = y, m_w = w, m_h = h, m_angle = angle;
  m_view = view;
  m_proj = projection;
  m_dirty = false;
  Recompute();
}

void CCamera::SetViewMat(const Matrix& m) {
  m_view = m;
  Recompute();
}

void CCamera::SetProjMat(const Matrix& m) {
  m_proj = m;
  Recompute();
}

void CCamera::RebuildIfDirty() {
  if (!m_dirty) return;
  Matrix view, projection;
  GR_D3D_BuildView2D(m_x, m_y, m_w, m_h, m_angle, &view, &projection);
  m_view = view;
  m_dirty = false;
  Recompute();
}

void CCamera::ApplyMatrices() {
  RebuildIfDirty();
  GR_D3D_SetMatrices(nullptr, &m_view, &m_proj);
}

int32_t CCameraManager::CreateCameraFromView(const uint8_t*) { return -1; }
int32_t CCameraManager::CloneCamera(int32_t) { return -1; }
void CCameraManager::EndRoom(int32_t, bool) {}
void CCameraManager::CreateScriptInstance() {}

CCamera* CCameraManager::GetCamera(int32_t id) {
  return id >= 0 && id < int32_t(s_cameras.size()) ? s_cameras[size_t(id)].get() : nullptr;
}

CCamera* CCameraManager::GetDefaultCamera() {
  if (!GetCamera(s_default)) s_default = Create();
  return GetCamera(s_default);
}

CCamera* CCameraManager::GetActiveCamera() {
  if (CCamera* c = GetCamera(s_active)) return c;
  // The default camera stands in for the room's cameras: one is always active.
  CCamera* c = GetDefaultCamera();
  s_active = c->GetId();
  return c;
}

void CCameraManager::SetActiveCamera(int32_t id) { s_active = id; }

int32_t CCameraManager::Create() {
  auto c = std::make_unique<CCamera>();
  c->m_id = int32_t(s_cameras.size());
  Matrix_Identity(&c->m_view);
  Matrix_Identity(&c->m_proj);
  c->Recompute();
  s_cameras.push_back(std::move(c));
  return s_cameras.back()->m_id;
}

void CCameraManager::Destroy(int32_t id) {
  if (!GetCamera(id)) return;
  s_cameras[size_t(id)].reset();
  GR_Surface_ForgetCamera(id);
}

void CCameraManager::Reset() {
  s_cameras.clear();
  s_active = s_default = -1;
}

void CCamera_SetupView(CCamera* camera, float x, float y, float w, float h, float angle) {
  if (!camera) return;
  if (camera->GetProjMat().m[11] != 0.0f) {
    // A perspective camera keeps its projection and only takes the rectangle.
    camera->SetViewRect(x, y, w, h, angle);
    camera->ApplyMatrices();
    return;
  }
  camera->Setup2D(x, y, w, h, angle);
  GR_D3D_SetView2D(x, y, w, h, angle);
}

void Room_SetupSurfaceView(float x, float y, float w, float h, float angle) {
  CCamera* camera = CCameraManager::GetDefaultCamera();
  CCameraManager::SetActiveCamera(camera->GetId());
  CCamera_SetupView(camera, x, y, w, h, angle);
}

bool Room_InGUIPass() { return false; }
void Room_SetupGUIView() {}
