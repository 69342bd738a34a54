// Text elements on room layers.
#include "room/LayerHolder.h"

void RegisterLayers_Text() {}
