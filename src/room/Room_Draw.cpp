#include "room/Room_Draw.h"
#include "room/Room_DrawElements.h"

void Room_UpdatePortSize() {}
void Room_Draw() {}

// Sequences come with their own subsystem; until then a sequence element draws nothing.
void Room_DrawSequenceElement(const ViewBounds&, CLayer*, CLayerSequenceElement*) {}
