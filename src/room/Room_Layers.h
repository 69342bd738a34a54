// The layer manager as rooms use it. Until layers are built a room has none (instances are
// placed on none and layer lookups find nothing). The loaders of a room's layer and sequence
// lists are handed their offsets and count their calls.
#pragma once
#include <cstdint>

class CRoom;
class CInstance;

class CLayer {
 public:
  int32_t m_ID = -1;
  int32_t m_Depth = 0;
  int32_t m_Kind = 1;  // 1 room layer; 2 and 4 UI layers
  bool m_Dynamic = false;  // made at run time (for a depth or by a built-in)
  const char* m_pName = nullptr;
  CLayer* m_pNext = nullptr;
  CLayer* m_pPrev = nullptr;
};

class CLayerManager {
 public:
  static void AddInstance(CRoom* room, CInstance* instance);
  static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
  static void RemoveInstance(CRoom* room, CInstance* instance);
  static CLayer* GetLayerFromID(CRoom* room, int32_t id);
  static CLayer* GetLayerFromName(CRoom* room, const char* name);
  // The layer a placed instance's id belongs to, or null.
  static CLayer* GetLayerForInstanceId(CRoom* room, int32_t id);
  static CLayer* AddLayer(CRoom* room, int32_t depth, const char* name);
  static void AddPendingLayers(CRoom* room);
  static void StartRoom(CRoom* room);
  static void SuspendRoom(CRoom* room);
  static void EndRoomElements(CRoom* room);
  static void ClearRoomLayers(CRoom* room);
  static void CopyRoomLayers(CRoom* room, CRoom* source);
  static void LoadRoomLayers(CRoom* room, uint32_t layersOffset);
  static void UpdateLayers(CRoom* room);
  static void MoveInstanceToLayer(CRoom* room, CInstance* instance);
  // Removes the elements waiting in the pending-removal set from their layers.
  static void RemovePendingElements(CRoom* room);
};
extern int32_t g_LoadRoomLayersCalls;
