// The builder's vector sprite data: type-1 (SWF) and type-3 (SVG) data of every version, written
// from plain descriptions for the SPRT record (SpriteRecord::data) or a vector sprite file.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

namespace kvb {

struct VecFill {
  int32_t type = 1;  // 1 solid, 2 gradient, 3 bitmap, anything else an unknown style (one word)
  uint32_t colour = 0xFF0000FF;
  int32_t kind = 0, pageEntry = -1;  // gradient
  float matrix[6] = {1, 0, 0, 0, 1, 0};
  std::vector<std::pair<int32_t, uint32_t>> stops{};
  int32_t mode = 0, bitmapId = 0;  // bitmap
};

struct VecMesh {
  int32_t fill = 0, line = -1;
  std::vector<float> vertices{};  // x, y pairs
  std::vector<uint32_t> colours{};
  std::vector<int32_t> pairs{};   // 2 per pair
  std::vector<int32_t> triangles{};
  std::vector<float> lineVertices{};
  std::vector<int32_t> lineTriangles{};
  std::vector<int32_t> fringeEdges{};
  std::vector<float> fringeOffsets{};
  std::vector<int32_t> lineFringeEdges{};
  std::vector<float> lineFringeOffsets{};
};

struct VecSubshape {
  std::vector<VecFill> fills{};
  std::vector<uint32_t> lines{};
  std::vector<VecMesh> meshes{};
};

struct VecShape {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  std::vector<VecSubshape> subshapes{};
};

struct VecItem {
  int32_t type = 1, id = 0;  // 1 shape, 2 bitmap
  VecShape shape{};
  int32_t format = 6, width = 0, height = 0;  // bitmap, versions below 8
  std::vector<uint8_t> data1{}, data2{}, data3{};
  int32_t pageEntry = -1;  // bitmap, version 8 on
};

struct VecObject {
  int32_t present = 1, item = 0, depth = 1, clipDepth = 0;
  int32_t multiply[4] = {256, 256, 256, 256}, add[4] = {0, 0, 0, 0};
  float bounds[4] = {0, 0, 0, 0};
  float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VecFrame {
  float bounds[4] = {0, 0, 0, 0};  // min x, max x, min y, max y in twips
  std::vector<VecObject> objects{};
};

struct VecSwf {
  int32_t version = 8;
  bool versionWord = true;  // false: the old header (tables length only, version 4)
  std::vector<uint8_t> jpegTables{};
  std::vector<VecItem> items{};
  float bounds[4] = {0, 0, 0, 0};  // timeline, twips
  std::vector<VecFrame> frames{};
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks{};  // run-length data per mask
};

struct VecSvg {
  std::vector<int32_t> frameShapes{};  // version 4 on
  std::vector<VecShape> shapes{};
  int32_t maskWidth = 0, maskHeight = 0;
  std::vector<std::vector<uint8_t>> masks{};
};

std::vector<uint8_t> WriteSwfData(const VecSwf& swf);
std::vector<uint8_t> WriteSvgData(const VecSvg& svg, int32_t version);
// A vector sprite file (".qzs", added with sprite_add): the type-1 data as it is.
inline std::vector<uint8_t> WriteVectorFile(const VecSwf& swf) { return WriteSwfData(swf); }

}  // namespace kvb
