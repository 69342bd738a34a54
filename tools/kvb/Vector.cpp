/*
 * Serialises vector sprite descriptions into a flat byte buffer with no offsets, so a reader
 * depends on the exact order, counts and padding. WriteSwfData and WriteSvgData write their own
 * headers and share Shape, which descends through subshapes to Fill and Mesh. The version passed
 * down decides which optional fields appear, and the masks close the data in both forms.
 */
#include "kvb/Vector.h"

#include <cstring>

namespace kvb {

namespace {
struct W {
  std::vector<uint8_t> b;
  void I(int32_t v) {
    uint8_t t[4];
    memcpy(t, &v, 4);
    b.insert(b.end(), t, t + 4);
  }
  void U(uint32_t v) { I(int32_t(v)); }
  // Copies the bit pattern instead of converting the value: 1.0f is stored as 0x3F800000.
  void F(float v) {
    int32_t i;
    memcpy(&i, &v, 4);
    I(i);
  }
  void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
  // Aligns the whole buffer to 4 bytes: a size of 5 grows to 8, and a multiple of 4 gets nothing.
  void Pad() {
    while (b.size() % 4) b.push_back(0);
  }
};

void Fill(W& w, const VecFill& f, int32_t version, bool svg) {
  w.I(f.type);
  if (f.type == 1) {
    w.U(f.colour);
  } else if (f.type == 2) {
    w.I(f.kind);
    // The page entry is present for SVG at any version, but for SWF only from version 8.
    if (svg || version >= 8) w.I(f.pageEntry);
    for (float m : f.matrix) w.F(m);
    // Three zero words bring the six matrix floats to nine words; bitmap fills and frame objects
    // do the same.
    w.I(0), w.I(0), w.I(0);
    w.I(int32_t(f.stops.size()));
    for (const auto& [ratio, colour] : f.stops) w.I(ratio), w.U(colour);
  } else if (f.type == 3) {
    w.I(f.mode);
    w.I(f.bitmapId);
    for (float m : f.matrix) w.F(m);
    w.I(0), w.I(0), w.I(0);
  }
}

void Mesh(W& w, const VecMesh& m, int32_t version) {
  w.I(0);
  w.I(m.fill), w.I(m.line);
  // Counts are in elements, not array entries: 12 vertex floats count as 6 and 9 triangle indices
  // as 3. The arrays are written whole, so their lengths must be multiples of 2 or 3 to agree with
  // the counts.
  w.I(int32_t(m.vertices.size() / 2)), w.I(int32_t(m.colours.size())), w.I(int32_t(m.pairs.size() / 2));
  w.I(int32_t(m.triangles.size() / 3)), w.I(int32_t(m.lineVertices.size() / 2)), w.I(int32_t(m.lineTriangles.size() / 3));
  if (version >= 5) w.I(int32_t(m.fringeEdges.size() / 2)), w.I(int32_t(m.fringeOffsets.size() / 2));
  if (version >= 6) w.I(int32_t(m.lineFringeEdges.size() / 2)), w.I(int32_t(m.lineFringeOffsets.size() / 2));
  for (float v : m.vertices) w.F(v);
  for (uint32_t c : m.colours) w.U(c);
  for (int32_t p : m.pairs) w.I(p);
  for (int32_t t : m.triangles) w.I(t);
  for (float v : m.lineVertices) w.F(v);
  for (int32_t t : m.lineTriangles) w.I(t);
  // Must use the same version limits as the counts above, or the announced and written arrays
  // would differ.
  if (version >= 5) {
    for (int32_t e : m.fringeEdges) w.I(e);
    for (float o : m.fringeOffsets) w.F(o);
  }
  if (version >= 6) {
    for (int32_t e : m.lineFringeEdges) w.I(e);
    for (float o : m.lineFringeOffsets) w.F(o);
  }
}

void Shape(W& w, const VecShape& s, int32_t version, bool svg) {
  w.F(s.minX), w.F(s.maxX), w.F(s.minY), w.F(s.maxY);
  w.I(int32_t(s.subshapes.size()));
  for (const VecSubshape& sub : s.subshapes) {
    w.I(int32_t(sub.fills.size())), w.I(int32_t(sub.lines.size())), w.I(int32_t(sub.meshes.size()));
    for (const VecFill& f : sub.fills) Fill(w, f, version, svg);
    for (uint32_t l : sub.lines) w.U(l);
    for (const VecMesh& m : sub.meshes) Mesh(w, m, svg ? 6 : version);
  }
}

void Masks(W& w, const std::vector<std::vector<uint8_t>>& masks) {
  for (const auto& m : masks) {
    // The length leaves out the padding: a 5-byte mask stores 5, its bytes and three zeros.
    w.I(int32_t(m.size()));
    w.Bytes(m);
    w.Pad();
  }
}
}  // namespace

std::vector<uint8_t> WriteSwfData(const VecSwf& s) {
  W w;
  if (s.versionWord) {
    // The top bit signals that a version word follows: 16 table bytes give 0x80000010. The old
    // header leaves it clear.
    w.U(0x80000000u | uint32_t(s.jpegTables.size()));
    w.I(s.version);
  } else {
    w.I(int32_t(s.jpegTables.size()));
  }
  // Without a version word the data is laid out as version 4 whatever s.version says, so meshes
  // carry no fringe arrays and bitmaps are stored inline.
  const int32_t version = s.versionWord ? s.version : 4;
  w.Bytes(s.jpegTables);
  w.Pad();
  w.I(int32_t(s.items.size()));
  for (const VecItem& item : s.items) {
    w.I(item.type), w.I(item.id);
    if (item.type == 2) {
      if (version < 8) {
        w.I(item.format), w.I(item.width), w.I(item.height);
        w.I(int32_t(item.data1.size())), w.I(int32_t(item.data2.size())), w.I(int32_t(item.data3.size()));
        // The three blocks run on without gaps and are padded once at the end, so their sizes are
        // needed to split them.
        w.Bytes(item.data1), w.Bytes(item.data2), w.Bytes(item.data3);
        w.Pad();
      } else {
        w.I(0), w.I(0), w.I(0), w.I(item.pageEntry);
      }
    } else if (item.type == 1) {
      Shape(w, item.shape, version, false);
    }
  }
  w.I(0);
  w.I(int32_t(s.frames.size()));
  for (float b : s.bounds) w.F(b);
  // Mask count and size come here, ahead of the frames, while the mask bytes follow the last
  // frame.
  w.I(int32_t(s.masks.size())), w.I(s.maskWidth), w.I(s.maskHeight);
  for (const VecFrame& f : s.frames) {
    w.I(int32_t(f.objects.size()));
    for (float b : f.bounds) w.F(b);
    for (const VecObject& o : f.objects) {
      w.I(o.present), w.I(o.item), w.I(o.depth), w.I(o.clipDepth);
      for (int32_t m : o.multiply) w.I(m);
      for (int32_t a : o.add) w.I(a);
      for (float b : o.bounds) w.F(b);
      for (float m : o.matrix) w.F(m);
      w.I(0), w.I(0), w.I(0);
    }
  }
  Masks(w, s.masks);
  return w.b;
}

std::vector<uint8_t> WriteSvgData(const VecSvg& s, int32_t version) {
  W w;
  // Before version 4 there is neither a frame table nor a shape count, which is why the loop below
  // stops after one shape.
  if (version >= 4) {
    w.I(int32_t(s.frameShapes.size()));
    for (int32_t f : s.frameShapes) w.I(f);
    w.I(int32_t(s.shapes.size()));
  }
  for (const VecShape& shape : s.shapes) {
    w.I(0);
    Shape(w, shape, 6, true);
    if (version < 4) break;  // one shape only
  }
  w.I(int32_t(s.masks.size()));
  // The size words are left out when there are no masks, unlike in the SWF data, which writes them
  // regardless.
  if (!s.masks.empty()) w.I(s.maskWidth), w.I(s.maskHeight);
  Masks(w, s.masks);
  return w.b;
}

}  // namespace kvb
