#include "room/Room.h"

#include "foundation/values/GC.h"
#include "instance/Event.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "runner/Runner_Form.h"
#include "vm/VM_Error.h"

CRoom* Run_Room = nullptr;
int32_t g_InstanceDestroyedCount = 0;

namespace {

CRoom* g_pEmptyRoom = nullptr;
int32_t g_NextInstanceId = 0;

void Append(CInstance*& first, CInstance*& last, int32_t& count, CInstance* i) {
  i->m_pNext = nullptr;
  i->m_pPrev = last;
  (last ? last->m_pNext : first) = i;
  last = i;
  ++count;
}

void Unlink(CInstance*& first, CInstance*& last, int32_t& count, CInstance* i) {
  (i->m_pPrev ? i->m_pPrev->m_pNext : first) = i->m_pNext;
  (i->m_pNext ? i->m_pNext->m_pPrev : last) = i->m_pPrev;
  i->m_pNext = i->m_pPrev = nullptr;
  --count;
}

bool OnList(const CInstance* first, const CInstance* i) {
  for (const CInstance* at = first; at; at = at->m_pNext)
    if (at == i) return true;
  return false;
}

}  // namespace

namespace {

// The instance leaves the room for good: its lists, the id table, its object, and the roots, so
// that the collector frees it once nothing refers to it.
void Leave(CRoom* room, CInstance* i) {
  room->RemoveInstanceFromLists(i);
  Instance_RemoveFromTable(i);
  i->Unlink();
  i->m_pObject = nullptr;
  GC_RemoveRoot(i);
}

}  // namespace

void CRoom::AddInstance(CInstance* instance) {
  Append(m_pActiveFirst, m_pActiveLast, m_ActiveCount, instance);
  Instance_AddToTable(instance);
  GC_AddRoot(instance);
}

void CRoom::RemoveInstanceFromLists(CInstance* instance) {
  if (instance->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) {
    if (OnList(m_pInactiveFirst, instance)) Unlink(m_pInactiveFirst, m_pInactiveLast, m_InactiveCount, instance);
  } else if (OnList(m_pActiveFirst, instance)) {
    Unlink(m_pActiveFirst, m_pActiveLast, m_ActiveCount, instance);
  }
}

void CRoom::ProcessDeferredDestroys(int32_t) {
  for (CInstance** first : {&m_pActiveFirst, &m_pInactiveFirst}) {
    for (CInstance* i = *first; i;) {
      CInstance* next = i->m_pNext;
      if (i->m_InstanceFlags & IFLAG_MARKED) {
        Leave(this, i);
      }
      i = next;
    }
  }
}

void CRoom::ProcessActivations() {
  for (CInstance* i : g_ActivationChanges) {
    const bool inactive = i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST;
    const bool wantsInactive = i->m_InstanceFlags & IFLAG_DEACTIVATED;
    if (inactive == wantsInactive) continue;
    RemoveInstanceFromLists(i);
    if (wantsInactive) {
      Append(m_pInactiveFirst, m_pInactiveLast, m_InactiveCount, i);
      i->m_InstanceFlags |= IFLAG_ON_INACTIVE_LIST;
      if (i->m_pObject) i->m_pObject->RemoveInstance(i);
    } else {
      Append(m_pActiveFirst, m_pActiveLast, m_ActiveCount, i);
      i->m_InstanceFlags &= ~uint32_t(IFLAG_ON_INACTIVE_LIST);
      if (i->m_pObject) i->m_pObject->AddInstance(i);
    }
  }
}

void Room_StartEmpty(int32_t) {
  if (!g_pEmptyRoom) g_pEmptyRoom = new CRoom();
  Run_Room = g_pEmptyRoom;
  if (g_NextInstanceId == 0) g_NextInstanceId = int32_t(g_GameHeader.lastInstanceId) + 1;
  if (g_NextInstanceId < 100000) g_NextInstanceId = 100000;
}

void Room_EndCurrent() {
  if (!Run_Room) return;
  CRoom* room = Run_Room;
  for (CInstance** first : {&room->m_pActiveFirst, &room->m_pInactiveFirst}) {
    while (CInstance* i = *first) {
      Leave(room, i);
    }
  }
  Run_Room = nullptr;
  g_NextInstanceId = 0;
}

CInstance* Instance_CreateDepth(float x, float y, int32_t objectIndex, int32_t depth, int32_t, CObjectBase* variables) {
  if (!Object_Exists(objectIndex)) {
    RaiseError("Creating instance for non-existing object: %d", objectIndex);
    return nullptr;
  }
  if (!Run_Room) return nullptr;
  auto* instance = new CInstance(g_NextInstanceId++, objectIndex, true, x, y);
  instance->m_Depth = float(depth);
  Run_Room->AddInstance(instance);
  PerformEvent(instance, instance, objectIndex, EVENT_PRE_CREATE, 0);
  if (variables) instance->CopyMembers(variables, false);
  instance->m_InstanceFlags |= IFLAG_CREATED;
  PerformEvent(instance, instance, objectIndex, EVENT_CREATE, 0);
  return instance;
}

void Instance_Destroy(CObjectBase* self) {
  CInstance* i = AsInstance(self);
  if (!i) {
    RaiseError("not an instance");
    return;
  }
  if (i->m_InstanceFlags & IFLAG_DESTROY_RAN) return;
  i->m_InstanceFlags |= IFLAG_DESTROY_RAN;
  PerformEventInstance(i, i, EVENT_DESTROY, 0);
  PerformEventInstance(i, i, EVENT_CLEANUP, 0);
  i->m_InstanceFlags |= IFLAG_MARKED;
  ++g_InstanceDestroyedCount;
  (i->m_InstanceFlags & IFLAG_DEACTIVATED ? g_InactiveListsChanged : g_ActiveListsChanged) = 1;
}

void CLayerManager::UpdateLayers(CRoom*) {}
void CLayerManager::MoveInstanceToLayer(CRoom*, CInstance*) {}
void CLayerManager::RemovePendingElements(CRoom*) {}

void Room_Draw() {}
