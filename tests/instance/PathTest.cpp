// Paths: the computed points of straight and smooth paths, positions along them, transforms,
// drawing into the vertex batch, the path table, and PATH chunks as the builder writes them and
// as a damaged file may hold them.
#include <cmath>
#include <cstring>

#include "InstanceFixture.h"
#include "graphics/Batch.h"
#include "instance/Path.h"

namespace {

// Equality is exact, with no tolerance, so the expected coordinates in these tests are values a
// float holds exactly, such as 1.5 and 27.5; results that pick up rounding go through EXPECT_NEAR
// instead.
struct XY {
  float x, y;
  bool operator==(const XY&) const = default;
};
// Found through XY's own namespace when a comparison fails, so the failure message shows
// coordinates instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const XY& p) { return o << "(" << p.x << ", " << p.y << ")"; }

std::vector<XY> Points(const CPath& p) {
  std::vector<XY> out;
  for (const PathPoint& q : p.GetComputedPoints()) out.push_back({q.x, q.y});
  return out;
}

// Each point gets speed 100, so a test that needs varying speed changes a point afterwards, as
// PositionsAreMeasuredByLength does with ChangePoint.
CPath Make(int32_t kind, bool closed, int32_t precision, std::initializer_list<XY> points) {
  CPath p;
  p.SetKind(kind);
  p.SetClosed(closed);
  p.SetPrecision(precision);
  for (const XY& q : points) p.AddPoint(q.x, q.y, 100);
  return p;
}

TEST(Path, AClosedStraightPathReturnsToItsStart) {
  const CPath p = Make(CPath::KIND_STRAIGHT, true, 4, {{0, 0}, {10, 0}, {10, 10}});
  // Closing adds a copy of the first point at the end, so three points compute to four and the
  // length includes the closing diagonal: 10 + 10 + sqrt(10² + 10²).
  EXPECT_EQ(Points(p), (std::vector<XY>{{0, 0}, {10, 0}, {10, 10}, {0, 0}}));
  EXPECT_FLOAT_EQ(p.GetLength(), 20 + std::sqrt(200.0f));
}

TEST(Path, SmoothPaths) {
  // Two points: no segment, just the ends.
  EXPECT_EQ(Points(Make(CPath::KIND_SMOOTH, false, 8, {{0, 0}, {100, 0}})), (std::vector<XY>{{0, 0}, {100, 0}}));
  // Precision 0: the first and last control points only.
  EXPECT_EQ(Points(Make(CPath::KIND_SMOOTH, false, 0, {{0, 0}, {50, 80}, {100, 0}})),
            (std::vector<XY>{{0, 0}, {100, 0}}));
  // Legs of 4 or less: one midpoint per segment at any precision from 1 up.
  for (int32_t precision : {1, 8})
    EXPECT_EQ(Points(Make(CPath::KIND_SMOOTH, false, precision, {{0, 0}, {2, 2}, {4, 0}})),
              (std::vector<XY>{{0, 0}, {2, 1.5f}, {4, 0}}))
        << precision;
  // Longer legs subdivide: precision 2 gives up to three points per segment.
  const CPath deep = Make(CPath::KIND_SMOOTH, false, 2, {{0, 0}, {40, 40}, {80, 0}});
  // The curve runs between the leg midpoints (20, 20) and (60, 20) with (40, 40) as control. Its
  // middle is (start + 2 * control + end) / 4 = (40, 30). The left half, from (20, 20) to (40, 30)
  // with control (30, 30), gives (30, 27.5), and the right half mirrors it. The path's own end
  // points are then put round these three.
  EXPECT_EQ(Points(deep), (std::vector<XY>{{0, 0}, {30, 27.5f}, {40, 30}, {50, 27.5f}, {80, 0}}));
}

// An open path of precision 0 still has its two ends, but a closed one adds no ends and so
// computes nothing. Length, position and drawing must all cope with an empty list: the position
// falls back to the origin at speed 100, and no vertex is written.
TEST(Path, AClosedSmoothPathOfPrecisionZeroIsEmpty) {
  const CPath p = Make(CPath::KIND_SMOOTH, true, 0, {{0, 0}, {40, 0}, {40, 40}});
  EXPECT_TRUE(p.GetComputedPoints().empty());
  EXPECT_EQ(p.GetLength(), 0);
  float x, y, speed;
  p.GetPosition(0.5f, &x, &y, &speed);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(speed, 100);
  GR_Batch_Reset();
  p.Draw(true, 0, 0);
  EXPECT_EQ(g_Batch.count, 0);
}

TEST(Path, PositionsAreMeasuredByLength) {
  CPath p = Make(CPath::KIND_STRAIGHT, false, 4, {{0, 0}, {10, 0}});
  // Speeds of 100 and 50 at the ends make interpolation visible: halfway gives 75. The cases at -1
  // and 2 give the same answers as 0 and 1, since a position outside the range is held to the
  // nearer end.
  p.ChangePoint(1, 10, 0, 50);
  struct Case {
    float t, x, speed;
  };
  for (const Case& c : {Case{0.5f, 5, 75}, Case{-1, 0, 100}, Case{0, 0, 100}, Case{1, 10, 50}, Case{2, 10, 50}}) {
    float x, y, speed;
    p.GetPosition(c.t, &x, &y, &speed);
    EXPECT_FLOAT_EQ(x, c.x) << c.t;
    EXPECT_FLOAT_EQ(speed, c.speed) << c.t;
  }
  // Uneven legs: 0.75 of (0,0) (10,0) (10,30) is 30 along, 20 up the second leg.
  p.AddPoint(10, 30, 100);
  EXPECT_FLOAT_EQ(p.GetY(0.75f), 20);
  // A repeated point gives a segment of no length: its first point answers.
  CPath q = Make(CPath::KIND_STRAIGHT, false, 4, {{0, 0}, {10, 0}, {10, 0}, {20, 0}});
  // The length is 20, so 0.5 asks for distance 10, exactly where the empty segment lies.
  // Interpolating within it would divide zero by zero.
  EXPECT_FLOAT_EQ(q.GetX(0.5f), 10);
}

TEST(Path, EditingAndTransforms) {
  CPath p = Make(CPath::KIND_STRAIGHT, false, 4, {{0, 0}, {20, 0}, {20, 10}});
  // Setters differ in how they treat bad values: an unknown kind leaves the old one in place,
  // while a precision above 8 is lowered to 8.
  p.SetKind(2);
  EXPECT_EQ(p.GetKind(), CPath::KIND_STRAIGHT);
  p.SetPrecision(12);
  EXPECT_EQ(p.GetPrecision(), 8);
  p.InsertPoint(4, 1, 1, 1);  // beyond the count: nothing
  p.DeletePoint(-1);
  EXPECT_EQ(p.GetPointCount(), 3);
  EXPECT_EQ(p.GetPoint(9).speed, 1) << "the shared default point";
  // The transforms below build on each other, so each expected list starts from the previous one.
  // Mirror maps x to 20 - x and Flip maps y to 10 - y, both about the middle of the path's extent,
  // which therefore stays where it was.
  p.Mirror();  // about x = 10
  EXPECT_EQ(Points(p), (std::vector<XY>{{20, 0}, {0, 0}, {0, 10}}));
  p.Flip();  // about y = 5
  EXPECT_EQ(Points(p), (std::vector<XY>{{20, 10}, {0, 10}, {0, 0}}));
  p.Reverse();
  EXPECT_EQ(Points(p), (std::vector<XY>{{0, 0}, {0, 10}, {20, 10}}));
  p.Shift(1, 2);
  // Shift has left the points at (1, 2), (1, 12) and (21, 12). Doubling x about 11 gives 11 + (1 -
  // 11) * 2 = -9 and 11 + (21 - 11) * 2 = 31; y keeps its scale.
  p.Rescale(2, 1);  // about (11, 7)
  EXPECT_EQ(Points(p), (std::vector<XY>{{-9, 2}, {-9, 12}, {31, 12}}));
  p.Rotate(180);
  EXPECT_NEAR(p.GetPoint(0).x, 31, 1e-4);
  EXPECT_NEAR(p.GetPoint(0).y, 12, 1e-4);
  // The source is also the list being extended, so the copy has to stop after the original three
  // points instead of following the growing end.
  p.Append(&p);
  EXPECT_EQ(p.GetPointCount(), 6);
}

TEST(Path, DrawingWritesALineStripAlongThePath) {
  CPath p = Make(CPath::KIND_STRAIGHT, false, 4, {{10, 20}, {50, 20}});
  GR_Batch_Reset();
  p.Draw(false, 100, 200);
  // A length of 40 gives ten vertices 4 apart, at t = 0 to 0.9, so the strip stops short of the
  // path's end. This has to hold before the loop below reads ten vertices out of the raw batch
  // memory.
  ASSERT_EQ(g_Batch.count, 10);
  EXPECT_EQ(g_Batch.kind, PR_LINESTRIP);
  const auto* v = reinterpret_cast<const VertexPosColour*>(g_Batch.memory);
  for (int k = 0; k < 10; ++k) {
    EXPECT_FLOAT_EQ(v[k].x, 100 + 4.0f * float(k)) << "t = " << k / 10.0;
    EXPECT_FLOAT_EQ(v[k].y, 200);
  }
  GR_Batch_Reset();
  // With true the path keeps its own coordinates and starts at x = 10; with false, above, its
  // start was moved to the given position (100, 200).
  p.Draw(true, 0, 0);
  EXPECT_FLOAT_EQ(reinterpret_cast<const VertexPosColour*>(g_Batch.memory)[0].x, 10);
  GR_Batch_Reset();
  Make(CPath::KIND_STRAIGHT, false, 4, {{0, 0}, {1, 0}}).Draw(true, 0, 0);
  EXPECT_EQ(g_Batch.count, 0) << "a path shorter than 2 draws nothing";
  GR_Batch_Reset();
  Make(CPath::KIND_STRAIGHT, false, 4, {{0, 0}, {1e12f, 0}}).Draw(true, 0, 0);
  EXPECT_EQ(g_Batch.count, CPath::kMaxDrawVertices) << "an enormous path is drawn with fewer vertices";
  GR_Batch_Reset();
}

// The path table is global, so it is emptied after each test; otherwise leftover slots would shift
// the indices and the generated names that the tests expect.
class PathTable : public InstanceWorld {
 protected:
  void TearDown() override {
    Path_FreeAll();
    InstanceWorld::TearDown();
  }
};

TEST_F(PathTable, AddDuplicateAssignDelete) {
  const int32_t a = Path_Add();
  EXPECT_STREQ(Path_GetName(a), "__newpath0");
  Path_Get(a)->AddPoint(1, 2, 100);
  const int32_t b = Path_Duplicate(a);
  EXPECT_EQ(b, 1);
  EXPECT_STREQ(Path_GetName(b), "__newpath1");
  // The duplicate carries the points along, which is why it can still restore slot a after the
  // original has been deleted.
  EXPECT_EQ(Path_Get(b)->GetPoint(0).y, 2);
  EXPECT_EQ(Path_Assign(a, a), 0);
  EXPECT_EQ(Errors(), std::vector<std::string>{"ERROR: Can not assign a path to itself!"});
  EXPECT_EQ(Path_Delete(a), 1);
  EXPECT_EQ(Path_Delete(a), 0);
  EXPECT_EQ(Path_Duplicate(a), -1) << "a deleted slot";
  EXPECT_STREQ(Path_GetName(a), "<undefined>");
  EXPECT_EQ(Path_GetCount(), 2) << "the slot stays";
  EXPECT_EQ(Path_Assign(a, b), 1) << "an empty target slot gets a new path";
  EXPECT_EQ(Path_Get(a)->GetPointCount(), 1);
  EXPECT_EQ(Path_Assign(5, b), 0);
  EXPECT_EQ(Path_Find("__newpath1"), 1);
  EXPECT_EQ(Path_Find("__NEWPATH1"), -1);
  EXPECT_EQ(Path_CountExisting(), 2);
}

TEST_F(PathTable, ThePathChunkLoadsItsRecords) {
  kvb::GameBuilder b;
  kvb::PathRecord curve;
  curve.name = "pth_curve";
  curve.kind = 1;
  curve.closed = 0;
  curve.precision = 3;
  curve.points = {{0, 0, 100}, {40, 40, 50}, {80, 0, 100}};
  kvb::PathRecord raw;
  raw.name = "pth_wild";
  raw.kind = 7;  // anything but 1 is straight
  raw.closed = 2;
  raw.precision = 1000;  // kept as stored
  raw.points = {{0, 0, 100}, {3, 4, 100}};
  // The missing middle entry becomes an empty slot instead of being skipped, so the third record
  // keeps index 2.
  b.paths = {curve, std::nullopt, raw};
  ASSERT_TRUE(Load(b, false));
  EXPECT_EQ(Path_GetCount(), 3);
  EXPECT_FALSE(Path_Exists(1));
  EXPECT_EQ(Path_Find("pth_wild"), 2);
  const CPath* c = Path_Get(0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetKind(), CPath::KIND_SMOOTH);
  EXPECT_FALSE(c->IsClosed());
  // Each level of precision halves the segment again: 2³ - 1 = 7 curve points, plus the two ends.
  EXPECT_EQ(c->GetComputedPoints().size(), 9u);
  EXPECT_EQ(c->GetPoint(1).speed, 50);
  const CPath* w = Path_Get(2);
  EXPECT_EQ(w->GetKind(), CPath::KIND_STRAIGHT);
  EXPECT_TRUE(w->IsClosed());
  // Loading does not apply the limit of 8 that SetPrecision enforces, so code using the precision
  // can meet larger values.
  EXPECT_EQ(w->GetPrecision(), 1000);
  EXPECT_FLOAT_EQ(w->GetLength(), 10);
}

TEST_F(PathTable, AHugeStoredPrecisionIsBounded) {
  kvb::GameBuilder b;
  kvb::PathRecord p;
  p.name = "pth_far";
  p.kind = 1;
  p.closed = 1;
  p.precision = 0x7FFFFFFF;
  // Coordinates sit near the float limit of about 3.4e38, so the 6e38 across a leg overflows.
  // Neither short legs nor the stored precision can end the subdivision soon, which leaves the
  // point limit to do it.
  p.points = {{-3e38f, -3e38f, 100}, {3e38f, -3e38f, 100}, {3e38f, 3e38f, 100}, {-3e38f, 3e38f, 100}};
  b.paths = {p};
  ASSERT_TRUE(Load(b, false));
  const CPath* c = Path_Get(0);
  ASSERT_TRUE(c);
  EXPECT_LE(c->GetComputedPoints().size(), size_t(CPath::kMaxComputedPoints) + 1);
  // More points than the four controls shows that the limit cuts the subdivision short without
  // discarding the curve.
  EXPECT_GT(c->GetComputedPoints().size(), 4u);
}

// A PATH chunk whose records or counts do not fit the file is refused.
TEST_F(PathTable, DamagedChunksAreRefused) {
  // Unloads first because each call loads a whole new game, whose PATH chunk is exactly the given
  // bytes.
  auto withChunk = [this](std::vector<uint8_t> payload) {
    Unload();
    kvb::GameBuilder b;
    b.SetRawChunk("PATH", std::move(payload));
    return Load(b, false);
  };
  auto bytes = [](std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t k = 0;
    for (uint32_t w : words) memcpy(&out[4 * k++], &w, 4);
    return out;
  };
  EXPECT_FALSE(withChunk({1, 0}));                        // no room for a count
  EXPECT_FALSE(withChunk(bytes({5, 0})));                 // more offsets than the chunk holds
  EXPECT_FALSE(withChunk(bytes({1, 0x7FFFFFF0})));        // a record outside the file
  // A zero offset marks an empty slot, so this chunk is valid and still counts two paths.
  EXPECT_TRUE(withChunk(bytes({2, 0, 0})));               // two empty slots
  EXPECT_EQ(Path_GetCount(), 2);
}

}  // namespace
