/*
 * Converts positions between the window, the application surface and the room, using the view
 * slots recorded by GR_Window_AddView. A window position first loses the letterbox bars and is
 * scaled to the application surface, then is made relative to a view's port, and finally goes
 * through that view's camera into the room. Slots are searched from the highest down, so a higher
 * slot wins where ports overlap. When no view qualifies, the room is stretched over the whole
 * drawable area instead.
 */
#include "graphics/Window.h"

#include <cmath>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Support.h"
#include "graphics/Device.h"
#include "graphics/GuiState.h"
#include "graphics/Surface.h"
#include "room/Camera.h"
#include "runner/RunnerSeam.h"
#include "vm/Variable_Services.h"

GraphicsWindowState g_GraphicsWindow;
uint32_t g_WindowColour = 0xFFFFFFFFu;

namespace {

// In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int32_t RoundEven(float v) { return int32_t(std::nearbyint(v)); }

// The flag alone is not enough: once the surface is gone, every mapping here falls back to the
// window's size.
bool AppSurfaceInForce() { return g_GraphicsWindow.appSurfaceInForce && GR_Surface_Exists(g_ApplicationSurfaceId); }

// The size window positions are mapped onto: the application surface's, else the window's.
void MappedSize(float* w, float* h) {
  if (AppSurfaceInForce()) {
    *w = float(GR_Surface_GetWidth(g_ApplicationSurfaceId));
    *h = float(GR_Surface_GetHeight(g_ApplicationSurfaceId));
  } else {
    *w = float(g_Window.width);
    *h = float(g_Window.height);
  }
}

// The letterbox offsets: only when the aspect ratio is kept and the application surface is used.
void LetterboxOffsets(int32_t* ox, int32_t* oy) {
  *ox = *oy = 0;
  // Without bars both offsets stay 0, so callers can subtract them unconditionally.
  if (!g_KeepAspectRatio || !AppSurfaceInForce()) return;
  int32_t left, top, right, bottom;
  GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
  *ox = left;
  *oy = top;
}

// A window position on the application surface.
void WindowToPort(int32_t x, int32_t y, int32_t* px, int32_t* py) {
  int32_t ox, oy;
  LetterboxOffsets(&ox, &oy);
  float w, h;
  MappedSize(&w, &h);
  // The bars are taken off both sides. With a drawable width of 1000, bars of 100, a surface 400
  // wide and a port scale of 1, x = 500 becomes 400 / 800 * 400 = 200. An area of zero size gives
  // 0 rather than a division by zero.
  const float bw = float(g_Window.drawableWidth - 2 * ox), bh = float(g_Window.drawableHeight - 2 * oy);
  const GraphicsWindowState& s = g_GraphicsWindow;
  *px = bw != 0 ? int32_t(w / bw / s.portScaleX * float(x - ox)) : 0;
  *py = bh != 0 ? int32_t(h / bh / s.portScaleY * float(y - oy)) : 0;
}

// Slots beyond the room's views and empty view entries count as visible; only an existing view can
// hide its slot.
bool RoomViewVisible(const RoomState* room, int32_t slot) {
  if (slot >= ROOM_VIEW_COUNT || !room->views[slot]) return true;
  return room->views[slot]->visible != 0;
}

// A view drawn to a surface of its own is not on the screen at its port, so it takes no part in
// finding positions.
bool IsCandidate(const RoomState* room, int32_t slot) {
  const DrawnViewSlot& v = g_GraphicsWindow.slots[slot];
  return v.used && v.targetSurface == -1 && RoomViewVisible(room, slot);
}

// The right and bottom edges are outside, so two ports that share an edge never both claim a
// position on it.
bool PortContains(const DrawnViewSlot& v, int32_t px, int32_t py) {
  return v.portX <= float(px) && float(px) < v.portX + v.portW && v.portY <= float(py) && float(py) < v.portY + v.portH;
}

int32_t MouseOf(int32_t device, bool y) {
  if (device < 0 || device >= kInputDevices) return 0;
  const int32_t rx = g_IOInputState.rawX[device], ry = g_IOInputState.rawY[device];
  if (!g_RoomServices.current()) return y ? ry : rx;
  // The zeros matter: when the only candidate views have ports of zero size, the conversion
  // returns without writing its outputs.
  int32_t ox = 0, oy = 0;
  GR_Window_ScreenToRoom(rx, ry, &ox, &oy, true);
  return y ? oy : ox;
}

void WindowMouse(int32_t* x, int32_t* y) {
  *x = g_IOInputState.rawX[0];
  *y = g_IOInputState.rawY[0];
}

}  // namespace

void GR_Window_Install() {
  g_InputServices.mouseX = GR_Window_GetMouseX;
  g_InputServices.mouseY = GR_Window_GetMouseY;
  g_InputServices.windowMouse = WindowMouse;
}

void GR_Window_Init() {
  g_AppSurface.enabled = true;
  g_GraphicsWindow.appSurfaceInForce = 1;
  for (DrawnViewSlot& s : g_GraphicsWindow.slots) s = {};
  g_GraphicsWindow.slotCount = 0;
}

void GR_Window_AddView(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY, float portW,
                       float portH, float viewX, float viewY, float viewW, float viewH, float angle) {
  if (slot < 0 || slot >= kDrawnViewSlots) return;
  DrawnViewSlot& s = g_GraphicsWindow.slots[slot];
  // Refilling a used slot must not count it again; RemoveView likewise lowers the count only for a
  // used slot.
  if (!s.used) ++g_GraphicsWindow.slotCount;
  s = {1, viewX, viewY, viewW, viewH, portX, portY, portW, portH, angle, targetSurface, cameraId};
}

void GR_Window_RemoveView(int32_t slot) {
  if (slot < 0 || slot >= kDrawnViewSlots) return;
  DrawnViewSlot& s = g_GraphicsWindow.slots[slot];
  if (s.used) --g_GraphicsWindow.slotCount;
  // The other fields keep their old values, so readers have to test `used` before anything else.
  s.used = 0;
}

void GR_Window_SetColour(uint32_t colour) { g_WindowColour = colour | 0xFF000000u; }

void GR_Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  const int32_t W = g_Window.width, H = g_Window.height;
  *left = *top = 0;
  *right = W;
  *bottom = H;
  if (!g_KeepAspectRatio || !AppSurfaceInForce()) return;
  const float sw = float(GR_Surface_GetWidth(g_ApplicationSurfaceId));
  const float sh = float(GR_Surface_GetHeight(g_ApplicationSurfaceId));
  // The full window set above stands when the surface has no size to take a ratio from.
  if (sw <= 0 || sh <= 0) return;
  const float a = sw / sh;
  // Fitting to the width leaves height over: bars go above and below. A 640 x 320 surface in an
  // 800 x 600 window covers rows 100 to 500. Otherwise the bars go left and right: 320 x 240 in
  // 1280 x 720 covers columns 160 to 1120.
  if (float(W) / a < float(H)) {
    const float f = sh / sw * float(W);
    *top = RoundEven((float(H) - f) * 0.5f);
    *bottom = RoundEven(f + float(*top));
    *right = W;
  } else {
    *left = RoundEven((float(W) - a * float(H)) * 0.5f);
    *right = RoundEven(a * float(H) + float(*left));
    *bottom = H;
  }
}

void GR_Window_GetAppSurfaceRect(float out[4]) {
  int32_t l, t, r, b;
  GR_Window_GetAppSurfaceRect(&l, &t, &r, &b);
  out[0] = float(l), out[1] = float(t), out[2] = float(r), out[3] = float(b);
}

// On false the outputs are untouched. On true without a camera, or with throughCamera off, they
// hold the position relative to the port's corner, not a room position.
bool GR_Window_ViewToRoom(int32_t slot, int32_t windowX, int32_t windowY, int32_t* outX, int32_t* outY,
                          bool throughCamera) {
  if (slot < 0 || slot >= kDrawnViewSlots) return false;
  const DrawnViewSlot& v = g_GraphicsWindow.slots[slot];
  if (!v.used || v.portW == 0 || v.portH == 0) return false;
  int32_t px, py;
  WindowToPort(windowX, windowY, &px, &py);
  px -= int32_t(v.portX);
  py -= int32_t(v.portY);
  *outX = px;
  *outY = py;
  CCamera* camera = throughCamera ? CCameraManager::GetCamera(v.cameraId) : nullptr;
  if (!camera) return true;
  camera->RebuildIfDirty();
  // Port positions become -1..1 across the port: 80 in a port 320 wide gives -0.5. The inverse
  // matrix then takes them to the room at depth 0 without a divide by w, and the added 0.5 rounds
  // positive results to the nearest integer.
  const float u = float(px) / v.portW * 2.0f - 1.0f, w = float(py) / v.portH * 2.0f - 1.0f;
  const float* m = camera->GetInvViewProjMat().m;
  *outX = int32_t(m[12] + u * m[0] + w * m[4] + 0.5f);
  *outY = int32_t(m[13] + u * m[1] + w * m[5] + 0.5f);
  return true;
}

// The rounded room position is written first and is the answer for each early return. Otherwise
// the result is in port coordinates, with neither letterbox bars nor port scale applied.
void GR_Window_RoomToView(int32_t slot, int32_t* outX, int32_t* outY, float roomX, float roomY) {
  *outX = int32_t(std::lround(roomX));
  *outY = int32_t(std::lround(roomY));
  if (slot < 0 || slot >= kDrawnViewSlots) return;
  const DrawnViewSlot& v = g_GraphicsWindow.slots[slot];
  if (!v.used || v.viewW == 0 || v.viewH == 0) return;
  CCamera* camera = CCameraManager::GetCamera(v.cameraId);
  if (!camera) return;
  const float* m = camera->GetViewProjMat().m;
  const float x = roomX, y = roomY;
  // Unlike the inverse path, this one divides by w. A clip x of -0.5 in a port 320 wide lands 80
  // from the port's left edge.
  const float w = m[15] + x * m[3] + y * m[7];
  *outX = int32_t(((m[12] + x * m[0] + y * m[4]) / w * 0.5f + 0.5f) * v.portW + v.portX);
  *outY = int32_t(((m[13] + x * m[1] + y * m[5]) / w * 0.5f + 0.5f) * v.portH + v.portY);
}

int32_t GR_Window_FindViewAt(int32_t windowX, int32_t windowY) {
  const RoomState* room = g_RoomServices.current();
  if (!room) return -1;
  int32_t px, py;
  WindowToPort(windowX, windowY, &px, &py);
  for (int32_t slot = kDrawnViewSlots - 1; slot >= 0; --slot)
    if (IsCandidate(room, slot) && PortContains(g_GraphicsWindow.slots[slot], px, py)) return slot;
  return -1;
}

void GR_Window_ScreenToRoom(int32_t windowX, int32_t windowY, int32_t* outX, int32_t* outY, bool throughCamera) {
  const RoomState* room = g_RoomServices.current();
  bool anyCandidate = false;
  if (room) {
    int32_t px, py;
    WindowToPort(windowX, windowY, &px, &py);
    for (int32_t slot = kDrawnViewSlots - 1; slot >= 0; --slot) {
      if (!IsCandidate(room, slot)) continue;
      anyCandidate = true;
      const DrawnViewSlot& v = g_GraphicsWindow.slots[slot];
      // Converted before the port test on purpose: if no port contains the position, the outputs
      // keep the result of the last candidate converted, so a mouse outside the ports still gets a
      // room position.
      GR_Window_ViewToRoom(slot, windowX, windowY, outX, outY, throughCamera);
      if (PortContains(v, px, py)) return;
      // Below the bottom of view 0 (inside it horizontally) still counts as view 0.
      if (slot == 0 && float(py) >= v.portY + v.portH && v.portX <= float(px) && float(px) < v.portX + v.portW) return;
    }
  }
  if (anyCandidate) return;
  int32_t ox, oy;
  LetterboxOffsets(&ox, &oy);
  const float bw = float(g_Window.drawableWidth - 2 * ox), bh = float(g_Window.drawableHeight - 2 * oy);
  // With no candidate view the whole room spans the drawable area: a room 640 wide over 1280
  // halves x. Without a room the scale is 1 and only the bars are removed.
  const float kx = room && bw != 0 ? float(room->width) / bw : 1.0f;
  const float ky = room && bh != 0 ? float(room->height) / bh : 1.0f;
  *outX = int32_t(kx * float(windowX - ox));
  *outY = int32_t(ky * float(windowY - oy));
}

int32_t GR_Window_GetMouseX(int32_t device) { return MouseOf(device, false); }
int32_t GR_Window_GetMouseY(int32_t device) { return MouseOf(device, true); }
