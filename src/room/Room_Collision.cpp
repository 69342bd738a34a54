/*
 * Answers which instances a shape, or the caller moved to another place, would touch, and drives
 * the step-by-step contact motions from those answers. Collision_PrepareTarget chooses the route
 * for rectangle, line and most place queries: nothing to find, a tree search, or a walk of the
 * target's instances. The tree route packs the query into a Search that SearchCallback filters and
 * tests, while the walk route hands WalkTarget a lambda making the equivalent tests. Place queries
 * move the caller, test and move it back, so their order of save, move, query and restore matters.
 * The routes share the collision trees, the per-object queried flags and the exclusion mask. The
 * motions at the end see all of this through FreeAt.
 */
#include "room/Room_Collision.h"

#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "foundation/ds/DsList.h"
#include "foundation/system/ErrorHook.h"
#include "instance/CollisionShapes.h"
#include "instance/Instance.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "runner/Run_Frame.h"

namespace {

constexpr uint32_t kGone = 0x100003;  // marked, deactivated, deferred destroy
constexpr int32_t kAll = -3;
constexpr int32_t kFirstInstanceId = 100000;
constexpr float kPi = 3.1415927f;

bool Gone(const CInstance* i) { return (i->m_InstanceFlags & kGone) != 0; }
bool IsObjectIndex(int32_t target) { return target >= 0 && target < kFirstInstanceId; }

// Raises the error and still hands back null, so each caller tests the result again and leaves
// with its own neutral answer (null, true or no motion).
CInstance* RequireInstance(CInstance* self) {
  CInstance* i = AsInstance(self);
  if (!i) Foundation_RaiseError("current self is not an instance");
  return i;
}

// Needed in tree searches because a tree holds instances of many objects, whatever the target. A
// target such as -1 is neither -3, an object index nor an id, so it falls to the last line and
// matches nothing.
bool Matches(const CInstance* i, int32_t target) {
  if (target == kAll) return true;
  if (IsObjectIndex(target))
    return i->m_ObjectIndex == target || (i->m_pObject && i->m_pObject->IsDescendantOf(target));
  return target >= kFirstInstanceId && i->m_ID == target;
}

void AddToList(DsList* list, CInstance* i) {
  RValue v{};
  v.ptr = i;
  v.kind = VALUE_PTR;
  list->Add(&v);
}

// Visits the target's instances in list order (the next link read first); `visit` answers false
// to stop. A with-children list ends at a node without an instance.
template <class Visit>
void WalkTarget(int32_t target, Visit&& visit) {
  if (!Run_Room) return;
  if (target == kAll) {
    for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
      CInstance* next = i->m_pNext;
      if (!visit(i)) return;
      i = next;
    }
  } else if (IsObjectIndex(target)) {
    CObjectType* o = Object_Get(target);
    if (!o) return;
    for (InstanceNode* n = o->m_InstancesWithChildren.head; n && n->instance;) {
      InstanceNode* next = n->next;
      if (!visit(n->instance)) return;
      n = next;
    }
  } else if (target >= kFirstInstanceId) {
    if (CInstance* i = Instance_Find(target)) visit(i);
  }
}

// Enters an instance a query needs into its tree (unless excluded, which also covers one that is
// already there).
void EnterInstance(CInstance* i) {
  // The order matters: a stale box is recomputed before it is read for the rectangle, and the tree
  // flag is tested before the insert so that an instance is not entered twice.
  if (i->m_InstanceFlags & g_CollisionExcludedFlags) return;
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) i->ComputeBoundingBox(true);
  if (i->m_InstanceFlags & IFLAG_IN_COLLISION_TREE) return;
  const RTreeRect box = {std::min(i->m_BBoxLeft, i->m_BBoxRight), std::min(i->m_BBoxTop, i->m_BBoxBottom),
                         std::max(i->m_BBoxLeft, i->m_BBoxRight), std::max(i->m_BBoxTop, i->m_BBoxBottom)};
  // The stored edges may lie either way round, so the box is built from their minimum and maximum:
  // left 40 and right 10 enter the tree as 10 to 40. The flag set afterwards is what stops a
  // second insert.
  Collision_GetTree(i->CollisionSpace())->InsertRect({box, nullptr, i}, 0);
  i->m_InstanceFlags |= IFLAG_IN_COLLISION_TREE;
}

// The level of the root stands for the height of the tree; Collision_PrepareTarget weighs it
// against the number of instances to walk.
int32_t RootLevel(int32_t space) { return Collision_GetTree(space)->m_pRoot->level; }

// ---- Tree searches ----

enum class Shape { Rectangle, Line, Place, PlaceEmpty, PlaceFree };

// One query's terms and its answer, passed through the tree as the callback's context. It is
// filled by position in braces, so reordering the fields silently changes each query. The
// coordinates serve Rectangle and Line; the place shapes leave them 0 and test against `self`,
// which must then not be null. `result` stays null when matches go to a list.
struct Search {
  Shape shape;
  CInstance* self;
  int32_t target;
  bool precise;
  bool notme;
  DsList* list;
  float x1, y1, x2, y2;
  CInstance* result = nullptr;
};

// Returns true to go on searching and false to stop at the first match. The cheap rejections
// (kind, gone, wrong target) come before the shape tests.
bool SearchCallback(CInstance* i, void* context) {
  Search& s = *static_cast<Search*>(context);
  if (!i || i->m_Kind != OBJECT_KIND_INSTANCE || Gone(i) || !Matches(i, s.target)) return true;
  bool hit;
  switch (s.shape) {
    case Shape::Rectangle:
    case Shape::Line:
      if (s.notme && i == s.self) return true;
      hit = s.shape == Shape::Rectangle ? i->CollisionRectangle(s.precise, s.x1, s.y1, s.x2, s.y2)
                                        : i->CollisionLine(s.precise, s.x1, s.y1, s.x2, s.y2);
      break;
    case Shape::PlaceFree:
      // Only this extra condition sets PlaceFree apart; after it the test is the one shared by the
      // place shapes, which skip the caller whatever `notme` says.
      if (!(i->m_InstanceFlags & IFLAG_SOLID)) return true;
      [[fallthrough]];
    default:
      if (i == s.self || i->m_ID == s.self->m_ID) return true;
      hit = i->CollisionInstance(s.self, false);
      break;
  }
  if (!hit) return true;
  // The emptiness shapes ask a yes or no question, so one hit settles them and is kept in
  // `result`. The others collect each hit when there is a list and go on.
  if (s.list && s.shape != Shape::PlaceEmpty && s.shape != Shape::PlaceFree) {
    AddToList(s.list, i);
    return true;
  }
  s.result = i;
  return false;
}

// Searches the space's tree, kept unchanged for the length of the search.
void SearchTree(int32_t space, Search& s, const RTreeRect* box, const RTreeSegment* segment) {
  // One of `box` and `segment` must be given; the box is read when there is no segment. The old
  // m_Searching value is put back rather than false, so a search nested in another leaves the
  // outer one's mark standing. The answer travels in `s`, and the hit count is not used.
  RTree* t = Collision_GetTree(space);
  const bool before = t->m_Searching;
  t->m_Searching = true;
  int32_t hits = 0;
  if (segment)
    t->SearchLine(t->m_pRoot, *segment, &hits, SearchCallback, &s);
  else
    t->Search(t->m_pRoot, *box, &hits, SearchCallback, &s);
  t->m_Searching = before;
}

RTreeRect CallerBox(const CInstance* i) {
  return {std::min(i->m_BBoxLeft, i->m_BBoxRight), std::min(i->m_BBoxTop, i->m_BBoxBottom),
          std::max(i->m_BBoxLeft, i->m_BBoxRight), std::max(i->m_BBoxTop, i->m_BBoxBottom)};
}

// Runs a tree search with the caller moved to (x, y), then puts the caller back exactly: its
// position and the box it had there.
void SearchFromPlace(CInstance* self, Search& s, float x, float y) {
  // Runs before anything is saved, so whatever it changes on the caller belongs to the state that
  // is put back. The box is then refreshed for the old position, or the snapshot would hold stale
  // edges.
  Collision_UpdateDirty();
  if (self->m_InstanceFlags & IFLAG_BBOX_DIRTY) self->ComputeBoundingBox(true);
  const float sx = self->m_X, sy = self->m_Y;
  const float box[4] = {self->m_BBoxLeft, self->m_BBoxTop, self->m_BBoxRight, self->m_BBoxBottom};
  const uint32_t dirty = self->m_InstanceFlags & IFLAG_BBOX_DIRTY;
  const bool dirtyQueued = self->m_CollisionDirtyNode.Linked(), eventQueued = self->m_CollisionEventNode.Linked();
  self->SetPosition(x, y);
  // The move may have marked the box dirty, and the query rectangle must describe the caller at
  // the trial place.
  if (self->m_InstanceFlags & IFLAG_BBOX_DIRTY) self->ComputeBoundingBox(false);
  const RTreeRect query = CallerBox(self);
  SearchTree(self->CollisionSpace(), s, &query, nullptr);
  self->SetPosition(sx, sy);
  // Moving back can mark the box dirty again. Writing the saved edges and restoring that single
  // flag bit gives the exact old box without recomputing it, and leaves the other flags as they
  // are now.
  self->m_BBoxLeft = box[0], self->m_BBoxTop = box[1], self->m_BBoxRight = box[2], self->m_BBoxBottom = box[3];
  self->m_InstanceFlags = (self->m_InstanceFlags & ~uint32_t(IFLAG_BBOX_DIRTY)) | dirty;
  // Nothing changed in the end: the trial move need not re-enter the caller or make it search.
  if (!dirtyQueued) self->m_CollisionDirtyNode.Unlink();
  // A caller that was queued before the test stays queued for its earlier change; only an entry
  // made by the trial move is taken out.
  if (!eventQueued) self->m_CollisionEventNode.Unlink();
}

// A walk with the caller moved to (x, y); `visit` answers false to stop. The caller goes back.
template <class Visit>
void WalkFromPlace(CInstance* self, int32_t target, float x, float y, Visit&& visit) {
  // A `visit` that stops early ends WalkTarget, not this function, so the position is restored on
  // that path too. The visitor must do its testing during the walk, while the caller stands at (x,
  // y).
  const float sx = self->m_X, sy = self->m_Y;
  self->SetPosition(x, y);
  WalkTarget(target, visit);
  self->SetPosition(sx, sy);
}

// Whether the caller at (x, y) is free: of every instance with `all`, else of solid ones.
bool FreeAt(CInstance* self, bool all, float x, float y) {
  return all ? Collision_PlaceEmpty(self, kAll, x, y) : Collision_PlaceFree(self, x, y);
}

// The move limit: the maximum rounded (ties to even), 1000 when it is not above 0.
int64_t StepLimit(float maximum) {
  // Written as a negation so that a NaN maximum also gives 1000. Rounding can still give no steps
  // at all: 0.4 becomes 0, 2.5 becomes 2 and 3.5 becomes 4.
  if (!(maximum > 0)) return 1000;
  // Converting a float beyond the range of int64_t is undefined, so huge and infinite maximums are
  // capped before the cast.
  if (maximum >= 9.2e18f) return INT64_MAX;
  return int64_t(std::nearbyint(maximum));
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

}  // namespace

// ---- Targets ----

int32_t Collision_PrepareTarget(int32_t target) {
  // Stays null for -3, for ids, for other negative numbers and for an index without an object; the
  // tests below rely on that.
  CObjectType* o = IsObjectIndex(target) ? Object_Get(target) : nullptr;
  // Managed instances are kept out of the trees during rollback play, so a tree search would miss
  // them and they are walked instead.
  if (o && Run_IsRollbackActive() && (target >= kFirstInstanceId || (o->m_Flags & OBJECT_MANAGED))) return 2;
  // An id names at most one instance, which WalkTarget looks up directly.
  if (target >= kFirstInstanceId) return 2;
  if (target == kAll) {
    // The first query for -3 enters the instances of objects not yet indexed; the flag makes later
    // ones go straight to the tree.
    if (Collision_AllInstancesIndexed()) return 1;
    Collision_SetAllInstancesIndexed(true);
    Object_ForEach([](CObjectType* obj) {
      if (obj->m_Flags & (OBJECT_QUERIED | OBJECT_COLLISION_EVENTS)) return;
      obj->m_Flags |= OBJECT_QUERIED;
      // Uses each object's own list, not the one with children: Object_ForEach visits the
      // descendants themselves, so the wider list would cover their instances again.
      for (InstanceNode* n = obj->m_Instances.head; n && n->instance; n = n->next) {
        CInstance* i = n->instance;
        // A mask index of 0 or more takes the place of the sprite: mask 0 with sprite 7 looks up
        // sprite 0, mask -1 with sprite 7 looks up sprite 7. An instance with no such sprite is
        // not entered.
        if (!Sprite_Get(i->m_MaskIndex >= 0 ? i->m_MaskIndex : i->m_SpriteIndex)) continue;
        EnterInstance(i);
      }
    });
    return 1;
  }
  // Also catches numbers that match nothing, such as -1, since `o` is null for them.
  if (!o || o->m_InstancesWithChildren.count == 0) return -1;
  // Few instances: walking them beats descending the tree.
  if (o->m_InstancesWithChildren.count < RootLevel(0) || o->m_InstancesWithChildren.count < RootLevel(1)) return 2;
  if ((o->m_Flags & (OBJECT_QUERIED | OBJECT_COLLISION_EVENTS)) || Collision_AllInstancesIndexed()) return 1;
  // Marked before the instances are entered, so the next query for this object takes the return
  // above. The list with children is used because a target includes its descendants.
  o->MarkQueried();
  for (InstanceNode* n = o->m_InstancesWithChildren.head; n && n->instance; n = n->next) EnterInstance(n->instance);
  return 1;
}

// ---- Shape queries ----

CInstance* Collision_Point(CInstance* self, int32_t target, bool precise, bool notme, DsList* list, float x, float y) {
  if (!Run_Room) return nullptr;
  // Asking for the caller by its own id while leaving the caller out can have no match.
  if (notme && self && target == self->m_ID) return nullptr;
  CInstance* found = nullptr;
  WalkTarget(target, [&](CInstance* i) {
    if (Gone(i) || (notme && i == self) || !i->CollisionPoint(precise, x, y)) return true;
    // Returning true keeps the walk going, so with a list each match is added and `found` stays
    // null.
    if (list) return AddToList(list, i), true;
    found = i;
    return false;
  });
  return found;
}

CInstance* Collision_Ellipse(CInstance* self, int32_t target, bool precise, bool notme, DsList* list, float x1,
                             float y1, float x2, float y2) {
  if (!Run_Room) return nullptr;
  if (notme && self && target == self->m_ID) return nullptr;
  CInstance* found = nullptr;
  WalkTarget(target, [&](CInstance* i) {
    if (Gone(i) || (notme && i == self) || !i->CollisionEllipse(precise, x1, y1, x2, y2)) return true;
    if (list) return AddToList(list, i), true;
    found = i;
    return false;
  });
  return found;
}

namespace {

// Both routes must give the same kind of answer. A tree belongs to one space already, whereas the
// walk meets instances of each space and has to filter them with Collision_InstanceInSpace.
CInstance* ShapeQuery(Shape shape, CInstance* self, int32_t space, int32_t target, bool precise, bool notme,
                      DsList* list, float x1, float y1, float x2, float y2) {
  if (!Run_Room) return nullptr;
  const int32_t how = Collision_PrepareTarget(target);
  if (how < 0) return nullptr;
  if (how == 1) {
    if (notme && self && target == self->m_ID) return nullptr;
    // The tree is read next, so pending collision changes are brought in first; the walk reads the
    // instances themselves.
    Collision_UpdateDirty();
    Search s{shape, self, target, precise, notme, list, x1, y1, x2, y2};
    if (shape == Shape::Rectangle) {
      // The tree gets ordered corners, so a rectangle given from x 50 to x 10 is searched as 10 to
      // 50. The exact test in SearchCallback still uses the corners as given.
      const RTreeRect box = {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
      SearchTree(space, s, &box, nullptr);
    } else {
      // From the end with the smaller x.
      const RTreeSegment segment =
          x1 <= x2 ? RTreeSegment{x1, y1, x2 - x1, y2 - y1} : RTreeSegment{x2, y2, x1 - x2, y1 - y2};
      // The segment is a start and a difference: a line from (50, 20) to (10, 60) is searched from
      // (10, 60) with (40, -40).
      SearchTree(space, s, nullptr, &segment);
    }
    return s.result;
  }
  CInstance* found = nullptr;
  WalkTarget(target, [&](CInstance* i) {
    if (Gone(i) || (notme && i == self) || !Collision_InstanceInSpace(i, space)) return true;
    const bool hit = shape == Shape::Rectangle ? i->CollisionRectangle(precise, x1, y1, x2, y2)
                                               : i->CollisionLine(precise, x1, y1, x2, y2);
    if (!hit) return true;
    if (list) return AddToList(list, i), true;
    found = i;
    return false;
  });
  return found;
}

}  // namespace

CInstance* Collision_Rectangle(CInstance* self, int32_t space, int32_t target, bool precise, bool notme, DsList* list,
                               float x1, float y1, float x2, float y2) {
  return ShapeQuery(Shape::Rectangle, self, space, target, precise, notme, list, x1, y1, x2, y2);
}

CInstance* Collision_Line(CInstance* self, int32_t space, int32_t target, bool precise, bool notme, DsList* list,
                          float x1, float y1, float x2, float y2) {
  return ShapeQuery(Shape::Line, self, space, target, precise, notme, list, x1, y1, x2, y2);
}

CInstance* Collision_InstancePosition(int32_t space, int32_t target, DsList* list, float x, float y) {
  if (!Run_Room) return nullptr;
  CInstance* found = nullptr;
  WalkTarget(target, [&](CInstance* i) {
    if (Gone(i) || !Collision_InstanceInSpace(i, space) || !i->CollisionPoint(true, x, y)) return true;
    if (list) return AddToList(list, i), true;
    found = i;
    return false;
  });
  return found;
}

// With no list the walk ends at the first instance hit, which is enough for a yes or no.
bool Collision_PositionOccupied(int32_t space, int32_t target, float x, float y) {
  return Collision_InstancePosition(space, target, nullptr, x, y) != nullptr;
}

// ---- Place queries ----

CInstance* Collision_InstancePlace(CInstance* self, int32_t target, DsList* list, float x, float y) {
  CInstance* caller = RequireInstance(self);
  if (!caller || !Run_Room) return nullptr;
  const int32_t how = Collision_PrepareTarget(target);
  if (how < 0) return nullptr;
  if (how == 1) {
    // The four zeros are unused by this shape: the place to test is given to SearchFromPlace,
    // which moves the caller there.
    Search s{Shape::Place, caller, target, true, true, list, 0, 0, 0, 0};
    SearchFromPlace(caller, s, x, y);
    return s.result;
  }
  const int32_t space = caller->CollisionSpace();
  CInstance* found = nullptr;
  WalkFromPlace(caller, target, x, y, [&](CInstance* i) {
    if (Gone(i) || !Collision_InstanceInSpace(i, space) || !i->CollisionInstance(caller, true)) return true;
    if (list) return AddToList(list, i), true;
    found = i;
    return false;
  });
  return list ? nullptr : found;
}

bool Collision_PlaceMeeting(CInstance* self, int32_t target, float x, float y) {
  return Collision_InstancePlace(self, target, nullptr, x, y) != nullptr;
}

bool Collision_PlaceEmpty(CInstance* self, int32_t target, float x, float y) {
  CInstance* caller = RequireInstance(self);
  // Without a caller or a room nothing can be met, so the place counts as empty.
  if (!caller || !Run_Room) return true;
  // Both other answers take the walk below. For -1 it finds nothing to visit and the result stays
  // true.
  if (Collision_PrepareTarget(target) == 1) {
    Search s{Shape::PlaceEmpty, caller, target, true, true, nullptr, 0, 0, 0, 0};
    SearchFromPlace(caller, s, x, y);
    return s.result == nullptr;
  }
  const int32_t space = caller->CollisionSpace();
  bool empty = true;
  WalkFromPlace(caller, target, x, y, [&](CInstance* i) {
    if (Gone(i) || !Collision_InstanceInSpace(i, space) || !i->CollisionInstance(caller, true)) return true;
    empty = false;
    return false;
  });
  return empty;
}

bool Collision_PlaceFree(CInstance* self, float x, float y) {
  CInstance* caller = RequireInstance(self);
  if (!caller || !Run_Room) return true;
  // The trees leave out managed instances during rollback play, so the instances of the whole room
  // are walked and filtered by their solid flag instead.
  if (Run_IsRollbackActive()) {
    const int32_t space = caller->CollisionSpace();
    bool free = true;
    WalkFromPlace(caller, kAll, x, y, [&](CInstance* i) {
      if (Gone(i) || !(i->m_InstanceFlags & IFLAG_SOLID) || !Collision_InstanceInSpace(i, space) ||
          !i->CollisionInstance(caller, true))
        return true;
      free = false;
      return false;
    });
    return free;
  }
  // Solid instances are always indexed, so the tree holds every candidate.
  Search s{Shape::PlaceFree, caller, kAll, true, true, nullptr, 0, 0, 0, 0};
  SearchFromPlace(caller, s, x, y);
  return s.result == nullptr;
}

// ---- Counting and proximity ----

int32_t Instance_Number(int32_t target) {
  if (!Run_Room) return 0;
  int32_t n = 0;
  if (target == kAll) {
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) n += !Gone(i);
    return n;
  }
  if (target >= kFirstInstanceId) {
    const CInstance* i = Instance_Find(target);
    return i && !Gone(i) ? 1 : 0;
  }
  if (!IsObjectIndex(target)) return 0;
  CObjectType* o = Object_Get(target);
  if (!o) return 0;
  // Instances whose object changed are skipped here because the change list below counts them;
  // without the flag test one could be counted twice. With 5 listed and one of them changed to an
  // unrelated object, this loop gives 4 and the next adds 0.
  for (InstanceNode* node = o->m_InstancesWithChildren.head; node && node->instance; node = node->next)
    n += !(node->instance->m_InstanceFlags & (kGone | IFLAG_OBJECT_CHANGED));
  // Instances changed into (or away from) the object this step are still on their first object's
  // lists until the flush: count them by the object they have now.
  auto isTarget = [target](const CInstance* i) {
    return i->m_pObject && (i->m_pObject->m_Index == target || i->m_pObject->IsDescendantOf(target));
  };
  for (int32_t k = 0; k < g_ObjectChangeList.count; ++k) {
    const CInstance* i = g_ObjectChangeList.items[k];
    n += !Gone(i) && isTarget(i);
  }
  // An entry that is still deactivated is Gone and adds nothing, so what is counted is instances
  // already active again but still flagged as on the inactive list.
  for (const CInstance* i : g_ActivationChanges)
    n += (i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) && !Gone(i) && isTarget(i);
  return n;
}

// ---- Managed play ----

void Collision_SetManagedSpace() {
  // The mask changes before the rebuild so that the rebuilt trees and later EnterInstance calls go
  // by the same rule.
  g_CollisionExcludedFlags |= IFLAG_MANAGED;
  Collision_RebuildTrees(false);
}

void Collision_ClearManagedSpace() {
  g_CollisionExcludedFlags &= ~uint32_t(IFLAG_MANAGED);
  Collision_RebuildTrees(false);
}

// ---- Contact motion ----

void Motion_MoveContact(CInstance* self, bool solidOnly, float direction, float maximum) {
  CInstance* i = RequireInstance(self);
  if (!i) return;
  const bool all = !solidOnly;
  const float a = Radians(direction);
  // The y axis points down the room, so the sine is negated: direction 90 steps by about (0, -1),
  // which is up.
  const float sx = std::cos(a), sy = -std::sin(a);
  const int64_t limit = StepLimit(maximum);
  // A caller that is already blocked where it stands does not move at all.
  if (!FreeAt(i, all, i->m_X, i->m_Y)) return;
  for (int64_t k = 0; k < limit; ++k) {
    // Floats thin out far from 0: at x = 16777216 a step of 1 rounds back to the same number. The
    // test below then ends the loop, which could otherwise run for up to INT64_MAX steps.
    const float nx = i->m_X + sx, ny = i->m_Y + sy;
    // Where a step no longer changes the position (or leaves the finite numbers), no later step
    // can do better.
    if ((nx == i->m_X && ny == i->m_Y) || !std::isfinite(nx) || !std::isfinite(ny)) return;
    // The next place is tested before moving, so the caller stops at the last free one: if the
    // fifth step would be blocked, it ends four steps on.
    if (!FreeAt(i, all, nx, ny)) return;
    i->SetPosition(nx, ny);
  }
}

void Motion_MoveOutside(CInstance* self, bool solidOnly, float direction, float maximum) {
  CInstance* i = RequireInstance(self);
  if (!i) return;
  const bool all = !solidOnly;
  const float a = Radians(direction);
  const float sx = std::cos(a), sy = -std::sin(a);
  const int64_t limit = StepLimit(maximum);
  // The reverse of Motion_MoveContact: it steps while the present place is blocked and stops at
  // the first free one. If the limit runs out first, the caller stays where the last step left it.
  for (int64_t k = 0; k < limit && !FreeAt(i, all, i->m_X, i->m_Y); ++k) {
    const float nx = i->m_X + sx, ny = i->m_Y + sy;
    if ((nx == i->m_X && ny == i->m_Y) || !std::isfinite(nx) || !std::isfinite(ny)) return;
    i->SetPosition(nx, ny);
  }
}

void Motion_MoveBounce(CInstance* self, bool advanced, bool solidOnly) {
  CInstance* i = RequireInstance(self);
  if (!i) return;
  const bool all = !solidOnly;
  bool collided = false;
  // A blocked caller first goes back to its previous position, and the probes below start from
  // there. `collided` remembers this for the advanced case.
  if (!FreeAt(i, all, i->m_X, i->m_Y)) {
    i->SetPosition(i->m_XPrevious, i->m_YPrevious);
    collided = true;
  }
  const float x = i->m_X, y = i->m_Y;
  if (!advanced) {
    const float hs = i->m_HSpeed, vs = i->m_VSpeed;
    // Tests the horizontal move, the vertical move and both together, each from the same (x, y),
    // since FreeAt puts the caller back.
    const bool a = FreeAt(i, all, x + hs, y);
    const bool b = FreeAt(i, all, x, y + vs);
    const bool c = FreeAt(i, all, x + hs, y + vs);
    // Both axes turn when each is blocked, or when each is free alone but the diagonal is not, as
    // at the tip of a corner: speeds (3, 4) become (-3, -4). One blocked axis turns only its own
    // speed.
    if ((!a && !b) || (a && b && !c)) {
      i->SetHSpeed(-hs);
      i->SetVSpeed(-vs);
    } else if (!a && b) {
      i->SetHSpeed(-hs);
    } else if (a && !b) {
      i->SetVSpeed(-vs);
    }
    return;
  }
  // Probe the circle of the instance's speed in 10-degree steps either side of its heading, for
  // the first free direction below and above; the new heading mirrors the heading between them.
  const float speed = i->m_Speed;
  // Rounded to the nearest ten, so a heading of 47 is treated as 50 and the first probes are at 40
  // and 60.
  const float m = std::nearbyint(i->m_Direction / 10.0f) * 10.0f;
  auto probe = [&](float t) {
    const float r = Radians(t);
    return FreeAt(i, all, std::fmaf(speed, std::cos(r), x), std::fmaf(-speed, std::sin(r), y));
  };
  float c = m - 10;
  if (!probe(c)) {
    collided = true;
    // Together with the first probe this sweeps from m - 10 down to m - 350, which is the same
    // angle as m + 10, so each ten-degree direction except m itself is tried. If none is free, `c`
    // is left at m - 350.
    for (int32_t k = 0; k < 34; ++k) {
      c -= 10;
      if (probe(c)) break;
    }
  }
  float o = m + 10;
  if (probe(o)) {
    // Free on both sides and not blocked at the start means there is nothing to bounce off, so the
    // heading is kept.
    if (!collided) return;
  } else {
    for (int32_t k = 0; k < 34; ++k) {
      o += 10;
      if (probe(o)) break;
    }
  }
  // With m = 300 and the first free directions at 180 and 360, this gives 180 + 360 + 180 - 300 =
  // 420, the same angle as 60: a bounce off a floor. If both neighbours are free after a blocked
  // start, 290 + 310 + 180 - 300 = 480, or 120, turns the caller straight back.
  i->SetDirection(c + o + 180 - m);
}
