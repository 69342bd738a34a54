// Text element drawing.
#include "room/Room_DrawElements.h"

void Room_DrawTextElement(const ViewBounds&, CLayer*, CLayerTextElement*) {}
