#include "debug/DebugLink.h"

void Debug_SetConnected(bool) {}
void Debug_HandlePacket(qzSocket*, const uint8_t*, int32_t) {}
