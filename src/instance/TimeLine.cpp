#include "instance/TimeLine.h"

CTimeLine* TimeLine_Get(int32_t) { return nullptr; }
