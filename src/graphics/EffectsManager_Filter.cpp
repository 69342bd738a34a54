// The filter host and its pass. Layer drawing calls the host's "layer_begin" before a layer and
// "layer_end" after it. A single-layer filter draws the layer into a pooled surface and then
// composites that surface onto the real target through the filter's shader; a full-screen
// filter copies what the target holds after the layer through the shader into a pooled surface
// and back. Everything the pass changes (states, matrices, shader, depth, viewport) is put
// back, so layer drawing goes on as before.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Time.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/MethodObject.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/EffectsManager.h"
#include "graphics/FXManager.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/Shader.h"
#include "graphics/Surface.h"
#include "graphics/TextureLookup.h"
#include "graphics/Window.h"
#include "instance/Event.h"
#include "room/Camera.h"
#include "room/Room.h"
#include "vm/VM_Args.h"
#include "vm/Variable_Services.h"

namespace {

constexpr int32_t kEventDraw = 8;
constexpr uint32_t kSpriteRef = 0x01000001;
// Render and sampler state numbers the pass sets.
constexpr int kRsZEnable = 1, kRsZWrite = 4, kRsSrcBlend = 6, kRsDestBlend = 7, kRsCullMode = 8, kRsAlphaBlend = 12,
              kRsColourWrite = 24, kRsSeparateAlpha = 33, kRsSrcBlendAlpha = 34, kRsDestBlendAlpha = 35;
constexpr int kSsMagFilter = 0, kSsMinFilter = 1, kSsAddressU = 2, kSsAddressV = 3;
constexpr int32_t kBlendOne = 2, kBlendSrcAlpha = 5, kBlendInvSrcAlpha = 6, kBlendInvDestAlpha = 8;

// Both halves of the pass ask this, so event type 8 with any number but 0 skips LayerBegin and
// LayerEnd together.
bool InDrawEvent() { return g_CurrentEventType == kEventDraw && g_CurrentEventNumber == 0; }

// The native methods receive self typed as a CInstance, so the object kind is checked before the
// downcast; null or another kind of object gives null and the method does nothing.
FilterHost* HostOf(CInstance* self) {
  auto* o = reinterpret_cast<CObjectBase*>(self);
  return o && o->m_Kind == OBJECT_KIND_FILTERHOST ? static_cast<FilterHost*>(o) : nullptr;
}

// The host only forgets the surface id. The surface belongs to the manager's pool, so it is not
// freed here.
void M_Cleanup(RValue&, CInstance* self, CInstance*, int, RValue*) {
  if (FilterHost* h = HostOf(self)) h->m_TempSurface = -1;
}

// The first call only records the start, so m_Elapsed stays 0 until the second. With a start at
// 5,000,000 and a later step at 6,500,000, m_Elapsed is 1,500,000, which LayerEnd sends to the
// shader as 1.5 seconds.
void M_Step(RValue&, CInstance* self, CInstance*, int, RValue*) {
  FilterHost* h = HostOf(self);
  if (!h) return;
  const int64_t now = Time_GetMicroseconds();
  if (h->m_StartTime < 0)
    h->m_StartTime = now;
  else
    h->m_Elapsed = now - h->m_StartTime;
}

void M_LayerBegin(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
  // The argument is read and dropped; which target the pass uses comes from the current render
  // target, not from the caller.
  if (argc > 0) (void)QZGI32(args, 0);
  if (FilterHost* h = HostOf(self)) FilterHost::LayerBegin(h);
}

void M_LayerEnd(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
  if (argc > 0) (void)QZGI32(args, 0);
  if (FilterHost* h = HostOf(self)) FilterHost::LayerEnd(h);
}

void M_RoomStart(RValue&, CInstance*, CInstance*, int, RValue*) {}

// A completed single-layer pass leaves m_TempSurface at -1, so this frees something only when
// LayerBegin took a surface and LayerEnd did not finish with it.
void M_RoomEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
  FilterHost* h = HostOf(self);
  if (!h || h->m_TempSurface < 0) return;
  // The pool entry, still marked in use, goes at the next trim: its surface no longer exists.
  GR_Surface_Free(h->m_TempSurface, false);
  h->m_TempSurface = -1;
}

void AddMethod(CObjectBase* o, const char* name, TRoutine routine, int32_t argc) {
  CMethodObject* m = JS_CreateNativeFunction(routine, argc, false);
  o->AddObject(name, m, 0);
  // The collector has to be told that the host now refers to the new function object.
  GC_WriteBarrier(o, m);
}

void SaveMatrix(int32_t which, float out[16]) { GR_D3D_GetMatrix(which, out); }

// The saved matrices are plain float arrays, so they are copied into a Matrix first; this relies
// on Matrix being 16 consecutive floats.
void SetMatrix(int32_t which, const float m[16]) {
  Matrix matrix;
  memcpy(&matrix, m, sizeof(float) * 16);
  GR_D3D_SetMatrix(which, &matrix);
}

void SetIdentityMatrices() {
  Matrix identity;
  Matrix_Identity(&identity);
  GR_D3D_SetMatrix(kMatrixWorld, &identity);
  GR_D3D_SetMatrix(kMatrixView, &identity);
  GR_D3D_SetMatrix(kMatrixProjection, &identity);
}

// The camera gets the saved view and the pass projection, and installs them.
void ApplyToCamera(CCamera* camera, const float view[16], const float projection[16]) {
  // Without a camera the matrices go straight to the device. With one, they are stored in the
  // camera before being applied, so that the camera and the device agree if it applies its
  // matrices again.
  if (!camera) {
    SetMatrix(kMatrixView, view);
    SetMatrix(kMatrixProjection, projection);
    return;
  }
  Matrix v, p;
  memcpy(&v, view, sizeof(float) * 16);
  memcpy(&p, projection, sizeof(float) * 16);
  camera->SetViewMat(v);
  camera->SetProjMat(p);
  camera->ApplyMatrices();
}

// The result can still be null when there is no default camera either; ApplyToCamera handles that
// case.
CCamera* ActiveCamera() {
  CCamera* camera = CCameraManager::GetActiveCamera();
  return camera ? camera : CCameraManager::GetDefaultCamera();
}

// A negative slot means the shader has no such uniform, and nothing is sent. The array has four
// entries although only two are used, the same shape as the other uniform calls here.
void SetSize2(int32_t slot, double a, double b) {
  if (slot < 0) return;
  const double v[4] = {a, b, 0, 0};
  Shader_SetUniformF(slot, 2, v);
}

// Texel size along one axis: 256 gives 0.00390625. A size of 0 or less gives 0 instead of a
// division by zero.
double Reciprocal(int32_t size) { return size > 0 ? 1.0 / size : 0.0; }

// A sampler parameter: frame 0 of the sprite the value names, bound to the parameter's stage,
// with its size uniforms and the sampler states of its options.
void SendSampler(const FilterHost* h, int32_t i, RValue* value) {
  const EffectParamInfo& p = h->m_pInfo->params[i];
  const int32_t stage = h->m_pValueSlots[i];
  const int32_t index = int32_t(QZGRef(value, 0, kSpriteRef));
  CSprite* sprite = Sprite_Get(index);
  // A missing sprite, or one of types 1 to 3, is skipped whole: the texture, the size uniforms and
  // the sampler states all stay as they were.
  if (!sprite || (sprite->type >= 1 && sprite->type <= 3)) return;
  if (stage >= 0 && sprite->tpe_count > 0 && sprite->tpes && sprite->tpes[0]) {
    TexturePage* page = GR_Texture_GetEntry(sprite->tpes[0]->texture);
    // Quads already batched must be drawn with the old texture before the stage is given another
    // one.
    GR_Batch_Flush();
    Graphics::SetTexture(stage, page ? page->texture : nullptr);
  }
  // These are the sprite's own dimensions, not those of the texture page its frame lies on.
  SetSize2(h->m_pDimensionSlots[i], sprite->width, sprite->height);
  SetSize2(h->m_pTexelSizeSlots[i], Reciprocal(sprite->width), Reciprocal(sprite->height));
  if (stage >= 0) {
    const int32_t address = p.repeat ? 0 : 1;
    g_RenderStateManager.SetSamplerState(stage, kSsAddressU, address);
    g_RenderStateManager.SetSamplerState(stage, kSsAddressV, address);
    g_RenderStateManager.SetSamplerState(stage, kSsMagFilter, p.filter);
    g_RenderStateManager.SetSamplerState(stage, kSsMinFilter, p.filter);
  }
}

// Values are read from the host's members on every pass, so a parameter changed by a script takes
// effect at the next LayerEnd without any notification.
void SendParameters(const FilterHost* h, double seconds) {
  const EffectInfo* info = h->m_pInfo;
  for (int32_t i = 0; i < info->paramCount; ++i) {
    const EffectParamInfo& p = info->params[i];
    RValue* value = p.name ? h->FindMember(p.name) : nullptr;
    // A declared parameter with no member, or an unset one, is left out, and nothing is sent for
    // it; the description's default is not consulted here.
    if (!value || RValue_Kind(value) == VALUE_UNSET) continue;
    const int32_t slot = h->m_pValueSlots[i];
    const bool integer = p.type == FX_PARAM_INT || p.type == FX_PARAM_BOOL;
    if (RValue_Kind(value) == VALUE_ARRAY && value->pArray) {
      ArrayRef* a = value->pArray;
      // The count sent is the array's real length, not the one the description declares. An array
      // given for a sampler parameter matches neither branch below and is ignored.
      const int32_t n = ArrayRef_Length(a);
      if (n <= 0 || slot < 0) continue;
      if (integer) {
        auto* ints = static_cast<int32_t*>(KV_ALLOC(sizeof(int32_t) * size_t(n)));
        for (int32_t k = 0; k < n; ++k) ints[k] = RValue_ToInt32(ArrayRef_Item(a, k));
        Shader_SetUniformIArray(slot, n, ints);
        KV_FREE(ints);
      } else if (p.type == FX_PARAM_FLOAT) {
        auto* floats = static_cast<float*>(KV_ALLOC(sizeof(float) * size_t(n)));
        // Each component is modulated by its own value, so components can run at different speeds:
        // with factor 4 at 3 seconds, 1 has period 4 and gives 0.75, while 2 has period 2 and
        // gives 0.5.
        for (int32_t k = 0; k < n; ++k)
          floats[k] = float(FX_TimeModulate(RValue_ToReal(ArrayRef_Item(a, k)), p.timeModulation, seconds));
        Shader_SetUniformFArray(slot, n, floats);
        KV_FREE(floats);
      }
      continue;
    }
    if (p.type == FX_PARAM_SAMPLER) {
      SendSampler(h, i, value);
    } else if (integer) {
      if (slot < 0) continue;
      const double v[4] = {double(RValue_ToInt32(value)), 0, 0, 0};
      Shader_SetUniformI(slot, 1, v);
    } else if (p.type == FX_PARAM_FLOAT) {
      if (slot < 0) continue;
      const double v[4] = {FX_TimeModulate(RValue_ToReal(value), p.timeModulation, seconds), 0, 0, 0};
      Shader_SetUniformF(slot, 1, v);
    }
  }
}

// The clip-space quad: the source drawn from (-1, d) with scale (2/w, -2/h x d), where d is the
// screen flag of the target it lands on.
void DrawCovering(int32_t surface, int32_t w, int32_t h) {
  // This needs identity matrices, since the coordinates are already clip space. For 640 x 480 and
  // d = 1 the quad runs from (-1, 1) to (-1 + 640 x 2/640, 1 - 480 x 2/480) = (1, -1); with d = -1
  // it runs from y = -1 to y = 1, covering the same area the other way up.
  const float d = float(GR_RenderTarget_YSign());
  GR_Surface_Draw(surface, 0xFFFFFF, -1.0f, d, 2.0f / float(w), -2.0f / float(h) * d, 0.0f, 1.0f);
  // The callers change target, shader and states right after this, so the quad must leave the
  // batch now.
  GR_Batch_Flush();
}

void SetViewScissor() {
  // With views off, no valid current view or no room, the scissor stays as it is and the quad may
  // cover the whole target. Otherwise the pass is confined to the current view, so other views on
  // the same target are not filtered again.
  if (!Run_Room || !Run_Room->viewsEnabled || g_CurrentView < 0 || g_CurrentView >= ROOM_VIEW_COUNT) return;
  const CView* view = Run_Room->views[g_CurrentView];
  if (!view) return;
  // A view with a surface of its own fills that surface, so its port position does not apply.
  if (view->surfaceId >= 0 && GR_Surface_Exists(view->surfaceId)) {
    GR_D3D_SetScissor(0, 0, GR_Surface_GetWidth(view->surfaceId), GR_Surface_GetHeight(view->surfaceId));
    return;
  }
  // Port coordinates are scaled to window pixels and truncated: xport 100 and wport 320 at a scale
  // of 2 give x 200 and width 640.
  const float sx = g_GraphicsWindow.portScaleX, sy = g_GraphicsWindow.portScaleY;
  GR_D3D_SetScissor(int32_t(float(view->xport) * sx), int32_t(float(view->yport) * sy),
                    int32_t(float(view->wport) * sx), int32_t(float(view->hport) * sy));
}

}  // namespace

double FX_TimeModulate(double value, float factor, double seconds) {
  // Writing the test as !(factor > 0) also catches a NaN factor. A value of 0 has to leave here
  // because the period below divides by it.
  if (!(factor > 0) || value == 0 || std::isnan(value)) return value;
  // A larger value means a shorter period and so a faster cycle. For value -0.5, factor 2 and 5
  // seconds, the period is 4, the remainder 1 and the phase 0.25, so the result is -0.25.
  const double period = double(factor) / std::fabs(value);
  const double phase = std::fmod(seconds, period) / period;
  return value < 0 ? -phase : phase;
}

// ---- The host ----

FilterHost::FilterHost(Shader* shader, EffectInfo* info) : CObjectBase(0, VALUE_UNSET), m_pShader(shader), m_pInfo(info) {
  RegisterWithCollector();
  // HostOf recognises a filter host by this kind; without it every native method would return
  // without acting.
  m_Kind = OBJECT_KIND_FILTERHOST;
  InitClass(this, nullptr, "FilterHost", nullptr, nullptr, 0);
  // Each host has a prototype of its own, reachable only through it: a shared one held by the
  // root container would not outlive the container when a game ends and another loads.
  RValue holder = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&holder);
  CObjectBase* proto = holder.pObj;
  // The fresh plain struct is turned into a prototype object, giving a chain from the host to its
  // own prototype to the common struct prototype.
  proto->m_pPrototype = JS_StructPrototype();
  proto->m_pClassName = "FilterHostPrototype";
  proto->m_Kind = OBJECT_KIND_PROTOTYPE;
  proto->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  m_pPrototype = proto;
  GC_WriteBarrier(this, proto);
}

// Only the slot arrays belong to the host. The shader and the description are borrowed and stay
// alive for their owners.
FilterHost::~FilterHost() {
  KV_FREE(m_pValueSlots);
  KV_FREE(m_pDimensionSlots);
  KV_FREE(m_pTexelSizeSlots);
}

// The object deletes itself, so the caller must not touch it afterwards.
void FilterHost::FreeContents(bool keepSmallMap) {
  ReleaseExtraRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

// The members are handed to FreeMembers with the deferred list, and ReleaseExtraRefs is not called
// on this path. The object still deletes itself.
void FilterHost::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

FilterHost* FilterHost::Create(Shader* shader, EffectInfo* info) {
  auto* h = new FilterHost(shader, info);
  // Nothing refers to the new host yet, and the method objects made below are allocations that
  // could start a collection; the root keeps the host alive until GC_PopRoots.
  GC_PushRoot(h);
  AddMethod(h, "cleanup", M_Cleanup, 0);
  AddMethod(h, "step", M_Step, 0);
  AddMethod(h, "layer_begin", M_LayerBegin, 1);
  AddMethod(h, "layer_end", M_LayerEnd, 1);
  AddMethod(h, "room_start", M_RoomStart, 0);
  AddMethod(h, "room_end", M_RoomEnd, 0);
  AddMethod(h, "@@Dispose@@", M_Cleanup, 0);
  h->m_uTime = Shader_GetUniformIndex(shader, "kv_vTime");
  h->m_uPTime = Shader_GetUniformIndex(shader, "kv_pTime");
  h->m_uSurfaceDimensions = Shader_GetUniformIndex(shader, "kv_pSurfaceDimensions");
  h->m_uSurfaceTexelSize = Shader_GetUniformIndex(shader, "kv_pSurfaceTexelSize");
  h->m_uCamOffset = Shader_GetUniformIndex(shader, "kv_pCamOffset");
  h->m_uPreMultiplyAlpha = Shader_GetUniformIndex(shader, "kv_pPreMultiplyAlpha");
  const int32_t n = info ? info->paramCount : 0;
  // Room for at least one entry is requested, so a filter without parameters never asks for zero
  // bytes.
  const size_t bytes = sizeof(int32_t) * size_t(n > 0 ? n : 1);
  h->m_pValueSlots = static_cast<int32_t*>(KV_ALLOC(bytes));
  h->m_pDimensionSlots = static_cast<int32_t*>(KV_ALLOC(bytes));
  h->m_pTexelSizeSlots = static_cast<int32_t*>(KV_ALLOC(bytes));
  for (int32_t i = 0; i < n; ++i) {
    const EffectParamInfo& p = info->params[i];
    const char* name = p.name ? p.name : "";
    h->m_pDimensionSlots[i] = h->m_pTexelSizeSlots[i] = -1;
    if (p.type == FX_PARAM_SAMPLER) {
      h->m_pValueSlots[i] = Shader_GetSamplerIndex(shader, name);
      char text[512];
      // The joined name is cut at 511 characters, so the uniforms of a sampler with an extremely
      // long name would not be found.
      snprintf(text, sizeof text, "%sDimensions", name);
      h->m_pDimensionSlots[i] = Shader_GetUniformIndex(shader, text);
      snprintf(text, sizeof text, "%sTexelSize", name);
      h->m_pTexelSizeSlots[i] = Shader_GetUniformIndex(shader, text);
    } else {
      h->m_pValueSlots[i] = Shader_GetUniformIndex(shader, name);
    }
  }
  GC_PopRoots(1);
  return h;
}

void FilterHost::LayerBegin(FilterHost* h) {
  if (!InDrawEvent()) return;
  const RValue* single = h->FindMember("kvAffectsSingleLayerOnly");
  // Leaving here keeps m_TempSurface at -1, which is how LayerEnd knows to run as a full-screen
  // filter. A missing or unset member counts as false.
  if (!single || RValue_Kind(single) == VALUE_UNSET || !RValue_ToBool(single)) return;
  // The pooled surface takes the size of whatever the layer would have drawn to, a surface or the
  // display, so the layer's matrices fit it unchanged and the composite maps pixel to pixel.
  const int32_t target = GR_Surface_GetTarget();
  const bool surface = target >= 0 && GR_Surface_Exists(target);
  const int32_t w = surface ? GR_Surface_GetWidth(target) : GR_D3D_GetDisplayWidth();
  const int32_t ht = surface ? GR_Surface_GetHeight(target) : GR_D3D_GetDisplayHeight();
  h->m_TempSurface = g_EffectsManager.GetTempSurface(w, ht);

  // The matrices are captured before the target changes, and installed again once the new target
  // is set.
  SaveMatrix(kMatrixWorld, h->m_SavedWorld);
  SaveMatrix(kMatrixView, h->m_SavedView);
  SaveMatrix(kMatrixProjection, h->m_PassProjection);
  // Drawn into a texture, the picture is stored flipped against the screen's framebuffer: clip
  // space y is negated unless the current target is already a texture.
  // Matrices take row vectors (translation in the last row): clip y is column 1.
  if (GR_RenderTarget_YSign() != -1)
    for (int r = 0; r < 4; ++r) h->m_PassProjection[4 * r + 1] = -h->m_PassProjection[4 * r + 1];

  GR_Surface_SetTarget(0, h->m_TempSurface, -1);
  // A pooled surface can still hold an earlier pass. Clearing to zero alpha also makes pixels the
  // layer never touches vanish in the composite.
  GR_Draw_ClearAlpha(0, 0.0);
  SetMatrix(kMatrixWorld, h->m_SavedWorld);
  ApplyToCamera(ActiveCamera(), h->m_SavedView, h->m_PassProjection);
  // LayerEnd pops this level, so the alpha settings below last only while the layer draws.
  g_RenderStateManager.PushStates();
  // Only ordinary alpha blending is adjusted; if another blend mode or separate alpha is already
  // set, it is left alone.
  if (g_RenderStateManager.GetRenderState(kRsSeparateAlpha) == 0 &&
      g_RenderStateManager.GetRenderState(kRsSrcBlend) == kBlendSrcAlpha &&
      g_RenderStateManager.GetRenderState(kRsDestBlend) == kBlendInvSrcAlpha) {
    // Alpha accumulates as coverage, so the composite can treat the surface as premultiplied.
    g_RenderStateManager.SetRenderState(kRsSeparateAlpha, 1);
    // The stored alpha becomes src x (1 - dst) + dst. Two half-transparent quads on top of each
    // other give 0.5 x 0.5 + 0.5 = 0.75, where the ordinary factors would give 0.5 x 0.5 + 0.5 x
    // 0.5 = 0.5 and let too much background through.
    g_RenderStateManager.SetRenderState(kRsSrcBlendAlpha, kBlendInvDestAlpha);
    g_RenderStateManager.SetRenderState(kRsDestBlendAlpha, kBlendOne);
  }
}

void FilterHost::LayerEnd(FilterHost* h) {
  if (!InDrawEvent()) return;
  int32_t source = GR_Surface_GetTarget();
  // The pass reads its picture from a surface, so when drawing goes directly to the screen there
  // is nothing to sample and the filter is skipped.
  if (source < 0 || !GR_Surface_Exists(source)) return;
  const bool single = h->m_TempSurface >= 0;
  int32_t pooled = -1;
  if (single) {
    // The layer's last quads must be drawn while the temporary surface and the states pushed by
    // LayerBegin are still current; only then are the states popped and the earlier target brought
    // back.
    GR_Batch_Flush();
    g_RenderStateManager.PopStates(1);
    GR_Surface_ResetTarget();
    SetMatrix(kMatrixWorld, h->m_SavedWorld);
    ApplyToCamera(ActiveCamera(), h->m_SavedView, h->m_PassProjection);
    source = h->m_TempSurface;
  }
  const int32_t w = GR_Surface_GetWidth(source), ht = GR_Surface_GetHeight(source);
  // A surface cannot reliably be sampled while it is being drawn to, so a full-screen filter
  // writes its result to a second surface of the same size.
  if (!single) pooled = g_EffectsManager.GetTempSurface(w, ht);

  // From here on, the shader, states, matrices and depth are recorded before the pass replaces
  // them; the end of the method puts them back. The flush makes earlier drawing use the old
  // values.
  Shader* savedShader = Shader_Pending();
  GR_Batch_Flush();
  g_RenderStateManager.PushStates();
  float world[16], view[16], projection[16];
  SaveMatrix(kMatrixWorld, world);
  SaveMatrix(kMatrixView, view);
  SaveMatrix(kMatrixProjection, projection);
  const float depth = g_DrawDepth;

  // Only an active camera gives an offset; unlike ActiveCamera, this does not fall back to the
  // default one, and the offset is then (0, 0).
  CCamera* camera = CCameraManager::GetActiveCamera();
  const double camX = camera ? camera->GetViewX() : 0.0, camY = camera ? camera->GetViewY() : 0.0;
  if (!single) GR_Surface_SetTarget(0, pooled, -1);

  // The shader is applied before any uniform is sent, because the slots were looked up in this
  // shader and mean nothing in another.
  Shader_SetPending(h->m_pShader);
  Shader_ApplyPending();
  g_RenderStateManager.SetRenderState(kRsZEnable, 0);
  g_RenderStateManager.SetRenderState(kRsZWrite, 0);
  // With blending off, the shader's output replaces the destination, alpha included. The
  // single-layer case turns blending on again further down.
  g_RenderStateManager.SetRenderState(kRsAlphaBlend, 0);
  g_RenderStateManager.SetRenderState(kRsColourWrite, -1);
  // The quad's vertical direction depends on the target's sign, and its winding with it, so
  // culling could otherwise drop it.
  g_RenderStateManager.SetRenderState(kRsCullMode, 0);
  SetIdentityMatrices();

  const double seconds = double(h->m_Elapsed) / 1000000.0;
  const double time[4] = {seconds, 0, 0, 0};
  if (h->m_uTime >= 0) Shader_SetUniformF(h->m_uTime, 1, time);
  if (h->m_uPTime >= 0) Shader_SetUniformF(h->m_uPTime, 1, time);
  SetSize2(h->m_uSurfaceDimensions, w, ht);
  SetSize2(h->m_uSurfaceTexelSize, Reciprocal(w), Reciprocal(ht));
  SetSize2(h->m_uCamOffset, camX, camY);
  if (h->m_uPreMultiplyAlpha >= 0) {
    // The shader is told 1 for a single layer because the composite below adds its colour
    // unscaled.
    const double premultiplied[4] = {single ? 1.0 : 0.0, 0, 0, 0};
    Shader_SetUniformF(h->m_uPreMultiplyAlpha, 1, premultiplied);
  }
  SendParameters(h, seconds);
  // Premultiplied composite: the result is src + dst x (1 - src alpha). A colour of 0.3 with alpha
  // 0.5 over 0.8 gives 0.3 + 0.4 = 0.7. Separate alpha is switched off so that the same factors
  // apply to the alpha channel.
  if (single) {
    g_RenderStateManager.SetRenderState(kRsAlphaBlend, 1);
    g_RenderStateManager.SetRenderState(kRsSeparateAlpha, 0);
    g_RenderStateManager.SetRenderState(kRsSrcBlend, kBlendOne);
    g_RenderStateManager.SetRenderState(kRsDestBlend, kBlendInvSrcAlpha);
  }
  GR_SetDepth(0.0f);
  SetViewScissor();
  DrawCovering(source, w, ht);

  if (!single) {
    // The filtered picture is now in the pooled surface; going back to the original target allows
    // it to be copied over the unfiltered one.
    GR_Surface_ResetTarget();
    const PixelRect savedViewport = g_Viewport;
    GR_D3D_SetViewport(0, 0, w, ht);
    SetIdentityMatrices();
    // The copy runs without the filter's shader, which would otherwise be applied twice. Blending
    // is still off, so the copy overwrites.
    Shader_SetPending(nullptr);
    Shader_ApplyPending();
    DrawCovering(pooled, w, ht);
    g_EffectsManager.ReleaseTempSurface(pooled);
    GR_D3D_SetViewport(savedViewport.x, savedViewport.y, savedViewport.w, savedViewport.h);
  } else {
    g_EffectsManager.ReleaseTempSurface(h->m_TempSurface);
    // Clearing the id ends the pass: the next LayerEnd does not mistake this surface for a new
    // one, and room_end does not free a surface that is back in the pool.
    h->m_TempSurface = -1;
  }
  g_RenderStateManager.PopStates(1);
  Shader_SetPending(savedShader);
  Shader_ApplyPending();
  GR_SetDepth(depth);
  SetMatrix(kMatrixWorld, world);
  SetMatrix(kMatrixView, view);
  SetMatrix(kMatrixProjection, projection);
}

// ---- The temporary surface pool ----

int32_t EffectsManager::GetTempSurface(int32_t width, int32_t height) {
  for (int32_t i = 0; i < m_PoolCount; ++i) {
    TempSurfaceEntry* e = m_pPool[i];
    // Only an exact size match is reused, and a surface that was freed elsewhere is passed over.
    // Passes of one size that follow each other can therefore share one surface, even within a
    // frame.
    if (!e->inUse && e->width == width && e->height == height && GR_Surface_Exists(e->surface)) {
      e->inUse = 1;
      return e->surface;
    }
  }
  auto* e = static_cast<TempSurfaceEntry*>(KV_ALLOC(sizeof(TempSurfaceEntry)));
  e->width = width;
  e->height = height;
  e->surface = GR_Surface_Create(width, height, -1, 6);
  e->releasedFrame = -1;
  e->inUse = 1;
  if (m_PoolCount == m_PoolCapacity) {
    // Capacity grows 1, 2, 4, 8. The array holds pointers, so the entries themselves stay put when
    // it is reallocated.
    m_PoolCapacity = m_PoolCapacity ? m_PoolCapacity * 2 : 1;
    m_pPool = static_cast<TempSurfaceEntry**>(KV_REALLOC(m_pPool, sizeof(TempSurfaceEntry*) * size_t(m_PoolCapacity)));
  }
  m_pPool[m_PoolCount++] = e;
  return e->surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
  for (int32_t i = 0; i < m_PoolCount; ++i) {
    TempSurfaceEntry* e = m_pPool[i];
    // An id that is not in the pool or is already released changes nothing, so its release frame
    // is not refreshed.
    if (e->surface == surface && e->inUse) {
      e->inUse = 0;
      e->releasedFrame = m_FrameCounter;
    }
  }
}

void EffectsManager::TrimTempSurfaces() {
  for (int32_t i = 0; i < m_PoolCount;) {
    TempSurfaceEntry* e = m_pPool[i];
    // A surface released in frame 10 survives the trim at counter 11 and goes at 12, so a filter
    // that runs every frame keeps its surface. Being in use does not save an entry whose surface
    // no longer exists.
    const bool recent = e->inUse || m_FrameCounter - e->releasedFrame <= 1;
    if (recent && GR_Surface_Exists(e->surface)) {
      ++i;
      continue;
    }
    if (GR_Surface_Exists(e->surface)) GR_Surface_Free(e->surface, false);
    KV_FREE(e);
    m_pPool[i] = m_pPool[--m_PoolCount];  // the moved entry is examined next
  }
}

// Every entry goes, in use or not, so ids still held by hosts are no longer valid. The counters
// are reset along with the pointer, so a later GetTempSurface starts a new pool.
void EffectsManager::FreePool() {
  for (int32_t i = 0; i < m_PoolCount; ++i) {
    if (GR_Surface_Exists(m_pPool[i]->surface)) GR_Surface_Free(m_pPool[i]->surface, false);
    KV_FREE(m_pPool[i]);
  }
  KV_FREE(m_pPool);
  m_pPool = nullptr;
  m_PoolCount = m_PoolCapacity = 0;
}
