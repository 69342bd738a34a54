// Shape geometry of the collision tests: turned boxes compared by separating axes (all in single
// precision; touching intervals overlap) and the point-in-ellipse test.
#pragma once

struct OrientedBoxPoint {
  float x, y;
};

// Four corners P0, P1, P2, P3; the edges P0->P1 and P1->P2 give the box's axes.
struct OrientedBox {
  OrientedBoxPoint p[4];
};

bool OrientedBox_Overlap(const OrientedBox& a, const OrientedBox& b);
// Ends of the box's intervals included.
bool OrientedBox_ContainsPoint(const OrientedBox& box, OrientedBoxPoint point);
// The ellipse of half-axes rx, ry about `centre`. The box's x coordinates are scaled in place so
// that the ellipse becomes a circle; the corner regions get no finer test.
bool OrientedBox_OverlapEllipse(OrientedBox& box, OrientedBoxPoint centre, float rx, float ry);
bool OrientedBox_OverlapSegment(const OrientedBox& box, const OrientedBoxPoint segment[2]);
// Whether (px, py) lies in the ellipse inside the box (x1, y1)-(x2, y2) (its edge included).
bool Ellipse_ContainsPoint(float x1, float y1, float x2, float y2, float px, float py);

// Script numbers as integers without undefined conversions: NaN gives 0, values beyond the int32
// range saturate. Round is to the nearest, ties to even.
int Collision_RoundToInt(float v);
int Collision_TruncToInt(float v);
