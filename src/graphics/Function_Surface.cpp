// Screen saving, surface and surface-drawing built-ins.
#include <algorithm>
#include <cstring>

#include "builtins/BuiltinResult.h"
#include "debug/Debug_Events.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Support.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Device.h"
#include "graphics/Draw.h"
#include "graphics/Function_Graphics.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/RenderState.h"
#include "graphics/Surface.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/Window.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

namespace {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

// Gives each built-in the signature that Function_Add takes. The two instance parameters have no
// name, so a body cannot use them. The macro and its companion are undefined after the last
// built-in.
#define KV_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
// The casts count as a use of each parameter, so a body that ignores some of them compiles without
// unused-parameter warnings. They do nothing at run time.
#define KV_UNUSED_ARGS (void)result, (void)argc, (void)args

constexpr int32_t kEventGraphics = 4;
// Passed as the colour by the draw built-ins whose script form has no colour argument.
constexpr uint32_t kWhite = 0xFFFFFF;

template <class... A>
void LogEvent(const char* format, A... a) {
  // A set bit 0 in headerFlags silences the log. The arguments are evaluated by the caller either
  // way, so they should stay cheap.
  if (!(g_RunGlobals.headerFlags & 1)) Debug_LogEvent(kEventGraphics, format, a...);
}

// Reads argument i as a surface reference, with GR_Surface_Exists as the validity test. Callers
// that need a live surface still check the id they get back, either themselves or through
// ExistingSurface.
int32_t SurfaceArg(RValue* args, int i) { return QZGRefValidated(args, i, REFID_SURFACE, GR_Surface_Exists, true); }

// The surface argument when it names a surface; otherwise the error is raised and -1 returned.
int32_t ExistingSurface(RValue* args, int i) {
  const int32_t id = SurfaceArg(args, i);
  if (GR_Surface_Exists(id)) return id;
  // The code does not count on RaiseError leaving the function: -1 follows it, and callers must
  // stop on a negative id without raising a second error.
  RaiseError("Trying to use non-existing surface.");
  return -1;
}

// The alpha for draw variants that take none from the script, so these follow the current draw
// alpha while the others use their own argument.
float DrawAlpha() { return float(GR_GetDrawAlpha()); }

// ---- the table ----

KV_BUILTIN(SurfaceCreate) {
  KV_UNUSED_ARGS;
  // The argument count is open for this built-in, so argc is tested before each read. A missing
  // width or height becomes 0 and ends in the size error below.
  const int32_t width = argc > 0 ? QZGI32(args, 0) : 0, height = argc > 1 ? QZGI32(args, 1) : 0;
  if (width < 1 || height < 1) {
    RaiseError("Can't create a surface with either a width or height with a value less than or equal to zero");
    return;
  }
  int32_t format = kSurfaceFormatDefault;
  if (argc > 2) {
    format = QZGI32(args, 2);
    // Two separate refusals: first a number that is no surface format at all, then a real format
    // that this platform cannot create. Without a third argument the default format skips both
    // tests.
    if (!GR_Surface_IsFormatValid(format)) {
      RaiseError("Surface can't be created with format %d\n", format);
      return;
    }
    if (!GR_Surface_FormatSupported(format)) {
      RaiseError("Platform doesn't support surface created with format %d\n", format);
      return;
    }
  }
  const int32_t id = GR_Surface_Create(width, height, -1, format);
  Handle(result, REFID_SURFACE, id);
  LogEvent("Create %ix%i surface (id %i)", width, height, id);
}

KV_BUILTIN(SurfaceCreateExt) {
  KV_UNUSED_ARGS;
  // Set before the error is raised, so the result already holds -1 whatever RaiseError does.
  Real(result, -1);
  RaiseError("surface_create_ext() not supported");
}

KV_BUILTIN(SurfaceFormatIsSupported) {
  KV_UNUSED_ARGS;
  const int32_t format = QZGI32(args, 0);
  // Support is asked only for a valid format, since && stops at the first false. An invalid number
  // gives 0 here, where SurfaceCreate raises an error.
  Real(result, GR_Surface_IsFormatValid(format) && GR_Surface_FormatSupported(format) ? 1 : 0);
}

KV_BUILTIN(SurfaceGetFormat) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetFormat(SurfaceArg(args, 0)));
}

KV_BUILTIN(SurfaceResize) {
  KV_UNUSED_ARGS;
  const int32_t id = SurfaceArg(args, 0);
  const int32_t width = QZGI32(args, 1), height = QZGI32(args, 2);
  // Both sides must lie in 1 to 8192 inclusive: 8192 by 1 passes, 8193 by 1 does not. The test
  // comes first, so it also covers requests for the application surface.
  if (width < 1 || width > 8192 || height < 1 || height > 8192) {
    RaiseError("Invalid surface dimensions");
    return;
  }
  // Handled ahead of the existence test, so a request is accepted even while that surface does not
  // exist. Only the wanted size is stored; the 1 returned means the request was noted, and the
  // surface keeps its old size for now.
  if (id == g_ApplicationSurfaceId) {
    // The room drawing re-makes the application surface at its next start.
    g_AppSurfaceSize.requestedWidth = width;
    g_AppSurfaceSize.requestedHeight = height;
    // Marks the stored size as waiting. A second call before it is taken up overwrites the first,
    // so the last size wins.
    g_AppSurfaceSize.resizePending = true;
    Real(result, 1);
    return;
  }
  if (!GR_Surface_Exists(id)) {
    RaiseError("Surface does not exist");
    return;
  }
  // The result is written only on success. After a failed resize it keeps the value it had on
  // entry, and nothing is logged.
  if (GR_Surface_Resize(id, width, height)) {
    Real(result, 1);
    LogEvent("Resize surface to %ix%i (id %i)", width, height, id);
  }
}

KV_BUILTIN(SurfaceExists) {
  KV_UNUSED_ARGS;
  // Calls QZGRefValidated directly because it passes one flag more than SurfaceArg does. The id
  // that comes back is tested once more, and that test decides the answer.
  Real(result, GR_Surface_Exists(QZGRefValidated(args, 0, REFID_SURFACE, GR_Surface_Exists, true, true)) ? 1 : 0);
}

KV_BUILTIN(SurfaceFree) {
  KV_UNUSED_ARGS;
  // Undefined is accepted quietly, so a script may free a variable that holds no surface.
  if (args[0].kind == VALUE_UNDEFINED) return;
  const int32_t id = SurfaceArg(args, 0);
  if (id < 0) return;
  // Tested before anything is released, so a refused surface stays whole and can be freed once its
  // target has been reset.
  if (GR_Surface_InUse(id)) {
    RaiseError(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  GR_Surface_Free(id, false);
  LogEvent("Free surface (id %i)", id);
}

KV_BUILTIN(SurfaceGetWidth) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetWidth(SurfaceArg(args, 0)));
}
KV_BUILTIN(SurfaceGetHeight) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetHeight(SurfaceArg(args, 0)));
}
KV_BUILTIN(SurfaceGetTexture) {
  KV_UNUSED_ARGS;
  // Returned as a 64-bit integer, not a real: a double keeps only 53 bits exactly, so a large
  // texture value could come back changed.
  result = {{.v64 = GR_Surface_GetTexture(SurfaceArg(args, 0))}, 0, VALUE_INT64};
}
KV_BUILTIN(SurfaceGetTextureDepth) {
  KV_UNUSED_ARGS;
  result = {{.v64 = GR_Surface_GetDepthTexture(SurfaceArg(args, 0))}, 0, VALUE_INT64};
}

// ---- targets ----

KV_BUILTIN(SurfaceSetTarget) {
  KV_UNUSED_ARGS;
  const int32_t id = SurfaceArg(args, 0);
  // The depth surface is optional, hence the open argument count at registration. Without it -1 is
  // passed on.
  const int32_t depth = argc > 1 ? SurfaceArg(args, 1) : -1;
  Real(result, GR_Surface_SetTarget(0, id, depth) ? 1 : 0);
}
KV_BUILTIN(SurfaceSetTargetExt) {
  KV_UNUSED_ARGS;
  const int32_t stage = QZGI32(args, 0);
  // Sets the target for the stage the script names, where SurfaceSetTarget uses stage 0. There is
  // no depth argument in this form, so -1 is passed.
  Real(result, GR_Surface_SetTarget(stage, SurfaceArg(args, 1), -1) ? 1 : 0);
}
KV_BUILTIN(SurfaceGetTarget) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetTarget());
}
KV_BUILTIN(SurfaceGetTargetDepth) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetTargetDepth());
}
KV_BUILTIN(SurfaceGetTargetExt) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_GetTargetExt(QZGI32(args, 0)));
}
KV_BUILTIN(SurfaceResetTarget) {
  KV_UNUSED_ARGS;
  Real(result, GR_Surface_ResetTarget() ? 1 : 0);
}
KV_BUILTIN(SurfaceDepthDisable) {
  KV_UNUSED_ARGS;
  // The global holds the opposite of the script's value: surface_depth_disable(true) stores false,
  // and SurfaceGetDepthDisable turns that back into 1. Both must keep the inversion.
  g_SurfaceDepthBuffers = !QZGB(args, 0);
}
KV_BUILTIN(SurfaceGetDepthDisable) {
  KV_UNUSED_ARGS;
  Real(result, g_SurfaceDepthBuffers ? 0 : 1);
}
KV_BUILTIN(SurfaceHasDepth) {
  KV_UNUSED_ARGS;
  const int32_t id = SurfaceArg(args, 0);
  if (!GR_Surface_Exists(id)) {
    // False is stored before the error is raised, so the result is a proper boolean on this path
    // too.
    Bool(result, false);
    RaiseError("surface_has_depth() - surface does not exist!");
    return;
  }
  Bool(result, GR_Surface_HasDepth(id));
}

// ---- drawing ----

KV_BUILTIN(DrawSurface) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  // A negative id means ExistingSurface has already raised the error, so the draw is just skipped.
  // The other draw built-ins follow the same pattern.
  if (id >= 0) GR_Surface_DrawSimple(id, QZGF(args, 1), QZGF(args, 2));
}
KV_BUILTIN(DrawSurfaceExt) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  // The colour is argument 6 in the script but comes second in this call, so the indexes do not
  // run in order. Alpha is argument 7.
  GR_Surface_Draw(id, QZGU32(args, 6), QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                  QZGF(args, 7));
}
KV_BUILTIN(DrawSurfaceStretched) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  GR_Surface_DrawStretched(id, kWhite, QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), DrawAlpha());
}
KV_BUILTIN(DrawSurfaceStretchedExt) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  // Same rectangle arguments as DrawSurfaceStretched, with colour from argument 5 and alpha from
  // argument 6 in place of white and the current draw alpha.
  GR_Surface_DrawStretched(id, QZGU32(args, 5), QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4),
                           QZGF(args, 6));
}
KV_BUILTIN(DrawSurfacePart) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  // The two ones are the x and y scale, so the part is drawn at its own size.
  GR_Surface_DrawPart(id, kWhite, QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                      QZGF(args, 6), 1, 1, DrawAlpha());
}
KV_BUILTIN(DrawSurfacePartExt) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  // Arguments 7 and 8 fill the places where DrawSurfacePart passes 1 and 1; colour is argument 9
  // and alpha argument 10.
  GR_Surface_DrawPart(id, QZGU32(args, 9), QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                      QZGF(args, 6), QZGF(args, 7), QZGF(args, 8), QZGF(args, 10));
}
KV_BUILTIN(DrawSurfaceGeneral) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  // Arguments 10 to 13 are four separate colours, while the single alpha in argument 14 serves the
  // whole draw.
  GR_Surface_DrawGeneral(id, QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGF(args, 5), QZGF(args, 6),
                         QZGF(args, 7), QZGF(args, 8), QZGF(args, 9), QZGU32(args, 10), QZGU32(args, 11),
                         QZGU32(args, 12), QZGU32(args, 13), QZGF(args, 14));
}
// Shared by both tiled built-ins. The area passed on starts at 0, 0 and has the size of the
// current room, so a 1366 by 768 room passes 1366 and 768. With no current room there is no size
// to use and nothing is drawn.
void Tiled(int32_t id, float x, float y, float xScale, float yScale, uint32_t colour, float alpha) {
  const RoomState* room = g_RoomServices.current();
  if (!room) return;
  GR_Surface_DrawTiled(id, true, true, colour, x, y, xScale, yScale, 0, 0, float(room->width), float(room->height), alpha);
}
KV_BUILTIN(DrawSurfaceTiled) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id >= 0) Tiled(id, QZGF(args, 1), QZGF(args, 2), 1, 1, kWhite, DrawAlpha());
}
KV_BUILTIN(DrawSurfaceTiledExt) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id >= 0) Tiled(id, QZGF(args, 1), QZGF(args, 2), QZGF(args, 3), QZGF(args, 4), QZGU32(args, 5), QZGF(args, 6));
}

// ---- saving and reading ----

void SaveRect(int32_t id, const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
  // Writes one rectangle of a surface as a PNG, with alpha kept as read; SaveScreen forces it to
  // opaque instead. The name in who only labels the error.
  GPUTexture* t = GR_Surface_GetGPUTexture(id);
  const int32_t format = t ? t->format : 0;
  // write_png_file gets no format, so other pixel layouts are turned away here before anything is
  // read.
  if (format != kSurfaceFormatRGBA8) {
    RaiseError("%s: surface format is %s but must be %s", who, GR_Surface_FormatName(format),
               GR_Surface_FormatName(kSurfaceFormatRGBA8));
    return;
  }
  // The buffer belongs to this function and must be released with KV_FREE once the file is
  // written. A null buffer means no file and no error from here.
  uint8_t* pixels = GR_Texture_ReadFramebuffer(t, x, y, w, h);
  if (!pixels) return;
  write_png_file(file, pixels, w, h);
  KV_FREE(pixels);
}

KV_BUILTIN(SurfaceSave) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  const char* file = QZGS(args, 1);
  SaveRect(id, file, 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id), "F_SurfaceSave");
}

KV_BUILTIN(SurfaceSavePart) {
  KV_UNUSED_ARGS;
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  const char* file = QZGS(args, 1);
  SaveRect(id, file, QZGI32(args, 2), QZGI32(args, 3), QZGI32(args, 4), QZGI32(args, 5), "F_SurfaceSavePart");
}

void GetPixelExt(RValue& result, RValue* args) {
  // Set first, so a missing surface, texture or pixel leaves the number 0 as the result.
  Real(result, 0);
  const int32_t id = ExistingSurface(args, 0);
  if (id < 0) return;
  const int32_t x = QZGI32(args, 1), y = QZGI32(args, 2);
  GPUTexture* t = GR_Surface_GetGPUTexture(id);
  if (!t) return;
  uint8_t* pixel = GR_Texture_ReadFramebuffer(t, x, y, 1, 1);
  if (!pixel) return;
  // The texture's format decides how the bytes are decoded, and a negative return marks a format
  // that cannot be. The pixel buffer is released after this test for both outcomes.
  if (PixelToRValue(&result, pixel, t->format) < 0)
    RaiseError("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
               GR_Surface_FormatName(t->format));
  KV_FREE(pixel);
}

KV_BUILTIN(SurfaceGetPixelExt) {
  KV_UNUSED_ARGS;
  GetPixelExt(result, args);
}

KV_BUILTIN(SurfaceGetPixel) {
  KV_UNUSED_ARGS;
  // Takes the full pixel and then strips it to colour. A real keeps its low 24 bits, so 0xFF112233
  // becomes 0x112233; an array is cut to its first three elements. The 0 left by a failed read
  // stays 0.
  GetPixelExt(result, args);
  if (result.kind == VALUE_REAL)
    result.val = double(uint32_t(int64_t(result.val)) & 0xFFFFFF);
  else if (result.kind == VALUE_ARRAY && result.pArray)
    ScriptArray_Resize(result.pArray, 3);
}

void Copy(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t left, int32_t top, int32_t w, int32_t h) {
  GPUTexture* dst = GR_Surface_GetGPUTexture(destination);
  GPUTexture* src = GR_Surface_GetGPUTexture(source);
  // The order matters: the target is set only when both textures exist, and a failed set returns
  // before any state is pushed, so there is nothing to undo on this path.
  if (!dst || !src || !GR_Surface_SetTarget(0, destination, -1)) return;
  RenderStateManager& m = g_RenderStateManager;
  // Saves the states so that switching off blending and the depth test lasts only for this copy.
  // With either left on, copied pixels could be mixed with the destination or rejected.
  m.PushStates();
  m.SetRenderState(RS_ALPHABLENDENABLE, 0);
  m.SetRenderState(RS_ZENABLE, 0);
  GR_Surface_CopyRect(dst, x, y, src, left, top, w, h);
  // Undoes the set-up in reverse order, states first and then the target. Each push and each
  // successful set needs its match here, or later drawing would go on with the wrong states or
  // target.
  m.PopStates(0);
  GR_Surface_ResetTarget();
}

KV_BUILTIN(SurfaceCopy) {
  KV_UNUSED_ARGS;
  const int32_t destination = ExistingSurface(args, 0);
  if (destination < 0) return;
  // The source is argument 3, after the destination and its position. The destination is checked
  // first, so two bad surfaces raise one error.
  const int32_t source = ExistingSurface(args, 3);
  if (source < 0) return;
  // Copies the whole source from its corner 0, 0; the size is taken from the source, not the
  // destination.
  Copy(destination, QZGI32(args, 1), QZGI32(args, 2), source, 0, 0, GR_Surface_GetWidth(source),
       GR_Surface_GetHeight(source));
}

KV_BUILTIN(SurfaceCopyPart) {
  KV_UNUSED_ARGS;
  const int32_t destination = ExistingSurface(args, 0);
  if (destination < 0) return;
  const int32_t source = ExistingSurface(args, 3);
  if (source < 0) return;
  Copy(destination, QZGI32(args, 1), QZGI32(args, 2), source, QZGI32(args, 4), QZGI32(args, 5), QZGI32(args, 6),
       QZGI32(args, 7));
}

// The rectangle of the current render target as an opaque PNG.
void SaveScreen(const char* file, int32_t x, int32_t y, int32_t w, int32_t h, const char* who) {
  int32_t format = 0;
  // Width and height go in by address, so the read may change them. The loop and the PNG below use
  // the values it leaves, not the ones requested.
  uint8_t* pixels = GR_D3D_ReadRenderTarget(x, y, &w, &h, &format);
  if (!pixels) return;
  if (format != kSurfaceFormatRGBA8) {
    RaiseError("%s trying to save screen from surface with unsupported format %s", who, GR_Surface_FormatName(format));
    // The buffer is owned here, so this exit must release it as well.
    KV_FREE(pixels);
    return;
  }
  // Alpha is the fourth byte of each four-byte pixel: a 2 by 1 image sets bytes 3 and 7. The size
  // is multiplied as size_t so that a large image does not overflow int.
  for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4) pixels[i] = 255;
  write_png_file(file, pixels, w, h);
  KV_FREE(pixels);
}

KV_BUILTIN(ScreenSave) {
  KV_UNUSED_ARGS;
  const char* file = QZGS(args, 0);
  int32_t left, top, right, bottom;
  GR_Window_GetAppSurfaceRect(&left, &top, &right, &bottom);
  // The window reports edges, while SaveScreen wants a size: left 100 and right 1380 give a width
  // of 1280.
  SaveScreen(file, left, top, right - left, bottom - top, "screen_save()");
}

KV_BUILTIN(ScreenSavePart) {
  KV_UNUSED_ARGS;
  const char* file = QZGS(args, 0);
  int32_t x = QZGI32(args, 1), y = QZGI32(args, 2), w = QZGI32(args, 3), h = QZGI32(args, 4);
  // Cuts off what lies left of the window. The width must change before x is zeroed: x = -10 with
  // w = 100 becomes x = 0 with w = 90.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  // Cuts off what lies past the right edge: in an 800 wide window, x = 750 with w = 100 leaves 50.
  // A start beyond the edge, such as x = 900, gives -100 and is caught below.
  w = int32_t(std::min<int64_t>(w, int64_t(g_Window.width) - x));
  h = int32_t(std::min<int64_t>(h, int64_t(g_Window.height) - y));
  // Nothing of the rectangle lies inside the window, so no file is written and no error is raised.
  if (w < 1 || h < 1) return;
  SaveScreen(file, x, y, w, h, "screen_save_part()");
}

#undef KV_UNUSED_ARGS
#undef KV_BUILTIN

}  // namespace

// The last value of each entry is the argument count. It is -1 for the two built-ins that test
// argc themselves; the others read fixed positions, so the count must cover their highest index,
// as 15 does for argument 14 of DrawSurfaceGeneral. Change both together.
void RegisterGraphics_Surfaces() {
  Function_Add("screen_save", ScreenSave, 1);
  Function_Add("screen_save_part", ScreenSavePart, 5);
  Function_Add("surface_create", SurfaceCreate, -1);
  Function_Add("surface_create_ext", SurfaceCreateExt, 3);
  Function_Add("surface_format_is_supported", SurfaceFormatIsSupported, 1);
  Function_Add("surface_get_format", SurfaceGetFormat, 1);
  Function_Add("surface_resize", SurfaceResize, 3);
  Function_Add("surface_free", SurfaceFree, 1);
  Function_Add("surface_exists", SurfaceExists, 1);
  Function_Add("surface_get_width", SurfaceGetWidth, 1);
  Function_Add("surface_get_height", SurfaceGetHeight, 1);
  Function_Add("surface_get_texture", SurfaceGetTexture, 1);
  Function_Add("surface_get_texture_depth", SurfaceGetTextureDepth, 1);
  Function_Add("surface_get_target", SurfaceGetTarget, 0);
  Function_Add("surface_get_target_depth", SurfaceGetTargetDepth, 0);
  Function_Add("surface_set_target", SurfaceSetTarget, -1);
  Function_Add("surface_get_target_ext", SurfaceGetTargetExt, 1);
  Function_Add("surface_set_target_ext", SurfaceSetTargetExt, 2);
  Function_Add("surface_reset_target", SurfaceResetTarget, 0);
  Function_Add("surface_depth_disable", SurfaceDepthDisable, 1);
  Function_Add("surface_get_depth_disable", SurfaceGetDepthDisable, 0);
  Function_Add("surface_has_depth", SurfaceHasDepth, 1);
  Function_Add("draw_surface", DrawSurface, 3);
  Function_Add("draw_surface_ext", DrawSurfaceExt, 8);
  Function_Add("draw_surface_stretched", DrawSurfaceStretched, 5);
  Function_Add("draw_surface_stretched_ext", DrawSurfaceStretchedExt, 7);
  Function_Add("draw_surface_part", DrawSurfacePart, 7);
  Function_Add("draw_surface_part_ext", DrawSurfacePartExt, 11);
  Function_Add("draw_surface_general", DrawSurfaceGeneral, 15);
  Function_Add("draw_surface_tiled", DrawSurfaceTiled, 3);
  Function_Add("draw_surface_tiled_ext", DrawSurfaceTiledExt, 7);
  Function_Add("surface_save", SurfaceSave, 2);
  Function_Add("surface_save_part", SurfaceSavePart, 6);
  Function_Add("surface_getpixel", SurfaceGetPixel, 3);
  Function_Add("surface_getpixel_ext", SurfaceGetPixelExt, 3);
  Function_Add("surface_copy", SurfaceCopy, 4);
  Function_Add("surface_copy_part", SurfaceCopyPart, 8);
}
