// The GUI layer's size settings (display_set_gui_size and its family), the window-to-GUI
// transform and the graphics driver's facts for os_get_info.
#pragma once
#include <cstdint>

constexpr float kGuiOffsetUnset = 2147483648.0f;

struct GuiSizeState {
  int32_t width = -1, height = -1;  // -1: follow the window or the application surface
  bool maximise = false;
  float offsetX = kGuiOffsetUnset, offsetY = kGuiOffsetUnset;
  float scaleX = 1.0f, scaleY = 1.0f;
  bool active = false;  // GUI_UpdateVisibleBounds runs after a change while set
};
extern GuiSizeState g_GuiSize;

// Recomputes the GUI's visible rectangle, installs the GUI view matrix and makes the rectangle
// the current view bounds (room drawing).
void GUI_UpdateVisibleBounds();
// A window position (pixels from the top-left) in GUI coordinates, through the GUI transform
// of the current GUI size, application-surface rectangle and window size.
void WindowToGUI(float x, float y, float* outX, float* outY);

// Adds the driver's entries to the ds_map: "GL_VERSION", "GL_VENDOR", "GL_RENDERER",
// "GL_EXTENSIONS", "GL_SHADING_LANGUAGE_VERSION" and "GL_MAX_TEXTURE_SIZE".
void GR_AddGraphicsInfo(int32_t mapIndex);

// The application surface switches (application_surface_enable and its family).
struct AppSurfaceState {
  bool enabled = true;
  bool autoDraw = true;
  int32_t previousWidth = -1, previousHeight = -1;
};
extern AppSurfaceState g_AppSurface;
// Where the application surface is drawn in the window: x1, y1, x2, y2 (graphics/Window.cpp).
void GR_Window_GetAppSurfaceRect(float out[4]);
