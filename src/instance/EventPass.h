// Walking the instances that have an event: the objects on the event's list, each object's own
// instances, live and made before the pass.
#pragma once
#include <cstdint>

#include "instance/Instance.h"
#include "instance/ObjectType.h"

// The next node is read before the visit: an event cannot take the current instance out of its
// object's list before the next flush, while the instances it makes are appended (and skipped,
// being newer than the pass).
template <class Visit>
void Instance_ForEachWithEvent(int32_t type, int32_t number, int64_t pass, Visit&& visit) {
  const EventObjectList& list = Object_EventList(type, number);
  for (int32_t k = 0; k < list.count; ++k) {
    CObjectType* object = Object_Get(list.items[k]);
    if (!object) continue;
    for (InstanceNode* node = object->m_Instances.head; node;) {
      InstanceNode* next = node->next;
      if (next) Instance_Prefetch(next->instance);
      CInstance* i = node->instance;
      if (!(i->m_InstanceFlags & IFLAG_NOT_LIVE) && i->m_CreateCounter <= pass) visit(i);
      node = next;
    }
  }
}
