// The layer manager: hands out layers and elements from their pools, gives them their ids,
// keeps each room's layer list in draw order with its three lookup maps (layer id, element id,
// instance id), puts instances on layers by depth and takes them off, moves layers when depths
// change, removes elements and layers, carries UI layers from room to room, and names the room
// the layer built-ins act on.
//
// A room's layer list holds its UI layers first, in ascending depth, then its room layers in
// ascending depth; equal depths keep insertion order. In a room layer the elements start with
// the instance elements of instances that are not deactivated. Every operation takes the room it
// acts on and does nothing (null, -1) for a null room, layer or element.
#pragma once
#include <cstdint>
#include <unordered_set>

#include "room/Layer.h"
#include "room/LayerPools.h"

class CRoom;
class CInstance;
class CObjectBase;

// Takes the element out of its layer's list, or puts it in before `before` (null: at the end),
// keeping the list's counts.
void Layer_UnlinkElement(CLayer* layer, CLayerElementBase* e);
void Layer_LinkElementBefore(CLayer* layer, CLayerElementBase* e, CLayerElementBase* before);

class CLayerManager {
 public:
  // ---- Pools and ids ----
  static void InitPools();
  // Records the largest layer id of the loaded data; run-time layers take ids above it.
  static void SetMaxLayerId(int32_t id);
  static int32_t NewLayerId();
  static int32_t NewElementId() { return s_ElementIdCounter++; }

  // ---- Layers ----
  static CLayer* AllocLayer();
  static void InsertLayer(CRoom* room, CLayer* layer);
  static CLayer* AddLayer(CRoom* room, int32_t depth, const char* name, int32_t kind = LAYER_KIND_ROOM);
  static CLayer* AddDynamicLayer(CRoom* room, int32_t depth);
  static CLayer* GetLayerFromID(CRoom* room, int32_t id);
  static CLayer* GetLayerFromName(CRoom* room, const char* name);
  static CLayer* GetLayerAtDepth(CRoom* room, int32_t depth, bool dynamicOnly);
  static void SetLayerDepth(CRoom* room, CLayer* layer, int32_t depth, bool merge);
  static void RemoveLayer(CRoom* room, int32_t id);

  // ---- Elements ----
  static CLayerSpriteElement* AllocSpriteElement();
  static CLayerParticleElement* AllocParticleSystemElement();
  static CLayerSequenceElement* AllocSequenceElement();
  static CLayerTextElement* AllocTextElement();
  static int32_t AddNewElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool start);
  static int32_t AddNewElementAtDepth(CRoom* room, int32_t depth, CLayerElementBase* element, bool start,
                                      bool dynamicLayer);
  static void InsertElement(CRoom* room, CLayer* layer, CLayerElementBase* element, bool atEnd);
  static CLayerElementBase* GetElementFromID(CRoom* room, int32_t id, CLayer** layerOut = nullptr);
  static void RemoveElement(CRoom* room, int32_t id, bool removeEmptyDynamic, bool destroyInstance, bool pending);
  static void RemoveElementNow(CRoom* room, CLayerElementBase* element, bool removeEmptyDynamic,
                               bool destroyInstance, bool pending);
  static void RemoveElementFromLayer(CRoom* room, CLayer* layer, CLayerElementBase* element, bool destroyInstance,
                                     bool pending);

  // ---- Instances ----
  static void AddInstance(CRoom* room, CInstance* instance);
  static void AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance, int32_t order = 0);
  static void RepositionInstanceElement(CRoom* room, CInstance* instance);
  static void RemoveInstance(CRoom* room, CInstance* instance);
  static void RemoveInstanceFromLayer(CRoom* room, CLayer* layer, CInstance* instance);
  static void RemoveInstanceElementById(CRoom* room, CLayer* layer, int32_t instanceId);
  static void MoveInstanceToLayer(CRoom* room, CInstance* instance);
  static int32_t GetInstanceLayerId(CRoom* room, int32_t instanceId);
  // The layer whose instance element carries the instance id, or null.
  static CLayer* GetLayerForInstanceId(CRoom* room, int32_t instanceId);

  // ---- Target room ----
  static CRoom* GetTargetRoomObj();
  static int32_t s_TargetRoom;  // -1: the current room

  // ---- Room life ----
  // Builds the template room's layers from the room record's layer list (an offset into the
  // loaded file). False, with a load error, when a record, list or string lies outside the file.
  static bool LoadRoomLayers(CRoom* room, uint32_t layersOffset, const uint8_t* base, uint64_t size);
  static void CopyRoomLayers(CRoom* room, CRoom* source);
  static void ClearRoomLayers(CRoom* room);
  static void SuspendRoom(CRoom* room);
  static void AddPendingLayers(CRoom* room);
  static void StartRoom(CRoom* room);
  static void StartElement(CRoom* room, CLayer* layer, CLayerElementBase* element);
  static void EndRoomElements(CRoom* room);
  static void EndElement(CRoom* room, CLayerElementBase* element);
  static void StartSequenceElement(CRoom* room, CLayer* layer, CLayerSequenceElement* element);
  static void LinkInstanceElement(CRoom* room, CLayer* layer, CLayerInstanceElement* element);
  static void BuildTileGroup(CLayerOldTilemapElement* element);
  static TileChunkList AllocTileChunks(int32_t tileCount);
  static void FreeTileChunkList(TileChunkList* list);

  // Layer scrolling each step (comes with the layer update).
  static void UpdateLayers(CRoom* room);
  // Removes the elements waiting in the pending-removal set from the current room's layers.
  static void RemovePendingElements(CRoom* room);

  // Drops the process-wide layer state a new test must not see: the pending layers (released),
  // the shared script instance, the target room and queued removals. Ids keep counting.
  static void ResetForTests();

  static int32_t s_ElementIdCounter;
  static int32_t s_LastLayerId;
  static int32_t s_MaxFileLayerId;
  // UI layers of a room that was left, waiting for the next room.
  static CLayer* s_PendingFirst;
  static CLayer* s_PendingLast;
  static int32_t s_PendingCount;
  // The instance that runs layer scripts given as script indices.
  static CInstance* s_pScriptInstance;
  // Applies the rule that makes the shared script instance when a layer script needs it.
  static void NoteScriptValue(const RValue* value);
};

// Elements that a script destroyed, waiting for the flush (by address).
extern std::unordered_set<CLayerElementBase*> g_PendingElementRemovals;
