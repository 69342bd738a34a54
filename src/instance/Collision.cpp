#include "instance/Collision.h"

#include <algorithm>
#include <cstdlib>

#include "assets/Sprite.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "runner/Option_Main.h"
#include "runner/Services.h"
#include "vm/VM_Exec.h"
#include "vm/Variable_Services.h"

int32_t g_CollisionPartialRebuilds = 0;
bool g_CollisionBulkRemoval = false;
uint32_t g_CollisionExcludedFlags = 0x108003;
int32_t g_CollisionPass = 0;

namespace {

constexpr uint32_t kGone = uint32_t(IFLAG_MARKED) | IFLAG_DEACTIVATED | IFLAG_DESTROY_PENDING;
constexpr int32_t EVENT_COLLISION = 4;

RTree* g_Trees[3] = {};
CollisionList g_DirtyList;
CollisionList g_EventList;

// The pairs one pass found: {searching instance, found instance}.
struct CollisionPair {
  CInstance* searching;
  CInstance* found;
};
struct PairArray {
  CollisionPair* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  void Add(CInstance* s, CInstance* f) {
    if (count == capacity) {
      const int32_t grown = 2 * std::max(capacity, 32);
      items = static_cast<CollisionPair*>(realloc(items, size_t(grown) * sizeof(CollisionPair)));
      if (!items) abort();
      capacity = grown;
    }
    items[count++] = {s, f};
  }
};
PairArray g_Pairs;

struct ProfileScope {
  ProfileScope(int32_t kind, int32_t id) : m_On(Profiler_IsProfiling()) {
    if (m_On) Profiler_Marker(kind, id);
  }
  ~ProfileScope() {
    if (m_On) Profiler_MarkerEnd();
  }
  bool m_On;
};

RTreeRect Normalised(float left, float top, float right, float bottom) {
  return {std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
}
RTreeRect BoxOf(const CInstance* i) { return Normalised(i->m_BBoxLeft, i->m_BBoxTop, i->m_BBoxRight, i->m_BBoxBottom); }

bool TakesPartInCollisions(const CInstance* i) {
  const CObjectType* o = i->m_pObject;
  return o && ((o->m_Flags & (OBJECT_COLLISION_EVENTS | OBJECT_QUERIED)) || (i->m_InstanceFlags & IFLAG_SOLID));
}

// Takes the instance's entry out of the trees: with its box in its own space first, then with
// the cover of each tree (its box or space may have changed since it was entered). An entry is
// never left behind, so a tree never holds a destroyed instance.
void RemoveEntry(CInstance* i, const RTreeRect& box) {
  const int32_t own = i->CollisionSpace();
  RTree* t = Collision_GetTree(own);
  if (!t->RemoveRect(box, i)) return;
  if (!t->RemoveRect(t->Cover(), i)) return;
  for (int32_t space = 0; space < 3; ++space) {
    if (space == own || !g_Trees[space]) continue;
    if (!g_Trees[space]->RemoveRect(g_Trees[space]->Cover(), i)) return;
  }
}

void QueueDirty(CInstance* i) {
  if (!TakesPartInCollisions(i)) return;
  g_DirtyList.PushFront(&i->m_CollisionDirtyNode);
  if (i->m_pObject->m_Flags & OBJECT_COLLISION_EVENTS) g_EventList.PushFront(&i->m_CollisionEventNode);
}

void MakeTrees() {
  for (RTree*& t : g_Trees) {
    delete t;
    t = new RTree();
  }
}

// ---- The pass ----

bool PairCallback(CInstance* found, void* context) {
  CInstance* searching = static_cast<CInstance*>(context);
  if (found == searching || found->m_CollisionPassStamp == g_CollisionPass) return true;
  CObjectType* so = searching->m_pObject;
  CObjectType* fo = found->m_pObject;
  if (!so || !fo) return true;
  if (!so->GetEvent(EVENT_COLLISION, found->m_ObjectIndex) && !fo->GetEvent(EVENT_COLLISION, searching->m_ObjectIndex))
    return true;
  g_Pairs.Add(searching, found);
  return true;
}

void StepBack(CInstance* i) {
  i->SetPosition(i->m_XPrevious, i->m_YPrevious);
  if (PathTimelineState* p = i->m_pPathTimeline) p->pathPosition = p->pathPositionPrevious;
}

bool EitherSolid(const CInstance* a, const CInstance* b) {
  return ((a->m_InstanceFlags | b->m_InstanceFlags) & IFLAG_SOLID) != 0;
}

// The collision of a pair that overlaps: a solid pair steps back, both events run, and in the
// compatibility mode a solid pair takes its next step and steps back again if still touching.
void CollidePair(CInstance* s, CInstance* f) {
  // A solid pair meets at the positions they had before this step's motion.
  if (EitherSolid(s, f)) {
    StepBack(s);
    StepBack(f);
  }
  PerformEventInstance(s, f, EVENT_COLLISION, f->m_ObjectIndex);
  PerformEventInstance(f, s, EVENT_COLLISION, s->m_ObjectIndex);
  if (g_Options.collisionCompatibility && EitherSolid(s, f)) {
    s->AdaptToPath();
    f->AdaptToPath();
    s->SetPosition(s->m_X + s->m_HSpeed, s->m_Y + s->m_VSpeed);
    f->SetPosition(f->m_X + f->m_HSpeed, f->m_Y + f->m_VSpeed);
    if (s->CollisionInstance(f, true)) {
      StepBack(s);
      StepBack(f);
    }
  }
}

void HandlePair(CInstance* s, CInstance* f) {
  if (!s->CollisionInstance(f, false)) return;
  if ((s->m_InstanceFlags | f->m_InstanceFlags) & IFLAG_DEACTIVATED) return;
  // The found instance searches next frame, so overlapping instances keep colliding even when
  // neither moves.
  if (f->m_pObject && (f->m_pObject->m_Flags & OBJECT_COLLISION_EVENTS)) g_EventList.PushFront(&f->m_CollisionEventNode);
  CollidePair(s, f);
}

// While managed play keeps managed instances out of the trees, the pairs of objects with a
// collision event between them where one is managed are tried instance by instance: every live
// instance of the lower object's own list against every one of the higher object's (each pair of
// one object's instances once). Events take no instance out of a list before the next flush, and
// what they make is newer than the pass and is not tried.
void CollideManagedPairs() {
  const int64_t pass = Instance_NewPass();
  auto tried = [pass](const CInstance* i) { return !(i->m_InstanceFlags & kGone) && i->m_CreateCounter <= pass; };
  for (const uint64_t key : g_CollisionPairs) {
    CObjectType* a = Object_Get(int32_t(uint32_t(key)));
    CObjectType* b = Object_Get(int32_t(uint32_t(key >> 32)));
    if (!a || !b || !((a->m_Flags | b->m_Flags) & OBJECT_MANAGED)) continue;
    for (InstanceNode* na = a->m_Instances.head; na; na = na->next) {
      // Instances of one object meet once a pass, as they do through the trees.
      for (InstanceNode* nb = a == b ? na->next : b->m_Instances.head; nb; nb = nb->next) {
        CInstance* i = na->instance;
        CInstance* j = nb->instance;
        if (tried(i) && tried(j) && i->CollisionInstance(j, true)) CollidePair(i, j);
      }
    }
  }
}

bool HasFrameMasks(const CInstance* i) {
  const CSprite* s = Sprite_Get(i->m_MaskIndex >= 0 ? i->m_MaskIndex : i->m_SpriteIndex);
  return s && s->num_subimages >= 2;
}

}  // namespace

// ---- Trees and spaces ----

RTree* Collision_GetTree(int32_t space) {
  space = std::clamp(space, 0, 2);
  if (!g_Trees[space]) g_Trees[space] = new RTree();
  return g_Trees[space];
}

int32_t Collision_GetInstanceSpace(CInstance* instance) {
  if (!instance || instance->m_Kind != OBJECT_KIND_INSTANCE) {
    CInstance* current = AsInstance(g_pCurrentSelf);
    return current ? current->CollisionSpace() : 0;
  }
  return instance->CollisionSpace();
}

bool Collision_InstanceInSpace(const CInstance* instance, int32_t space) {
  return space == 3 || instance->CollisionSpace() == space;
}

bool Collision_AllInstancesIndexed() { return g_KeepAllInCollisionTree != 0; }
void Collision_SetAllInstancesIndexed(bool on) { g_KeepAllInCollisionTree = on ? 1 : 0; }

// ---- Entering, moving and leaving ----

void Collision_AddInstance(CInstance* instance) {
  instance->ComputeBoundingBox(true);
  if (instance->m_pObject && (instance->m_pObject->m_Flags & OBJECT_COLLISION_EVENTS))
    g_EventList.PushFront(&instance->m_CollisionEventNode);
}

void Collision_MarkDirty(CInstance* instance) {
  instance->m_InstanceFlags |= IFLAG_BBOX_DIRTY;
  g_InstanceServices.collisionMarkDirty(instance);
}

void Collision_UpdateInstance(CInstance* i, const SpriteBox& previous) {
  const uint32_t flags = i->m_InstanceFlags;
  if (!(flags & IFLAG_IN_COLLISION_TREE) && (flags & 0x100003)) return;
  const CObjectType* o = i->m_pObject;
  if (!o || g_CollisionBulkRemoval) return;
  RTree* t = Collision_GetTree(i->CollisionSpace());
  if (t->m_Searching) return;
  if (!(o->m_Flags & OBJECT_COLLISION_INDEXED)) return;
  if (!(o->m_Flags & (OBJECT_COLLISION_EVENTS | OBJECT_QUERIED)) && !(flags & IFLAG_SOLID) &&
      !Collision_AllInstancesIndexed())
    return;
  // While managed play keeps managed instances out of the trees.
  if ((flags & IFLAG_MANAGED) && (g_CollisionExcludedFlags & IFLAG_MANAGED)) return;
  if (flags & IFLAG_IN_COLLISION_TREE) RemoveEntry(i, Normalised(previous.left, previous.top, previous.right, previous.bottom));
  t->InsertRect({BoxOf(i), nullptr, i}, 0);
  i->m_InstanceFlags |= IFLAG_IN_COLLISION_TREE;
}

void Collision_RemoveInstance(CInstance* i) {
  if ((i->m_InstanceFlags & IFLAG_IN_COLLISION_TREE) && !g_CollisionBulkRemoval) RemoveEntry(i, BoxOf(i));
  i->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
  i->m_CollisionDirtyNode.Unlink();
  i->m_CollisionEventNode.Unlink();
}

void Collision_UpdateDirty() {
  while (!g_DirtyList.Empty()) {
    CollisionListNode* node = g_DirtyList.First();
    node->Unlink();
    CInstance* i = node->instance;
    if (!(i->m_InstanceFlags & 0x100003)) i->ComputeBoundingBox(true);
  }
}

// ---- Whole-index changes ----

void Collision_BeginBulkRemoval() {
  Collision_FreeTrees();
  g_CollisionBulkRemoval = true;
}

void Collision_FreeTrees() {
  for (RTree*& t : g_Trees) {
    delete t;
    t = nullptr;
  }
}

void Collision_RebuildTrees(bool clearQueryMarks) {
  if (g_CollisionBulkRemoval) ++g_CollisionPartialRebuilds;
  g_CollisionBulkRemoval = false;
  MakeTrees();
  if (!Run_Room) return;
  if (clearQueryMarks) {
    Object_ForEach([](CObjectType* o) { o->m_Flags &= ~OBJECT_QUERIED; });
    Collision_SetAllInstancesIndexed(false);
  }
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
    i->m_InstanceFlags = (i->m_InstanceFlags & ~uint32_t(IFLAG_IN_COLLISION_TREE)) | IFLAG_BBOX_DIRTY;
    Collision_MarkDirty(i);
    if (!(i->m_InstanceFlags & g_CollisionExcludedFlags) && i->m_pObject &&
        (i->m_pObject->m_Flags & OBJECT_COLLISION_INDEXED))
      i->ComputeBoundingBox(true);
  }
  for (CInstance* i = Run_Room->m_pInactiveFirst; i; i = i->m_pNext)
    i->m_InstanceFlags &= ~uint32_t(IFLAG_IN_COLLISION_TREE);
}

void Collision_ResetTrees() {
  g_CollisionBulkRemoval = false;
  MakeTrees();
  g_DirtyList.Clear();
  g_EventList.Clear();
}

void Collision_ClearPendingRebuild() {}

void Collision_InstallServices() {
  g_InstanceServices.collisionMarkDirty = [](CInstanceBase* i) { QueueDirty(static_cast<CInstance*>(i)); };
  g_InstanceServices.collisionRemove = [](CInstanceBase* i) { Collision_RemoveInstance(static_cast<CInstance*>(i)); };
}

// ---- The pass ----

void Collision_ProcessEvents() {
  ProfileScope profile(6, 0);
  g_Pairs.count = 0;
  Collision_UpdateDirty();
  CollisionList again;  // instances whose masks change per frame search again next frame
  // In managed play every pair with a managed instance is met instance by instance below: a
  // managed instance searching the trees too would meet its partners twice.
  const bool managedPlay = (g_CollisionExcludedFlags & IFLAG_MANAGED) != 0;
  const uint32_t skipped = 0x100003 | (managedPlay ? uint32_t(IFLAG_MANAGED) : 0u);
  while (!g_EventList.Empty()) {
    CollisionListNode* node = g_EventList.First();
    CInstance* i = node->instance;
    if (i->m_InstanceFlags & skipped) {
      node->Unlink();
      continue;
    }
    RTree* t = Collision_GetTree(i->CollisionSpace());
    t->m_Searching = true;
    int32_t hits = 0;
    t->Search(t->m_pRoot, BoxOf(i), &hits, PairCallback, i);
    t->m_Searching = false;
    node->Unlink();
    if ((i->m_InstanceFlags & IFLAG_PRECISE) && HasFrameMasks(i)) again.PushFront(node);
    i->m_CollisionPassStamp = g_CollisionPass;
  }
  ++g_CollisionPass;
  while (!again.Empty()) g_EventList.PushFront(again.First());
  for (int32_t k = 0; k < g_Pairs.count; ++k) HandlePair(g_Pairs.items[k].searching, g_Pairs.items[k].found);
  if (managedPlay) CollideManagedPairs();
}
