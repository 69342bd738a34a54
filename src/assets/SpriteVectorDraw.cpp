// Drawing of vector sprite frames.
#include "assets/Sprite.h"

void CSprite::DrawSWF(int32_t, uint32_t, float, float, float, float, float, float, float, float) {}

void CSprite::DrawSVG(int32_t, uint32_t, float, float, float, float, float, float, float, float) {}
