// Font resource built-ins: queries, fonts added from font files and sprites, replacement and
// deletion.
#include "assets/Font.h"
#include "assets/Function_Resource.h"
#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// The font argument, checked against the table's count only.
int32_t FontIndex(RValue* args, int32_t i, bool lenient = false, bool anyKind = false) {
  // A null slot table is passed on, so an index inside the range whose slot is empty is not caught
  // here. Code that goes on to use the font must still test it, through Font_Exists or a null
  // result from Font_Get.
  return QZGRefChecked(args, i, REFID_FONT, Font_GetCount(), nullptr, lenient, anyKind);
}

void F_FontExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  builtins::Real(result, Font_Exists(FontIndex(args, 0, true, true)) ? 1 : 0);
}

void F_FontGetName(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  RValue_SetString(&result, Font_GetName(FontIndex(args, 0, true)));
}

void F_FontGetFontname(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // This name is read from the font object itself, while font_get_name asks the table by index. A
  // missing font and a font with a null name both give an empty string, so a script can't tell the
  // two apart.
  const CFont* f = Font_Get(FontIndex(args, 0));
  RValue_SetString(&result, f && f->GetName() ? f->GetName() : "");
}

// Shared body of the numeric getters below. The getter runs only on a font that was found, so the
// lambdas need no null test of their own. The caller picks the answer for a missing font: 0 for
// size, bold and italic, but -1 for the first and last character, so that it differs from a range
// that starts at 0.
template <class Get>
void FontNumber(RValue& result, RValue* args, double none, Get get) {
  const CFont* f = Font_Get(FontIndex(args, 0));
  builtins::Real(result, f ? get(f) : none);
}

void F_FontGetSize(RValue& r, CInstance*, CInstance*, int, RValue* a) {
  FontNumber(r, a, 0, [](const CFont* f) { return double(f->GetSize()); });
}
void F_FontGetBold(RValue& r, CInstance*, CInstance*, int, RValue* a) {
  FontNumber(r, a, 0, [](const CFont* f) { return f->GetBold() ? 1.0 : 0.0; });
}
void F_FontGetItalic(RValue& r, CInstance*, CInstance*, int, RValue* a) {
  FontNumber(r, a, 0, [](const CFont* f) { return f->GetItalic() ? 1.0 : 0.0; });
}
void F_FontGetFirst(RValue& r, CInstance*, CInstance*, int, RValue* a) {
  FontNumber(r, a, -1, [](const CFont* f) { return double(f->GetFirst()); });
}
void F_FontGetLast(RValue& r, CInstance*, CInstance*, int, RValue* a) {
  FontNumber(r, a, -1, [](const CFont* f) { return double(f->GetLast()); });
}

// Writes no result. The switch is one global for the whole program, so it holds until the next
// call, and font_add_get_enable_aa reads it back as 1 or 0.
void F_FontAddEnableAa(RValue&, CInstance*, CInstance*, int, RValue* args) { g_FontAddAntialias = QZGB(args, 0); }
void F_FontAddGetEnableAa(RValue& result, CInstance*, CInstance*, int, RValue*) {
  builtins::Real(result, g_FontAddAntialias ? 1 : 0);
}

void F_FontAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The string is copied before the other arguments are read, and this function owns the copy. It
  // may be freed only after Font_AddFile has returned.
  char* name = String_Duplicate(QZGS(args, 0));
  const float size = QZGF(args, 1);
  const bool bold = QZGB(args, 2), italic = QZGB(args, 3);
  const int32_t first = QZGI32(args, 4), last = QZGI32(args, 5);
  const int32_t index = Font_AddFile(name, size, bold, italic, first, last);
  MemFree(name);
  builtins::Handle(result, REFID_FONT, index);
}

void F_FontAddSprite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t sprite = QZGI32(args, 0);
  // The sprite is read as a plain integer, so this is the test that rejects a bad index. The -1
  // handle is stored before the error is raised, which leaves the result defined on that path too.
  if (!Sprite_Exists(sprite)) {
    builtins::Handle(result, REFID_FONT, -1);
    return RaiseError("Trying to create font from non-existing sprite.");
  }
  builtins::Handle(result, REFID_FONT, Font_AddSprite(sprite, QZGI32(args, 1), QZGB(args, 2), QZGI32(args, 3)));
}

void F_FontAddSpriteExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t sprite = QZGI32(args, 0);
  if (!Sprite_Exists(sprite)) {
    builtins::Handle(result, REFID_FONT, -1);
    return RaiseError("Trying to create font from non-existing sprite.");
  }
  // The copy is made after the sprite check, so the early return above has nothing to free. Here
  // argument 1 is a string, where font_add_sprite reads an integer in the same place.
  char* map = String_Duplicate(QZGS(args, 1));
  const int32_t index = Font_AddSpriteExt(sprite, map, QZGB(args, 2), QZGI32(args, 3));
  MemFree(map);
  builtins::Handle(result, REFID_FONT, index);
}

// One body for both replace built-ins, which take five arguments each. With Ext, argument 2 is a
// string that is copied for the call and freed after it; without, it is an integer. Arguments 3
// and 4 are a flag and an integer in both. The choice is made at compile time, so each instance
// holds just one of the two calls.
template <bool Ext>
void ReplaceSprite(RValue& result, RValue* args) {
  const int32_t font = FontIndex(args, 0);
  if (!Font_Exists(font)) RaiseError("Trying to replace non-existing font.");
  const int32_t sprite = QZGI32(args, 1);
  if (!Sprite_Exists(sprite)) {
    builtins::Real(result, 0);
    return RaiseError("Trying to replace font from non-existing sprite.");
  }
  bool done;
  if constexpr (Ext) {
    char* map = String_Duplicate(QZGS(args, 2));
    done = Font_ReplaceSpriteExt(font, sprite, map, QZGB(args, 3), QZGI32(args, 4));
    MemFree(map);
  } else {
    done = Font_ReplaceSprite(font, sprite, QZGI32(args, 2), QZGB(args, 3), QZGI32(args, 4));
  }
  builtins::Real(result, done ? 1 : 0);
}

void F_FontReplaceSprite(RValue& r, CInstance*, CInstance*, int, RValue* a) { ReplaceSprite<false>(r, a); }
void F_FontReplaceSpriteExt(RValue& r, CInstance*, CInstance*, int, RValue* a) { ReplaceSprite<true>(r, a); }

void F_FontDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t font = FontIndex(args, 0);
  // FontIndex checks the range only, so this test keeps an empty slot from reaching Font_Delete.
  // The script gets 0 here and 1 after a deletion.
  if (!Font_Exists(font)) {
    builtins::Real(result, 0);
    return RaiseError("Trying to delete non-existing font.");
  }
  Font_Delete(font);
  builtins::Real(result, 1);
}

}  // namespace

// The number beside each name is its argument count and has to cover the highest index its handler
// reads: font_add reads arguments 0 to 5, hence 6. Change the two together.
// RegisterFunctions_Resource calls this partway through its own list, which fixes where these
// names fall in the table.
void RegisterResource_Fonts() {
  Function_Add("font_exists", F_FontExists, 1);
  Function_Add("font_get_name", F_FontGetName, 1);
  Function_Add("font_get_fontname", F_FontGetFontname, 1);
  Function_Add("font_get_size", F_FontGetSize, 1);
  Function_Add("font_get_bold", F_FontGetBold, 1);
  Function_Add("font_get_italic", F_FontGetItalic, 1);
  Function_Add("font_get_first", F_FontGetFirst, 1);
  Function_Add("font_get_last", F_FontGetLast, 1);
  Function_Add("font_add_enable_aa", F_FontAddEnableAa, 1);
  Function_Add("font_add_get_enable_aa", F_FontAddGetEnableAa, 0);
  Function_Add("font_add", F_FontAdd, 6);
  Function_Add("font_add_sprite", F_FontAddSprite, 4);
  Function_Add("font_add_sprite_ext", F_FontAddSpriteExt, 4);
  Function_Add("font_replace_sprite", F_FontReplaceSprite, 5);
  Function_Add("font_replace_sprite_ext", F_FontReplaceSpriteExt, 5);
  Function_Add("font_delete", F_FontDelete, 1);
}
