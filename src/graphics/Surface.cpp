/*
 * Makes, resizes, frees, draws and reads back off-screen surfaces, and switches drawing to them
 * and back. An id leads to a record in one table, the record to slots of the texture table, and a
 * slot to its GPU texture, so a lookup can stop at any of the three. Setting a target on stage 0
 * saves the viewport, view, camera and all targets on a stack before it binds the new one, and a
 * reset gives them back, so the two have to be paired. Queued draws are flushed before a target
 * changes or a surface's textures go.
 */
#include "graphics/Surface.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "foundation/formats/TBitmap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/Matrices.h"
#include "graphics/Primitive.h"
#include "graphics/RenderTarget.h"
#include "graphics/SurfacePixels.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/TextureLookup.h"
#include "graphics/Window.h"
#include "room/Camera.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

ApplicationSurfaceSize g_AppSurfaceSize;
bool g_SurfaceDepthBuffers = true;

namespace {

struct SurfaceTable {
  std::unordered_map<int32_t, SurfaceRecord> records;
  // Only moves forward, so the id of a freed surface is not handed out again at once: after 0, 1
  // and 2, with 1 freed, the next surface is 3.
  int32_t nextId = 0;
  // The record last looked up: a target switch and what follows it ask for the same one again.
  // Records stay where they are while they exist, so only a removal forgets it.
  int32_t lastId = -1;
  SurfaceRecord* last = nullptr;
  // Clearing last is enough: GR_Surface_Get tests it before lastId, so the id left behind cannot
  // match by itself.
  void Erase(int32_t id) {
    records.erase(id);
    if (id == lastId) last = nullptr;
  }
};
SurfaceTable& Table() {
  static SurfaceTable* t = new SurfaceTable;  // lives to program exit
  return *t;
}

// The surface ids in force, -1 for a stage or depth target without a surface. They mirror what was
// last bound through Graphics and are what SetTarget and ResetTarget compare against to tell
// whether a rebind is needed.
int32_t s_colourTarget[4] = {-1, -1, -1, -1};
int32_t s_depthTarget = -1;
SurfaceTargetEntry s_stack[kSurfaceStackSize];
// Beside each entry, its camera's matrices with their inverses and products, so that the reset
// gives them back without inverting again.
CCamera::MatrixSet s_stackMatrices[kSurfaceStackSize];
// Entries in use, and also the index the next push fills; the entry a reset takes is at
// s_stackDepth - 1.
int32_t s_stackDepth = 0;

// Without an application surface the global holds kNoApplicationSurface, a negative number, while
// created ids count up from 0, so nothing in the table matches it.
bool IsApplicationSurface(int32_t id) { return id == g_ApplicationSurfaceId; }

// Null for a negative slot, for a slot with no page and for a page with no GPU texture, so callers
// need just one test.
GPUTexture* SlotTexture(int32_t slot) {
  TexturePage* p = slot >= 0 ? GR_Texture_Find(slot) : nullptr;
  return p ? p->texture : nullptr;
}

// The slots go back to -1 so that a second call frees nothing, and so that lookups through the
// record find no texture instead of a slot since given to another.
void FreeSlots(SurfaceRecord& r) {
  if (r.colourTexture >= 0) GR_Texture_Free(r.colourTexture);
  if (r.depthTexture >= 0) GR_Texture_Free(r.depthTexture);
  r.colourTexture = r.depthTexture = -1;
}

// Unused stages hold -1, so without this test an id of -1 would count as a target.
bool IsCurrentTarget(int32_t id) {
  if (id < 0) return false;
  for (int32_t t : s_colourTarget)
    if (t == id) return true;
  return s_depthTarget == id;
}

// A freed surface that is a target (current, or saved deeper in the stack) takes one pop with
// it, so that drawing does not go on into a texture that no longer exists.
void PopIfTarget(int32_t id) {
  // The depth test keeps ResetTarget from raising its unbalanced stack error when nothing was
  // pushed.
  if (s_stackDepth > 0 && GR_Surface_InUse(id)) GR_Surface_ResetTarget();
}

// Depends on the orientation of the render target in force, so it runs after each bind or restore:
// 0 when the Y sign is -1, otherwise -1.
void UpdateNudge() { g_PrimitiveNudge = GR_RenderTarget_YSign() == -1 ? 0.0f : -1.0f; }

// Gives the surface's own size beside that of its texture, since the two are kept separately.
// False when stage 0 has no surface or its texture is gone, and *info is then left as it was.
bool CurrentSurfaceInfo(SurfaceClearInfo* info) {
  const SurfaceRecord* r = GR_Surface_Get(s_colourTarget[0]);
  GPUTexture* t = r ? SlotTexture(r->colourTexture) : nullptr;
  if (!t) return false;
  *info = {r->width, r->height, t->width, t->height};
  return true;
}

// ---- what buffers see of surfaces ----

struct LinkedTexture : SurfaceTexture {
  // Carried so that the read and write callbacks can look the surface up again by id, not hold a
  // GPU texture pointer that may have been freed in between.
  int32_t surface = -1;
};
// One shared object: each ColourTexture call overwrites it, so the pointer it returned before then
// describes the newer surface.
LinkedTexture s_linked;

bool PixelsExist(int32_t id) { return GR_Surface_GetGPUTexture(id) != nullptr; }
SurfaceTexture* ColourTexture(int32_t id) {
  GPUTexture* t = GR_Surface_GetGPUTexture(id);
  if (!t) return nullptr;
  s_linked.surface = id;
  s_linked.width = t->width;
  s_linked.height = t->height;
  s_linked.format = t->format;
  s_linked.flags = uint32_t(t->flags);
  return &s_linked;
}
// The cast relies on the texture having come from ColourTexture. The id is resolved afresh, so a
// surface freed since then gives null.
uint8_t* ReadPixels(SurfaceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  GPUTexture* t = GR_Surface_GetGPUTexture(static_cast<LinkedTexture*>(texture)->surface);
  return t ? GR_Texture_ReadFramebuffer(t, x, y, w, h) : nullptr;
}
void UpdateRect(const uint8_t* pixels, SurfaceTexture* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (GPUTexture* t = GR_Surface_GetGPUTexture(static_cast<LinkedTexture*>(texture)->surface))
    GR_Texture_WriteRegion(pixels, t, x, y, w, h);
}
const SurfacePixelsBackend kPixels = {PixelsExist, ColourTexture, ReadPixels, UpdateRect};

}  // namespace

void GR_Surface_Install() {
  GR_InitCircleTable();
  GR_Window_Install();
  g_pSurfacePixels = &kPixels;
  g_pfnCurrentSurfaceInfo = CurrentSurfaceInfo;
  g_AssetServices.surfaceExists = GR_Surface_Exists;
}

// ---- formats ----

const char* GR_Surface_FormatName(int32_t format) {
  switch (format) {
    case 6: return "surface_rgba8unorm";
    case 9: return "surface_r16float";
    case 10: return "surface_r32float";
    case 11: return "surface_rgba4unorm";
    case 12: return "surface_r8unorm";
    case 13: return "surface_rg8unorm";
    case 14: return "surface_rgba16float";
    case 15: return "surface_rgba32float";
    default: return "surface_unknown";
  }
}

// Each set bit of the mask is a valid format: 0xFE40 has bits 6 and 9 to 15, the same ones
// GR_Surface_FormatName knows. Format 8 shifts to 0xFE, whose lowest bit is 0, so it is refused.
// The range test comes first because a shift by a negative count or by 32 and more is undefined.
bool GR_Surface_IsFormatValid(int32_t format) { return format >= 0 && format < 16 && ((0xFE40u >> format) & 1); }

// ---- the table ----

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id, int32_t format) {
  SurfaceTable& t = Table();
  // A surface is a render target texture: one the device cannot make fails as a texture that
  // could not be made does, before the driver is asked (some take a size past their largest
  // texture down with them).
  if (width > Image_LargestSide() || height > Image_LargestSide()) {
    KV_LOG("Surface of %d x %d is larger than the largest texture (%d x %d)\n", width, height, Image_LargestSide(),
           Image_LargestSide());
    // A known id loses its record here, so after a failed resize the surface no longer exists,
    // just as when its textures cannot be made.
    if (id != -1 && t.records.count(id)) t.Erase(id);
    if (IsApplicationSurface(id)) g_AppSurfaceSize.width = g_AppSurfaceSize.height = 1;
    return -1;
  }
  // An id of -1 asks for a new surface. Any other id must already have a record, whose textures
  // are then made anew; GR_Surface_Resize comes this way to keep the id.
  if (id == -1) {
    id = t.nextId;
    while (t.records.count(id)) ++id;
    t.nextId = id + 1;
    t.records[id] = {id, -1, -1, 0, 0};
  } else if (!t.records.count(id)) {
    return -1;
  }
  SurfaceRecord& r = t.records[id];
  // The slot is overwritten, so an existing record must have given up its textures first, as
  // GR_Surface_Resize does through GR_Surface_FreeTextures.
  r.colourTexture = GR_Texture_Create(width, height, true, format);
  // Success is judged by the GPU texture behind the slot, not by the slot number alone.
  bool ok = SlotTexture(r.colourTexture) != nullptr;
  if (ok && g_SurfaceDepthBuffers) {
    r.depthTexture = GR_Texture_Create(width, height, true, 8);
    ok = SlotTexture(r.depthTexture) != nullptr;
  }
  if (!ok) {
    // Undoes a half-made surface: if colour succeeded and depth failed, the colour texture is
    // freed too. The slots must go before the erase, which ends the life of r.
    FreeSlots(r);
    t.Erase(id);
    if (IsApplicationSurface(id)) g_AppSurfaceSize.width = g_AppSurfaceSize.height = 1;
    return -1;
  }
  r.width = width;
  r.height = height;
  if (IsApplicationSurface(id)) {
    g_AppSurfaceSize.width = width;
    g_AppSurfaceSize.height = height;
  }
  return id;
}

// Stays true for a surface whose textures were freed but whose record remains;
// GR_Surface_GetGPUTexture tells whether there is something to draw or read.
bool GR_Surface_Exists(int32_t id) { return Table().records.count(id) != 0; }

// The pointer holds until this surface is erased; adding other surfaces does not move the record,
// as an unordered_map keeps its elements in place. A miss leaves the remembered record alone.
SurfaceRecord* GR_Surface_Get(int32_t id) {
  SurfaceTable& t = Table();
  if (t.last && t.lastId == id) return t.last;
  auto it = t.records.find(id);
  if (it == t.records.end()) return nullptr;
  t.lastId = id;
  t.last = &it->second;
  return t.last;
}

int32_t GR_Surface_Count() { return int32_t(Table().records.size()); }

// The application surface answers its stored size once one is stored.
int32_t GR_Surface_GetWidth(int32_t id) {
  if (IsApplicationSurface(id) && GR_Surface_Exists(id) && g_AppSurfaceSize.width >= 0) return g_AppSurfaceSize.width;
  const SurfaceRecord* r = GR_Surface_Get(id);
  return r ? r->width : -1;
}

int32_t GR_Surface_GetHeight(int32_t id) {
  if (IsApplicationSurface(id) && GR_Surface_Exists(id) && g_AppSurfaceSize.height >= 0) return g_AppSurfaceSize.height;
  const SurfaceRecord* r = GR_Surface_Get(id);
  return r ? r->height : -1;
}

int32_t GR_Surface_GetTexture(int32_t id) {
  const SurfaceRecord* r = GR_Surface_Get(id);
  return r ? r->colourTexture : -1;
}

int32_t GR_Surface_GetDepthTexture(int32_t id) {
  const SurfaceRecord* r = GR_Surface_Get(id);
  return r ? r->depthTexture : -1;
}

bool GR_Surface_HasDepth(int32_t id) { return GR_Surface_GetDepthTexture(id) != -1; }

GPUTexture* GR_Surface_GetGPUTexture(int32_t id) { return SlotTexture(GR_Surface_GetTexture(id)); }

// 0 when there is no texture, which is not a valid surface format; GR_Surface_Resize takes it as a
// sign to use the default.
int32_t GR_Surface_GetFormat(int32_t id) {
  GPUTexture* t = GR_Surface_GetGPUTexture(id);
  return t ? t->format : 0;
}

// Drops the textures but keeps the record, so the id stays known with size 0 x 0 and
// GR_Surface_Create can fill it again. The order matters: queued draws may still use the texture,
// so they are flushed first, and the target is popped before the texture behind it goes. The
// application surface reports 1 x 1 meanwhile, through its stored size.
bool GR_Surface_FreeTextures(int32_t id) {
  SurfaceRecord* r = GR_Surface_Get(id);
  if (!r) return false;
  GR_Batch_Flush();
  PopIfTarget(id);
  FreeSlots(*r);
  r->width = r->height = 0;
  if (IsApplicationSurface(id)) g_AppSurfaceSize.width = g_AppSurfaceSize.height = 1;
  return true;
}

// Takes the same steps as GR_Surface_FreeTextures and then removes the record. The application
// surface goes only when forced, and its stored size returns to -1, meaning none stored.
void GR_Surface_Free(int32_t id, bool force) {
  if (IsApplicationSurface(id) && !force) return;
  SurfaceRecord* r = GR_Surface_Get(id);
  if (!r) return;
  GR_Batch_Flush();
  PopIfTarget(id);
  FreeSlots(*r);
  Table().Erase(id);
  if (IsApplicationSurface(id)) g_AppSurfaceSize.width = g_AppSurfaceSize.height = -1;
}

void GR_Surface_FreeAll() {
  // The ids are copied first because GR_Surface_Free erases from the map, which would invalidate
  // an iterator standing on the erased record.
  std::vector<int32_t> ids;
  for (const auto& [id, r] : Table().records) ids.push_back(id);
  for (int32_t id : ids) GR_Surface_Free(id, true);
  Table().records.clear();
  Table().last = nullptr;
  // Reset after the loop, since GR_Surface_Free still has to recognise the application surface to
  // clear its stored size.
  g_ApplicationSurfaceId = kNoApplicationSurface;
}

// Refused while the surface is a target or saved in the stack, so the freeing below never pops
// anything. The new depth texture follows g_SurfaceDepthBuffers as it is now, not as it was when
// the surface was first made.
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
  if (GR_Surface_InUse(id)) {
    RaiseError(
        "Surface in use via surface_set_target(). It can not be resized until it has been removed from the surface "
        "stack.");
    return false;
  }
  if (!GR_Surface_Exists(id)) return false;
  // Read before the textures are freed, because afterwards the format would come back as 0.
  const int32_t format = GR_Surface_GetFormat(id);
  GR_Surface_FreeTextures(id);
  return GR_Surface_Create(width, height, id, format ? format : kSurfaceFormatDefault) != -1;
}

// Looks at the targets in force and at every saved entry, because a later reset would bind a saved
// surface again.
bool GR_Surface_InUse(int32_t id) {
  if (id < 0) return false;
  if (IsCurrentTarget(id)) return true;
  for (int32_t i = 0; i < s_stackDepth; ++i) {
    const SurfaceTargetEntry& e = s_stack[i];
    if (e.depth == id) return true;
    for (int32_t c : e.colour)
      if (c == id) return true;
  }
  return false;
}

// ---- targets ----

namespace {

// Carries out clears put off until the texture is first bound, so the textures passed must already
// be the render target. With neither marked, the flags stay equal to baseFlags and nothing is
// cleared. Marks are dropped once done, so that a later bind keeps what was drawn.
void ClearMarked(GPUTexture* colour, GPUTexture* depth, uint32_t baseFlags) {
  uint32_t flags = baseFlags;
  if (colour && (colour->flags & kTexNeedsClear)) flags |= kClearColour;
  if (depth && (depth->flags & kTexNeedsClear)) flags |= kClearDepth | kClearStencil;
  if (flags == baseFlags) return;
  GR_Draw_ClearTarget(0, 0, flags, 1.0f);
  if (colour) colour->flags &= ~kTexNeedsClear;
  if (depth) depth->flags &= ~kTexNeedsClear;
}

// Has to run before the viewport, view or targets change, as it copies the ones in force. With a
// camera active the view comes from it and its matrices go into the set beside the entry; without
// one the view comes from g_View2D and cameraId is -1.
void SaveEntry(SurfaceTargetEntry& e, CCamera::MatrixSet& matrices) {
  const PixelRect& v = g_Viewport;
  e.viewportX = v.x, e.viewportY = v.y, e.viewportW = v.w, e.viewportH = v.h;
  if (CCamera* c = CCameraManager::GetActiveCamera()) {
    if (c == CCameraManager::GetDefaultCamera()) {
      // The default camera stands in for the view in force, whoever set it up.
      c->SetState(g_View2D.x, g_View2D.y, g_View2D.w, g_View2D.h, g_View2D.angle, *GR_D3D_GetMatrixPtr(kMatrixView),
                  *GR_D3D_GetMatrixPtr(kMatrixProjection));
    }
    e.viewX = c->GetViewX(), e.viewY = c->GetViewY(), e.viewW = c->GetViewWidth(), e.viewH = c->GetViewHeight();
    e.viewAngle = c->GetViewAngle();
    c->SaveMatrices(&matrices);
    e.cameraId = c->GetId();
  } else {
    e.viewX = g_View2D.x, e.viewY = g_View2D.y, e.viewW = g_View2D.w, e.viewH = g_View2D.h;
    e.viewAngle = g_View2D.angle;
    matrices.computed = 0;
    matrices.epoch = 0;  // holds no camera's matrices now
    e.cameraId = -1;
  }
  e.spriteCullingOff = g_SpriteCullingOff;
  std::copy(std::begin(s_colourTarget), std::end(s_colourTarget), e.colour);
  e.depth = s_depthTarget;
}

// The camera's saved view and projection back in it and in force (the set holds the only copy
// of them the entry keeps).
void ApplyCameraFrom(CCamera* c, const CCamera::MatrixSet& matrices) {
  c->RestoreMatrices(matrices);
  GR_D3D_SetMatrices(nullptr, &matrices.view, &matrices.proj);
  // The camera now holds the inverses of these very matrices.
  GR_D3D_UpdateViewFromMatrices(&matrices.view, &matrices.proj, &c->GetInvViewMat(), &c->GetInvViewProjMat());
}

}  // namespace

bool GR_Surface_SetTarget(int32_t stage, int32_t id, int32_t depthId) {
  if (stage < 0 || stage >= 4) {
    KV_LOG("surface_set_target failing as stage not valid %d %d\n", stage, id);
    return false;
  }
  // Without a depth surface named, stage 0 uses the surface's own depth texture, so depthId equals
  // id from here on and the comparison below sees the real pair.
  if (stage == 0 && depthId == -1) depthId = id;
  const bool change = id != s_colourTarget[stage] || (stage == 0 && depthId != s_depthTarget);
  if (change) {
    if (!g_GraphicsReady) {
      KV_LOG("surface_set_target failing as graphics are not valid %d\n", id);
      return false;
    }
    GR_Batch_Flush();
  }
  const SurfaceRecord* r = GR_Surface_Get(id);
  if (!r) {
    RaiseError("Trying to set a surface target that does not exist.");
    return false;
  }
  GPUTexture* depthTexture = nullptr;
  if (depthId != -1) {
    const SurfaceRecord* d = depthId == id ? r : GR_Surface_Get(depthId);
    if (!d) {
      RaiseError("Trying to use a depth buffer of a surface target that does not exist.");
      return false;
    }
    // May be null, for a surface made while depth buffers were off; the target is then bound with
    // colour alone.
    depthTexture = SlotTexture(d->depthTexture);
  }
  GPUTexture* colour = SlotTexture(r->colourTexture);
  if (!colour) {
    KV_LOG("surface_set_target failing as texture is NULL\n");
    return false;
  }
  if (s_stackDepth >= kSurfaceStackSize) {
    RaiseError("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  // Stages 1 to 3 push nothing. Each saved entry holds all four colour ids, so the stage 0 reset
  // is what takes them back.
  if (stage > 0) {
    if (!change) return true;
    s_colourTarget[stage] = id;
    Graphics::SetRenderTarget(stage, colour, nullptr);
    if (colour->flags & kTexNeedsClear) {
      // The stage's bit moves up with its number: stage 1 gives 0x2000009 and stage 2 gives
      // 0x4000009.
      GR_Draw_ClearTarget(0, 0, (0x1000000u << stage) | 9u, 1.0f);
      colour->flags &= ~kTexNeedsClear;
    }
    return true;
  }
  // Pushed even when the target is the same as before, so that each set on stage 0 has an entry
  // for its reset to pop. Only a changed target goes on to the graphics layer's own push.
  SaveEntry(s_stack[s_stackDepth], s_stackMatrices[s_stackDepth]);
  ++s_stackDepth;
  if (!change) return true;
  if (!Graphics::PushRenderTarget()) {
    RaiseError("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
    return false;
  }
  if (!Graphics::SetRenderTarget(0, colour, depthTexture)) {
    KV_LOG("surface_set_target failing as SetRenderTarget failed %d\n", id);
    return false;
  }
  GR_D3D_SetViewport(0, 0, r->width, r->height);
  Room_SetupSurfaceView(0.0f, 0.0f, float(r->width), float(r->height), 0.0f);
  UpdateNudge();
  // Comes after the bind and the viewport, since the clear acts on the target in force.
  ClearMarked(colour, depthTexture, 0x1000008u);
  s_colourTarget[0] = id;
  s_depthTarget = depthId;
  return true;
}

// Pops one entry. The targets, viewport and camera are touched only if the saved targets differ
// from those in force; sprite culling is given back either way. A failure up to the graphics
// layer's pop returns before the depth drops, so the entry stays on the stack.
bool GR_Surface_ResetTarget() {
  if (s_stackDepth == 0) {
    RaiseError("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
    return false;
  }
  const SurfaceTargetEntry& e = s_stack[s_stackDepth - 1];
  bool rebind = e.depth != s_depthTarget;
  for (int i = 3; i >= 0; --i) rebind = rebind || e.colour[i] != s_colourTarget[i];
  if (rebind) {
    if (!g_GraphicsReady) {
      KV_LOG("surface_reset_target failing as graphics not valid %d\n", s_stackDepth);
      return false;
    }
    GR_Batch_Flush();
    if (!Graphics::PopRenderTarget()) {
      KV_LOG("surface_reset_target failing as RestoreRenderTarget fails %d\n", s_stackDepth);
      return false;
    }
    UpdateNudge();
  }
  // The entry e refers to stays readable, as its array is static and nothing is pushed before the
  // return. From here s_stackDepth is that entry's index, which is why the saved matrices are
  // taken from it below.
  --s_stackDepth;
  std::copy(std::begin(e.colour), std::end(e.colour), s_colourTarget);
  s_depthTarget = e.depth;
  g_SpriteCullingOff = e.spriteCullingOff;
  // The last pop during the GUI pass sets the GUI view up afresh, in place of the saved viewport
  // and camera.
  if (s_stackDepth == 0 && Room_InGUIPass()) {
    Room_SetupGUIView();
    return true;
  }
  if (!rebind) return true;
  GR_D3D_SetViewport(e.viewportX, e.viewportY, e.viewportW, e.viewportH);
  // A saved camera that still exists becomes active and gets its own matrices back. If it was
  // destroyed (-2) or is not found, the saved rectangle and matrices go to whichever camera is
  // active now.
  if (e.cameraId >= 0) {
    if (CCamera* saved = CCameraManager::GetCamera(e.cameraId)) {
      CCameraManager::SetActiveCamera(saved->GetId());
      // The default camera is the active one now, and gets its matrices below.
      if (saved != CCameraManager::GetDefaultCamera()) {
        ApplyCameraFrom(saved, s_stackMatrices[s_stackDepth]);
        return true;
      }
    }
  }
  CCamera* active = CCameraManager::GetActiveCamera();
  if (!active) return true;
  if (e.cameraId == -1) {
    // Saved without a camera: no matrices to give back, so the view is built again.
    CCamera_SetupView(active, e.viewX, e.viewY, e.viewW, e.viewH, e.viewAngle);
    return true;
  }
  active->SetViewRect(e.viewX, e.viewY, e.viewW, e.viewH, e.viewAngle);
  ApplyCameraFrom(active, s_stackMatrices[s_stackDepth]);
  return true;
}

int32_t GR_Surface_GetTarget() { return s_colourTarget[0]; }
int32_t GR_Surface_GetTargetDepth() { return s_depthTarget; }
int32_t GR_Surface_GetTargetExt(int32_t stage) { return stage >= 0 && stage < 4 ? s_colourTarget[stage] : -1; }
int32_t GR_Surface_StackDepth() { return s_stackDepth; }
// Index 0 is the oldest push. The pointer leads into the live stack, so a later push may overwrite
// what it shows.
const SurfaceTargetEntry* GR_Surface_StackEntry(int32_t index) {
  return index >= 0 && index < s_stackDepth ? &s_stack[index] : nullptr;
}

// Marked -2 and not -1, because -1 makes the reset build the view again, while -2 still applies
// the saved rectangle and matrices to the active camera. The old id is also no longer looked up,
// so a camera that took it over would not be activated by mistake.
void GR_Surface_ForgetCamera(int32_t cameraId) {
  for (int32_t i = 0; i < s_stackDepth; ++i)
    if (s_stack[i].cameraId == cameraId) s_stack[i].cameraId = -2;
}

// Changes saved entries only, not the targets in force. A reset to such an entry then compares and
// restores -1 for that stage.
void GR_Surface_ForgetTarget(int32_t id) {
  if (id < 0) return;
  for (int32_t i = 0; i < s_stackDepth; ++i) {
    SurfaceTargetEntry& e = s_stack[i];
    for (int32_t& c : e.colour)
      if (c == id) c = -1;
    if (e.depth == id) e.depth = -1;
  }
}

// ---- drawing ----

void GR_Surface_DrawSimple(int32_t id, float x, float y) {
  if (const SurfaceRecord* r = GR_Surface_Get(id)) GR_Texture_DrawSimple(r->colourTexture, x, y);
}

void GR_Surface_Draw(int32_t id, uint32_t colour, float x, float y, float xScale, float yScale, float angle,
                     float alpha) {
  // The angle comes in degrees and is passed on in radians: 90 becomes about 1.5708. An unknown
  // surface draws nothing.
  if (const SurfaceRecord* r = GR_Surface_Get(id))
    GR_Texture_Draw(r->colourTexture, colour, 0, 0, x, y, xScale, yScale, angle * 0.017453292f, alpha);
}

void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha) {
  const SurfaceRecord* r = GR_Surface_Get(id);
  // The surface's size is a divisor below and is 0 once its textures were freed, so it is tested
  // too.
  if (!r || width <= 0 || height <= 0 || r->width <= 0 || r->height <= 0) return;
  // The wanted size becomes a scale: a surface 100 wide drawn 250 wide gets 2.5.
  GR_Texture_Draw(r->colourTexture, colour, 0, 0, x, y, width / float(r->width), height / float(r->height), 0, alpha);
}

// Unlike the other draw calls here, it raises an error for an unknown surface and reports whether
// there was one to draw.
bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x, float y,
                         float xScale, float yScale, float alpha) {
  const SurfaceRecord* r = GR_Surface_Get(id);
  if (!r) {
    RaiseError("Trying to use non-existing surface.");
    return false;
  }
  GR_Texture_DrawGeneral(r->colourTexture, colour, left, top, width, height, x, y, xScale, yScale, 0, alpha);
  return true;
}

void GR_Surface_DrawGeneral(int32_t id, float left, float top, float width, float height, float x, float y,
                            float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                            float alpha) {
  const SurfaceRecord* r = GR_Surface_Get(id);
  if (!r) return;
  const uint32_t colours[4] = {c1, c2, c3, c4};
  GR_Texture_DrawPart(r->colourTexture, colours, left, top, width, height, x, y, xScale, yScale, angle * 0.017453292f,
                      alpha);
}

void GR_Surface_DrawTiled(int32_t id, bool horizontal, bool vertical, uint32_t colour, float x, float y, float xScale,
                          float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
  if (const SurfaceRecord* r = GR_Surface_Get(id))
    GR_Texture_DrawTiled(r->colourTexture, horizontal, vertical, colour, 0, 0, x, y, xScale, yScale, areaLeft, areaTop,
                         areaWidth, areaHeight, alpha);
}

// ---- read-back ----

TBitmap* GR_Surface_Screenshot_Part(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (!g_GraphicsReady) return nullptr;
  // Draws still queued would otherwise be absent from the pixels read.
  GR_Batch_Flush();
  GPUTexture* t = GR_Surface_GetGPUTexture(id);
  // Multiplied in 64 bits so that large sides cannot overflow. The limit of 2^28 pixels is 1 GiB
  // at 4 bytes each.
  if (!t || width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return nullptr;
  if (t->format != kSurfaceFormatDefault) {
    KV_LOG("GR_Surface_Screenshot_Part - can't add surface with format %s, must be %s\n", GR_Surface_FormatName(t->format),
           GR_Surface_FormatName(kSurfaceFormatDefault));
    return nullptr;
  }
  if (x < 0 || y < 0 || int64_t(x) + width > t->width || int64_t(y) + height > t->height)
    KV_LOG("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x, y, width, height);
  // The read-back reads only the part inside the texture; the rest stays (0, 0, 0, 0).
  uint8_t* pixels = GR_Texture_ReadFramebuffer(t, x, y, width, height);
  if (!pixels) return nullptr;
  TBitmap* bitmap = TBitmap::Create();
  bitmap->SetWidth(width);
  bitmap->SetHeight(height);
  for (int32_t row = 0; row < height; ++row) {
    uint8_t* line = nullptr;
    bitmap->GetScanLine(row, &line, nullptr);
    // Rows are packed without padding: at width 100, row 2 starts at byte 800. A row the bitmap
    // gives no line for is skipped.
    if (line) memcpy(line, pixels + size_t(row) * size_t(width) * 4, size_t(width) * 4);
  }
  // The read-back buffer belongs to this function; the bitmap goes to the caller.
  KV_FREE(pixels);
  return bitmap;
}

// Leaves out the spaces that forbid a break, such as 160, 8199 and 8239, which is why the range
// from 8192 has a gap at 8199. The zero-width characters 8203 to 8205 count as space.
bool GR_Text_IsSpace(uint32_t c) {
  return c == 0 || (c >= 9 && c <= 13) || c == 32 || c == 133 || c == 5760 || c == 6158 || (c >= 8192 && c <= 8198) ||
         (c >= 8200 && c <= 8205) || c == 8232 || c == 8233 || c == 8287 || c == 12288;
}

std::vector<int32_t> GR_Surface_Ids() {
  std::vector<int32_t> ids;
  ids.reserve(Table().records.size());
  for (const auto& entry : Table().records) ids.push_back(entry.first);
  // The map has no order of its own, so the ids are sorted to give the same list each time.
  std::sort(ids.begin(), ids.end());
  return ids;
}
