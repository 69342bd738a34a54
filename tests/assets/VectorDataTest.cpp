// Vector sprite data read from builder-written bytes: header forms, mesh and gradient versions,
// bitmap fill look-ups, sprite fields, vertex counts, gradients, and data that is refused.
#include <gtest/gtest.h>

#include <functional>

#include "SpriteFixture.h"
#include "assets/Vector.h"
#include "kvb/Vector.h"
#include "support/LogCapture.h"

namespace {

// Builds small vector sprites as structures, turns them into bytes with the kvb writers and loads
// those bytes into a CSprite, whose parsed items, shapes and sizes are then checked. Square gives
// four vertices, two triangles and three fringe edges, and its fill is a parameter so that a mesh
// can name another entry of the style table. OneShapeSwf wraps it in one item and one frame. Tests
// edit these structures before writing them, so each failure comes down to the one field changed.
kvb::VecShape Square(int32_t fill = 0) {
  kvb::VecMesh m{.fill = fill,
                 .vertices = {0, 0, 200, 0, 200, 200, 0, 200},
                 .triangles = {0, 1, 2, 2, 3, 0},
                 .fringeEdges = {0, 1, 1, 2, 2, 3},
                 .fringeOffsets = {-1, -1, 1, -1, 1, 1, -1, 1}};
  kvb::VecSubshape sub{.fills = {kvb::VecFill{}}, .meshes = {m}};
  return {.minX = 0, .maxX = 200, .minY = 0, .maxY = 200, .subshapes = {sub}};
}

// The version is the caller's because the layout depends on it. Bounds are in twentieths of a
// pixel: 400 / 20 = 20 wide and 300 / 20 = 15 high.
kvb::VecSwf OneShapeSwf(int32_t version) {
  kvb::VecSwf s{.version = version};
  s.items = {{.type = 1, .id = 7, .shape = Square()}};
  s.bounds[1] = 400, s.bounds[3] = 300;  // 20 x 15 pixels
  kvb::VecFrame f;
  f.objects = {kvb::VecObject{}};
  s.frames = {f};
  return s;
}

// The pointer is null after a refused load, so assert that loading succeeded before indexing the
// result.
const VectorItem* Items(const CSprite& s) { return static_cast<const VectorItem*>(s.swf_items); }

TEST(VectorData, HeaderFormsAndMeshVersions) {
  // Each row is a version, whether the header carries a version word, the size of the JPEG tables,
  // and the fill fringe edges expected after loading. A size of 3 covers tables that do not end on
  // a four-byte boundary.
  struct Case {
    int32_t version;
    bool versionWord;
    size_t tables;
    int32_t fringeEdges;
  } cases[] = {{4, false, 0, 0}, {4, true, 16, 0}, {5, true, 16, 3}, {6, true, 3, 3}, {8, true, 0, 3}};
  for (const Case& c : cases) {
    kvb::VecSwf swf = OneShapeSwf(c.version);
    swf.versionWord = c.versionWord;
    swf.jpegTables.assign(c.tables, 0xAB);
    swf.items[0].shape.subshapes[0].meshes[0].lineVertices = {0, 0, 10, 0, 10, 10};
    swf.items[0].shape.subshapes[0].meshes[0].lineTriangles = {0, 1, 2};
    // Line fringe data is set for every version, but only versions from 6 on are expected to load
    // it.
    swf.items[0].shape.subshapes[0].meshes[0].lineFringeEdges = {0, 1};
    swf.items[0].shape.subshapes[0].meshes[0].lineFringeOffsets = {0, 0, 0, 0, 0, 0};
    swf.items[0].shape.subshapes[0].meshes[0].line = 0;
    swf.items[0].shape.subshapes[0].lines = {0xFF00FF00};
    const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
    if (c.versionWord) {
      uint32_t h;
      memcpy(&h, bytes.data(), 4);
      // The top bit marks a header with a version word, and the low bits hold the size of the
      // tables: 16 bytes give 0x80000010.
      EXPECT_EQ(h, 0x80000000u | uint32_t(c.tables));
    }
    CSprite s;
    ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0)) << c.version;
    ASSERT_EQ(s.swf_item_count, 1);
    const VectorMesh& m = Items(s)[0].shape.subshapes[0].meshes[0];
    EXPECT_EQ(m.vertexCount, 4);
    EXPECT_EQ(m.triangleCount, 2);
    EXPECT_EQ(m.fringeEdgeCount, c.fringeEdges) << c.version;
    EXPECT_EQ(m.lineFringeEdgeCount, c.version >= 6 ? 1 : 0) << c.version;
    EXPECT_EQ(m.lineTriangleCount, 1);
    // 2 + 1 triangles; fringe quads: fill edges from 5, line edges from 6.
    EXPECT_EQ(Items(s)[0].shape.vertexCount, 9);
    // Each fringe edge adds a quad of two triangles, 6 vertices. Version 4 stays at 9, version 5
    // has 9 + 6 x 3 = 27, and version 6 has 9 + 6 x 4 = 33.
    EXPECT_EQ(Items(s)[0].shape.vertexCountAA, 9 + 6 * (c.fringeEdges + (c.version >= 6 ? 1 : 0)));
    EXPECT_EQ(s.num_subimages, 1);
    EXPECT_EQ(s.width, 20);  // no masks: the timeline's bounds in pixels
    EXPECT_EQ(s.height, 15);
  }
}

TEST(VectorData, GradientsByVersionAndBitmapFillLookups) {
  for (int32_t version : {7, 8}) {
    kvb::VecSwf swf = OneShapeSwf(version);
    kvb::VecFill gradient{.type = 2, .kind = 1, .pageEntry = 0, .matrix = {2, 0, 5, 0, 3, 6},
                          .stops = {{0, 0xFF000000}, {255, 0xFFFFFFFF}}};
    kvb::VecFill bitmapEarlier{.type = 3, .mode = 1, .bitmapId = 3};
    kvb::VecFill bitmapLater{.type = 3, .bitmapId = 9};
    kvb::VecFill unknown{.type = 12};
    swf.items[0].shape.subshapes[0].fills = {gradient, bitmapEarlier, bitmapLater, unknown};
    // Inserting a bitmap at the front moves the shape from index 0 to 1, so the frame's object is
    // pointed at 1 below. Objects name items by index, whereas bitmap fills name them by id.
    swf.items.insert(swf.items.begin(), kvb::VecItem{.type = 2, .id = 3, .format = 99});
    swf.items.push_back(kvb::VecItem{.type = 2, .id = 9, .format = 99});
    swf.frames[0].objects[0].item = 1;
    const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
    CSprite s;
    s.tpe_list_length = 1;  // the version-8 bitmaps name page entry -1
    ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0)) << version;
    const VectorSubshape& sub = Items(s)[1].shape.subshapes[0];
    ASSERT_EQ(sub.fillStyleCount, 4);
    // A gradient has a page entry only from version 8 on; earlier ones load as -1.
    EXPECT_EQ(sub.fillStyles[0]->pageEntry, version >= 8 ? 0 : -1);
    EXPECT_FLOAT_EQ(sub.fillStyles[0]->matrix[0], 2);
    EXPECT_FLOAT_EQ(sub.fillStyles[0]->matrix[5], 6);
    // Id 3 is resolved to the index of its item, which stands before the shape.
    EXPECT_EQ(sub.fillStyles[1]->itemIndex, 0);
    EXPECT_EQ(sub.fillStyles[2]->itemIndex, -1);  // the item with that id comes later
    // An unknown fill type does not refuse the data. Its place in the table stays as a null
    // pointer, so code that walks the styles must expect null.
    EXPECT_EQ(sub.fillStyles[3], nullptr);
    EXPECT_TRUE(Items(s)[1].shape.textured);
  }
}

TEST(VectorData, GradientStopRatiosOutsideTheirRangeAreHeldToIt) {
  // The words allow any ratio; the stops are 0..255, and the gradient texture made at load
  // interpolates between them without overflowing.
  kvb::VecSwf swf = OneShapeSwf(7);
  // These are the lowest and highest 32-bit values, and their difference does not fit in 32 bits.
  // Clamping has to come before any interpolation.
  swf.items[0].shape.subshapes[0].fills = {kvb::VecFill{
      .type = 2, .kind = 0, .stops = {{int32_t(0x80000000), 0xFF000000}, {int32_t(0x7FFFFFFF), 0xFFFFFFFF}}}};
  const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
  CSprite s;
  ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0));
  const VectorFillStyle* style = Items(s)[0].shape.subshapes[0].fillStyles[0];
  ASSERT_EQ(style->stopCount, 2);
  EXPECT_EQ(style->stops[0].ratio, 0);
  EXPECT_EQ(style->stops[1].ratio, 255);
  // Once clamped, the stops are those of the GradientColours test, so the middle colour is the
  // same.
  EXPECT_EQ(VectorGradient_ColourAt(style, 128), 0xFE7F7F7Fu);
}

TEST(VectorData, GradientColours) {
  VectorGradientStop stops[] = {{0, 0xFF000000}, {255, 0xFFFFFFFF}};
  VectorFillStyle style;
  style.stopCount = 2;
  style.stops = stops;
  // Each channel: (c0 x (256 - t) >> 8) + (t x c1) / 256 with t = 128: 0 -> 255 gives 127, and
  // the opaque alpha of both stops gives 127 + 127.
  EXPECT_EQ(VectorGradient_ColourAt(&style, 128), 0xFE7F7F7Fu);
  // At the first stop t is 0, so alpha is 255 x 256 >> 8 = 255 and nothing is lost to rounding.
  EXPECT_EQ(VectorGradient_ColourAt(&style, 0), 0xFF000000u);
  EXPECT_EQ(VectorGradient_ColourAt(&style, 400), 0xFFFFFFFFu);  // clamped: the last stop
  VectorGradientStop later[] = {{100, 0xFF0000FF}, {200, 0xFF00FF00}};
  style.stops = later;
  EXPECT_EQ(VectorGradient_ColourAt(&style, 50), 0xFF0000FFu);  // below the first stop
  EXPECT_EQ(VectorGradient_ColourAt(&style, 250), 0xFF00FF00u);
  style.stopCount = 0;
  // With no stops the colour is fully transparent black, even though the pointer is still set.
  EXPECT_EQ(VectorGradient_ColourAt(&style, 10), 0u);
  // The stops are arrays on this test's stack, and the later one is destroyed before the style, so
  // the style lets go of it first.
  style.stops = nullptr;
}

TEST(VectorData, MasksGiveTheSizeFromTheHeader) {
  kvb::VecSwf swf = OneShapeSwf(8);
  // The two runs cover 4 + 4 = 8 pixels, exactly 4 x 2.
  swf.maskWidth = 4, swf.maskHeight = 2;
  swf.masks = {{0x83, 0x03}};  // 4 set, 4 clear
  const std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
  CSprite s;
  ASSERT_TRUE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 1, 2));
  // The timeline's bounds still say 20 x 15; the mask size wins when there are masks.
  EXPECT_EQ(s.width, 4);
  EXPECT_EQ(s.height, 2);
  EXPECT_EQ(s.collision_kind, COLLISION_PRECISE);
  EXPECT_EQ(s.xoffset, 1);
  EXPECT_EQ(s.mask_count, 1);
}

TEST(VectorData, SvgFramesAndShapes) {
  kvb::VecSvg svg{.frameShapes = {1, 0, 1}, .shapes = {Square(), Square()}};
  // A different width for the second shape shows which shapes were read: version 1 loads only the
  // first and stays at 200.
  svg.shapes[1].maxX = 300;
  for (int32_t version : {1, 4}) {
    const std::vector<uint8_t> bytes = kvb::WriteSvgData(svg, version);
    CSprite s;
    s.LoadSVG(bytes.data(), bytes.data() + bytes.size(), 0, 0, version);
    // The test ignores any result of LoadSVG and takes a non-null shape table as success.
    ASSERT_TRUE(s.svg_shapes) << version;
    EXPECT_EQ(s.svg_shape_count, version >= 4 ? 2 : 1);
    // Version 4 reads the frame table, whose first entry is shape 1. Version 1 has a single frame
    // showing shape 0.
    EXPECT_EQ(s.svg_frame_shapes[0], version >= 4 ? 1 : 0);
    EXPECT_EQ(s.svg_frame_count, version >= 4 ? 3 : 1);
    EXPECT_EQ(s.num_subimages, s.svg_frame_count);  // the frames a draw can ask for
    EXPECT_EQ(s.width, version >= 4 ? 300 : 200);
    // SVG units are pixels already, so 200 stays 200 where SWF data would give 10.
    EXPECT_EQ(s.height, 200);
  }
}

// The loaders leave the type to their callers (the record sets it first, a file load after), so a
// sprite of any type that holds vector data must give it back when freed.
TEST(VectorData, FreeReleasesVectorDataWhateverTheType) {
  const std::vector<uint8_t> swf = kvb::WriteSwfData(OneShapeSwf(8));
  const std::vector<uint8_t> svg = kvb::WriteSvgData(kvb::VecSvg{.frameShapes = {0}, .shapes = {Square()}}, 4);
  for (int32_t type : {SPRITE_BITMAP, SPRITE_SWF, SPRITE_SKELETON, SPRITE_SVG}) {
    CSprite s;
    s.type = type;
    ASSERT_TRUE(s.LoadSWF(swf.data(), swf.data() + swf.size(), 0, 0));
    // Loading SVG data leaves the SWF data in place, so one sprite holds both kinds and a single
    // Free has to release both.
    s.LoadSVG(svg.data(), svg.data() + svg.size(), 0, 0, 4);
    ASSERT_TRUE(s.swf_items && s.svg_shapes) << type;
    s.Free();
    EXPECT_EQ(s.swf_items, nullptr) << type;
    EXPECT_EQ(s.swf_timeline, nullptr) << type;
    EXPECT_EQ(s.svg_shapes, nullptr) << type;
    EXPECT_EQ(s.svg_frame_shapes, nullptr) << type;
  }
}

TEST(VectorData, BadDataIsRefusedWithAConsoleLine) {
  // Each case damages one thing in data that is otherwise good. The square has vertices 0 to 3, so
  // triangle index 4 is the first bad one, and its style table has one entry, so fill 3 is past
  // it.
  struct Case {
    const char* what;
    std::function<void(kvb::VecSwf&)> edit;
    size_t cut;  // bytes cut from the end
  } cases[] = {
      {"triangle index past the vertices", [](kvb::VecSwf& s) { s.items[0].shape.subshapes[0].meshes[0].triangles[2] = 4; }, 0},
      {"fringe edge past the vertices", [](kvb::VecSwf& s) { s.items[0].shape.subshapes[0].meshes[0].fringeEdges[0] = 9; }, 0},
      {"style index past its table", [](kvb::VecSwf& s) { s.items[0].shape.subshapes[0].meshes[0].fill = 3; }, 0},
      {"item past the items", [](kvb::VecSwf& s) { s.frames[0].objects[0].item = 5; }, 0},
      {"runs short", [](kvb::VecSwf&) {}, 40},
  };
  for (const Case& c : cases) {
    kvb::VecSwf swf = OneShapeSwf(8);
    c.edit(swf);
    std::vector<uint8_t> bytes = kvb::WriteSwfData(swf);
    // The end pointer passed to the loader follows the shortened size, so it has to notice the end
    // of the data by itself.
    bytes.resize(bytes.size() - c.cut);
    CSprite s;
    // A new capture for each case starts empty, so a message from an earlier case cannot satisfy
    // this one.
    LogCapture log;
    EXPECT_FALSE(s.LoadSWF(bytes.data(), bytes.data() + bytes.size(), 0, 0)) << c.what;
    // Refusal leaves nothing half loaded: both pointers are null, even when the fault lies in the
    // frames, which refer to items.
    EXPECT_EQ(s.swf_items, nullptr);
    EXPECT_EQ(s.swf_timeline, nullptr);
    EXPECT_NE(LogCapture::Text().find("SWF sprite data refused: "), std::string::npos) << c.what;
  }
  // A count far past the record.
  kvb::VecSvg svg{.frameShapes = {0}, .shapes = {Square()}};
  std::vector<uint8_t> bytes = kvb::WriteSvgData(svg, 4);
  const int32_t huge = 0x10000000;
  // The count has to be checked against the bytes that remain before it sizes anything: at 16
  // bytes a shape, 0x10000000 of them would already wrap a 32-bit size to 0.
  memcpy(bytes.data() + 8, &huge, 4);  // the shape count
  CSprite s;
  LogCapture log;
  s.LoadSVG(bytes.data(), bytes.data() + bytes.size(), 0, 0, 4);
  EXPECT_EQ(s.svg_shapes, nullptr);
  EXPECT_NE(LogCapture::Text().find("SVG sprite data refused: "), std::string::npos);
  CSprite n;
  // An empty range with null pointers is refused too.
  EXPECT_FALSE(n.LoadSWF(nullptr, nullptr, 0, 0));
}

// Goes through a whole game file instead of calling the loaders directly, so the record's type and
// data version have to select the right loader. Sprites take their indexes from the order of the
// records.
TEST_F(SpriteFileTest, VectorRecordsLoadTheirData) {
  kvb::GameBuilder b;
  AddPages(b, 1);
  b.sprites.push_back({.name = "swf", .extended = true, .type = 1, .pages = {0}, .dataVersion = 8,
                       .data = kvb::WriteSwfData(OneShapeSwf(8))});
  kvb::VecSvg svg{.frameShapes = {0}, .shapes = {Square()}};
  b.sprites.push_back({.name = "svg", .extended = true, .type = 3, .pages = {0}, .dataVersion = 4,
                       .data = kvb::WriteSvgData(svg, 4)});
  ASSERT_TRUE(Load(b));
  EXPECT_EQ(Sprite_Get(0)->swf_item_count, 1);
  EXPECT_EQ(Sprite_Get(1)->svg_shape_count, 1);
}

}  // namespace
