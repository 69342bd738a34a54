// Drawing one line of glyphs: one textured quad per glyph of a page font (data-file, built-in
// and file fonts), one sprite frame per glyph of a sprite font; and the signed-distance-field
// shaders with their outline, glow and drop-shadow effects.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assets/Font.h"
#include "assets/Sprite.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/text/Colour.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/JSObject.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/RenderState.h"
#include "graphics/Shader.h"
#include "vm/VM_Args.h"

namespace {

// ---- SDF shader state ----
enum { kSDFPlain = 0, kSDFEffect = 1, kSDFBlur = 2 };
// Indexed by kSDFPlain, kSDFEffect and kSDFBlur, so the order here has to follow that enum.
const char* const kSDFShaderNames[3] = {"__qz_sdf_shader", "__qz_sdf_effect_shader", "__qz_sdf_blur_shader"};
enum SDFUniform {
  U_DIST_UV, U_DRAW_GLOW, U_GLOW_MINMAX, U_GLOW_COL, U_DRAW_OUTLINE, U_OUTLINE_THRESH, U_OUTLINE_COL, U_CORE_THRESH,
  U_CORE_COL, U_BLUR_MINMAX, U_BLUR_COL, U_COUNT
};
// Indexed by SDFUniform. The two lists must stay in the same order, because Font_InitSDFShaders
// pairs them by position alone and a swap would send values to the wrong uniform.
const char* const kUniformNames[U_COUNT] = {
    "kv_SDF_Dist_UV",        "kv_SDF_DrawGlow",  "kv_SDF_Glow_MinMax", "kv_SDF_Glow_Col",
    "kv_SDF_DrawOutline",    "kv_SDF_Outline_Thresh", "kv_SDF_Outline_Col", "kv_SDF_Core_Thresh",
    "kv_SDF_Core_Col",       "kv_SDF_Blur_MinMax", "kv_SDF_Blur_Col"};

// inUse is the index of the shader that BeginSDFDraw has bound, or -1 when none is. The saved
// filters and the stage mean something only while inUse is 0 or more.
struct SDFState {
  Shader* shaders[3] = {};
  int32_t uniforms[3][U_COUNT];
  int32_t inUse = -1;
  int32_t savedMag = 0, savedMin = 0, stage = 0;
} g_SDF;

// Keeps a threshold strictly inside 0 to 1: a computed 1.2 becomes 0.9999 and -0.3 becomes 0.001.
float Clamp01(float v) { return std::min(std::max(v, 0.001f), 0.9999f); }

void SetUniform(int32_t shader, int32_t uniform, int32_t count, double a, double b = 0, double c = 0, double d = 0) {
  const int32_t index = g_SDF.uniforms[shader][uniform];
  // A uniform that was not found keeps a negative index and is skipped, so callers can set values
  // without checking which uniforms a shader has.
  if (index < 0) return;
  const double v[4] = {a, b, c, d};
  Shader_SetUniformF(index, count, v);
}

// The lowest byte of the colour becomes the first component, so 0x0000FF gives 1, 0, 0. The top
// byte is ignored, because alpha comes in as its own argument.
void SetColourUniform(int32_t shader, int32_t uniform, uint32_t colour, float alpha) {
  SetUniform(shader, uniform, 4, double(colour & 0xFF) / 255.0, double((colour >> 8) & 0xFF) / 255.0,
             double((colour >> 16) & 0xFF) / 255.0, alpha);
}

// Truncates rather than rounds, then clamps: 0.5 gives 127, 1.5 gives 255 and a negative alpha
// gives 0.
uint32_t AlphaByte(float alpha) { return uint32_t(std::clamp(int32_t(alpha * 255.0f), 0, 255)); }

// Corner ids ride in the colours when shaders ask for them.
void MarkCorners(uint32_t c[4]) {
  // The corner number 0 to 3 is split over two bits: its low bit goes to bit 0 and its high bit to
  // bit 16. The colour loses those two bits, which changes two of its channels by one step at
  // most.
  if (!g_ShaderCornerIds) return;
  c[0] &= ~0x10001u;
  c[1] = (c[1] & ~0x10001u) | 1;
  c[2] = (c[2] & ~0x10001u) | 0x10000;
  c[3] |= 0x10001;
}

// Two triangles: top-left, top-right, bottom-right; bottom-right, bottom-left, top-left.
inline void WriteQuad(VertexPosColourUV* v, const float px[4], const float py[4], const uint32_t c[4], float u0,
                      float v0, float u1, float v1) {
  // The shared corners are built once and stored twice: copying them back out of the batch
  // would read wide what was just written narrow, which the store buffer cannot forward.
  const float z = g_DrawDepth;
  const VertexPosColourUV tl = {px[0], py[0], z, c[0], u0, v0}, br = {px[2], py[2], z, c[2], u1, v1};
  v[0] = tl;
  v[1] = {px[1], py[1], z, c[1], u1, v0};
  v[2] = br;
  v[3] = br;
  v[4] = {px[3], py[3], z, c[3], u0, v1};
  v[5] = tl;
}

// Requests room for a single quad. When the batch gives no memory the quad is dropped and the line
// carries on.
inline void EmitQuad(GPUTexture* texture, const float px[4], const float py[4], const uint32_t c[4], float u0, float v0,
                     float u1, float v1) {
  auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, texture, 24, 6));
  if (v) WriteQuad(v, px, py, c, u0, v0, u1, v1);
}

// How one line is laid down: its start, scales and turn, spacing and colours.
struct LineSpec {
  float x, y;         // top-left of the line (after the ascender offset)
  float xs, ys;       // glyph scales
  float angleDeg = 0;
  float charSpacing = 0, wordSpacing = 0;
  bool gradient = false;
  uint32_t colour = 0xFFFFFF;
  uint32_t corners[4] = {};  // gradient: top-left, top-right, bottom-right, bottom-left
  float alpha = 1;
  // CFont::Draw is the one operation that picks ORIGIN_AT_PEN; the other four leave the default.
  // It matters for sprite fonts only.
  enum SpriteAnchor { ORIGIN_AT_PEN, FRAME_AT_PEN } spriteAnchor = FRAME_AT_PEN;
};

}  // namespace

// A texture page entry wins over the cache texture. pageX and pageY are the entry's corner on its
// page, to be added to glyph coordinates; for a cache texture they stay 0. The result is null when
// the font has neither.
TexturePage* CFont::PageTexture(float* pageX, float* pageY) {
  TexturePage* page = nullptr;
  *pageX = *pageY = 0.0f;
  if (tpe) {
    page = GR_Texture_GetEntry(tpe->texture, false, false, false, true);
    *pageX = float(tpe->x);
    *pageY = float(tpe->y);
  } else if (cacheTexture >= 0) {
    page = GR_Texture_GetEntry(cacheTexture, false, false, false, true);
  }
  return page;
}

void CFont::DrawSpriteGlyph(const CFontGlyph* g, uint32_t colour, float x, float y, float xs, float ys, float angle,
                            float alpha, const uint32_t* colours4) {
  CSprite* s = Sprite_Get(spriteIndex);
  // For a sprite font the glyph's w holds a frame number, not a width, so it is checked against
  // the frame count before it indexes tpes.
  if (!s || !s->tpes || g->w < 0 || g->w >= s->tpe_count) return;
  TexturePageEntry* e = s->tpes[g->w];
  if (!e) return;
  const float radians = angle * 3.1415927f / 180.0f;
  // With four colours each corner gets its own and the whole frame is passed as the part to draw;
  // without them a single colour does.
  if (colours4)
    GR_TPE_DrawPart(e, colours4, 0, 0, float(s->width), float(s->height), x, y, xs, ys, radians, alpha);
  else
    GR_TPE_Draw(e, colour, 0, 0, x, y, xs, ys, radians, alpha);
}

namespace {

// The pen walk shared by the five operations.
void DrawLine(CFont* f, const uint32_t* text, const LineSpec& line) {
  if (!text) return;
  float pageX = 0, pageY = 0;
  const TexturePage* page = f->PageTexture(&pageX, &pageY);
  const float texelW = page ? page->texelWidth : 0.0f, texelH = page ? page->texelHeight : 0.0f;
  // Below a thousandth of a degree the line counts as straight: sine and cosine are exactly 0 and
  // 1, and the quads take the axis-aligned branch further down.
  const bool turned = std::fabs(line.angleDeg) >= 0.001f;
  const float a = line.angleDeg * 3.1415927f / 180.0f;
  const float sn = turned ? std::sin(a) : 0.0f, cs = turned ? std::cos(a) : 1.0f;
  const float xs = line.xs, ys = line.ys;
  // R(u, v): a local offset turned and scaled.
  auto rx = [&](float u, float v) { return u * cs * xs + v * sn * ys; };
  // Y grows downwards, so a positive angle turns the line anticlockwise: at 90 degrees and scale 1
  // the offset (10, 0) becomes (0, -10).
  auto ry = [&](float u, float v) { return -u * sn * xs + v * cs * ys; };
  // A distance-field bitmap has a border as wide as the spread on each side, while the glyph's
  // offset describes the bare outline. Moving the quad back by S puts the outline where the plain
  // glyph would be.
  const float S = f->IsSDF() ? float(f->sdfSpread) : 0.0f;
  const bool spriteFont = f->spriteIndex >= 0;
  const CSprite* sprite = spriteFont ? Sprite_Get(f->spriteIndex) : nullptr;

  float W = 0.0f, t = 0.0f;
  // The gradient runs over the whole line, so its width must be known before the first glyph. t
  // then adds up the advances in the font's own xscale, whatever scale the line is drawn at.
  if (line.gradient) W = float(f->TextWidth(text, 0.0f));
  uint32_t plain[4];
  for (uint32_t& c : plain) c = (line.colour & 0xFFFFFF) | AlphaByte(line.alpha) << 24;
  // Plain lines use the same four colours for each glyph, so the corner marks are set once here;
  // gradient lines mark theirs glyph by glyph.
  MarkCorners(plain);

  // Every glyph is looked up first (rendering missing ones into the cache). When none had to be
  // rendered, nothing can move on the cache any more, and the whole line's quads go into one
  // batch request; otherwise each glyph asks for its own, after its lookup.
  constexpr int32_t kLineMax = 512;
  CFontGlyph* looked[kLineMax];
  VertexPosColourUV* out = nullptr;
  const int32_t length = int32_t(UTF32_StrLen(text));
  if (!spriteFont && page && length <= kLineMax) {
    // AddGlyph and Rebuild both raise this counter. If it is unchanged after the loop, no slot has
    // changed hands, so the stored pointers and their page positions still hold.
    const uint32_t fills = f->cache.fills;
    int32_t quads = 0;
    for (int32_t i = 0; i < length; ++i) {
      CFontGlyph* g = looked[i] = f->GetGlyph(text[i], true);
      // This test must stay the same as the one that guards quad writing in the walk below. The
      // batch is asked for exactly this many quads, so a difference would leave vertices unwritten
      // or write past the end.
      quads += g && g->w >= 1 && g->h >= 1 && g->Cached();
    }
    // Lines too big for one batch, and lines for which the request returns null, leave out null
    // and fall back to one request per glyph.
    if (f->cache.fills == fills && quads > 0 && quads * 6 <= GR_Batch_MaxVertices() - 3)
      out = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, page->texture, 24, quads * 6));
  }

  float penX = line.x, penY = line.y;  // the pen: along the turned baseline
  const CFontGlyph* prev = nullptr;
  for (const uint32_t* p = text; *p; ++p) {
    const uint32_t ch = *p;
    // The walk covers the same string as the lookup loop, so the character's position is also its
    // index in looked.
    CFontGlyph* g = out ? looked[p - text] : f->GetGlyph(ch, true);
    // A character without a glyph moves the pen by the character spacing alone. Clearing prev
    // stops the next glyph from being kerned against something that was not drawn.
    if (!g) {
      prev = nullptr;
      penX += cs * line.charSpacing;
      penY -= sn * line.charSpacing;
      continue;
    }
    // Kerning is stored with the right-hand glyph and looked up by the character to its left,
    // hence g asks about prev. The pen moves before the quad is placed, so the pair closes up at
    // this glyph.
    if (prev && !spriteFont) {
      const float k = float(g->Kerning(prev->ch));
      penX += cs * xs * k;
      penY -= sn * xs * k;
    }
    const float advance = float(g->shift) * f->xscale;
    uint32_t cols[4];
    if (line.gradient) {
      // The glyph's left and right edges as fractions of the line. With W at 100, t at 25 and an
      // advance of 10 they are 0.25 and 0.35, and the next glyph starts at 0.35, so colours meet
      // without a step. A line of no width uses 0 for both.
      const float t0 = W > 0 ? t / W : 0.0f, t1 = W > 0 ? (t + advance) / W : 0.0f;
      const uint32_t ab = AlphaByte(line.alpha) << 24;
      cols[0] = (Colour_Merge(line.corners[0], line.corners[1], t0) & 0xFFFFFF) | ab;
      cols[1] = (Colour_Merge(line.corners[0], line.corners[1], t1) & 0xFFFFFF) | ab;
      // The bottom edge blends from corners[3] on the left to corners[2] on the right, since the
      // corners run clockwise from the top left. cols uses that same order, so the right side
      // comes before the left here.
      cols[2] = (Colour_Merge(line.corners[3], line.corners[2], t1) & 0xFFFFFF) | ab;
      cols[3] = (Colour_Merge(line.corners[3], line.corners[2], t0) & 0xFFFFFF) | ab;
      MarkCorners(cols);
    } else {
      memcpy(cols, plain, sizeof cols);
    }
    if (spriteFont) {
      // A space in a sprite font draws no frame, but the pen still advances by its shift below.
      if (ch != 32 && sprite) {
        float x = penX + rx(g->offset, g->yoffset), y = penY + ry(g->offset, g->yoffset);
        if (line.spriteAnchor == LineSpec::ORIGIN_AT_PEN) {
          // The frame's origin lands at the pen: its top-left moves back by the origin.
          x -= rx(float(sprite->xoffset), float(sprite->yoffset));
          y -= ry(float(sprite->xoffset), float(sprite->yoffset));
        }
        // The frame is drawn from its top-left corner.
        f->DrawSpriteGlyph(g, line.colour, x, y, xs, ys, line.angleDeg, line.alpha, line.gradient ? cols : nullptr);
      }
    } else if (page && g->w >= 1 && g->h >= 1 && g->Cached()) {
      // The page rectangle widened by a texel on each side; turned lines scale the widening with
      // the glyph, straight ones keep it one pixel.
      const float w = float(g->w) + 2.0f, h = float(g->h) + 2.0f;
      float px[4], py[4];
      if (turned) {
        // The one-texel widening is taken off before rx and ry, so it is scaled and turned along
        // with the glyph.
        const float lx = float(g->offset) - S - 1.0f, ly = float(g->yoffset) - S - 1.0f;
        px[0] = penX + rx(lx, ly), py[0] = penY + ry(lx, ly);
        // Each corner is reached from an earlier one along the turned width or height, in the
        // order WriteQuad expects: top-left, top-right, bottom-right, bottom-left.
        px[1] = px[0] + rx(w, 0), py[1] = py[0] + ry(w, 0);
        px[2] = px[1] + rx(0, h), py[2] = py[1] + ry(0, h);
        px[3] = px[0] + rx(0, h), py[3] = py[0] + ry(0, h);
      } else {
        // The widening comes off after scaling here. With an offset of 3, no spread and a scale of
        // 2 the quad starts 5 pixels right of the pen, where the turned branch would give 4.
        const float x0 = penX + (float(g->offset) - S) * xs - 1.0f, y0 = penY + (float(g->yoffset) - S) * ys - 1.0f;
        const float x1 = x0 + w * xs, y1 = y0 + h * ys;
        px[0] = px[3] = x0, px[1] = px[2] = x1;
        py[0] = py[1] = y0, py[2] = py[3] = y1;
      }
      // The source rectangle begins one texel before the glyph and, as w and h already include two
      // extra, ends one texel after it. A glyph at x 10 that is 8 wide samples from 9 to 19.
      const float sx = pageX + float(g->x) - 1.0f, sy = pageY + float(g->y) - 1.0f;
      if (out) {
        WriteQuad(out, px, py, cols, sx * texelW, sy * texelH, (sx + w) * texelW, (sy + h) * texelH);
        // Moves on only when a quad was written, so glyphs without a bitmap leave no gap in the
        // reserved vertices.
        out += 6;
      } else {
        EmitQuad(page->texture, px, py, cols, sx * texelW, sy * texelH, (sx + w) * texelW, (sy + h) * texelH);
      }
    }
    // Spacing is added after scaling and is therefore in output units: a shift of 10 at scale 2
    // with a spacing of 3 moves the pen 23. Word spacing comes on top for spaces, though not in
    // sprite fonts.
    float step = float(g->shift) * xs + line.charSpacing;
    if (ch == 32 && !spriteFont) step += line.wordSpacing;
    penX += cs * step;
    penY -= sn * step;
    t += advance;
    prev = g;
  }
}

}  // namespace

void CFont::Draw(const uint32_t* text, uint32_t colour, float x, float y, float alpha) {
  LineSpec line{x, y - float(ascenderOffset) * yscale, xscale, yscale};
  line.colour = colour;
  line.alpha = alpha;
  line.spriteAnchor = LineSpec::ORIGIN_AT_PEN;
  DrawLine(this, text, line);
}

void CFont::DrawSpaced(const uint32_t* text, uint32_t colour, bool baseline, float x, float y, float alpha,
                       float charSpacing, float wordSpacing) {
  // With baseline set, y marks the baseline and the top is worked out from it: a line height of
  // 20, an ascender offset of 2 and an ascender of 16 give y + 2 at scale 1. Otherwise y is used
  // as the top unchanged.
  const float top = baseline ? y + float(lineHeight - ascenderOffset - ascender) * yscale : y;
  LineSpec line{x, top, xscale, yscale};
  line.colour = colour;
  line.alpha = alpha;
  line.charSpacing = charSpacing;
  line.wordSpacing = wordSpacing;
  DrawLine(this, text, line);
}

// The given scales replace the font's own xscale and yscale for placing glyphs.
void CFont::DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xs, float ys, float angle,
                            float alpha) {
  const bool turned = std::fabs(angle) >= 0.001f;
  const float a = angle * 3.1415927f / 180.0f;
  const float sn = turned ? std::sin(a) : 0.0f, cs = turned ? std::cos(a) : 1.0f;
  const float A = float(ascenderOffset);
  // The ascender offset points along the line's own vertical, so it has to turn with the text. At
  // 90 degrees, an offset of 4 and scale 1 the start moves 4 to the left and not at all in y.
  LineSpec line{x - A * sn * ys, y - A * cs * ys, xs, ys, angle};
  line.colour = colour;
  line.alpha = alpha;
  DrawLine(this, text, line);
}

void CFont::DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                       float alpha) {
  LineSpec line{x, y - float(ascenderOffset) * yscale, xscale, yscale};
  line.gradient = true;
  // The colours go clockwise from the top left: top-left, top-right, bottom-right, bottom-left.
  line.corners[0] = c1, line.corners[1] = c2, line.corners[2] = c3, line.corners[3] = c4;
  line.alpha = alpha;
  DrawLine(this, text, line);
}

void CFont::DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                                  float y, float xs, float ys, float angle, float alpha) {
  const bool turned = std::fabs(angle) >= 0.001f;
  const float a = angle * 3.1415927f / 180.0f;
  const float sn = turned ? std::sin(a) : 0.0f, cs = turned ? std::cos(a) : 1.0f;
  const float A = float(ascenderOffset);
  LineSpec line{x - A * sn * ys, y - A * cs * ys, xs, ys, angle};
  line.gradient = true;
  line.corners[0] = c1, line.corners[1] = c2, line.corners[2] = c3, line.corners[3] = c4;
  line.alpha = alpha;
  DrawLine(this, text, line);
}

// ---- Signed-distance-field drawing ----

void Font_InitSDFShaders() {
  // Starting from a fresh state also resets inUse and the saved filters, so this must not run
  // between BeginSDFDraw and Font_EndSDFDraw.
  g_SDF = SDFState();
  for (int k = 0; k < 3; ++k) {
    for (int32_t& u : g_SDF.uniforms[k]) u = -1;
    const int32_t index = Shader_Find(kSDFShaderNames[k]);
    Shader* shader = index >= 0 ? Shader_Get(index) : nullptr;
    g_SDF.shaders[k] = shader;
    // A shader that was not found stays null, and BeginSDFDraw then returns without binding
    // anything.
    if (!shader) continue;
    for (int u = 0; u < U_COUNT; ++u) g_SDF.uniforms[k][u] = Shader_GetUniformIndex(shader, kUniformNames[u]);
  }
}

int32_t Font_SDFShaderInUse() { return g_SDF.inUse; }

// params, when given, replaces the font's stored effects as a whole; the two are not merged. A
// current game shader rules out the extra pass, because BeginSDFDraw would not bind the blur
// shader then.
bool CFont::NeedsShadowPass(const FontEffectParams* params) const {
  const FontEffectParams& p = params ? *params : effects;
  return IsSDF() && !Shader_Current() && p.enabled && p.dropShadowEnabled;
}

// Pairs with Font_EndSDFDraw. Each early return comes before inUse is set, so a caller may call
// the end function whether or not a shader was bound.
void CFont::BeginSDFDraw(bool shadowPass, const FontEffectParams* params) {
  float px = 0, py = 0;
  const TexturePage* page = PageTexture(&px, &py);
  if (!page || page->width == 0 || page->height == 0) return;
  // FreeType has one spread for the whole library, and glyphs missing from the cache are rendered
  // during the draw that follows. The value is therefore matched to this font first, and before
  // the game shader test, since text under a game shader needs the right field too.
  if (IsFreeType() && sdfSpread != g_FreeTypeSpread && !Font_SetFreeTypeSpread(sdfSpread))
    g_pConsole->Output("Could not set spread value of %d for SDF rendering of font %s\n", sdfSpread,
                       faceName ? faceName : "unknown");
  if (Shader_Current()) return;  // a game shader draws the text as it is
  const FontEffectParams& p = params ? *params : effects;
  // Without effects the plain shader is used. The blur shader needs both the shadow pass and an
  // enabled shadow; any other case with effects on gets the effect shader.
  const int32_t k = !p.enabled ? kSDFPlain : (shadowPass && p.dropShadowEnabled) ? kSDFBlur : kSDFEffect;
  Shader* shader = g_SDF.shaders[k];
  // A second begin before the end is refused; it would save the filters set below as if they were
  // the original ones.
  if (!shader || g_SDF.inUse >= 0) return;
  Shader_SetPending(shader);
  Shader_ApplyPending();
  // A spread of 0 is raised to 1 because D is a divisor.
  const double D = double(std::max(sdfSpread, 1));
  const double Wt = double(page->width), Ht = double(page->height);
  // The field maps distances from -D to +D onto 0 to 1 with the outline at 0.5, so a pixel is
  // worth 1 / (2D). With a spread of 8 that is 0.0625, and a thickness of 2 puts the core
  // threshold at 1 - (0.125 + 0.5) = 0.375.
  const float kf = 1.0f / (2.0f * float(D));
  if (k != kSDFBlur) SetUniform(k, U_DIST_UV, 2, 0.4 / D * Wt, 0.4 / D * Ht);
  if (k == kSDFEffect) {
    SetUniform(k, U_DRAW_GLOW, 1, p.glowEnabled ? 1.0 : 0.0);
    // The field falls with distance from the glyph, so the far end of the glow gives the minimum.
    // With a spread of 8, no thickness, a start of 0 and an end of 4 the pair is 0.25 and 0.5.
    SetUniform(k, U_GLOW_MINMAX, 2, Clamp01(1.0f - ((p.thickness + p.glowEnd) * kf + 0.5f)),
               Clamp01(1.0f - ((p.thickness + p.glowStart) * kf + 0.5f)));
    SetColourUniform(k, U_GLOW_COL, p.glowColour, p.glowAlpha);
    SetUniform(k, U_DRAW_OUTLINE, 1, p.outlineEnabled ? 1.0 : 0.0);
    SetUniform(k, U_OUTLINE_THRESH, 1, Clamp01(1.0f - ((p.thickness + p.outlineDistance) * kf + 0.5f)));
    SetColourUniform(k, U_OUTLINE_COL, p.outlineColour, p.outlineAlpha);
    SetUniform(k, U_CORE_THRESH, 1, Clamp01(1.0f - (p.thickness * kf + 0.5f)));
    SetColourUniform(k, U_CORE_COL, p.coreColour, p.coreAlpha);
  } else if (k == kSDFBlur) {
    // The softness is centred on the thickened edge, half to each side: with a spread of 8, no
    // thickness and a softness of 4 the blur runs from 0.375 to 0.625.
    SetUniform(k, U_BLUR_MINMAX, 2, Clamp01(1.0f - ((p.thickness + p.dropShadowSoftness / 2) * kf + 0.5f)),
               1.0f - ((p.thickness - p.dropShadowSoftness / 2) * kf + 0.5f));
    SetColourUniform(k, U_BLUR_COL, p.dropShadowColour, p.dropShadowAlpha);
  }
  // The stage is remembered because the end function must restore the filters on the same sampler,
  // and by then it no longer looks at the shader.
  g_SDF.stage = shader->baseTextureStage;
  g_SDF.savedMag = g_RenderStateManager.GetSamplerState(g_SDF.stage, SS_MAGFILTER);
  g_SDF.savedMin = g_RenderStateManager.GetSamplerState(g_SDF.stage, SS_MINFILTER);
  g_RenderStateManager.SetSamplerState(g_SDF.stage, SS_MAGFILTER, 1);
  g_RenderStateManager.SetSamplerState(g_SDF.stage, SS_MINFILTER, 1);
  g_SDF.inUse = k;
}

void Font_EndSDFDraw() {
  if (g_SDF.inUse < 0) return;
  g_RenderStateManager.SetSamplerState(g_SDF.stage, SS_MAGFILTER, g_SDF.savedMag);
  g_RenderStateManager.SetSamplerState(g_SDF.stage, SS_MINFILTER, g_SDF.savedMin);
  // Going back to no shader is enough: BeginSDFDraw binds its own only when no game shader is
  // current, so there is none to bring back.
  Shader_SetPending(nullptr);
  Shader_ApplyPending();
  g_SDF.inUse = -1;
}

// ---- Effect parameters ----

namespace {

// A member that is undefined or unset counts as missing. The callers then leave their field alone,
// which lets a struct change just some of the effects.
bool Member(CObjectBase* o, const char* name, double* out) {
  RValue* v = o->FindMember(name);
  if (!v || RValue_Kind(v) == VALUE_UNDEFINED || RValue_Kind(v) == VALUE_UNSET) return false;
  *out = RValue_ToReal(v);
  return true;
}

void ClampedMember(CObjectBase* o, const char* name, float lo, float hi, float* field) {
  double v;
  if (Member(o, name, &v)) *field = std::clamp(float(v), lo, hi);
}

void ColourMember(CObjectBase* o, const char* british, const char* american, uint32_t* field) {
  double v;
  // The British spelling wins when both are present. Going through a signed 64-bit value makes
  // negative numbers wrap, so -1 becomes 0xFFFFFFFF.
  if (Member(o, british, &v) || Member(o, american, &v)) *field = uint32_t(int64_t(v));
}

void BoolMember(CObjectBase* o, const char* name, bool* field) {
  RValue* v = o->FindMember(name);
  if (v && RValue_Kind(v) != VALUE_UNDEFINED && RValue_Kind(v) != VALUE_UNSET) *field = RValue_ToBool(v);
}

}  // namespace

void CFont::SetEffectParams(CObjectBase* o) {
  if (!o) return;
  FontEffectParams& p = effects;
  // Thickness may be negative, which raises the core threshold and makes the strokes thinner.
  ClampedMember(o, "thickness", -32, 32, &p.thickness);
  ColourMember(o, "coreColour", "coreColor", &p.coreColour);
  ClampedMember(o, "coreAlpha", 0, 1, &p.coreAlpha);
  BoolMember(o, "glowEnable", &p.glowEnabled);
  ClampedMember(o, "glowStart", 0, 64, &p.glowStart);
  ClampedMember(o, "glowEnd", 0, 64, &p.glowEnd);
  ColourMember(o, "glowColour", "glowColor", &p.glowColour);
  ClampedMember(o, "glowAlpha", 0, 1, &p.glowAlpha);
  BoolMember(o, "outlineEnable", &p.outlineEnabled);
  ClampedMember(o, "outlineDistance", 0, 64, &p.outlineDistance);
  ColourMember(o, "outlineColour", "outlineColor", &p.outlineColour);
  ClampedMember(o, "outlineAlpha", 0, 1, &p.outlineAlpha);
  BoolMember(o, "dropShadowEnable", &p.dropShadowEnabled);
  ClampedMember(o, "dropShadowSoftness", 0, 64, &p.dropShadowSoftness);
  // The limits lie just inside the range of a float, so ordinary offsets pass unchanged and an
  // infinite one becomes finite.
  ClampedMember(o, "dropShadowOffsetX", -3.4e38f, 3.4e38f, &p.dropShadowOffsetX);
  ClampedMember(o, "dropShadowOffsetY", -3.4e38f, 3.4e38f, &p.dropShadowOffsetY);
  ColourMember(o, "dropShadowColour", "dropShadowColor", &p.dropShadowColour);
  ClampedMember(o, "dropShadowAlpha", 0, 1, &p.dropShadowAlpha);
}

// Uses the member names that SetEffectParams reads, with the British colour spellings, so the
// returned struct can be edited and handed back.
void CFont::GetEffectParams(RValue* result) const {
  JS_ConstructStruct(*result, nullptr, nullptr, 0, nullptr);
  CObjectBase* o = result->pObj;
  const FontEffectParams& p = effects;
  const uint32_t f = ATTRIBUTES_DEFAULT;
  o->AddReal("thickness", p.thickness, f);
  o->AddReal("coreColour", p.coreColour, f);
  o->AddReal("coreAlpha", p.coreAlpha, f);
  o->AddBool("glowEnable", p.glowEnabled, f);
  o->AddReal("glowStart", p.glowStart, f);
  o->AddReal("glowEnd", p.glowEnd, f);
  o->AddReal("glowColour", p.glowColour, f);
  o->AddReal("glowAlpha", p.glowAlpha, f);
  o->AddBool("outlineEnable", p.outlineEnabled, f);
  o->AddReal("outlineDistance", p.outlineDistance, f);
  o->AddReal("outlineColour", p.outlineColour, f);
  o->AddReal("outlineAlpha", p.outlineAlpha, f);
  o->AddBool("dropShadowEnable", p.dropShadowEnabled, f);
  o->AddReal("dropShadowSoftness", p.dropShadowSoftness, f);
  o->AddReal("dropShadowOffsetX", p.dropShadowOffsetX, f);
  o->AddReal("dropShadowOffsetY", p.dropShadowOffsetY, f);
  o->AddReal("dropShadowColour", p.dropShadowColour, f);
  o->AddReal("dropShadowAlpha", p.dropShadowAlpha, f);
}
