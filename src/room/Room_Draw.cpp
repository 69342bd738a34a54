#include "room/Room_Draw.h"

void Room_UpdatePortSize() {}
void Room_Draw() {}
