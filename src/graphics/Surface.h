// Surfaces: off-screen render targets a game draws into and then draws, saves or reads back. A
// surface is a colour texture and (while surface depth buffers are on) a depth texture, both
// slots of the texture table. This unit keeps the table of surfaces, the current targets (four
// colour stages and one depth target) and the stack that surface_set_target pushes and
// surface_reset_target pops, with the viewport, view and camera matrices each push saves.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/math/Matrix.h"

class TBitmap;
struct GPUTexture;

struct SurfaceRecord {
  int32_t id;
  int32_t colourTexture;  // texture-table slot, -1 once freed
  int32_t depthTexture;   // -1 for none
  int32_t width, height;
};

constexpr int32_t kSurfaceFormatDefault = 6;
constexpr int32_t kNoApplicationSurface = int32_t(0xFEEEDEAD);
constexpr int32_t kSurfaceStackSize = 17;

struct SurfaceTargetEntry {
  int32_t viewportX, viewportY, viewportW, viewportH;
  float viewX, viewY, viewW, viewH, viewAngle;
  int32_t cameraId;  // -1 none was active, -2 destroyed since the push
  uint8_t spriteCullingOff;
  int32_t colour[4];
  int32_t depth;
};

// The application surface beside its id (g_ApplicationSurfaceId): its stored size and a resize
// that waits for the next room drawing.
struct ApplicationSurfaceSize {
  int32_t width = -1, height = -1;
  int32_t requestedWidth = -1, requestedHeight = -1;
  bool resizePending = false;
};
extern ApplicationSurfaceSize g_AppSurfaceSize;
// Every surface made while set gets a depth texture (surface_depth_disable clears it).
extern bool g_SurfaceDepthBuffers;

const char* GR_Surface_FormatName(int32_t format);
bool GR_Surface_IsFormatValid(int32_t format);

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format);
bool GR_Surface_Exists(int32_t id);
SurfaceRecord* GR_Surface_Get(int32_t id);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);
int32_t GR_Surface_GetDepthTexture(int32_t id);
bool GR_Surface_HasDepth(int32_t id);
int32_t GR_Surface_GetFormat(int32_t id);
// The colour texture's GPU texture, or null.
GPUTexture* GR_Surface_GetGPUTexture(int32_t id);
bool GR_Surface_FreeTextures(int32_t id);
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
bool GR_Surface_InUse(int32_t id);
int32_t GR_Surface_Count();
// The ids of every surface, lowest first (the debugger lists them).
std::vector<int32_t> GR_Surface_Ids();

bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId);
bool GR_Surface_ResetTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetDepth();
int32_t GR_Surface_GetTargetExt(int32_t stage);
int32_t GR_Surface_StackDepth();
void GR_Surface_ForgetCamera(int32_t cameraId);
// The display reset: stack entries that saved the surface as a target no longer name it.
void GR_Surface_ForgetTarget(int32_t id);
const SurfaceTargetEntry* GR_Surface_StackEntry(int32_t index);

void GR_Surface_DrawSimple(int32_t id, float x, float y);
void GR_Surface_Draw(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale, float angle, float alpha);
void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha);
bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float alpha);
void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha);
void GR_Surface_DrawTiled(int32_t id, bool horizontal, bool vertical, uint32_t colour, float x, float y, float xScale,
                          float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

// A new 32-bit bitmap of the rectangle (rows from the top); what lies outside the surface is
// transparent black. Null when graphics are not ready or the surface cannot be read.
TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);

// White space as line breaking sees it (the terminating 0 included).
bool GR_Text_IsSpace(uint32_t c);

// Installs the surface table as the buffers', the clear's and the variables' view of surfaces,
// the window's mouse conversions, and the circle table at its start precision.
void GR_Surface_Install();
