// CInstance: one live instance of an object type, the record that events run on. It keeps the
// script-visible state of CInstanceBase and adds the object link, the room-list links and the
// bookkeeping of the frame's passes. Instances are found by id through a 512-bucket table.
#pragma once
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/values/InstanceBase.h"
#include "instance/CollisionList.h"

class CCode;
class IBuffer;
class CObjectType;
struct InstanceList;
struct OrientedBox;
struct InstanceNode;

// Flags beyond those the object model names.
constexpr uint32_t IFLAG_DESTROY_RAN = 0x80;
constexpr uint32_t IFLAG_CARRIED = 0x100;
constexpr uint32_t IFLAG_PRECISE = 0x200;
constexpr uint32_t IFLAG_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t IFLAG_OBJECT_CHANGED = 0x40000;
constexpr uint32_t IFLAG_ON_INACTIVE_LIST = 0x80000;
constexpr uint32_t IFLAG_DEFERRED_DESTROY_EVENT = 0x400000;
constexpr uint32_t IFLAG_NOT_DRAWN_BY_LAYER = 0x800000;
constexpr uint32_t IFLAG_UI_LAYER = 0x2000000;
// Marked for removal, deactivated or waiting for a deferred destroy: skipped by every pass.
constexpr uint32_t IFLAG_NOT_LIVE = uint32_t(IFLAG_MARKED) | IFLAG_DEACTIVATED | IFLAG_DESTROY_PENDING;

class CInstance : public CInstanceBase {
 public:
  CInstance(int32_t id, int32_t objectIndex, bool addToObjectLists, float x, float y);
  ~CInstance() override;

  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;
  // Detaches the instance from the frame's lists, the collision index and its object.
  void ReleaseExtraRefs() override;

  void SetObjectIndex(int32_t objectIndex, bool addToObjectLists);
  // instance_change: the object lists follow at the next flush.
  void ChangeObject(int32_t objectIndex);
  void RelinkObjectLists();
  void Activate();
  void Deactivate();
  void SetDeactivated(bool deactivated);
  void Unlink();
  void CopyFrom(const CInstance* source, bool addToObjectLists);
  void SetSpriteIndex(int32_t sprite);
  void SetMaskIndex(int32_t sprite);

  // ---- Geometry and motion (Motion.cpp) ----
  // Every setter marks the box out of date (0x8) and queues the instance for the collision
  // index; a value equal to the current one changes nothing (SetDirection excepted).
  void ComputeBoundingBox(bool updateIndex);
  float GetImageIndex();
  float GetImageNumber();
  void SetImageXScale(float value);
  void SetImageYScale(float value);
  void SetImageAngle(float value);
  void SetDirection(float degrees);
  void SetSpeed(float speed);
  void SetHSpeed(float value);
  void SetVSpeed(float value);
  void AddMotion(float degrees, float speed);
  void ApplyFrictionAndGravity();
  int32_t GetAlarm(int32_t index) const;  // -1 outside 0..11
  void SetAlarm(int32_t index, int32_t value);
  void SetPosition(float x, float y);
  void SetPathPosition(float position);  // clamped to 0..1
  void SetPathPositionPrevious(float position);
  // Puts the instance on a path (a negative index takes it off); `relative` starts the path
  // where the instance stands, otherwise the instance jumps to the path's start.
  void SetPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation);
  // One step along the path; true when an end of the path was reached.
  bool AdaptToPath();
  // The room position that path position 0 maps to.
  float GetPathOriginX() const;
  float GetPathOriginY() const;
  // The skeleton state of a skeleton sprite (made on first use by the skeleton code), or null.
  void* GetSkeletonInstance() { return m_pSkeletonAnimation; }
  // The state of a collision mask with skeleton collision: made, remade or dropped here to match
  // mask_index (the box is then out of date); null for other masks.
  void* GetMaskSkeletonInstance();
  void CreatePhysicsObject(void* room);
  void RefreshPhysicsObject(void* room);
  void SetPathIndex(int32_t index) { PathTimeline()->pathIndex = index; }
  // The instance's record in a saved game (InstanceState.cpp). Reading keeps the placed-on-a-layer
  // bit and the members the record lacks; false when the stream ran out or was malformed.
  void WriteState(IBuffer* buffer);
  bool ReadState(IBuffer* buffer, bool addToObjectLists);

  // ---- Collision tests (CollisionTests.cpp) ----
  // Whether the instance touches a point, a rectangle, the ellipse inside a box, a segment or
  // another instance. `prec` asks for the finest shape the collision sprite has; without it the
  // box (or turned box) decides. Marked, deferred-destroy and self tests answer false.
  bool CollisionPoint(bool prec, float x, float y);
  bool CollisionRectangle(bool prec, float x1, float y1, float x2, float y2);
  bool CollisionEllipse(bool prec, float x1, float y1, float x2, float y2);
  bool CollisionLine(bool prec, float x1, float y1, float x2, float y2);
  // `refresh` recomputes out-of-date boxes first; without it the stored boxes are used.
  bool CollisionInstance(CInstance* other, bool refresh);
  bool CollisionSkeleton(CInstance* other, bool prec);
  void PrepareCollision(bool updateIndex);
  bool UsesSkeletonCollision();
  void* GetCollisionSkeleton();
  float GetCollisionFrame(bool takeCarry);
  OrientedBox GetOrientedBox();
  bool OrientedBoxesOverlap(CInstance* other);
  bool OrientedBoxHitsPoint(float x, float y);
  bool OrientedBoxHitsRect(float x1, float y1, float x2, float y2);
  bool OrientedBoxHitsEllipse(float x1, float y1, float x2, float y2);
  bool OrientedBoxHitsLine(float x1, float y1, float x2, float y2);

  int64_t m_CreateCounter;  // the event-pass counter when it was made
  CObjectType* m_pObject = nullptr;
  void* m_pSkeletonAnimation = nullptr;
  void* m_pMaskSkeletonAnimation = nullptr;
  float m_SequenceHead = 0, m_SequenceHeadPrevious = 0, m_SequenceSpeedFactor = 1;
  int64_t m_DeferredDestroyFrame = -1;
  CCode* m_pCreationCode = nullptr;
  CCode* m_pPreCreationCode = nullptr;
  CObjectType* m_pObjectBeforeChange = nullptr;
  // The object-list nodes holding this instance, each with its list, in the order they were
  // added: leaving a list is one unlink, not a walk of the list.
  std::vector<std::pair<InstanceList*, InstanceNode*>> m_ListNodes;
  CObjectBase* m_pOwner = nullptr;  // what made it (a sequence), kept alive with it
  uint16_t m_MouseOverState = 2;
  CInstance* m_pNext = nullptr;  // the room's active or inactive list
  CInstance* m_pPrev = nullptr;
  float m_FrameCountSeen = -1;
  int32_t m_CollisionPassStamp = -1;
  // Its places on the collision index's dirty and collision-event lists.
  CollisionListNode m_CollisionDirtyNode{this};
  CollisionListNode m_CollisionEventNode{this};
  bool m_Detached = false;  // released: the destructor has nothing left to unlink
};

// Walks over many instances are bound by fetching each one from memory: asking for the next
// one's lines that the frame's passes read (flags, motion, sprite and image, object and pass
// stamp, room link) while this one is worked on overlaps the fetches. A null is ignored.
inline void Instance_Prefetch(const CInstance* i) {
  if (!i) return;
  __builtin_prefetch(&i->m_InstanceFlags);
  __builtin_prefetch(&i->m_X);
  __builtin_prefetch(&i->m_SpriteIndex);
  __builtin_prefetch(&i->m_ImageIndex);
  __builtin_prefetch(&i->m_CreateCounter);
  __builtin_prefetch(&i->m_pNext);
}

inline CInstance* AsInstance(CObjectBase* o) {
  return o && o->m_Kind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

// ---- Global state ----
extern int64_t g_EventPassCounter;
// Takes a pass: the counter's value, incremented. Instances stamped later are skipped.
inline int64_t Instance_NewPass() { return g_EventPassCounter++; }

// The changed-object list: each instance once, flag 0x40000 while listed.
struct InstanceArray {
  CInstance** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  void Add(CInstance* instance);  // once
  bool Remove(CInstance* instance);
};
extern InstanceArray g_ObjectChangeList;
extern std::unordered_set<CInstance*> g_ActivationChanges;
extern uint8_t g_ActiveListsChanged, g_InactiveListsChanged;

// ---- The instance-id table ----
void Instance_AddToTable(CInstance* instance);
void Instance_RemoveFromTable(CInstance* instance);
CInstance* Instance_Find(int32_t id);
int32_t Instance_TableCount();
void Instance_FreeAll();

// Installs the instance services of the interpreter and the variable layer.
void Instance_InstallServices();
