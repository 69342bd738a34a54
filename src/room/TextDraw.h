// Text drawn in a frame for room text elements: the element's font, colour and alpha set around
// a formatted layout, and clipping to the frame through the stencil buffer when wrapped text
// spills out of it.
#pragma once
#include <cstdint>

// The render states a text clip changes, in the order they are saved and sent back.
constexpr int32_t TEXT_CLIP_STATE_COUNT = 9;
extern const int32_t g_TextClipStates[TEXT_CLIP_STATE_COUNT];
// A state value a block leaves alone.
constexpr int32_t TEXT_STATE_UNSAVED = int32_t(0xCAFEBABEu);

struct TextStateBlock {
  int32_t values[TEXT_CLIP_STATE_COUNT];  // TEXT_STATE_UNSAVED where not saved
};

// What a frame of text is drawn with.
struct TextDrawParams {
  int32_t font = -1;
  uint32_t colour = 0xFFFFFF;  // 0x00BBGGRR
  float alpha = 1;
  const char* text = nullptr;
  int32_t halign = 0, valign = 0;
  bool wrap = false;
  int32_t splitWords = 0;  // 1 splits words wider than the frame
  float frameWidth = -1, frameHeight = -1;
  float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0;
};

// Lays the text out in its frame with the given font, colour and alpha and draws it at the
// world origin; wrapped text more than 2 pixels larger than the frame either way is clipped to
// the frame. The font, draw colour and alpha in use before come back afterwards. True when the
// text was clipped.
bool Text_DrawClipped(const TextDrawParams& params);
// Sends every saved state of the block back to the render-state manager.
void Text_RestoreStates(const TextStateBlock& block);
// Clipped texts being drawn (0 outside any).
int32_t Text_ClipDepth();
