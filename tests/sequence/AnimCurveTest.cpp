// Animation curve channels: baking by type (linear, Catmull-Rom, Bezier), evaluation on the
// baked polyline, and re-baking only when a point changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "SequenceFixture.h"
#include "support/LogCapture.h"

namespace {

using AnimCurves = SequenceFixture;

struct P {
  float x, y;
};

// Fills the fields directly, without marking any point as touched, and leaves the baking to the
// first Evaluate or EnsureBaked. The caller deletes the channel.
AnimationCurveChannel* MakeChannel(int32_t type, std::initializer_list<P> points, int32_t iterations = 16) {
  auto* c = new AnimationCurveChannel();
  c->type = type;
  c->iterations = iterations;
  for (const P& p : points) {
    auto* cp = new CurvePoint();
    cp->posx = p.x;
    cp->value = p.y;
    c->points.push_back(cp);
  }
  return c;
}

// Copies the flat x, y, x, y array into pairs. bakedCount counts points, not floats, so point i
// sits at 2i and 2i + 1. The channel must have been baked first.
std::vector<P> Baked(const AnimationCurveChannel* c) {
  std::vector<P> out;
  for (int32_t i = 0; i < c->bakedCount; ++i) out.push_back({c->bakedPoints[2 * i], c->bakedPoints[2 * i + 1]});
  return out;
}

// x is held to 0..1 first, so -3 reads as 0 and 7 as 1. Inside that range the end segments are
// extended: from (0.2, 1) to (0.8, 4) the slope is 5, so x 0.1 gives 1 - 0.5 = 0.5 and x 0.9 gives
// 4 + 0.5 = 4.5.
TEST_F(AnimCurves, LinearChannelsBlendClampXAndExtendTheEndSegments) {
  struct Case {
    int32_t type;
    std::initializer_list<P> points;
    float x, expected;
  };
  const Case cases[] = {
      {0, {{0, 0}, {1, 10}}, 0.25f, 2.5f},   {0, {{0, 0}, {1, 10}}, -3, 0},     {0, {{0, 0}, {1, 10}}, 7, 10},
      {0, {{0.2f, 1}, {0.8f, 4}}, 0.1f, 0.5f}, {0, {{0.2f, 1}, {0.8f, 4}}, 0.9f, 4.5f},
      {5, {{0, 0}, {1, 10}}, 0.5f, 5},  // an unknown type bakes as linear
      {0, {{0, 0}, {1, 5}, {1, 9}}, 1, 5},  // the search lands on two points at one x: the first's y
      {0, {}, 0.5f, 0},                  // nothing baked gives 0
      {0, {{0.3f, 6}}, 0.9f, 6},         // one point gives its value everywhere
      {2, {{0, 0}, {1, 10}}, 0.5f, 10},  // Bezier with no iterations: only the last point
  };
  for (const Case& c : cases) {
    // The Bezier row gets 0 iterations, which leaves no samples and just the closing point.
    AnimationCurveChannel* ch = MakeChannel(c.type, c.points, c.type == 2 ? 0 : 16);
    EXPECT_FLOAT_EQ(ch->Evaluate(c.x), c.expected) << "type " << c.type << " at " << c.x;
    delete ch;
  }
}

TEST_F(AnimCurves, CatmullRomPassesThroughEveryPointWithXNeverDecreasing) {
  AnimationCurveChannel* ch = MakeChannel(1, {{0, 0}, {0.3f, 40}, {0.6f, -20}, {1, 5}}, 8);
  ch->EnsureBaked();
  const std::vector<P> b = Baked(ch);
  // Three segments of 8 samples and the end point make 25.
  ASSERT_EQ(b.size(), 3u * 8 + 1);
  for (size_t i = 1; i < b.size(); ++i) EXPECT_GE(b[i].x, b[i - 1].x) << i;
  const P points[] = {{0, 0}, {0.3f, 40}, {0.6f, -20}, {1, 5}};
  // Segment s starts at sample 8s, which must lie on its control point; sample 8s + 7 is the last
  // one before the next segment starts.
  for (size_t s = 0; s < 3; ++s) {
    EXPECT_NEAR(b[s * 8].x, points[s].x, 1e-5) << s;
    EXPECT_NEAR(b[s * 8].y, points[s].y, 1e-4) << s;
    EXPECT_LE(b[s * 8 + 7].x, points[s + 1].x) << "no sample passes the segment's end";
  }
  EXPECT_EQ(b.back().x, 1.0f);
  EXPECT_EQ(b.back().y, 5.0f);
  delete ch;
}

// Values between the points, from catmull_rom_expected.py (the curve rules worked in Python).
TEST_F(AnimCurves, CatmullRomValuesBetweenThePointsMatchTheReference) {
  AnimationCurveChannel* channels[] = {MakeChannel(1, {{0, 0}, {0.3f, 40}, {0.6f, -20}, {1, 5}}, 8),
                                       MakeChannel(1, {{0, 0.2f}, {0.5f, 0.9f}, {1, 0.4f}}, 5),
                                       MakeChannel(1, {{0, -3}, {0.25f, -3}, {0.75f, -1}, {1, -8}}, 16)};
  struct Case {
    int channel;
    float x, expected;
  } cases[] = {
      {0, 0.05f, 8.95125008f},
      {0, 0.1f, 17.4821815f},
      {0, 0.2f, 32.0993652f},
      {0, 0.25f, 37.3951111f},
      {0, 0.35f, 35.1969414f},
      {0, 0.45f, 6.38824701f},
      {0, 0.5f, -7.90042782f},
      {0, 0.7f, -17.1487122f},
      {0, 0.8f, -10.9111748f},
      {0, 0.95f, 0.790552378f},
      {1, 0.1f, 0.390825301f},
      {1, 0.3f, 0.715907872f},
      {1, 0.6f, 0.85941273f},
      {1, 0.75f, 0.722410619f},
      {1, 0.9f, 0.536395013f},
      {2, 0.1f, -3.06728625f},
      {2, 0.4f, -2.36952758f},
      {2, 0.6f, -1.28945279f},
      {2, 0.8f, -1.35947788f},
      {2, 0.9f, -3.41170025f},
  };
  // The tolerance grows with the value but does not fall below 2e-6: for 37.395 it is about
  // 7.5e-5, which leaves room for float rounding.
  for (const Case& c : cases)
    EXPECT_NEAR(channels[c.channel]->Evaluate(c.x), c.expected, 2e-6f * std::max(1.0f, std::fabs(c.expected)))
        << "channel " << c.channel << " at " << c.x;
  for (AnimationCurveChannel* ch : channels) delete ch;
}

// A channel whose segments and iterations ask for more points than a bake may hold bakes nothing
// and says so, whatever its 32-bit products would wrap to.
TEST_F(AnimCurves, IterationsPastTheBoundBakeNothingAndSaySo) {
  // Catmull-Rom needs segments * iterations + 1 points and Bezier twice the iterations per
  // segment. The last row is the tightest: 2 segments * 2 * 1048576 + 1 = 4194305, one past the
  // bound. In the first row 2 * 2^30 is already 2^31, too big for a signed 32-bit number.
  struct Case {
    int32_t type, iterations;
    size_t points;
    const char* kind;
  } cases[] = {
      {2, 1 << 30, 2, "bezier"},          {2, INT32_MAX, 2, "bezier"},          {1, 1 << 30, 2, "catmull-rom"},
      {1, INT32_MAX, 3, "catmull-rom"},  {1, 1 << 21, 4, "catmull-rom"},      {2, 1 << 20, 3, "bezier"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    AnimationCurveChannel* ch = MakeChannel(c.type, {}, c.iterations);
    for (size_t k = 0; k < c.points; ++k) {
      auto* cp = new CurvePoint();
      // Spreads the points evenly over 0..1. The rows have at least 2 points, so the divisor is
      // not zero.
      cp->posx = float(k) / float(c.points - 1);
      cp->value = float(k);
      ch->points.push_back(cp);
    }
    EXPECT_EQ(ch->Evaluate(0.5f), 0.0f) << c.kind << " " << c.iterations;
    EXPECT_EQ(ch->bakedCount, 0);
    EXPECT_EQ(log.Count(std::string("Cannot evaluate ") + c.kind + " animation curve, its iterations ask for more than 4194304 points\n"), 1u)
        << LogCapture::Text();
    delete ch;
  }
  // Just inside the bound the bake is whole.
  AnimationCurveChannel* ch = MakeChannel(2, {{0, 0}, {1, 1}}, (1 << 21) - 1);
  // 2 * 2097151 + 1 = 4194303 points, one below the bound.
  ch->EnsureBaked();
  EXPECT_EQ(ch->bakedCount, (1 << 22) - 1);
  delete ch;
}

TEST_F(AnimCurves, CatmullRomWithTwoPointsStaysOnTheLineEvenForNegativeValues) {
  for (P end : {P{1, 10}, P{1, -2}}) {
    AnimationCurveChannel* ch = MakeChannel(1, {{0, -6}, end}, 4);
    ch->EnsureBaked();
    const std::vector<P> b = Baked(ch);
    ASSERT_EQ(b.size(), 5u);
    // The expected line runs from -6 to the end value: with an end of 10, x 0.5 gives -6 + 16 *
    // 0.5 = 2.
    for (const P& p : b) EXPECT_NEAR(p.y, -6 + (end.y + 6) * p.x, 1e-4) << p.x;
    delete ch;
  }
}

TEST_F(AnimCurves, CatmullRomRepeatedPointsTakeAKnotStepOfOneTenth) {
  // Two points at the same place: distance 0 becomes 0.0001, a fourth root of 0.1, so the bake
  // stays finite and still ends on the last point.
  AnimationCurveChannel* ch = MakeChannel(1, {{0, 0}, {0, 0}, {1, 1}}, 4);
  ch->EnsureBaked();
  const std::vector<P> b = Baked(ch);
  // The zero-length segment still gets its 4 samples: 2 * 4 + 1 = 9.
  ASSERT_EQ(b.size(), 9u);
  for (const P& p : b) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
  EXPECT_EQ(b[0].x, 0.0f);
  EXPECT_EQ(b.back().x, 1.0f);
  delete ch;
}

TEST_F(AnimCurves, BezierSamplesTwiceTheIterationsAndFollowsTheHandles) {
  AnimationCurveChannel* ch = MakeChannel(2, {{0, 0}, {1, 0}}, 2);
  // Handles are offsets from their own point. With x offsets of 0 the control points have x 0, 0,
  // 1, 1, so the middle sample has x 3 * 0.125 + 0.125 = 0.5; absolute handles would give another
  // x.
  ch->points[0]->outHandle[1] = 1;  // pulls the curve up
  ch->points[1]->inHandle[1] = 1;
  ch->EnsureBaked();
  const std::vector<P> b = Baked(ch);
  ASSERT_EQ(b.size(), 5u);
  EXPECT_FLOAT_EQ(b[2].x, 0.5f);
  EXPECT_FLOAT_EQ(b[2].y, 0.75f);  // 3 * 0.125 + 3 * 0.125
  EXPECT_EQ(b[4].x, 1.0f);
  delete ch;
}

TEST_F(AnimCurves, TooFewPointsWriteTheConsoleLineAtEveryUse) {
  LogCapture log;
  AnimationCurveChannel* cr = MakeChannel(1, {{0, 3}});
  AnimationCurveChannel* bz = MakeChannel(2, {});
  EXPECT_EQ(cr->Evaluate(0.5f), 0.0f);
  EXPECT_EQ(cr->Evaluate(0.5f), 0.0f);
  EXPECT_EQ(bz->Evaluate(0.5f), 0.0f);
  // The failure is not remembered as a finished bake, so the second Evaluate tries again and
  // writes a second line.
  EXPECT_EQ(log.Count("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"), 2u);
  EXPECT_EQ(log.Count("Cannot evaluate bezier animation curve, a minimum of 2 points is required"), 1u);
  EXPECT_EQ(cr->bakedCount, 0);
  delete cr;
  delete bz;
}

TEST_F(AnimCurves, OnlyATouchedPointMakesTheChannelBakeAgain) {
  AnimationCurveChannel* ch = MakeChannel(0, {{0, 0}, {1, 10}});
  auto* curve = new AnimationCurve();
  // The curve takes the channel over, so deleting the curve at the end is enough.
  curve->channels.push_back(ch);
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 5);
  const float* pairs = ch->bakedPoints;
  // Without a change the bake is kept: poke the polyline to see that it is not rebuilt.
  ch->bakedPoints[3] = 20;
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 10);
  const int32_t curveStamp = curve->changeStamp;
  ch->points[1]->value = 30;
  // Writing the field alone goes unnoticed; Touch is what marks the change. The result 15 is half
  // of 30, so the poked 20 has been overwritten too.
  ch->points[1]->Touch();
  EXPECT_FLOAT_EQ(ch->Evaluate(0.5f), 15);
  EXPECT_EQ(ch->bakedPoints, pairs) << "a re-bake overwrites the pairs in place";
  EXPECT_TRUE(curve->IsNewerThan(curveStamp)) << "the curve sees its channel's change";
  delete curve;
}

TEST_F(AnimCurves, TheBakedArrayGrowsByDoubling) {
  AnimationCurveChannel* ch = MakeChannel(0, {{0, 0}, {0.2f, 1}, {0.4f, 2}, {0.6f, 3}, {0.8f, 4}});
  ch->EnsureBaked();
  EXPECT_EQ(ch->bakedCount, 5);
  // Capacity moves in powers of two, so 5 points take room for 8.
  EXPECT_EQ(ch->bakedCapacity, 8);
  delete ch;
}

}  // namespace
