// The number of time sources for resource reports. Least form until time sources are built: none.
#pragma once
#include <cstdint>

int32_t TimeSource_Count();
