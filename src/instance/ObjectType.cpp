#include "instance/ObjectType.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "instance/Instance.h"
#include "instance/RecordReader.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"

int32_t g_ObjectCount = 0;
int32_t g_InternalObjectIndex = 0;
EventObjectList g_EventObjectLists[EVENT_TYPE_COUNT][EVENT_NUMBER_COUNT];
std::unordered_set<uint64_t> g_CollisionPairs;
bool g_AnyObjectManaged = false;

namespace object_table {
std::vector<Entry> g_Buckets[kBuckets];
}  // namespace object_table

using object_table::g_Buckets;
using object_table::kBuckets;

constexpr const char* kInternalObjectPrefix = "__QZInternalObject__";

// ---- Instance lists ----

void InstanceList::Append(CInstance* instance) {
  auto* node = new InstanceNode{nullptr, tail, instance};
  (tail ? tail->next : head) = node;
  tail = node;
  ++count;
  instance->m_ListNodes.emplace_back(this, node);
}

bool InstanceList::Remove(CInstance* instance) {
  // The instance's first entry for this list is its node nearest the head.
  auto& held = instance->m_ListNodes;
  const auto entry = std::find_if(held.begin(), held.end(), [this](const auto& e) { return e.first == this; });
  if (entry == held.end()) return false;
  InstanceNode* node = entry->second;
  held.erase(entry);
  (node->prev ? node->prev->next : head) = node->next;
  (node->next ? node->next->prev : tail) = node->prev;
  delete node;
  --count;
  return true;
}

void InstanceList::Clear() {
  for (InstanceNode* node = head; node;) {
    InstanceNode* next = node->next;
    delete node;
    node = next;
  }
  head = tail = nullptr;
  count = 0;
}

// ---- CObjectType ----

CObjectType::CObjectType(int32_t index) : m_Index(index) {}

CObjectType::~CObjectType() {
  KV_FREE(m_pName);
  KV_FREE(m_pPhysicsVertices);
  // An instance can outlive its object (one the collector has not freed yet when the run's tables
  // go): it forgets the object and these lists, so freeing it later touches neither.
  for (InstanceNode* node = m_InstancesWithChildren.head; node; node = node->next) {
    CInstance* i = node->instance;
    i->m_pObject = nullptr;
    i->m_pObjectBeforeChange = nullptr;
    std::erase_if(i->m_ListNodes, [this](const auto& e) {
      return e.first == &m_Instances || e.first == &m_InstancesWithChildren;
    });
  }
  m_Instances.Clear();
  m_InstancesWithChildren.Clear();
  for (CEvent* event : m_OwnEvents) {
    delete event->m_pCode;
    delete event;
  }
}

bool CObjectType::IsDescendantOf(int32_t index) const {
  // The load refuses looping chains, so every walk ends at -1 or a missing object.
  for (int32_t at = m_ParentIndex; at >= 0;) {
    if (at == index) return true;
    const CObjectType* parent = Object_Get(at);
    if (!parent) return false;
    at = parent->m_ParentIndex;
  }
  return false;
}

void CObjectType::AddInstance(CInstance* instance) {
  m_Instances.Append(instance);
  for (CObjectType* o = this; o; o = o->m_pParent) o->m_InstancesWithChildren.Append(instance);
}

void CObjectType::RemoveInstance(CInstance* instance) {
  m_Instances.Remove(instance);
  for (CObjectType* o = this; o; o = o->m_pParent) o->m_InstancesWithChildren.Remove(instance);
}

void CObjectType::MarkQueried() {
  if (m_Flags & (OBJECT_COLLISION_EVENTS | OBJECT_QUERIED)) return;
  m_Flags |= OBJECT_QUERIED;
  for (auto& child : m_Children) child.value->MarkQueried();
}

namespace {

bool IsCollisionKey(int64_t key) { return (key >> 32) == 4; }
int32_t OtherObjectOf(int64_t key) { return int32_t(uint32_t(key)); }
bool HasChildren(const CObjectType* o) { return o && o->m_Children.count > 0; }

}  // namespace

// A collision event with an object answers for every descendant of that object too, unless the
// table defines (or inherits) one for a nearer ancestor of it: the nearest definition up the
// other object's chain wins. Resolved here, where it is asked, rather than copied into the table
// for every descendant at load, which for a long parent chain would take memory and time of the
// chain's length squared.
CEvent* CObjectType::FindCollisionThroughParents(int32_t other) {
  const CObjectType* o = Object_Get(other);
  for (o = o ? o->m_pParent : nullptr; o; o = o->m_pParent)
    if (CEvent** found = m_Events.Find(EventKey(4, o->m_Index))) return *found;
  return nullptr;
}

void CObjectType::ExpandCollisionEvents() {
  if (m_Flags & OBJECT_COLLISIONS_EXPANDED) return;
  // The table already holds the parent's collision events (inherited events are in it), so only
  // whether one of them names an object with children is left to note.
  m_CollisionsThroughParents = false;
  for (auto& e : m_Events)
    if (IsCollisionKey(e.key) && HasChildren(Object_Get(OtherObjectOf(e.key)))) {
      m_CollisionsThroughParents = true;
      break;
    }
  m_Flags |= OBJECT_COLLISIONS_EXPANDED;
}

namespace {

// Every object of the table with collision events and, for each object one of them names, the
// objects whose events name it: what the pair queries read.
std::unordered_map<int32_t, std::vector<int32_t>> g_CollisionNamers;
bool g_CollisionPairsBuilt = false;

}  // namespace

// ---- The table ----

void Object_Init() {
  for (auto& bucket : g_Buckets) bucket.clear();
  g_ObjectCount = 0;
  g_InternalObjectIndex = 0;
  g_AnyObjectManaged = false;
}

CObjectType* Object_Get(int32_t index) {
  for (const object_table::Entry& e : g_Buckets[index & (kBuckets - 1)])
    if (e.key == index) return e.object;
  return nullptr;
}

bool Object_Exists(int32_t index) { return Object_Get(index) != nullptr; }

const char* Object_GetName(int32_t index) {
  const CObjectType* o = Object_Get(index);
  return o && o->m_pName ? o->m_pName : "<undefined>";
}

int32_t Object_FindByName(const char* name) {
  int32_t found = -1;
  Object_ForEach([&](const CObjectType* o) {
    if (found < 0 && o->m_pName && name && strcmp(o->m_pName, name) == 0) found = o->m_Index;
  });
  return found;
}

void Object_GetAllIds(std::vector<int32_t>& ids) {
  const size_t prefix = strlen(kInternalObjectPrefix);
  Object_ForEach([&](const CObjectType* o) {
    if (!o->m_pName || strncmp(o->m_pName, kInternalObjectPrefix, prefix) != 0) ids.push_back(o->m_Index);
  });
}

bool Object_Prepare() { return true; }

void Object_FreeAll() {
  delete Object_Get(g_InternalObjectIndex);
  for (auto& bucket : g_Buckets) {
    for (const object_table::Entry& e : bucket)
      if (e.key != g_InternalObjectIndex) delete e.object;
    bucket.clear();
  }
  g_ObjectCount = 0;
  g_InternalObjectIndex = 0;
}

namespace {

void Object_Insert(CObjectType* object) {
  g_Buckets[object->m_Index & (kBuckets - 1)].push_back({object->m_Index, object});
}

char* CopyText(const char* text) {
  const size_t length = strlen(text);
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

// ---- Reading the OBJT records: every offset is checked against the file ----

bool Fail(const char* what, int32_t index) {
  WAD_LoadError("Error on load\nOBJT %s (object %d) runs past the file\n", what, index);
  return false;
}

constexpr uint32_t kActionCodeOffset = 32;

}  // namespace

const char* Event_LoadRecord(const RecordReader& r, uint64_t entry, CEvent* event) {
  uint32_t actions;
  if (!r.Fits(entry, 4) || !r.Table(entry + 4, &actions)) return "event entry";
  if (actions > 0) {
    const uint64_t action = r.U32(entry + 8);
    if (!r.Fits(action, kActionCodeOffset + 4)) return "action record";
    const int32_t codeIndex = r.I32(action + kActionCodeOffset);
    if (codeIndex != -1 && g_CodeChunkPresent) event->m_pCode = new CCode(codeIndex, 0);
  }
  return nullptr;
}

namespace {

// One event type's list: u32 n, then n offsets to {i32 number, u32 actions, action offsets}.
bool LoadEventsOfType(const RecordReader& r, CObjectType* o, int32_t type, uint64_t listOffset) {
  uint32_t n;
  if (!r.Table(listOffset, &n)) return Fail("event list", o->m_Index);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t entry = r.U32(listOffset + 4 + 4 * uint64_t(i));
    auto* event = new CEvent{nullptr, o->m_Index};
    o->m_OwnEvents.push_back(event);
    if (const char* what = Event_LoadRecord(r, entry, event)) return Fail(what, o->m_Index);
    const int64_t key = EventKey(type, r.I32(entry));
    o->m_Events.Insert(key, event);  // a later entry with the same key wins
  }
  return true;
}

bool LoadObject(const RecordReader& r, CObjectType* o, uint64_t at) {
  const int32_t version = g_GameHeader.version;
  if (!r.Fits(at, 36)) return Fail("record", o->m_Index);
  if (const uint32_t nameOffset = r.U32(at)) {
    const char* name = r.Text(nameOffset);
    if (!name) return Fail("name", o->m_Index);
    o->m_pName = CopyText(name);
  }
  int32_t sprite = r.I32(at + 4);
  if ((sprite & 0x70000000) == 0) sprite &= 0x7FFFFFFF;
  o->m_SpriteIndex = sprite;
  const bool visible = r.U32(at + 8), managed = r.U32(at + 12), solid = r.U32(at + 16);
  o->m_Depth = r.I32(at + 20);
  const bool persistent = r.U32(at + 24);
  o->m_ParentIndex = r.I32(at + 28);
  o->m_MaskIndex = r.I32(at + 32);
  o->m_Flags = (o->m_Flags & ~uint32_t(OBJECT_SOLID | OBJECT_VISIBLE | OBJECT_PERSISTENT | OBJECT_MANAGED)) |
               (solid ? OBJECT_SOLID : 0) | (visible ? OBJECT_VISIBLE : 0) | (persistent ? OBJECT_PERSISTENT : 0) |
               (managed ? OBJECT_MANAGED : 0);
  if (managed) g_AnyObjectManaged = true;

  uint64_t events = at + 36;
  if (version >= 6) {
    const uint64_t fixed = version >= 9 ? 84 : 72;
    if (!r.Fits(at, fixed)) return Fail("physics block", o->m_Index);
    o->m_PhysicsEnabled = r.U32(at + 36);
    o->m_PhysicsSensor = r.U32(at + 40);
    o->m_PhysicsShape = r.I32(at + 44);
    o->m_PhysicsDensity = r.F32(at + 48);
    o->m_PhysicsRestitution = r.F32(at + 52);
    o->m_PhysicsGroup = r.I32(at + 56);
    o->m_PhysicsLinearDamping = r.F32(at + 60);
    o->m_PhysicsAngularDamping = r.F32(at + 64);
    const int32_t vertices = r.I32(at + 68);
    if (version >= 9) {
      o->m_PhysicsFriction = r.F32(at + 72);
      o->m_PhysicsAwake = r.U32(at + 76);
      o->m_PhysicsKinematic = r.U32(at + 80);
    } else {
      o->m_PhysicsFriction = 0.2f;
      o->m_PhysicsAwake = true;
      o->m_PhysicsKinematic = false;
    }
    if (vertices < 0 || !r.Fits(at + fixed, uint64_t(vertices) * 8)) return Fail("physics vertices", o->m_Index);
    o->m_PhysicsVertexCount = vertices;
    if (vertices > 0) {
      o->m_pPhysicsVertices = static_cast<float*>(KV_ALLOC_NOCLEAR(size_t(vertices) * 8));
      memcpy(o->m_pPhysicsVertices, g_pGameFile + at + fixed, size_t(vertices) * 8);
    }
    events = at + fixed + uint64_t(vertices) * 8;
  }
  uint32_t types;
  if (!r.Table(events, &types)) return Fail("event table", o->m_Index);
  for (uint32_t t = 0; t < types; ++t)
    if (!LoadEventsOfType(r, o, int32_t(t), r.U32(events + 4 + 4 * uint64_t(t)))) return false;
  return true;
}

// The objects with every parent before its children (each chain settled once, so the order
// costs one step per object), or false when a parent chain comes back on itself: every parent walk
// of the link pass stops only at -1 or a missing object, so such a file is refused.
bool ParentsFirst(std::vector<CObjectType*>& order) {
  enum : uint8_t { kUnseen, kOnWalk, kPlaced };
  std::vector<uint8_t> state(size_t(g_ObjectCount), kUnseen);
  std::vector<CObjectType*> walk;
  order.clear();
  order.reserve(size_t(g_ObjectCount));
  bool ok = true;
  Object_ForEach([&](CObjectType* o) {
    if (!ok) return;
    // Up the chain to the first object already placed (or the top); then down again, placing.
    walk.clear();
    CObjectType* at = o;
    for (; at && state[size_t(at->m_Index)] == kUnseen; at = at->m_pParent) {
      state[size_t(at->m_Index)] = kOnWalk;
      walk.push_back(at);
    }
    if (at && state[size_t(at->m_Index)] == kOnWalk) {
      WAD_LoadError("Error on load\nOBJT parent chain of object %d loops\n", o->m_Index);
      ok = false;
      return;
    }
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      state[size_t((*it)->m_Index)] = kPlaced;
      order.push_back(*it);
    }
  });
  return ok;
}

void LinkParents() {
  Object_ForEach([](CObjectType* o) {
    if (o->m_ParentIndex < 0 || o->m_ParentIndex > 99999) return;
    CObjectType* parent = Object_Get(o->m_ParentIndex);
    if (!parent) return;
    o->m_pParent = parent;
    parent->m_Children.Insert(o->m_Index, o);
  });
}

// Every key of every ancestor that the object lacks, the nearest ancestor first. In parents-first
// order each parent's table is already whole (its own keys, then what its ancestors gave, the
// nearest first), so one look at the parent settles the object.
void InheritEvents(const std::vector<CObjectType*>& parentsFirst) {
  std::vector<std::pair<int64_t, CEvent*>> missing;
  for (CObjectType* o : parentsFirst) {
    CObjectType* parent = o->m_pParent;
    if (!parent) continue;
    missing.clear();
    for (auto& e : parent->m_Events)
      if (!o->m_Events.Find(e.key)) missing.emplace_back(e.key, e.value);
    for (auto& [key, event] : missing) o->m_Events.Insert(key, event);
  }
}

void CreateInternalObject(int32_t index) {
  auto* internal = new CObjectType(index);
  internal->m_pName = CopyText((kInternalObjectPrefix + std::to_string(index)).c_str());
  Object_Insert(internal);
  g_InternalObjectIndex = index;
  g_ObjectCount = index + 1;
}

}  // namespace

bool Object_Load(const uint8_t* payload, uint32_t length) {
  const RecordReader r;
  if (length < 4 || uint64_t(WAD_ReadU32(payload)) * 4 > length - 4) {
    WAD_LoadError("Error on load\nOBJT table runs past its chunk\n");
    return false;
  }
  const uint32_t count = WAD_ReadU32(payload);
  if (count > 0x7FFFFFFEu) return Fail("slot count", -1);
  g_ObjectCount = int32_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = WAD_ReadU32(payload + 4 + 4 * uint64_t(i));
    if (offset == 0) continue;
    auto* object = new CObjectType(int32_t(i));
    Object_Insert(object);
    if (!LoadObject(r, object, offset)) return false;
  }
  LinkParents();
  std::vector<CObjectType*> parentsFirst;
  if (!ParentsFirst(parentsFirst)) return false;
  const int64_t start = Time_GetMicroseconds();
  InheritEvents(parentsFirst);
  // A parent's expansion is what its children inherit, so parents go first (and none waits on a
  // deep recursion up its chain).
  for (CObjectType* o : parentsFirst) o->ExpandCollisionEvents();
  KV_LOG("Collision Event time(microsecs)=%ld\n", long(Time_GetMicroseconds() - start));
  CreateInternalObject(int32_t(count));
  return true;
}

// ---- Event-object lists and collision pairs ----

namespace {

void AppendObject(EventObjectList& list, int32_t index) {
  if (list.count == list.capacity) {
    list.capacity += 5;
    list.items = static_cast<int32_t*>(KV_REALLOC(list.items, size_t(list.capacity) * sizeof(int32_t)));
  }
  list.items[list.count++] = index;
}

// The highest event number listed for each type; -1: the type has no lists (4 is only cleared,
// 11 and 12 are left alone).
constexpr int32_t kListedUpTo[EVENT_TYPE_COUNT] = {0, 0, 12, 16, -1, 128, 128, 128, 77, 128, 128, -1, -1, 128, 0};

}  // namespace

void Object_BuildEventLists() {
  for (int32_t type = 0; type < EVENT_TYPE_COUNT; ++type)
    for (int32_t number = 0; number <= kListedUpTo[type]; ++number) g_EventObjectLists[type][number].count = 0;
  for (EventObjectList& list : g_EventObjectLists[4]) list.count = 0;
  // Each object's table is read once, objects in ascending index, so every list holds its objects
  // in ascending order: the object has the event (inherited ones are in its table) and either it
  // is an alarm or the event has code.
  for (int32_t index = 0; index < g_ObjectCount; ++index) {
    CObjectType* o = Object_Get(index);
    if (!o) continue;
    for (auto& e : o->m_Events) {
      const int64_t type = e.key >> 32, number = int64_t(int32_t(uint32_t(e.key)));
      if (type < 0 || type >= EVENT_TYPE_COUNT || number < 0 || number > kListedUpTo[type]) continue;
      if (type == 2 || e.value->m_pCode) AppendObject(g_EventObjectLists[type][number], index);
    }
  }
  CreateColPairs();
}

void CreateColPairs() {
  const int64_t start = Time_GetMicroseconds();
  bool anyPhysics = false;
  for (int32_t index = 0; index < g_ObjectCount; ++index)
    if (const CObjectType* o = Object_Get(index); o && o->m_PhysicsEnabled) anyPhysics = true;
  const bool pairs = g_AnyObjectManaged || anyPhysics || ((uint64_t(g_GameHeader.optionMask) >> 57) & 1);
  g_CollisionPairs.max_load_factor(1.0f);
  g_CollisionNamers.clear();
  g_CollisionPairsBuilt = pairs;
  // An object a collision event names takes part with all its descendants (the event answers for
  // them too); a subtree already marked so is not walked again, so the marking is linear.
  std::vector<bool> marked(size_t(std::max(g_ObjectCount, 0)), false);
  std::vector<CObjectType*> stack;
  auto markWithDescendants = [&](CObjectType* named) {
    stack.assign(1, named);
    while (!stack.empty()) {
      CObjectType* o = stack.back();
      stack.pop_back();
      if (o->m_Index >= 0 && o->m_Index < g_ObjectCount) {
        if (marked[size_t(o->m_Index)]) continue;
        marked[size_t(o->m_Index)] = true;
      }
      o->m_Flags |= OBJECT_COLLISION_EVENTS;
      for (auto& child : o->m_Children) stack.push_back(child.value);
    }
  };
  int32_t withCollisions = 0;
  for (int32_t index = 0; index < g_ObjectCount; ++index) {
    CObjectType* o = Object_Get(index);
    if (!o) continue;
    bool counted = false;
    for (auto& e : o->m_Events) {
      if (!IsCollisionKey(e.key)) continue;
      o->m_Flags |= OBJECT_COLLISION_EVENTS;
      if (pairs && !counted) ++withCollisions, counted = true;
      CObjectType* other = Object_Get(OtherObjectOf(e.key));
      if (!other) continue;
      markWithDescendants(other);
      if (!pairs) continue;
      // The pairs the tables define; those with the named objects' descendants are answered from
      // them by the pair queries below.
      const uint64_t high = uint32_t(std::max(index, other->m_Index)), low = uint32_t(std::min(index, other->m_Index));
      g_CollisionPairs.insert((high << 32) | low);
      g_CollisionNamers[other->m_Index].push_back(index);
    }
  }
  const int64_t elapsed = Time_GetMicroseconds() - start;
  KV_LOG("CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d "
         "final size %d\n",
         double(elapsed / 1000) / 1000.0, (long long)elapsed, g_ObjectCount, pairs ? withCollisions : 0, 0, 0,
         int32_t(g_CollisionPairs.size()));
}

namespace {

// Whether a collision event of `self`'s table answers for `other` (directly or through one of
// other's ancestors).
bool AnswersFor(CObjectType* self, int32_t other) { return self && self->GetEvent(4, other) != nullptr; }

}  // namespace

bool CollisionPairs_Contains(int32_t a, int32_t b) {
  if (!g_CollisionPairsBuilt || !Object_Exists(a) || !Object_Exists(b)) return false;
  return AnswersFor(Object_Get(a), b) || AnswersFor(Object_Get(b), a);
}

void CollisionPairs_Partners(int32_t object, std::vector<int32_t>* partners) {
  partners->clear();
  CObjectType* self = Object_Get(object);
  if (!g_CollisionPairsBuilt || !self) return;
  std::unordered_set<int32_t> seen;
  std::vector<CObjectType*> stack;
  // The objects self's events answer for: each one named, with its descendants.
  for (auto& e : self->m_Events) {
    if (!IsCollisionKey(e.key)) continue;
    CObjectType* named = Object_Get(OtherObjectOf(e.key));
    if (!named) continue;
    stack.assign(1, named);
    while (!stack.empty()) {
      CObjectType* o = stack.back();
      stack.pop_back();
      if (!seen.insert(o->m_Index).second) continue;
      for (auto& child : o->m_Children) stack.push_back(child.value);
    }
  }
  // The objects whose events answer for self: those naming self or one of its ancestors.
  for (const CObjectType* a = self; a; a = a->m_pParent)
    if (auto found = g_CollisionNamers.find(a->m_Index); found != g_CollisionNamers.end())
      seen.insert(found->second.begin(), found->second.end());
  partners->assign(seen.begin(), seen.end());
  std::sort(partners->begin(), partners->end());
}

void Object_FreeEventLists() {
  for (auto& lists : g_EventObjectLists)
    for (EventObjectList& list : lists) {
      KV_FREE(list.items);
      list = {};
    }
  g_CollisionPairs.clear();
  g_CollisionNamers.clear();
  g_CollisionPairsBuilt = false;
}
