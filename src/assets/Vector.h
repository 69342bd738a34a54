// Vector sprite data: the pre-tessellated shapes of SWF sprites (type 1: a library of shapes and
// bitmaps played by a timeline of display lists) and SVG sprites (type 3: one shape per frame).
// The exporter did the tessellation; the loader copies arrays, checking every count against the
// bytes it was given and every index against the table it names.
#pragma once
#include <cstdint>

class CSprite;
struct GPUTexture;

enum : int32_t { VECTOR_FILL_SOLID = 1, VECTOR_FILL_GRADIENT = 2, VECTOR_FILL_BITMAP = 3 };
enum : int32_t { VECTOR_ITEM_SHAPE = 1, VECTOR_ITEM_BITMAP = 2 };

struct VectorGradientStop {
  int32_t ratio;
  uint32_t colour;
};

struct VectorFillStyle {
  int32_t type = 0;
  uint32_t colour = 0;  // solid
  // Gradient.
  int32_t gradientKind = 0;  // 0 linear, 1 radial
  int32_t pageEntry = -1;
  float matrix[6] = {1, 0, 0, 0, 1, 0};  // gradient or bitmap matrix
  int32_t stopCount = 0;
  VectorGradientStop* stops = nullptr;
  int32_t texture = -1;
  // Bitmap.
  int32_t bitmapMode = 0;
  int32_t bitmapId = 0;
  int32_t itemIndex = -1;
};

struct VectorMesh {
  int32_t header = 0, fillStyle = -1, lineStyle = -1;
  int32_t vertexCount = 0;
  float* vertices = nullptr;  // x, y in twips
  int32_t colourCount = 0;
  uint32_t* colours = nullptr;
  int32_t pairCount = 0;
  int16_t* pairs = nullptr;
  int32_t triangleCount = 0;
  int16_t* triangles = nullptr;
  int32_t lineVertexCount = 0;
  float* lineVertices = nullptr;
  int32_t lineTriangleCount = 0;
  int16_t* lineTriangles = nullptr;
  int32_t fringeEdgeCount = 0;
  int16_t* fringeEdges = nullptr;
  int32_t fringeOffsetCount = 0;
  float* fringeOffsets = nullptr;
  int32_t lineFringeEdgeCount = 0;
  int16_t* lineFringeEdges = nullptr;
  int32_t lineFringeOffsetCount = 0;
  float* lineFringeOffsets = nullptr;
};

struct VectorSubshape {
  int32_t fillStyleCount = 0;
  VectorFillStyle** fillStyles = nullptr;  // null entries for unknown styles
  int32_t lineStyleCount = 0;
  uint32_t* lineStyles = nullptr;
  int32_t meshCount = 0;
  VectorMesh* meshes = nullptr;
};

struct VectorShape {
  int32_t subshapeCount = 0;
  VectorSubshape* subshapes = nullptr;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  int32_t vertexCount = 0, vertexCountAA = 0;
  bool textured = false;
  void* cacheMap = nullptr;
};

struct VectorBitmap {
  int32_t texture = -1;
  GPUTexture* gpuTexture = nullptr;
  int32_t pageEntry = -1;
  int32_t width = 0, height = 0;
};

struct VectorItem {
  int32_t type = 0;
  int32_t id = 0;
  VectorShape shape;
  VectorBitmap bitmap;
};

struct VectorDisplayObject {
  int32_t present = 0, item = 0, depth = 0, clipDepth = 0;
  int32_t multiply[4] = {256, 256, 256, 256};
  int32_t add[4] = {0, 0, 0, 0};
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  float matrix[16] = {};
};

struct VectorFrame {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  int32_t objectCount = 0;
  VectorDisplayObject* objects = nullptr;
};

struct VectorTimeline {
  int32_t header = 0;
  int32_t frameCount = 0;
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  VectorFrame* frames = nullptr;
};

// Vertex counts without and with the anti-aliasing fringe, and whether a fill needs a texture.
void VectorShape_CountVertices(VectorShape* shape);
// The gradient's colour at a ratio 0..255 (0 without stops).
uint32_t VectorGradient_ColourAt(const VectorFillStyle* style, int32_t ratio);
// The gradient's own texture: 256 x 1 (linear) or 64 x 64 (radial).
void VectorGradient_CreateTexture(VectorFillStyle* style);
// Decodes a bitmap item's data into a texture of its own.
void VectorBitmap_Decode(VectorItem* item, int32_t format, int32_t width, int32_t height, int32_t length1,
                         int32_t length2, const uint8_t* data1, const uint8_t* data2, const uint8_t* data3,
                         const uint8_t* jpegTables, int32_t jpegTablesLength);
void VectorShape_Free(VectorShape* shape);
