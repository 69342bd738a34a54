// The effect built-ins of the resource table.
#include "assets/Function_Resource.h"

void RegisterResource_Effects() {}
