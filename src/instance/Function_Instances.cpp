// Instance, room and game built-ins: finding, counting, creating, copying, changing, destroying,
// deactivating and activating instances; moving between rooms; ending, restarting, saving and
// loading the game.
#include "instance/Function_Game.h"

#include <cstdint>
#include <vector>

#include "assets/Sprite.h"
#include "builtins/BuiltinResult.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/InstanceBuiltins.h"
#include "room/Room_Collision.h"
#include "instance/InstanceIterator.h"
#include "instance/Motion.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "room/Room_Instances.h"
#include "room/Room_Main.h"
#include "runner/GameSave.h"
#include "runner/Option_Main.h"
#include "runner/Run_Frame.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"

// While this is nonzero, the routines here raise an error when a managed object is to be created,
// changed or destroyed.
int32_t g_ManagedObjectLock = 0;
const char* g_pManagedObjectLockReason = "No error";
// Keeps its last value when game_end is called without an argument.
int32_t g_GameExitCode = 0;

namespace {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

#define KV_ROUTINE(name) void name(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args)

// The id that InstanceResult puts in the handle when there is no instance to return.
constexpr int32_t kNoone = -4;

// IFLAG_NOT_LIVE is a mask of several bits; any one of them makes the instance not live.
bool IsLive(const CInstance* i) { return !(i->m_InstanceFlags & IFLAG_NOT_LIVE); }
// Deactivated and nothing more (not marked, no deferred destroy).
bool IsOnlyDeactivated(const CInstance* i) { return (i->m_InstanceFlags & IFLAG_NOT_LIVE) == IFLAG_DEACTIVATED; }
// Space 3 matches every instance; any other value must equal the instance's own collision space.
bool InSpace(const CInstance* i, int32_t space) { return space == 3 || i->CollisionSpace() == space; }

void InstanceResult(RValue& result, const CInstance* i) { Handle(result, REFID_INSTANCE, i ? i->m_ID : kNoone); }

bool ObjectIsManaged(const CInstance* i) { return i->m_pObject && (i->m_pObject->m_Flags & OBJECT_MANAGED); }

// Walks the live instances of a target.
template <class Visit>
void ForEachLive(int32_t target, CObjectBase* self, CObjectBase* other, Visit&& visit) {
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    // Steps on before the visit, so the iterator has already left this instance when the visitor
    // acts on it.
    it.Next();
    CInstance* i = AsInstance(o);
    // The visitor returns true to go on and false to end the walk. Structs and instances that are
    // not live are passed over without a call.
    if (i && IsLive(i) && !visit(i)) return;
  }
}

// ---- The cached lists ----

struct CachedList {
  // Plain pointers that the list does not own; the room's linked lists are the source they are
  // rebuilt from.
  std::vector<CInstance*> items;
  int32_t space = -1;
  bool built = false;
};
// Shared by all callers. The getters return references to these vectors, so a caller that changes
// instances while walking one must take a copy first.
CachedList g_ActiveList, g_DeactivatedList;

void Reserve(CachedList& list) {
  if (list.items.capacity() < 32) list.items.reserve(32);
}

// ---- Regions ----

struct Region {
  // Chooses which side of the rectangle is acted on: true for instances that touch it, false for
  // those wholly outside.
  bool inside = false;
  float left = 0, top = 0, right = 0, bottom = 0;
};
// Kept at file level because the list getters hand their visitor nothing but the instance.
// SetRegion must therefore run before each region walk.
Region g_Region;

// The script gives a corner and a size, while the tests need edges: 100, 50, 200, 80 gives right
// 300 and bottom 130.
void SetRegion(RValue* args, bool inside) {
  g_Region.left = QZGF(args, 0);
  g_Region.top = QZGF(args, 1);
  g_Region.right = g_Region.left + QZGF(args, 2);
  g_Region.bottom = g_Region.top + QZGF(args, 3);
  g_Region.inside = inside;
}

// The comparisons are strict, so a box that only touches an edge is not outside. The box is
// refreshed first because it may be out of date after a move.
bool BoxOutsideRegion(CInstance* i) {
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(i);
  return i->m_BBoxRight < g_Region.left || i->m_BBoxBottom < g_Region.top || i->m_BBoxLeft > g_Region.right ||
         i->m_BBoxTop > g_Region.bottom;
}

void DeactivateIfInRegion(CInstance* i) {
  if (!IsLive(i)) return;
  // Unequal means the instance is on the chosen side. With inside true, a box that is not outside
  // is deactivated; with inside false, a box that is outside is.
  if (BoxOutsideRegion(i) != g_Region.inside) i->Deactivate();
}

void ActivateIfInRegion(CInstance* i) {
  bool outside;
  if (Sprite_Exists(i->m_SpriteIndex) || Sprite_Exists(i->m_MaskIndex)) {
    outside = BoxOutsideRegion(i);
  } else {
    // Without a shape the position alone decides.
    outside = i->m_Y > g_Region.bottom || i->m_X > g_Region.right || i->m_X < g_Region.left || i->m_Y < g_Region.top;
  }
  // The same side test as for deactivation. An instance also marked or waiting for a deferred
  // destroy is not brought back.
  if (outside != g_Region.inside && IsOnlyDeactivated(i)) i->Activate();
}

// The space argument the activation built-ins take beyond their registered count.
int32_t SpaceArgument(CObjectBase* self, int argc, RValue* args, int registered) {
  // The space is the last argument, but only when there are more than the registered number: with
  // 6 registered and 7 given, args[6] is read. Otherwise the caller's own space applies.
  return argc > registered ? QZGI32(args, argc - 1) : Instance_CallerSpace(self);
}

void ReactivateSelf(CObjectBase* self) {
  // Used for the notme option: the caller is deactivated along with the rest and then brought
  // back, unless it is marked or due for a deferred destroy.
  CInstance* i = AsInstance(self);
  if (i && !(i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING))) i->Activate();
}

// ---- Instances ----

KV_ROUTINE(F_InstanceFind) {
  const int32_t target = QZGI32(args, 0), n = QZGI32(args, 1);
  CInstance* found = nullptr;
  int32_t counter = -1;
  ForEachLive(target, self, other, [&](CInstance* i) {
    // Only live instances are counted, from 0. A negative n, or one past the last instance, never
    // matches and gives noone.
    if (++counter != n) return true;
    found = i;
    return false;
  });
  InstanceResult(result, found);
}

KV_ROUTINE(F_InstanceExists) {
  const RValue& v = args[0];
  int32_t target;
  switch (RValue_Kind(&v)) {
    case VALUE_OBJECT: {
      // A struct that is no instance cannot exist in this sense, so the answer is false without a
      // search.
      const CInstance* i = AsInstance(v.pObj);
      if (!i) return Bool(result, false);
      target = i->m_ID;
      break;
    }
    case VALUE_REF: {
      // The type must be tested before the index is used, since a reference to another kind of
      // asset may carry the same number as an object.
      const uint32_t type = ReferenceHandle_Type(v.v64);
      if (type != REFID_OBJECT && type != REFID_INSTANCE) return Bool(result, false);
      target = ReferenceHandle_Index(v.v64);
      break;
    }
    default:
      // Only the plain kinds: an array or undefined carrying flag bits is read as a number.
      if (v.kind == VALUE_ARRAY || v.kind == VALUE_UNDEFINED) return Bool(result, false);
      target = QZGI32(args, 0);
      break;
  }
  bool any = false;
  // The assignment sits inside the return: it records the find and, negated, gives false, which
  // stops the walk at the first live instance.
  ForEachLive(target, self, other, [&](CInstance*) { return !(any = true); });
  Bool(result, any);
}

KV_ROUTINE(F_InstanceNumber) {
  const int32_t target = QZGI32(args, 0);
  // Self and other name one instance at most, so the count is 1 or 0 and depends on that instance
  // being live.
  if (target == -1 || target == -2) {
    const CInstance* i = AsInstance(target == -1 ? self : other);
    return Real(result, i && IsLive(i) ? 1 : 0);
  }
  Real(result, Instance_Number(target));
}

KV_ROUTINE(F_InstanceNearest) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  InstanceResult(result, Instance_Nearest(QZGI32(args, 2), x, y));
}

KV_ROUTINE(F_InstanceFurthest) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  InstanceResult(result, Instance_Furthest(QZGI32(args, 2), x, y));
}

// The variable struct of the creation built-ins: undefined is no struct; another kind is
// reported and the instance is made without one.
CObjectBase* VariableStruct(int argc, RValue* args) {
  if (argc < 5) return nullptr;
  switch (RValue_Kind(&args[4])) {
    case VALUE_UNDEFINED: return nullptr;
    case VALUE_OBJECT: return args[4].pObj;
    default: RaiseError("argument 5 needs to be a struct"); return nullptr;
  }
}

// A managed object may not appear while a rollback session draws or waits for its start: the
// saved states would miss it on one run of the frame and hold it on the other.
bool RefuseManagedCreation(int32_t object) {
  const CObjectType* o = Object_Get(object);
  // An unknown object index is not refused here; it goes on to the creation call. A true result
  // means the error has been raised and the caller must create nothing.
  if (!o || !(o->m_Flags & OBJECT_MANAGED) || g_ManagedObjectLock == 0) return false;
  RaiseError("Unable to create managed object during draw or destroy event and before the rollback start event. %s",
             g_pManagedObjectLockReason);
  return true;
}

KV_ROUTINE(F_InstanceCreateDepth) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  const int32_t depth = QZGI32(args, 2), object = QZGI32(args, 3);
  if (RefuseManagedCreation(object)) {
    Handle(result, REFID_INSTANCE, -1);
    return;
  }
  CObjectBase* variables = VariableStruct(argc, args);
  CInstance* i = Instance_CreateDepth(object, depth, nullptr, variables, x, y);
  // Failure gives a handle holding -1 here, both when refused and when no instance was made, while
  // instance_create_layer gives noone.
  Handle(result, REFID_INSTANCE, i ? i->m_ID : -1);
}

KV_ROUTINE(F_InstanceCreateLayer) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  const int32_t object = QZGI32(args, 3);
  if (RefuseManagedCreation(object)) {
    InstanceResult(result, nullptr);
    return;
  }
  CObjectBase* variables = VariableStruct(argc, args);
  // A string is looked up as a layer name; anything else is read as a layer number.
  CInstance* i = RValue_Kind(&args[2]) == VALUE_STRING
                     ? Instance_CreateLayerByName(object, QZGS(args, 2), nullptr, variables, x, y)
                     : Instance_CreateLayer(object, QZGI32(args, 2), nullptr, variables, x, y);
  InstanceResult(result, i);
}

KV_ROUTINE(F_InstanceCopy) {
  const bool perform = QZGB(args, 0);
  if (!Run_Room) return Real(result, -1);
  CInstance* source = AsInstance(self);
  if (!source) return RaiseError("instance_copy : source is not an instance");
  auto* copy = new CInstance(++g_LastInstanceId, source->m_ObjectIndex, true, source->m_X, source->m_Y);
  // Kept aside because CopyFrom writes over the new instance; the id is put back below so that
  // source and copy stay distinct.
  const int32_t id = copy->m_ID;
  copy->CopyFrom(source, true);
  // The copy finds its own layer place when it joins the room.
  copy->m_InstanceFlags &= ~uint32_t(IFLAG_ON_LAYER);
  copy->m_ID = id;
  // The copy joins the room before its events run, so their code finds it there.
  Run_Room->AddInstance(copy);
  if (perform) {
    PerformEventInstance(copy, copy, EVENT_PRE_CREATE, 0);
    // The flag is set between the two events, so the create event already sees a created instance.
    // Without perform, neither event runs and the flag is not set here.
    copy->m_InstanceFlags |= IFLAG_CREATED;
    PerformEventInstance(copy, copy, EVENT_CREATE, 0);
  }
  InstanceResult(result, copy);
}

// Returns true after raising the error when the option is off, and the caller must then stop
// without changing anything.
bool RefuseDeprecated(const char* name) {
  if (g_Options.allowInstanceChange) return false;
  RaiseError("Calling %s when it is marked as deprecated", name);
  return true;
}

KV_ROUTINE(F_InstanceChange) {
  const int32_t object = QZGI32(args, 0);
  const bool perform = QZGB(args, 1);
  if (RefuseDeprecated("instance_change")) return;
  const CInstance* i = AsInstance(self);
  if (i && ObjectIsManaged(i) && g_ManagedObjectLock != 0)
    RaiseError("Unable to change managed object: %s", g_pManagedObjectLockReason);
  Instance_Change(self, object, perform);
}

KV_ROUTINE(F_PositionChange) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  const int32_t object = QZGI32(args, 2);
  const bool perform = QZGB(args, 3);
  if (RefuseDeprecated("position_change")) return;
  Position_Change(object, perform, x, y);
}

// Without arguments the caller destroys itself with its destroy event. The first argument names a
// target and the second can switch the event off.
KV_ROUTINE(F_InstanceDestroy) {
  const bool executeEvent = argc >= 2 ? QZGB(args, 1) : true;
  int32_t target = -1;
  if (argc >= 1) {
    // An instance passed as a struct is turned into its id, so that one target number serves both
    // forms.
    const CInstance* i = RValue_Kind(&args[0]) == VALUE_OBJECT ? AsInstance(args[0].pObj) : nullptr;
    target = i ? i->m_ID : QZGI32(args, 0);
  }
  Instance_DestroyTarget(self, other, target, executeEvent, false);
}

KV_ROUTINE(F_PositionDestroy) {
  const float x = QZGF(args, 0), y = QZGF(args, 1);
  Position_Destroy(x, y);
}

KV_ROUTINE(F_InstanceIdGet) {
  const int32_t n = QZGI32(args, 0);
  CInstance* found = nullptr;
  // The index is checked against the room's count, then the active list is followed n links, so
  // the cost grows with n. Flags are not tested, unlike in instance_find.
  if (Run_Room && n >= 0 && n < Run_Room->instanceCount) {
    found = Run_Room->m_pActiveFirst;
    for (int32_t k = n; found && k > 0; --k) found = found->m_pNext;
  }
  InstanceResult(result, found);
}

KV_ROUTINE(F_InstanceDeactivateAll) {
  const bool notme = QZGB(args, 0);
  const int32_t space = SpaceArgument(self, argc, args, 1);
  if (!Run_Room) return;
  // Deactivating marks the list out of date; walk a copy of it.
  const std::vector<CInstance*> list = Instance_GetActiveList(space);
  // The copy is a snapshot, so each instance's flags are tested again when its turn comes.
  for (CInstance* i : list)
    if (IsLive(i)) i->Deactivate();
  if (notme) ReactivateSelf(self);
}

KV_ROUTINE(F_InstanceDeactivateObject) {
  const int32_t target = QZGI32(args, 0);
  const int32_t space = SpaceArgument(self, argc, args, 1);
  if (!Run_Room) return;
  // The matches are gathered first and deactivated afterwards, so the iterator does not run over
  // instances whose state is changing.
  std::vector<CInstance*> found;
  ForEachLive(target, self, other, [&](CInstance* i) {
    if (InSpace(i, space)) found.push_back(i);
    return true;
  });
  for (CInstance* i : found) i->Deactivate();
}

KV_ROUTINE(F_InstanceDeactivateRegion) {
  SetRegion(args, QZGB(args, 4));
  const bool notme = QZGB(args, 5);
  const int32_t space = SpaceArgument(self, argc, args, 6);
  if (!Run_Room) return;
  // The visitor acts during the walk, and the returned list is not used.
  Instance_GetActiveList(space, DeactivateIfInRegion);
  const CInstance* i = AsInstance(self);
  // Reactivates the caller only if deactivation is its sole flag, so one that stayed active is
  // left alone.
  if (notme && i && IsOnlyDeactivated(i)) ReactivateSelf(self);
}

KV_ROUTINE(F_InstanceActivateAll) {
  const int32_t space = SpaceArgument(self, argc, args, 0);
  if (!Run_Room) return;
  // A copy, because each activation below changes what the cached list should hold.
  const std::vector<CInstance*> list = Instance_GetDeactivatedList(space);
  for (CInstance* i : list) {
    if (!IsOnlyDeactivated(i)) continue;
    // While this set is not empty, Instance_GetActiveList also walks the room's deactivated list.
    // That is how an instance activated here is found before it changes lists.
    g_ActivationChanges.insert(i);
    i->SetDeactivated(false);
  }
}

KV_ROUTINE(F_InstanceActivateObject) {
  const int32_t target = QZGI32(args, 0);
  const int32_t space = SpaceArgument(self, argc, args, 1);
  if (!Run_Room) return;
  Instance_ActivateTarget(self, other, target, space);
}

KV_ROUTINE(F_InstanceActivateRegion) {
  SetRegion(args, QZGB(args, 4));
  const int32_t space = SpaceArgument(self, argc, args, 5);
  if (!Run_Room) return;
  Instance_GetDeactivatedList(space, ActivateIfInRegion);
}

KV_ROUTINE(F_SphereIsVisible) {
  const float x = QZGF(args, 0), y = QZGF(args, 1), z = QZGF(args, 2), radius = QZGF(args, 3);
  Bool(result, Sprite_SphereVisible(x, y, z, radius));
}

// ---- Rooms ----

int32_t RoomArgument(RValue* args, int32_t index) {
  return QZGRefChecked(args, index, REFID_ROOM, Room_GetCount(), nullptr);
}

KV_ROUTINE(F_RoomGoto) { Room_Goto(RoomArgument(args, 0)); }
KV_ROUTINE(F_RoomGotoPrevious) { Room_GotoPrevious(); }
KV_ROUTINE(F_RoomGotoNext) { Room_GotoNext(); }
KV_ROUTINE(F_RoomRestart) { Room_Restart(); }

KV_ROUTINE(F_RoomPrevious) {
  const int32_t room = RoomArgument(args, 0);
  // The first room has no predecessor and an unknown index has no neighbours; both give a handle
  // holding -1.
  const bool has = Room_Exists(room) && room != Room_First();
  Handle(result, REFID_ROOM, has ? Room_Previous(room) : -1);
}

KV_ROUTINE(F_RoomNext) {
  const int32_t room = RoomArgument(args, 0);
  const bool has = Room_Exists(room) && room != Room_Last();
  Handle(result, REFID_ROOM, has ? Room_Next(room) : -1);
}

// ---- The game ----

KV_ROUTINE(F_GameEnd) {
  // The code is stored before the test below, so a game_end called while the end scripts run can
  // still change it without starting them again.
  if (argc >= 1) g_GameExitCode = QZGI32(args, 0);
  if (g_GameEndCodeRunning) return;
  Game_RunEndScripts();
  // Printed after the scripts have run, so it shows the code as they left it.
  g_pConsole->Output("###game_end###%d\n", g_GameExitCode);
}

KV_ROUTINE(F_GameRestart) { Game_Restart(); }
KV_ROUTINE(F_GameSave) { Game_SaveToFile(QZGS(args, 0)); }
KV_ROUTINE(F_GameLoad) { Game_QueueLoadFile(QZGS(args, 0)); }
KV_ROUTINE(F_GameSaveBuffer) { Game_SaveToBuffer(QZGI32(args, 0)); }
KV_ROUTINE(F_GameLoadBuffer) { Game_QueueLoadBuffer(QZGI32(args, 0)); }

KV_ROUTINE(F_GameChange) {
  QZGS(args, 0);
  QZGS(args, 1);
}

KV_ROUTINE(F_Sleep) {
  const int32_t microseconds = Game_SleepMicroseconds(QZGI32(args, 0));
  // Zero and negative times do not sleep, which includes products that wrapped below zero.
  if (microseconds > 0) Time_SleepMicroseconds(microseconds);
}

KV_ROUTINE(F_SchedulerResolutionSet) { QZGI32(args, 0); }
KV_ROUTINE(F_SchedulerResolutionGet) { Real(result, -1); }

// Nearest or furthest: the instance whose squared distance `better` prefers, first found on ties.
template <class Better>
CInstance* Extreme(int32_t target, float x, float y, Better better) {
  // Accepts only -3 (all) or an object index from 0 to 99999. Self, other and single instance ids
  // give null, which is why the walk below can pass null for both.
  if (!Run_Room || (target != -3 && (target < 0 || target >= 100000))) return nullptr;
  CInstance* best = nullptr;
  float bestDistance = 0;
  ForEachLive(target, nullptr, nullptr, [&](CInstance* i) {
    const float dx = i->m_X - x, dy = i->m_Y - y;
    // Squared distances order the same way as real ones, so no root is needed: offsets 3 and 4
    // compare as 25.
    const float d = dx * dx + dy * dy;
    // The first live instance is always taken, so the starting value of bestDistance does not
    // matter.
    if (!best || better(d, bestDistance)) best = i, bestDistance = d;
    return true;
  });
  return best;
}

}  // namespace

// ---- Shared operations ----

void Instance_DestroyOrDefer(CInstance* i, bool executeEvent, bool force) {
  if (ObjectIsManaged(i) && g_ManagedObjectLock != 0)
    RaiseError("Unable to destroy managed object during draw or destroy event and before the rollback start event.");
  // An instance already marked must not run its events twice, and a deactivated one is left as it
  // is.
  if (i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DEACTIVATED)) return;
  // During a rollback session a managed instance is not removed at once; the request and its frame
  // are recorded on it. Passing force skips this and destroys now.
  if ((i->m_InstanceFlags & IFLAG_MANAGED) && !force && Run_IsRollbackActive()) {
    // A second request changes nothing: the first one's frame and event choice stand, and the
    // pending count rises only once.
    if (i->m_InstanceFlags & IFLAG_DESTROY_PENDING) return;
    i->m_InstanceFlags |= IFLAG_DESTROY_PENDING;
    ++g_DeferredDestroysPending;
    i->m_DeferredDestroyFrame = Run_GetRollbackFrame();
    // Written both ways, so a bit left from earlier cannot decide whether the event runs.
    if (executeEvent) i->m_InstanceFlags |= IFLAG_DEFERRED_DESTROY_EVENT;
    else i->m_InstanceFlags &= ~uint32_t(IFLAG_DEFERRED_DESTROY_EVENT);
    return;
  }
  if (executeEvent) return Instance_Destroy(i);
  // The clean-up event runs even when the destroy event is not wanted, and before the mark is set,
  // so its code still sees an unmarked instance.
  PerformEventInstance(i, i, EVENT_CLEANUP, 0);
  // The instance is only marked, not deleted, so pointers held by a walk in progress stay usable
  // here.
  i->m_InstanceFlags |= IFLAG_MARKED;
  ++g_InstanceDestroyedCount;
  (i->m_InstanceFlags & IFLAG_DEACTIVATED ? g_InactiveListsChanged : g_ActiveListsChanged) = 1;
}

void Instance_DestroyTarget(CObjectBase* self, CObjectBase* other, int32_t target, bool executeEvent, bool force) {
  // Destroy events may create or destroy instances: take the target's instances first.
  std::vector<CInstance*> found;
  CInstanceIterator it;
  it.Begin(target, self, other, false);
  while (CObjectBase* o = it.Current()) {
    it.Next();
    // Flags are not tested here. Instance_DestroyOrDefer tests them when each turn comes, so an
    // instance marked by an earlier one's event is skipped.
    if (CInstance* i = AsInstance(o)) found.push_back(i);
  }
  for (CInstance* i : found) Instance_DestroyOrDefer(i, executeEvent, force);
}

// A struct has no collision space, so the current self is tried next, and with no instance at all
// the space is 0.
int32_t Instance_CallerSpace(CObjectBase* self) {
  if (const CInstance* i = AsInstance(self)) return i->CollisionSpace();
  if (const CInstance* i = AsInstance(g_pCurrentSelf)) return i->CollisionSpace();
  return 0;
}

// Works in two modes. Without a visitor it returns the cached list, rebuilt only after a change or
// for another space. With a visitor it calls it on each match and returns an empty list.
const std::vector<CInstance*>& Instance_GetActiveList(int32_t space, InstanceVisitor visitor) {
  CachedList& list = g_ActiveList;
  if (!visitor && list.built && !g_ActiveListsChanged && list.space == space) return list.items;
  Reserve(list);
  list.items.clear();
  auto take = [&](CInstance* i) {
    if (!IsLive(i) || !InSpace(i, space)) return;
    if (visitor) visitor(i);
    else list.items.push_back(i);
  };
  if (Run_Room) {
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) take(i);
    // Instances re-activated this frame still sit on the deactivated list.
    if (!g_ActivationChanges.empty())
      for (CInstance* i = Run_Room->m_pInactiveFirst; i; i = i->m_pNext) take(i);
  }
  // A visitor call has emptied the items, so the list must not pass as built on the next call.
  list.built = !visitor;
  list.space = space;
  // The change flag is cleared only after a real rebuild; clearing it after a visitor call would
  // hide changes from the cache.
  if (!visitor) g_ActiveListsChanged = 0;
  return list.items;
}

// The counterpart for instances that are deactivated and nothing more. Unlike the active version,
// it also collects the instances it hands to a visitor.
const std::vector<CInstance*>& Instance_GetDeactivatedList(int32_t space, InstanceVisitor visitor) {
  CachedList& list = g_DeactivatedList;
  if (!visitor && list.built && !g_InactiveListsChanged && list.space == space) return list.items;
  Reserve(list);
  list.items.clear();
  auto take = [&](CInstance* i) {
    if (!IsOnlyDeactivated(i) || !InSpace(i, space)) return;
    if (visitor) visitor(i);
    list.items.push_back(i);
  };
  if (Run_Room) {
    // Instances deactivated this frame still sit on the active list.
    if (!g_ActivationChanges.empty())
      for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) take(i);
    for (CInstance* i = Run_Room->m_pInactiveFirst; i; i = i->m_pNext) take(i);
  }
  // What the visitor changed makes the kept list stale.
  list.built = !visitor;
  list.space = space;
  if (!visitor) g_InactiveListsChanged = 0;
  return list.items;
}

void Instance_ActivateTarget(CObjectBase* self, CObjectBase* other, int32_t target, int32_t space) {
  // Self and other are activated directly, whatever their collision space, unless they are marked
  // or waiting to be destroyed.
  if (target == -1 || target == -2) {
    CInstance* i = AsInstance(target == -1 ? self : other);
    if (i && !(i->m_InstanceFlags & (IFLAG_MARKED | IFLAG_DESTROY_PENDING))) i->Activate();
    return;
  }
  // Numbers from 100000 up are instance ids, and smaller ones are object indexes. A single
  // instance is also activated without a look at its space.
  if (target >= 100000) {
    CInstance* i = Instance_Find(target);
    if (i && (i->m_InstanceFlags & IFLAG_DEACTIVATED)) i->Activate();
    return;
  }
  // Walks a copy, since activating instances puts the cached list out of date.
  const std::vector<CInstance*> list = Instance_GetDeactivatedList(space);
  for (CInstance* i : list) {
    if (!(i->m_InstanceFlags & IFLAG_DEACTIVATED)) continue;
    // Matches everything for -3, else the object itself or any object descended from it.
    if (target == -3 || i->m_ObjectIndex == target || (i->m_pObject && i->m_pObject->IsDescendantOf(target)))
      i->Activate();
  }
}

CInstance* Instance_Nearest(int32_t target, float x, float y) {
  // The strict comparison keeps the earlier instance when two are equally near.
  return Extreme(target, x, y, [](float d, float best) { return d < best; });
}

CInstance* Instance_Furthest(int32_t target, float x, float y) {
  return Extreme(target, x, y, [](float d, float best) { return d > best; });
}

// The product is taken unsigned, so it wraps instead of overflowing a signed int: 3000000 gives
// 3000000000, which becomes -1294967296, and F_Sleep then does not wait.
int32_t Game_SleepMicroseconds(int32_t milliseconds) { return int32_t(uint32_t(milliseconds) * 1000u); }

// The counts given for the activate and deactivate built-ins must equal the numbers their routines
// pass to SpaceArgument, or the space would be read from the wrong argument. A count of -1 goes
// with routines that test argc themselves.
void RegisterGame_Instances() {
  Function_Add("sphere_is_visible", F_SphereIsVisible, 4);
  Function_Add("instance_find", F_InstanceFind, 2);
  Function_Add("instance_exists", F_InstanceExists, 1);
  Function_Add("instance_number", F_InstanceNumber, 1);
  Function_Add("instance_nearest", F_InstanceNearest, 3);
  Function_Add("instance_furthest", F_InstanceFurthest, 3);
  Function_Add("instance_create_depth", F_InstanceCreateDepth, 4);
  Function_Add("instance_create_layer", F_InstanceCreateLayer, 4);
  Function_Add("instance_copy", F_InstanceCopy, 1);
  Function_Add("instance_change", F_InstanceChange, 2);
  Function_Add("instance_destroy", F_InstanceDestroy, -1);
  Function_Add("position_destroy", F_PositionDestroy, 2);
  Function_Add("position_change", F_PositionChange, 4);
  Function_Add("instance_id_get", F_InstanceIdGet, 1);
  Function_Add("instance_deactivate_all", F_InstanceDeactivateAll, 1);
  Function_Add("instance_deactivate_object", F_InstanceDeactivateObject, 1);
  Function_Add("instance_deactivate_region", F_InstanceDeactivateRegion, 6);
  Function_Add("instance_activate_all", F_InstanceActivateAll, 0);
  Function_Add("instance_activate_object", F_InstanceActivateObject, 1);
  Function_Add("instance_activate_region", F_InstanceActivateRegion, 5);
  Function_Add("room_goto", F_RoomGoto, 1);
  Function_Add("room_goto_previous", F_RoomGotoPrevious, 0);
  Function_Add("room_goto_next", F_RoomGotoNext, 0);
  Function_Add("room_previous", F_RoomPrevious, 1);
  Function_Add("room_next", F_RoomNext, 1);
  Function_Add("room_restart", F_RoomRestart, 0);
  Function_Add("game_end", F_GameEnd, -1);
  Function_Add("game_restart", F_GameRestart, 0);
  Function_Add("game_load", F_GameLoad, 1);
  Function_Add("game_save", F_GameSave, 1);
  Function_Add("game_save_buffer", F_GameSaveBuffer, 1);
  Function_Add("game_load_buffer", F_GameLoadBuffer, 1);
  Function_Add("game_change", F_GameChange, 2);
  Function_Add("sleep", F_Sleep, 1);
  Function_Add("scheduler_resolution_set", F_SchedulerResolutionSet, 1);
  Function_Add("scheduler_resolution_get", F_SchedulerResolutionGet, 0);
}
