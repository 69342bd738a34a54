// Text drawing state (current font, alignments), line splitting with optional wrapping,
// measuring, the four draw_text forms, and the formatted layout of text elements (spacings,
// frames, justification, split words) with its drawing.
#pragma once
#include <cstdint>

class CFont;
struct FontEffectParams;

// One laid-out line; `text` points into the owning list's buffer and ends with a 0.
struct TextLine {
  TextLine* next = nullptr;
  uint32_t* text = nullptr;
  float x = 0;           // offset from the frame's left edge
  float y = 0;           // top, from the frame's top
  float justifyGap = 0;  // extra advance at each space
  float width = 0;
  bool paragraphEnd = false;
  int32_t words = 0;
};

struct TextLineList {
  TextLine* first = nullptr;
  TextLine* last = nullptr;
  int32_t count = 0;
  uint32_t* buffer = nullptr;
};
void TextLineList_Clear(TextLineList* list);
// Clears the list when it goes out of scope, also while unwinding.
struct TextLineListScope {
  TextLineList list;
  ~TextLineListScope() { TextLineList_Clear(&list); }
};

// ---- State ----
void GR_Text_SetFont(int32_t index);
int32_t GR_Text_GetFont();
void GR_Text_SetHAlign(int32_t value);
void GR_Text_SetVAlign(int32_t value);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();
// Chooses the font in use: the current font when it exists, else the built-in font (made on
// first need).
CFont* GR_Text_CurrentFont();
// The built-in font, made on first need and kept until shutdown.
CFont* GR_Text_DefaultFont();
// Game start and restart: no font, left and top, the reset draw colour at full alpha.
void GR_Text_Reset();
void GR_Text_Shutdown();

// ---- Simple text ----
// Splits UTF-8 text into lines; a width below 0 (or exactly 10000000) does not wrap.
void GR_Text_SplitLines(const char* text, int32_t width, TextLineList* list);
int32_t GR_Text_Width(const char* text, int32_t separation, int32_t width, float spacing);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);
void GR_Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y);
void GR_Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha);
void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                             float yscale, float angle);
void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, float x, float y,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha);

// ---- Formatted layout ----
// alignment: low byte horizontal (0 left, 1 centre, 2 right, 3 justify), the rest shifted right
// by 8 vertical (0 top, 1 middle, 2 bottom). Splitting is on only when splitWords is exactly 1.
void GR_Text_Layout(const char* text, TextLineList* list, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                    bool wrap, int32_t splitWords, float* outWidth, float charSpacing, float lineSpacing,
                    float paragraphSpacing, float* outHeight);
void GR_Text_GetSizeWithFont(const char* text, int32_t font, float* outWidth, float* outHeight, float charSpacing,
                             float lineSpacing, float paragraphSpacing);
void GR_Text_GetWrappedSizeWithFont(const char* text, int32_t font, int32_t frameWidth, bool wrap, int32_t splitWords,
                                    float* outWidth, float* outHeight, float charSpacing, float lineSpacing,
                                    float paragraphSpacing);
// Draws a laid-out list with the font in use; `flag` draws from the baseline, f1 and f2 are
// handed to the font's spaced draw unchanged.
void GR_Text_DrawLines(const TextLineList* list, const FontEffectParams* effects, int32_t flag, float x, float y,
                       float charSpacing, float f1, float f2);
