// CRoom: the stage the game runs on. A template room is read in place from its record in the
// data file; entering a room makes a live copy of its template, which also creates the instances
// the author placed in it. A room keeps its instances on two lists (active and deactivated),
// enters them in the instance-id table and the collector's roots, and takes them out again in
// the destroy pass, at room end or when it is destroyed.
//
// The fields that built-in variables read and write (size, caption, persistence, views, the
// physics world, the active count) are the RoomState part.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/ds/HashMap.h"
#include "room/Room_Layers.h"
#include "vm/Variable_Services.h"

class CCode;
class CInstance;
class CObjectBase;
class CLayer;
class IBuffer;

// The 48-byte placed-instance record, the same in the data file and in rooms made at run time.
struct RoomInstanceRecord {
  int32_t x, y;
  int32_t objectIndex;  // negative: no instance
  int32_t id;
  int32_t creationCode;  // code index (a Code_Add index once loaded)
  float xScale, yScale;
  float imageSpeed;
  int32_t imageIndex;
  uint32_t colour;  // low 24 bits blend, top 8 bits alpha x 255
  float angle;
  int32_t preCreateCode;
};
static_assert(sizeof(RoomInstanceRecord) == 48);

// {count; count record pointers}: the room's placed instances, in record order.
struct RoomInstanceArray {
  int64_t count;
  RoomInstanceRecord* items[1];
};

struct IdList {
  int32_t* ids = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
};

constexpr int32_t ROOM_RECORD_SIZE = 100;      // bytes of a data-file room record, through word 96
constexpr int32_t ROOM_VIEW_RECORD_SIZE = 56;  // 14 words

class CRoom : public RoomState {
 public:
  CRoom();
  ~CRoom();
  CRoom(const CRoom&) = delete;
  CRoom& operator=(const CRoom&) = delete;

  void Clear();
  // Fills the room from its data-file record. False (after a load error) when the record, one
  // of its lists or a placed-instance record does not lie inside the file.
  bool LoadFromChunk(uint8_t* record, uint8_t* base, uint64_t baseSize);
  void CreateEmptyRecord();
  void CopyFrom(CRoom* source, bool clearFirst, bool createInstances);
  int32_t AddInstanceRecord(int32_t objectIndex, float x, float y);
  void ClearInstanceRecords();
  // The room's section of a saved game (RoomState.cpp). Reading fills a fresh room; with
  // registerInstances its instances also join the instance-id table, their object lists and
  // their layers. False when the stream ran out or a count in it cannot be right.
  void Serialise(IBuffer* buffer);
  bool Deserialise(IBuffer* buffer, bool registerInstances);

  // Instances entering the room; each returns the instance (null for CreateInstanceLayer
  // without a layer).
  CInstance* CreateInstance(int32_t objectIndex, float x, float y);
  CInstance* CreateInstanceDepth(int32_t depth, int32_t objectIndex, float x, float y);
  CInstance* CreateInstanceLayer(CLayer* layer, int32_t objectIndex, float x, float y);
  CInstance* AddInstance(CInstance* instance);

  // Instances leaving the room.
  void RemoveInstance(CInstance* instance, bool release, bool fromLayer, bool checkMembership);
  void DetachInstance(CInstance* instance, bool fromLayer);
  void RemoveInstanceFromLists(CInstance* instance);
  void ClearActiveInstances(bool keep);
  void ClearDeactivatedInstances(bool keep);
  void CleanUpPersistentInstances();

  // The destroy pass (also run by room start and end); the frame is the rollback sync frame, or
  // with `rollbackFrame` the rollback frame + 1.
  void ProcessDeferredDestroys(bool rollbackFrame);
  void ProcessActivations();

  // Whether the instance is on the active or the deactivated list.
  bool HasInstance(const CInstance* instance) const;
  // The two instance lists. An instance's on-inactive-list bit (0x80000) names the list that
  // holds it: linking sets it for the deactivated list and clears it for the active one, and
  // leaving a list clears it. Unlinking checks that the instance is on the list it edits (its bit
  // and its neighbours' links) and changes nothing, answering false, when it is not.
  void LinkInstance(CInstance* instance, bool deactivatedList, bool atHead);
  bool UnlinkInstance(CInstance* instance, bool deactivatedList);
  // Takes in an instance carried over from the previous room: the head of the deactivated or
  // active list (by its deactivated flag), the collector's roots, the instance-id table, the
  // collision lists, and, unless it belongs to a UI layer, the given layer (its depth's layer
  // when none).
  void PlaceCarriedInstance(CInstance* instance, CLayer* layer);
  // The ids of the room's live sequence elements.
  void AddSequenceElementId(int32_t id);
  void RemoveSequenceElementId(int32_t id);
  const RoomInstanceRecord* RecordAt(int64_t i) const {
    return m_pInstanceRecords && i >= 0 && i < m_pInstanceRecords->count ? m_pInstanceRecords->items[i] : nullptr;
  }
  int64_t RecordCount() const { return m_pInstanceRecords ? m_pInstanceRecords->count : 0; }

  int32_t m_Reserved = 0;
  CRoom* m_pSelf = this;
  int32_t m_Speed = 30;
  bool m_ClearPerView = false;
  bool m_ClearDisplay = false;
  char* m_pCreationCodeName = nullptr;
  CCode* m_pCreationCode = nullptr;  // shared by copies; owned by the template that loaded it
  bool m_OwnsCreationCode = false;
  bool m_PhysicsEnabled = false;
  int32_t m_GravityX = 0, m_GravityY = 0;
  float m_PixelsPerMetre = 0;

  CInstance* m_pActiveFirst = nullptr;
  CInstance* m_pActiveLast = nullptr;
  CInstance* m_pInactiveFirst = nullptr;
  CInstance* m_pInactiveLast = nullptr;
  int32_t m_InactiveCount = 0;  // the active count is RoomState::instanceCount
  // The active list's changes, counted by LinkInstance and UnlinkInstance, and the list in order as
  // the frame's walks last saw it whole (see Room_WalkActive), good while the count is the one
  // it was taken at.
  uint64_t m_ActiveChanges = 0;
  uint64_t m_ActiveWalkTakenAt = ~uint64_t(0);
  std::vector<CInstance*> m_ActiveWalk;

  IdList m_CreationOrder;
  uint8_t* m_pRecord = nullptr;
  uint8_t* m_pBase = nullptr;
  RoomInstanceArray* m_pInstanceRecords = nullptr;
  char* m_pName = nullptr;
  bool m_OwnsRecord = false;
  // The placed-instance array is this room's to free (built by its load or its own changes);
  // copies that share another room's array never free it.
  bool m_OwnsInstanceRecords = false;
  int32_t m_RecordVersion = 0;  // flags word >> 16 of the record read

  // Layers and elements (kept by the layer manager).
  CLayer* m_pLayerFirst = nullptr;
  CLayer* m_pLayerLast = nullptr;
  int32_t m_LayerCount = 0;
  HashMap<int32_t, CLayer*, HashMapIntKey>* m_pLayerMap = nullptr;
  HashMap<int32_t, void*, HashMapIntKey>* m_pElementMap = nullptr;
  void* m_pLastElement = nullptr;
  HashMap<int32_t, void*, HashMapIntKey>* m_pInstanceElementMap = nullptr;
  IdList m_SequenceElementIds;
  IdList m_EffectLayerIds;

 private:
  void MakeMaps();
  void FreeMaps();
  void JoinRoom(CInstance* instance);
  void AppendCreationOrder(int32_t id, int32_t initialCapacity);
};

// The current room, null while none is current.
extern CRoom* Run_Room;
// Whether the game's first room has been entered in this run (its creation order is the file's).
extern bool g_FirstRoomEntered;
// The game's last instance id: a new instance takes it + 1.
extern int32_t g_LastInstanceId;
// Instances marked for removal that wait for the destroy pass, deferred destroys pending.
extern int32_t g_InstanceDestroyedCount;
extern int32_t g_DeferredDestroysPending;

// A fresh blank room made current and the room's instances forgotten: for tools and tests that
// run instances without a data file's rooms.
void Room_StartEmpty(int32_t index);
// Destroys the current room when it is one Room_StartEmpty made; forgets it otherwise.
void Room_EndCurrent();
