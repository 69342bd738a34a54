// gif_open, gif_add_surface, gif_save and gif_save_buffer.
#include <vector>

#include "builtins/BuiltinResult.h"
#include "builtins/Function_Misc.h"
#include "builtins/GifWriter.h"
#include "foundation/system/DebugConsole.h"
#include "graphics/SurfaceReadback.h"
#include "io/Buffer.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

using builtins::Real;

// Type ids of references: the first is what argument 1 of gif_add_surface is checked against, the
// second tags the handle that gif_save builds for the buffer built-ins.
constexpr uint32_t kSurfaceRefType = 0x08000004;
constexpr uint32_t kBufferRefType = 0x08000001;

// Calls a registered built-in by name, its result dropped; false when no built-in has the name.
bool CallBuiltin(const char* name, int argc, RValue* args) {
  int32_t index = -1;
  // The index goes straight into g_pBuiltinFunctions, so it is held to the range of registered
  // entries before use.
  if (!Function_Find(name, &index) || index < 0 || index >= g_BuiltinFunctionCount) return false;
  // The built-in may leave a string or another counted value here, so the dropped result is still
  // released after the call.
  RValue ignored = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  g_pBuiltinFunctions[index].routine(ignored, nullptr, nullptr, argc, args);
  RValue_SetUndefined(&ignored);
  return true;
}

void GifOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  if (argc < 2) {
    RaiseError("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = QZGI32(args, 0);
  const int32_t height = QZGI32(args, 1);
  // The optional colour is turned into an index of the fixed palette; without it the background is
  // index 0.
  const uint8_t background = argc > 2 ? GifFixedPaletteIndexOfColour(QZGU32(args, 2)) : 0;
  Real(result, GifWriter_Open(width, height, background));
}

void GifAddSurface(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // Set first, so that every early return below reports -1 without setting it again.
  Real(result, -1);
  const int32_t id = QZGI32(args, 0);
  // A deleted surface ends the call silently below, so the reader does not raise for it.
  const int32_t surface = QZGRefValidated(args, 1, kSurfaceRefType, GR_Surface_Exists, true, true);
  const int32_t delay = QZGI32(args, 2);
  int32_t xOffset = 0, yOffset = 0;
  // The offsets count only as a pair: with four arguments the lone x offset is ignored and both
  // stay 0.
  if (argc >= 5) {
    xOffset = QZGI32(args, 3);
    yOffset = QZGI32(args, 4);
  }
  const bool quantise = argc >= 6 ? QZGB(args, 5) : true;
  if (!GifWriter_IsOpen(id) || !GR_Surface_Exists(surface)) return;
  const int32_t format = GR_Surface_GetFormat(surface);
  if (format != kSurfaceFormatRGBA8) {
    // The frame path takes RGBA8 pixels only, so a surface of another format is logged and refused
    // before any readback.
    KV_LOG("gif_add_surface - can't add surface with format %s, must be %s\n", GR_Surface_FormatName(format),
           GR_Surface_FormatName(kSurfaceFormatRGBA8));
    return;
  }
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  if (GR_Texture_ReadFramebuffer(surface, &pixels, &width, &height))
    GifWriter_AddFrame(id, pixels.data(), width, height, xOffset, yOffset, delay, quantise);
  Real(result, 0);
}

void GifSave(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t id = QZGI32(args, 0);
  const char* name = QZGS(args, 1);
  // Finishing ends the gif and gives the id of a buffer with its bytes, or a negative number on
  // failure. The buffer is only temporary here, so it is deleted once saved.
  const int32_t buffer = GifWriter_Finish(id);
  if (buffer < 0) {
    Real(result, -1);
    return;
  }
  // Saved and deleted through buffer_save and buffer_delete, as a script would, when the buffer
  // built-ins are registered; through the buffer table directly otherwise.
  RValue args2[2] = {{{.v64 = MakeReferenceHandle(kBufferRefType, buffer)}, 0, VALUE_REF}, {{.v64 = 0}, 0, VALUE_UNDEFINED}};
  // This string belongs to args2 and is released below, after both calls. The handle in args2[0]
  // serves the save and the delete, which takes just that first argument.
  RValue_SetString(&args2[1], name);
  if (!CallBuiltin("buffer_save", 2, args2)) {
    if (IBuffer* b = Buffer_Get(buffer)) b->Save(name, 0, -1);
  }
  if (!CallBuiltin("buffer_delete", 1, args2)) Buffer_Delete(buffer);
  RValue_SetUndefined(&args2[1]);
  Real(result, 0);
}

void GifSaveBuffer(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Unlike gif_save, this passes the buffer id on to the script and does not delete the buffer; a
  // negative id means the gif could not be finished.
  Real(result, GifWriter_Finish(QZGI32(args, 0)));
}

}  // namespace

// gif_open is registered with -1 and checks argc itself, so that a missing size gives its own
// message.
void RegisterFunctions_Gif() {
  Function_Add("gif_add_surface", GifAddSurface, 3);
  Function_Add("gif_save", GifSave, 2);
  Function_Add("gif_save_buffer", GifSaveBuffer, 1);
  Function_Add("gif_open", GifOpen, -1);
}
