#include "debug/DebugOverlay.h"

#include "graphics/Batch.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "runner/HostState.h"

namespace {

Matrix g_SavedView, g_SavedProjection, g_SavedWorld;

}  // namespace

void DebugOverlay_BeginScreenDraw() {
  GR_Batch_Flush();
  g_RenderStateManager.PushStates();
  g_SavedView = *GR_D3D_GetMatrixPtr(kMatrixView);
  g_SavedProjection = *GR_D3D_GetMatrixPtr(kMatrixProjection);
  g_SavedWorld = *GR_D3D_GetMatrixPtr(kMatrixWorld);
  const float w = float(g_DeviceSize[0].width), h = float(g_DeviceSize[0].height);
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrix(kMatrixWorld, &identity);
  GR_D3D_SetViewMatricesForRect(0, 0, w, h, 0);
}

void DebugOverlay_EndScreenDraw() {
  GR_Batch_Flush();
  GR_D3D_SetMatrices(&g_SavedWorld, &g_SavedView, &g_SavedProjection);
  g_RenderStateManager.PopStates(1);
}
