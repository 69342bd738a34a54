// The number of frames drawn so far: the end of every scene advances it. Caches that must know
// whether something was used by vertices queued this frame compare against it.
#pragma once
#include <cstdint>

extern int32_t g_DrawFrameCount;
