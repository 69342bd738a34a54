// Colour arithmetic on colour words 0x00BBGGRR. Hue, saturation and value run from 0 to 255
// (hue 255 is a full turn).
#pragma once
#include <cstdint>

uint32_t Colour_PackRGB(uint32_t a, uint32_t b, uint32_t c);
// Reads back three bytes stored from a packed word: p[0] << 16 | p[1] << 8 | p[2].
uint32_t Colour_FromBytes(const uint8_t p[3]);
void Colour_ClampRGB(float rgb[3]);

struct ColourHSV {
  float hue, saturation, value;
};
ColourHSV Colour_ToHSV(uint32_t colour);
uint32_t Colour_FromHSV(float hue, float saturation, float value);

uint32_t Colour_Merge(uint32_t colour1, uint32_t colour2, float amount);
uint32_t Colour_Multiply(uint32_t colour1, uint32_t colour2);
