// The frame's walks over a room's active list. A walk goes from instance to instance as the list
// links them, but with many instances each step waits for the next one to come from memory: the
// walk keeps the list in order in the room, and while the list has not changed it reads the
// instances from that copy, asking for each one's lines several instances before its turn.
#pragma once
#include <cstddef>

#include "instance/Instance.h"
#include "room/Room.h"

// Visits the room's active instances as `for (i = first; i; i = i->m_pNext) visit(i)` does,
// each visit free to change the list: once a visit has linked or unlinked an active instance,
// the walk goes on from the visited instance's next link, as that loop would.
template <class Visit>
void Room_WalkActive(CRoom* room, Visit&& visit) {
  constexpr size_t kAhead = 8;
  const uint64_t at = room->m_ActiveChanges;
  CInstance* i = nullptr;
  if (room->m_ActiveWalkTakenAt == at) {
    CInstance* const* order = room->m_ActiveWalk.data();
    const size_t n = room->m_ActiveWalk.size();
    for (size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) Instance_Prefetch(order[k + kAhead]);
      i = order[k];
      visit(i);
      if (room->m_ActiveChanges != at) [[unlikely]]
        break;
    }
    if (room->m_ActiveChanges == at) return;
    i = i->m_pNext;
  } else {
    // The copy is taken on the way, and kept when no visit changed the list.
    room->m_ActiveWalk.clear();
    for (i = room->m_pActiveFirst; i && room->m_ActiveChanges == at;) {
      room->m_ActiveWalk.push_back(i);
      Instance_Prefetch(i->m_pNext);
      visit(i);
      i = i->m_pNext;
    }
    if (room->m_ActiveChanges == at) {
      room->m_ActiveWalkTakenAt = at;
      return;
    }
  }
  for (; i;) {
    Instance_Prefetch(i->m_pNext);
    visit(i);
    i = i->m_pNext;
  }
}
