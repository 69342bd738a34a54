// Helpers of the saved-game records of instances (CInstance::WriteState and ReadState).
#pragma once
#include <cstdint>
#include <cstring>

#include "foundation/values/InstanceBase.h"

// The path origin and the previous timeline position live in the state's spare words.
inline void InstanceState_SetPathOrigin(PathTimelineState* p, float x, float y) {
  memcpy(&p->pathReserved[0], &x, sizeof x);
  memcpy(&p->pathReserved[1], &y, sizeof y);
}
inline float InstanceState_PreviousTimelinePosition(const PathTimelineState* p) {
  float v;
  memcpy(&v, &p->timelineReserved, sizeof v);
  return v;
}
inline void InstanceState_SetPreviousTimelinePosition(PathTimelineState* p, float v) {
  memcpy(&p->timelineReserved, &v, sizeof v);
}
