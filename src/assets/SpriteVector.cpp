// Vector sprite data. The vector readers are not built yet: a vector sprite loads with no
// frames, no shapes and no masks.
#include "assets/Sprite.h"

void CSprite::LoadSWF(const uint8_t*, const uint8_t*, int32_t, int32_t) {}

void CSprite::LoadSVG(const uint8_t*, const uint8_t*, int32_t, int32_t, int32_t) {}
