// Object types: the game objects of the data file with their properties, parents and event
// tables. Parenting is resolved once at load: every object's table holds its inherited events
// (the nearest definition wins), so a dispatch is one probe of one table; a collision event also
// answers for the other object's descendants, found up their parent chain when asked. At game
// start the per-event object lists and the collision-pair set are built from the tables.
#pragma once
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "foundation/ds/HashKey.h"
#include "foundation/ds/HashMap.h"

class CCode;
class CInstance;

// An event of an object's table. Inherited entries point at the ancestor's own record.
struct CEvent {
  CCode* m_pCode = nullptr;     // null when the event has no code
  int32_t m_OwnerObject = -1;   // the object that defines it
};

class RecordReader;
// Reads an event entry {i32 event number, u32 action count, action offsets} at `entry` into the
// event: the first action's code, if any (its number is the caller's). Null when it fits the
// file, else what did not fit.
const char* Event_LoadRecord(const RecordReader& reader, uint64_t entry, CEvent* event);

constexpr int64_t EventKey(int32_t type, int32_t number) { return (int64_t(type) << 32) | int64_t(number); }

// A doubly linked list of instances, each node owned by the list.
struct InstanceNode {
  InstanceNode* next;
  InstanceNode* prev;
  CInstance* instance;
};
struct InstanceList {
  InstanceNode* head = nullptr;
  InstanceNode* tail = nullptr;
  int32_t count = 0;

  void Append(CInstance* instance);
  // Removes the first node holding the instance; false when there is none.
  bool Remove(CInstance* instance);
  // Frees the nodes, leaving the instances alone (their entries for this list go stale: only the
  // object types' end clears a list, after the instances are gone).
  void Clear();
};

constexpr uint32_t OBJECT_SOLID = 0x1;
constexpr uint32_t OBJECT_VISIBLE = 0x2;
constexpr uint32_t OBJECT_PERSISTENT = 0x4;
constexpr uint32_t OBJECT_COLLISION_EVENTS = 0x8;    // has a collision event or is the other object of one
constexpr uint32_t OBJECT_COLLISION_INDEXED = 0x10;  // its instances may enter the collision index
constexpr uint32_t OBJECT_QUERIED = 0x20;            // a collision query named it
constexpr uint32_t OBJECT_COLLISIONS_EXPANDED = 0x40;
constexpr uint32_t OBJECT_MANAGED = 0x80;

class CObjectType {
 public:
  explicit CObjectType(int32_t index);
  ~CObjectType();
  CObjectType(const CObjectType&) = delete;
  CObjectType& operator=(const CObjectType&) = delete;

  // One probe of the table; a collision event may also answer through the other object's
  // ancestors (FindCollisionThroughParents).
  CEvent* GetEvent(int32_t type, int32_t number) {
    CEvent** found = m_Events.Find(EventKey(type, number));
    if (found) return *found;
    return type == 4 && m_CollisionsThroughParents ? FindCollisionThroughParents(number) : nullptr;
  }
  bool HasEvent(int32_t type, int32_t number) { return GetEvent(type, number) != nullptr; }
  // Whether a parent, grandparent, ... of this object has that index (never the object itself).
  bool IsDescendantOf(int32_t index) const;

  // The own list, then the with-children lists of this object and of every ancestor.
  void AddInstance(CInstance* instance);
  void RemoveInstance(CInstance* instance);
  // Keeps the instances of this object and its children in the collision index.
  void MarkQueried();
  // Notes whether a collision event of the table names an object with children: such an event
  // answers for the descendants too, resolved when asked.
  void ExpandCollisionEvents();
  // The collision event with `other` through other's ancestors: the table's event for the
  // nearest ancestor that has one, or null.
  CEvent* FindCollisionThroughParents(int32_t other);

  char* m_pName = nullptr;
  CObjectType* m_pParent = nullptr;
  HashMap<int32_t, CObjectType*, HashMapIntKey> m_Children{4};
  HashMap<int64_t, CEvent*, HashMapKey64> m_Events{8};
  std::vector<CEvent*> m_OwnEvents;  // the records this object defines (it frees them)

  float* m_pPhysicsVertices = nullptr;  // vertex count pairs {x, y}
  bool m_PhysicsEnabled = false;
  bool m_PhysicsSensor = false;
  bool m_PhysicsAwake = false;
  bool m_PhysicsKinematic = false;
  int32_t m_PhysicsShape = 0;
  int32_t m_PhysicsGroup = 0;
  float m_PhysicsDensity = 0, m_PhysicsRestitution = 0, m_PhysicsLinearDamping = 0, m_PhysicsAngularDamping = 0;
  float m_PhysicsFriction = 0;
  int32_t m_PhysicsVertexCount = 0;

  InstanceList m_Instances;               // instances of exactly this object
  InstanceList m_InstancesWithChildren;   // and of every descendant

  bool m_CollisionsThroughParents = false;  // a collision event names an object with children
  uint32_t m_Flags = OBJECT_VISIBLE | OBJECT_COLLISION_INDEXED;
  int32_t m_SpriteIndex = -1;
  int32_t m_Depth = 0;
  int32_t m_ParentIndex = -1;
  int32_t m_MaskIndex = -1;
  int32_t m_Index;
};

// ---- The object table ----
extern int32_t g_ObjectCount;           // OBJT slots, plus the internal object once made
extern int32_t g_InternalObjectIndex;

void Object_Init();
// The OBJT chunk. False (after a load error) when a count or offset does not fit the file or a
// parent chain loops.
bool Object_Load(const uint8_t* payload, uint32_t length);
CObjectType* Object_Get(int32_t index);
bool Object_Exists(int32_t index);
const char* Object_GetName(int32_t index);       // "<undefined>" when missing
int32_t Object_FindByName(const char* name);      // -1 when none
void Object_GetAllIds(std::vector<int32_t>& ids);  // table order, internal object left out
// Visits the objects in table order (bucket by bucket, each in insertion order).
template <class Visit>
void Object_ForEach(Visit&& visit);
bool Object_Prepare();
void Object_FreeAll();

// ---- Tables built at game start ----
constexpr int32_t EVENT_TYPE_COUNT = 15;
constexpr int32_t EVENT_NUMBER_COUNT = 256;
struct EventObjectList {
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t* items = nullptr;  // object indices
};
extern EventObjectList g_EventObjectLists[EVENT_TYPE_COUNT][EVENT_NUMBER_COUNT];
inline const EventObjectList& Object_EventList(int32_t type, int32_t number) {
  return g_EventObjectLists[type][number];
}
// (larger object index << 32) | smaller object index, for every collision event of the tables;
// the pairs with the named objects' descendants are answered by the queries below.
extern std::unordered_set<uint64_t> g_CollisionPairs;
// Whether objects a and b collide by an event of either one's table: the pair set's pairs and
// those of the named objects' descendants. False when the pair set is not built.
bool CollisionPairs_Contains(int32_t a, int32_t b);
// Every object that collides with `object` so (itself included when it does), ascending.
void CollisionPairs_Partners(int32_t object, std::vector<int32_t>* partners);
extern bool g_AnyObjectManaged;

void Object_BuildEventLists();
void CreateColPairs();
void Object_FreeEventLists();

// ---- Table internals shared with the template above ----
namespace object_table {
struct Entry {
  int32_t key;
  CObjectType* object;
};
constexpr int32_t kBuckets = 512;
extern std::vector<Entry> g_Buckets[kBuckets];
}  // namespace object_table

template <class Visit>
void Object_ForEach(Visit&& visit) {
  for (auto& bucket : object_table::g_Buckets)
    for (const object_table::Entry& e : bucket) visit(e.object);
}
