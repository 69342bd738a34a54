#include "ui/UILayer_Room.h"

void UILayer_StartRoom() {}
void UILayer_FreeAll() {}
void UILR_Reload() {}
