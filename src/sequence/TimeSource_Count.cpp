/*
 * Answers the count query with a constant zero, reading no registry.
 */
#include "sequence/TimeSource_Count.h"

int32_t TimeSource_Count() { return 0; }
