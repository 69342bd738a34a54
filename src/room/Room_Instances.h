// Instance creation, change and destruction in the current room: the engine side of
// instance_create_depth, instance_create_layer, instance_destroy, instance_change,
// position_destroy and position_change. A new instance gets its Pre-Create event, the members
// of an optional variable struct, then its Create event; a destroyed one its Destroy and Clean
// Up events once, then the removal mark that the destroy pass acts on.
#pragma once
#include <cstdint>

class CInstance;
class CObjectBase;

// Null without a current room (silently) or for an object that does not exist (an error).
CInstance* Instance_CreateDepth(int32_t objectIndex, int32_t depth, CObjectBase* owner, CObjectBase* variables,
                                float x, float y);
CInstance* Instance_CreateLayer(int32_t objectIndex, int32_t layerId, CObjectBase* owner, CObjectBase* variables,
                                float x, float y);
CInstance* Instance_CreateLayerByName(int32_t objectIndex, const char* layerName, CObjectBase* owner,
                                      CObjectBase* variables, float x, float y);
void Instance_ApplyVariableStruct(CInstance* instance, CObjectBase* variables);
void Instance_Destroy(CObjectBase* instance);
void Instance_Change(CObjectBase* instance, int32_t objectIndex, bool performEvents);
void Position_Destroy(float x, float y);
void Position_Change(int32_t objectIndex, bool performEvents, float x, float y);

// The precise point test the position operations use (the collision tests come with their own
// issue; until then an instance covers the point when its bounding box does).
bool Instance_CollisionPoint(CInstance* instance, float x, float y);
