// The effect built-ins of the resource table: FX objects made by effect name, their parameters
// read and written, and their place on the layers of the layer target room.
#include "assets/Function_Resource.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "graphics/EffectsManager.h"
#include "graphics/FXManager.h"
#include "room/Layer.h"
#include "room/LayerArgs.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

// The getter and the setter of the single-layer option both go through this key; if they used
// different strings, a written value would not be found again.
constexpr const char* kSingleLayer = "kvAffectsSingleLayerOnly";

// The old value is cleared first, because the assignment after it overwrites the whole struct
// without looking at what was there.
void Real(RValue& result, double v) {
  RValue_SetUndefined(&result);
  result = {{.val = v}, 0, VALUE_REAL};
}

void Object(RValue& result, CObjectBase* o) {
  RValue_SetUndefined(&result);
  result = {{.pObj = o}, 0, VALUE_OBJECT};
}

// False, after "<name>() - wrong number of arguments", when argc is not the count.
bool Count(const char* name, int argc, int expected) {
  // The caller must return on false. By then its default answer is already in result, and no
  // argument has been read.
  if (argc == expected) return true;
  RaiseError("%s() - wrong number of arguments", name);
  return false;
}

// The FX object of args[0]; null after "<name>() - <what> should be an FX object".
FXObject* FxArg(RValue* args, const char* name, const char* what) {
  if (FXObject* fx = FXObject_FromValue(&args[0])) return fx;
  RaiseError("%s() - %s should be an FX object", name, what);
  return nullptr;
}

void F_FxCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The failure answer is written before any check, so every early return leaves it in place. The
  // routines below follow the same pattern, mostly with -1.
  Real(result, -1);
  if (!Count("fx_create", argc, 1)) return;
  // When no object can be made for the name, result simply keeps the -1.
  if (FXObject* fx = FXObject_Create(QZGS(args, 0))) Object(result, fx);
}

void F_FxGetName(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_get_name", argc, 1)) return;
  FXObject* fx = FxArg(args, "fx_get_name", "parameter");
  if (!fx) return;
  // Both the info record and its name may be null; the script then gets an empty string instead of
  // the -1 used for errors.
  RValue_SetString(&result, fx->m_pInfo && fx->m_pInfo->name ? fx->m_pInfo->name : "");
}

void F_FxGetParameterNames(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_get_parameter_names", argc, 1)) return;
  // GetParameterNames fills result itself, replacing the -1.
  if (FXObject* fx = FxArg(args, "fx_get_parameter_names", "parameter")) FXObject::GetParameterNames(fx, &result);
}

void F_FxGetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_get_parameter", argc, 2)) return;
  FXObject* fx = FxArg(args, "fx_get_parameter", "first parameter");
  if (!fx) return;
  // Strings, arrays and structs come back shared, their counts raised.
  if (const RValue* v = FXObject::GetParameter(fx, QZGS(args, 1))) COPY_RValue(&result, v);
}

void F_FxGetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_get_parameters", argc, 1)) return;
  FXObject* fx = FxArg(args, "fx_get_parameters", "parameter");
  if (!fx) return;
  if (CObjectBase* o = FXObject::GetParameters(fx)) Object(result, o);
}

void F_FxGetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The default is 0 here, so a wrong call reads as "not single layer", just like an object
  // without that member.
  Real(result, 0);
  if (!Count("fx_get_single_layer", argc, 1)) return;
  FXObject* fx = FxArg(args, "fx_get_single_layer", "parameter");
  if (!fx) return;
  const RValue* v = FXObject::GetMember(fx, kSingleLayer);
  Real(result, v && RValue_ToBool(v) ? 1 : 0);
}

void F_FxSetParameter(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  // At least one value must follow the object and the name, and there is no upper limit, so Count
  // with its exact match does not fit.
  if (argc < 3) {
    RaiseError("fx_set_parameter() - wrong number of arguments");
    return;
  }
  FXObject* fx = FxArg(args, "fx_set_parameter", "first parameter");
  if (!fx) return;
  const char* name = QZGS(args, 1);
  // A single value is passed as it is, not wrapped, so an array given as the only value does not
  // end up inside another array.
  if (argc == 3) {
    FXObject::SetParameter(fx, name, &args[2]);
    return;
  }
  // Two or more values go in as one array, in order.
  ArrayRef* a = ArrayRef_New();
  RValue array = {{.pArray = a}, 0, VALUE_ARRAY};
  // The object and the name take the first two slots, leaving argc - 2 cells. With argc 5,
  // args[2], args[3] and args[4] land in cells 0, 1 and 2.
  ScriptArray_Resize(a, argc - 2);
  for (int i = 2; i < argc; ++i) {
    RValue* cell = ArrayRef_Item(a, i - 2);
    *cell = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    COPY_RValue(cell, &args[i]);
  }
  FXObject::SetParameter(fx, name, &array);
  // Gives up this routine's own hold on the array, once SetParameter has had its use of it.
  RValue_Free(&array);
}

void F_FxSetParameters(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_set_parameters", argc, 2)) return;
  FXObject* fx = FxArg(args, "fx_set_parameters", "first parameter");
  if (!fx) return;
  // Both the kind and the pointer are checked, since SetParameters is handed the raw object.
  if (RValue_Kind(&args[1]) != VALUE_OBJECT || !args[1].pObj) {
    RaiseError("fx_set_parameters() - second parameter should be a parameter struct");
    return;
  }
  FXObject::SetParameters(fx, args[1].pObj);
}

void F_FxSetSingleLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("fx_set_single_layer", argc, 2)) return;
  FXObject* fx = FxArg(args, "fx_set_single_layer", "first parameter");
  if (!fx) return;
  // The flag is passed by address as one FX_PARAM_BOOL element, so it is first narrowed to a byte
  // holding exactly 0 or 1.
  const uint8_t on = QZGB(args, 1) ? 1 : 0;
  FXObject::SetParameterValue(fx, kSingleLayer, FX_PARAM_BOOL, 1, &on);
}

void F_LayerSetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("layer_set_fx", argc, 2)) return;
  // The effect is checked before the layer is looked up, so a wrong second argument changes
  // nothing on any layer.
  if (!IsFXObject(&args[1])) {
    RaiseError("layer_set_fx() - second parameter should be an FX object");
    return;
  }
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) return;
  CLayer::SetEffect(layer, &args[1]);
  // The layer's ID is also entered in the room's effect layers. This must go with SetEffect, and
  // F_LayerClearFx undoes both steps together.
  EffectLayers_Add(room, layer->m_ID);
}

void F_LayerGetFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("layer_get_fx", argc, 1)) return;
  CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0);
  // A layer whose effect is undefined fails IsFXObject, so it gives -1, the same as a layer that
  // is not found.
  if (layer && IsFXObject(&layer->m_Effect)) COPY_RValue(&result, &layer->m_Effect);
}

void F_LayerClearFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("layer_clear_fx", argc, 1)) return;
  CRoom* room = LayerArgs_TargetRoom();
  CLayer* layer = LayerArgs_FindLayer(room, args, 0);
  if (!layer) return;
  const RValue undefined = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  // Clearing means setting the effect to undefined, after which layer_get_fx answers -1. The layer
  // then leaves the room's effect layers too, so the two records agree.
  CLayer::SetEffect(layer, &undefined);
  EffectLayers_Remove(room, layer->m_ID);
}

void F_LayerEnableFx(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  Real(result, -1);
  if (!Count("layer_enable_fx", argc, 2)) return;
  // Only the requested state is stored; the effect itself stays on the layer and can be switched
  // on again. F_LayerFxIsEnabled reads this same field.
  if (CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0)) layer->m_EffectEnabledRequested = QZGB(args, 1);
}

void F_LayerFxIsEnabled(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  // The default is 1 here, so a layer that is not found is reported as enabled.
  Real(result, 1);
  if (!Count("layer_fx_is_enabled", argc, 1)) return;
  if (CLayer* layer = LayerArgs_FindLayer(LayerArgs_TargetRoom(), args, 0))
    Real(result, layer->m_EffectEnabledRequested ? 1 : 0);
}

}  // namespace

// Each fixed count appears twice, here and in the routine's own Count call, and both must be
// changed together. Only fx_set_parameter is registered with -1, because it takes any number of
// values after the name.
void RegisterResource_Effects() {
  Function_Add("fx_create", F_FxCreate, 1);
  Function_Add("fx_get_name", F_FxGetName, 1);
  Function_Add("fx_get_parameter_names", F_FxGetParameterNames, 1);
  Function_Add("fx_get_parameter", F_FxGetParameter, 2);
  Function_Add("fx_get_parameters", F_FxGetParameters, 1);
  Function_Add("fx_get_single_layer", F_FxGetSingleLayer, 1);
  Function_Add("fx_set_parameter", F_FxSetParameter, -1);
  Function_Add("fx_set_parameters", F_FxSetParameters, 2);
  Function_Add("fx_set_single_layer", F_FxSetSingleLayer, 2);
  Function_Add("layer_set_fx", F_LayerSetFx, 2);
  Function_Add("layer_get_fx", F_LayerGetFx, 1);
  Function_Add("layer_clear_fx", F_LayerClearFx, 1);
  Function_Add("layer_enable_fx", F_LayerEnableFx, 2);
  Function_Add("layer_fx_is_enabled", F_LayerFxIsEnabled, 1);
}
