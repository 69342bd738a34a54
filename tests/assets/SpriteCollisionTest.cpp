// Per-pixel collision tests against a brute-force oracle that samples the room-to-sprite mapping
// directly at every sample point, on random cases, and the edge cases of each test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "SpriteFixture.h"
#include "assets/NineSlice.h"
#include "runner/Option_Main.h"

namespace {

constexpr float kPi = 3.1415927f;

// ---- The oracle ----

bool Bit(const CSprite& s, const uint8_t* m, float x, float y, bool floorFlag) {
  // A null mask counts as solid at any point, and this answer comes before the finite and box
  // checks. A caller that needs those limits has to apply them itself, as OracleSprite does with
  // InLocal.
  if (!m) return true;
  // Map divides by the scale, so a zero scale yields infinity or NaN. Such values have to be
  // turned away before the casts below, since converting them to int32_t is undefined.
  if (!std::isfinite(x) || !std::isfinite(y)) return false;
  // The two roundings differ only for negative fractions: -0.5 floors to -1, which is left of a
  // box starting at 0, but truncates to 0 and reads column 0. Each oracle has to pass the flag
  // that matches the method it checks.
  const float xi = floorFlag ? std::floor(x) : std::trunc(x), yi = floorFlag ? std::floor(y) : std::trunc(y);
  // The box is inclusive on both sides, so a box of 0 to 15 accepts the whole values 0 and 15 but
  // not 16.
  if (!(s.bbox_left <= xi && xi <= s.bbox_right && s.bbox_top <= yi && yi <= s.bbox_bottom)) return false;
  return MaskBit(s, m, int32_t(xi), int32_t(yi));
}

// One placed sprite. The sprite is borrowed and has to outlive the instance. The box is derived
// from the sprite and the other fields, so whoever changes a position, scale or angle has to
// recompute it with BoxOf.
struct Inst {
  const CSprite* s;
  float x, y, xs, ys, angle;
  SpriteBox box;
  const uint8_t* Mask() const { return s->GetMaskForFrame(0); }
};

// Room point (px, py) in sprite pixels, seen from reference position (rx, ry).
void Map(const Inst& in, float rx, float ry, float px, float py, bool rotated, float* u, float* v) {
  // This undoes the placement in reverse: subtract the position, undo the rotation, divide by the
  // scale, then add the origin. With x 10, scale 2 and origin 1, room x 15 gives 5 / 2 + 1 = 3.5,
  // a sample in column 3.
  const float dx = px - rx, dy = py - ry;
  // The caller decides what counts as rotated because the oracles use different thresholds, and
  // some take the rotated path whatever the angle. Neither path guards against a zero scale.
  if (!rotated) {
    *u = dx / in.xs + float(in.s->xoffset);
    *v = dy / in.ys + float(in.s->yoffset);
    return;
  }
  // Angles are in degrees and room y grows downwards. At angle 90 the sine here is -1 and the
  // cosine about 0, so an offset of (0, -3) becomes local (3, 0). This has to stay the inverse of
  // the rotation in BoxOf.
  const float th = -in.angle * kPi / 180.0f, s = sinf(th), c = cosf(th);
  *u = (c * dx + s * dy) / in.xs + float(in.s->xoffset);
  *v = (c * dy - s * dx) / in.ys + float(in.s->yoffset);
}

// The right and bottom limits are pixel indices, so one is added to cover the whole last pixel: a
// box of 0 to 15 accepts 15.9 and refuses 16. Testing the unrounded value also refuses -0.5, which
// truncation would turn into column 0.
bool InLocal(const Inst& in, float u, float v) {
  return u >= in.s->bbox_left && u < in.s->bbox_right + 1 && v >= in.s->bbox_top && v < in.s->bbox_bottom + 1;
}
// Two thresholds for the same question: an angle of 0.00005 is rotated for RotEps but not for
// RotFixed. They are not interchangeable, as each oracle picks the one its method is compared
// under.
bool RotEps(float a) { return a > 0.00001f || a < -0.00001f; }
bool RotFixed(float a) { return std::fabs(a) >= 0.0001f; }

// Brute force over the overlap of the two boxes: a hit is one pixel centre at which both sprites
// are solid.
bool OracleSprite(const Inst& a, const Inst& b) {
  // Map divides by these scales, so a flat sprite is answered before any sampling.
  if (a.xs == 0 || a.ys == 0 || b.xs == 0 || b.ys == 0) return false;
  // The overlap is widened to whole pixels before the centres are taken. An overlap of 10.2 to
  // 10.4 becomes 10 to 11 and is sampled once, at 10.5, although that point lies outside the
  // overlap.
  const float X0 = std::floor(std::max(a.box.left, b.box.left)), X1 = std::ceil(std::min(a.box.right, b.box.right));
  const float Y0 = std::floor(std::max(a.box.top, b.box.top)), Y1 = std::ceil(std::min(a.box.bottom, b.box.bottom));
  for (float px = X0 + 0.5f; px < X1; px += 1)
    for (float py = Y0 + 0.5f; py < Y1; py += 1) {
      float ua, va, ub, vb;
      // Each instance is judged rotated by its own angle, unlike the compatibility oracle, where
      // one rotated sprite changes the mapping of both.
      Map(a, a.x, a.y, px, py, RotEps(a.angle), &ua, &va);
      Map(b, b.x, b.y, px, py, RotEps(b.angle), &ub, &vb);
      // InLocal has to come before Bit, because Bit truncates here and would accept a sample up to
      // one pixel left of or above a box that starts at 0.
      if (InLocal(a, ua, va) && Bit(*a.s, a.Mask(), ua, va, false) && InLocal(b, ub, vb) &&
          Bit(*b.s, b.Mask(), ub, vb, false))
        return true;
    }
  return false;
}

// The compatibility rule samples whole room coordinates instead of pixel centres, and picks one of
// three mappings: rounded positions for plain unscaled sprites, scaling alone, or rotation with an
// extra frame check.
bool OracleSpriteCompat(const Inst& a, const Inst& b) {
  if (a.xs == 0 || a.ys == 0 || b.xs == 0 || b.ys == 0) return false;
  // Both ends are truncated and inclusive. An overlap of 2.7 to 5.9 is sampled at 2, 3, 4 and 5.
  // Boxes that stand slightly apart can still share a sample: a start of 15.9 and an end of 15.1
  // both become 15.
  const int X0 = int(std::trunc(std::max(a.box.left, b.box.left))), X1 = int(std::trunc(std::min(a.box.right, b.box.right)));
  const int Y0 = int(std::trunc(std::max(a.box.top, b.box.top))), Y1 = int(std::trunc(std::min(a.box.bottom, b.box.bottom)));
  auto unit = [](float s) { return s >= 1 - 0.00001f && s <= 1 + 0.00001f; };
  // One flag serves both sprites, so a single rotated sprite takes the pair out of the unit form
  // and puts both under the frame check.
  const bool rotated = RotEps(a.angle) || RotEps(b.angle);
  const bool unitForm = !rotated && unit(a.xs) && unit(a.ys) && unit(b.xs) && unit(b.ys);
  for (int i = X0; i <= X1; ++i)
    for (int j = Y0; j <= Y1; ++j) {
      if (unitForm) {
        // Rounding the positions makes the local coordinates whole numbers. In the default
        // rounding mode nearbyint sends ties to the even neighbour, so 10.5 becomes 10 while
        // std::round would give 11.
        if (Bit(*a.s, a.Mask(), float(i) - std::nearbyint(a.x) + float(a.s->xoffset),
                float(j) - std::nearbyint(a.y) + float(a.s->yoffset), false) &&
            Bit(*b.s, b.Mask(), float(i) - std::nearbyint(b.x) + float(b.s->xoffset),
                float(j) - std::nearbyint(b.y) + float(b.s->yoffset), false))
          return true;
        continue;
      }
      float ua, va, ub, vb;
      // A negative scale moves the reference back by one on that axis. With x 10 and xscale -1,
      // room x 9 gives (9 - 9) / -1 = 0, the first column when the origin is 0. Without the shift
      // it would give 1.
      Map(a, a.xs < 0 ? a.x - 1 : a.x, a.ys < 0 ? a.y - 1 : a.y, float(i), float(j), rotated, &ua, &va);
      Map(b, b.xs < 0 ? b.x - 1 : b.x, b.ys < 0 ? b.y - 1 : b.y, float(i), float(j), rotated, &ub, &vb);
      auto inFrame = [](const CSprite* s, float u, float v) {
        return u >= 0 && u < float(s->width) && v >= 0 && v < float(s->height);
      };
      // Only the rotated form requires both samples to lie inside their frames. In the merely
      // scaled form a local -0.5 passes on to Bit, which truncates it to 0 and may report a hit.
      if (rotated && (!inFrame(a.s, ua, va) || !inFrame(b.s, ub, vb))) continue;
      if (Bit(*a.s, a.Mask(), ua, va, false) && Bit(*b.s, b.Mask(), ub, vb, false)) return true;
    }
  return false;
}

// ---- Random sprites and instances ----

class Random {
 public:
  // A fixed seed repeats the same cases in each run of one build. All draws share this generator,
  // so adding, removing or moving a draw changes every case after it. The standard distributions
  // may also differ between library implementations.
  explicit Random(uint32_t seed) : m_Gen(seed) {}
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Gen); }
  // Both ends are included, unlike Uniform, so Int(0, 6) can pick any of the seven scales below.
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_Gen); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(m_Gen); }
  // The value 1 is listed twice, so a scale of exactly 1 comes up with a chance of 2/7 * 0.7 =
  // 0.2. Tests of the unit-scale paths depend on this share. Zero is not in the table, so the
  // oracles may divide by the result.
  float Scale() {
    static const float kScales[] = {1, 1, 2, 0.5f, 1.5f, 0.75f, 3};
    return kScales[Int(0, 6)] * (Chance(0.3) ? -1.0f : 1.0f);
  }
  float Angle() { return Chance(0.5) ? 0.0f : Uniform(-360, 360); }

 private:
  std::mt19937 m_Gen;
};

// A sprite of random pixels with a box inside the frame and a random origin; masks generated.
void RandomSprite(CSprite& s, Random& r) {
  const int w = r.Int(3, 20), h = r.Int(3, 20);
  std::vector<std::string> rows(size_t(h), std::string(size_t(w), '.'));
  // The density is drawn per sprite, so the cases range from sparse to nearly full masks and yield
  // both hits and misses.
  const double density = r.Uniform(0.2f, 0.9f);
  for (auto& row : rows)
    for (char& c : row) c = r.Chance(density) ? '#' : '.';
  GiveFrames(s, {rows});
  // The thirds keep left at or before right and the box inside the frame. For a width of 12, left
  // lies in 0 to 4 and right in 8 to 11; for the smallest width, 3, left is 0 or 1 and right is 2.
  s.CreateCollisionMasks(true, BBOX_MANUAL,
                         {float(r.Int(0, w / 3)), float(r.Int(0, h / 3)), float(r.Int(2 * w / 3, w - 1)),
                          float(r.Int(2 * h / 3, h - 1))},
                         MASK_PRECISE, 0);
  // The origin may lie up to two pixels outside the frame, so offsets are also exercised when the
  // instance position is not over the sprite.
  s.xoffset = r.Int(-2, w + 2);
  s.yoffset = r.Int(-2, h + 2);
}

// The instance box: the scaled sprite box around the position, rotated, as a bounding box.
SpriteBox BoxOf(const CSprite& s, float x, float y, float xs, float ys, float angle) {
  const SpriteBox b = s.GetScaledBBox(xs, ys);
  const float th = angle * kPi / 180.0f, c = cosf(th), sn = sinf(th);
  // The box starts inside out, so the first corner replaces all four sides.
  SpriteBox out{1e9f, 1e9f, -1e9f, -1e9f};
  for (float lx : {b.left, b.right})
    for (float ly : {b.top, b.bottom}) {
      // This is the forward rotation that Map undoes: at angle 90 the corner (3, 0) lands on (x, y
      // - 3). All four corners are needed, since the angle decides which of them is the outermost
      // on a side.
      const float rx = x + c * lx + sn * ly, ry = y - sn * lx + c * ly;
      out = {std::min(out.left, rx), std::min(out.top, ry), std::max(out.right, rx), std::max(out.bottom, ry)};
    }
  return out;
}

Inst RandomInst(const CSprite& s, Random& r, bool integral) {
  // Braced initialisers are evaluated from left to right, so the order of the draws is fixed here:
  // position, scales, then angle.
  Inst in{&s, r.Uniform(0, 30), r.Uniform(0, 30), r.Scale(), r.Scale(), r.Angle(), {}};
  if (integral) in.x = std::round(in.x), in.y = std::round(in.y);
  // This comes after the rounding, so about one integral instance in ten still has an x such as
  // 12.5. Its box is built from 12.5, while the integer-position tests pass the truncated 12.
  if (r.Chance(0.1)) in.x = std::floor(in.x) + 0.5f;  // ties of the rounding
  // The box has to be computed last because it depends on all the values set above.
  in.box = BoxOf(s, in.x, in.y, in.xs, in.ys, in.angle);
  return in;
}

// Counts agreements and both answers, so that a test cannot pass on one answer alone.
struct Tally {
  // hits and misses count the oracle's answers, not those of the code under test, so a wrong
  // result cannot distort the check on the mix of cases.
  int hits = 0, misses = 0, wrong = 0;
  void Add(bool got, bool want) {
    (want ? hits : misses) += 1;
    wrong += got != want;
  }
  void Check(const char* what) const {
    // Only the totals are reported, once the loop is over. To find the failing case, stop where
    // wrong is increased. The EXPECT forms let the remaining tallies report as well.
    EXPECT_EQ(wrong, 0) << what;
    EXPECT_GT(hits, 20) << what;
    EXPECT_GT(misses, 20) << what;
  }
};

class SpriteCollisionTest : public testing::Test {
 protected:
  // The option is global to the process. Clearing it after each test keeps a test that turned it
  // on from changing the results of later ones, even when that test has failed.
  void TearDown() override { g_Options.collisionCompatibility = false; }
};

// Each round compares one pair in the pixel form and another pair in the compatibility form, using
// the same two sprites.
TEST_F(SpriteCollisionTest, SpriteAgainstSpriteMatchesTheOracle) {
  Random r(11);
  Tally pixel, compat;
  for (int n = 0; n < 1500; ++n) {
    CSprite s1, s2;
    RandomSprite(s1, r);
    RandomSprite(s2, r);
    // The second half of the round leaves the option on, so it has to be cleared again here. It is
    // set before RandomInst so that the boxes and the call under test see the same value.
    g_Options.collisionCompatibility = false;
    const Inst a = RandomInst(s1, r, false), b = RandomInst(s2, r, false);
    pixel.Add(s1.PreciseCollisionSprite(0, a.box, &s2, 0, b.box, a.x, a.y, a.xs, a.ys, a.angle, b.x, b.y, b.xs,
                                        b.ys, b.angle),
              OracleSprite(a, b));
    g_Options.collisionCompatibility = true;
    Inst c = RandomInst(s1, r, false), d = RandomInst(s2, r, false);
    // Odd rounds force the unit form. Left to chance it needs four scales of 1 and two zero
    // angles, 0.2^4 * 0.25 = 0.0004, or less than one case in 1500. The boxes are rebuilt to
    // match, and the commas keep all the assignments under the if.
    if (n % 2) c.xs = c.ys = d.xs = d.ys = 1, c.angle = d.angle = 0, c.box = BoxOf(s1, c.x, c.y, 1, 1, 0),
               d.box = BoxOf(s2, d.x, d.y, 1, 1, 0);
    compat.Add(s1.PreciseCollisionSpriteCompat(0, c.box, &s2, 0, d.box, c.x, c.y, c.xs, c.ys, c.angle, d.x, d.y,
                                               d.xs, d.ys, d.angle),
               OracleSpriteCompat(c, d));
  }
  pixel.Check("pixel");
  compat.Check("compat");
}

TEST_F(SpriteCollisionTest, PointsRectanglesEllipsesAndLinesMatchTheOracle) {
  Random r(23);
  Tally point, pointCompat, rect, rectCompat, ellipse, line, lineCompat;
  for (int n = 0; n < 2000; ++n) {
    CSprite s;
    RandomSprite(s, r);
    // This instance, with its fractional position, serves the pixel forms. The integral one below
    // serves the compatibility forms and the ellipse.
    const Inst a = RandomInst(s, r, false);
    const Inst ai = RandomInst(s, r, true);
    const uint8_t* m = s.GetMaskForFrame(0);

    // Point: the instance position truncated, the point as given.
    {
      // The margin of 2 around the box supplies points that miss.
      const float px = r.Uniform(a.box.left - 2, a.box.right + 2), py = r.Uniform(a.box.top - 2, a.box.bottom + 2);
      const int32_t x = int32_t(a.x), y = int32_t(a.y);
      float u, v;
      // The mapping has to use the truncated position that the method receives, not a.x and a.y,
      // although the box still comes from the untruncated ones.
      Map(a, float(x), float(y), px, py, RotFixed(a.angle), &u, &v);
      point.Add(s.PreciseCollisionPoint(0, a.box, x, y, a.xs, a.ys, a.angle, px, py), Bit(s, m, u, v, true));
      const int32_t ipx = int32_t(std::round(px)), ipy = int32_t(std::round(py));
      const int32_t ix = int32_t(ai.x), iy = int32_t(ai.y);
      // The compatibility form refers to a position half a pixel up and to the left. At scale 1
      // and origin 0, whole point 4 against position 0 gives 4.5, the middle of column 4 instead
      // of its edge.
      Map(ai, float(ix) - 0.5f, float(iy) - 0.5f, float(ipx), float(ipy), RotFixed(ai.angle), &u, &v);
      pointCompat.Add(s.PreciseCollisionPointCompat(0, ai.box, ix, iy, ipx, ipy, ai.xs, ai.ys, ai.angle),
                      Bit(s, m, u, v, true));
    }
    // A rectangle inside or across the box.
    const float rl = r.Uniform(a.box.left - 3, a.box.right), rt = r.Uniform(a.box.top - 3, a.box.bottom);
    const SpriteBox q{rl, rt, rl + r.Uniform(0, 8), rt + r.Uniform(0, 8)};
    {
      bool want = false;
      // The same grid of pixel centres as in OracleSprite, with the rectangle in place of the
      // second sprite.
      const float X0 = std::floor(std::max(a.box.left, q.left)), X1 = std::ceil(std::min(a.box.right, q.right));
      const float Y0 = std::floor(std::max(a.box.top, q.top)), Y1 = std::ceil(std::min(a.box.bottom, q.bottom));
      for (float px = X0 + 0.5f; px < X1 && !want; px += 1)
        for (float py = Y0 + 0.5f; py < Y1 && !want; py += 1) {
          float u, v;
          Map(a, a.x, a.y, px, py, RotEps(a.angle), &u, &v);
          // The grid was widened to whole pixels, so each centre has to be checked against the
          // rectangle itself. A rectangle from 2.6 to 3.4 gives centres 2.5 and 3.5, both outside
          // it, and therefore misses.
          want = q.left <= px && px <= q.right && q.top <= py && py <= q.bottom && InLocal(a, u, v) &&
                 Bit(s, m, u, v, false);
        }
      rect.Add(s.PreciseCollisionRectangle(0, a.box, q, a.x, a.y, a.xs, a.ys, a.angle), want);
    }
    // The compatibility and ellipse calls get whole coordinates. Rounding can leave a width or
    // height of zero, which the ellipse oracle below has to survive.
    const SpriteBox qi{std::round(q.left + 3), std::round(q.top + 3), std::round(q.right + 3), std::round(q.bottom + 3)};
    const int32_t ix = int32_t(ai.x), iy = int32_t(ai.y);
    // An exact comparison works because the scales come from a table that holds 1 itself.
    const bool unit = ai.xs == 1 && ai.ys == 1 && !RotFixed(ai.angle);
    auto compatSample = [&](float i, float j) {
      float u, v;
      // The unit path truncates while the general path below floors. At a local coordinate of -0.5
      // this one reads column 0 and the other misses, so the two cannot be merged.
      if (unit) return Bit(s, m, i - (float(ix) - 0.5f) + float(s.xoffset), j - (float(iy) - 0.5f) + float(s.yoffset), false);
      Map(ai, float(ix) - 0.5f, float(iy) - 0.5f, i, j, true, &u, &v);
      return Bit(s, m, u, v, true);
    };
    // Whole samples with both ends included. These limits are shared by the rectangle and ellipse
    // checks that follow.
    const int X0 = int(std::trunc(std::max(ai.box.left, qi.left))), X1 = int(std::trunc(std::min(ai.box.right, qi.right)));
    const int Y0 = int(std::trunc(std::max(ai.box.top, qi.top))), Y1 = int(std::trunc(std::min(ai.box.bottom, qi.bottom)));
    {
      bool want = false;
      for (int i = X0; i <= X1 && !want; ++i)
        for (int j = Y0; j <= Y1 && !want; ++j) want = compatSample(float(i), float(j));
      rectCompat.Add(s.PreciseCollisionRectangleCompat(0, ai.box, ix, iy, qi, ai.xs, ai.ys, ai.angle), want);
    }
    {
      const float cx = (qi.left + qi.right) / 2, cy = (qi.top + qi.bottom) / 2;
      const float rx = (qi.right - qi.left) / 2, ry = (qi.bottom - qi.top) / 2;
      bool want = false;
      for (int i = X0; i <= X1 && !want; ++i)
        for (int j = Y0; j <= Y1 && !want; ++j) {
          // Distances are scaled by the radii, so the ellipse becomes the unit circle. For a
          // rectangle of 0 to 4 the centre and radius are both 2: sample (0, 2) gives exactly 1
          // and counts, while the corner (0, 0) gives 2 and does not.
          const float nx = (float(i) - cx) / rx, ny = (float(j) - cy) / ry;
          // The negated comparison also skips NaN, which comes from 0 / 0 when a side of the
          // rectangle has no length.
          if (!(nx * nx + ny * ny <= 1)) continue;
          // The ellipse's unit path uses whole local coordinates without the half-pixel shift. One
          // column left of a box starting at 0 is therefore -1 and misses, where compatSample
          // would truncate -0.5 to column 0.
          want = unit ? Bit(s, m, float(i - ix + s.xoffset), float(j - iy + s.yoffset), false) : compatSample(float(i), float(j));
        }
      ellipse.Add(s.PreciseCollisionEllipse(0, ai.box, ix, iy, qi, ai.xs, ai.ys, ai.angle), want);
    }
    // A segment across the box, x1 <= x2.
    {
      // Drawing x2 from x1 upwards keeps the ends ordered in x, as the call expects here. The y
      // values may come in either order.
      float x1 = r.Uniform(a.box.left - 2, a.box.right), x2 = r.Uniform(x1, a.box.right + 2);
      float y1 = r.Uniform(a.box.top - 2, a.box.bottom + 2), y2 = r.Uniform(a.box.top - 2, a.box.bottom + 2);
      // Random floats would hardly ever give a level segment, so every seventh case is made one.
      if (n % 7 == 0) y2 = y1;
      bool want = false;
      // The walk follows the longer axis, and a tie goes to x. Below, m stands for the axis walked
      // and o for the other one, so a single loop serves both directions.
      const bool alongX = std::fabs(x2 - x1) >= std::fabs(y2 - y1);
      float ma = alongX ? x1 : y1, mb = alongX ? x2 : y2, oa = alongX ? y1 : x1, ob = alongX ? y2 : x2;
      // Both coordinates are swapped together so that each end keeps its own pair. This matters
      // for walks along y only, since x is already ordered.
      if (mb < ma) std::swap(ma, mb), std::swap(oa, ob);
      const float lo = alongX ? a.box.left : a.box.top, hi = alongX ? a.box.right : a.box.bottom;
      // The steps start at the later of the box edge and the segment start and keep that fraction,
      // so they are not aligned to whole pixels.
      for (float t = std::max(lo, ma); t <= std::min(hi, mb) && !want; t += 1) {
        const float o = oa + (t - ma) * (ob - oa) / (mb - ma);
        float u, v;
        Map(a, a.x, a.y, alongX ? t : o, alongX ? o : t, true, &u, &v);
        want = Bit(s, m, u, v, true);
      }
      line.Add(s.PreciseCollisionLine(0, a.box, a.x, a.y, a.xs, a.ys, a.angle, x1, y1, x2, y2), want);
    }
    {
      const int32_t x1 = int32_t(std::round(r.Uniform(ai.box.left - 2, ai.box.right)));
      // x2 is at least one more than x1, so a segment has length even when both y values agree.
      const int32_t x2 = x1 + r.Int(1, 12);
      const int32_t y1 = int32_t(std::round(r.Uniform(ai.box.top - 2, ai.box.bottom + 2))), y2 = y1 + r.Int(-12, 12);
      bool want = false;
      // A level segment goes through compatSample and so takes its truncating unit path when that
      // applies. Other segments are always floored.
      if (y1 == y2) {
        // The rectangle (x1, y1, x2, y1).
        const int j0 = int(std::trunc(std::max(ai.box.top, float(y1)))), j1 = int(std::trunc(std::min(ai.box.bottom, float(y1))));
        // The outer loop runs on after a hit, but the inner one does not start while want is set,
        // so a found hit is not overwritten.
        for (int i = int(std::trunc(std::max(ai.box.left, float(x1)))); i <= int(std::trunc(std::min(ai.box.right, float(x2))));
             ++i)
          for (int j = j0; j <= j1 && !want; ++j) want = compatSample(float(i), float(j));
      } else {
        const bool alongY = std::abs(x2 - x1) < std::abs(y2 - y1);
        float ma = float(alongY ? y1 : x1), mb = float(alongY ? y2 : x2), oa = float(alongY ? x1 : y1),
              ob = float(alongY ? x2 : y2);
        if (mb < ma) std::swap(ma, mb), std::swap(oa, ob);
        const float lo = alongY ? ai.box.top : ai.box.left, hi = alongY ? ai.box.bottom : ai.box.right;
        // Unlike the fractional form, this walk uses whole samples from a truncated start: a box
        // edge at 4.6 starts it at 4, just before the box.
        for (int t = int(std::trunc(std::max(lo, ma))); t <= int(std::trunc(std::min(hi, mb))) && !want; ++t) {
          const float o = oa + (float(t) - ma) * (ob - oa) / (mb - ma);
          float u, v;
          Map(ai, float(ix) - 0.5f, float(iy) - 0.5f, alongY ? o : float(t), alongY ? float(t) : o, true, &u, &v);
          want = Bit(s, m, u, v, true);
        }
      }
      lineCompat.Add(s.PreciseCollisionLineCompat(0, ai.box, ix, iy, x1, y1, x2, y2, ai.xs, ai.ys, ai.angle), want);
    }
  }
  point.Check("point");
  pointCompat.Check("pointCompat");
  rect.Check("rect");
  rectCompat.Check("rectCompat");
  ellipse.Check("ellipse");
  line.Check("line");
  lineCompat.Check("lineCompat");
}

// ---- Edge cases ----

CSprite* FullSprite(CSprite& s, int w, int h) {
  GiveFrames(s, {std::vector<std::string>(size_t(h), std::string(size_t(w), '#'))});
  // With the full-image box a 16 x 16 sprite covers pixels 0 to 15 on each axis, all of them
  // solid, so only the ranges and the mapping decide the results.
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  return &s;
}

TEST_F(SpriteCollisionTest, TouchingBoxesCollideOnlyInTheCompatibilityForm) {
  CSprite a, b;
  FullSprite(a, 16, 16);
  FullSprite(b, 16, 16);
  // Compatibility: inclusive boxes 0..15 and 15..30 share column 15.
  EXPECT_TRUE(a.PreciseCollisionSpriteCompat(0, {0, 0, 15, 15}, &b, 0, {15, 0, 30, 15}, 0, 0, 1, 1, 0, 15, 0, 1, 1, 0));
  // One pixel further right the shared range would start at 16 and end at 15, so it is empty.
  EXPECT_FALSE(a.PreciseCollisionSpriteCompat(0, {0, 0, 15, 15}, &b, 0, {16, 0, 31, 15}, 0, 0, 1, 1, 0, 16, 0, 1, 1, 0));
  // Pixel centres: boxes that merely touch at 10.0 have no sample between them.
  EXPECT_FALSE(a.PreciseCollisionSprite(0, {-6, 0, 10, 16}, &b, 0, {10, 0, 26, 16}, -6, 0, 1, 1, 0, 10, 0, 1, 1, 0));
  // An overlap of 10 to 11 holds the single centre 10.5. It falls on 15.5 in the left sprite, its
  // last column, and on 0.5 in the right one, its first.
  EXPECT_TRUE(a.PreciseCollisionSprite(0, {-5, 0, 11, 16}, &b, 0, {10, 0, 26, 16}, -5, 0, 1, 1, 0, 10, 0, 1, 1, 0));
  // Zero scales and a missing sprite never collide.
  EXPECT_FALSE(a.PreciseCollisionSprite(0, {0, 0, 16, 16}, &b, 0, {0, 0, 16, 16}, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0));
  EXPECT_FALSE(a.PreciseCollisionSprite(0, {0, 0, 16, 16}, nullptr, 0, {0, 0, 16, 16}, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
  // A sprite that was given no frames misses. This differs from a sprite that has frames but no
  // masks, which counts as solid.
  CSprite empty;
  EXPECT_FALSE(empty.PreciseCollisionSpriteCompat(0, {0, 0, 15, 15}, &b, 0, {0, 0, 15, 15}, 0, 0, 1, 1, 0, 0, 0, 1,
                                                  1, 0));
}

TEST_F(SpriteCollisionTest, CompatibilityFormRoundsPositionsToEven) {
  // A one-pixel sprite against a one-pixel-wide column of another.
  CSprite dot, column;
  FullSprite(dot, 1, 1);
  GiveFrames(column, {{"#...", "#...", "#..."}});
  column.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  // The box is wider than either sprite, so it excludes none of the positions tried and the masks
  // alone decide.
  const SpriteBox wide{0, 0, 40, 10};
  // The column's solid pixel is room x 10 when it stands at 10.5 (rounded to 10) and at 11.5 -> 12.
  EXPECT_TRUE(dot.PreciseCollisionSpriteCompat(0, wide, &column, 0, wide, 10, 1, 1, 1, 0, 10.5f, 0, 1, 1, 0));
  // Together with the case below this pins ties to even: rounding halves up would turn 10.5 into
  // 11 and hit here, and rounding halves down would turn 11.5 into 11 and miss below.
  EXPECT_FALSE(dot.PreciseCollisionSpriteCompat(0, wide, &column, 0, wide, 11, 1, 1, 1, 0, 10.5f, 0, 1, 1, 0));
  EXPECT_TRUE(dot.PreciseCollisionSpriteCompat(0, wide, &column, 0, wide, 12, 1, 1, 1, 0, 11.5f, 0, 1, 1, 0));
  // Mirrored: x - 1 is the reference, so the mirrored column lands on room x 9 for x = 10.
  EXPECT_TRUE(dot.PreciseCollisionSpriteCompat(0, wide, &column, 0, wide, 9, 1, 1, 1, 0, 10, 0, -1, 1, 0));
  // Room x 10 gives (10 - 9) / -1 = -1, which is outside the box.
  EXPECT_FALSE(dot.PreciseCollisionSpriteCompat(0, wide, &column, 0, wide, 10, 1, 1, 1, 0, 10, 0, -1, 1, 0));
}

TEST_F(SpriteCollisionTest, PointsOnPixelEdgesAndRotatedPoints) {
  CSprite s;
  GiveFrames(s, {{"#...", "....", "...."}});
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  const SpriteBox box{0, 0, 4, 3};
  EXPECT_TRUE(s.PreciseCollisionPoint(0, box, 0, 0, 1, 1, 0, 0.0f, 0.0f));   // left edge of the pixel
  // Flooring gives column -1, a miss. Truncation would give 0 and hit the solid pixel.
  EXPECT_FALSE(s.PreciseCollisionPoint(0, box, 0, 0, 1, 1, 0, -0.5f, 0.0f));  // half a pixel left of the box
  // A pixel includes its left edge but not its right one, so 1.0 already belongs to the empty
  // column 1.
  EXPECT_FALSE(s.PreciseCollisionPoint(0, box, 0, 0, 1, 1, 0, 1.0f, 0.0f));
  // At angle 90 the room point (x, y - 3) is local (xoffset + 3, yoffset).
  CSprite r;
  GiveFrames(r, {{"....#"}});
  r.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  // Only column 4 is solid, so with this origin the hit needs a local offset of exactly 3 columns.
  r.xoffset = 1;
  // The point lies outside the box that is passed in, so the expected hit requires that this
  // method does not reject points by the box.
  EXPECT_TRUE(r.PreciseCollisionPoint(0, box, 20, 20, 1, 1, 90, 20.0f, 17.0f));
  EXPECT_FALSE(r.PreciseCollisionPoint(0, box, 20, 20, 1, 1, 90, 20.0f, 18.0f));
  CSprite none;
  EXPECT_FALSE(none.PreciseCollisionPoint(0, box, 0, 0, 1, 1, 0, 0.0f, 0.0f));
}

TEST_F(SpriteCollisionTest, FramesWithoutMasksAreSolidInTheirBox) {
  CSprite s;
  // Every pixel is blank, so the hits below can come only from the rule that a frame with no mask
  // is solid.
  GiveFrames(s, {{"....", "...."}});  // no masks made
  const SpriteBox box{0, 0, 4, 2};
  EXPECT_TRUE(s.PreciseCollisionRectangle(0, box, {1, 1, 2, 2}, 0, 0, 1, 1, 0));
  EXPECT_TRUE(s.PreciseCollisionEllipse(0, box, 0, 0, {0, 0, 2, 2}, 1, 1, 0));
  EXPECT_TRUE(s.PreciseCollisionLine(0, box, 0, 0, 1, 1, 0, 0, 0, 3, 1));
  EXPECT_TRUE(s.PreciseCollisionPoint(0, box, 0, 0, 1, 1, 0, 3.5f, 1.5f));
  CSprite other;
  FullSprite(other, 2, 2);
  EXPECT_TRUE(s.PreciseCollisionSprite(0, box, &other, 0, {0, 0, 2, 2}, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
}

TEST_F(SpriteCollisionTest, NineSliceCentresHideAndRepeat) {
  // 30 wide: borders of 10, a centre whose column 5 is the only solid one.
  std::vector<std::string> rows(10, std::string(30, '.'));
  for (auto& row : rows) row[15] = '#';
  CSprite s;
  GiveFrames(s, {rows});
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  auto* n = new NineSlice;
  n->left = n->right = 10;
  n->enabled = true;
  n->tilemode[NineSlice::kCentre] = NineSlice::kRepeat;
  // The sprite has to go on using this same object, because the steps below change it through n
  // and expect the answers to follow.
  s.SetNineSlice(n);
  const SpriteBox box{0, 0, 90, 10};
  // Drawn at xscale 3 the centre is 70 wide: copies of the 10-pixel centre at room 10, 20, 30...
  auto hitAt = [&](float px) { return s.PreciseCollisionPoint(0, box, 0, 0, 3, 1, 0, px, 5.0f); };
  // The borders keep their 10 pixels, so 15.5 is 5.5 into the centre and reads mask column 15.
  EXPECT_TRUE(hitAt(15.5f));  // first repeat
  // 35.5 is 25.5 into the centre. Taking off two whole copies of 10 leaves 5.5, column 15 again,
  // while 36.5 below leaves 6.5 and reads the blank column 16.
  EXPECT_TRUE(hitAt(35.5f));  // third repeat: the same mask column
  EXPECT_FALSE(hitAt(36.5f));
  n->tilemode[NineSlice::kCentre] = NineSlice::kHide;
  EXPECT_FALSE(hitAt(15.5f));
  // The rectangle spans the whole drawn centre, 10 to 80, so a hidden centre must give no hit
  // anywhere in it.
  EXPECT_FALSE(s.PreciseCollisionRectangle(0, box, {10, 0, 80, 10}, 0, 0, 3, 1, 0));
  n->tilemode[NineSlice::kCentre] = NineSlice::kBlankRepeat;
  // In this mode the first copy still collides, but the third, which hit under kRepeat, must not.
  EXPECT_TRUE(hitAt(15.5f));
  EXPECT_FALSE(hitAt(35.5f));
  // A centre with no width never divides by it: no hit.
  n->left = n->right = 15;
  // Two borders of 15 use up all 30 source columns and leave a centre of width 0, yet at 3 times
  // the width the point 40.5 still falls between the borders.
  n->tilemode[NineSlice::kCentre] = NineSlice::kRepeat;
  EXPECT_FALSE(s.PreciseCollisionPoint(0, box, 0, 0, 3, 1, 0, 40.5f, 5.0f));
}

TEST_F(SpriteCollisionTest, LinesSampleFromTheirStart) {
  // Solid column at local x 4 only.
  CSprite s;
  GiveFrames(s, {{"....#...", "....#..."}});
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  // Pixel centre: samples 3.25, 4.25, ... from a box starting at 3.25 hit column 4.
  EXPECT_TRUE(s.PreciseCollisionLine(0, {3.25f, 0, 8, 2}, 0, 0, 1, 1, 0, 0, 1, 8, 1));
  // Starting at 4.5 the samples are 4.5 (column 4) and on; starting at 4.999 they skip nothing either.
  EXPECT_TRUE(s.PreciseCollisionLine(0, {4.5f, 0, 8, 2}, 0, 0, 1, 1, 0, 0, 1, 8, 1));
  // The segment starts at 0, but the box delays the first sample to 5.0, past the solid column.
  EXPECT_FALSE(s.PreciseCollisionLine(0, {5.0f, 0, 8, 2}, 0, 0, 1, 1, 0, 0, 1, 8, 1));
  // A point segment is the point test.
  EXPECT_TRUE(s.PreciseCollisionLine(0, {0, 0, 8, 2}, 0, 0, 1, 1, 0, 4.5f, 1, 4.5f, 1));
  EXPECT_FALSE(s.PreciseCollisionLine(0, {0, 0, 8, 2}, 0, 0, 1, 1, 0, 3.5f, 1, 3.5f, 1));
  // Compatibility: a horizontal segment is the rectangle test; sample 4 covers local 4.5.
  EXPECT_TRUE(s.PreciseCollisionLineCompat(0, {3, 0, 8, 1}, 0, 0, 3, 1, 8, 1, 1, 1, 0));
  EXPECT_FALSE(s.PreciseCollisionLineCompat(0, {5, 0, 8, 1}, 0, 0, 5, 1, 8, 1, 1, 1, 0));
}

// ---- Tiles ----

struct Tile {
  // Corners run clockwise from the top left, and src[i] is the source position shown at room[i].
  // The helpers below depend on this order.
  TileCorner room[4];
  TileCorner src[4];
};

// A 16 x 16 tile at (x, y) from source rectangle (u, v); flipped swaps the source's left and right.
Tile MakeTile(float x, float y, float u, float v, bool flipped = false) {
  Tile t{{{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}, {{u, v}, {u + 16, v}, {u + 16, v + 16}, {u, v + 16}}};
  // Both the top and the bottom pair have to be swapped; swapping one alone would shear the
  // source. For u 0 the left room edge then reads source x 16 and the right one 0.
  if (flipped) std::swap(t.src[0], t.src[1]), std::swap(t.src[2], t.src[3]);
  return t;
}

float SU(const Tile& t, float px, float py) {
  // The source position is interpolated from corner 0 along the edges to corners 1 and 3. On a
  // mirrored tile at x 0, room x 0.5 gives 16 - 0.5 = 15.5, source column 15. It assumes an
  // unrotated tile with a nonzero size.
  return t.src[0].x + (px - t.room[0].x) * (t.src[1].x - t.src[0].x) / (t.room[1].x - t.room[0].x) +
         (py - t.room[0].y) * (t.src[3].x - t.src[0].x) / (t.room[3].y - t.room[0].y);
}
float SV(const Tile& t, float px, float py) {
  return t.src[0].y + (px - t.room[0].x) * (t.src[1].y - t.src[0].y) / (t.room[1].x - t.room[0].x) +
         (py - t.room[0].y) * (t.src[3].y - t.src[0].y) / (t.room[3].y - t.room[0].y);
}
bool OnTile(const Tile& t, float su, float sv) {
  // A mirrored tile runs backwards in the source, so the limits have to be sorted. Three corners
  // are enough to span a rectangle.
  const float minU = std::min({t.src[0].x, t.src[1].x, t.src[2].x}), maxU = std::max({t.src[0].x, t.src[1].x, t.src[2].x});
  const float minV = std::min({t.src[0].y, t.src[1].y, t.src[2].y}), maxV = std::max({t.src[0].y, t.src[1].y, t.src[2].y});
  return su >= minU && su < maxU && sv >= minV && sv < maxV;
}

TEST_F(SpriteCollisionTest, TileTestsMatchTheOracle) {
  Random r(37);
  CSprite tileset;  // a 32 x 32 tileset of random pixels
  std::vector<std::string> rows(32, std::string(32, '.'));
  for (auto& row : rows)
    for (char& c : row) c = r.Chance(0.3) ? '#' : '.';
  GiveFrames(tileset, {rows});
  tileset.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  const uint8_t* tileMask = tileset.GetMaskForFrame(0);
  auto tileHit = [&](const Tile& t, float px, float py) {
    const float su = SU(t, px, py), sv = SV(t, px, py);
    // OnTile comes first because the tileset holds four tiles: without it, a sample beyond the
    // edge would read the pixels of a neighbour.
    return OnTile(t, su, sv) && Bit(tileset, tileMask, su, sv, false);
  };
  Tally sprite, rect, ellipse;
  for (int n = 0; n < 1500; ++n) {
    CSprite s;
    RandomSprite(s, r);
    // Whole positions are combined with one of the four tiles in the tileset, mirrored in half of
    // the cases.
    const Tile t = MakeTile(float(r.Int(0, 20)), float(r.Int(0, 20)), float(16 * r.Int(0, 1)), float(16 * r.Int(0, 1)),
                            r.Chance(0.5));
    Inst a = RandomInst(s, r, false);
    // Angle() already returns 0 half of the time, so this raises the share of unrotated cases to
    // three quarters. The box has to be rebuilt for the new angle.
    if (r.Chance(0.5)) a.angle = 0, a.box = BoxOf(s, a.x, a.y, a.xs, a.ys, 0);
    const uint8_t* m = s.GetMaskForFrame(0);
    const SpriteBox tileRect{t.room[0].x, t.room[0].y, t.room[2].x, t.room[2].y};
    const float X0 = std::floor(std::max(a.box.left, tileRect.left)), X1 = std::ceil(std::min(a.box.right, tileRect.right));
    const float Y0 = std::floor(std::max(a.box.top, tileRect.top)), Y1 = std::ceil(std::min(a.box.bottom, tileRect.bottom));
    bool want = false;
    for (float px = X0 + 0.5f; px < X1 && !want; px += 1)
      for (float py = Y0 + 0.5f; py < Y1 && !want; py += 1) {
        float u, v;
        Map(a, a.x, a.y, px, py, RotEps(a.angle), &u, &v);
        const bool local = u >= std::max(s.bbox_left, 0.0f) && u < std::min(s.bbox_right + 1, float(s.width)) &&
                           v >= std::max(s.bbox_top, 0.0f) && v < std::min(s.bbox_bottom + 1, float(s.height));
        // The sprite and the tile have to be solid at the same sample, each looked up in its own
        // mask.
        want = local && Bit(s, m, u, v, false) && tileHit(t, px, py);
      }
    sprite.Add(s.PreciseCollisionTile(0, a.box, t.room, t.src, tileMask, &tileset, a.x, a.y, a.xs, a.ys, a.angle), want);

    const float l = r.Uniform(t.room[0].x - 6, t.room[2].x), tp = r.Uniform(t.room[0].y - 6, t.room[2].y);
    const SpriteBox q{l, tp, l + r.Uniform(0, 6), tp + r.Uniform(0, 6)};
    const float qx0 = std::floor(std::max(q.left, tileRect.left)), qx1 = std::ceil(std::min(q.right, tileRect.right));
    const float qy0 = std::floor(std::max(q.top, tileRect.top)), qy1 = std::ceil(std::min(q.bottom, tileRect.bottom));
    bool wantRect = false, wantEllipse = false;
    const float cx = (q.left + q.right) / 2, cy = (q.top + q.bottom) / 2, rx = (q.right - q.left) / 2,
                ry = (q.bottom - q.top) / 2;
    for (float px = qx0 + 0.5f; px <= qx1; px += 1)
      for (float py = qy0 + 0.5f; py <= qy1; py += 1) {
        const bool hit = tileHit(t, px, py);
        // Here the rectangle takes any centre of the widened grid. Unlike the sprite rectangle
        // above, a query from 2.6 to 3.4 does count the centres 2.5 and 3.5.
        if (px < qx1 && py < qy1) wantRect |= hit;
        const float nx = (px - cx) / rx, ny = (py - cy) / ry;
        wantEllipse |= nx * nx + ny * ny <= 1 && hit;
      }
    rect.Add(CSprite::TileMaskCollisionRectangle(&tileset, tileMask, t.room, t.src, q.left, q.top, q.right, q.bottom),
             wantRect);
    ellipse.Add(CSprite::TileMaskCollisionEllipse(&tileset, tileMask, t.room, t.src, q.left, q.top, q.right, q.bottom),
                wantEllipse);
  }
  sprite.Check("sprite");
  rect.Check("rect");
  ellipse.Check("ellipse");
}

TEST_F(SpriteCollisionTest, TileLinesAndSolidEllipsesMatchTheOracle) {
  Random r(41);
  CSprite tileset;
  std::vector<std::string> rows(32, std::string(32, '.'));
  for (auto& row : rows)
    for (char& c : row) c = r.Chance(0.3) ? '#' : '.';
  GiveFrames(tileset, {rows});
  tileset.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  const uint8_t* m = tileset.GetMaskForFrame(0);
  Tally solidLine, maskLine, solidEllipse;
  for (int n = 0; n < 3000; ++n) {
    const Tile t = MakeTile(float(r.Int(0, 8)), float(r.Int(0, 8)), float(16 * r.Int(0, 1)), float(16 * r.Int(0, 1)),
                            r.Chance(0.5));
    const float L = t.room[0].x, T = t.room[0].y, R = t.room[1].x, B = t.room[2].y;
    float x1 = r.Uniform(L - 8, R + 4), x2 = r.Uniform(x1, R + 8), y1 = r.Uniform(T - 8, B + 8), y2 = r.Uniform(T - 8, B + 8);
    // Every fifth case shrinks to a point, which has rules of its own below.
    if (n % 5 == 0) x2 = x1, y2 = y1;
    // Whole coordinates make segments meet tile edges and pixel borders exactly, which random
    // fractions would rarely do.
    if (n % 5 == 1) x1 = std::round(x1), x2 = std::round(x2), y1 = std::round(y1), y2 = std::round(y2);
    // Solid tile.
    bool want = false;
    if (x1 == x2 && y1 == y2) {
      // A point on the right or bottom edge is off the tile, although the line walks below accept
      // both of those edges.
      want = L <= x1 && x1 < R && T <= y1 && y1 < B;
    } else if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
      // The walk uses whole x values from a truncated start, so a segment starting at 3.7 is first
      // sampled at 3, with y extended slightly backwards along its slope.
      const int t0 = int(std::trunc(std::max(L, x1))), t1 = int(std::trunc(std::min(R, x2)));
      if (float(t0) >= L && float(t0) <= R)
        for (int k = t0; k <= t1 && !want; ++k) {
          const float y = y1 + (float(k) - x1) * (y2 - y1) / (x2 - x1);
          want = T <= y && y <= B;
        }
    } else {
      float ax = x1, ay = y1, bx = x2, by = y2;
      // Only y needs ordering, since x1 is drawn no greater than x2. Both coordinates move
      // together to keep the slope.
      if (by < ay) std::swap(ax, bx), std::swap(ay, by);
      for (int k = int(std::trunc(std::max(T, ay))); k <= int(std::trunc(std::min(B, by))) && !want; ++k) {
        const float x = ax + (float(k) - ay) * (bx - ax) / (by - ay);
        want = L <= x && x <= R;
      }
    }
    solidLine.Add(Tile_CollisionLine(t.room, x1, y1, x2, y2), want);
    // Masked tile.
    const float minU = std::min({t.src[0].x, t.src[1].x, t.src[2].x}), maxU = std::max({t.src[0].x, t.src[1].x, t.src[2].x});
    const float minV = std::min({t.src[0].y, t.src[1].y, t.src[2].y}), maxV = std::max({t.src[0].y, t.src[1].y, t.src[2].y});
    auto point = [&](float px, float py) {
      float su = SU(t, px, py), sv = SV(t, px, py);
      if (!(minU <= su && su <= maxU && minV <= sv && sv <= maxV)) return false;
      // The far edge is accepted and folded onto the last pixel: with maxU 16, a source x of 16
      // reads column 15. For a tile ending at 32 this also keeps the lookup inside the tileset,
      // whose last column is 31.
      su = std::trunc(su) == std::trunc(maxU) ? std::trunc(maxU - 1) : std::trunc(su);
      sv = std::trunc(sv) == std::trunc(maxV) ? std::trunc(maxV - 1) : std::trunc(sv);
      return Bit(tileset, m, su, sv, false);
    };
    want = false;
    if (x1 == x2 && y1 == y2) {
      want = point(x1, y1);
    } else if (std::fabs(x2 - x1) >= std::fabs(y2 - y1)) {
      for (int k = int(std::trunc(std::max(L, x1))); k <= int(std::trunc(std::min(R, x2))) && !want; ++k)
        want = point(float(k), y1 + (float(k) - x1) * (y2 - y1) / (x2 - x1));
    } else {
      float ax = x1, ay = y1, bx = x2, by = y2;
      if (by < ay) std::swap(ax, bx), std::swap(ay, by);
      // Along y the steps keep the fraction of the start, while along x they are whole numbers. A
      // start of 3.25 gives 3.25, 4.25 here but 3, 4 in the branch above.
      for (float k = std::max(T, ay); k <= std::min(B, by) && !want; k += 1)
        want = point(ax + (k - ay) * (bx - ax) / (by - ay), k);
    }
    maskLine.Add(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, x1, y1, x2, y2), want);
    // An ellipse against a solid tile: integer samples from the floor of the overlap's start.
    const float el = r.Uniform(L - 10, R), et = r.Uniform(T - 10, B);
    // Each side is at least 0.5 long, so the radii can be used as divisors.
    const SpriteBox e{el, et, el + r.Uniform(0.5f, 12), et + r.Uniform(0.5f, 12)};
    const float cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2, rx = (e.right - e.left) / 2,
                ry = (e.bottom - e.top) / 2;
    want = false;
    // The samples are whole numbers and include the rounded-up end, so the tile's far edge is
    // tested too, one more column than its 16 pixels.
    for (int x = int(std::floor(std::max(L, e.left))); x <= int(std::ceil(std::min(t.room[2].x, e.right))) && !want; ++x)
      for (int y = int(std::floor(std::max(T, e.top))); y <= int(std::ceil(std::min(B, e.bottom))) && !want; ++y) {
        const float nx = (float(x) - cx) / rx, ny = (float(y) - cy) / ry;
        want = nx * nx + ny * ny <= 1;
      }
    solidEllipse.Add(Tile_CollisionEllipse(t.room, e.left, e.top, e.right, e.bottom), want);
  }
  solidLine.Check("solidLine");
  maskLine.Check("maskLine");
  solidEllipse.Check("solidEllipse");
}

TEST_F(SpriteCollisionTest, SolidTileShapesSampleWholeColumns) {
  const Tile t = MakeTile(0, 0, 0, 0);
  // An ellipse whose only point on the tile row range is x = 16: the 17th column is sampled.
  EXPECT_TRUE(Tile_CollisionEllipse(t.room, 16, 4, 30, 12));
  // The overlap would run from 17 to 16, so there is nothing to sample.
  EXPECT_FALSE(Tile_CollisionEllipse(t.room, 17, 4, 30, 12));
  // With a tileset mask, centres 0.5 .. 15.5 only: the same ellipse misses.
  CSprite tileset;
  FullSprite(tileset, 16, 16);
  EXPECT_FALSE(CSprite::TileMaskCollisionEllipse(&tileset, tileset.GetMaskForFrame(0), t.room, t.src, 16, 4, 30, 12));
  // The centre (15.5, 7.5) is inside: its scaled distances are -7 / 7.5 and -0.5 / 4, whose
  // squares add up to about 0.89.
  EXPECT_TRUE(CSprite::TileMaskCollisionEllipse(&tileset, tileset.GetMaskForFrame(0), t.room, t.src, 15, 4, 30, 12));
  // Segments.
  EXPECT_TRUE(Tile_CollisionLine(t.room, 5, 5, 5, 5));
  EXPECT_FALSE(Tile_CollisionLine(t.room, 16, 5, 16, 5));  // a point on the far edge is off a solid tile
  EXPECT_TRUE(Tile_CollisionLine(t.room, -10, 8, 30, 8));
  // The segment is already at y 21.25 when it reaches x 0 and goes on downwards, so it stays below
  // the tile.
  EXPECT_FALSE(Tile_CollisionLine(t.room, -10, 20, 30, 25));
  EXPECT_TRUE(Tile_CollisionLine(t.room, 8, 30, 8, -10));  // along y, ends in any order
}

TEST_F(SpriteCollisionTest, MaskedTileLinesTestTheLastPixelForTheFarEdge) {
  CSprite tileset;
  std::vector<std::string> rows(16, std::string(16, '.'));
  // One solid pixel, in the last column of row 5, makes each result below depend on the exact
  // column and row that are read.
  rows[5][15] = '#';
  GiveFrames(tileset, {rows});
  tileset.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  const Tile t = MakeTile(0, 0, 0, 0);
  const uint8_t* m = tileset.GetMaskForFrame(0);
  EXPECT_TRUE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 16, 5, 16, 5));  // far edge: column 15
  EXPECT_TRUE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 15.5f, 5.5f, 15.5f, 5.5f));
  EXPECT_FALSE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 14, 5, 14, 5));
  EXPECT_TRUE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 0, 5, 20, 5));
  EXPECT_FALSE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 0, 6, 20, 6));
  // A vertical segment walks along y and reaches the solid pixel at y 5.
  EXPECT_TRUE(CSprite::TileMaskCollisionLine(&tileset, m, t.room, t.src, 15, 0, 15, 10));
  // A mirrored tile: the solid source column 15 lies at room column 0.
  const Tile f = MakeTile(0, 0, 0, 0, true);
  EXPECT_TRUE(CSprite::TileMaskCollisionLine(&tileset, m, f.room, f.src, 0.5f, 5, 0.5f, 5));
  // Room x 14.5 reads source 16 - 14.5 = 1.5, the empty column 1. Without mirroring it would read
  // column 14.
  EXPECT_FALSE(CSprite::TileMaskCollisionLine(&tileset, m, f.room, f.src, 14.5f, 5, 14.5f, 5));
}

TEST_F(SpriteCollisionTest, NonFiniteSamplesAreMisses) {
  CSprite s;
  FullSprite(s, 4, 4);
  const float inf = INFINITY, nan = NAN;
  // The mask is solid throughout, so these misses can come only from the non-finite coordinate,
  // whichever value the flag has.
  EXPECT_FALSE(s.MaskHit(s.GetMaskForFrame(0), true, nan, 1, 1, 1));
  EXPECT_FALSE(s.MaskHit(s.GetMaskForFrame(0), false, inf, 1, 1, 1));
  EXPECT_FALSE(s.PreciseCollisionPoint(0, {0, 0, 4, 4}, 0, 0, 0, 1, 0, 1, 1));  // xscale 0: no finite sample
  EXPECT_FALSE(s.PreciseCollisionRectangle(0, {nan, 0, 4, 4}, {0, 0, 4, 4}, 0, 0, 1, 1, 0));
  EXPECT_FALSE(s.PreciseCollisionLine(0, {0, 0, 4, 4}, 0, 0, 1, 1, 0, nan, 0, 4, 4));
  // The same call as the one with the NaN box edge, but with finite values. It shows that the miss
  // there is due to the NaN alone.
  EXPECT_TRUE(s.PreciseCollisionRectangle(0, {0, 0, 4, 4}, {0, 0, 4, 4}, 0, 0, 1, 1, 0));
}

}  // namespace
