// Drawing a room: the application surface, the draw events of instances in their fixed order,
// every visible view layer by layer (or the whole room when views are off), the GUI pass and
// the cursor. Draw events are event type 8: 0 Draw, 64 Draw GUI, 72 Draw Begin, 73 Draw End,
// 74 Draw GUI Begin, 75 Draw GUI End, 76 Pre-Draw, 77 Post-Draw. A pass mask picks the layers
// whose kind has a bit in common with it: 3 for the passes of each view, 4 for the GUI pass.
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"
#include "graphics/Matrices.h"

struct RValue;
class CLayer;
class CLayerBackgroundElement;
class CLayerInstanceElement;
class CLayerSpriteElement;

constexpr int32_t DRAW_EVENT_DRAW = 0, DRAW_EVENT_GUI = 64, DRAW_EVENT_BEGIN = 72, DRAW_EVENT_END = 73,
                  DRAW_EVENT_GUI_BEGIN = 74, DRAW_EVENT_GUI_END = 75, DRAW_EVENT_PRE = 76, DRAW_EVENT_POST = 77;
constexpr int32_t DRAW_MASK_VIEWS = 3, DRAW_MASK_GUI = 4;

// The port size the window's back buffer needs: with views on, the largest visible port right
// and bottom edges (at least 8 x 8); with views off, the room size; capped at the display.
void Room_ComputePortSize(int32_t* width, int32_t* height);
// Asks the renderer for that size when it differs from the current one.
void Room_UpdatePortSize();
void Room_Draw();
void Room_DrawView(const ViewBounds& bounds, float viewWidth, float viewHeight);
void Room_DrawLayers(const ViewBounds& bounds, int32_t mask);
void Room_PerformLayerEvent(const ViewBounds& bounds, int32_t type, int32_t number, int32_t mask);
// Pre-Draw: the same walk, clearing the target with the window colour before the first instance
// that runs the event when clearFirst; whether any instance ran it.
bool Room_PerformPreDraw(const ViewBounds& bounds, int32_t type, int32_t number, bool clearFirst);
void Room_ApplyViews();

// Calls "layer_begin" or "layer_end" on the host of the layer's effect, with the layer id as the
// one argument, the layer-script context set to the layer and event meanwhile.
void Layer_CallHostMethod(CLayer* layer, const char* method, int32_t type, int32_t number);
void Layer_RunScript(int32_t layerId, const RValue* script, int32_t type, int32_t number);

void Room_DrawBackgroundElement(const ViewBounds& bounds, CLayer* layer, CLayerBackgroundElement* element);
// True when the instance is deactivated.
bool Room_DrawInstanceElement(CLayerInstanceElement* element);
void Room_DrawSpriteElement(const ViewBounds& bounds, CLayer* layer, CLayerSpriteElement* element);
// Draws the application surface over the rectangle, fitted and centred at its own aspect ratio
// with keepAspect; with resetStates as a plain copy (no blending, depth, culling, fog, alpha
// test, stencil or game shader), the game's states coming back afterwards.
void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates);
// Shrinks the rectangle to the largest one of the source's aspect ratio centred in it (whole
// pixels, rounded as the window's letterbox is).
void Room_FitAspect(float sourceWidth, float sourceHeight, float* x, float* y, float* width, float* height);

// The GUI transform: scales and offsets from the requested GUI size onto the application
// surface's rectangle in the window (or the maximise settings); view and inverse may be null.
void GUI_ComputeTransform(Matrix* view, Matrix* inverse, float* sx, float* sy, float* ox, float* oy);
ViewBounds GUI_GetVisibleBounds(Matrix* view, Matrix* projection);
// A window position (pixels from the top-left) in GUI coordinates: the inverse of the GUI view.
void GUI_WindowToGUI(float x, float y, float* outX, float* outY);
void Room_SetupGUI();

// The drawing state scripts and other units read.
extern float g_ViewScaleX, g_ViewScaleY;
extern ViewBounds g_CurrentViewBounds;
extern bool g_DrawingGUI;
