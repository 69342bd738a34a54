// Layer built-ins: find, make, destroy, move and change whole layers, list layers and elements,
// choose the room every layer built-in acts on, and switch a layer's instances on and off. The
// element families live in LayerBuiltins_Elements.cpp and LayerBuiltins_Tilemap.cpp; this unit
// also enters every group of the layer table in its order.
#include <cstdio>
#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "graphics/Batch.h"
#include "room/LayerArgs.h"
#include "room/LayerBuiltins.h"
#include "room/LayerHolder.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "room/Tilemap.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

using namespace layer_builtins;

// The forced draw depth and its switch, both written by layer_force_draw_depth. They sit outside
// the unnamed namespace, so other units can read them. The depth is stored even when the switch is
// turned off, so it means something only while g_ForceDrawDepth is true.
bool g_ForceDrawDepth = false;
float g_ForcedDrawDepth = 0;

namespace {

using Args = RValue*;

// Makes the built-in's result an array of count entries and returns it for filling.
ArrayRef* NewArray(RValue& result, int32_t count) { return Array_NewResult(&result, count); }

// Callers size the array first and keep i below that length; they store only layer references and
// reals.
void SetItem(ArrayRef* a, int32_t i, const RValue& v) { *ArrayRef_Item(a, i) = v; }

// Tags a layer id as a layer reference; id -1 gives the reference that stands for no layer.
RValue LayerRefValue(int32_t id) { return {{.v64 = MakeReferenceHandle(REFID_LAYER, id)}, 0, VALUE_REF}; }

// Exact count check for built-ins with a message of their own. The text goes through "%s", so a
// percent sign in it could not be taken for a format.
bool Count(const char* text, int32_t argc, int32_t expected) {
  if (argc == expected) return true;
  RaiseError("%s", text);
  return false;
}

// The layer of args[0] in the target room, or null.
CLayer* LayerArg(Args args, int32_t index = 0) { return LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, index); }

// ---- Finding ----

void F_LayerGetId(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // The preset is a layer reference to -1, not the number -1, so the result has the same kind
  // whether or not the layer is found.
  Ref(r, REFID_LAYER, -1);
  if (!Count("layer_get_id() - takes a single argument", argc, 1)) return;
  const char* name = QZGS(args, 0);
  CRoom* room = LayerArgs_TargetRoom();
  // Looks up by name only, where LayerArg leaves it to LayerArgs_FindLayer to interpret the
  // argument. A missing room or a null name skips the search.
  CLayer* layer = room && name ? CLayerManager::GetLayerFromName(room, name) : nullptr;
  if (layer) Ref(r, REFID_LAYER, layer->m_ID);
}

// Lists the non-dynamic layers at exactly this depth, in the room's list order. One pass counts
// and a second fills, so both must use the same test or the array would not match its contents.
void F_LayerGetIdAtDepth(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  if (!Count("layer_get_id_at_depth() - takes a single argument", argc, 1)) return;
  const int32_t depth = QZGI32(args, 0);
  CRoom* room = LayerArgs_TargetRoom();
  int32_t n = 0;
  for (CLayer* l = room ? room->m_pLayerFirst : nullptr; l; l = l->m_pNext)
    if (l->m_Depth == depth && !l->m_Dynamic) ++n;
  // No match still gives an array, with the single entry -1: two layers at the depth give 2
  // entries, none gives 1.
  ArrayRef* a = NewArray(r, n ? n : 1);
  // This return also covers a missing room, for which n is 0; the loop below reads room without
  // testing it.
  if (!n) return SetItem(a, 0, LayerRefValue(-1));
  int32_t i = 0;
  for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
    if (l->m_Depth == depth && !l->m_Dynamic) SetItem(a, i++, LayerRefValue(l->m_ID));
}

void F_LayerGetDepth(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // -1 can also be a real depth, so for a missing layer only the warning tells the two apart.
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_get_depth", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_get_depth() - layer not found in current room\n");
  Real(r, layer->m_Depth);
}

// Needs a depth and takes an optional name. The layer is always added as a room layer and may have
// its kind changed afterwards; without a name it gets one made from its id.
void F_LayerCreate(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_LAYER, -1);
  if (argc < 1) return RaiseError("layer_create() - must have at least 1 argument");
  const int32_t depth = QZGI32(args, 0);
  const char* name = argc >= 2 ? QZGS(args, 1) : nullptr;
  CRoom* room = LayerArgs_TargetRoom();
  if (!room) return;
  CLayer* layer = CLayerManager::AddLayer(room, depth, name, LAYER_KIND_ROOM);
  if (!layer) return;
  // The longer text has to be tested first because it contains the shorter one: "gui_gui_layer"
  // also matches "gui_layer" and would otherwise end up as LAYER_KIND_UI_VIEWS.
  if (name) {
    // The kind follows the name, but the layer keeps the place it got as a room layer.
    if (strstr(name, "gui_gui_layer"))
      layer->m_Kind = LAYER_KIND_UI_GUI;
    else if (strstr(name, "gui_layer"))
      layer->m_Kind = LAYER_KIND_UI_VIEWS;
  } else {
    // Sixteen bytes fit the longest name exactly: 6 for "_layer", 1 for the underscore, up to 8
    // hex digits and the terminator. Id 26 gives "_layer_1a".
    char text[16];
    snprintf(text, sizeof text, "%s_%x", "_layer", uint32_t(layer->m_ID));
    // The layer needs its own copy, since text ends with this block.
    layer->m_pName = String_Duplicate(text);
  }
  Ref(r, REFID_LAYER, layer->m_ID);
}

void F_LayerDestroy(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_destroy", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_destroy() - layer not found in current room\n");
  // Removal goes by id, so the layer is resolved first; that is also what allows the warning when
  // it does not exist.
  CLayerManager::RemoveLayer(LayerArgs_TargetRoom(), layer->m_ID);
}

// Removes the instance elements and leaves the layer itself and its other elements in place.
void F_LayerDestroyInstances(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_destroy_instances() - takes one argument", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_destroy_instances() - can't find specified layer\n");
  CRoom* room = LayerArgs_TargetRoom();
  for (CLayerElementBase* e = layer->m_Elements.first; e;) {
    // The next link is read before the removal, because the element may no longer be in the list,
    // or exist, afterwards.
    CLayerElementBase* next = e->m_pNext;
    if (e->m_Kind == eLayerElementType_Instance) CLayerManager::RemoveElementFromLayer(room, layer, e, true, true);
    e = next;
  }
}

// Puts an instance on a layer after taking it off the one it was on. In the current room this
// works on the live instance; in any other room only an element carrying the instance's id is
// moved, and the id is not checked.
void F_LayerAddInstance(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_add_instance", argc, 2)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseError("layer_add_instance() - could not find specified layer in current room");
  const int32_t id = QZGI32(args, 1);
  if (room == Run_Room) {
    CInstance* inst = Instance_Find(id);
    if (!inst) return RaiseError("layer_add_instance() - could not find specified instance");
    // The old membership has to go first, or the instance would be listed on two layers.
    if (inst->m_InstanceFlags & IFLAG_ON_LAYER) {
      if (CLayer* old = CLayerManager::GetLayerFromID(room, inst->m_LayerID)) {
        CLayerManager::RemoveInstanceFromLayer(room, old, inst);
      } else {
        // The instance names a layer this room does not have, so there is no list to unlink from
        // and only its own record is reset. The bits cleared are the ones layer_element_move sets,
        // including 0x4000000, which goes with LAYER_KIND_UI_GUI.
        inst->m_LayerID = -1;
        inst->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER | IFLAG_UI_LAYER | 0x4000000);
      }
    }
    CLayerManager::AddInstanceToLayer(room, layer, inst, 0);
    return;
  }
  // The room's map leads from instance id to element, so an existing element is found without
  // walking every layer. It is removed before the new one goes in, which keeps one element per
  // instance.
  if (void** found = room->m_pInstanceElementMap->Find(id)) {
    auto* old = static_cast<CLayerElementBase*>(*found);
    CLayerManager::RemoveInstanceElementById(room, old->m_pLayer, id);
  }
  // The new element comes from the pool and gets its ids before insertion. m_pInstance is not set
  // here, which is one reason the walks in this unit test it for null.
  CLayerInstanceElement* e = g_LayerPools.instances.Take();
  e->m_ID = CLayerManager::NewElementId();
  e->m_InstanceID = id;
  CLayerManager::InsertElement(room, layer, e, false);
}

// Accepts an instance id or an object index as its second argument, told apart by size alone.
void F_LayerHasInstance(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Bool(r, false);
  if (!LayerArgs_CheckCount("layer_has_instance", argc, 2)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_has_instance() - could not find specified layer in current room\n");
  const int32_t value = QZGI32(args, 1);
  // Values from 100000 up are instance ids and anything lower is an object index: 100000 looks for
  // that one instance, 99999 for any instance of object 99999.
  if (value > 99999) {
    CInstance* inst = Instance_Find(value);
    if (!inst) return RaiseWarning("layer_has_instance() - could not find specified instance\n");
    // The instance's own flag and layer id answer the question, without a walk of the element
    // list. The flag must be tested too, since the id counts only while the instance is on a
    // layer.
    return Bool(r, (inst->m_InstanceFlags & IFLAG_ON_LAYER) && inst->m_LayerID == layer->m_ID);
  }
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Instance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
    // An instance matches through its own object or through an ancestor, so asking for a parent
    // object also finds its children.
    if (inst && (inst->m_ObjectIndex == value || (inst->m_pObject && inst->m_pObject->IsDescendantOf(value))))
      return Bool(r, true);
  }
}

// For a room layer this only changes the flag. For a UI layer, showing and hiding also activates
// or deactivates its instances.
void F_LayerSetVisible(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_set_visible", argc, 2)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_set_visible() - could not find specified layer in current room\n");
  const bool visible = QZGB(args, 1);
  // Setting the state it already has ends here, so a UI layer is not laid out again and its
  // instances are not activated twice.
  if (visible == layer->m_Visible) return;
  layer->m_Visible = visible;
  if (layer->m_Kind == LAYER_KIND_ROOM) return;
  if (visible) {
    // The layout is done before the instances are activated below, so they wake up on a layer that
    // is already arranged.
    if (CUILayer* ui = UILayer_FindByName(layer->m_pName)) UILayer_LayoutNow(ui);
  }
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Instance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
    if (!inst) continue;
    if (visible)
      inst->Activate();
    else
      inst->Deactivate();
  }
}

void F_LayerGetVisible(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // A missing layer reads as 0, the same as a hidden one; only the warning differs.
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_get_visible", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_get_visible() - could not find specified layer in current room\n");
  Real(r, layer->m_Visible ? 1 : 0);
}

void F_LayerExists(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount("layer_exists", argc, 1)) return;
  if (LayerArg(args)) Real(r, 1);
}

// layer_x, layer_y, layer_hspeed, layer_vspeed and their getters.
template <int Field>
float* LayerField(CLayer* l) {
  // Field is a template argument: 0 and 1 are the position, 2 and 3 the speeds. The setter and
  // getter rely on this order when they test Field < 2.
  switch (Field) {
    case 0: return &l->m_X;
    case 1: return &l->m_Y;
    case 2: return &l->m_HSpeed;
    default: return &l->m_VSpeed;
  }
}
// Indexed by Field, so both name lists must keep the order of the cases in LayerField.
constexpr const char* kFieldSetters[4] = {"layer_x", "layer_y", "layer_hspeed", "layer_vspeed"};
constexpr const char* kFieldGetters[4] = {"layer_get_x", "layer_get_y", "layer_get_hspeed", "layer_get_vspeed"};

// Sets one of the four numbers. A missing layer is ignored without a warning, unlike in most
// setters here.
template <int Field>
void F_LayerSetField(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount(kFieldSetters[Field], argc, 2)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return;
  const float v = QZGF(args, 1);
  // Only the position is redirected for a UI layer; its speeds are still stored in the layer
  // itself.
  if (Field < 2 && layer->m_Kind != LAYER_KIND_ROOM) {
    // A UI layer's position is its UI layer's offset; without one nothing changes.
    if (CUILayer* ui = UILayer_FindByRoomLayer(layer)) (Field == 0 ? ui->m_XOffset : ui->m_YOffset) = v;
    return;
  }
  *LayerField<Field>(layer) = v;
}

// Mirrors F_LayerSetField: a UI layer's position is read from the same offset the setter writes.
// The result is 0 when the layer, or the UI layer behind it, is missing.
template <int Field>
void F_LayerGetField(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount(kFieldGetters[Field], argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return;
  if (Field < 2 && layer->m_Kind != LAYER_KIND_ROOM) {
    if (CUILayer* ui = UILayer_FindByRoomLayer(layer)) Real(r, Field == 0 ? ui->m_XOffset : ui->m_YOffset);
    return;
  }
  Real(r, *LayerField<Field>(layer));
}

// Finds the UI layer by name only and returns a reference to its root node. On a wrong count or an
// unknown name the result is left untouched.
void F_LayerGetFlexpanelNode(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  if (!LayerArgs_CheckCount("layer_get_flexpanel_node", argc, 1)) return;
  CUILayer* ui = UILayer_FindByName(QZGS(args, 0));
  if (ui) Ref(r, REFID_FLEXPANEL, ui->m_RootNode);
}

// Begin chooses which of the layer's two script slots is written; the names and the routine are
// otherwise shared.
template <bool Begin>
void F_LayerScript(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount(Begin ? "layer_script_begin" : "layer_script_end", argc, 2)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return;
  if (Begin)
    CLayer::SetBeginScript(layer, &args[1]);
  else
    CLayer::SetEndScript(layer, &args[1]);
  CLayerManager::NoteScriptValue(&args[1]);
}

template <bool Begin>
void F_LayerGetScript(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  // Without a layer the result is a script reference to -1, not a plain number.
  Ref(r, REFID_SCRIPT, -1);
  if (!LayerArgs_CheckCount(Begin ? "layer_get_script_begin" : "layer_get_script_end", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return;
  // The preset is cleared before the copy, so the result holds just the stored script value.
  RValue_SetUndefined(&r);
  COPY_RValue(&r, Begin ? &layer->m_BeginScript : &layer->m_EndScript);
}

void F_LayerShader(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!LayerArgs_CheckCount("layer_shader", argc, 2)) return;
  // The shader id is stored without a check, and a missing layer is passed over silently.
  if (CLayer* layer = LayerArg(args)) layer->m_ShaderID = QZGI32(args, 1);
}

void F_LayerGetShader(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Ref(r, REFID_SHADER, -1);
  if (!LayerArgs_CheckCount("layer_get_shader", argc, 1)) return;
  if (CLayer* layer = LayerArg(args)) Ref(r, REFID_SHADER, layer->m_ShaderID);
}

// The built-ins without a count check of their own still read only the arguments they were given.
void F_LayerSetTargetRoom(RValue&, CInstance*, CInstance*, int argc, Args args) {
  // Shared state: the room stored here decides where the later layer built-ins look, until it is
  // set again or reset. The id is not checked now; LayerArgs_TargetRoom resolves it on each call,
  // and callers test for null.
  if (argc >= 1) CLayerManager::s_TargetRoom = QZGI32(args, 0);
}
void F_LayerGetTargetRoom(RValue& r, CInstance*, CInstance*, int, Args) { Real(r, CLayerManager::s_TargetRoom); }
// -1 means that no target room has been chosen.
void F_LayerResetTargetRoom(RValue&, CInstance*, CInstance*, int, Args) { CLayerManager::s_TargetRoom = -1; }

// Lists the non-dynamic layers in list order. With 5 layers of which 2 are dynamic, the first loop
// counts 3 and the second fills entries 0 to 2.
void F_LayerGetAll(RValue& r, CInstance*, CInstance*, int argc, Args) {
  Real(r, -1);
  if (!Count("layer_get_all() - doesn't take any arguments", argc, 0)) return;
  CRoom* room = LayerArgs_TargetRoom();
  if (!room) return;
  int32_t n = 0;
  // Adds 1 for each non-dynamic layer; the test must stay the same as in the filling loop, or i
  // would run past the array.
  for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext) n += !l->m_Dynamic;
  ArrayRef* a = NewArray(r, n);
  int32_t i = 0;
  for (CLayer* l = room->m_pLayerFirst; l; l = l->m_pNext)
    if (!l->m_Dynamic) SetItem(a, i++, LayerRefValue(l->m_ID));
}

// Returns element ids as plain numbers, leaving out instances that are already on their way out.
void F_LayerGetAllElements(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_get_all_elements() - takes one argument", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_get_all_elements() - can't find specified layer\n");
  // Sized for every element; what the loop skips is cut off at the end. With 10 elements and 3
  // doomed instances, n ends at 7 and the array is shortened to 7.
  ArrayRef* a = NewArray(r, layer->m_Elements.count);
  int32_t n = 0;
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind == eLayerElementType_Instance) {
      CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
      // Only elements with a live instance can be skipped here; an instance element without one is
      // still listed.
      if (inst && (inst->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING))) continue;
    }
    // A tilemap's cells are decoded before its id is handed out.
    if (e->m_Kind == eLayerElementType_Tilemap) Tilemap_DecodeCells(static_cast<CLayerTilemapElement*>(e));
    if (n < ArrayRef_Length(a)) SetItem(a, n++, {{.val = double(e->m_ID)}, 0, VALUE_REAL});
  }
  ScriptArray_Resize(a, n);
}

void F_LayerGetName(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_get_name() - takes a layer name or ID", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_get_name() - can't find specified layer\n");
  RValue_SetUndefined(&r);
  // A layer without a name gives an empty string, so the result is a string for every layer found.
  RValue_SetString(&r, layer->m_pName ? layer->m_pName : "");
}

// Changes the depth of a room layer and passes the new depth on to its instances.
void F_LayerDepth(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_depth() - wrong number of parameters", argc, 2)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return RaiseWarning("layer_depth() - can't find specified layer\n");
  const int32_t depth = QZGI32(args, 1);
  // UI layers are refused even when the depth asked for is the one they already have.
  if (layer->m_Kind != LAYER_KIND_ROOM) return RaiseError("Can't set depth on a UI layer");
  if (depth == layer->m_Depth) return;
  CLayerManager::SetLayerDepth(LayerArgs_TargetRoom(), layer, depth, false);
  for (CLayerElementBase* e = layer->m_Elements.first; e; e = e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Instance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
    if (!inst) continue;
    // Each instance keeps a depth of its own, so moving the layer alone would leave it at the old
    // one. Adding it to the changed list lets its new depth be taken up later.
    inst->m_Depth = float(depth);
    DepthChangedList_Add(inst);
  }
}

// The element of args[0] for the element built-ins that warn about each missing piece.
CLayerElementBase* ElementArg(Args args, const char* name) {
  CRoom* room = LayerArgs_TargetRoom();
  // The room is tested first, so a missing room and a missing element give different warnings.
  // Either way the caller gets null and must end without warning again.
  if (!room) {
    RaiseWarning("%s() - room is invalid\n", name);
    return nullptr;
  }
  CLayerElementBase* e = LayerArgs_FindElement(room, args, 0);
  if (!e) RaiseWarning("%s() - can't find specified element\n", name);
  return e;
}

void F_LayerGetElementLayer(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_get_element_layer() - takes a single parameter", argc, 1)) return;
  CLayerElementBase* e = ElementArg(args, "layer_get_element_layer");
  if (!e) return;
  if (!e->m_pLayer) return RaiseWarning("layer_get_element_layer() - element is not on a valid layer\n");
  // The layer id comes back as a plain number, where layer_get_all returns layer references.
  Real(r, e->m_pLayer->m_ID);
}

void F_LayerGetElementType(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_get_element_type() - takes a single parameter", argc, 1)) return;
  if (CLayerElementBase* e = ElementArg(args, "layer_get_element_type")) Real(r, e->m_Kind);
}

// Takes the element off its layer and links it into the target, keeping its id. For a live
// instance the layer record in the instance is updated as well.
void F_LayerElementMove(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  if (!Count("layer_element_move() - takes two parameters", argc, 2)) return;
  CLayerElementBase* e = ElementArg(args, "layer_element_move");
  if (!e) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* target = LayerArgs_FindLayer(room, args, 1);
  if (!target) return RaiseWarning("layer_element_move() - can't find target layer\n");
  // Moving to the layer it is already on changes nothing, not even the order within the layer.
  if (e->m_pLayer == target) return;
  // The links sit inside the element, so it has to leave the old list before insertion reuses
  // them.
  if (CLayer* from = e->m_pLayer) Layer_UnlinkElement(from, e);
  // Null for the other element kinds and for an instance element without a live instance; those
  // move with no instance work.
  CInstance* inst = e->m_Kind == eLayerElementType_Instance ? static_cast<CLayerInstanceElement*>(e)->m_pInstance
                                                            : nullptr;
  if (inst) {
    // The instance's own record is brought in line before the element is inserted, because
    // layer_has_instance and layer_add_instance trust the flag and the id rather than the lists.
    inst->m_LayerID = target->m_ID;
    if (target->m_Kind != LAYER_KIND_ROOM) inst->m_InstanceFlags |= IFLAG_UI_LAYER;
    if (target->m_Kind == LAYER_KIND_UI_GUI) inst->m_InstanceFlags |= 0x4000000;
    inst->m_InstanceFlags |= IFLAG_ON_LAYER;
  }
  CLayerManager::InsertElement(room, target, e, false);
  // Needs the element to be in the target list already, so it comes after the insertion.
  if (inst) CLayerManager::RepositionInstanceElement(room, inst);
}

void F_LayerForceDrawDepth(RValue&, CInstance*, CInstance*, int argc, Args args) {
  if (!Count("layer_force_draw_depth() - takes two parameters", argc, 2)) return;
  g_ForceDrawDepth = QZGB(args, 0);
  // The depth is read as an integer, so a fraction is lost, and is clamped before it is stored;
  // layer_get_forced_depth therefore returns the clamped number, not the argument.
  g_ForcedDrawDepth = GR_ClampDepth(float(QZGI32(args, 1)));
}

void F_LayerIsDrawDepthForced(RValue& r, CInstance*, CInstance*, int, Args) { Real(r, g_ForceDrawDepth ? 1 : 0); }
void F_LayerGetForcedDepth(RValue& r, CInstance*, CInstance*, int, Args) { Real(r, g_ForcedDrawDepth); }

void F_LayerGetType(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, -1);
  // Too few arguments give -1 without an error, and extra ones are ignored.
  if (argc < 1) return;
  if (CLayer* layer = LayerArg(args)) Real(r, layer->m_Kind);
}

// ---- Activation ----

// Walks the layer's instance elements from one end while they are in the state to change;
// the instances move between the room's lists when the activation changes are processed.
template <bool Activate>
void F_InstanceActivateLayer(RValue& r, CInstance*, CInstance*, int argc, Args args) {
  Real(r, 0);
  if (!LayerArgs_CheckCount(Activate ? "instance_activate_layer" : "instance_deactivate_layer", argc, 1)) return;
  CLayer* layer = LayerArg(args);
  if (!layer) return;
  // Activation starts at the last element and deactivation at the first.
  for (CLayerElementBase* e = Activate ? layer->m_Elements.last : layer->m_Elements.first; e;
       e = Activate ? e->m_pPrev : e->m_pNext) {
    if (e->m_Kind != eLayerElementType_Instance) continue;
    CInstance* inst = static_cast<CLayerInstanceElement*>(e)->m_pInstance;
    if (!inst) continue;
    const bool deactivated = (inst->m_InstanceFlags & IFLAG_DEACTIVATED) != 0;
    // Stops at the first instance that is already in the wanted state, so nothing beyond it is
    // visited. When deactivating a, b, c with b already inactive, a is changed and c is not.
    if (deactivated != Activate) break;
    inst->SetDeactivated(!Activate);
    // The flag changes now, while the move between the room's lists waits until this collection is
    // processed.
    g_ActivationChanges.insert(inst);
  }
}

struct Entry {
  const char* name;
  TRoutine routine;
  // The count handed to Function_Add. The routines check for themselves, and some accept fewer:
  // layer_create is entered with 2 but runs with 1.
  int32_t argc;
};

// The template numbers must agree with the names beside them: 0 is x, 1 is y, 2 is hspeed and 3 is
// vspeed.
constexpr Entry kLayers[] = {
    {"layer_get_id", F_LayerGetId, 1},
    {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
    {"layer_get_depth", F_LayerGetDepth, 1},
    {"layer_create", F_LayerCreate, 2},
    {"layer_destroy", F_LayerDestroy, 1},
    {"layer_destroy_instances", F_LayerDestroyInstances, 1},
    {"layer_add_instance", F_LayerAddInstance, 2},
    {"layer_has_instance", F_LayerHasInstance, 2},
    {"layer_set_visible", F_LayerSetVisible, 2},
    {"layer_get_visible", F_LayerGetVisible, 1},
    {"layer_exists", F_LayerExists, 1},
    {"layer_x", F_LayerSetField<0>, 2},
    {"layer_y", F_LayerSetField<1>, 2},
    {"layer_get_x", F_LayerGetField<0>, 1},
    {"layer_get_y", F_LayerGetField<1>, 1},
    {"layer_hspeed", F_LayerSetField<2>, 2},
    {"layer_vspeed", F_LayerSetField<3>, 2},
    {"layer_get_hspeed", F_LayerGetField<2>, 1},
    {"layer_get_vspeed", F_LayerGetField<3>, 1},
    {"layer_get_flexpanel_node", F_LayerGetFlexpanelNode, 1},
    {"layer_script_begin", F_LayerScript<true>, 2},
    {"layer_script_end", F_LayerScript<false>, 2},
    {"layer_shader", F_LayerShader, 2},
    {"layer_get_script_begin", F_LayerGetScript<true>, 1},
    {"layer_get_script_end", F_LayerGetScript<false>, 1},
    {"layer_get_shader", F_LayerGetShader, 1},
    {"layer_set_target_room", F_LayerSetTargetRoom, 1},
    {"layer_get_target_room", F_LayerGetTargetRoom, 0},
    {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
    {"layer_get_all", F_LayerGetAll, 0},
    {"layer_get_all_elements", F_LayerGetAllElements, 1},
    {"layer_get_name", F_LayerGetName, 1},
    {"layer_depth", F_LayerDepth, 2},
    {"layer_get_element_layer", F_LayerGetElementLayer, 1},
    {"layer_get_element_type", F_LayerGetElementType, 1},
    {"layer_element_move", F_LayerElementMove, 2},
    {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
    {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0},
    {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
    {"layer_get_type", F_LayerGetType, 1},
};

}  // namespace

void RegisterLayers_Elements() {
  for (const Entry& e : kLayers) Function_Add(e.name, e.routine, e.argc, true);
  RegisterLayerBackgroundsAndSprites();
  // These two sit between the background and sprite group and the tilemap group, which is why they
  // are added by hand and not through kLayers.
  Function_Add("instance_activate_layer", F_InstanceActivateLayer<true>, 1, true);
  Function_Add("instance_deactivate_layer", F_InstanceActivateLayer<false>, 1, true);
  RegisterLayerTilemaps();
}

// The remaining groups have entry points of their own, so the caller decides where they fall in
// the order of registration.
void RegisterLayers_TilesetTextures() { RegisterTilesetTextures(); }
void RegisterLayers_TilesetInfo() { RegisterTilesetInfo(); }

void RegisterLayers_Tiles() {
  RegisterTilemapBuiltins();
  RegisterLegacyTiles();
}
