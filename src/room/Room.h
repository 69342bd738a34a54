// The current room as the instance code sees it: the active and inactive instance lists, the
// room's size and persistence, and the passes that move instances between the lists and take
// destroyed ones out. Room loading, layers, views and drawing come with the rooms subsystem;
// until then a room is an empty record of the default size, and starting one only makes it
// current.
#pragma once
#include <cstdint>

class CInstance;
class CObjectBase;

class CRoom {
 public:
  // Appends the instance to the active list and the id table and keeps it alive.
  void AddInstance(CInstance* instance);
  // Takes the instance out of whichever list holds it.
  void RemoveInstanceFromLists(CInstance* instance);
  // The destroy pass: instances marked for removal leave the lists and the id table.
  void ProcessDeferredDestroys(int32_t frame);
  // Moves the instances of the activation-change set to the list their flags ask for.
  void ProcessActivations();

  CInstance* m_pActiveFirst = nullptr;
  CInstance* m_pActiveLast = nullptr;
  int32_t m_ActiveCount = 0;
  CInstance* m_pInactiveFirst = nullptr;
  CInstance* m_pInactiveLast = nullptr;
  int32_t m_InactiveCount = 0;
  int32_t m_Width = 1024, m_Height = 768;
  bool m_Persistent = false;
  bool m_ViewsEnabled = false;
  void* m_pPhysicsWorld = nullptr;
};

// The current room, null while none is current.
extern CRoom* Run_Room;
// Makes an empty room current (the index is kept for the rooms subsystem) / forgets it, taking
// every instance out with it.
void Room_StartEmpty(int32_t index);
void Room_EndCurrent();

// ---- Instance creation and destruction in the current room ----
// A new instance of the object at the depth: Pre-Create, the struct's members, flag 0x4, Create.
// Null without a room or for an object that does not exist (an error).
CInstance* Instance_CreateDepth(float x, float y, int32_t objectIndex, int32_t depth, int32_t reserved,
                                CObjectBase* variables);
void Instance_Destroy(CObjectBase* instance);
extern int32_t g_InstanceDestroyedCount;

// ---- Layers ----
class CLayerManager {
 public:
  static void UpdateLayers(CRoom* room);
  static void MoveInstanceToLayer(CRoom* room, CInstance* instance);
  // Removes the elements waiting in the pending-removal set from their layers.
  static void RemovePendingElements(CRoom* room);
};

// Draws the room: application surface, views and layers, GUI (nothing until rendering of rooms).
void Room_Draw();
