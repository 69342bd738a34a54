#include "graphics/FXManager.h"

void FXManager_Init() {}
void FXManager_Reset() {}
void FXObject_CallOnRoomLayers(const char*) {}
