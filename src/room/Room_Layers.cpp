#include "room/Room_Layers.h"

int32_t g_LoadRoomLayersCalls = 0;

void CLayerManager::AddInstance(CRoom*, CInstance*) {}
void CLayerManager::AddInstanceToLayer(CRoom*, CLayer*, CInstance*) {}
void CLayerManager::RemoveInstance(CRoom*, CInstance*) {}
CLayer* CLayerManager::GetLayerFromID(CRoom*, int32_t) { return nullptr; }
CLayer* CLayerManager::GetLayerFromName(CRoom*, const char*) { return nullptr; }
CLayer* CLayerManager::GetLayerForInstanceId(CRoom*, int32_t) { return nullptr; }
CLayer* CLayerManager::AddLayer(CRoom*, int32_t, const char*) { return nullptr; }
void CLayerManager::AddPendingLayers(CRoom*) {}
void CLayerManager::StartRoom(CRoom*) {}
void CLayerManager::SuspendRoom(CRoom*) {}
void CLayerManager::EndRoomElements(CRoom*) {}
void CLayerManager::ClearRoomLayers(CRoom*) {}
void CLayerManager::CopyRoomLayers(CRoom*, CRoom*) {}
void CLayerManager::LoadRoomLayers(CRoom*, uint32_t) { ++g_LoadRoomLayersCalls; }
void CLayerManager::UpdateLayers(CRoom*) {}
void CLayerManager::MoveInstanceToLayer(CRoom*, CInstance*) {}
void CLayerManager::RemovePendingElements(CRoom*) {}
