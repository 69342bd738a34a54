// The layer-effects calls that game start, room changes, the frame step, layer drawing and the
// layer built-ins make. The effects themselves live in graphics/EffectsManager.h.
#pragma once
#include <cstdint>

struct RValue;
class CObjectBase;
class CRoom;

// At the start of every run, before the first room starts (g_EffectsManager.Init).
void FXManager_Init();
// At game end and before a restart: every layer effect detached, the hidden instance and the
// temporary surfaces released (g_EffectsManager.Shutdown).
void FXManager_Reset();
// Calls the named method ("room_start", "room_end") on the effect hosts of the current room's
// effect layers.
void FXObject_CallOnRoomLayers(const char* method);
// The same for a room (null: the current room), skipping invisible layers when visibleOnly.
void FXObject_CallOnRoomLayers(const char* method, CRoom* room, bool visibleOnly);
// The per-frame effect step of the current room.
void FXObject_StepRoomLayers();

// Whether the value is an effect object (a struct of object kind 22).
bool IsFXObject(const RValue* value);
// The host (filter host or script struct) of a value holding an effect object, else null.
CObjectBase* FXObject_GetHost(const RValue* value);
// Calls the host's method `name` when the host has a member of that name holding a method
// (object kind 3); result (when given) receives the call's result. False when nothing was called.
bool FilterHost_CallMethod(CObjectBase* host, const char* name, int32_t argc, RValue* args, RValue* result = nullptr);
// What the room's layer walk calls around a layer ("layer_begin", "layer_end"): the host method
// of the layer's effect with the layer id as its one argument, while the layer's effects are
// enabled for the frame, with the Draw event current for the call. False when nothing was called.
bool FXManager_LayerEffectCall(const RValue* effect, const char* method, int32_t layerId);
// The member of a struct by name, or null; *found tells whether it exists.
RValue* FX_FindMember(CObjectBase* object, const char* name, bool* found);

// The room's list of layers that hold effects (the effect step walks it): an id is added once;
// a removed id's place is taken by the last one.
void EffectLayers_Add(CRoom* room, int32_t layerId);
void EffectLayers_Remove(CRoom* room, int32_t layerId);
