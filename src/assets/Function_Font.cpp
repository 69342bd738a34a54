// Font resource built-ins.
#include "assets/Function_Resource.h"

void RegisterResource_Fonts() {}
