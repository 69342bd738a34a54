/*
 * Turns points, lines, rectangles, ellipses and compound shapes into vertices written straight
 * into space taken from the batch, on the white texture. The plain variants use the current draw
 * colour and the colour variants take only their alpha from it; both end in the same few shape
 * routines, which add the primitive offset. Round shapes read one shared cosine and sine table,
 * rebuilt whenever the precision changes. Separately, a single static builder collects vertices
 * between Begin and End, with an optional texture, and hands them to the batch in one piece.
 */
#include "graphics/Primitive.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/GPUTexture.h"
#include "graphics/TextureLookup.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

// Added to x and y by the shape functions; vertices given to the primitive builder are taken as
// they are.
float g_PrimitiveOffset[2] = {1.0f, 1.0f};
float g_PrimitiveNudge = 1.0f;

namespace {

// Segments in a full circle: a multiple of four from 4 to 64. The tables have 65 entries because
// index s_precision is used too, as the point that closes the circle.
int32_t s_precision = 24;
float s_cos[65], s_sin[65];

uint32_t DrawAlphaByte() { return g_DrawColour.current >> 24; }
// Callers may pass colours without an alpha byte, as GR_Draw_Button does with 0xFFFFFF.
uint32_t WithDrawAlpha(uint32_t colour) { return ColourWithAlpha(colour, DrawAlphaByte()); }
float OffsetX() { return g_PrimitiveOffset[0]; }
// Points, lines and triangles also move down a hundredth of a pixel by the nudge.
float OffsetY() { return g_PrimitiveOffset[1] + 0.01f * g_PrimitiveNudge; }
bool Integral(float v) { return v == std::floor(v); }

// The result can be null, so each caller tests it before writing. Exactly n vertices must then be
// filled in.
VertexPosColour* Plain(int32_t kind, int32_t n) {
  return static_cast<VertexPosColour*>(GR_Batch_AllocVerts(kind, g_WhiteTexture, sizeof(VertexPosColour), n));
}
VertexPosColourUV* Textured(int32_t kind, int32_t n) {
  return static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(kind, g_WhiteTexture, sizeof(VertexPosColourUV), n));
}
void Put(VertexPosColour& v, float x, float y, uint32_t c) { v = {x, y, g_DrawDepth, c}; }
void Put(VertexPosColourUV& v, float x, float y, uint32_t c) { v = {x, y, g_DrawDepth, c, 0.0f, 0.0f}; }

struct Rect {
  float left, top, right, bottom;
};
// The rectangle rule: offsets on the second corner only, a nudged top, and integral right and
// bottom edges pushed a hundredth of the offset further so their last pixel is covered.
Rect RectangleEdges(float x1, float y1, float x2, float y2) {
  // With offset 1, 1 and nudge 1, corners (10, 10) and (20, 20) give left 10, right 21.01, top
  // 10.01 and bottom 21.02.
  const float ox = OffsetX(), oy = g_PrimitiveOffset[1], nudge = 0.01f * g_PrimitiveNudge;
  Rect r;
  r.left = std::min(x2 + ox, x1);
  r.right = std::max(x2 + ox, x1);
  r.top = std::min(y2 + oy, y1) + nudge;
  r.bottom = std::max(y2 + oy, y1);
  if (Integral(r.right)) r.right += ox * 0.01f;
  // The test for a whole number comes before the nudge is added, since the nudge would make a
  // whole edge fractional and the extra push would be lost.
  r.bottom = (Integral(r.bottom) ? r.bottom + oy * 0.01f : r.bottom) + nudge;
  return r;
}

// The ellipse that fills the box between two corners, given in either order. The filled form is a
// fan of separate triangles that blends from the centre colour to the edge colour; the outline
// uses the edge colour alone.
void EllipseShape(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
  const float cx = (x1 + x2) * 0.5f + OffsetX(), cy = (y1 + y2) * 0.5f + g_PrimitiveOffset[1];
  const float rx = std::fabs(x2 - x1) * 0.5f, ry = std::fabs(y2 - y1) * 0.5f;
  const int32_t p = s_precision;
  if (outline) {
    // One vertex more than there are segments: the last repeats the angle of the first and closes
    // the strip. At precision 24 the outline takes 25 vertices and the filled form 72.
    VertexPosColour* v = Plain(PR_LINESTRIP, p + 1);
    if (!v) return;
    for (int32_t i = 0; i <= p; ++i) Put(v[i], cx + rx * s_cos[i], cy + ry * s_sin[i], edge);
    return;
  }
  VertexPosColour* v = Plain(PR_TRIANGLELIST, 3 * p);
  if (!v) return;
  for (int32_t i = 0; i < p; ++i) {
    Put(*v++, cx, cy, centre);
    Put(*v++, cx + rx * s_cos[i], cy + ry * s_sin[i], edge);
    Put(*v++, cx + rx * s_cos[i + 1], cy + ry * s_sin[i + 1], edge);
  }
}

// Builds the outline points once in a temporary buffer, then draws them either as a closed strip
// or as triangles around the middle. Here rx and ry are the full width and height of a corner's
// ellipse, not its radii.
void RoundRectShape(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2, float rx,
                    float ry) {
  float left = std::min(x1, x2), right = std::max(x1, x2), top = std::min(y1, y2), bottom = std::max(y1, y2);
  const float ox = OffsetX(), oy = g_PrimitiveOffset[1];
  // Whole edges are recognised before the offset moves them, as a fractional offset would hide
  // them.
  if (Integral(right)) right += ox * 0.01f;
  if (Integral(bottom)) bottom += oy * 0.01f;
  left += ox, right += ox, top += oy, bottom += oy;
  // A corner is at most as large as the rectangle, so opposite corners can meet but not overlap.
  rx = std::min(rx, right - left);
  ry = std::min(ry, bottom - top);
  const float hx = rx * 0.5f, hy = ry * 0.5f;
  const int32_t p = s_precision, q = p / 4;
  // Quarter ellipses around the four inset points: bottom-right, bottom-left, top-left, top-right.
  const float inset[4][2] = {{right - hx, bottom - hy}, {left + hx, bottom - hy}, {left + hx, top + hy}, {right - hx, top + hy}};
  // Each corner has q + 1 points because both ends of its quarter are included. At precision 24
  // that is 7 points a corner and 28 in all, which is p + 4 only while p is a multiple of four.
  const int32_t count = p + 4;
  auto* points = static_cast<float*>(Nursery_Alloc(sizeof(float) * 2 * size_t(p + 6)));
  if (!points) return;
  int32_t n = 0;
  // Corner c uses table entries c * q to (c + 1) * q. The first quarter has positive cosine and
  // sine, which is right and down on screen, so the order of the inset points must match the order
  // of the quarters.
  for (int32_t c = 0; c < 4; ++c)
    for (int32_t i = c * q; i <= (c + 1) * q; ++i, ++n) {
      points[2 * n] = inset[c][0] + hx * s_cos[i];
      points[2 * n + 1] = inset[c][1] + hy * s_sin[i];
    }
  if (outline) {
    // The remainder brings the extra last vertex back to point 0, which closes the outline.
    if (VertexPosColourUV* v = Textured(PR_LINESTRIP, count + 1))
      for (int32_t i = 0; i <= count; ++i) Put(v[i], points[2 * (i % count)], points[2 * (i % count) + 1], edge);
  } else if (VertexPosColourUV* v = Textured(PR_TRIANGLELIST, 3 * count)) {
    const float cx = (left + right) * 0.5f, cy = (top + bottom) * 0.5f;
    for (int32_t i = 0; i < count; ++i) {
      // The last triangle joins the final point to point 0.
      const int32_t j = (i + 1) % count;
      Put(*v++, cx, cy, centre);
      Put(*v++, points[2 * i], points[2 * i + 1], edge);
      Put(*v++, points[2 * j], points[2 * j + 1], edge);
    }
  }
  // Reached with or without batch space, so the buffer is released either way.
  Nursery_Free(points);
}

}  // namespace

// ---- circle precision ----

void GR_InitCircleTable() { GR_SetCirclePrecision(24); }

// Limits the precision to 4 to 64 and rounds it down to a multiple of four, so 30 becomes 28; the
// rounded rectangle depends on that to split the circle into equal quarters. Entries above the new
// precision keep old values, which the shape loops don't reach.
void GR_SetCirclePrecision(int32_t n) {
  if (n < 5) n = 4;
  s_precision = std::min(n, 64) & ~3;
  for (int32_t i = 0; i <= s_precision; ++i) {
    const double a = 2.0 * M_PI * double(i) / double(s_precision);
    s_cos[i] = float(std::cos(a));
    s_sin[i] = float(std::sin(a));
  }
}

int32_t GR_GetCirclePrecision() { return s_precision; }

namespace {
// The tables exist from program start, before any start-up code could draw.
const bool s_circleTableReady = (GR_InitCircleTable(), true);
}  // namespace

// ---- points and lines ----

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(g_DrawColour.current, x, y); }

void GR_Draw_PointColour(uint32_t colour, float x, float y) {
  if (VertexPosColour* v = Plain(PR_POINTLIST, 1)) Put(v[0], x + OffsetX(), y + OffsetY(), WithDrawAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
  GR_Draw_LineColour(g_DrawColour.current, g_DrawColour.current, x1, y1, x2, y2);
}

// The colour runs from c1 at the first end to c2 at the second.
void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2) {
  VertexPosColour* v = Plain(PR_LINELIST, 2);
  if (!v) return;
  const float ox = OffsetX(), oy = OffsetY();
  Put(v[0], x1 + ox, y1 + oy, WithDrawAlpha(c1));
  Put(v[1], x2 + ox, y2 + oy, WithDrawAlpha(c2));
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
  GR_Draw_LineWidthColour(g_DrawColour.current, g_DrawColour.current, x1, y1, x2, y2, width);
}

// Draws the line as a quad of two triangles, its long sides half the width away from the line on
// either side.
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width) {
  const float ox = OffsetX(), oy = OffsetY();
  x1 += ox, x2 += ox, y1 += oy, y2 += oy;
  const float length = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
  // A line without length has no direction, and the division below would be by zero.
  if (length == 0.0f) return;
  // This is the line's direction turned by a right angle and scaled to half the width. From (0, 0)
  // to (10, 0) with width 4, dx is 0 and dy is 2, so the sides lie at y + 2 and y - 2.
  const float h = width * 0.5f, dx = h * (y2 - y1) / length, dy = h * (x2 - x1) / length;
  VertexPosColourUV* v = Textured(PR_TRIANGLELIST, 6);
  if (!v) return;
  const uint32_t a = WithDrawAlpha(c1), b = WithDrawAlpha(c2);
  Put(v[0], x1 - dx, y1 + dy, a);
  Put(v[1], x2 - dx, y2 + dy, b);
  Put(v[2], x2 + dx, y2 - dy, b);
  Put(v[3], x2 + dx, y2 - dy, b);
  Put(v[4], x1 + dx, y1 - dy, a);
  Put(v[5], x1 - dx, y1 + dy, a);
}

// ---- triangles and rectangles ----

void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3) {
  const uint32_t c = g_DrawColour.current;
  GR_Draw_TriangleColour(c, c, c, outline, x1, y1, x2, y2, x3, y3);
}

void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3) {
  const float ox = OffsetX(), oy = OffsetY();
  // The outline needs a fourth vertex, a copy of the first, to draw the third side.
  VertexPosColourUV* v = Textured(outline ? PR_LINESTRIP : PR_TRIANGLELIST, outline ? 4 : 3);
  if (!v) return;
  Put(v[0], x1 + ox, y1 + oy, WithDrawAlpha(c1));
  Put(v[1], x2 + ox, y2 + oy, WithDrawAlpha(c2));
  Put(v[2], x3 + ox, y3 + oy, WithDrawAlpha(c3));
  if (outline) v[3] = v[0];
}

void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2) {
  const uint32_t c = g_DrawColour.current;
  GR_Draw_RectangleColour(c, c, c, c, outline, x1, y1, x2, y2);
}

// The colours go clockwise from the top left: c1 top left, c2 top right, c3 bottom right, c4
// bottom left. They belong to the sorted edges, so swapping the two corners doesn't swap the
// colours.
void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2) {
  const Rect r = RectangleEdges(x1, y1, x2, y2);
  c1 = WithDrawAlpha(c1), c2 = WithDrawAlpha(c2), c3 = WithDrawAlpha(c3), c4 = WithDrawAlpha(c4);
  if (outline) {
    if (VertexPosColourUV* v = Textured(PR_LINESTRIP, 5)) {
      Put(v[0], r.left, r.top, c1);
      Put(v[1], r.right, r.top, c2);
      Put(v[2], r.right, r.bottom, c3);
      Put(v[3], r.left, r.bottom, c4);
      Put(v[4], r.left, r.top, c1);
    }
    // Line rasterisation may leave the corner pixels out; points fill them.
    if (VertexPosColourUV* v = Textured(PR_POINTLIST, 4)) {
      Put(v[0], r.left, r.top, c1);
      Put(v[1], r.right, r.top, c2);
      Put(v[2], r.right, r.bottom, c3);
      Put(v[3], r.left, r.bottom, c4);
    }
    return;
  }
  // Two triangles that share the diagonal from top left to bottom right.
  VertexPosColourUV* v = Textured(PR_TRIANGLELIST, 6);
  if (!v) return;
  Put(v[0], r.left, r.top, c1);
  Put(v[1], r.right, r.top, c2);
  Put(v[2], r.right, r.bottom, c3);
  Put(v[3], r.right, r.bottom, c3);
  Put(v[4], r.left, r.bottom, c4);
  Put(v[5], r.left, r.top, c1);
}

// ---- rounded rectangles, ellipses and circles ----

void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry) {
  // The draw colour already carries its own alpha, so it goes in unchanged.
  RoundRectShape(g_DrawColour.current, g_DrawColour.current, outline, x1, y1, x2, y2, rx, ry);
}

void GR_Draw_RoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry) {
  RoundRectShape(WithDrawAlpha(centre), WithDrawAlpha(edge), outline, x1, y1, x2, y2, rx, ry);
}

void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2) {
  EllipseShape(g_DrawColour.current, g_DrawColour.current, outline, x1, y1, x2, y2);
}

void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2) {
  EllipseShape(WithDrawAlpha(centre), WithDrawAlpha(edge), outline, x1, y1, x2, y2);
}

// The box around the circle has its middle at x, y, so the ellipse code gives back the same centre
// and radius.
void GR_Draw_Circle(bool outline, float x, float y, float r) { GR_Draw_Ellipse(outline, x - r, y - r, x + r, y + r); }

void GR_Draw_CircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r) {
  GR_Draw_EllipseColour(centre, edge, outline, x - r, y - r, x + r, y + r);
}

// ---- arrows, buttons and health bars ----

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
  // Offsets are left out here because the line and triangle calls add them; adding them here as
  // well would shift the arrow twice.
  const float dx = x2 - x1, dy = y2 - y1, length = std::sqrt(dx * dx + dy * dy);
  if (length == 0.0f) return;
  GR_Draw_Line(x1, y1, x2, y2);
  // The head is never longer than the arrow, so its base can't fall behind the start point.
  const float head = std::min(size, length);
  const float bx = x2 - head * dx / length, by = y2 - head * dy / length;
  // Half the base is a third of the head's length. From (0, 0) to (30, 0) with size 12, the base
  // is centred on (18, 0) and its corners are (18, 4) and (18, -4).
  const float px = -dy * head / (3.0f * length), py = dx * head / (3.0f * length);
  GR_Draw_Triangle(false, bx + px, by + py, x2, y2, bx - px, by - py);
}

// Two triangles cover the whole box, one for the top left half and one for the bottom right. The
// face in the draw colour then covers all but a rim about two pixels wide, so the order of the
// calls matters. Swapping the two rim colours makes the button look raised or pressed.
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2) {
  const uint32_t white = 0xFFFFFF, grey = 0x808080;
  const uint32_t a = up ? white : grey, b = up ? grey : white;
  GR_Draw_TriangleColour(a, a, a, false, x1, y1, x2, y1, x1, y2);
  GR_Draw_TriangleColour(b, b, b, false, x1, y2, x2, y1, x2, y2);
  GR_Draw_Rectangle(false, x1 + 2, y1 + 2, x2 - 2, y2 - 2);
}

// Blends each of the four bytes by itself, alpha included, and rounds to the nearest: 0 and 255 at
// 0.5 give 128. A t outside 0 to 1 is held at the byte limits.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float ca = float((a >> shift) & 0xFF), cb = float((b >> shift) & 0xFF);
    const int32_t c = std::clamp(int32_t(std::lround(ca + (cb - ca) * t)), 0, 255);
    out |= uint32_t(c) << shift;
  }
  return out;
}

// Draws the back, then the border, then the bar on top of both. The amount is a percentage.
void GR_Draw_Healthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                       bool showBack, bool showBorder, float x1, float y1, float x2, float y2, float amount) {
  if (showBack) GR_Draw_RectangleColour(back, back, back, back, false, x1, y1, x2, y2);
  if (showBorder) GR_Draw_RectangleColour(0, 0, 0, 0, true, x1, y1, x2, y2);
  amount = std::clamp(amount, 0.0f, 100.0f);
  // An empty bar must stop here: the offset on a rectangle's second corner would still give it
  // some width.
  if (amount == 0.0f) return;
  // The direction picks the edge that stays put: right for 1, top for 2, bottom for 3, otherwise
  // left. With x from 0 to 200 and amount 25, the default bar covers 0 to 50 and direction 1
  // covers 150 to 200.
  switch (direction) {
    case 1: x1 = x2 - (x2 - x1) * amount / 100.0f; break;
    case 2: y2 = y1 + (y2 - y1) * amount / 100.0f; break;
    case 3: y1 = y2 - (y2 - y1) * amount / 100.0f; break;
    default: x2 = x1 + (x2 - x1) * amount / 100.0f; break;
  }
  // The lower half blends min to mid and the upper half mid to max; both give midColour at 50, so
  // there is no jump. An amount of 75 is halfway from mid to max.
  const uint32_t c = amount <= 50.0f ? Colour_Lerp(minColour, midColour, amount / 50.0f)
                                     : Colour_Lerp(midColour, maxColour, (amount - 50.0f) / 50.0f);
  GR_Draw_RectangleColour(c, c, c, c, false, x1, y1, x2, y2);
}

// ---- the primitive builder ----

namespace {

// The primitive being built. When entry is set, texture coordinates count from 0 to 1 across that
// entry's crop, and the page size is used to convert them; without an entry the page size is not
// read.
struct PrimitiveBuilder {
  int32_t kind = 0;
  GPUTexture* texture = nullptr;
  const TexturePageEntry* entry = nullptr;
  float pageWidth = 1.0f, pageHeight = 1.0f;
  int32_t count = 0;
  VertexPosColourUV vertices[kPrimitiveMaxVertices];
};
PrimitiveBuilder s_builder;

void Append(float x, float y, uint32_t colour, float u, float v) {
  PrimitiveBuilder& b = s_builder;
  // Vertices beyond the capacity are dropped silently.
  if (b.count >= kPrimitiveMaxVertices) return;
  if (b.entry) {
    // An entry at x 64 with crop width 32 on a page 256 wide turns u 0.5 into (64 + 16) / 256 =
    // 0.3125.
    u = (float(b.entry->x) + u * float(b.entry->cropWidth)) / b.pageWidth;
    v = (float(b.entry->y) + v * float(b.entry->cropHeight)) / b.pageHeight;
  }
  // The depth is taken now, so a change of draw depth between two vertices shows in the primitive.
  b.vertices[b.count++] = {x, y, g_DrawDepth, colour, u, v};
}

// Unlike the shape functions, the builder's coloured vertices use the alpha they are given, not
// that of the draw colour.
uint32_t WithAlpha(uint32_t colour, float alpha) { return ColourWithAlpha(colour, ColourAlphaToByte(alpha)); }

}  // namespace

// Accepts -1 for no texture, a texture page index, or the address of a page entry. The old state
// is cleared first, so a rejected texture leaves an empty primitive without a texture.
void GR_Primitive_Begin(int32_t kind, int64_t texture) {
  PrimitiveBuilder& b = s_builder;
  b.count = 0;
  b.kind = kind;
  b.texture = nullptr;
  b.entry = nullptr;
  if (texture == -1) return;
  if (texture >= 0 && texture < g_TextureCount) {
    if (TexturePage* page = GR_Texture_GetEntry(int32_t(texture))) {
      b.texture = page->texture;
      return;
    }
  }
  // A page entry is followed only when it is one the data file holds: any other large number
  // would be read as an address.
  if (texture >= 16385 && g_pfnIsTexturePageEntry && g_pfnIsTexturePageEntry(texture)) {
    const auto* entry = reinterpret_cast<const TexturePageEntry*>(texture);
    if (TexturePage* page = GR_Texture_GetEntry(entry->texture)) {
      b.entry = entry;
      b.texture = page->texture;
      // At least 1, because Append divides by it.
      b.pageWidth = float(std::max(page->width, 1));
      b.pageHeight = float(std::max(page->height, 1));
      return;
    }
  }
  // Also reached when an index or entry is in range but has no page behind it.
  RaiseError("Illegal texture supplied.");
}

void GR_Primitive_Vertex(float x, float y) { Append(x, y, g_DrawColour.current, 0.0f, 0.0f); }
void GR_Primitive_VertexColour(float x, float y, uint32_t colour, float alpha) {
  Append(x, y, WithAlpha(colour, alpha), 0.0f, 0.0f);
}
void GR_Primitive_VertexTexture(float x, float y, float u, float v) { Append(x, y, g_DrawColour.current, u, v); }
void GR_Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha) {
  Append(x, y, WithAlpha(colour, alpha), u, v);
}

// Works out how many whole points, lines or triangles the vertices make, and submits nothing if
// there are none. An empty strip or fan gives a negative number, which the same test catches.
void GR_Primitive_End() {
  const PrimitiveBuilder& b = s_builder;
  int32_t elements = 0;
  switch (b.kind) {
    case PR_POINTLIST: elements = b.count; break;
    case PR_LINELIST: elements = b.count / 2; break;
    case PR_LINESTRIP: elements = b.count - 1; break;
    case PR_TRIANGLELIST: elements = b.count / 3; break;
    case PR_TRIANGLESTRIP:
    case PR_TRIANGLEFAN: elements = b.count - 2; break;
    default: return;
  }
  if (elements < 1) return;
  void* v = GR_Batch_AllocVerts(b.kind, b.texture, sizeof(VertexPosColourUV), b.count);
  // The builder is copied, not emptied: the vertices and their count stay until the next Begin.
  if (v) memcpy(v, b.vertices, sizeof(VertexPosColourUV) * size_t(b.count));
}

// Counts stored vertices only, not those dropped for lack of room.
int32_t GR_Primitive_VertexCount() { return s_builder.count; }
