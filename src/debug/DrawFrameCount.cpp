/*
 * Holds the counter, which is zero until something advances it.
 */
#include "debug/DrawFrameCount.h"

int32_t g_DrawFrameCount = 0;
