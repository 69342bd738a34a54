#include "room/Camera.h"

int32_t CCameraManager::CreateCameraFromView(const uint8_t*) { return -1; }
int32_t CCameraManager::CloneCamera(int32_t) { return -1; }
void CCameraManager::EndRoom(int32_t, bool) {}
void CCameraManager::CreateScriptInstance() {}
