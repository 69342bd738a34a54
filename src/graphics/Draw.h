// Clearing the render target.
#pragma once
#include <cstdint>

// Clear masks: colour, depth and stencil.
constexpr uint32_t kClearColour = 1, kClearDepth = 2, kClearStencil = 4;
// Clears the selected buffers of the current target to the colour (0xAABBGGRR), depth and stencil.
void GR_Draw_ClearTarget(uint32_t colour, float depth, int32_t stencil, uint32_t mask);
