// What the engine knows of its window: the window and backing sizes (the host's), where the
// application surface lands in it (letterboxed when the aspect ratio is kept), the views drawn
// this frame with their ports, and the conversions between window positions and room positions
// through those views (the mouse and touch positions of each device). Also the window's stored
// settings that the window_* built-ins write and read.
#pragma once
#include <cstdint>

struct RValue;

struct DrawnViewSlot {
  uint8_t used;
  float viewX, viewY, viewW, viewH;
  float portX, portY, portW, portH;
  float angle;
  int32_t targetSurface;  // -1: the application surface
  int32_t cameraId;
};
constexpr int32_t kDrawnViewSlots = 32;

struct GraphicsWindowState {
  uint8_t appSurfaceInForce = 1;  // the requested flag (g_AppSurface.enabled) as this frame uses it
  uint8_t windowChanged = 0;
  float portScaleX = 1.0f, portScaleY = 1.0f;
  int32_t cursor = 0;
  int32_t minWidth = 0, maxWidth = 0, minHeight = 0, maxHeight = 0;
  char* caption = nullptr;  // memory-manager copy of the last caption
  uint8_t visible = 1;
  DrawnViewSlot slots[kDrawnViewSlots] = {};
  int32_t slotCount = 0;
};
extern GraphicsWindowState g_GraphicsWindow;
// The stored window colour (0xFFBBGGRR).
extern uint32_t g_WindowColour;

void GR_Window_Init();
void GR_Window_AddView(int32_t slot, int32_t targetSurface, int32_t cameraId, float portX, float portY, float portW,
                       float portH, float viewX, float viewY, float viewW, float viewH, float angle);
void GR_Window_RemoveView(int32_t slot);

// Left, top, right, bottom of the window covered by the application surface.
void GR_Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
void GR_Window_GetAppSurfaceRect(float out[4]);
bool GR_Window_ViewToRoom(int32_t slot, int32_t windowX, int32_t windowY, int32_t* outX, int32_t* outY,
                          bool throughCamera);
void GR_Window_RoomToView(int32_t slot, int32_t* outX, int32_t* outY, float roomX, float roomY);
int32_t GR_Window_FindViewAt(int32_t windowX, int32_t windowY);
void GR_Window_ScreenToRoom(int32_t windowX, int32_t windowY, int32_t* outX, int32_t* outY, bool throughCamera);
int32_t GR_Window_GetMouseX(int32_t device);
int32_t GR_Window_GetMouseY(int32_t device);

inline uint32_t GR_Window_GetColour() { return g_WindowColour & 0xFFFFFF; }
void GR_Window_SetColour(uint32_t colour);
inline void GR_Window_SetCursor(int32_t cursor) { g_GraphicsWindow.cursor = cursor; }

// Installs the mouse conversions as the variables' view of input.
void GR_Window_Install();
