/*
 * Resolves a target number into instances one at a time, as a state machine that Begin primes,
 * Current reads and Next advances. Single targets use state -1 and the room's active list uses -2;
 * an object target runs through states 0, 1, 2 and 3 in that order. Current may change the state
 * itself, because it skips entries that do not match until it finds one or runs out. Begin has to
 * run before each walk, since it resets the cursors left by the last one.
 */
#include "instance/InstanceIterator.h"

#include "foundation/values/GC.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "room/Room.h"

// Climbs the parent chain, so an instance of a descendant object matches too.
bool CInstanceIterator::Matches(const CInstance* i) const {
  for (const CObjectType* o = i->m_pObject; o; o = o->m_pParent)
    if (o->m_Index == m_Target) return true;
  return false;
}

void CInstanceIterator::Begin(int32_t target, CObjectBase* self, CObjectBase* other, bool includeInactive) {
  m_pNode = nullptr;
  m_pAll = m_pInactive = nullptr;
  m_pObject = nullptr;
  m_pSingle = nullptr;
  m_Target = target;
  m_State = -1;
  m_Index = 0;
  m_IncludeInactive = includeInactive;
  m_InactiveStarted = false;
  m_Activations.clear();
  switch (target) {
    case -3:
      if (Run_Room) {
        m_pAll = Run_Room->m_pActiveFirst;
        m_State = -2;
      }
      return;
    case -5: m_pSingle = g_GlobalObject; return;
    case -2: m_pSingle = other; return;
    case -1: m_pSingle = self; return;
    default: break;
  }
  if (target > 99999) {
    m_pSingle = Instance_Find(target);
    return;
  }
  m_State = 0;
  m_pObject = Object_Get(target);
  if (m_pObject) m_pNode = m_pObject->m_InstancesWithChildren.head;
  // With no node to start from, the walk begins at state 1: Current in state 0 would return null
  // and end the caller's loop before the change list is read.
  if (!m_pNode) m_State = 1;
}

CObjectBase* CInstanceIterator::Current() {
  for (;;) {
    switch (m_State) {
      case -1: return m_pSingle;
      case -2: return m_pAll;
      case 0: return m_pNode ? m_pNode->instance : nullptr;
      case 1:
        for (; m_Index < g_ObjectChangeList.count; ++m_Index)
          if (Matches(g_ObjectChangeList.items[m_Index])) return g_ObjectChangeList.items[m_Index];
        m_State = 2;
        m_Index = 0;
        // A copy, so changes to the global set while the caller works cannot disturb m_Index.
        m_Activations.assign(g_ActivationChanges.begin(), g_ActivationChanges.end());
        continue;
      case 2:
        for (; m_Index < int32_t(m_Activations.size()); ++m_Index) {
          CInstance* i = m_Activations[size_t(m_Index)];
          if ((i->m_InstanceFlags & IFLAG_ON_INACTIVE_LIST) && Matches(i)) return i;
        }
        m_State = 3;
        m_Index = 0;
        continue;
      case 3:
        if (!m_IncludeInactive) return nullptr;
        // m_InactiveStarted tells an unread list from a finished one; without it, reaching the
        // null end would start again from the head.
        if (!m_InactiveStarted) {
          m_InactiveStarted = true;
          m_pInactive = Run_Room ? Run_Room->m_pInactiveFirst : nullptr;
        }
        while (m_pInactive && !Matches(m_pInactive)) m_pInactive = m_pInactive->m_pNext;
        return m_pInactive;
      default: return nullptr;
    }
  }
}

void CInstanceIterator::Next() {
  switch (m_State) {
    case -1: m_pSingle = nullptr; return;
    case -2:
      if (m_pAll) m_pAll = m_pAll->m_pNext;
      return;
    case 0:
      m_pNode = m_pNode ? m_pNode->next : nullptr;
      if (!m_pNode || !m_pNode->instance) {
        m_State = 1;
        m_Index = 0;
      }
      return;
    case 1:
      if (m_Index < g_ObjectChangeList.count) {
        ++m_Index;
      } else {
        m_State = 2;
        m_Index = 0;
        m_Activations.assign(g_ActivationChanges.begin(), g_ActivationChanges.end());
      }
      return;
    case 2:
      if (m_Index < int32_t(m_Activations.size())) {
        ++m_Index;
      } else {
        m_State = 3;
        m_Index = 0;
      }
      return;
    case 3:
      if (m_pInactive) m_pInactive = m_pInactive->m_pNext;
      return;
    default: return;
  }
}
