// Immediate-mode shapes: points, lines, thick lines, triangles, rectangles, rounded rectangles,
// ellipses and circles at the circle precision, arrows, buttons, health bars, and the free-form
// primitive builder behind draw_primitive_begin .. draw_primitive_end. Every shape writes its
// vertices straight into the batch in room coordinates with the 1 x 1 white texture, so it goes
// through the same programs and batches as sprites.
#pragma once
#include <cstdint>

// The half-pixel offsets (1 each when the game's options ask for them, else 0) and the y nudge:
// 1 at start, 0 while a surface is the target and -1 while the screen is.
extern float g_PrimitiveOffset[2];
extern float g_PrimitiveNudge;

// Circle precision: segments of circles and ellipses, a multiple of 4 in 4..64.
void GR_InitCircleTable();
void GR_SetCirclePrecision(int32_t n);
int32_t GR_GetCirclePrecision();

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(uint32_t colour, float x, float y);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width);
void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3);
void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2);
void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void GR_Draw_RoundRectColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry);
void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_Circle(bool outline, float x, float y, float r);
void GR_Draw_CircleColour(uint32_t centre, uint32_t edge, bool outline, float x, float y, float r);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2);
void GR_Draw_Healthbar(uint32_t back, uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                       bool showBack, bool showBorder, float x1, float y1, float x2, float y2, float amount);

// Each channel of a blended towards b by t, rounded to nearest.
uint32_t Colour_Lerp(uint32_t a, uint32_t b, float t);

// The primitive builder: at most kPrimitiveMaxVertices vertices, further ones are dropped. The
// texture is a texture-table index, a texture-page entry's address, or -1 for none.
constexpr int32_t kPrimitiveMaxVertices = 1001;
void GR_Primitive_Begin(int32_t kind, int64_t texture);
void GR_Primitive_Vertex(float x, float y);
void GR_Primitive_VertexColour(float x, float y, uint32_t colour, float alpha);
void GR_Primitive_VertexTexture(float x, float y, float u, float v);
void GR_Primitive_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Primitive_End();
int32_t GR_Primitive_VertexCount();
