// What room changes and game restarts ask of the UI layers. Least forms until UI layers are
// built: there are none to start, free or reload.
#pragma once

void UILayer_StartRoom();
void UILayer_FreeAll();
// Reloads the UI layers from the data file's UILR chunk (game restart).
void UILR_Reload();
