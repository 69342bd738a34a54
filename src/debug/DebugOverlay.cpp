#include "debug/DebugOverlay.h"

uint32_t g_DebugOverlayFlags = 0;

#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "io/IO_Main.h"
#include "runner/HostState.h"
#include "runner/Run_Update.h"
#include "debug/overlay/DebugOverlayWindows.h"
#include "debug/overlay/ImGui_KV.h"
#include "vm/Variable_Services.h"

#include <imgui.h>

uint32_t g_OverlayFrameBatchesStart = 0;
uint32_t g_OverlayFrameTextureSwapsStart = 0;

namespace {

Matrix g_SavedView, g_SavedProjection, g_SavedWorld;

// The frame's bars, filled in order, and the stack of those still open.
DebugTimer g_Timers[kDebugTimerCapacity];
int32_t g_TimersUsed = 0;
DebugTimer* g_TimerStack[kDebugTimerCapacity];
int32_t g_TimerTop = 0;
bool g_FrameBegun = false;
bool g_HooksInstalled = false;
bool g_InImGuiFrame = false;
bool g_WindowsMade = false;
int64_t g_FrameStart = 0;

}  // namespace

void DebugOverlay_BeginFrame() {
  g_TimerTop = 0;
  g_FrameBegun = true;
  g_FrameStart = Time_GetMicroseconds();
  g_TimersUsed = 0;
  g_OverlayFrameBatchesStart = g_Batch.batchesDrawn;
  g_OverlayFrameTextureSwapsStart = g_TextureSwaps;
  // From the first frame on every console line reaches the log window and typed characters reach
  // ImGui's text input (which takes them only once the overlay has opened).
  if (!g_HooksInstalled) {
    g_HooksInstalled = true;
    g_pConsoleOutputCallback.store(DebugOverlay_LogAppend, std::memory_order_release);
    g_pfnIOCharacterTyped = ImGui_ImplKV_AddInputCharacter;
  }
  // The ImGui side is made on the first frame that finds the overlay open, so a game that never
  // opens it pays nothing for it.
  if (!g_WindowsMade && (DebugOverlay_OpenMask() & kOverlayOpenBit)) {
    g_WindowsMade = true;
    ImGui_ImplKV_Init();
    DebugOverlay_CreateWindows();
  }
  if (ImGui_ImplKV_IsInitialised() && !g_InImGuiFrame) {
    DebugOverlay_ProcessFontRequests();
    ImGui_ImplKV_NewFrame();
    if (!ImGui_ImplKVGfx_HasFontsTexture()) ImGui_ImplKVGfx_CreateFontsTexture();
    ImGui::NewFrame();
    g_InImGuiFrame = true;
  }
  DebugOverlay_PushTimer(0xFF000080, "Total");
}

void DebugOverlay_EndFrame() {
  if (!g_FrameBegun) DebugOverlay_BeginFrame();
  // "Total" is normally the only bar left open; a bar a caller never closed ends with the frame.
  const int64_t now = Time_GetMicroseconds();
  while (g_TimerTop > 0) g_TimerStack[--g_TimerTop]->end = now;
  if (ImGui_ImplKV_IsInitialised() && g_InImGuiFrame && (DebugOverlay_OpenMask() & kOverlayOpenBit) &&
      g_DrawEventsEnabled) {
    DebugOverlay_DrawWindows();
    ImGui::Render();
    ImGui_ImplKVGfx_RenderDrawData(ImGui::GetDrawData());
    g_InImGuiFrame = false;
    for (KVDebugWindow* w = DebugOverlay_Windows(); w; w = w->next) w->SyncMaskFromOpen();
  }
  const int64_t total = g_Timers[0].end - g_Timers[0].start;
  if (total > 0) g_MeasuredFrameRate = float(1000000.0 / double(total));
  g_FrameBegun = false;
}

void DebugOverlay_PushTimer(uint32_t colour, const char* label) {
  if (!g_FrameBegun) DebugOverlay_BeginFrame();
  if (g_TimersUsed >= kDebugTimerCapacity) return;
  DebugTimer* t = &g_Timers[g_TimersUsed++];
  t->start = Time_GetMicroseconds();
  t->end = t->start;
  t->colour = colour;
  t->label = label;
  g_TimerStack[g_TimerTop++] = t;
}

void DebugOverlay_PopTimer() {
  if (g_TimerTop == 0) return;
  g_TimerStack[--g_TimerTop]->end = Time_GetMicroseconds();
}

const DebugTimer* DebugOverlay_GetTimers(int32_t* count) {
  *count = g_TimersUsed;
  return g_Timers;
}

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
