// Text layout and drawing built-ins: the font and alignment state, measuring and draw_text.
#include <algorithm>
#include <cmath>

#include "builtins/BuiltinResult.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Function_Graphics.h"
#include "graphics/Text.h"
#include "assets/Font.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "foundation/values/RealToInt.h"

namespace {

// The string argument as a private copy: the reader's text may live in the nursery, and drawing
// may run script-visible work.
struct TextArg {
  // Owned by this object and freed in its destructor. Keep a TextArg as a local of one built-in
  // and don't copy it, since two copies would hold the same block.
  char* text;
  TextArg(RValue* args, int32_t index) : text(String_Duplicate(QZGS(args, index))) {}
  // Runs when the built-in returns, so the pointer given to a GR_Text call is good only until
  // then; code that needs the text later must make its own copy.
  ~TextArg() { MemFree(text); }
};

// Separation and width of the _ext forms: clamped to int32 and rounded, halves away from zero.
int32_t RoundedI32(RValue* args, int32_t index) { return Real_RoundToInt32(QZGR(args, index)); }

void F_DrawSetFont(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The font count is asked for on each call, not cached, so the bound follows the number of fonts
  // at that moment.
  GR_Text_SetFont(QZGRefChecked(args, 0, REFID_FONT, Font_GetCount(), nullptr, true, false));
}

void F_DrawGetFont(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // Wrapped with the same REFID_FONT kind that draw_set_font checks for, so a script can save the
  // current font and hand it back later.
  builtins::Handle(result, REFID_FONT, GR_Text_GetFont());
}

// The alignment goes through as a plain integer, and its getter returns it as a real, with no
// reference kind as fonts have.
void F_DrawSetHAlign(RValue&, CInstance*, CInstance*, int, RValue* args) { GR_Text_SetHAlign(QZGI32(args, 0)); }
void F_DrawGetHAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, GR_Text_GetHAlign());
}
void F_DrawSetVAlign(RValue&, CInstance*, CInstance*, int, RValue* args) { GR_Text_SetVAlign(QZGI32(args, 0)); }
void F_DrawGetVAlign(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, GR_Text_GetVAlign());
}

void F_StringWidth(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  TextArg t(args, 0);
  // The two -1s fill the separation and width places that string_width_ext takes from the script.
  // draw_text passes the same pair, so keep them alike or measured and drawn text will differ.
  builtins::Real(result, GR_Text_Width(t.text, -1, -1, 0));
}

void F_StringHeight(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  TextArg t(args, 0);
  builtins::Real(result, GR_Text_Height(t.text, -1, -1));
}

void F_StringWidthExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  TextArg t(args, 0);
  // Rounding makes 10.5 into 11 and -10.5 into -11. The draw_text_ext family reads these two
  // values with QZGI32 instead, so a change to RoundedI32 reaches measuring only.
  const int32_t sep = RoundedI32(args, 1), width = RoundedI32(args, 2);
  builtins::Real(result, GR_Text_Width(t.text, sep, width, 0));
}

void F_StringHeightExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  TextArg t(args, 0);
  const int32_t sep = RoundedI32(args, 1), width = RoundedI32(args, 2);
  builtins::Real(result, GR_Text_Height(t.text, sep, width));
}

void F_DrawText(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  GR_Text_Draw(t.text, -1, -1, x, y);
}

void F_DrawTextExt(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  // Script order and callee order differ: the position comes first in args but last in
  // GR_Text_Draw.
  GR_Text_Draw(t.text, QZGI32(args, 3), QZGI32(args, 4), x, y);
}

void F_DrawTextTransformed(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  GR_Text_DrawTransformed(t.text, -1, -1, x, y, QZGF(args, 3), QZGF(args, 4), QZGF(args, 5));
}

void F_DrawTextExtTransformed(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  // Separation and width sit between the text and the transform values, which moves those from
  // indices 3 to 5 up to 5 to 7.
  const int32_t sep = QZGI32(args, 3), width = QZGI32(args, 4);
  GR_Text_DrawTransformed(t.text, sep, width, x, y, QZGF(args, 5), QZGF(args, 6), QZGF(args, 7));
}

void F_DrawTextColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  // Four colours at 3 to 6, then the last float at 7. The cast to uint32_t keeps the bits of a
  // negative integer: -1 becomes 0xFFFFFFFF.
  GR_Text_DrawColour(t.text, -1, -1, uint32_t(QZGI32(args, 3)), uint32_t(QZGI32(args, 4)), uint32_t(QZGI32(args, 5)),
                     uint32_t(QZGI32(args, 6)), x, y, QZGF(args, 7));
}

void F_DrawTextTransformedColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  // Here the position and transform precede the colours, unlike GR_Text_DrawColour, where the
  // position follows them.
  GR_Text_DrawTransformedColour(t.text, -1, -1, x, y, QZGF(args, 3), QZGF(args, 4), QZGF(args, 5),
                                uint32_t(QZGI32(args, 6)), uint32_t(QZGI32(args, 7)), uint32_t(QZGI32(args, 8)),
                                uint32_t(QZGI32(args, 9)), QZGF(args, 10));
}

void F_DrawTextExtColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  GR_Text_DrawColour(t.text, QZGI32(args, 3), QZGI32(args, 4), uint32_t(QZGI32(args, 5)), uint32_t(QZGI32(args, 6)),
                     uint32_t(QZGI32(args, 7)), uint32_t(QZGI32(args, 8)), x, y, QZGF(args, 9));
}

void F_DrawTextExtTransformedColour(RValue&, CInstance*, CInstance*, int, RValue* args) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  TextArg t(args, 2);
  // The fullest form: position and text take 0 to 2, separation and width 3 and 4, transform 5 to
  // 7, colours 8 to 11 and the last float 12.
  GR_Text_DrawTransformedColour(t.text, QZGI32(args, 3), QZGI32(args, 4), x, y, QZGF(args, 5), QZGF(args, 6),
                                QZGF(args, 7), uint32_t(QZGI32(args, 8)), uint32_t(QZGI32(args, 9)),
                                uint32_t(QZGI32(args, 10)), uint32_t(QZGI32(args, 11)), QZGF(args, 12));
}

}  // namespace

// The handlers are local to this file, so scripts reach them only through these entries. The
// number is the argument count and must be one more than the highest index the handler reads,
// since no handler checks its count: draw_text_ext_transformed reads up to args[7] and is given 8.
void RegisterGraphics_Text() {
  Function_Add("draw_get_font", F_DrawGetFont, 0);
  Function_Add("draw_set_font", F_DrawSetFont, 1);
  Function_Add("draw_get_halign", F_DrawGetHAlign, 0);
  Function_Add("draw_set_halign", F_DrawSetHAlign, 1);
  Function_Add("draw_get_valign", F_DrawGetVAlign, 0);
  Function_Add("draw_set_valign", F_DrawSetVAlign, 1);
  Function_Add("string_width", F_StringWidth, 1);
  Function_Add("string_height", F_StringHeight, 1);
  Function_Add("string_width_ext", F_StringWidthExt, 3);
  Function_Add("string_height_ext", F_StringHeightExt, 3);
  Function_Add("draw_text", F_DrawText, 3);
  Function_Add("draw_text_ext", F_DrawTextExt, 5);
  Function_Add("draw_text_transformed", F_DrawTextTransformed, 6);
  Function_Add("draw_text_ext_transformed", F_DrawTextExtTransformed, 8);
  // Both spellings share one handler, so a new argument means changing the count in both entries.
  Function_Add("draw_text_color", F_DrawTextColour, 8);
  Function_Add("draw_text_colour", F_DrawTextColour, 8);
  Function_Add("draw_text_transformed_color", F_DrawTextTransformedColour, 11);
  Function_Add("draw_text_transformed_colour", F_DrawTextTransformedColour, 11);
  Function_Add("draw_text_ext_color", F_DrawTextExtColour, 10);
  Function_Add("draw_text_ext_colour", F_DrawTextExtColour, 10);
  Function_Add("draw_text_ext_transformed_color", F_DrawTextExtTransformedColour, 13);
  Function_Add("draw_text_ext_transformed_colour", F_DrawTextExtTransformedColour, 13);
}
