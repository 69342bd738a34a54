/*
 * Both lookups answer null, and the view bounds are the room's size, or zeros without a room.
 */
#include "ui/UILayer_Find.h"

#include "room/Room.h"

CUILayer* UILayer_FindByRoomLayer(const CLayer*) { return nullptr; }
CUILayer* UILayer_FindByName(const char*) { return nullptr; }

void UILayer_GetViewBounds(float out[4]) {
  out[0] = out[1] = 0;
  out[2] = Run_Room ? float(Run_Room->width) : 0;
  out[3] = Run_Room ? float(Run_Room->height) : 0;
}
