// Text elements on room layers: layer_text_create and layer_text_destroy, the two finders and
// the setters and getters of every field the element draws with. Each built-in acts on the
// layer target room; a missing element, one of another kind or one waiting for removal leaves
// the built-in's preset result without a message.
#include <strings.h>

#include "assets/Font.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "room/LayerArgs.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Runner_Form.h"
#include "ui/UIElementRecord.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

class CInstance;

namespace {

using Routine = void (*)(RValue&, CInstance*, CInstance*, int, RValue*);

void SetReal(RValue& r, double v) {
  r.val = v;
  r.flags = 0;
  r.kind = VALUE_REAL;
}

// The text element args[0] names in the target room; the whole kind word must be the text kind,
// so an element queued for removal is not found.
CLayerTextElement* FindText(RValue* args) {
  CLayerElementBase* e = LayerArgs_FindElement(LayerArgs_TargetRoom(), args, 0);
  return e && e->m_Kind == eLayerElementType_Text ? static_cast<CLayerTextElement*>(e) : nullptr;
}

// The UI layer's placement of an element, when the element sits on a layer other than a plain
// room layer and carries one; elements without a record keep their own fields everywhere.
UIElementRecord* UIRecord(CLayerTextElement* t) {
  if (!t->m_pLayer || t->m_pLayer->m_Kind == LAYER_KIND_ROOM) return nullptr;
  return static_cast<UIElementRecord*>(t->m_pUIElement);
}

// The font a script names: a font reference or index below the number of font slots. The reader
// reports anything else; when the report does not end the script, -1 says there is none.
int32_t FontArgument(RValue* args, int32_t index) {
  const int32_t font = QZGRefChecked(args, index, REFID_FONT, Font_GetCount(), nullptr);
  return font >= 0 && font < Font_GetCount() ? font : -1;
}

// ---- Setters and getters ----

template <class Store>
void Setter(RValue& r, int argc, RValue* args, const char* name, double preset, Store store) {
  SetReal(r, preset);
  if (!LayerArgs_CheckCount(name, argc, 2)) return;
  if (CLayerTextElement* t = FindText(args)) store(t, args);
}

// countPreset is the result of a call with the wrong number of arguments.
template <class Read>
void Getter(RValue& r, int argc, RValue* args, const char* name, double preset, double countPreset, Read read) {
  SetReal(r, argc == 1 ? preset : countPreset);
  if (!LayerArgs_CheckCount(name, argc, 1)) return;
  if (CLayerTextElement* t = FindText(args)) read(r, t);
}

// Position and scale go to the UI layer's placement of an element that has one; no argument
// count is checked.
template <class Store>
void RoutedSetter(RValue& r, RValue* args, Store store) {
  SetReal(r, 0);
  if (CLayerTextElement* t = FindText(args)) store(t, UIRecord(t), QZGF(args, 1));
}
template <class Read>
void RoutedGetter(RValue& r, RValue* args, Read read) {
  SetReal(r, 0);
  if (CLayerTextElement* t = FindText(args)) SetReal(r, double(read(t, UIRecord(t))));
}

#define KV_TEXT_SETTER(fn, preset, body)                                                 \
  void F_##fn(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {               \
    Setter(r, argc, args, #fn, preset, [](CLayerTextElement* t, RValue* a) { body; });   \
  }
#define KV_TEXT_GETTER(fn, preset, countPreset, value)                                   \
  void F_##fn(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {               \
    Getter(r, argc, args, #fn, preset, countPreset,                                      \
           [](RValue& out, CLayerTextElement* t) { SetReal(out, double(value)); });      \
  }

void F_layer_text_x(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedSetter(r, args, [](CLayerTextElement* t, UIElementRecord* ui, float v) { (ui ? ui->xOffset : t->m_X) = v; });
}
void F_layer_text_y(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedSetter(r, args, [](CLayerTextElement* t, UIElementRecord* ui, float v) { (ui ? ui->yOffset : t->m_Y) = v; });
}
void F_layer_text_xscale(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedSetter(r, args,
               [](CLayerTextElement* t, UIElementRecord* ui, float v) { (ui ? ui->xScale : t->m_XScale) = v; });
}
void F_layer_text_yscale(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedSetter(r, args,
               [](CLayerTextElement* t, UIElementRecord* ui, float v) { (ui ? ui->yScale : t->m_YScale) = v; });
}
void F_layer_text_get_x(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedGetter(r, args, [](CLayerTextElement* t, UIElementRecord* ui) { return ui ? ui->xOffset : t->m_X; });
}
void F_layer_text_get_y(RValue& r, CInstance*, CInstance*, int, RValue* args) {
  RoutedGetter(r, args, [](CLayerTextElement* t, UIElementRecord* ui) { return ui ? ui->yOffset : t->m_Y; });
}

KV_TEXT_SETTER(layer_text_angle, -1, t->m_Angle = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_blend, -1, t->m_Blend = uint32_t(QZGI32(a, 1)))
KV_TEXT_SETTER(layer_text_alpha, -1, t->m_Alpha = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_font, 0, const int32_t f = FontArgument(a, 1); if (f >= 0) t->m_FontIndex = f)
KV_TEXT_SETTER(layer_text_xorigin, -1, t->m_XOrigin = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_yorigin, -1, t->m_YOrigin = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_origin, -1, t->m_Origin = QZGI32(a, 1))
KV_TEXT_SETTER(layer_text_halign, 0, t->m_Alignment = (t->m_Alignment & ~0xFF) | (QZGI32(a, 1) & 0xFF))
KV_TEXT_SETTER(layer_text_valign, 0, t->m_Alignment = (t->m_Alignment & ~0xFF00) | ((QZGI32(a, 1) & 0xFF) << 8))
KV_TEXT_SETTER(layer_text_charspacing, -1, t->m_CharSpacing = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_linespacing, -1, t->m_LineSpacing = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_paragraphspacing, -1, t->m_ParagraphSpacing = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_framew, -1, t->m_FrameWidth = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_frameh, -1, t->m_FrameHeight = QZGF(a, 1))
KV_TEXT_SETTER(layer_text_wrap, -1, t->m_Wrap = QZGB(a, 1))
KV_TEXT_SETTER(layer_text_wrapmode, -1, t->m_WrapMode = QZGI32(a, 1))

// The new text is the element's own copy; a text that came with the room data stays where it is.
KV_TEXT_SETTER(layer_text_text, 0, char* copy = String_Duplicate(QZGS(a, 1));
               if (t->m_pText && !Wad_ContainsPointer(t->m_pText)) KV_FREE(const_cast<char*>(t->m_pText));
               t->m_pText = copy)

KV_TEXT_GETTER(layer_text_get_xscale, 1, -1, t->m_XScale)
KV_TEXT_GETTER(layer_text_get_yscale, 1, -1, t->m_YScale)
KV_TEXT_GETTER(layer_text_get_angle, -1, -1, t->m_Angle)
KV_TEXT_GETTER(layer_text_get_blend, 16777215, -1, t->m_Blend)
KV_TEXT_GETTER(layer_text_get_alpha, 1, -1, t->m_Alpha)
KV_TEXT_GETTER(layer_text_get_xorigin, -1, -1, t->m_XOrigin)
KV_TEXT_GETTER(layer_text_get_yorigin, -1, -1, t->m_YOrigin)
KV_TEXT_GETTER(layer_text_get_origin, -1, -1, t->m_Origin)
KV_TEXT_GETTER(layer_text_get_charspacing, -1, -1, t->m_CharSpacing)
KV_TEXT_GETTER(layer_text_get_linespacing, -1, -1, t->m_LineSpacing)
KV_TEXT_GETTER(layer_text_get_paragraphspacing, -1, -1, t->m_ParagraphSpacing)
KV_TEXT_GETTER(layer_text_get_framew, -1, -1, t->m_FrameWidth)
KV_TEXT_GETTER(layer_text_get_frameh, -1, -1, t->m_FrameHeight)
KV_TEXT_GETTER(layer_text_get_wrap, -1, -1, t->m_Wrap ? 1 : 0)
KV_TEXT_GETTER(layer_text_get_wrapmode, -1, -1, t->m_WrapMode)

#undef KV_TEXT_SETTER
#undef KV_TEXT_GETTER

void F_layer_text_get_font(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  Getter(r, argc, args, "layer_text_get_font", 0, 0, [](RValue& out, CLayerTextElement* t) {
    out.v64 = MakeReferenceHandle(REFID_FONT, t->m_FontIndex);
    out.flags = 0;
    out.kind = VALUE_REF;
  });
}

void F_layer_text_get_text(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  Getter(r, argc, args, "layer_text_get_text", 0, 0,
         [](RValue& out, CLayerTextElement* t) { RValue_SetString(&out, t->m_pText ? t->m_pText : ""); });
}

void SetInt32(RValue& out, int32_t v) {
  out.v64 = 0;
  out.v32 = v;
  out.flags = 0;
  out.kind = VALUE_INT32;
}
void F_layer_text_get_halign(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  Getter(r, argc, args, "layer_text_get_halign", 0, 0,
         [](RValue& out, CLayerTextElement* t) { SetInt32(out, t->m_Alignment & 0xFF); });
}
void F_layer_text_get_valign(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  Getter(r, argc, args, "layer_text_get_valign", 0, 0,
         [](RValue& out, CLayerTextElement* t) { SetInt32(out, (t->m_Alignment >> 8) & 0xFF); });
}

// ---- Creation, removal and finding ----

// A pool record not yet on a layer goes back to its pool when an argument error ends the call.
struct PendingText {
  CLayerTextElement* element;
  ~PendingText() {
    if (element) LayerPools_GiveElement(element);
  }
};

void F_layer_text_create(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  SetReal(r, -1);
  if (!LayerArgs_CheckCount("layer_textitem_create", argc, 5)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) {
    RaiseError("layer_textitem_create() - could not find specified layer in current room\n");
    return;
  }
  PendingText pending{CLayerManager::AllocTextElement()};
  CLayerTextElement* t = pending.element;
  t->m_FontIndex = FontArgument(args, 3);
  t->m_X = QZGF(args, 1);
  t->m_Y = QZGF(args, 2);
  t->m_pText = String_Duplicate(QZGS(args, 4));
  pending.element = nullptr;
  SetReal(r, CLayerManager::AddNewElement(room, layer, t, room == Run_Room));
}

void F_layer_text_destroy(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  SetReal(r, -1);
  if (!LayerArgs_CheckCount("layer_text_destroy", argc, 1)) return;
  CRoom* room = LayerArgs_TargetRoom();
  if (room != Run_Room) {
    CLayerManager::RemoveElement(room, QZGI32(args, 0), true, true, true);
    return;
  }
  // In the current room the element goes at the next flush; until then no kind test passes.
  if (CLayerElementBase* e = LayerArgs_FindElement(room, args, 0)) {
    e->m_Kind |= LAYER_ELEMENT_PENDING_REMOVAL;
    g_PendingElementRemovals.insert(e);
  }
}

void F_layer_text_exists(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  SetReal(r, 0);
  if (!LayerArgs_CheckCount("layer_text_exists", argc, 2)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  if (!layer) return;
  const int32_t id = QZGI32(args, 1);
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext)
    if (e->m_ID == id) {
      SetReal(r, e->m_Kind == eLayerElementType_Text ? 1 : 0);
      return;
    }
}

void F_layer_text_get_id(RValue& r, CInstance*, CInstance*, int argc, RValue* args) {
  LayerArgs_GetElementId(r, "layer_text_get_id", argc, args, eLayerElementType_Text);
}

struct Entry {
  const char* name;
  Routine routine;
  int32_t args;
};

#define KV_TEXT_ENTRY(fn, n) {#fn, F_##fn, n}
const Entry kTextBuiltins[] = {
    KV_TEXT_ENTRY(layer_text_get_id, 2),
    KV_TEXT_ENTRY(layer_text_exists, 2),
    KV_TEXT_ENTRY(layer_text_create, 5),
    KV_TEXT_ENTRY(layer_text_destroy, 1),
    KV_TEXT_ENTRY(layer_text_x, 2),
    KV_TEXT_ENTRY(layer_text_y, 2),
    KV_TEXT_ENTRY(layer_text_angle, 2),
    KV_TEXT_ENTRY(layer_text_xscale, 2),
    KV_TEXT_ENTRY(layer_text_yscale, 2),
    KV_TEXT_ENTRY(layer_text_blend, 2),
    KV_TEXT_ENTRY(layer_text_alpha, 2),
    KV_TEXT_ENTRY(layer_text_font, 2),
    KV_TEXT_ENTRY(layer_text_xorigin, 2),
    KV_TEXT_ENTRY(layer_text_yorigin, 2),
    KV_TEXT_ENTRY(layer_text_origin, 2),
    KV_TEXT_ENTRY(layer_text_text, 2),
    KV_TEXT_ENTRY(layer_text_halign, 2),
    KV_TEXT_ENTRY(layer_text_valign, 2),
    KV_TEXT_ENTRY(layer_text_charspacing, 2),
    KV_TEXT_ENTRY(layer_text_linespacing, 2),
    KV_TEXT_ENTRY(layer_text_paragraphspacing, 2),
    KV_TEXT_ENTRY(layer_text_framew, 2),
    KV_TEXT_ENTRY(layer_text_frameh, 2),
    KV_TEXT_ENTRY(layer_text_wrap, 2),
    KV_TEXT_ENTRY(layer_text_wrapmode, 2),
    KV_TEXT_ENTRY(layer_text_get_x, 1),
    KV_TEXT_ENTRY(layer_text_get_y, 1),
    KV_TEXT_ENTRY(layer_text_get_xscale, 1),
    KV_TEXT_ENTRY(layer_text_get_yscale, 1),
    KV_TEXT_ENTRY(layer_text_get_angle, 1),
    KV_TEXT_ENTRY(layer_text_get_blend, 1),
    KV_TEXT_ENTRY(layer_text_get_alpha, 1),
    KV_TEXT_ENTRY(layer_text_get_font, 1),
    KV_TEXT_ENTRY(layer_text_get_xorigin, 1),
    KV_TEXT_ENTRY(layer_text_get_yorigin, 1),
    KV_TEXT_ENTRY(layer_text_get_origin, 1),
    KV_TEXT_ENTRY(layer_text_get_text, 1),
    KV_TEXT_ENTRY(layer_text_get_halign, 1),
    KV_TEXT_ENTRY(layer_text_get_valign, 1),
    KV_TEXT_ENTRY(layer_text_get_charspacing, 1),
    KV_TEXT_ENTRY(layer_text_get_linespacing, 1),
    KV_TEXT_ENTRY(layer_text_get_paragraphspacing, 1),
    KV_TEXT_ENTRY(layer_text_get_framew, 1),
    KV_TEXT_ENTRY(layer_text_get_frameh, 1),
    KV_TEXT_ENTRY(layer_text_get_wrap, 1),
    KV_TEXT_ENTRY(layer_text_get_wrapmode, 1),
};
#undef KV_TEXT_ENTRY
static_assert(sizeof kTextBuiltins / sizeof kTextBuiltins[0] == 46);

}  // namespace

void RegisterLayers_Text() {
  for (const Entry& e : kTextBuiltins) Function_Add(e.name, e.routine, e.args, true);
}
