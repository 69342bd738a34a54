// Scripts, paths, timelines, objects and rooms as resources: existence, names, information and
// run-time editing.
#include "assets/Function_Resource.h"

void RegisterResource_CacheSizes() {}
void RegisterResource_Scripts() {}
void RegisterResource_Rooms() {}
