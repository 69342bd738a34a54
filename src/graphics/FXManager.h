// The layer-effects manager as game start, room changes and game end use it. Least forms until
// layer effects are built: there are no effect objects to set up, call or release.
#pragma once

void FXManager_Init();
void FXManager_Reset();
// Calls the named method ("room_start", "room_end") on the effect objects of the room's layers.
void FXObject_CallOnRoomLayers(const char* method);

struct RValue;
// Whether the value is an effect object (a struct of object kind 22).
bool IsFXObject(const RValue* value);
