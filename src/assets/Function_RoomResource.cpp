// Rooms as resources: existence, names, the description of a room definition as a struct, and
// run-time edits of room definitions (sizes, views, placed instances, new and copied rooms).
// These read and change the room templates, not the running room.
#include "assets/Function_Resource.h"
#include "assets/RoomInfo.h"

#include <cstring>
#include <vector>

#include "builtins/BuiltinResult.h"
#include "builtins/Torvik_Functions.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/JSObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/MethodObject.h"
#include "instance/ObjectType.h"
#include "room/Camera.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Main.h"
#include "vm/Code_Function.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Method.h"

namespace {

using builtins::Handle;
using builtins::Real;

// The common signature lets these routines go into Function_Add as plain function pointers. A
// routine answers by writing to result; one that returns early leaves result as it received it.
#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

constexpr uint32_t kMember = ATTRIBUTES_DEFAULT;

// Turns a script argument into a room index, with Room_GetCount() as the bound for the check. Most
// routines use the defaults; room_get_name sets lenient, and room_exists sets both flags because
// it has to answer for values that may name no room.
int32_t RoomArg(RValue* args, int32_t at, bool lenient = false, bool anyKind = false) {
  return QZGRefChecked(args, at, REFID_ROOM, Room_GetCount(), nullptr, lenient, anyKind);
}
// Resolves the first argument. The result can be null, so routines test it, or pass it through
// ViewOf, before touching the room.
CRoom* RoomAt(RValue* args) { return Room_Get(RoomArg(args, 0)); }

// One test covers a null room, a view number out of range and an empty view slot, so callers need
// only check the returned pointer.
CView* ViewOf(CRoom* room, int32_t view) {
  return room && view >= 0 && view < ROOM_VIEW_COUNT ? room->views[view] : nullptr;
}

// Callers add members through v->pObj straight after this, so the struct must be constructed
// before that pointer is read.
void NewStruct(RValue* v) { JS_ConstructStruct(*v, nullptr, nullptr, 0, nullptr); }

// The returned pointer is only a shortcut for filling the array; v is the value that holds it.
// Callers fill the array, add v to its parent and only then free v.
ArrayRef* NewArray(RValue* v) {
  ArrayRef* a = ArrayRef_New();
  ArrayRef_ClaimOwner(a);
  *v = {{.pArray = a}, 0, VALUE_ARRAY};
  return a;
}

// Moves the value into a new last item of the array.
void Append(ArrayRef* a, RValue* value) {
  const int32_t n = ArrayRef_Length(a);
  // The length is read before the resize, so n is the index of the new slot: an array of 3 grows
  // to 4 and the value lands at index 3.
  ScriptArray_Resize(a, n + 1);
  *ArrayRef_Item(a, n) = *value;
  // The slot has taken over the value's bits, including any object or array pointer. Marking the
  // source undefined stops the caller's variable from releasing the same thing again, which is why
  // entries passed here are not freed afterwards.
  value->kind = VALUE_UNDEFINED;
}

// A function index of compiled code: code index + 100000, -1 for none.
int32_t CodeFunction(int32_t codeIndex) { return codeIndex >= 0 ? codeIndex + 100000 : -1; }

// A followed object as the reference a script compares with object or instance references.
int64_t FollowedObject(int32_t object) {
  // The number's range tells the two kinds apart: 100005 becomes an instance reference, 7 an
  // object reference, and a negative value such as -4 becomes an object reference to -1.
  if (object >= 100000) return MakeReferenceHandle(REFID_INSTANCE, object);
  return MakeReferenceHandle(REFID_OBJECT, object < 0 ? -1 : object);
}

// Writes one entry for each view slot, filled or not, so an index in the "views" array is also the
// view number.
void AddViews(CObjectBase* info, CRoom* room) {
  RValue list;
  ArrayRef* a = NewArray(&list);
  for (int32_t k = 0; k < ROOM_VIEW_COUNT; ++k) {
    // Stands in for an empty slot so that the member list below is the same for all entries. It is
    // shared and const, and so built only once.
    static const CView kNone{};
    const CView& v = room->views[k] ? *room->views[k] : kNone;
    RValue entry;
    NewStruct(&entry);
    CObjectBase* o = entry.pObj;
    o->AddBool("visible", v.visible, kMember);
    o->AddReal("xview", v.xview, kMember);
    o->AddReal("yview", v.yview, kMember);
    o->AddReal("wview", v.wview, kMember);
    o->AddReal("hview", v.hview, kMember);
    o->AddInt("xport", v.xport, kMember);
    o->AddInt("yport", v.yport, kMember);
    o->AddInt("wport", v.wport, kMember);
    o->AddInt("hport", v.hport, kMember);
    o->AddInt("hborder", v.hborder, kMember);
    o->AddInt("vborder", v.vborder, kMember);
    o->AddInt("hspeed", v.hspeed, kMember);
    o->AddInt("vspeed", v.vspeed, kMember);
    o->AddInt64("object", FollowedObject(room->views[k] ? v.object : -1), kMember);
    o->AddInt("cameraID", room->views[k] ? v.cameraId : -1, kMember);
    Append(a, &entry);
  }
  info->AddRValue("views", &list, kMember);
  // The list is released only after it has been added to info; the entries need no release because
  // Append emptied them.
  RValue_Free(&list);
}

// Describes the placed instances stored in the room template, in record order. Instances created
// while a room runs are not looked up here.
void AddInstances(CObjectBase* info, CRoom* room) {
  RValue list;
  ArrayRef* a = NewArray(&list);
  for (int64_t k = 0; k < room->RecordCount(); ++k) {
    const RoomInstanceRecord* r = room->RecordAt(k);
    // Empty records are skipped, so a position in the resulting array can be lower than the
    // record's own index: with record 1 missing, record 2 becomes item 1.
    if (!r) continue;
    RValue entry;
    NewStruct(&entry);
    CObjectBase* o = entry.pObj;
    o->AddInt("x", r->x, kMember);
    o->AddInt("y", r->y, kMember);
    // The object's name needs a loaded object; an index that names none gives -1.
    if (Object_Exists(r->objectIndex)) o->AddString("object_index", Object_GetName(r->objectIndex), kMember);
    else o->AddInt("object_index", -1, kMember);
    // Code indices go out as function indices: code 12 is reported as 100012, and a record without
    // code as -1.
    o->AddInt("creation_code", CodeFunction(r->creationCode), kMember);
    o->AddInt("pre_creation_code", CodeFunction(r->preCreateCode), kMember);
    o->AddReal("xscale", r->xScale, kMember);
    o->AddReal("yscale", r->yScale, kMember);
    o->AddReal("image_speed", r->imageSpeed, kMember);
    o->AddInt("image_index", r->imageIndex, kMember);
    // The colour is reported as a signed 32-bit number, so 0xFFFFFFFF reaches the script as -1.
    o->AddInt("colour", int32_t(r->colour), kMember);
    o->AddReal("angle", r->angle, kMember);
    o->AddRef("id", MakeReferenceHandle(REFID_INSTANCE, r->id), kMember);
    Append(a, &entry);
  }
  info->AddRValue("instances", &list, kMember);
  RValue_Free(&list);
}

// The function index of a callable value (a method), else -1.
int32_t CallableIndex(const RValue& v) {
  // The order of the tests matters: pObj is meaningful only for an object value, and m_Kind must
  // confirm a method before the cast below.
  if (RValue_Kind(&v) != VALUE_OBJECT || !v.pObj || v.pObj->m_Kind != OBJECT_KIND_METHOD) return -1;
  return Method_GetFunctionIndex(static_cast<const CMethodObject*>(v.pObj));
}

// Builds the nested description from the inside out: values go into a parameter entry, entries
// into the list, the list into info, and info into the layer's struct. Each container is filled
// before it is handed on and released afterwards.
void AddEffectInfo(CObjectBase* o, const EffectParams* block) {
  RValue info;
  NewStruct(&info);
  info.pObj->AddString("name", block->typeName ? block->typeName : "", kMember);
  info.pObj->AddBool("singleLayerOnly", block->flag != 0, kMember);
  RValue params;
  ArrayRef* list = NewArray(&params);
  for (int32_t k = 0; k < block->count; ++k) {
    const EffectParam& p = block->params[k];
    RValue entry;
    NewStruct(&entry);
    entry.pObj->AddString("name", p.name ? p.name : "", kMember);
    RValue values;
    ArrayRef* items = NewArray(&values);
    // p.data points to p.count packed elements whose type is given by p.kind, so the cast in each
    // case must match that kind or the stride will be wrong.
    for (int32_t i = 0; i < p.count; ++i) {
      // The starting value is a real zero, which is what an unrecognised kind yields for each of
      // its elements; the array still has p.count items.
      RValue v{{.val = 0}, 0, VALUE_REAL};
      switch (p.kind) {
        case EFFECT_PARAM_FLOAT: v.val = static_cast<const float*>(p.data)[i]; break;
        case EFFECT_PARAM_INT: v = {{.v32 = static_cast<const int32_t*>(p.data)[i]}, 0, VALUE_INT32}; break;
        // A byte parameter is a flag: 0 becomes false and any other byte, such as 7, becomes true.
        case EFFECT_PARAM_BYTE: v = {{.val = static_cast<const uint8_t*>(p.data)[i] ? 1.0 : 0.0}, 0, VALUE_BOOL}; break;
        case EFFECT_PARAM_STRING: {
          // For strings the data is an array of text pointers, not one block of characters. A null
          // pointer is reported as an empty string.
          const char* text = static_cast<char* const*>(p.data)[i];
          // The value still holds the real zero from its declaration, so it is reset to undefined
          // before the string is stored in it.
          v.kind = VALUE_UNDEFINED;
          RValue_SetString(&v, text ? text : "");
          break;
        }
        default: break;
      }
      Append(items, &v);
    }
    entry.pObj->AddRValue("values", &values, kMember);
    RValue_Free(&values);
    Append(list, &entry);
  }
  info.pObj->AddRValue("effectParams", &params, kMember);
  RValue_Free(&params);
  o->AddRValue("effectInfo", &info, kMember);
  RValue_Free(&info);
}

// The tilemap's cells as a script array of width x height values: decoded from the run-length
// stream while the cells still lie in the data file (never read past the file; cells a cut-short
// stream does not reach stay empty), else the words as they stand.
void AddTiles(CObjectBase* o, const CLayerTilemapElement* e) {
  // The loader refuses tilemaps above 2^24 cells; nothing larger is described either.
  constexpr int64_t kMaxCells = int64_t(1) << 24;
  // The product is taken in 64 bits because two valid 32-bit sizes can overflow: 70000 by 70000 is
  // 4,900,000,000. A zero or negative side gives no cells.
  int64_t total = e->m_Width > 0 && e->m_Height > 0 ? int64_t(e->m_Width) * e->m_Height : 0;
  // An oversized tilemap gets an empty "tiles" array, while its width and height members still
  // show the stored sizes.
  if (total > kMaxCells) total = 0;
  // Filling with zeros up front gives defined values to cells the decoder does not reach, so its
  // return count can be ignored.
  std::vector<int32_t> cells(size_t(total), 0);
  if (e->m_pTiles && total > 0) {
    const auto* data = reinterpret_cast<const uint8_t*>(e->m_pTiles);
    // The same pointer field can refer to two layouts. Inside the game file it points to the
    // packed stream; elsewhere it points to one 32-bit word per cell. Copying a packed stream as
    // words would give wrong cells.
    if (Wad_ContainsPointer(data)) {
      // The length passed is the distance to the end of the file, not the size of this stream.
      // Decoding normally stops earlier, once width times height cells are written.
      RoomInfo_DecodeTiles(data, size_t(g_pGameFileEnd - data), e->m_Width, e->m_Height, cells.data());
    } else {
      memcpy(cells.data(), e->m_pTiles, size_t(total) * sizeof(uint32_t));
    }
  }
  RValue list;
  ArrayRef* a = NewArray(&list);
  // The narrowing is exact because total is at most 16,777,216 here. Sizing the array once also
  // avoids a resize per cell.
  ScriptArray_Resize(a, int32_t(total));
  // Cells are read as signed words, so one with its top bit set comes out negative: 0x80000000
  // gives -2147483648. A double holds every 32-bit value exactly.
  for (int64_t k = 0; k < total; ++k) *ArrayRef_Item(a, int32_t(k)) = {{.val = double(cells[size_t(k)])}, 0, VALUE_REAL};
  o->AddRValue("tiles", &list, kMember);
  RValue_Free(&list);
}

// Writes the members common to all kinds, then those of the concrete class chosen by m_Kind. A new
// kind needs a case whose cast matches its class; without one it is still listed, with only the
// common members.
void AddElement(ArrayRef* list, const CLayerElementBase* base, bool tiles) {
  RValue entry;
  NewStruct(&entry);
  CObjectBase* o = entry.pObj;
  // A nameless element has no "name" member at all, whereas a nameless layer gets an empty string,
  // so scripts must test for the member here.
  if (base->m_pName) o->AddString("name", base->m_pName, kMember);
  o->AddInt("id", base->m_ID, kMember);
  o->AddInt("type", base->m_Kind, kMember);
  switch (base->m_Kind) {
    case eLayerElementType_Background: {
      const CBackgroundElement* b = static_cast<const CLayerBackgroundElement*>(base)->m_pBackground;
      // Without background data the entry keeps only its common members; leaving the switch rather
      // than the function still lets it be appended.
      if (!b) break;
      o->AddBool("visible", b->visible, kMember);
      o->AddRef("sprite_index", MakeReferenceHandle(REFID_SPRITE, b->spriteIndex), kMember);
      o->AddBool("htiled", b->htiled, kMember);
      o->AddBool("vtiled", b->vtiled, kMember);
      o->AddReal("xscale", b->xScale, kMember);
      o->AddReal("yscale", b->yScale, kMember);
      o->AddBool("stretch", b->stretch, kMember);
      o->AddInt("blendColour", int32_t(b->blend), kMember);
      o->AddReal("blendAlpha", b->alpha, kMember);
      o->AddReal("image_index", b->imageIndex, kMember);
      o->AddReal("image_speed", b->imageSpeed, kMember);
      o->AddInt("speed_type", b->speedType, kMember);
      break;
    }
    case eLayerElementType_Instance:
      // Only the instance's reference is given. Its position, scale and the rest are in the
      // "instances" list, where "id" holds the same kind of reference.
      o->AddRef("inst_id", MakeReferenceHandle(REFID_INSTANCE, static_cast<const CLayerInstanceElement*>(base)->m_InstanceID),
                kMember);
      break;
    case eLayerElementType_Sprite: {
      auto* e = static_cast<const CLayerSpriteElement*>(base);
      o->AddRef("sprite_index", MakeReferenceHandle(REFID_SPRITE, e->m_SpriteIndex), kMember);
      o->AddReal("image_index", e->m_ImageIndex, kMember);
      o->AddReal("image_speed", e->m_ImageSpeed, kMember);
      o->AddInt("speed_type", e->m_SpeedType, kMember);
      o->AddReal("image_xscale", e->m_XScale, kMember);
      o->AddReal("image_yscale", e->m_YScale, kMember);
      o->AddReal("image_angle", e->m_Angle, kMember);
      o->AddInt("image_blend", int32_t(e->m_Blend), kMember);
      o->AddReal("image_alpha", e->m_Alpha, kMember);
      o->AddReal("x", e->m_X, kMember);
      o->AddReal("y", e->m_Y, kMember);
      break;
    }
    case eLayerElementType_Tilemap: {
      auto* e = static_cast<const CLayerTilemapElement*>(base);
      o->AddReal("x", e->m_X, kMember);
      o->AddReal("y", e->m_Y, kMember);
      o->AddInt("width", e->m_Width, kMember);
      o->AddInt("height", e->m_Height, kMember);
      o->AddInt("data_mask", int32_t(e->m_TilemapMask), kMember);
      o->AddRef("tileset_index", MakeReferenceHandle(REFID_TILESET, e->m_BackgroundIndex), kMember);
      // Cells can be left out because they make by far the largest part of the description: one
      // array item per cell, so a 1000 by 1000 tilemap adds a million values.
      if (tiles) AddTiles(o, e);
      break;
    }
    case eLayerElementType_ParticleSystem: {
      auto* e = static_cast<const CLayerParticleElement*>(base);
      o->AddReal("x", e->m_X, kMember);
      o->AddReal("y", e->m_Y, kMember);
      o->AddRef("ps", MakeReferenceHandle(REFID_PARTICLE_SYSTEM_RESOURCE, e->m_AssetIndex), kMember);
      o->AddReal("xscale", e->m_XScale, kMember);
      o->AddReal("yscale", e->m_YScale, kMember);
      o->AddReal("angle", e->m_Angle, kMember);
      o->AddInt("blend", int32_t(e->m_Blend), kMember);
      o->AddReal("alpha", e->m_Alpha, kMember);
      break;
    }
    case eLayerElementType_Tile: {
      auto* e = static_cast<const CLayerTileElement*>(base);
      o->AddBool("visible", e->m_Visible, kMember);
      o->AddRef("sprite_index", MakeReferenceHandle(REFID_SPRITE, e->m_SpriteIndex), kMember);
      o->AddReal("x", e->m_X, kMember);
      o->AddReal("y", e->m_Y, kMember);
      o->AddInt("width", e->m_Width, kMember);
      o->AddInt("height", e->m_Height, kMember);
      o->AddReal("image_xscale", e->m_XScale, kMember);
      o->AddReal("image_yscale", e->m_YScale, kMember);
      o->AddReal("image_angle", e->m_Carried, kMember);
      o->AddInt("image_blend", int32_t(e->m_Blend), kMember);
      o->AddInt("image_alpha", int32_t(e->m_Alpha), kMember);
      o->AddInt("xo", e->m_Left, kMember);
      o->AddInt("yo", e->m_Top, kMember);
      break;
    }
    case eLayerElementType_Sequence: {
      auto* e = static_cast<const CLayerSequenceElement*>(base);
      o->AddRef("seq_id", MakeReferenceHandle(REFID_SEQUENCE, e->m_SequenceIndex), kMember);
      o->AddReal("image_speed", e->m_Speed, kMember);
      o->AddInt("speedType", e->m_SpeedType, kMember);
      o->AddReal("image_xscale", e->m_XScale, kMember);
      o->AddReal("image_yscale", e->m_YScale, kMember);
      o->AddReal("image_angle", e->m_Angle, kMember);
      o->AddInt("image_blend", int32_t(e->m_Blend), kMember);
      o->AddInt("image_alpha", int32_t(e->m_Alpha), kMember);
      o->AddInt("x", int32_t(e->m_X), kMember);
      o->AddInt("y", int32_t(e->m_Y), kMember);
      o->AddInt("head_position", int32_t(e->m_HeadPosition), kMember);
      break;
    }
    case eLayerElementType_Text: {
      auto* e = static_cast<const CLayerTextElement*>(base);
      o->AddReal("x", e->m_X, kMember);
      o->AddReal("y", e->m_Y, kMember);
      o->AddRef("font_index", MakeReferenceHandle(REFID_FONT, e->m_FontIndex), kMember);
      o->AddReal("xscale", e->m_XScale, kMember);
      o->AddReal("yscale", e->m_YScale, kMember);
      o->AddReal("angle", e->m_Angle, kMember);
      o->AddInt("blend", int32_t(e->m_Blend), kMember);
      o->AddReal("alpha", e->m_Alpha, kMember);
      o->AddReal("xorigin", e->m_XOrigin, kMember);
      o->AddReal("yorigin", e->m_YOrigin, kMember);
      o->AddInt("origin", e->m_Origin, kMember);
      o->AddString("text", e->m_pText ? e->m_pText : "", kMember);
      // Both alignments are packed into one number, horizontal in the low byte and vertical in the
      // next: 0x0201 gives h_align 1 and v_align 2.
      o->AddInt("h_align", e->m_Alignment & 0xFF, kMember);
      o->AddInt("v_align", (e->m_Alignment >> 8) & 0xFF, kMember);
      o->AddReal("char_spacing", e->m_CharSpacing, kMember);
      o->AddReal("line_spacing", e->m_LineSpacing, kMember);
      o->AddReal("paragraph_spacing", e->m_ParagraphSpacing, kMember);
      o->AddReal("frame_width", e->m_FrameWidth, kMember);
      o->AddReal("frame_height", e->m_FrameHeight, kMember);
      o->AddBool("wrap", e->m_Wrap, kMember);
      o->AddInt("wrap_mode", e->m_WrapMode, kMember);
      break;
    }
    default: break;
  }
  // Appending comes after the switch so that every path through it, including the early break and
  // the default, adds exactly one entry per element.
  Append(list, &entry);
}

// Follows the room's linked list, so the array keeps the list's order. The tiles flag matters only
// when elements is true, since cells are written as part of a tilemap element.
void AddLayers(CObjectBase* info, CRoom* room, bool elements, bool tiles) {
  RValue list;
  ArrayRef* a = NewArray(&list);
  for (const CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
    RValue entry;
    NewStruct(&entry);
    CObjectBase* o = entry.pObj;
    o->AddInt("id", layer->m_ID, kMember);
    o->AddString("name", layer->m_pName ? layer->m_pName : "", kMember);
    o->AddInt("depth", layer->m_Depth, kMember);
    o->AddReal("xoffset", layer->m_X, kMember);
    o->AddReal("yoffset", layer->m_Y, kMember);
    o->AddReal("hspeed", layer->m_HSpeed, kMember);
    o->AddReal("vspeed", layer->m_VSpeed, kMember);
    o->AddBool("visible", layer->m_Visible, kMember);
    // The three callables are reported as function indices; one that is unset or not a method
    // gives -1.
    o->AddInt("beginScript", CallableIndex(layer->m_BeginScript), kMember);
    o->AddInt("endScript", CallableIndex(layer->m_EndScript), kMember);
    o->AddInt("effect", CallableIndex(layer->m_Effect), kMember);
    o->AddBool("effectEnabled", layer->m_EffectEnabled, kMember);
    o->AddBool("effectToBeEnabled", layer->m_EffectEnabledRequested, kMember);
    o->AddRef("shaderID", MakeReferenceHandle(REFID_SHADER, layer->m_ShaderID), kMember);
    // Layers without effect parameters have no "effectInfo" member, so a script must check that it
    // exists before reading it.
    if (layer->m_pEffectParams) AddEffectInfo(o, layer->m_pEffectParams);
    // When elements are declined the member is absent, which differs from the empty array given
    // for a layer that has no elements.
    if (elements) {
      RValue items;
      ArrayRef* e = NewArray(&items);
      for (const CLayerElementBase* el = layer->m_Elements.first; el; el = el->m_pNext) AddElement(e, el, tiles);
      o->AddRValue("elements", &items, kMember);
      RValue_Free(&items);
    }
    Append(a, &entry);
  }
  info->AddRValue("layers", &list, kMember);
  RValue_Free(&list);
}

KV_ROUTINE(F_RoomExists) { Real(result, Room_Exists(RoomArg(args, 0, true, true)) ? 1 : 0); }
KV_ROUTINE(F_RoomGetName) { RValue_SetString(&result, Room_GetName(RoomArg(args, 0, true))); }

// Fills one struct with the room's plain settings and lets AddViews, AddInstances and AddLayers
// attach the larger parts. It describes the template as it stands at the call; later edits do not
// alter numbers already written.
KV_ROUTINE(F_RoomGetInfo) {
  CRoom* room = RoomAt(args);
  // The five parts a caller may leave out (each is included unless given as false).
  bool part[5] = {true, true, true, true, true};
  // Arguments 1 to 5 stand for views, instances, layers, layer elements and tilemap cells. With
  // argc 3 only the first two are read, and the other three stay true.
  for (int32_t k = 0; k < 5 && k + 1 < argc; ++k) part[k] = QZGB(args, k + 1);
  // An unresolved room leaves result untouched, so no struct is made.
  if (!room) return;
  NewStruct(&result);
  CObjectBase* info = result.pObj;
  info->AddInt("width", room->width, kMember);
  info->AddInt("height", room->height, kMember);
  info->AddBool("persistent", room->persistent, kMember);
  // A room without creation code gives -1, which CodeFunction passes through as -1 instead of
  // adding the offset.
  const int32_t creation = room->m_pCreationCode ? room->m_pCreationCode->m_Index : -1;
  info->AddInt("creationCode", CodeFunction(creation), kMember);
  info->AddBool("physicsWorld", room->m_PhysicsEnabled, kMember);
  info->AddInt("physicsGravityX", room->m_GravityX, kMember);
  info->AddInt("physicsGravityY", room->m_GravityY, kMember);
  info->AddReal("physicsPixToMeters", room->m_PixelsPerMetre, kMember);
  info->AddBool("enableViews", room->viewsEnabled, kMember);
  info->AddBool("clearViewportBackground", room->m_ClearPerView, kMember);
  if (part[0]) AddViews(info, room);
  if (part[1]) AddInstances(info, room);
  // The last two choices apply only inside the layers: with layers declined, asking for elements
  // or cells adds nothing.
  if (part[2]) AddLayers(info, room, part[3], part[4]);
}

// The value is converted before the room is tested, so a bad argument is treated the same way
// whether or not the room exists. The other simple setters follow this pattern; a null room makes
// them do nothing.
KV_ROUTINE(F_RoomSetWidth) {
  CRoom* room = RoomAt(args);
  const int32_t value = QZGI32(args, 1);
  if (room) room->width = value;
}
KV_ROUTINE(F_RoomSetHeight) {
  CRoom* room = RoomAt(args);
  const int32_t value = QZGI32(args, 1);
  if (room) room->height = value;
}
KV_ROUTINE(F_RoomSetPersistent) {
  CRoom* room = RoomAt(args);
  const bool value = QZGB(args, 1);
  if (room) room->persistent = value;
}
KV_ROUTINE(F_RoomSetViewEnabled) {
  CRoom* room = RoomAt(args);
  const bool value = QZGB(args, 1);
  if (room) room->viewsEnabled = value;
}

// Changes only a view slot that is already filled: an empty slot or bad view number is ignored,
// and no view is created. All arguments are converted before that check.
KV_ROUTINE(F_RoomSetViewport) {
  CRoom* room = RoomAt(args);
  const int32_t view = QZGI32(args, 1);
  const bool visible = QZGB(args, 2);
  const int32_t x = QZGI32(args, 3), y = QZGI32(args, 4), w = QZGI32(args, 5), h = QZGI32(args, 6);
  CView* v = ViewOf(room, view);
  if (!v) return;
  v->visible = visible;
  v->xport = x, v->yport = y, v->wport = w, v->hport = h;
}

// Answers with five reals in the order visible, x, y, width, height.
KV_ROUTINE(F_RoomGetViewport) {
  CRoom* room = RoomAt(args);
  const CView* v = ViewOf(room, QZGI32(args, 1));
  // A missing view gives the same five-item shape filled with zeros, so a script can index the
  // result without testing its length.
  if (!v) return CreateRealArray(&result, 5, 0.0, 0.0, 0.0, 0.0, 0.0);
  CreateRealArray(&result, 5, v->visible ? 1.0 : 0.0, double(v->xport), double(v->yport), double(v->wport),
                  double(v->hport));
}

// A result of -1 covers both a view that does not exist and a view that has no camera set.
KV_ROUTINE(F_RoomGetCamera) {
  CRoom* room = RoomAt(args);
  const CView* v = ViewOf(room, QZGI32(args, 1));
  Real(result, v ? v->cameraId : -1);
}

// Stores the id as given, without looking the camera up; -1 therefore detaches the view from its
// camera.
KV_ROUTINE(F_RoomSetCamera) {
  CRoom* room = RoomAt(args);
  const int32_t view = QZGI32(args, 1), camera = QZGI32(args, 2);
  if (CView* v = ViewOf(room, view)) v->cameraId = camera;
}

KV_ROUTINE(F_RoomAdd) { Handle(result, REFID_ROOM, Room_Add()); }

KV_ROUTINE(F_RoomDuplicate) {
  // A negative index means the copy failed. It is still passed on as the handle, and the camera
  // loop below is then skipped because room stays null.
  const int32_t copy = Room_Duplicate(RoomArg(args, 0));
  Handle(result, REFID_ROOM, copy);
  // The copy's cameras outlive room changes: none of them is destroyed when a room ends.
  CRoom* room = copy >= 0 ? Room_Get(copy) : nullptr;
  // The null test sits in the loop condition, so a failed copy ends the loop before its first
  // step. ViewOf returns null for empty slots, which the body passes over.
  for (int32_t view = 0; room && view < ROOM_VIEW_COUNT; ++view) {
    const CView* v = ViewOf(room, view);
    // The conditional applies to the whole test before the question mark: the camera is looked up
    // only if the view exists and its id is not -1, and the body runs only if the lookup finds
    // one.
    if (CCamera* camera = v && v->cameraId != -1 ? CCameraManager::GetCamera(v->cameraId) : nullptr)
      camera->m_RoomView = 0;
  }
}

// The first argument is the room that gets overwritten and the second the one it is copied from. A
// refused assignment raises a script error instead of failing silently.
KV_ROUTINE(F_RoomAssign) {
  const int32_t target = RoomArg(args, 0), source = RoomArg(args, 1);
  if (!Room_Assign(target, source)) RaiseError("Error assigning a room.");
}

// Adds a placed instance to the template and returns the new record's id as an instance reference,
// or -1 for a null room. The position passes through float, which is exact for whole numbers up to
// 16,777,216.
KV_ROUTINE(F_RoomInstanceAdd) {
  CRoom* room = RoomAt(args);
  const float x = QZGF(args, 1), y = QZGF(args, 2);
  const int32_t object = QZGI32(args, 3);
  Handle(result, REFID_INSTANCE, room ? room->AddInstanceRecord(object, x, y) : -1);
}

KV_ROUTINE(F_RoomInstanceClear) {
  if (CRoom* room = RoomAt(args)) room->ClearInstanceRecords();
}

}  // namespace

// Each step starts with a control byte. With the top bit set, the next word is repeated (low seven
// bits + 1) times: 0x82 and one word give 3 equal cells. Otherwise the byte counts the separate
// words that follow: 0x02 takes two. Returns the number of cells written; out must hold width
// times height cells.
int32_t RoomInfo_DecodeTiles(const uint8_t* data, size_t length, int32_t width, int32_t height, int32_t* out) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t total = int64_t(width) * int64_t(height);
  int64_t produced = 0;
  size_t at = 0;
  auto word = [&](uint32_t* w) {
    // The subtraction cannot wrap because at never passes length. Fewer than four bytes left means
    // a cut-short stream, and nothing is consumed. The copy is needed since words follow single
    // control bytes and may be unaligned.
    if (length - at < 4) return false;
    memcpy(w, data + at, 4);
    at += 4;
    return true;
  };
  // Ends when the grid is full or the bytes run out, whichever comes first. A control byte of 0
  // writes nothing but still advances at, so the loop cannot hang.
  while (produced < total && at < length) {
    const uint8_t control = data[at++];
    if (control & 0x80) {
      uint32_t w;
      if (!word(&w)) break;
      // A run covers 1 to 128 cells. The second test cuts one that is longer than the remaining
      // space, so out is never written past total.
      for (int32_t k = 0; k < (control & 0x7F) + 1 && produced < total; ++k) out[produced++] = int32_t(w);
    } else {
      for (int32_t k = 0; k < control && produced < total; ++k) {
        uint32_t w;
        // Words already read from this group are kept, and the count tells the caller how far the
        // stream reached.
        if (!word(&w)) return int32_t(produced);
        out[produced++] = int32_t(w);
      }
    }
  }
  return int32_t(produced);
}

// Makes the file-local routines above reachable from scripts by name. The number matches the
// arguments of the fixed-form calls: room_set_viewport takes 7, being room, view, visible and the
// four port values.
void RegisterResource_Rooms() {
  Function_Add("room_exists", F_RoomExists, 1);
  Function_Add("room_get_name", F_RoomGetName, 1);
  Function_Add("room_get_info", F_RoomGetInfo, 1);
  Function_Add("room_set_width", F_RoomSetWidth, 2);
  Function_Add("room_set_height", F_RoomSetHeight, 2);
  Function_Add("room_set_persistent", F_RoomSetPersistent, 2);
  Function_Add("room_set_background_color", Stub_ReturnZero, 3);
  Function_Add("room_set_background_colour", Stub_ReturnZero, 3);
  Function_Add("room_set_viewport", F_RoomSetViewport, 7);
  Function_Add("room_get_viewport", F_RoomGetViewport, 2);
  Function_Add("room_set_view_enabled", F_RoomSetViewEnabled, 2);
  Function_Add("room_add", F_RoomAdd, 0);
  Function_Add("room_duplicate", F_RoomDuplicate, 1);
  Function_Add("room_assign", F_RoomAssign, 2);
  Function_Add("room_instance_add", F_RoomInstanceAdd, 4);
  Function_Add("room_instance_clear", F_RoomInstanceClear, 1);
  Function_Add("room_get_camera", F_RoomGetCamera, 2);
  Function_Add("room_set_camera", F_RoomSetCamera, 3);
}
