// Font information built-ins: the texture and UVs behind a font, its full description, glyph
// caching, and the signed-distance-field and effect controls.
#include <cstring>

#include "assets/Font.h"
#include "builtins/BuiltinResult.h"
#include "foundation/text/Utf8.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "graphics/Function_Graphics.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// Argument 0 is read as a font reference and checked against the current font count. Callers still
// test the result, since a font that cannot be had comes back as null.
CFont* FontArg(RValue* args) { return Font_Get(QZGRefChecked(args, 0, REFID_FONT, Font_GetCount(), nullptr)); }

// The font's page entry when its texture value is a real entry address whose page can be had.
const TexturePageEntry* EntryOf(const CFont* f, TexturePage** page) {
  // The texture value may be an entry address or a plain number, so it is tested before the cast
  // below. With 40 textures loaded, -1, 12 and 40 all give null, and only something above 40 is
  // taken as an address. Without the test a small number would be dereferenced.
  const intptr_t value = f->GetTPE();
  if (value == -1 || value <= intptr_t(g_TextureCount)) return nullptr;
  const auto* e = reinterpret_cast<const TexturePageEntry*>(value);
  *page = GR_Texture_GetEntry(e->texture, false, false, false, true);
  // A non-null result means that the page is set as well, so callers need to test only the entry.
  // On the early return above the page is not written, which is why F_FontGetUvs starts it at
  // null.
  return *page ? e : nullptr;
}

// The value becomes a struct with no members yet. Callers fill it through pObj, so this has to run
// before the first Add call.
void NewStruct(RValue* v) { JS_ConstructStruct(*v, nullptr, nullptr, 0, nullptr); }

void F_FontGetTexture(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CFont* f = FontArg(args);
  if (!f) {
    RaiseError("trying to get texture from non-existing font");
    return;
  }
  // The texture value goes out as it stands, wrapped as a pointer and without the checks EntryOf
  // makes, so it need not be the address of an entry.
  result = {{.ptr = reinterpret_cast<void*>(f->GetTPE())}, 0, VALUE_PTR};
}

void F_FontGetUvs(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CFont* f = FontArg(args);
  if (!f) {
    RaiseError("trying to get texture from non-existing font");
    return;
  }
  TexturePage* page = nullptr;
  const TexturePageEntry* e = EntryOf(f, &page);
  if (!e) {
    // With no usable entry the font is taken to cover its whole texture, so the script still gets
    // four numbers.
    CreateRealArray(&result, 4, 0.0, 0.0, 1.0, 1.0);
    return;
  }
  const float rw = page->texelWidth, rh = page->texelHeight;
  // The order is left, top, right, bottom. The far edges are summed in pixels before scaling: x 64
  // and width 128 on a page with texelWidth 1/512 give 0.125 and 0.375.
  CreateRealArray(&result, 4, double(float(e->x) * rw), double(float(e->y) * rh), double(float(e->x + e->width) * rw),
                  double(float(e->y + e->height) * rh));
}

void F_FontGetInfo(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const int32_t index = QZGRefChecked(args, 0, REFID_FONT, Font_GetCount(), nullptr);
  CFont* f = Font_Get(index);
  // A missing font is not an error here: the result stays as the caller set it up, and no struct
  // is made.
  if (!f) return;
  NewStruct(&result);
  CObjectBase* o = result.pObj;
  const uint32_t a = ATTRIBUTES_DEFAULT;
  o->AddInt("ascenderOffset", f->ascenderOffset, a);
  o->AddInt("ascender", f->ascender, a);
  o->AddReal("size", f->size, a);
  o->AddRef("spriteIndex", MakeReferenceHandle(REFID_SPRITE, f->spriteIndex), a);
  // Without a page entry the font's own cache texture is reported instead.
  o->AddInt("texture", f->tpe ? f->tpe->texture : f->cacheTexture, a);
  o->AddString("name", f->faceName ? f->faceName : "", a);
  o->AddBool("bold", f->bold, a);
  o->AddBool("italic", f->italic, a);
  o->AddBool("freetype", f->IsFreeType(), a);
  o->AddInt("sdfSpread", f->sdfSpread, a);
  o->AddBool("sdfEnabled", f->IsSDF(), a);
  o->AddBool("effectsEnabled", f->effects.enabled, a);
  RValue params = g_undefinedRV;
  f->GetEffectParams(&params);
  o->AddRValue("effectParams", &params, a);
  RValue_SetUndefined(&params);

  RValue glyphs = g_undefinedRV;
  NewStruct(&glyphs);
  // Glyph positions are relative to the font's page entry, and adding its origin turns them into
  // positions on the texture page. A glyph at x 10 in an entry at x 200 is reported at 210.
  // Without an entry nothing is added.
  const float ex = f->tpe ? float(f->tpe->x) : 0.0f, ey = f->tpe ? float(f->tpe->y) : 0.0f;
  for (int32_t i = 0; i < f->glyphCount; ++i) {
    const CFontGlyph* g = f->glyphs[i];
    if (!g) continue;
    // The member name is the character itself in UTF-8. The buffer starts zeroed so that the bytes
    // after the encoded ones end the string.
    char name[8] = {};
    char* cursor = name;
    UTF8_EncodeChar(&cursor, g->ch);
    RValue one = g_undefinedRV;
    NewStruct(&one);
    CObjectBase* go = one.pObj;
    if (f->spriteIndex >= 0) {
      go->AddInt("char", g->w, a);
    } else {
      go->AddInt("char", g->ch, a);
      go->AddReal("x", double(float(g->x) + ex), a);
      go->AddReal("y", double(float(g->y) + ey), a);
      go->AddInt("w", g->w, a);
      go->AddInt("h", g->h, a);
      go->AddInt("shift", g->shift, a);
      go->AddInt("offset", g->offset, a);
      go->AddInt("yoffset", g->yoffset, a);
      if (g->kerningCount > 0) {
        RValue kerning = g_undefinedRV;
        CreateRealArray(&kerning, 0);
        // Kerning is a flat list of pairs, the character at 2k and its amount at 2k + 1, so three
        // pairs make six elements. A glyph without kerning has no such member at all.
        ScriptArray_Resize(kerning.pArray, 2 * g->kerningCount);
        for (int32_t k = 0; k < g->kerningCount; ++k) {
          *ArrayRef_Item(kerning.pArray, 2 * k) = {{.val = double(g->PairChar(k))}, 0, VALUE_REAL};
          *ArrayRef_Item(kerning.pArray, 2 * k + 1) = {{.val = double(g->PairAmount(k))}, 0, VALUE_REAL};
        }
        go->AddRValue("kerning", &kerning, a);
        RValue_SetUndefined(&kerning);
      }
    }
    glyphs.pObj->AddRValue(name, &one, a);
    RValue_SetUndefined(&one);
  }
  o->AddRValue("glyphs", &glyphs, a);
  RValue_SetUndefined(&glyphs);
}

void F_FontCacheGlyph(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  CFont* f = FontArg(args);
  if (!f) {
    RaiseError("trying to get texture from non-existing font");
    return;
  }
  const CFontGlyph* g = f->GetGlyph(uint32_t(QZGI32(args, 1)), true);
  // If the font cannot supply the glyph, the result is left alone and no error is raised.
  if (!g) return;
  NewStruct(&result);
  const float ex = f->tpe ? float(f->tpe->x) : 0.0f, ey = f->tpe ? float(f->tpe->y) : 0.0f;
  result.pObj->AddReal("x", double(ex + float(g->x)), ATTRIBUTES_DEFAULT);
  result.pObj->AddReal("y", double(ey + float(g->y)), ATTRIBUTES_DEFAULT);
}

void F_FontEnableSdf(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CFont* f = FontArg(args);
  if (!f) return RaiseError("font_enable_sdf() - font not found");
  // This is tested before the flag is touched, so a refused font keeps its current mode.
  if (!f->IsFreeType())
    return RaiseError("font_enable_sdf() - SDF rendering mode can only be dynamically enabled\\disabled for freetype "
                      "fonts added using font_add()");
  f->SetSDF(QZGB(args, 1));
}

void F_FontGetSdfEnabled(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CFont* f = FontArg(args);
  if (!f) return RaiseError("font_get_sdf_enabled() - font not found");
  // The script gets the number 1 or 0, while font_get_info gives the same state as a boolean.
  builtins::Real(result, f->IsSDF() ? 1 : 0);
}

void F_FontSdfSpread(RValue&, CInstance*, CInstance*, int, RValue* args) {
  CFont* f = FontArg(args);
  if (!f) return RaiseError("font_sdf_spread() - font not found");
  if (!f->IsFreeType())
    return RaiseError("font_sdf_spread() - SDF spread value can only be changed for freetype fonts added using font_add()");
  const int32_t spread = QZGI32(args, 1);
  // Both ends are allowed: 2 and 32 pass, 1 and 33 do not. A refused value is only logged, and the
  // font keeps the spread it had.
  if (spread < 2 || spread > 32) {
    g_pConsole->Output("font_sdf_spread() - specified spread value %d out of range (must be between %d and %d)\n",
                       spread, 2, 32);
    return;
  }
  f->SetSDFSpread(spread);
}

void F_FontGetSdfSpread(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  const CFont* f = FontArg(args);
  if (!f) return RaiseError("font_get_sdf_spread() - font not found");
  builtins::Real(result, f->GetSDFSpread());
}

void F_FontEnableEffects(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  CFont* f = Font_Get(QZGI32(args, 0));
  if (!f) return RaiseError("font_enable_effects() - font not found");
  // The switch is written whatever the third argument is. Parameters change only when a struct is
  // passed, so a call with two arguments turns effects on or off and keeps the earlier settings.
  f->effects.enabled = QZGB(args, 1);
  if (argc > 2 && RValue_Kind(&args[2]) == VALUE_OBJECT) f->SetEffectParams(args[2].pObj);
}

}  // namespace

// Looks a built-in's routine up by its exact, case-sensitive name and returns null for a name not
// in the table. A new font routine can be found only once it has a row here.
TRoutine GraphicsInfo_FontRoutine(const char* name) {
  static const struct {
    const char* name;
    TRoutine routine;
  } kRows[] = {
      {"font_get_uvs", F_FontGetUvs},
      {"font_get_info", F_FontGetInfo},
      {"font_cache_glyph", F_FontCacheGlyph},
      {"font_get_texture", F_FontGetTexture},
      {"font_enable_sdf", F_FontEnableSdf},
      {"font_get_sdf_enabled", F_FontGetSdfEnabled},
      {"font_sdf_spread", F_FontSdfSpread},
      {"font_get_sdf_spread", F_FontGetSdfSpread},
      {"font_enable_effects", F_FontEnableEffects},
  };
  for (const auto& row : kRows)
    if (strcmp(row.name, name) == 0) return row.routine;
  return nullptr;
}
