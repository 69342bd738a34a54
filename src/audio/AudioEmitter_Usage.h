// The audio emitter table's usage for resource reports. Least form until the audio subsystem is
// built: there are no emitters.
#pragma once
#include <cstdint>

int32_t AudioEmitter_GetUsage(int32_t* highest, int32_t* length);
