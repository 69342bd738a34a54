/*
 * Manages the life of instances: building one, tying it to its object, changing, activating,
 * copying and destroying it, and finding it by id. Object changes and activation changes set the
 * instance's own fields and flags at once, then queue it so that list membership can follow at a
 * later flush. Geometry changes raise the box-dirty flag and queue the instance for the collision
 * index through the shared service table. Detaching happens once per instance, whether the
 * collector or a direct delete gets there first. The last part exposes instances to the
 * interpreter through tables of function pointers, which have to be installed before the first
 * instance is built because construction already calls through them.
 */
#include "instance/Instance.h"

#include <algorithm>
#include <vector>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "instance/Collision.h"
#include "instance/ObjectType.h"
#include "instance/InstanceIterator.h"
#include "instance/TimeLine.h"
#include "physics/Physics.h"
#include "room/Room.h"
#include "runner/Run_Update.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"
#include "vm/VM_Instance.h"
#include "vm/VM_Services.h"
#include "vm/Variable_Services.h"

// New instances are stamped with this value. A pass takes the value and increments it, so if a
// pass holds 5, an instance created while it runs is stamped 6 and can be told apart from those
// that existed before.
int64_t g_EventPassCounter = 0;
InstanceArray g_ObjectChangeList;
// A set, so repeated toggles enter an instance once; it has no defined order.
std::unordered_set<CInstance*> g_ActivationChanges;
uint8_t g_ActiveListsChanged = 0, g_InactiveListsChanged = 0;

namespace {

// The prototype every instance shares, made on first use in a run and kept as a root.
CObjectBase* g_pInstancePrototype = nullptr;
// The root container the prototype was registered in. If the current container differs, the cached
// pointer belongs to an earlier run and is dropped without being read.
const ObjectContainer* g_pPrototypeRootsIn = nullptr;

CObjectBase* InstancePrototype() {
  if (g_pPrototypeRootsIn != g_pRootObjectContainer) g_pInstancePrototype = nullptr;
  if (!g_pInstancePrototype) {
    g_pInstancePrototype = CObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_PROTOTYPE);
    g_pInstancePrototype->m_pClassName = "[[Instance]]";
    g_pPrototypeRootsIn = g_pRootObjectContainer;
    // Rooted because this cached pointer is a plain global, and the prototype must outlive the
    // instances that point to it.
    GC_AddRoot(g_pInstancePrototype);
  }
  return g_pInstancePrototype;
}

void MarkDirty(CInstance* i) {
  // The flag says the stored box is stale; the service call queues the instance. Both are needed,
  // since the flag alone tells the collision index nothing.
  i->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
  g_InstanceServices.collisionMarkDirty(i);
}

// Solid, visible and persistent follow the object; a solid instance enters the collision index
// and one that stops being solid leaves it unless something still needs it there.
void TakeObjectFlags(CInstance* i, const CObjectType* o, uint32_t solidFlags) {
  if (o->m_Flags & OBJECT_SOLID) {
    // Callers choose the extra bits that go with solidity; ChangeObject also passes the
    // object-changed bit.
    i->m_InstanceFlags |= solidFlags;
    g_InstanceServices.collisionMarkDirty(i);
  } else {
    i->m_InstanceFlags &= ~uint32_t(IFLAG_SOLID);
    // Still needed there means that the object has collision events, is queried, or the global
    // switch keeps everything indexed.
    if (!(o->m_Flags & (OBJECT_COLLISION_EVENTS | OBJECT_QUERIED)) && !g_KeepAllInCollisionTree)
      g_InstanceServices.collisionRemove(i);
  }
  // Both bits are cleared first so that a value from a previous object cannot linger; the other
  // bits pass through.
  const uint32_t keep = i->m_InstanceFlags & ~uint32_t(IFLAG_VISIBLE | IFLAG_PERSISTENT);
  i->m_InstanceFlags = keep | ((o->m_Flags & OBJECT_VISIBLE) ? uint32_t(IFLAG_VISIBLE) : 0u) |
                       ((o->m_Flags & OBJECT_PERSISTENT) ? uint32_t(IFLAG_PERSISTENT) : 0u);
}

// ---- The id table: 512 buckets, each in insertion order ----
constexpr int32_t kIdBuckets = 512;
// The id is stored beside the pointer, so a lookup need not touch the instance, and the entry
// keeps the id it was entered under even if m_ID changes later.
struct IdEntry {
  int32_t id;
  CInstance* instance;
};
// The bucket is the low nine bits of the id: 100001 & 511 is 161, and 100513 lands there too. A
// negative id also gives an index within 0..511.
std::vector<IdEntry> g_IdBuckets[kIdBuckets];
int32_t g_IdCount = 0;

}  // namespace

// ---- Construction and destruction ----

CInstance::CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y)
    : m_CreateCounter(g_EventPassCounter) {
  // Assigns the whole flag word, so it has to come before SetObjectIndex, which merges the
  // object's bits into it.
  m_InstanceFlags = IFLAG_DRAWN_BY_SEQUENCE;
  m_ID = id;
  m_X = m_XStart = m_XPrevious = x;
  m_Y = m_YStart = m_YPrevious = y;
  SetObjectIndex(objectIndex, addToObjectLists);
  m_pPrototype = InstancePrototype();
}

CInstance::~CInstance() {
  Physics_DestroyObject(this);
  Skeleton_FreeInstanceSkeleton(this);
  Skeleton_FreeMaskSkeleton(this);
  // Inside a destructor this virtual call resolves to CInstance's own version, so the detaching
  // below is what runs.
  if (!m_Detached) ReleaseExtraRefs();
  m_pSequenceInstance = nullptr;
  // Deleted directly (not freed by the collector, which unregisters first): leave its table.
  if (m_GCIndex >= 0) {
    GC_ForgetNewObject(this);
    GC_UnregisterObject(this);
  }
}

void CInstance::ReleaseExtraRefs() {
  if (!m_Detached) {
    // Set before unlinking, so a second call skips straight to the base class and the destructor
    // does not detach again.
    m_Detached = true;
    // Must precede clearing m_pObject, because Unlink uses that pointer to find the lists to
    // leave.
    Unlink();
    m_pObject = nullptr;
  }
  CObjectBase::ReleaseExtraRefs();
}

bool CInstance::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // When the base answers false the references below are not followed, and the caller gets the
  // same answer.
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  if (m_pSequenceInstance) GC_MarkObject(m_pSequenceInstance, false, this);
  if (m_pOwner) GC_MarkObject(m_pOwner, false, this);
  return true;
}

void CInstance::FreeContents(bool keepSmallMap) {
  ReleaseExtraRefs();
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void CInstance::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  // No explicit detach here: the destructor does it if it has not happened yet.
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- The object link ----

void CInstance::SetObjectIndex(int32_t objectIndex, bool addToObjectLists) {
  m_ObjectIndex = objectIndex;
  // The old object's lists are left before the new object is looked up, so an unknown index leaves
  // the instance with no object and its sprite, mask and depth unchanged.
  if (m_pObject) {
    m_pObject->RemoveInstance(this);
    m_pObject = nullptr;
  }
  if (m_ObjectIndex == -1) m_ObjectIndex = 0;
  CObjectType* o = Object_Get(objectIndex);
  if (!o) return;
  m_pObject = o;
  if (addToObjectLists) o->AddInstance(this);
  m_MaskIndex = o->m_MaskIndex;
  m_Depth = float(o->m_Depth);
  TakeObjectFlags(this, o, IFLAG_SOLID | IFLAG_BBOX_DIRTY);
  SetSpriteIndex(o->m_SpriteIndex);
  m_InstanceFlags = (m_InstanceFlags & ~uint32_t(IFLAG_MANAGED)) | ((o->m_Flags & OBJECT_MANAGED) ? uint32_t(IFLAG_MANAGED) : 0u);
  // SetSpriteIndex returns early when the sprite is unchanged, yet the mask may have changed, so
  // the box is marked here regardless.
  MarkDirty(this);
}

void CInstance::ChangeObject(int32_t objectIndex) {
  g_ObjectChangeList.Add(this);
  m_ObjectIndex = objectIndex;
  m_InstanceFlags |= IFLAG_OBJECT_CHANGED;
  // Keeps the first object of a series of changes, since its lists still hold the instance.
  // Changing A to B to C before a flush leaves A here and C in m_pObject.
  if (!m_pObjectBeforeChange) m_pObjectBeforeChange = m_pObject;
  CObjectType* o = Object_Get(objectIndex);
  if (!o) {
    m_pObject = nullptr;
    return;
  }
  m_pObject = o;
  m_MaskIndex = o->m_MaskIndex;
  TakeObjectFlags(this, o, IFLAG_SOLID | IFLAG_BBOX_DIRTY | IFLAG_OBJECT_CHANGED);
  SetSpriteIndex(o->m_SpriteIndex);
  Physics_DestroyObject(this);  // the old object's body leaves the room's world
  // Relies on m_pObject already being the new object, because CreatePhysicsObject reads it; that
  // call does nothing without a room.
  if (o->m_PhysicsEnabled) CreatePhysicsObject(Run_Room);
  MarkDirty(this);
}

// Completes a deferred change: after A to B to C the instance leaves A's lists and joins C's, and
// B's lists are never touched. The pending list and the object-changed flag are not altered here.
void CInstance::RelinkObjectLists() {
  if (m_pObjectBeforeChange) m_pObjectBeforeChange->RemoveInstance(this);
  m_pObjectBeforeChange = nullptr;
  if (m_pObject) m_pObject->AddInstance(this);
}

// ---- Activation ----

namespace {
void NoteListsChanged(uint32_t before, uint32_t after) {
  // Compares whole flag words, so repeating an activation or deactivation that changes nothing
  // raises neither signal.
  if (before == after) return;
  g_ActiveListsChanged = 1;
  g_InactiveListsChanged = 1;
}
}  // namespace

void CInstance::Deactivate() {
  const uint32_t before = m_InstanceFlags;
  // Recorded when the instance is not on the inactive list and so has to move. Deactivating and
  // reactivating before the flush leaves the entry in the set, so the current flag, not the entry,
  // tells which state holds.
  if (!(m_InstanceFlags & IFLAG_ON_INACTIVE_LIST)) g_ActivationChanges.insert(this);
  m_InstanceFlags |= IFLAG_DEACTIVATED;
  NoteListsChanged(before, m_InstanceFlags);
}

void CInstance::Activate() {
  const uint32_t before = m_InstanceFlags;
  if (m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) g_ActivationChanges.insert(this);
  // Tested before the bit is cleared below, so that an instance that really was deactivated is
  // queued for the collision index again.
  if (m_InstanceFlags & IFLAG_DEACTIVATED) g_InstanceServices.collisionMarkDirty(this);
  m_InstanceFlags &= ~uint32_t(IFLAG_DEACTIVATED);
  NoteListsChanged(before, m_InstanceFlags);
}

// Flips the flag as Activate and Deactivate do, but does not enter the instance in
// g_ActivationChanges.
void CInstance::SetDeactivated(bool deactivated) {
  const uint32_t before = m_InstanceFlags;
  if (deactivated) {
    m_InstanceFlags |= IFLAG_DEACTIVATED;
  } else {
    if (m_InstanceFlags & IFLAG_DEACTIVATED) g_InstanceServices.collisionMarkDirty(this);
    m_InstanceFlags &= ~uint32_t(IFLAG_DEACTIVATED);
  }
  NoteListsChanged(before, m_InstanceFlags);
}

void CInstance::Unlink() {
  Run_ForgetInstance(this);
  g_InstanceServices.collisionRemove(this);
  // Until the flush relinks it, a changed instance is still on its first object's lists. One on no
  // list asks nothing of its object, which may already be gone at the end of a run.
  CObjectType* listed = m_pObjectBeforeChange ? m_pObjectBeforeChange : m_pObject;
  if (listed && !m_ListNodes.empty()) listed->RemoveInstance(this);
  m_pObjectBeforeChange = nullptr;
}

// ---- Copying ----

void CInstance::CopyFrom(const CInstance* s, bool addToObjectLists) {
  // Has to happen while m_pObject still names the old object; it is overwritten further down.
  if (m_pObject) m_pObject->RemoveInstance(this);
  m_FrameCountSeen = -1;
  // The id table is not updated here, so an instance already entered stays under its former id.
  // Instance_RemoveFromTable copes with that.
  m_ID = s->m_ID;
  m_SpriteIndex = s->m_SpriteIndex;
  m_SequenceHead = s->m_SequenceHead;
  m_SequenceHeadPrevious = s->m_SequenceHeadPrevious;
  m_SequenceSpeedFactor = s->m_SequenceSpeedFactor;
  m_ImageIndex = s->m_ImageIndex;
  m_FrameWrap = s->m_FrameWrap;
  m_ImageSpeed = s->m_ImageSpeed;
  m_ImageXScale = s->m_ImageXScale;
  m_ImageYScale = s->m_ImageYScale;
  m_ImageAngle = s->m_ImageAngle;
  m_ImageAlpha = s->m_ImageAlpha;
  m_ImageBlend = s->m_ImageBlend;
  m_MaskIndex = s->m_MaskIndex;
  m_Depth = s->m_Depth;
  m_X = s->m_X, m_Y = s->m_Y, m_XStart = s->m_XStart, m_YStart = s->m_YStart;
  m_XPrevious = s->m_XPrevious, m_YPrevious = s->m_YPrevious;
  m_Direction = s->m_Direction, m_Speed = s->m_Speed, m_Friction = s->m_Friction;
  m_GravityDirection = s->m_GravityDirection, m_Gravity = s->m_Gravity;
  m_HSpeed = s->m_HSpeed, m_VSpeed = s->m_VSpeed;
  m_BBoxLeft = s->m_BBoxLeft, m_BBoxTop = s->m_BBoxTop, m_BBoxRight = s->m_BBoxRight, m_BBoxBottom = s->m_BBoxBottom;
  // What lasts from this call is the queueing for the collision index; the flag word itself is
  // replaced by the source's below.
  if (s->m_InstanceFlags & IFLAG_BBOX_DIRTY) MarkDirty(this);
  m_ObjectIndex = s->m_ObjectIndex;
  // Linked directly instead of through SetObjectIndex, which would overwrite the copied sprite,
  // mask and depth with the object's defaults.
  m_pObject = s->m_pObject;
  if (m_pObject && addToObjectLists) m_pObject->AddInstance(this);
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) m_Alarm[a] = s->m_Alarm[a];
  if (s->m_pMembers) CopyMembers(const_cast<CInstance*>(s), false);
  m_InstanceFlags = s->m_InstanceFlags;
  if (s->m_pPathTimeline) {
    PathTimelineState* p = PathTimeline();
    // These two slots belong to the receiving instance, so they are saved across the whole-struct
    // assignment and put back.
    const int32_t originX = p->pathReserved[0], originY = p->pathReserved[1];
    *p = *s->m_pPathTimeline;
    p->pathReserved[0] = originX, p->pathReserved[1] = originY;
    // Clamped to 0..1: a source position of 1.2 becomes 1, and -0.5 becomes 0.
    p->pathPosition = p->pathPosition < 0 ? 0 : p->pathPosition > 1 ? 1 : p->pathPosition;
  }
  m_pCreationCode = s->m_pCreationCode;
  m_pPreCreationCode = s->m_pPreCreationCode;
  // The copy builds skeleton states of its own when it first needs them; any it held go.
  Skeleton_FreeInstanceSkeleton(this);
  Skeleton_FreeMaskSkeleton(this);
  m_LayerID = s->m_LayerID;
}

// ---- Sprite, mask, position, physics ----

void CInstance::SetSpriteIndex(int32_t sprite) {
  // Setting the same sprite again must not disturb the animation, so image index and playhead are
  // left as they are.
  if (m_SpriteIndex == sprite) return;
  m_FrameCountSeen = -1;
  m_SpriteIndex = sprite;
  Skeleton_FreeInstanceSkeleton(this);
  const CSprite* s = Sprite_Get(sprite);
  // The image index survives if it fits the new sprite: at 5.7, a six-image sprite keeps 5.7,
  // while a four-image one restarts at 0. A sprite that does not exist also resets it.
  if (!s || int32_t(m_ImageIndex) >= s->num_subimages) {
    m_ImageIndex = 0;
    // A sprite played by its own sequence starts again at its frame track's first keyframe, so
    // that the playhead and the image agree from the change on.
    SequenceTrack* frames = s && s->sequence ? s->sequence->FirstTrack() : nullptr;
    if (frames && frames->type == SEQUENCE_TRACK_SPRITE_FRAMES && frames->GetKeyframeCount() > 0)
      m_SequenceHead = frames->GetKeyframeStore()->Get(0)->frame;
  }
  m_FrameWrap = 0;
  MarkDirty(this);
}

void CInstance::SetMaskIndex(int32_t sprite) {
  if (m_MaskIndex == sprite) return;
  m_MaskIndex = sprite;
  MarkDirty(this);
}

void CInstance::CreatePhysicsObject(void* room) {
  if (!m_pObject || !m_pObject->m_PhysicsEnabled || !room) return;
  Physics_CreateObjectBody(this, static_cast<CPhysicsWorld*>(static_cast<CRoom*>(room)->physicsWorld));
}

void CInstance::RefreshPhysicsObject(void* room) {
  // Destroyed even if the object no longer uses physics, in which case no new body follows.
  Physics_DestroyObject(this);
  if (m_pObject && m_pObject->m_PhysicsEnabled) CreatePhysicsObject(room);
}

// ---- Pending lists ----

void InstanceArray::Add(CInstance* instance) {
  // A linear search keeps entries unique, so the cost of an add grows with the number of pending
  // changes.
  for (int32_t i = 0; i < count; ++i)
    if (items[i] == instance) return;
  if (count == capacity) {
    // Capacity runs 32, 64, 128: the 33rd entry triggers the first doubling.
    capacity = capacity ? capacity * 2 : 32;
    items = static_cast<CInstance**>(KV_REALLOC(items, size_t(capacity) * sizeof(CInstance*)));
  }
  items[count++] = instance;
}

bool InstanceArray::Remove(CInstance* instance) {
  for (int32_t i = 0; i < count; ++i) {
    if (items[i] != instance) continue;
    // Shifts the tail down rather than swapping in the last entry, so the order of the changes is
    // kept.
    for (int32_t k = i + 1; k < count; ++k) items[k - 1] = items[k];
    --count;
    return true;
  }
  return false;
}

// ---- The id table ----

void Instance_AddToTable(CInstance* instance) {
  // Does not check for duplicates; entering an instance twice would need two removals.
  g_IdBuckets[instance->m_ID & (kIdBuckets - 1)].push_back({instance->m_ID, instance});
  ++g_IdCount;
}

namespace {
bool RemoveFromBucket(std::vector<IdEntry>& bucket, CInstance* instance) {
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->instance != instance) continue;
    bucket.erase(it);
    --g_IdCount;
    return true;
  }
  return false;
}
}  // namespace

void Instance_RemoveFromTable(CInstance* instance) {
  // The usual case looks in one bucket. An instance that was never entered costs a search of all
  // the buckets.
  if (RemoveFromBucket(g_IdBuckets[instance->m_ID & (kIdBuckets - 1)], instance)) return;
  // An instance whose id changed after it was entered (a copy takes its source's id) is under
  // its old id: no entry may outlive the instance it names.
  for (auto& bucket : g_IdBuckets)
    if (RemoveFromBucket(bucket, instance)) return;
}

CInstance* Instance_Find(int32_t id) {
  // Compares the id stored at entry, not the instance's current m_ID; if two entries share an id,
  // the earlier one is returned.
  for (const IdEntry& e : g_IdBuckets[id & (kIdBuckets - 1)])
    if (e.id == id) return e.instance;
  return nullptr;
}

int32_t Instance_TableCount() { return g_IdCount; }

void Instance_FreeAll() {
  for (auto& bucket : g_IdBuckets) {
    std::vector<IdEntry> entries;
    // The bucket is emptied before any destructor runs, so code reached from a destructor cannot
    // find these instances by id or disturb the vector being walked.
    entries.swap(bucket);
    for (const IdEntry& e : entries) {
      // The root is removed while the instance still exists, since the delete below invalidates
      // the pointer.
      GC_RemoveRoot(e.instance);
      delete e.instance;
    }
  }
  g_IdCount = 0;
  // The prototype goes with the run's roots; the next run makes its own.
  if (g_pInstancePrototype && g_pPrototypeRootsIn == g_pRootObjectContainer) GC_RemoveRoot(g_pInstancePrototype);
  g_pInstancePrototype = nullptr;
  g_pPrototypeRootsIn = nullptr;
}

// ---- Services for the interpreter ----

namespace {

uint32_t FlagsOf(const CObjectBase* o) {
  // The kind is checked before the cast because the interpreter can pass any object; a null or a
  // non-instance reads as having no flags.
  return o && o->m_Kind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(o)->m_InstanceFlags : 0;
}
int32_t IdOf(const CObjectBase* o) {
  return o && o->m_Kind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(o)->m_ID : -1;
}
int32_t ObjectIndexOf(const CObjectBase* o) {
  return o && o->m_Kind == OBJECT_KIND_INSTANCE ? static_cast<const CInstance*>(o)->m_ObjectIndex : -1;
}

void WalkList(const InstanceList& list, VMInstanceVisitor visit, void* context) {
  for (InstanceNode* n = list.head; n;) {
    // Read before the visit, which may take the current instance off this list. The visit must not
    // free the node that follows.
    InstanceNode* next = n->next;
    if (!visit(n->instance, context)) return;
    n = next;
  }
}

// Filled by position, so the entries must stay in the order in which VMInstanceServices declares
// its members.
const VMInstanceServices kServices = {
    [](int32_t id) -> CObjectBase* { return Instance_Find(id); },
    IdOf,
    FlagsOf,
    ObjectIndexOf,
    Object_Exists,
    Object_GetName,
    [](int32_t index) {
      const CObjectType* o = Object_Get(index);
      return o && o->m_pParent ? o->m_ParentIndex : -1;
    },
    [](int32_t index) {
      const CObjectType* o = Object_Get(index);
      return o ? o->m_Flags : 0u;
    },
    [] { return Run_Room != nullptr; },
    [](VMInstanceVisitor visit, void* context) {
      CInstanceIterator it;
      it.Begin(-3, nullptr, nullptr, false);
      while (CObjectBase* o = it.Current()) {
        it.Next();  // past it first: the visit may take it off the list
        if (!visit(o, context)) return;
      }
    },
    [](int32_t index, VMInstanceVisitor visit, void* context) {
      if (const CObjectType* o = Object_Get(index)) WalkList(o->m_InstancesWithChildren, visit, context);
    },
    [](VMInstanceVisitor visit, void* context) {
      // Walks by index and rereads the count, so entries appended during a visit are reached and a
      // reallocation of the array does no harm.
      for (int32_t k = 0; k < g_ObjectChangeList.count; ++k)
        if (!visit(g_ObjectChangeList.items[k], context)) return;
    },
    [](VMInstanceVisitor visit, void* context) {
      // The visitor must not add to or remove the current entry from this set, as that can
      // invalidate the loop's iterator.
      for (CInstance* i : g_ActivationChanges)
        if (!visit(i, context)) return;
    },
    [](int32_t target, CObjectBase* self, CObjectBase* other, VMInstanceVisitor visit, void* context) {
      CInstanceIterator it;
      it.Begin(target, self, other, false);
      while (CObjectBase* o = it.Current()) {
        // The iterator still stands on the visited object here and advances afterwards, unlike the
        // walk over all instances above.
        if (!visit(o, context)) return;
        it.Next();
      }
    },
    [](int32_t index, CObjectBase** out, int32_t capacity) {
      const CObjectType* o = Object_Get(index);
      if (!o) return 0;
      // The list's length bounds the count: a list longer than the room asks for more at once.
      if (o->m_InstancesWithChildren.count > capacity) return o->m_InstancesWithChildren.count;
      int32_t n = 0;
      for (const InstanceNode* node = o->m_InstancesWithChildren.head; node; node = node->next) {
        CInstance* const i = node->instance;
        // Instance_IsActive, read here without a call per instance.
        if ((i->m_InstanceFlags & (IFLAG_DESTROY_PENDING | IFLAG_MARKED | IFLAG_DEACTIVATED | IFLAG_CREATED)) !=
            IFLAG_CREATED)
          continue;
        // Never past the room given, whatever the count said.
        if (n == capacity) return std::max(o->m_InstancesWithChildren.count, capacity + 1);
        out[n++] = i;
      }
      return n;
    },
};

// An unchecked downcast: callers of these services must pass objects that really are CInstance.
CInstance* Of(CInstanceBase* i) { return static_cast<CInstance*>(i); }

}  // namespace

void Instance_InstallServices() {
  VM_SetInstanceServices(&kServices);
  g_pfnTimeLineGetName = TimeLine_GetName;
  g_pfnInstanceGetDepth = [](const CObjectBase* i) { return double(static_cast<const CInstance*>(i)->m_Depth); };
  // A reference, so the assignments below fill the global table itself.
  InstanceServices& s = g_InstanceServices;
  s.setSpriteIndex = [](CInstanceBase* i, int32_t sprite) { Of(i)->SetSpriteIndex(sprite); };
  s.setMaskIndex = [](CInstanceBase* i, int32_t sprite) { Of(i)->SetMaskIndex(sprite); };
  s.setPosition = [](CInstanceBase* i, float x, float y) { Of(i)->SetPosition(x, y); };
  s.setHSpeed = [](CInstanceBase* i, float v) { Of(i)->SetHSpeed(v); };
  s.setVSpeed = [](CInstanceBase* i, float v) { Of(i)->SetVSpeed(v); };
  s.setDirection = [](CInstanceBase* i, float v) { Of(i)->SetDirection(v); };
  s.setSpeed = [](CInstanceBase* i, float v) { Of(i)->SetSpeed(v); };
  s.getAlarm = [](CInstanceBase* i, int32_t n) { return Of(i)->GetAlarm(n); };
  s.setAlarm = [](CInstanceBase* i, int32_t n, int32_t v) { Of(i)->SetAlarm(n, v); };
  s.computeBoundingBox = [](CInstanceBase* i) { Of(i)->ComputeBoundingBox(true); };
  s.getImageIndex = [](CInstanceBase* i) { return Of(i)->GetImageIndex(); };
  s.getImageNumber = [](CInstanceBase* i) { return int32_t(Of(i)->GetImageNumber()); };
  s.setImageXScale = [](CInstanceBase* i, float v) { Of(i)->SetImageXScale(v); };
  s.setImageYScale = [](CInstanceBase* i, float v) { Of(i)->SetImageYScale(v); };
  s.setImageAngle = [](CInstanceBase* i, float v) { Of(i)->SetImageAngle(v); };
  s.setPathPosition = [](CInstanceBase* i, float v) { Of(i)->SetPathPosition(v); };
  s.setPathPositionPrevious = [](CInstanceBase* i, float v) { Of(i)->SetPathPositionPrevious(v); };
  Collision_InstallServices();
}
