/*
 * Answers each call with the fixed values of an empty table.
 */
#include "audio/AudioEmitter_Usage.h"

int32_t AudioEmitter_GetUsage(int32_t* highest, int32_t* length) {
  *highest = -1;
  *length = 0;
  return 0;
}
