// Timelines: moments at times, each an event or a script. The TMLN chunk and the timeline
// built-ins come with the timeline subsystem; until then the table is empty.
#pragma once
#include <cstdint>

struct CEvent;

class CTimeLine {
 public:
  int32_t GetMomentCount() const { return m_Count; }
  // An entry with its lowest bit set holds a script index in the other bits; otherwise it is a
  // CEvent pointer (null when the moment has no event).
  uintptr_t GetMomentEvent(int32_t moment) const { return moment >= 0 && moment < m_Count ? m_pEvents[moment] : 0; }
  float GetMomentTime(int32_t moment) const { return moment >= 0 && moment < m_Count ? m_pTimes[moment] : 0; }

  int32_t m_Count = 0;
  float* m_pTimes = nullptr;
  uintptr_t* m_pEvents = nullptr;
};

// The timeline of that index, or null.
CTimeLine* TimeLine_Get(int32_t index);
