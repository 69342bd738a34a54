// What the X server of DISPLAY shows, read over a connection of the test's own (Xlib's names
// stay out of the tests).
#pragma once
#include <array>
#include <cstdint>

// The RGB at (x, y) of the one mapped top-level window of width x height, with alpha 255; all
// zero when there is no such window.
std::array<uint8_t, 4> XScreen_ShownPixel(int width, int height, int x, int y);
