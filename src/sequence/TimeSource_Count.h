// The number of time sources for resource reports: the script-made sources that exist and the
// pending delayed calls (the roots are not counted); never below 0.
#pragma once
#include <cstdint>

int32_t TimeSource_Count();
