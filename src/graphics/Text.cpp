// The text drawing layer: which font draws, how a string becomes lines, and where each line goes.
#include "graphics/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/Font.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Utf8.h"
#include "graphics/Draw.h"
#include "graphics/Surface.h"
#include "vm/VM_Error.h"

namespace {

int32_t g_CurrentFont = -1;
int32_t g_HAlign = 0, g_VAlign = 0;
CFont* g_DefaultFont = nullptr;
// The font GR_Text_CurrentFont resolved last. GR_Text_SplitLines and GR_Text_DrawLines use it
// without resolving again.
CFont* g_FontInUse = nullptr;

constexpr int32_t kNoWrapWidth = 10000000;

// Decodes the text into the list's own buffer of `capacity` code points (at least count + 1);
// the number of code points.
int32_t Decode(const char* text, TextLineList* list, int32_t capacity) {
  // The extra slot holds a closing 0, which the splitting functions read when they reach index
  // count.
  const int32_t count = UTF8_Length(text);
  list->buffer = static_cast<uint32_t*>(KV_ALLOC(size_t(std::max(capacity, count + 1)) * sizeof(uint32_t)));
  const char* cursor = text;
  for (int32_t i = 0; i < count; ++i) list->buffer[i] = UTF8_DecodeChar(&cursor);
  list->buffer[count] = 0;
  return count;
}

// A line does not own its text but points into the list's buffer, which must live as long as the
// line.
TextLine* Append(TextLineList* list, uint32_t* text) {
  auto* line = static_cast<TextLine*>(KV_ALLOC(sizeof(TextLine)));
  *line = TextLine();
  line->text = text;
  if (list->last) list->last->next = line;
  else list->first = line;
  list->last = line;
  ++list->count;
  return line;
}

bool IsBreak(uint32_t c) { return c == 13 || c == 10; }
bool IsPair(uint32_t a, uint32_t b) { return (a == 13 && b == 10) || (a == 10 && b == 13); }

// Cuts at line breaks by writing a 0 over them, so a line is a terminated slice of the buffer.
// prevBreak carries the break that ended the last line: in "a", 13, 10, "b" the 13 ends "a", then
// the 10 met at e == i pairs with it and is stepped over. A break at the very end adds no empty
// line, since the loop stops at count.
void SplitNoWrap(uint32_t* buf, int32_t count, TextLineList* list) {
  uint32_t prevBreak = buf[0];
  int32_t i = 0, e = 0;
  while (i < count) {
    while (e < count && !IsBreak(buf[e])) prevBreak = buf[++e];
    const uint32_t c = buf[e];
    if (e == i && IsPair(prevBreak, c)) {
      ++i, ++e;
      continue;
    }
    buf[e] = 0;
    Append(list, buf + i);
    i = e + 1;
    e = i;
    prevBreak = c;
  }
}

// Wraps at white space, measuring glyph by glyph. In each round e runs to a break, the end or the
// width, k is the last place the line may end, and x is where it is cut. With glyphs 10 wide and
// width 45, "ab cd ef" stops at e = 5 with f = 50, so k is 4; the search back finds the space at
// 2, the line is "ab" and the next starts at 3.
void SplitWrap(const char* text, uint32_t* buf, int32_t count, int32_t w, TextLineList* list, CFont* font) {
  uint32_t prevBreak = buf[0];
  int32_t i = 0;
  const float width = float(w);
  while (i < count) {
    float f = 0;
    int32_t e = i;
    if (w != 0 && buf[e] == 32) {
      f = float(font->GetKernedShift(-1, 32));
      ++e;
      while (e < count && f < width && buf[e] == 32) {
        f += float(font->GetKernedShift(32, 32));
        ++e;
      }
    }
    if (e < count && f < width) {
      int32_t prev = -1;
      for (;;) {
        const uint32_t c = buf[e];
        if (IsBreak(c)) break;
        f += float(font->GetKernedShift(prev, c));
        prev = int32_t(c);
        prevBreak = buf[++e];
        if (e >= count || f >= width) break;
      }
    }
    // The second half of a break pair is skipped, as the first half has already ended a line.
    // After any step of the loop above prevBreak equals buf[e], which is not a pair.
    if (IsPair(prevBreak, buf[e])) {
      ++i;
      continue;
    }
    // Past the width, the glyph added last is the one that does not fit, so the line must end
    // before it. Landing exactly on the width keeps it.
    const int32_t k = f > width ? e - 1 : e;
    if (IsBreak(buf[k])) {
      buf[k] = 0;
      Append(list, buf + i);
      i = k + 1;
      continue;
    }
    // No glyph fits, so i could never advance. Lines made so far stay in the list and the rest of
    // the text is dropped.
    if (k == i) {
      char* stack = VM_GetCallStackText();
      g_pConsole->Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, w, stack ? stack : "");
      KV_FREE(stack);
      return;
    }
    int32_t x = -1;
    if (k == count || GR_Text_IsSpace(buf[k])) {
      x = k;
    } else {
      // The search ends at i + 1, so a space that opens the line is not taken as the cut, which
      // would give an empty line.
      for (int32_t j = k - 1; j >= i + 1; --j)
        if (GR_Text_IsSpace(buf[j])) {
          x = j;
          break;
        }
      // With no space to cut at, the word is kept whole and runs over the width up to the next
      // space or the end.
      if (x < 0) {
        x = k;
        while (x < count && !GR_Text_IsSpace(buf[x])) ++x;
      }
    }
    // Trailing white space before the break is cut.
    int32_t j = x - 1;
    while (j >= 0 && GR_Text_IsSpace(buf[j])) --j;
    if (j + 1 < x) buf[j + 1] = 0;
    buf[x] = 0;
    Append(list, buf + i);
    i = x + 1;
  }
}

// The two halves of a draw: an optional shadow pass, then the main pass.
template <class LineFn>
void Passes(CFont* font, float x, float y, float shadowDx, float shadowDy, LineFn drawLines) {
  // Pass 0 draws the shadow and pass 1 the text, so the text lands on top; without a shadow the
  // loop starts at 1. An SDF font gets its own begin and end in each pass.
  const bool shadow = font->NeedsShadowPass(nullptr);
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    const bool shadowPass = pass == 0;
    if (font->IsSDF()) font->BeginSDFDraw(shadowPass, nullptr);
    drawLines(shadowPass ? x + shadowDx : x, shadowPass ? y + shadowDy : y);
    if (font->IsSDF()) Font_EndSDFDraw();
  }
}

}  // namespace

// Reads next before freeing a line. Text pointers taken from the lines die with the buffer, and
// the emptied list can be filled again.
void TextLineList_Clear(TextLineList* list) {
  for (TextLine* l = list->first; l;) {
    TextLine* next = l->next;
    KV_FREE(l);
    l = next;
  }
  list->first = list->last = nullptr;
  list->count = 0;
  KV_FREE(list->buffer);
  list->buffer = nullptr;
}

// ---- State ----

CFont* GR_Text_DefaultFont() {
  if (!g_DefaultFont) g_DefaultFont = new CFont(Font_BuiltinRecord());
  return g_DefaultFont;
}

void GR_Text_SetFont(int32_t index) {
  if (!Font_Exists(index)) {
    GR_Text_DefaultFont();
    index = -1;
  }
  g_CurrentFont = index;
}

int32_t GR_Text_GetFont() { return g_CurrentFont; }
void GR_Text_SetHAlign(int32_t v) { g_HAlign = v == 2 ? 2 : v == 1 ? 1 : 0; }
void GR_Text_SetVAlign(int32_t v) { g_VAlign = v == 2 ? 2 : v == 1 ? 1 : 0; }
int32_t GR_Text_GetHAlign() { return g_HAlign; }
int32_t GR_Text_GetVAlign() { return g_VAlign; }

// Existence is checked at each call, so a font that has gone since GR_Text_SetFont gives the
// default font instead.
CFont* GR_Text_CurrentFont() {
  g_FontInUse = Font_Exists(g_CurrentFont) ? Font_Get(g_CurrentFont) : GR_Text_DefaultFont();
  return g_FontInUse;
}

void GR_Text_Reset() {
  g_CurrentFont = -1;
  g_HAlign = g_VAlign = 0;
  // Keeps the low 24 bits of the reset colour and makes the top byte 255: 0x80123456 becomes
  // 0xFF123456.
  g_DrawColour.current = (g_DrawColour.reset & 0xFFFFFFu) | 0xFF000000u;
}

void GR_Text_Shutdown() {
  delete g_DefaultFont;
  g_DefaultFont = nullptr;
  g_FontInUse = nullptr;
  GR_Text_Reset();
}

// ---- Simple text ----

void GR_Text_SplitLines(const char* text, int32_t width, TextLineList* list) {
  TextLineList_Clear(list);
  if (!text) return;
  const int32_t count = Decode(text, list, 0);
  if (count == 0) return;
  // A negative width or kNoWrapWidth splits at line breaks only. The callers here resolve the
  // current font first, so wrapping measures with the font they go on to use.
  if (width < 0 || width == kNoWrapWidth) SplitNoWrap(list->buffer, count, list);
  else SplitWrap(text, list->buffer, count, width, list, g_FontInUse ? g_FontInUse : GR_Text_CurrentFont());
}

int32_t GR_Text_Width(const char* text, int32_t, int32_t width, float spacing) {
  if (!text) return 0;
  CFont* font = GR_Text_CurrentFont();
  TextLineListScope s;
  GR_Text_SplitLines(text, width, &s.list);
  int32_t widest = 0;
  for (TextLine* l = s.list.first; l; l = l->next) widest = std::max(widest, font->TextWidth(l->text, spacing));
  return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
  if (!text) return 0;
  CFont* font = GR_Text_CurrentFont();
  TextLineListScope s;
  GR_Text_SplitLines(text, width, &s.list);
  const int32_t H = font->GetScaledHeight();
  const int32_t sep = separation < 0 ? H : separation;
  // The separation counts between lines only: H = 20, separation = 30 and 3 lines give 20 + 2 * 30
  // = 80.
  return s.list.count > 0 ? H + sep * (s.list.count - 1) : 0;
}

void GR_Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y) {
  if (!text) return;
  CFont* font = GR_Text_CurrentFont();
  TextLineListScope s;
  GR_Text_SplitLines(text, width, &s.list);
  const int32_t H = font->GetScaledHeight();
  const int32_t sep = separation < 0 ? H : separation;
  const int32_t n = s.list.count;
  // Moves y up by the block's height or half of it. With H = 20, sep = 30 and 3 lines that is 10 +
  // 30 = 40 when centred and 20 + 60 = 80 at the bottom.
  if (g_VAlign == 1) y = y - float(H / 2) - float((n - 1) * sep / 2);
  else if (g_VAlign == 2) y = y - float(H) - float((n - 1) * sep);
  const uint32_t colour = GR_GetDrawColour();
  const float alpha = float(GR_GetDrawAlpha());
  Passes(font, x, y, font->effects.dropShadowOffsetX, font->effects.dropShadowOffsetY, [&](float ox, float oy) {
    for (TextLine* l = s.list.first; l; l = l->next) {
      if (l->text[0]) {
        int32_t o = 0;
        if (g_HAlign == 1) o = -(font->TextWidth(l->text, 0) / 2);
        else if (g_HAlign == 2) o = -font->TextWidth(l->text, 0);
        font->Draw(l->text, colour, ox + float(o), oy, alpha);
      }
      oy += float(sep);
    }
  });
}

void GR_Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha) {
  if (!text) return;
  CFont* font = GR_Text_CurrentFont();
  TextLineListScope s;
  GR_Text_SplitLines(text, width, &s.list);
  const int32_t H = font->GetScaledHeight();
  const int32_t sep = separation < 0 ? H : separation;
  const int32_t n = s.list.count;
  // The block counts as n * sep here, so 3 lines at separation 30 move up by 45 when centred,
  // where GR_Text_Draw moves them by 40 for H = 20. With the default separation the two agree up
  // to integer rounding.
  if (g_VAlign == 1) y -= float(n * sep / 2);
  else if (g_VAlign == 2) y -= float(n * sep);
  Passes(font, x, y, font->effects.dropShadowOffsetX, font->effects.dropShadowOffsetY, [&](float ox, float oy) {
    for (TextLine* l = s.list.first; l; l = l->next) {
      if (l->text[0]) {
        int32_t o = 0;
        if (g_HAlign == 1) o = -(font->TextWidth(l->text, 0) / 2);
        else if (g_HAlign == 2) o = -font->TextWidth(l->text, 0);
        font->DrawColour(l->text, c1, c2, c3, c4, ox + float(o), oy, alpha);
      }
      oy += float(sep);
    }
  });
}

namespace {

// Serves both transformed draws; null colours select the single colour. Text runs along (cs, -sn)
// and lines step along (sn, cs) with y pointing down, so at 90 degrees text runs upwards and later
// lines lie to the right.
void DrawTurned(const char* text, int32_t separation, int32_t width, float x, float y, float xscale, float yscale,
                float angle, const uint32_t* colours, uint32_t colour, float alpha) {
  if (!text) return;
  CFont* font = GR_Text_CurrentFont();
  TextLineListScope s;
  GR_Text_SplitLines(text, width, &s.list);
  const int32_t H = font->GetScaledHeight();
  const float sep = float(separation < 0 ? H : separation);
  const float a = angle * 3.1415927f / 180.0f;
  const float sn = std::sin(a), cs = std::cos(a);
  const float stepX = sn * yscale * sep, stepY = cs * yscale * sep;
  const float n = float(s.list.count);
  if (g_VAlign == 1) x -= stepX * n * 0.5f, y -= stepY * n * 0.5f;
  else if (g_VAlign == 2) x -= stepX * n, y -= stepY * n;
  const float sx = font->xscale * xscale, sy = font->yscale * yscale;
  const float ax = sx * font->effects.dropShadowOffsetX, by = sy * font->effects.dropShadowOffsetY;
  // The shadow offset is scaled and turned with the text: at 90 degrees and scale 1, an offset of
  // (2, 3) becomes (3, -2).
  Passes(font, x, y, cs * ax + sn * by, -sn * ax + cs * by, [&](float ox, float oy) {
    for (TextLine* l = s.list.first; l; l = l->next) {
      if (l->text[0]) {
        float o = 0;
        if (g_HAlign == 1) o = float(font->TextWidth(l->text, 0)) * xscale * -0.5f;
        else if (g_HAlign == 2) o = -(float(font->TextWidth(l->text, 0)) * xscale);
        if (colours)
          font->DrawTransformedColour(l->text, colours[0], colours[1], colours[2], colours[3], ox + cs * o, oy - sn * o,
                                      sx, sy, angle, alpha);
        else
          font->DrawTransformed(l->text, colour, ox + cs * o, oy - sn * o, sx, sy, angle, alpha);
      }
      ox += stepX;
      oy += stepY;
    }
  });
}

}  // namespace

void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                             float yscale, float angle) {
  DrawTurned(text, separation, width, x, y, xscale, yscale, angle, nullptr, GR_GetDrawColour(),
             float(GR_GetDrawAlpha()));
}

void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, float x, float y,
                                   float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                                   uint32_t c4, float alpha) {
  const uint32_t colours[4] = {c1, c2, c3, c4};
  DrawTurned(text, separation, width, x, y, xscale, yscale, angle, colours, 0, alpha);
}

// ---- Formatted layout ----

namespace {

struct Paragraph {
  int32_t start, length;
};

// Working state of one GR_Text_Layout call: y is where the next line goes and maxW the widest line
// so far. GR_Text_Layout fills the fields by position, so their order must match its initialiser.
struct Layout {
  TextLineList* list;
  CFont* font;
  uint32_t* buf;
  int32_t used;  // code points in the buffer (the terminator follows)
  std::vector<Paragraph> paragraphs;
  float L, spaceAdvance, xscale, cs, ls, ps;
  float y = 0, maxW = 0;

  TextLine* Line(int32_t start, float width, int32_t words) {
    TextLine* l = Append(list, buf + start);
    l->width = width;
    l->words = words;
    l->y = y;
    maxW = std::max(maxW, width);
    return l;
  }

  // Inserts a 0 at `at`, moving the rest of the buffer (later paragraphs too) one place on.
  void InsertZero(int32_t at, size_t paragraph) {
    // The + 1 carries the terminator along. There must be a free slot: GR_Text_Layout allots 2 *
    // count + 1 when splitting, and each inserted 0 follows at least one code point of its own, so
    // that is enough.
    memmove(buf + at + 1, buf + at, size_t(used - at + 1) * sizeof(uint32_t));
    buf[at] = 0;
    ++used;
    ++paragraphs[paragraph].length;
    for (size_t p = paragraph + 1; p < paragraphs.size(); ++p) ++paragraphs[p].start;
  }

  // Fills lines word by word. M is the start of the next word and Q its end; lineStart, lineEnd, N
  // and W are the start, end, width and word count of the open line. A word that fits extends that
  // line. One wider than the frame is cut into pieces if split is set, or gets a line to itself;
  // otherwise the open line is closed and the word starts the next.
  void Wrap(size_t pi, int32_t frameWidth, bool split) {
    const float fw = float(frameWidth);
    const int32_t start = paragraphs[pi].start;
    // Computed afresh at each use, because inserting a 0 and removing spaces both change the
    // paragraph's length.
    auto end = [&] { return paragraphs[pi].start + paragraphs[pi].length; };
    int32_t i = start;
    while (i < end() && buf[i] == 32) ++i;
    if (i >= end()) {
      y += L + ls + ps;
      return;
    }
    int32_t lineStart = i, lineEnd = i, W = 0, M = i;
    float N = 0;
    TextLine* lastLine = nullptr;
    const float space = spaceAdvance * xscale;
    while (M < end()) {
      int32_t Q = M;
      while (Q < end() && buf[Q] != 32) ++Q;
      float S = font->TextWidthPart(buf + M, Q - M, cs);
      if (N + S + (W > 0 ? space : 0.0f) <= fw) {
        N += (W > 0 ? space + cs : 0.0f) + S;
        ++W;
        lineEnd = Q;
      } else if (split && S > fw) {
        if (W >= 1) {
          buf[lineEnd] = 0;
          lastLine = Line(lineStart, N, W);
          y += L + ls;
          lineStart = M;
        }
        W = 0;
        N = 0;
        for (;;) {
          float sum = 0;
          int32_t k = 0;
          for (int32_t pos = M; pos < Q; ++pos, ++k) {
            const float a = float(font->GetKernedShift(-1, buf[pos])) * xscale + (buf[pos] ? float(int32_t(cs)) : 0.0f);
            // The k > 0 test lets a piece take one code point even if that is too wide, so the
            // loop advances. With glyphs 10 wide and a frame of 25, "abcdef" gives the lines "ab"
            // and "cd", and "ef" opens a line that later words may join.
            if (k > 0 && sum + a > fw) break;
            sum += a;
          }
          if (k < Q - M) {
            InsertZero(M + k, pi);
            ++Q;
            lastLine = Line(M, sum, 1);
            y += L + ls;
            M = M + k + 1;
          } else {
            lineStart = M;
            W = 1;
            N = sum;
            lineEnd = Q;
            break;
          }
        }
      } else if (W == 0) {
        buf[Q] = 0;
        lastLine = Line(lineStart, S, 1);
        y += L + ls;
        N = 0;
        W = 0;
        lineStart = Q + 1;
        M = Q + 1;
        while (M < end() && buf[M] == 32) ++M;
        lineEnd = lineStart;
        continue;
      } else {
        buf[lineEnd] = 0;
        lastLine = Line(lineStart, N, W);
        y += L + ls;
        lineStart = M;
        W = 1;
        N = S;
        lineEnd = Q;
      }
      if (Q < end()) {
        int32_t P = Q;
        while (P < end() && buf[P] == 32) ++P;
        if (P > Q + 1) {
          // Spaces after the first one are removed; the tail of the paragraph moves left.
          const int32_t oldEnd = end();
          // For "a   b", Q is 1 and P is 4: "b" moves to index 2, the length drops from 5 to 3,
          // and the two freed places become 0. Later paragraphs do not move.
          memmove(buf + Q + 1, buf + P, size_t(oldEnd - P) * sizeof(uint32_t));
          paragraphs[pi].length -= P - Q - 1;
          std::fill(buf + end(), buf + oldEnd, 0u);
        }
        M = Q + 1;
      } else {
        M = Q;
      }
    }
    if (lineStart < end()) {
      lastLine = Line(lineStart, font->TextWidthPart(buf + lineStart, end() - lineStart, cs), W);
      y += L + ls;
    }
    if (lastLine) lastLine->paragraphEnd = true;
    y += ps;
  }
};

}  // namespace

void GR_Text_Layout(const char* text, TextLineList* list, int32_t frameWidth, int32_t frameHeight, int32_t alignment,
                    bool wrap, int32_t splitWords, float* outWidth, float charSpacing, float lineSpacing,
                    float paragraphSpacing, float* outHeight) {
  TextLineList_Clear(list);
  if (!text) return;
  CFont* font = GR_Text_CurrentFont();
  const bool split = splitWords == 1 && wrap;
  const int32_t count = UTF8_Length(text);
  Decode(text, list, split ? 2 * count + 1 : count + 1);
  Layout lay{list, font, list->buffer, count, {}, float(font->lineHeight), float(font->GetGlyphShift(32)),
             font->xscale, charSpacing, lineSpacing, paragraphSpacing};
  uint32_t* buf = list->buffer;
  int32_t start = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (!IsBreak(buf[j])) continue;
    const uint32_t c = buf[j];
    buf[j] = 0;
    lay.paragraphs.push_back({start, j - start});
    // A 13 and 10 in either order count as one break, while two equal breaks leave an empty
    // paragraph between them. Both places become 0, and start skips past them.
    if (j + 1 < count && buf[j + 1] == (c == 13 ? 10u : 13u)) buf[++j] = 0;
    start = j + 1;
  }
  if (start < count) lay.paragraphs.push_back({start, count - start});

  if (!wrap) {
    for (size_t p = 0; p < lay.paragraphs.size(); ++p) {
      uint32_t* t = buf + lay.paragraphs[p].start;
      // The word count of 0 keeps unwrapped lines out of justification, which needs at least 2.
      TextLine* l = lay.Line(lay.paragraphs[p].start, float(font->TextWidth(t, charSpacing)), 0);
      l->paragraphEnd = p + 1 == lay.paragraphs.size();
      lay.y += lay.L + lineSpacing;
    }
    lay.y += paragraphSpacing;
  } else {
    for (size_t p = 0; p < lay.paragraphs.size(); ++p) lay.Wrap(p, frameWidth, split);
  }
  // Takes off the gaps added after the last line. With L = 20, line spacing 5 and paragraph
  // spacing 10, two wrapped one-line paragraphs reach y = 70, and H is 55.
  const float H = lay.y - lineSpacing - paragraphSpacing;
  if (wrap) {
    const int32_t v = alignment >> 8;
    const float d = v == 1 ? (float(frameHeight) - H) * 0.5f : v == 2 ? float(frameHeight) - H : 0.0f;
    if (d != 0.0f)
      for (TextLine* l = list->first; l; l = l->next) l->y += d;
  }
  // The low byte aligns across (1 centre, 2 right, 3 justified), the bits above it vertically:
  // 0x0102 is right and middle. Justifying 4 words 170 wide in a frame of 200 adds 30 / 3 = 10 to
  // each gap; a paragraph's last line is left as it is.
  const int32_t h = alignment & 0xFF;
  if (h != 0) {
    const float target = wrap ? float(frameWidth) : lay.maxW;
    for (TextLine* l = list->first; l; l = l->next) {
      if (h == 1) l->x = (target - l->width) * 0.5f;
      else if (h == 2) l->x = target - l->width;
      else if (h == 3 && !l->paragraphEnd && l->words >= 2) l->justifyGap = (target - l->width) / float(l->words - 1);
    }
  }
  if (outWidth) *outWidth = lay.maxW;
  if (outHeight) *outHeight = H;
}

// Selects the font only for the measurement and then puts the earlier index back. Without wrapping
// and with alignment 0 the layout does not use the frame size, so the largest int stands in for
// it.
void GR_Text_GetSizeWithFont(const char* text, int32_t font, float* outWidth, float* outHeight, float charSpacing,
                             float lineSpacing, float paragraphSpacing) {
  const int32_t saved = GR_Text_GetFont();
  GR_Text_SetFont(font);
  TextLineListScope s;
  GR_Text_Layout(text, &s.list, 2147483647, 2147483647, 0, false, 0, outWidth, charSpacing, lineSpacing,
                 paragraphSpacing, outHeight);
  GR_Text_SetFont(saved);
}

void GR_Text_GetWrappedSizeWithFont(const char* text, int32_t font, int32_t frameWidth, bool wrap, int32_t splitWords,
                                    float* outWidth, float* outHeight, float charSpacing, float lineSpacing,
                                    float paragraphSpacing) {
  const int32_t saved = GR_Text_GetFont();
  GR_Text_SetFont(font);
  TextLineListScope s;
  GR_Text_Layout(text, &s.list, frameWidth, 2147483647, 0, wrap, splitWords, outWidth, charSpacing, lineSpacing,
                 paragraphSpacing, outHeight);
  GR_Text_SetFont(saved);
}

// Draws lines already placed by GR_Text_Layout, adding x and y to each line's own position. It
// uses the font resolved last, so resolving another font between layout and drawing would draw
// with glyphs the lines were not measured for. Null effects mean the font's own.
void GR_Text_DrawLines(const TextLineList* list, const FontEffectParams* effects, int32_t flag, float x, float y,
                       float charSpacing, float, float) {
  CFont* font = g_FontInUse ? g_FontInUse : GR_Text_CurrentFont();
  const FontEffectParams& p = effects ? *effects : font->effects;
  const bool shadow = font->NeedsShadowPass(effects);
  const uint32_t colour = GR_GetDrawColour();
  const float alpha = float(GR_GetDrawAlpha());
  for (int pass = shadow ? 0 : 1; pass < 2; ++pass) {
    const bool shadowPass = pass == 0;
    if (font->IsSDF()) font->BeginSDFDraw(shadowPass, effects);
    const float ox = shadowPass ? x + p.dropShadowOffsetX : x, oy = shadowPass ? y + p.dropShadowOffsetY : y;
    for (const TextLine* l = list->first; l; l = l->next)
      if (l->text[0])
        font->DrawSpaced(l->text, colour, flag != 0, ox + l->x, oy + l->y, alpha, charSpacing, l->justifyGap);
    if (font->IsSDF()) Font_EndSDFDraw();
  }
}
