// Text element drawing: the element's anchor and transform around a frame of laid-out text,
// clipped to the frame through the stencil buffer when wrapped text spills out of it.
#include <cmath>
#include <vector>

#include "foundation/math/Matrix.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/Text.h"
#include "room/Layer.h"
#include "room/Room_DrawElements.h"
#include "room/TextDraw.h"

const int32_t g_TextClipStates[TEXT_CLIP_STATE_COUNT] = {RS_STENCILREF,       RS_STENCILENABLE, RS_STENCILFUNC,
                                                         RS_STENCILPASS,      RS_COLORWRITEENABLE,
                                                         RS_ZWRITEENABLE,     RS_ALPHATESTENABLE,
                                                         RS_ALPHAREF,         RS_ALPHAFUNC};

namespace {

// Slots of g_TextClipStates.
enum : int32_t { kRef, kEnable, kFunc, kPass, kColourWrite, kDepthWrite, kAlphaTest, kAlphaRef, kAlphaFunc };

// Comparison functions and stencil operations as the render-state manager numbers them.
constexpr int32_t kCmpEqual = 3, kCmpLessEqual = 4, kCmpGreater = 5;
constexpr int32_t kOpKeep = 1, kOpZero = 2, kOpReplace = 3;

// The states as they were before the outermost clipped text, and one block per clipped text
// being drawn, innermost last.
TextStateBlock s_Outer;
std::vector<TextStateBlock> s_Levels;

TextStateBlock Unsaved() {
  TextStateBlock b;
  for (int32_t& v : b.values) v = TEXT_STATE_UNSAVED;
  return b;
}

void Set(int32_t slot, int32_t value) { g_RenderStateManager.SetRenderState(g_TextClipStates[slot], value); }
int32_t Outer(int32_t slot) { return s_Outer.values[slot]; }
bool OuterAlphaTest() { return Outer(kAlphaTest) != 0; }

// Pixels where alpha is 0 leave the stencil alone (unless the caller already tests alpha).
void AlphaTestOn() {
  if (OuterAlphaTest()) return;
  Set(kAlphaTest, 1);
  Set(kAlphaRef, 0);
  Set(kAlphaFunc, kCmpGreater);
}

// The frame, one pixel larger each way, at the current depth in white.
void DrawFrameQuad(float width, float height) {
  auto* v = static_cast<VertexPosColour*>(
      GR_Batch_AllocVerts(PR_TRIANGLESTRIP, g_WhiteTexture, int32_t(sizeof(VertexPosColour)), 4));
  const float r = width + 1, b = height + 1;
  v[0] = {0, 0, g_DrawDepth, 0xFFFFFFFFu};
  v[1] = {r, 0, g_DrawDepth, 0xFFFFFFFFu};
  v[2] = {0, b, g_DrawDepth, 0xFFFFFFFFu};
  v[3] = {r, b, g_DrawDepth, 0xFFFFFFFFu};
  GR_Batch_Flush();
}

// Marks the frame in the stencil with this level's reference and leaves the states set so that
// what is drawn next shows only inside it.
void BeginClip(float width, float height) {
  if (s_Levels.empty()) {
    for (int32_t i = 0; i < TEXT_CLIP_STATE_COUNT; ++i)
      s_Outer.values[i] = g_RenderStateManager.GetRenderState(g_TextClipStates[i]);
    Set(kEnable, 1);
  }
  TextStateBlock level = Unsaved();
  level.values[kRef] = int32_t(s_Levels.size()) + 1;
  level.values[kFunc] = kCmpGreater;
  level.values[kPass] = kOpReplace;
  level.values[kColourWrite] = 0;
  level.values[kDepthWrite] = 0;
  s_Levels.push_back(level);
  Text_RestoreStates(level);
  AlphaTestOn();
  DrawFrameQuad(width, height);

  // The text itself leaves the stencil as the frame left it, so that the pass after it clears
  // exactly what this level marked.
  const bool only = s_Levels.size() == 1;
  Set(kPass, kOpKeep);
  Set(kFunc, only ? kCmpLessEqual : kCmpEqual);
  Set(kColourWrite, only ? Outer(kColourWrite) : 0);
  Set(kDepthWrite, only ? Outer(kDepthWrite) : 0);
  if (!OuterAlphaTest()) {
    Set(kAlphaTest, Outer(kAlphaTest));
    Set(kAlphaRef, Outer(kAlphaRef));
    Set(kAlphaFunc, Outer(kAlphaFunc));
  }
}

// Clears this level's mark from the stencil and puts the states back.
void EndClip(float width, float height) {
  AlphaTestOn();
  Set(kPass, kOpZero);
  Set(kFunc, kCmpEqual);
  Set(kColourWrite, 0);
  Set(kDepthWrite, 0);
  DrawFrameQuad(width, height);
  const TextStateBlock level = s_Levels.back();
  s_Levels.pop_back();
  Text_RestoreStates(level);
  if (s_Levels.empty()) Text_RestoreStates(s_Outer);
}

// Puts the font and draw colour back however the drawing ends.
struct TextStateScope {
  int32_t font = GR_Text_GetFont();
  uint32_t colour = GR_GetDrawColour();
  ~TextStateScope() {
    GR_Text_SetFont(font);
    GR_SetDrawColour(colour);
    GR_SetDrawAlpha(double(colour >> 24) / 255.0);
  }
};

}  // namespace

void Text_RestoreStates(const TextStateBlock& block) {
  for (int32_t i = 0; i < TEXT_CLIP_STATE_COUNT; ++i)
    if (block.values[i] != TEXT_STATE_UNSAVED) g_RenderStateManager.SetRenderState(g_TextClipStates[i], block.values[i]);
}

int32_t Text_ClipDepth() { return int32_t(s_Levels.size()); }

bool Text_DrawClipped(const TextDrawParams& p) {
  TextStateScope saved;
  GR_Text_SetFont(p.font);
  GR_SetDrawColour(p.colour);
  GR_SetDrawAlpha(p.alpha);
  TextLineListScope lines;
  float width = 0, height = 0;
  GR_Text_Layout(p.text, &lines.list, int32_t(p.frameWidth), int32_t(p.frameHeight), (p.halign & 0xFF) | (p.valign << 8),
                 p.wrap, p.splitWords, &width, p.charSpacing, p.lineSpacing, p.paragraphSpacing, &height);
  // A couple of pixels of overhang (antialiased edges, rounding) is not worth a clip. Without a
  // frame (a negative size) there is nothing to clip to: the text shows whole.
  const bool framed = p.frameWidth >= 0 && p.frameHeight >= 0;
  const bool clip = p.wrap && framed && (width > p.frameWidth + 2 || height > p.frameHeight + 2);
  if (clip) BeginClip(p.frameWidth, p.frameHeight);
  GR_Text_DrawLines(&lines.list, nullptr, 0, 0, 0, p.charSpacing, 0, p.frameWidth);
  if (clip) EndClip(p.frameWidth, p.frameHeight);
  return clip;
}

void Room_DrawTextElement(const ViewBounds&, CLayer*, CLayerTextElement* e) {
  if (!e || !e->m_pText) return;
  TextDrawParams p;
  p.font = e->m_FontIndex;
  p.colour = e->m_Blend & 0xFFFFFF;
  p.alpha = e->m_Alpha;
  p.text = e->m_pText;
  p.halign = e->m_Alignment & 0xFF;
  p.valign = (e->m_Alignment >> 8) & 0xFF;
  p.wrap = e->m_Wrap;
  p.splitWords = e->m_WrapMode;
  p.frameWidth = e->m_FrameWidth;
  p.frameHeight = e->m_FrameHeight;
  p.charSpacing = e->m_CharSpacing;
  p.lineSpacing = e->m_LineSpacing;
  p.paragraphSpacing = e->m_ParagraphSpacing;

  // The origin: the element's own offset, moved by the anchor to a fraction of the frame (or of
  // the text itself when there is no frame): column anchor % 3 and row anchor / 3, in halves.
  float ox = e->m_XOrigin, oy = e->m_YOrigin;
  if (e->m_Origin >= 1 && e->m_Origin <= 8) {
    float w = p.frameWidth, h = p.frameHeight;
    if (w < 0 || h < 0) {
      float tw = 0, th = 0;
      GR_Text_GetSizeWithFont(p.text, p.font, &tw, &th, p.charSpacing, p.lineSpacing, p.paragraphSpacing);
      if (w < 0) w = tw;
      if (h < 0) h = th;
    }
    ox += w * float(e->m_Origin % 3) * 0.5f;
    oy += h * float(e->m_Origin / 3) * 0.5f;
  }

  // translate(-origin) x scale x rotate x translate(position), each only when it changes
  // anything, then into the world matrix.
  Matrix m;
  Matrix_Identity(&m);
  bool any = false;
  auto then = [&](const Matrix& step) {
    Matrix_Multiply(&m, &m, &step);
    any = true;
  };
  if (ox != 0 || oy != 0) {
    Matrix t;
    Matrix_Identity(&t);
    t.m[12] = -ox, t.m[13] = -oy;
    then(t);
  }
  if (e->m_XScale != 1 || e->m_YScale != 1) {
    Matrix s;
    Matrix_Identity(&s);
    s.m[0] = e->m_XScale, s.m[5] = e->m_YScale;
    then(s);
  }
  if (e->m_Angle != 0) {
    // Positive angles turn anticlockwise on screen (y grows downwards).
    const float a = e->m_Angle * 3.14159265f / 180.0f, c = std::cos(a), s = std::sin(a);
    Matrix r;
    Matrix_Identity(&r);
    r.m[0] = c, r.m[1] = -s, r.m[4] = s, r.m[5] = c;
    then(r);
  }
  if (e->m_X != 0 || e->m_Y != 0) {
    Matrix t;
    Matrix_Identity(&t);
    t.m[12] = e->m_X, t.m[13] = e->m_Y;
    then(t);
  }
  if (!any) {
    Text_DrawClipped(p);
    return;
  }
  const Matrix world = *GR_D3D_GetMatrixPtr(kMatrixWorld);
  Matrix combined;
  Matrix_Multiply(&combined, &m, &world);
  GR_D3D_SetMatrix(kMatrixWorld, &combined);
  struct Restore {
    const Matrix& world;
    ~Restore() { GR_D3D_SetMatrix(kMatrixWorld, &world); }
  } restore{world};
  Text_DrawClipped(p);
}
