// The splash screen: a PNG image drawn over a background colour with a fade, and the PNG
// reading and writing the host needs (splash images, screenshots).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Clears the engine framebuffer to (red, green, blue) x fade and draws the image tinted by
// fade: fill mode 2 stretches it over the screen, 1 fits it whole, anything else covers the
// screen and crops. The image is decoded and uploaded on first use and kept until FreeSplash.
// Nothing happens until graphics are up.
void Splash_Draw(const uint8_t* bytes, int64_t count, int fillMode, float red, float green, float blue, float fade);
// Forgets the image: its texture, its decoded pixels and the file bytes held for it.
void FreeSplash();
// The splash file the host loaded (FreeSplash releases it).
std::vector<uint8_t>& Splash_File();

// Draws RGBA pixels (top row first) fitted inside the screen over black: the splash video's
// picture. The texture is kept and reused while the size stays the same.
void Splash_DrawPicture(const uint8_t* rgba, int width, int height);

// Decodes a PNG held in memory to 8-bit RGBA rows, top row first. False (and nothing written)
// for a file that is not a PNG, is damaged, or is larger than 16384 pixels on a side.
bool Png_Decode(const uint8_t* bytes, size_t count, std::vector<uint8_t>* rgba, int* width, int* height);
// Writes RGBA rows (top row first) as a PNG file; false when the file cannot be written.
bool Png_WriteFile(const char* path, const uint8_t* rgba, int width, int height);
