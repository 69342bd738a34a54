#include "particles/Particle.h"
#include "room/Room_Draw.h"

#include <algorithm>
#include <cmath>

#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "debug/DebugOverlay.h"
#include "extension/Extension_External.h"
#include "extension/Extension_Main.h"
#include "foundation/system/Support.h"
#include "foundation/values/JSObject.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/FXManager.h"
#include "graphics/GLApi.h"
#include "graphics/GPUTexture.h"
#include "graphics/GuiState.h"
#include "graphics/Primitive.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/Shader.h"
#include "graphics/Surface.h"
#include "graphics/Window.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Camera.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_DrawElements.h"
#include "room/LayerBuiltins.h"
#include "room/Room_Layers.h"
#include "runner/HostState.h"
#include "runner/Run_Update.h"
#include "runner/Services.h"
#include "vm/Script_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "ui/UILayer_Find.h"
#include "vm/Variable_Services.h"

float g_ViewScaleX = 1, g_ViewScaleY = 1;
ViewBounds g_CurrentViewBounds = {0, 0, 0, 0};
bool g_DrawingGUI = false;

namespace {

// Flags an instance must show to draw or run a draw event: visible, and not deactivated, marked
// or waiting for a deferred destroy.
constexpr uint32_t kDrawMask = IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_VISIBLE | IFLAG_DESTROY_PENDING;
constexpr uint32_t kDrawable = IFLAG_VISIBLE;

// The layer-script context: the layer and event a layer script runs for.
struct LayerScriptContext {
  int32_t layerId = -1, type = -1, number = -1;
};
LayerScriptContext s_LayerContext;

bool s_AppSurfaceWasEnabled = false;

// Pass masks pick layers by kind.
bool LayerTaken(const CLayer* layer, int32_t mask) { return layer->m_Visible && (layer->m_Kind & mask) != 0; }

// layer_force_draw_depth puts every layer at one depth.
float LayerDepth(const CLayer* layer) { return g_ForceDrawDepth ? g_ForcedDrawDepth : float(layer->m_Depth); }

CInstance* ElementInstance(CLayerElementBase* e) {
  return e->m_Kind == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e)->m_pInstance : nullptr;
}

bool CanRunDrawEvent(CInstance* i, int32_t type, int32_t number) {
  return i && (i->m_InstanceFlags & kDrawMask) == kDrawable && i->m_pObject && i->m_pObject->HasEvent(type, number);
}

bool IsLive(const CInstance* i) { return !(i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING)); }

// The live instances of an object's own list: none, one (returned) or more.
int32_t LiveInstances(CObjectType* object, CInstance** only) {
  int32_t n = 0;
  for (InstanceNode* node = object->m_Instances.head; node; node = node->next) {
    if (!node->instance || !IsLive(node->instance)) continue;
    if (++n == 1) *only = node->instance;
    if (n > 1) break;
  }
  return n;
}

void BeginLayer(CLayer* layer) {
  Layer_CallHostMethod(layer, "layer_begin", EVENT_DRAW, 0);
  if (layer->m_ShaderID != -1) Shader_Set(layer->m_ShaderID);
}

void EndLayer(CLayer* layer) {
  if (layer->m_ShaderID != -1) Shader_Set(-1);
  Layer_CallHostMethod(layer, "layer_end", EVENT_DRAW, 0);
}

// The walk of one event through the layers; Pre-Draw runs the layer scripts always and may
// clear before the first instance.
bool LayerEventWalk(int32_t type, int32_t number, int32_t mask, bool preDraw, bool clearFirst) {
  CRoom* room = Run_Room;
  if (!room) return false;
  const bool scripts = preDraw || CLayerManager::s_pScriptInstance != nullptr;
  bool ran = false;
  for (CLayer* layer = room->m_pLayerLast; layer; layer = layer->m_pPrev) {
    if (!LayerTaken(layer, mask)) continue;
    BeginLayer(layer);
    if (scripts) Layer_RunScript(layer->m_ID, &layer->m_BeginScript, type, number);
    GR_SetDepth(LayerDepth(layer));
    for (CLayerElementBase* e = layer->m_Elements.first; e;) {
      CLayerElementBase* next = e->m_pNext;
      CInstance* i = ElementInstance(e);
      if (layer->m_Kind == LAYER_KIND_ROOM && (!i || (i->m_InstanceFlags & IFLAG_DEACTIVATED))) break;
      if (CanRunDrawEvent(i, type, number)) {
        if (preDraw && clearFirst && !ran) GR_Draw_Clear(g_WindowColour);
        ran = true;
        GR_SetDepth(LayerDepth(layer));
        PerformEventInstance(i, i, type, number);
      }
      e = next;
    }
    if (scripts) Layer_RunScript(layer->m_ID, &layer->m_EndScript, type, number);
    EndLayer(layer);
  }
  return ran;
}

// The event's fast paths while no layer script exists. Returns true when the event was handled
// (or there is nothing to do); false when the full walk must run.
bool LayerEventFastPath(int32_t type, int32_t number, int32_t mask, bool preDraw, bool clearFirst, bool* ran) {
  if (CLayerManager::s_pScriptInstance) return false;
  const EventObjectList& list = Object_EventList(type, number);
  if (list.count == 0) return true;
  // Skip only when no instance of any listed object is live: a first instance waiting for
  // removal must not hide its live siblings.
  CInstance* only = nullptr;
  int32_t live = 0;
  for (int32_t k = 0; k < list.count && live < 2; ++k) {
    CObjectType* object = Object_Get(list.items[k]);
    if (!object) continue;
    CInstance* one = nullptr;
    const int32_t n = LiveInstances(object, &one);
    if (n > 0 && live == 0) only = one;
    live += n;
  }
  if (live == 0) return true;
  if (live > 1 || list.count > 1) return false;
  // One object with one live instance: only its layer.
  CLayer* layer = CLayerManager::GetLayerFromID(Run_Room, only->m_LayerID);
  if (!layer || !LayerTaken(layer, mask)) return true;
  BeginLayer(layer);
  if (preDraw) Layer_RunScript(layer->m_ID, &layer->m_BeginScript, type, number);
  if (CanRunDrawEvent(only, type, number)) {
    if (preDraw && clearFirst) GR_Draw_Clear(g_WindowColour);
    GR_SetDepth(LayerDepth(layer));
    PerformEventInstance(only, only, type, number);
    *ran = true;
  }
  if (preDraw) Layer_RunScript(layer->m_ID, &layer->m_EndScript, type, number);
  EndLayer(layer);
  return true;
}

void Flush() { Run_FlushInstanceChanges(); }

void ClearWithWindowColour() { GR_Draw_Clear(g_WindowColour); }

// The count of GL writes when the application surface was made, while it is known to have been
// cleared then: the surface is still clear while no write was sent since.
struct SurfaceClearAt {
  bool known = false;
  uint64_t writes = 0;
};
SurfaceClearAt s_AppSurfaceClearAt;

// Whether nothing but the renderer's own GL calls, which are counted, could draw: no extension
// is loaded and no external function defined (either could call GL itself).
bool OnlyTheRendererCallsGL() { return Extension_GetPackageCount() == 0 && ExternalFunctionTable_Count() == 0; }

bool AppSurfaceStillClear() {
  return s_AppSurfaceClearAt.known && s_AppSurfaceClearAt.writes == g_GLWrites && GL_CountsWrites() &&
         OnlyTheRendererCallsGL();
}

// Whether what is drawn now goes to the frame alone: no surface is set, on any stage.
bool DrawingToTheFrameAlone() {
  if (GR_Surface_StackDepth() != 0) return false;
  for (int32_t stage = 0; stage < 4; ++stage)
    if (GR_Surface_GetTargetExt(stage) != -1) return false;
  return true;
}

// Step 2: the application surface follows its switch and requested size.
void PrepareApplicationSurface() {
  ApplicationSurfaceSize& a = g_AppSurfaceSize;
  if (g_AppSurface.enabled) {
    // The surface holds the game's own picture (its window size) whatever the size of the
    // host's frame, which it is scaled to when it is drawn.
    if (!s_AppSurfaceWasEnabled || a.width <= 0 || a.height <= 0) {
      a.width = a.requestedWidth > 0 ? a.requestedWidth : Window_GameWidth();
      a.height = a.requestedHeight > 0 ? a.requestedHeight : Window_GameHeight();
    }
    if (a.resizePending) {
      a.resizePending = false;
      const bool same = a.requestedWidth == a.width && a.requestedHeight == a.height &&
                        GR_Surface_Exists(g_ApplicationSurfaceId);
      if (!same && a.requestedWidth > 0 && a.requestedHeight > 0) {
        // Freeing the surface forgets its size: the new size is taken after.
        if (GR_Surface_Exists(g_ApplicationSurfaceId)) GR_Surface_Free(g_ApplicationSurfaceId, true);
        g_ApplicationSurfaceId = kNoApplicationSurface;
        a.width = a.requestedWidth, a.height = a.requestedHeight;
      }
    }
    if (!GR_Surface_Exists(g_ApplicationSurfaceId)) {
      g_ApplicationSurfaceId = GR_Surface_Create(a.width, a.height, -1, kSurfaceFormatDefault);
      // A new target texture is cleared whole to transparent black, all four channels written
      // while GL's colour mask is whole.
      s_AppSurfaceClearAt.known = GR_Surface_Exists(g_ApplicationSurfaceId) && GL_CountsWrites() &&
                                  g_RenderStateManager.GetAppliedRenderState(RS_COLORWRITEENABLE) == 15 &&
                                  OnlyTheRendererCallsGL();
      s_AppSurfaceClearAt.writes = g_GLWrites;
    }
  } else {
    if (GR_Surface_Exists(g_ApplicationSurfaceId)) GR_Surface_Free(g_ApplicationSurfaceId, true);
    g_ApplicationSurfaceId = kNoApplicationSurface;
    a.width = g_Window.width, a.height = g_Window.height;
  }
  s_AppSurfaceWasEnabled = g_AppSurface.enabled;
  g_GraphicsWindow.appSurfaceInForce = g_AppSurface.enabled ? 1 : 0;
}

bool AppSurfaceOn() { return g_AppSurface.enabled && GR_Surface_Exists(g_ApplicationSurfaceId); }

// Whether drawing the application surface, transparent black all over, onto the frame changes no
// byte there: it blends by adding, keeping the frame's colour and alpha whole (any source factor
// of a zero colour gives zero), through the built-in shader with no fog or lighting to colour
// the zero, and without depth or stencil to write. Its texels are sampled from level 0 (a
// texture with mipmaps could sample others). The debug overlay, which counts the frame's
// batches, is off.
bool DrawOfClearSurfaceChangesNothing() {
  if (g_DebugOverlayFlags != 0 || !DrawingToTheFrameAlone() || Shader_Current() || !OnlyTheRendererCallsGL())
    return false;
  const GPUTexture* t = GR_Surface_GetGPUTexture(g_ApplicationSurfaceId);
  if (!t || (t->flags & kTexHasMips)) return false;
  RenderStateManager& m = g_RenderStateManager;
  if (!m.GetRenderState(RS_ALPHABLENDENABLE) || m.GetRenderState(RS_ZENABLE) || m.GetRenderState(RS_STENCILENABLE))
    return false;
  m.Flush();  // what the draw would send first: the shadow then holds the draw's own states
  const GLStateShadow& s = g_GLShadow;
  const auto keepsDestination = [](GLenum factor) {
    return factor == GL_ONE || factor == GL_ONE_MINUS_SRC_ALPHA || factor == GL_ONE_MINUS_SRC_COLOR;
  };
  return s.colourEquation == GL_FUNC_ADD && s.alphaEquation == GL_FUNC_ADD && keepsDestination(s.dstColour) &&
         keepsDestination(s.dstAlpha) && !s.fog && !s.lighting;
}

void DrawViews() {
  CRoom* room = Run_Room;
  if (room->m_ClearPerView) ClearWithWindowColour();
  for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
    CView* view = room->views[v];
    if (!view || !view->visible) continue;
    g_CurrentView = v;
    CCamera* camera = CCameraManager::GetCamera(view->cameraId);
    bool surfaceSet = false;
    if (view->surfaceId != -1 && GR_Surface_Exists(view->surfaceId)) {
      GR_Batch_Flush();
      CCameraManager::SetActiveCamera(view->cameraId);
      surfaceSet = GR_Surface_SetTarget(0, view->surfaceId, -1);
      GR_D3D_SetViewport(0, 0, GR_Surface_GetWidth(view->surfaceId), GR_Surface_GetHeight(view->surfaceId));
    } else {
      GR_D3D_SetViewport(int32_t(std::lround(float(view->xport) * g_ViewScaleX)),
                         int32_t(std::lround(float(view->yport) * g_ViewScaleY)),
                         int32_t(std::lround(float(view->wport) * g_ViewScaleX)),
                         int32_t(std::lround(float(view->hport) * g_ViewScaleY)));
    }
    CCameraManager::SetActiveCamera(view->cameraId);
    if (camera) {
      camera->RunBeginScript();
      camera->ApplyMatrices();
      g_CurrentViewBounds = g_ViewBounds;
      Room_DrawView(g_CurrentViewBounds, camera->GetViewWidth(), camera->GetViewHeight());
      camera->RunEndScript();
    }
    CCameraManager::SetActiveCamera(-1);
    if (surfaceSet) GR_Surface_ResetTarget();
  }
  GR_Batch_Flush();
}

void DrawWholeRoom() {
  g_CurrentView = 0;
  GR_Batch_Flush();
  const int32_t w = AppSurfaceOn() ? GR_Surface_GetWidth(g_ApplicationSurfaceId) : g_Window.width;
  const int32_t h = AppSurfaceOn() ? GR_Surface_GetHeight(g_ApplicationSurfaceId) : g_Window.height;
  GR_D3D_SetViewport(0, 0, w, h);
  CCamera* camera = CCameraManager::GetDefaultCamera();
  Room_SetCameraView(camera, 0, 0, float(Run_Room->width), float(Run_Room->height), 0);
  CCameraManager::SetActiveCamera(camera->GetId());
  camera->RunBeginScript();
  camera->ApplyMatrices();
  g_CurrentViewBounds = g_ViewBounds;
  Room_DrawView(g_CurrentViewBounds, camera->GetViewWidth(), camera->GetViewHeight());
  camera->RunEndScript();
  CCameraManager::SetActiveCamera(-1);
}

void DrawCursor() {
  CSprite* sprite = Sprite_Get(g_RunGlobals.cursorSprite);
  if (!sprite) return;
  const float W = float(g_Window.width), H = float(g_Window.height);
  Matrix view;
  Matrix_Identity(&view);
  view.m[12] = -W / 2, view.m[13] = -H / 2, view.m[14] = 16000.0f;
  GR_D3D_SetMatrix(kMatrixView, &view);
  const uint8_t culling = g_SpriteCullingOff;
  g_SpriteCullingOff = 1;
  int32_t mx = 0, my = 0;
  if (g_InputServices.windowMouse) g_InputServices.windowMouse(&mx, &my);
  sprite->Draw(0xFFFFFF, 0, float(mx), float(my), 1, 1, 0, 1);
  g_SpriteCullingOff = culling;
}

}  // namespace

// ---- Layer scripts and hosts ----

void Layer_CallHostMethod(CLayer* layer, const char* method, int32_t type, int32_t number) {
  if (!layer || RValue_Kind(&layer->m_Effect) != VALUE_OBJECT) return;
  const LayerScriptContext saved = s_LayerContext;
  s_LayerContext = {layer->m_ID, type, number};
  FXManager_LayerEffectCall(&layer->m_Effect, method, layer->m_ID);
  s_LayerContext = saved;
}

void Layer_RunScript(int32_t layerId, const RValue* script, int32_t type, int32_t number) {
  if (!script) return;
  const LayerScriptContext saved = s_LayerContext;
  s_LayerContext = {layerId, type, number};
  RValue result = {{.v64 = 0}, 0, VALUE_UNSET};
  if (RValue_Kind(script) == VALUE_OBJECT) {
    RValue callee = *script;
    JS_CallMethodValue2(nullptr, &result, &callee, 0, nullptr);
  } else {
    int32_t index = RValue_ToInt32(script);
    CInstance* self = CLayerManager::s_pScriptInstance;
    if (index != -1 && self) {
      if (index < 100000) index += 100000;
      self->m_InstanceFlags |= IFLAG_ON_LAYER;
      self->m_LayerID = layerId;
      Script_Perform(index, self, self, 0, &result, nullptr);
      self->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER);
      self->m_LayerID = -1;
    }
  }
  RValue_Free(&result);
  s_LayerContext = saved;
}

// ---- Event passes ----

void Room_PerformLayerEvent(const ViewBounds&, int32_t type, int32_t number, int32_t mask) {
  bool ran = false;
  if (!Run_Room || LayerEventFastPath(type, number, mask, false, false, &ran)) return;
  LayerEventWalk(type, number, mask, false, false);
}

bool Room_PerformPreDraw(const ViewBounds&, int32_t type, int32_t number, bool clearFirst) {
  bool ran = false;
  if (!Run_Room) return false;
  if (LayerEventFastPath(type, number, DRAW_MASK_VIEWS, true, clearFirst, &ran)) return ran;
  return LayerEventWalk(type, number, DRAW_MASK_VIEWS, true, clearFirst);
}

// ---- Element drawers ----

namespace {

// Whether an object has a Draw event, asked of its table once for a run of its instances: the
// tables do not change while a layer is drawn.
struct DrawEventLookup {
  const CObjectType* object = nullptr;
  bool has = false;
  bool Has(CObjectType* o) {
    if (o != object) {
      object = o;
      has = o->HasEvent(EVENT_DRAW, DRAW_EVENT_DRAW);
    }
    return has;
  }
};

bool DrawInstanceElement(CLayerInstanceElement* element, DrawEventLookup& drawEvents) {
  CInstance* i = element->m_pInstance;
  if (!i) return false;
  const uint32_t f = i->m_InstanceFlags;
  if ((f & kDrawMask) == kDrawable && (f & (IFLAG_NOT_DRAWN_BY_LAYER | IFLAG_DRAWN_BY_SEQUENCE)) !=
                                          (IFLAG_NOT_DRAWN_BY_LAYER | IFLAG_DRAWN_BY_SEQUENCE)) {
    if (i->m_pObject && drawEvents.Has(i->m_pObject)) {
      PerformEventInstance(i, i, EVENT_DRAW, DRAW_EVENT_DRAW);
    } else if (CSprite* sprite = Sprite_Get(i->m_SpriteIndex)) {
      if (f & IFLAG_NO_TRANSFORM) sprite->DrawForInstanceSimple(i);
      else sprite->DrawForInstance(i);
    }
  }
  return (f & IFLAG_DEACTIVATED) != 0;
}

}  // namespace

bool Room_DrawInstanceElement(CLayerInstanceElement* element) {
  DrawEventLookup drawEvents;
  return DrawInstanceElement(element, drawEvents);
}

void Room_DrawBackgroundElement(const ViewBounds& bounds, CLayer* layer, CLayerBackgroundElement* element) {
  CBackgroundElement* b = element->m_pBackground;
  if (!b || !b->visible) return;
  if (CSprite* sprite = Sprite_Get(b->spriteIndex)) {
    float sx = b->xScale, sy = b->yScale;
    if (b->stretch && Run_Room) {
      sx = float(Run_Room->width) / float(sprite->width);
      sy = float(Run_Room->height) / float(sprite->height);
    }
    // Tiled drawing refuses nine-slice sprites: the background reports it in its own words
    // before the sprite's origin is touched (the error may unwind).
    if (sprite->nineslice && sprite->nineslice->enabled) {
      RaiseError("Background can't draw sprites that have nine-slice drawing enabled\n");
      return;
    }
    // Backgrounds tile from their top-left corner whatever the sprite's origin.
    const int32_t ox = sprite->xoffset, oy = sprite->yoffset;
    sprite->xoffset = sprite->yoffset = 0;
    sprite->DrawTiled(b->htiled, b->vtiled, b->blend, float(int32_t(b->imageIndex)), layer->m_X, layer->m_Y, sx, sy,
                      bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top, b->alpha);
    sprite->xoffset = ox, sprite->yoffset = oy;
    return;
  }
  // No sprite: the whole target takes the colour, drawn in clip space, or cleared to it where
  // that gives the same pixels.
  const double a = std::clamp(double(b->alpha) * 255.0, 0.0, 255.0);
  const uint32_t colour = (uint32_t(a) << 24) | (b->blend & 0xFFFFFF);
  GR_Batch_Flush();
  if (GR_Draw_ClearMatchesFill(colour)) {
    GR_Draw_ClearScissorBox(colour);
    return;
  }
  const Matrix world = *GR_D3D_GetMatrixPtr(kMatrixWorld), view = *GR_D3D_GetMatrixPtr(kMatrixView),
               projection = *GR_D3D_GetMatrixPtr(kMatrixProjection);
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrices(&identity, &identity, &identity);
  const uint32_t savedColour = g_DrawColour.current;
  const float savedDepth = g_DrawDepth;
  g_DrawColour.current = colour;
  GR_SetDepth(0);  // in clip space the layer's depth would lie outside the depth range
  GR_Draw_RectangleColour(colour, colour, colour, colour, false, -2, -2, 2, 2);
  GR_Batch_Flush();
  GR_SetDepth(savedDepth);
  g_DrawColour.current = savedColour;
  GR_D3D_SetMatrices(&world, &view, &projection);
}

void Room_DrawSpriteElement(const ViewBounds& bounds, CLayer* layer, CLayerSpriteElement* e) {
  CSprite* sprite = Sprite_Get(e->m_SpriteIndex);
  if (!sprite) return;
  if (e->m_HTiled || e->m_VTiled) {
    const float* area = e->m_TileArea;
    if (area[2] > 0 && area[3] > 0) {
      sprite->DrawTiled(e->m_HTiled, e->m_VTiled, e->m_Blend, e->m_ImageIndex, e->m_X + layer->m_X,
                        e->m_Y + layer->m_Y, e->m_XScale, e->m_YScale, area[0], area[1], area[2], area[3], e->m_Alpha);
      return;
    }
    sprite->DrawTiled(e->m_HTiled, e->m_VTiled, e->m_Blend, e->m_ImageIndex, e->m_X + layer->m_X, e->m_Y + layer->m_Y,
                      e->m_XScale, e->m_YScale, bounds.left, bounds.top, bounds.right - bounds.left,
                      bounds.bottom - bounds.top, e->m_Alpha);
    return;
  }
  sprite->Draw(e->m_Blend, e->m_ImageIndex, e->m_X + layer->m_X, e->m_Y + layer->m_Y, e->m_XScale, e->m_YScale,
               e->m_Angle, e->m_Alpha);
}

// ---- Layers ----

void Room_DrawLayers(const ViewBounds& bounds, int32_t mask) {
  CRoom* room = Run_Room;
  if (!room) return;
  for (CLayer* layer = room->m_pLayerLast; layer; layer = layer->m_pPrev) {
    if (!LayerTaken(layer, mask)) continue;
    GR_SetDepth(LayerDepth(layer));
    BeginLayer(layer);
    Layer_RunScript(layer->m_ID, &layer->m_BeginScript, EVENT_DRAW, 0);
    const PixelRect port = g_Viewport;
    const float* lastClip = nullptr;
    bool scissored = false;
    DrawEventLookup drawEvents;
    for (CLayerElementBase* e = layer->m_Elements.first; e;) {
      CLayerElementBase* next = e->m_pNext;
      if (next && next->m_Kind == eLayerElementType_Instance)
        Instance_Prefetch(static_cast<CLayerInstanceElement*>(next)->m_pInstance);
      if (!e->m_Draw) {
        e = next;
        continue;
      }
      const float* clip = e->m_pClipRect;
      const bool changed = clip ? !lastClip || !std::equal(clip, clip + 4, lastClip) : lastClip != nullptr;
      if (changed) {
        GR_Batch_Flush();
        if (clip) {
          float scale = 1;
          const CCamera* active = CCameraManager::GetActiveCameraRaw();
          if (layer->m_Kind != LAYER_KIND_ROOM && layer->m_Kind != LAYER_KIND_UI_GUI && active &&
              active->GetViewWidth() != 0)
            scale = float(port.w) / active->GetViewWidth();
          const float px = room->viewsEnabled ? float(port.x) : 0, py = room->viewsEnabled ? float(port.y) : 0;
          GR_D3D_SetScissor(int32_t(clip[0] * scale + px), int32_t(clip[1] * scale + py),
                            int32_t((clip[2] - clip[0] + 1) * scale), int32_t((clip[3] - clip[1] + 1) * scale));
          scissored = true;
        } else {
          GR_D3D_SetScissor(port.x, port.y, port.w, port.h);
        }
        lastClip = clip;
      }
      bool stop = false;
      switch (e->m_Kind) {
        case eLayerElementType_Background:
          Room_DrawBackgroundElement(bounds, layer, static_cast<CLayerBackgroundElement*>(e));
          break;
        case eLayerElementType_Instance:
          stop = DrawInstanceElement(static_cast<CLayerInstanceElement*>(e), drawEvents) &&
                 layer->m_Kind == LAYER_KIND_ROOM;
          break;
        case eLayerElementType_OldTilemap:
          Room_DrawLegacyTileGroups(bounds, layer, static_cast<CLayerOldTilemapElement*>(e));
          break;
        case eLayerElementType_Tile: Room_DrawLegacyTile(bounds, layer, static_cast<CLayerTileElement*>(e)); break;
        case eLayerElementType_Sprite: Room_DrawSpriteElement(bounds, layer, static_cast<CLayerSpriteElement*>(e)); break;
        case eLayerElementType_Tilemap:
          Tilemap_Draw(bounds, layer, static_cast<CLayerTilemapElement*>(e), layer->m_X, layer->m_Y, LayerDepth(layer));
          break;
        case eLayerElementType_Sequence:
          Room_DrawSequenceElement(bounds, layer, static_cast<CLayerSequenceElement*>(e));
          break;
        case eLayerElementType_Text: Room_DrawTextElement(bounds, layer, static_cast<CLayerTextElement*>(e)); break;
        case eLayerElementType_ParticleSystem:
          ParticleSystem_DrawElement(static_cast<CLayerParticleElement*>(e));
          break;
        default: break;
      }
      if (stop) break;
      e = next;
    }
    if (scissored || lastClip) {
      GR_Batch_Flush();
      GR_D3D_SetScissor(port.x, port.y, port.w, port.h);
    }
    Layer_RunScript(layer->m_ID, &layer->m_EndScript, EVENT_DRAW, 0);
    EndLayer(layer);
  }
  GR_Batch_Flush();
}

void Room_DrawView(const ViewBounds& bounds, float viewWidth, float viewHeight) {
  if (Run_Room && Run_Room->m_ClearDisplay) GR_Draw_ClearTarget(0, 0, kClearDepth | kClearStencil, 1.0f);
  // View UI layers are laid out in every view's size before its layers are drawn.
  const float uiView[4] = {0, 0, viewWidth, viewHeight};
  UILayer_LayoutAll(uiView, 2);
  Room_PerformLayerEvent(bounds, EVENT_DRAW, DRAW_EVENT_BEGIN, DRAW_MASK_VIEWS);
  Flush();
  Room_DrawLayers(bounds, DRAW_MASK_VIEWS);
  Flush();
  Room_PerformLayerEvent(bounds, EVENT_DRAW, DRAW_EVENT_END, DRAW_MASK_VIEWS);
  Flush();
}

// ---- Views and ports ----

void Room_ApplyViews() {
  CRoom* room = Run_Room;
  if (!room || !room->viewsEnabled) {
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) GR_Window_RemoveView(v);
    g_ViewScaleX = g_ViewScaleY = 1;
    return;
  }
  float left = 0, top = 0, right = 0, bottom = 0;
  bool any = false;
  for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
    const CView* view = room->views[v];
    if (!view || !view->visible) {
      GR_Window_RemoveView(v);
      continue;
    }
    // Each visible view's camera takes its frame's update (script or follow) before it is drawn.
    CCamera* c = CCameraManager::GetCamera(view->cameraId);
    if (c) c->Update();
    GR_Window_AddView(v, view->surfaceId, view->cameraId, float(view->xport), float(view->yport), float(view->wport),
                      float(view->hport), c ? c->GetViewX() : view->xview, c ? c->GetViewY() : view->yview,
                      c ? c->GetViewWidth() : view->wview, c ? c->GetViewHeight() : view->hview,
                      c ? c->GetViewAngle() : view->angle);
    const float l = float(view->xport), t = float(view->yport), r = l + float(view->wport), b = t + float(view->hport);
    if (!any || l < left) left = l;
    if (!any || t < top) top = t;
    if (!any || r > right) right = r;
    if (!any || b > bottom) bottom = b;
    any = true;
  }
  const float w = float(AppSurfaceOn() ? GR_Surface_GetWidth(g_ApplicationSurfaceId) : g_Window.width);
  const float h = float(AppSurfaceOn() ? GR_Surface_GetHeight(g_ApplicationSurfaceId) : g_Window.height);
  g_ViewScaleX = any && right > left ? w / (right - left) : 1;
  g_ViewScaleY = any && bottom > top ? h / (bottom - top) : 1;
  g_GraphicsWindow.portScaleX = g_ViewScaleX;
  g_GraphicsWindow.portScaleY = g_ViewScaleY;
}

void Room_ComputePortSize(int32_t* width, int32_t* height) {
  CRoom* room = Run_Room;
  int32_t w = 0, h = 0;
  // A port's far edge wraps as 32-bit sums do (ports a saved game gives may lie anywhere).
  auto edge = [](int32_t at, int32_t size) { return int32_t(uint32_t(at) + uint32_t(size)); };
  if (room && room->viewsEnabled) {
    for (const CView* view : room->views) {
      if (!view || !view->visible) continue;
      w = std::max(w, edge(view->xport, view->wport));
      h = std::max(h, edge(view->yport, view->hport));
    }
    w = std::max(w, 8);
    h = std::max(h, 8);
  } else if (room) {
    w = room->width, h = room->height;
  }
  const int32_t dw = GR_D3D_GetDisplayWidth(), dh = GR_D3D_GetDisplayHeight();
  if (dw > 0) w = std::min(w, dw);
  if (dh > 0) h = std::min(h, dh);
  *width = w, *height = h;
}

void Room_UpdatePortSize() {
  int32_t w, h;
  Room_ComputePortSize(&w, &h);
  int32_t cw = 0, ch = 0;
  GR_D3D_GetScreenSize(&cw, &ch);
  if (w > 0 && h > 0 && (w != cw || h != ch)) GR_D3D_SetScreenSize(w, h);
}

// ---- The application surface on screen ----

void Room_FitAspect(float sourceWidth, float sourceHeight, float* x, float* y, float* width, float* height) {
  if (sourceWidth <= 0 || sourceHeight <= 0 || *width <= 0 || *height <= 0) return;
  // The same arithmetic and rounding as the window's letterbox, so that what is drawn is the
  // rectangle input positions are mapped back through.
  const float a = sourceWidth / sourceHeight, W = *width, H = *height;
  float left = 0, top = 0, right = W, bottom = H;
  if (W / a < H) {
    const float f = sourceHeight / sourceWidth * W;
    top = std::nearbyint((H - f) * 0.5f);
    bottom = std::nearbyint(f + top);
  } else {
    left = std::nearbyint((W - a * H) * 0.5f);
    right = std::nearbyint(a * H + left);
  }
  *x += left, *y += top, *width = right - left, *height = bottom - top;
}

void Room_DrawApplicationSurface(int32_t surface, float x, float y, float width, float height, bool keepAspect,
                                 bool resetStates) {
  GR_Batch_Flush();
  if (!GR_Surface_Exists(surface)) return;
  if (keepAspect) {
    Room_FitAspect(float(GR_Surface_GetWidth(surface)), float(GR_Surface_GetHeight(surface)), &x, &y, &width, &height);
    g_Window.surfaceOffsetX = int32_t(x), g_Window.surfaceOffsetY = int32_t(y);
  }
  int32_t shader = -1;
  if (resetStates) {
    // The game's picture is copied as it is: no culling, depth, lighting, fog, blending (the
    // surface's alpha would darken it against the bars), alpha test or stencil, and no game
    // shader. GL gets these directly; what the game asked for is sent first, so that the
    // draw's own state flush leaves them alone, and again afterwards.
    g_RenderStateManager.Flush();
    for (const int state : {RS_CULLMODE, RS_ZENABLE, RS_LIGHTING, RS_FOGENABLE, RS_ALPHABLENDENABLE,
                            RS_ALPHATESTENABLE, RS_STENCILENABLE})
      GR_D3D_SetRenderStateGL(state, 0);
    if (const Shader* current = Shader_Current()) shader = current->index;
    Shader_Set(-1);
  }
  GR_Surface_DrawStretched(surface, 0xFFFFFF, x, y, width, height, 1.0f);
  GR_Batch_Flush();
  if (!resetStates) return;
  g_RenderStateManager.ReapplyAll();
  Shader_Set(shader);
}

// ---- GUI ----

void GUI_ComputeTransform(Matrix* view, Matrix* inverse, float* sx, float* sy, float* ox, float* oy) {
  const float W = float(g_Window.width), H = float(g_Window.height);
  float gw = float(g_GuiSize.width), gh = float(g_GuiSize.height);
  if (gw < 0 || gh < 0) {
    const bool surface = GR_Surface_Exists(g_ApplicationSurfaceId);
    gw = surface ? float(GR_Surface_GetWidth(g_ApplicationSurfaceId)) : W;
    gh = surface ? float(GR_Surface_GetHeight(g_ApplicationSurfaceId)) : H;
  }
  if (g_GuiSize.maximise) {
    *sx = g_GuiSize.scaleX, *sy = g_GuiSize.scaleY;
    const float xo = g_GuiSize.offsetX == kGuiOffsetUnset ? 0 : g_GuiSize.offsetX;
    const float yo = g_GuiSize.offsetY == kGuiOffsetUnset ? 0 : g_GuiSize.offsetY;
    *ox = xo - std::floor(W / 2), *oy = yo - std::floor(H / 2);
  } else {
    float r[4];
    GR_Window_GetAppSurfaceRect(r);
    const float rw = r[2] - r[0], rh = r[3] - r[1];
    *sx = gw != 0 ? rw / gw : 1, *sy = gh != 0 ? rh / gh : 1;
    *ox = -rw / 2, *oy = -rh / 2;
  }
  if (view) {
    Matrix_Identity(view);
    view->m[0] = *sx, view->m[5] = *sy;
    view->m[12] = *ox, view->m[13] = *oy, view->m[14] = 16000.0f;
  }
  if (inverse) {
    Matrix_Identity(inverse);
    inverse->m[0] = *sx != 0 ? 1 / *sx : 0, inverse->m[5] = *sy != 0 ? 1 / *sy : 0;
    inverse->m[12] = *sx != 0 ? -*ox / *sx : 0, inverse->m[13] = *sy != 0 ? -*oy / *sy : 0;
    inverse->m[14] = -16000.0f - 1.0f;
  }
}

ViewBounds GUI_GetVisibleBounds(Matrix* view, Matrix* projection) {
  float sx, sy, ox, oy;
  GUI_ComputeTransform(view, nullptr, &sx, &sy, &ox, &oy);
  const float W = float(g_Window.width), H = float(g_Window.height);
  if (projection) Matrix_BuildOrtho(projection, W, -H * float(GR_RenderTarget_YSign()), 1.0f, 32000.0f);
  ViewBounds b;
  b.left = std::floor((-W / 2 - ox) / sx);
  b.top = std::floor((-H / 2 - oy) / sy);
  b.right = std::ceil((W / 2 - ox) / sx);
  b.bottom = std::ceil((H / 2 - oy) / sy);
  return b;
}

void Room_SetupGUI() {
  GR_D3D_SetViewport(0, 0, g_Window.width, g_Window.height);
  Matrix view, projection;
  const ViewBounds b = GUI_GetVisibleBounds(&view, &projection);
  GR_D3D_SetMatrices(nullptr, &view, &projection);
  g_CurrentViewBounds = {std::trunc(b.left), std::trunc(b.top), std::trunc(b.right), std::trunc(b.bottom)};
  g_ViewBounds = g_CurrentViewBounds;
}

void GUI_UpdateVisibleBounds() {
  Matrix view;
  const ViewBounds b = GUI_GetVisibleBounds(&view, nullptr);
  GR_D3D_SetMatrix(kMatrixView, &view);
  g_CurrentViewBounds = {std::trunc(b.left), std::trunc(b.top), std::trunc(b.right), std::trunc(b.bottom)};
  g_ViewBounds = g_CurrentViewBounds;
}

void GUI_WindowToGUI(float x, float y, float* outX, float* outY) {
  float sx, sy, ox, oy;
  GUI_ComputeTransform(nullptr, nullptr, &sx, &sy, &ox, &oy);
  // The inverse of the GUI view about the window's centre (its projection spans -W/2..W/2),
  // a window position counting from the top-left corner. Divided rather than multiplied by a
  // reciprocal, so that the picture's edge lands on GUI 0 exactly, not a hair below it.
  *outX = sx != 0 ? (x - float(g_Window.width) / 2 - ox) / sx : 0;
  *outY = sy != 0 ? (y - float(g_Window.height) / 2 - oy) / sy : 0;
}

bool Room_InGUIPass() { return g_DrawingGUI; }
void Room_SetupGUIView() { Room_SetupGUI(); }

// ---- The stage ----

void Room_Draw() {
  const bool profiling = Profiler_IsProfiling();
  if (profiling) Profiler_Marker(6, 12);
  ++g_CameraCacheFrame;
  PrepareApplicationSurface();
  const int32_t W = g_Window.width, H = g_Window.height;
  GR_D3D_SetViewport(0, 0, W, H);
  CCamera* def = CCameraManager::GetDefaultCamera();
  Room_SetCameraView(def, 0, 0, float(W), float(H), 0);
  CCameraManager::SetActiveCamera(def->GetId());
  g_ViewScaleX = g_ViewScaleY = 1;

  const bool clearDisplay = Run_Room && Run_Room->m_ClearDisplay;
  const ViewBounds whole = g_ViewBounds;
  const bool drew = Room_PerformPreDraw(whole, EVENT_DRAW, DRAW_EVENT_PRE, clearDisplay);
  Flush();
  bool clearBeforePost = false;
  const bool appSurface = AppSurfaceOn();
  bool appTargetSet = false;
  if (appSurface) {
    appTargetSet = GR_Surface_SetTarget(0, g_ApplicationSurfaceId, -1);
    clearBeforePost = clearDisplay && !drew;
  } else if (clearDisplay && !drew) {
    ClearWithWindowColour();
  }
  Room_ApplyViews();
  if (Run_Room) {
    if (Run_Room->viewsEnabled) DrawViews();
    else DrawWholeRoom();
  }
  // The application surface is known to be clear at its draw while it was clear after the views
  // and GL was sent no write from then to its draw but the frame's own clear.
  bool surfaceClear = AppSurfaceStillClear();
  if (appTargetSet) GR_Surface_ResetTarget();
  surfaceClear = surfaceClear && DrawingToTheFrameAlone();

  GR_D3D_SetViewport(0, 0, W, H);
  const float savedScaleX = g_ViewScaleX, savedScaleY = g_ViewScaleY;
  Room_SetCameraView(def, 0, 0, float(W), float(H), 0);
  CCameraManager::SetActiveCamera(def->GetId());
  g_ViewScaleX = g_ViewScaleY = 1;
  if (clearBeforePost) ClearWithWindowColour();
  const uint64_t writes = g_GLWrites;
  Room_PerformLayerEvent(g_ViewBounds, EVENT_DRAW, DRAW_EVENT_POST, DRAW_MASK_VIEWS);
  Flush();
  if (surfaceClear) {
    GR_Batch_Flush();  // what the pass left batched is drawn before the surface either way
    surfaceClear = g_GLWrites == writes;
  }
  g_ViewScaleX = savedScaleX, g_ViewScaleY = savedScaleY;
  GR_SetDepth(0);

  if (g_AppSurface.autoDraw && AppSurfaceOn()) {
    // A clear surface blended onto the frame leaves the frame as it is, so it is not drawn: the
    // first frame of a game that draws nothing then builds no shader.
    if (g_KeepAspectRatio) Room_DrawApplicationSurface(g_ApplicationSurfaceId, 0, 0, float(W), float(H), true, true);
    else if (!surfaceClear || !DrawOfClearSurfaceChangesNothing())
      GR_Surface_DrawStretched(g_ApplicationSurfaceId, 0xFFFFFF, 0, 0, float(W), float(H), 1.0f);
    GR_Batch_Flush();
  }

  g_DrawingGUI = true;
  g_GuiSize.active = true;  // a GUI size set from now on takes effect in this pass
  Room_SetupGUI();
  const ViewBounds gui = g_CurrentViewBounds;
  const float uiGui[4] = {gui.left, gui.top, gui.right, gui.bottom};
  UILayer_LayoutAll(uiGui, 4);
  Room_PerformLayerEvent(gui, EVENT_DRAW, DRAW_EVENT_BEGIN, DRAW_MASK_GUI);
  Flush();
  Room_PerformLayerEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI_BEGIN, DRAW_MASK_VIEWS);
  Flush();
  Room_DrawLayers(gui, DRAW_MASK_GUI);
  Flush();
  Room_PerformLayerEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI, DRAW_MASK_VIEWS);
  Flush();
  Room_PerformLayerEvent(gui, EVENT_DRAW, DRAW_EVENT_END, DRAW_MASK_GUI);
  Flush();
  Room_PerformLayerEvent(gui, EVENT_DRAW, DRAW_EVENT_GUI_END, DRAW_MASK_VIEWS);
  Flush();
  g_DrawingGUI = false;
  g_GuiSize.active = false;

  if (const int32_t depth = GR_Surface_StackDepth(); depth > 0) {
    if (profiling) Profiler_MarkerEnd();
    RaiseError("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {%d}\n", depth);
    return;
  }
  DrawCursor();
  GR_Batch_Flush();
  // What the frame draws after the room (virtual keys, the debug overlay) works in the device's
  // back-buffer coordinates.
  if (g_DeviceSize[0].width > 0 && g_DeviceSize[0].height > 0)
    GR_D3D_SetViewport(0, 0, g_DeviceSize[0].width, g_DeviceSize[0].height);
  if (profiling) Profiler_MarkerEnd();
}

