// Draw colour, clearing, pixel and shape built-ins.
#include <cmath>

#include "builtins/BuiltinResult.h"
#include "foundation/text/Colour.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/Draw.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Primitive.h"
#include "graphics/SurfaceReadback.h"
#include "graphics/Window.h"
#include "instance/Path.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

namespace {

using builtins::Real;

// Common handler signature. The instance parameters are unnamed because drawing here depends on
// the arguments and the graphics state, not on the calling instance.
#define KV_BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)
#define KV_UNUSED_ARGS (void)result, (void)argc, (void)args

float F(RValue* args, int i) { return QZGF(args, i); }
// The signed value is reinterpreted, not clamped: -1 becomes 0xFFFFFFFF. Callers that must not see
// the top byte mask it or overwrite it themselves.
uint32_t C(RValue* args, int i) { return uint32_t(QZGI32(args, i)); }
// The outline argument of most shapes is a bool (above 0.5); a few take any real above 0.
bool B(RValue* args, int i) { return QZGB(args, i); }
// An argument of 0.3 is true here and false through B, so swapping one helper for the other
// changes which shapes scripts get as outlines.
bool AboveZero(RValue* args, int i) { return QZGF(args, i) > 0.0f; }

// ---- colour and alpha ----

KV_BUILTIN(DrawSetColour) {
  KV_UNUSED_ARGS;
  GR_SetDrawColour(C(args, 0));
}
KV_BUILTIN(DrawGetColour) {
  KV_UNUSED_ARGS;
  // The draw colour holds alpha in its top byte; masking it off returns the plain colour, so
  // 0x800000FF reads back as 255.
  Real(result, double(GR_GetDrawColour() & 0xFFFFFF));
}
KV_BUILTIN(DrawSetAlpha) {
  KV_UNUSED_ARGS;
  GR_SetDrawAlpha(QZGR(args, 0));
}
KV_BUILTIN(DrawGetAlpha) {
  KV_UNUSED_ARGS;
  // Alpha is kept as one byte, so the answer moves in steps of 1/255 and may differ slightly from
  // what was set: a byte of 128 gives about 0.502.
  Real(result, double(float(GR_GetDrawColour() >> 24) / 255.0f));
}
KV_BUILTIN(MakeColourRGB) {
  KV_UNUSED_ARGS;
  // Red is the low byte, then green, then blue: (255, 128, 0) gives 255 + 32768 = 33023. Channels
  // are summed without clamping, so a red of 256 carries into green as 1. The sum is unsigned
  // because large arguments then wrap instead of causing signed overflow.
  const int32_t sum = int32_t(uint32_t(QZGI32(args, 0)) + uint32_t(QZGI32(args, 1)) * 256u + uint32_t(QZGI32(args, 2)) * 65536u);
  Real(result, double(sum));
}
KV_BUILTIN(MakeColourHSV) {
  KV_UNUSED_ARGS;
  float hsv[3] = {F(args, 0), F(args, 1), F(args, 2)};
  // Limits the three components in place before the conversion; despite its name the helper is
  // used here on hue, saturation and value.
  Colour_ClampRGB(hsv);
  Real(result, double(Colour_FromHSV(hsv[0], hsv[1], hsv[2])));
}
KV_BUILTIN(ColourGetRed) {
  KV_UNUSED_ARGS;
  Real(result, double(C(args, 0) & 255));
}
KV_BUILTIN(ColourGetGreen) {
  KV_UNUSED_ARGS;
  // Undoes the packing of make_colour_rgb: 33023 is 0x80FF, so shifting by 8 and masking gives
  // 128. The mask also drops whatever lies above the channel.
  Real(result, double((C(args, 0) >> 8) & 255));
}
KV_BUILTIN(ColourGetBlue) {
  KV_UNUSED_ARGS;
  Real(result, double((C(args, 0) >> 16) & 255));
}
KV_BUILTIN(ColourGetHue) {
  KV_UNUSED_ARGS;
  // The whole colour is converted for each query and one field is taken, so reading hue,
  // saturation and value costs three conversions.
  Real(result, double(Colour_ToHSV(C(args, 0)).hue));
}
KV_BUILTIN(ColourGetSaturation) {
  KV_UNUSED_ARGS;
  Real(result, double(Colour_ToHSV(C(args, 0)).saturation));
}
KV_BUILTIN(ColourGetValue) {
  KV_UNUSED_ARGS;
  Real(result, double(Colour_ToHSV(C(args, 0)).value));
}
KV_BUILTIN(MergeColour) {
  KV_UNUSED_ARGS;
  Real(result, double(Colour_Merge(C(args, 0), C(args, 1), F(args, 2))));
}

// ---- clearing ----

KV_BUILTIN(DrawClear) {
  KV_UNUSED_ARGS;
  // The top byte is forced to 255, so the clear is opaque whatever the script left there;
  // draw_clear_alpha is the call that takes an alpha.
  GR_Draw_Clear(C(args, 0) | 0xFF000000u);
}
KV_BUILTIN(DrawClearAlpha) {
  KV_UNUSED_ARGS;
  GR_Draw_ClearAlpha(C(args, 0), QZGR(args, 1));
}
KV_BUILTIN(DrawClearDepth) {
  KV_UNUSED_ARGS;
  // The count is checked before argument 0 is read. RaiseError is followed by a return so that the
  // clear is skipped if it comes back.
  if (argc != 1) {
    RaiseError("draw_clear_depth() - should be passed a single parameter");
    return;
  }
  GR_Draw_ClearDepth(F(args, 0));
}
KV_BUILTIN(DrawClearStencil) {
  KV_UNUSED_ARGS;
  if (argc != 1) {
    RaiseError("draw_clear_stencil() - should be passed a single parameter");
    return;
  }
  GR_Draw_ClearStencil(QZGI32(args, 0));
}
KV_BUILTIN(DrawClearExt) {
  KV_UNUSED_ARGS;
  // Passing undefined is the same as leaving an argument out, so a script can skip the colour and
  // still give a depth. The count is tested first to avoid reading past the end of args.
  auto present = [&](int i) { return argc > i && args[i].kind != VALUE_UNDEFINED; };
  const bool hasColour = present(0), hasAlpha = present(1), hasDepth = present(2), hasStencil = present(3);
  // Colour and alpha are accepted as a pair or not at all, which is why hasColour alone can decide
  // the colour clear further down.
  if (hasColour && !hasAlpha) {
    RaiseError("draw_clear_ext() - argument alpha must be specified if argument col is not undefined");
    return;
  }
  if (hasAlpha && !hasColour) {
    RaiseError("draw_clear_ext() - argument col must be specified if argument alpha is not undefined");
    return;
  }
  // The shift binds tighter than the OR, so the alpha byte lands above the colour: byte 128 with
  // colour 255 gives 0x800000FF.
  const uint32_t colour = hasColour ? (C(args, 0) | ColourAlphaToByte(QZGR(args, 1)) << 24) : 0;
  const float depth = hasDepth ? F(args, 2) : 0.0f;
  const int32_t stencil = hasStencil ? QZGI32(args, 3) : 0;
  // The zeros used for missing values are placeholders; the mask and the two flags tell the clear
  // which parts were asked for. Depth goes last, after stencil, the reverse of the script's order.
  GR_Draw_ClearExt(hasColour ? kClearColour : 0, colour, hasDepth, hasStencil, stencil, depth);
}

// ---- pixels ----

void GetPixelExt(RValue& result, RValue* args) {
  int32_t px, py;
  // Scripts give room coordinates, while the read needs a pixel position, so the point is first
  // mapped through the current view.
  GR_Window_RoomToView(g_CurrentView, &px, &py, F(args, 0), F(args, 1));
  GR_Draw_GetPixel(px, py, &result);
}
KV_BUILTIN(DrawGetPixelExt) {
  KV_UNUSED_ARGS;
  GetPixelExt(result, args);
}
KV_BUILTIN(DrawGetPixel) {
  KV_UNUSED_ARGS;
  GetPixelExt(result, args);
  // The read can answer with a number or an array. A number loses its top byte: 4278190335
  // (0xFF0000FF) becomes 255. It goes through int64_t because converting a negative double
  // straight to uint32_t is undefined. An array is resized to three entries.
  if (result.kind == VALUE_REAL)
    result.val = double(uint32_t(int64_t(result.val)) & 0xFFFFFF);
  else if (result.kind == VALUE_ARRAY && result.pArray)
    ScriptArray_Resize(result.pArray, 3);
}

// ---- shapes ----

KV_BUILTIN(DrawPoint) {
  KV_UNUSED_ARGS;
  GR_Draw_Point(F(args, 0), F(args, 1));
}
KV_BUILTIN(DrawPointColour) {
  KV_UNUSED_ARGS;
  // Scripts pass coordinates first and colours after them, while the GR_Draw calls take colours
  // first. The same reordering runs through the coloured shapes below, so check the indices when
  // adding one.
  GR_Draw_PointColour(C(args, 2), F(args, 0), F(args, 1));
}
KV_BUILTIN(DrawLine) {
  KV_UNUSED_ARGS;
  GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawLineWidth) {
  KV_UNUSED_ARGS;
  GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
KV_BUILTIN(DrawLineColour) {
  KV_UNUSED_ARGS;
  GR_Draw_LineColour(C(args, 4), C(args, 5), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawLineWidthColour) {
  KV_UNUSED_ARGS;
  GR_Draw_LineWidthColour(C(args, 5), C(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
KV_BUILTIN(DrawRectangle) {
  KV_UNUSED_ARGS;
  // The outline flag comes last in the script call and first in the GR_Draw call.
  GR_Draw_Rectangle(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawRectangleColour) {
  KV_UNUSED_ARGS;
  GR_Draw_RectangleColour(C(args, 4), C(args, 5), C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1),
                          F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawRoundRect) {
  KV_UNUSED_ARGS;
  // The plain form fixes the corner size at 10 by 10; the ext form takes it from arguments 4 and
  // 5.
  GR_Draw_RoundRect(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10);
}
KV_BUILTIN(DrawRoundRectExt) {
  KV_UNUSED_ARGS;
  // With the two corner sizes in between, the outline flag moves to argument 6. It is read with
  // AboveZero here, while the coloured ext form uses B.
  GR_Draw_RoundRect(AboveZero(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
KV_BUILTIN(DrawRoundRectColour) {
  KV_UNUSED_ARGS;
  GR_Draw_RoundRectColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), 10, 10);
}
KV_BUILTIN(DrawRoundRectColourExt) {
  KV_UNUSED_ARGS;
  GR_Draw_RoundRectColour(C(args, 6), C(args, 7), B(args, 8), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4),
                          F(args, 5));
}
KV_BUILTIN(DrawTriangle) {
  KV_UNUSED_ARGS;
  // This outline test accepts anything above 0, but draw_triangle_colour needs more than 0.5, so
  // an outline of 0.3 gives different shapes in the two calls.
  GR_Draw_Triangle(AboveZero(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
KV_BUILTIN(DrawTriangleColour) {
  KV_UNUSED_ARGS;
  GR_Draw_TriangleColour(C(args, 6), C(args, 7), C(args, 8), B(args, 9), F(args, 0), F(args, 1), F(args, 2), F(args, 3),
                         F(args, 4), F(args, 5));
}
KV_BUILTIN(DrawCircle) {
  KV_UNUSED_ARGS;
  GR_Draw_Circle(B(args, 3), F(args, 0), F(args, 1), F(args, 2));
}
KV_BUILTIN(DrawCircleColour) {
  KV_UNUSED_ARGS;
  GR_Draw_CircleColour(C(args, 3), C(args, 4), B(args, 5), F(args, 0), F(args, 1), F(args, 2));
}
KV_BUILTIN(DrawEllipse) {
  KV_UNUSED_ARGS;
  GR_Draw_Ellipse(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawEllipseColour) {
  KV_UNUSED_ARGS;
  GR_Draw_EllipseColour(C(args, 4), C(args, 5), B(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawArrow) {
  KV_UNUSED_ARGS;
  GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
KV_BUILTIN(DrawButton) {
  KV_UNUSED_ARGS;
  GR_Draw_Button(B(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawHealthbar) {
  KV_UNUSED_ARGS;
  // The bar is given three colours though the script passes two: the middle one is an even merge
  // of the minimum and maximum. Argument 5, a separate colour, goes ahead of them.
  const uint32_t minColour = C(args, 6), maxColour = C(args, 7);
  GR_Draw_Healthbar(C(args, 5), minColour, Colour_Merge(minColour, maxColour, 0.5f), maxColour, QZGI32(args, 8),
                    B(args, 9), B(args, 10), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
KV_BUILTIN(DrawSetCirclePrecision) {
  KV_UNUSED_ARGS;
  GR_SetCirclePrecision(QZGI32(args, 0));
}
KV_BUILTIN(DrawGetCirclePrecision) {
  KV_UNUSED_ARGS;
  Real(result, double(GR_GetCirclePrecision()));
}

KV_BUILTIN(DrawPath) {
  KV_UNUSED_ARGS;
  const int32_t path = QZGI32(args, 0);
  const bool absolute = B(args, 3);
  // For an absolute path the x and y arguments are not read and zero is passed, so the path is
  // drawn at its own coordinates.
  const float x = absolute ? 0.0f : F(args, 1), y = absolute ? 0.0f : F(args, 2);
  const CPath* p = Path_Get(path);
  // An unknown path id raises the error and leaves before p is used, in case RaiseError returns.
  if (!p) {
    RaiseError("Trying to drawn non-existing path.");
    return;
  }
  p->Draw(absolute, x, y);
}

// ---- free-form primitives ----

KV_BUILTIN(DrawPrimitiveBegin) {
  KV_UNUSED_ARGS;
  // The -1 takes the place of the texture that draw_primitive_begin_texture passes on from the
  // script.
  GR_Primitive_Begin(QZGI32(args, 0), -1);
}
KV_BUILTIN(DrawPrimitiveBeginTexture) {
  KV_UNUSED_ARGS;
  // Read in its own statement so that argument 0 is converted before argument 1; C++ does not fix
  // the order of evaluation within one call. The texture may arrive as a number or a pointer,
  // hence the different reader.
  const int32_t kind = QZGI32(args, 0);
  GR_Primitive_Begin(kind, QZGNumberOrPtr(args, 1));
}
KV_BUILTIN(DrawVertex) {
  // Adds to the primitive opened by a begin call, so scripts place vertex calls between begin and
  // draw_primitive_end. This form carries a position alone, with no colour, alpha or texture
  // coordinates.
  KV_UNUSED_ARGS;
  GR_Primitive_Vertex(F(args, 0), F(args, 1));
}
KV_BUILTIN(DrawVertexColour) {
  // Argument 2 is the colour and argument 3 its alpha, given per vertex and kept separate instead
  // of being packed into one value.
  KV_UNUSED_ARGS;
  GR_Primitive_VertexColour(F(args, 0), F(args, 1), C(args, 2), F(args, 3));
}
KV_BUILTIN(DrawVertexTexture) {
  KV_UNUSED_ARGS;
  GR_Primitive_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
KV_BUILTIN(DrawVertexTextureColour) {
  // The texture coordinates come before the colour here, which puts colour and alpha at 4 and 5
  // instead of 2 and 3.
  KV_UNUSED_ARGS;
  GR_Primitive_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), C(args, 4), F(args, 5));
}
KV_BUILTIN(DrawPrimitiveEnd) {
  KV_UNUSED_ARGS;
  GR_Primitive_End();
}

#undef KV_UNUSED_ARGS
#undef KV_BUILTIN

}  // namespace

// Binds script names to the handlers above. Names containing color or colour come in pairs with
// the same handler and count, so both rows must change together.
void RegisterGraphics_Drawing() {
  Function_Add("draw_getpixel", DrawGetPixel, 2);
  Function_Add("draw_getpixel_ext", DrawGetPixelExt, 2);
  Function_Add("draw_set_color", DrawSetColour, 1);
  Function_Add("draw_set_colour", DrawSetColour, 1);
  Function_Add("draw_set_alpha", DrawSetAlpha, 1);
  Function_Add("draw_get_color", DrawGetColour, 0);
  Function_Add("draw_get_colour", DrawGetColour, 0);
  Function_Add("draw_get_alpha", DrawGetAlpha, 0);
  Function_Add("make_color_rgb", MakeColourRGB, 3);
  Function_Add("make_colour_rgb", MakeColourRGB, 3);
  Function_Add("make_color_hsv", MakeColourHSV, 3);
  Function_Add("make_colour_hsv", MakeColourHSV, 3);
  Function_Add("color_get_red", ColourGetRed, 1);
  Function_Add("colour_get_red", ColourGetRed, 1);
  Function_Add("color_get_green", ColourGetGreen, 1);
  Function_Add("colour_get_green", ColourGetGreen, 1);
  Function_Add("color_get_blue", ColourGetBlue, 1);
  Function_Add("colour_get_blue", ColourGetBlue, 1);
  Function_Add("color_get_hue", ColourGetHue, 1);
  Function_Add("colour_get_hue", ColourGetHue, 1);
  Function_Add("color_get_saturation", ColourGetSaturation, 1);
  Function_Add("colour_get_saturation", ColourGetSaturation, 1);
  Function_Add("color_get_value", ColourGetValue, 1);
  Function_Add("colour_get_value", ColourGetValue, 1);
  Function_Add("merge_color", MergeColour, 3);
  Function_Add("merge_colour", MergeColour, 3);
  Function_Add("draw_clear", DrawClear, 1);
  Function_Add("draw_clear_alpha", DrawClearAlpha, 2);
  Function_Add("draw_clear_depth", DrawClearDepth, 1);
  Function_Add("draw_clear_stencil", DrawClearStencil, 1);
  // Registered with -1 in place of a fixed count, since the handler accepts missing trailing
  // arguments and checks argc itself.
  Function_Add("draw_clear_ext", DrawClearExt, -1);
  Function_Add("draw_point", DrawPoint, 2);
  Function_Add("draw_line", DrawLine, 4);
  Function_Add("draw_line_width", DrawLineWidth, 5);
  Function_Add("draw_rectangle", DrawRectangle, 5);
  Function_Add("draw_roundrect", DrawRoundRect, 5);
  Function_Add("draw_roundrect_ext", DrawRoundRectExt, 5);
  Function_Add("draw_triangle", DrawTriangle, 7);
  Function_Add("draw_circle", DrawCircle, 4);
  Function_Add("draw_ellipse", DrawEllipse, 5);
  Function_Add("draw_arrow", DrawArrow, 5);
  Function_Add("draw_button", DrawButton, 5);
  Function_Add("draw_healthbar", DrawHealthbar, 11);
  Function_Add("draw_path", DrawPath, 4);
  Function_Add("draw_point_color", DrawPointColour, 3);
  Function_Add("draw_point_colour", DrawPointColour, 3);
  Function_Add("draw_line_color", DrawLineColour, 6);
  Function_Add("draw_line_colour", DrawLineColour, 6);
  Function_Add("draw_line_width_color", DrawLineWidthColour, 7);
  Function_Add("draw_line_width_colour", DrawLineWidthColour, 7);
  Function_Add("draw_rectangle_color", DrawRectangleColour, 9);
  Function_Add("draw_rectangle_colour", DrawRectangleColour, 9);
  Function_Add("draw_roundrect_color", DrawRoundRectColour, 7);
  Function_Add("draw_roundrect_colour", DrawRoundRectColour, 7);
  Function_Add("draw_roundrect_color_ext", DrawRoundRectColourExt, 7);
  Function_Add("draw_roundrect_colour_ext", DrawRoundRectColourExt, 7);
  Function_Add("draw_triangle_color", DrawTriangleColour, 10);
  Function_Add("draw_triangle_colour", DrawTriangleColour, 10);
  Function_Add("draw_circle_color", DrawCircleColour, 6);
  Function_Add("draw_circle_colour", DrawCircleColour, 6);
  Function_Add("draw_ellipse_color", DrawEllipseColour, 7);
  Function_Add("draw_ellipse_colour", DrawEllipseColour, 7);
  Function_Add("draw_get_circle_precision", DrawGetCirclePrecision, 0);
  Function_Add("draw_set_circle_precision", DrawSetCirclePrecision, 1);
  Function_Add("draw_primitive_begin", DrawPrimitiveBegin, 1);
  Function_Add("draw_primitive_begin_texture", DrawPrimitiveBeginTexture, 2);
  Function_Add("draw_primitive_end", DrawPrimitiveEnd, 0);
  Function_Add("draw_vertex", DrawVertex, 2);
  Function_Add("draw_vertex_color", DrawVertexColour, 4);
  Function_Add("draw_vertex_colour", DrawVertexColour, 4);
  Function_Add("draw_vertex_texture", DrawVertexTexture, 4);
  Function_Add("draw_vertex_texture_color", DrawVertexTextureColour, 6);
  Function_Add("draw_vertex_texture_colour", DrawVertexTextureColour, 6);
}
