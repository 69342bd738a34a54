// The twelve ready-made effects (explosions, rings, fireworks, smoke, stars, sparks, flares,
// clouds, rain and snow) in three sizes, drawn with engine-owned particle types into the two
// persistent effect systems (below and above everything) or a system of the caller's.
#pragma once
#include <cstdint>

extern int32_t g_EffectSystemBelow;  // depth 50
extern int32_t g_EffectSystemAbove;  // depth -15000

void Effects_Ensure();
void Effects_Create(int32_t system, int32_t kind, int32_t size, float x, float y, int32_t colour);
void Effects_Clear();
void Effects_CreateTypes();
// The effect types went with the type table: the next effect makes them again.
void Effects_ForgetTypes();
// The rate factor: 1 up to 30 steps a second, else what rescales the effects to 30.
float Effects_RateFactor();
