// The kit's constraints: IK, transform and path constraints read from the JSON, applied in the
// skeleton's update order, keyed by their timelines. Expected poses are worked out outside the
// code (by hand, or by the small Python derivations described beside them).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KitFixture.h"
#include "skeleton/Timelines.h"

using namespace skel;
using kit_fixture::Load;

namespace {

struct YDown {
  explicit YDown(bool on) : was(IsYDown()) { SetYDown(on); }
  ~YDown() { SetYDown(was); }
  bool was;
};

void ExpectAt(const Bone& b, float x, float y, float tolerance, const char* what) {
  EXPECT_NEAR(b.worldX, x, tolerance) << what << ": " << b.data.name << " x";
  EXPECT_NEAR(b.worldY, y, tolerance) << what << ": " << b.data.name << " y";
}

// The tip of a bone: its length along its world x axis.
void Tip(const Bone& b, float& x, float& y) { b.LocalToWorld(b.data.length, 0, x, y); }

// Upper arm and forearm (10 long each) from the origin, reaching for a target at (12, 8).
// Expected by circle intersection (python: the elbow is where the circle of radius 10 round the
// shoulder meets the one of radius 10 round the target; of the two, bendPositive takes the one
// whose forearm turns positively from the upper arm): elbow (9.843076, -1.764614), upper arm at
// -10.163711 degrees, forearm turned 87.707557 from it; the mirrored bend takes the other elbow
// (2.156924, 9.764614) and -87.707557.
const char* kTwoBoneJson = R"({
 "bones": [
  {"name": "root"},
  {"name": "upper", "parent": "root", "length": 10},
  {"name": "lower", "parent": "upper", "length": 10, "x": 10, "rotation": 20},
  {"name": "hand", "parent": "lower", "x": 10},
  {"name": "goal", "parent": "root", "x": 12, "y": 8}
 ],
 "ik": [{"name": "arm", "bones": ["upper", "lower"], "target": "goal", "bendPositive": %s}]
})";

TEST(KitIk, TwoBonesBendTowardTheTargetOnTheirSide) {
  struct Case {
    const char* bendPositive;
    bool yDown;
    float elbowX, elbowY, upper, lower;
  } cases[] = {
      {"true", false, 9.843076f, -1.764614f, -10.163711f, 87.707557f},
      {"false", false, 2.156924f, 9.764614f, 77.543846f, -87.707557f},
      // Screen space mirrors the world; the bones' own turns stay what the file means.
      {"true", true, 9.843076f, 1.764614f, -10.163711f, 87.707557f},
  };
  for (const Case& k : cases) {
    char json[1024];
    snprintf(json, sizeof json, kTwoBoneJson, k.bendPositive);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown axis(k.yDown);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    const Bone& lower = *s.FindBone("lower");
    ExpectAt(lower, k.elbowX, k.elbowY, 1e-3f, k.bendPositive);
    EXPECT_NEAR(s.FindBone("upper")->arotation, k.upper, 1e-3) << k.bendPositive;
    EXPECT_NEAR(lower.arotation, k.lower, 1e-3) << k.bendPositive;
    // The hand rides the chain's end onto the target; the local pose is untouched.
    ExpectAt(*s.FindBone("hand"), 12, k.yDown ? -8 : 8, 1e-3f, k.bendPositive);
    EXPECT_FLOAT_EQ(lower.rotation, 20);
  }
}

// Softness 2 on a chain that reaches 20: a target within 2 x 2 of full reach is met short, the
// chain easing straight (hand-worked: 1 past the soft start of 18 the end lies at
// 18 + 1 - 1 / (4 x 2) = 18.875); a target out of reach leaves the chain straight at 20; stretch
// instead lengthens the parent to reach 25 (scale 1.25: the child rides the parent's scale).
TEST(KitIk, SoftnessEasesTheLastStretchAndStretchReaches) {
  struct Case {
    const char* flags;
    float targetX, handX, upperScale;
  } cases[] = {
      {R"("softness": 2)", 19, 18.875f, 1},
      {R"("softness": 2)", 25, 20, 1},
      {R"("softness": 2)", 10, 10, 1},
      {R"("stretch": true)", 25, 25, 1.25f},
  };
  for (const Case& k : cases) {
    char json[1024];
    snprintf(json, sizeof json,
             R"({"bones": [{"name": "root"}, {"name": "upper", "parent": "root", "length": 10},
                 {"name": "lower", "parent": "upper", "x": 10, "length": 10}, {"name": "hand", "parent": "lower", "x": 10},
                 {"name": "t", "parent": "root", "x": %g}],
                 "ik": [{"name": "arm", "bones": ["upper", "lower"], "target": "t", %s}]})",
             k.targetX, k.flags);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown up(false);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    const Bone& hand = *s.FindBone("hand");
    EXPECT_NEAR(std::hypot(hand.worldX, hand.worldY), k.handX, 1e-3) << k.flags << " " << k.targetX;
    EXPECT_NEAR(s.FindBone("upper")->ascaleX, k.upperScale, 1e-5) << k.flags << " " << k.targetX;
  }
}

// One bone aimed at a target; stretch and compress scale it to reach (hand-worked: the target
// straight up at distance 20 or 5 from a bone 10 long: 90 degrees, scale 2 or 0.5).
TEST(KitIk, OneBoneAimsAndStretchesOrCompresses) {
  struct Case {
    const char* flags;
    float targetY, rotation, scaleX, scaleY;
  } cases[] = {
      {"", 20, 90, 1, 1},
      {R"(,"stretch": true)", 20, 90, 2, 1},
      {R"(,"stretch": true, "uniform": true)", 20, 90, 2, 2},
      {R"(,"stretch": true)", 5, 90, 1, 1},  // within reach: stretching never shortens
      {R"(,"compress": true)", 5, 90, 0.5f, 1},
      {R"(,"mix": 0.5)", 20, 45, 1, 1},
  };
  for (const Case& k : cases) {
    char json[1024];
    snprintf(json, sizeof json,
             R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "length": 10},
                 {"name": "t", "parent": "root", "y": %g}],
                 "ik": [{"name": "aim", "bones": ["b"], "target": "t"%s}]})",
             k.targetY, k.flags);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown up(false);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    const Bone& b = *s.FindBone("b");
    EXPECT_NEAR(b.arotation, k.rotation, 1e-4) << k.flags;
    EXPECT_NEAR(b.ascaleX, k.scaleX, 1e-4) << k.flags;
    EXPECT_NEAR(b.ascaleY, k.scaleY, 1e-4) << k.flags;
  }
}

// Bone b (at 5, 0) follows target t (at 20, 10, turned 30 degrees, twice as wide) with offsets of
// 15 degrees and 2 along t's x axis: all its turn and scale, half its translation. Worked out in
// python from the target's matrix: the offset point is (23.464102, 12), halfway from b is
// (14.232051, 6); b's axes turned to 45 degrees, x scaled to 2: (1.414214 -0.707107; 1.414214
// 0.707107); b's child 10 along its x axis at (28.374186, 20.142136).
TEST(KitTransform, BonesMoveTowardTheTargetsWorldTransform) {
  auto l = Load(R"({
   "bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 5},
             {"name": "c", "parent": "b", "x": 10},
             {"name": "t", "parent": "root", "x": 20, "y": 10, "rotation": 30, "scaleX": 2}],
   "transform": [{"name": "follow", "bones": ["b"], "target": "t", "rotation": 15, "x": 2,
                  "translateMix": 0.5, "shearMix": 0}]
  })");
  ASSERT_TRUE(l.data) << l.error;
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  const Bone& b = *s.FindBone("b");
  ExpectAt(b, 14.232051f, 6, 1e-4f, "followed");
  EXPECT_NEAR(b.a, 1.414214f, 1e-5);
  EXPECT_NEAR(b.b, -0.707107f, 1e-5);
  EXPECT_NEAR(b.c, 1.414214f, 1e-5);
  EXPECT_NEAR(b.d, 0.707107f, 1e-5);
  ExpectAt(*s.FindBone("c"), 28.374186f, 20.142136f, 1e-4f, "child after the constraint");
  // The bone's state reports where the constraint left it.
  EXPECT_NEAR(b.arotation, 45, 1e-4);
  EXPECT_NEAR(b.ascaleX, 2, 1e-5);
  EXPECT_NEAR(b.ax, 14.232051f, 1e-4);
  EXPECT_FLOAT_EQ(b.rotation, 0);  // the local pose is untouched
}

// Local and relative forms, hand-worked on local values: b (rotation 10, x 5, scale 1) and
// t (rotation 30, x 20, scale 2).
TEST(KitTransform, LocalAndRelativeForms) {
  struct Case {
    const char* flags;
    float rotation, x, scaleX;
  } cases[] = {
      {R"("local": true)", 30, 20, 2},
      {R"("local": true, "relative": true)", 40, 25, 2},
      {R"("local": true, "rotateMix": 0.5, "translateMix": 0.5, "scaleMix": 0.5)", 20, 12.5f, 1.5f},
      // World and relative: b turns by t's world turn (30) and moves by t's position.
      {R"("relative": true)", 40, 25, 2},
  };
  for (const Case& k : cases) {
    char json[1024];
    snprintf(json, sizeof json,
             R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "x": 5, "rotation": 10},
                 {"name": "t", "parent": "root", "x": 20, "rotation": 30, "scaleX": 2}],
                 "transform": [{"name": "f", "bones": ["b"], "target": "t", %s}]})",
             k.flags);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown up(false);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    const Bone& b = *s.FindBone("b");
    EXPECT_NEAR(b.arotation, k.rotation, 1e-3) << k.flags;
    EXPECT_NEAR(b.ax, k.x, 1e-3) << k.flags;
    EXPECT_NEAR(b.ascaleX, k.scaleX, 1e-4) << k.flags;
  }
}

// A quarter circle of radius 20 (one Bezier curve, handles 11.045695 long) from (20, 0) to
// (0, 20). Three bones 5 long start at 3 along it and keep 10 beyond their length apart: at 3,
// 18 and 33. Worked out in python by sampling the curve at 200000 points: the path is 31.420334
// long; 3 along is (19.77814, 2.98905) heading 98.5227 degrees, 18 along (12.43435, 15.66583)
// heading 141.5228; 33 is past the end, on the straight line on from it: (-1.57967, 20) heading
// 180.
const char* kPathJson = R"({
 "bones": [{"name": "root"}, {"name": "b1", "parent": "root", "length": 5},
           {"name": "b2", "parent": "root", "length": 5}, {"name": "b3", "parent": "root", "length": 5}],
 "slots": [{"name": "track", "bone": "root", "attachment": "curve"}],
 "path": [{"name": "along", "bones": ["b1", "b2", "b3"], "target": "track", "positionMode": "fixed",
           "position": 3, "spacingMode": "length", "spacing": 10%s}],
 "skins": [{"name": "default", "attachments": {"track": {"curve": {"type": "path", "vertexCount": 6,
   "lengths": [31.42, 0],
   "vertices": [20, -11.045695, 20, 0, 20, 11.045695, 11.045695, 20, 0, 20, -11.045695, 20]}}}}]
})";

TEST(KitPath, BonesFollowTheCurveByArcLength) {
  auto l = Load(std::string(kPathJson).replace(std::string(kPathJson).find("%s"), 2, "").c_str());
  ASSERT_TRUE(l.data) << l.error;
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  struct Expect {
    const char* bone;
    float x, y, angle;
  } expect[] = {{"b1", 19.77814f, 2.98905f, 98.5227f},
                {"b2", 12.43435f, 15.66583f, 141.5228f},
                {"b3", -1.57967f, 20, 180}};
  // The runtime measures each curve in 16 straight pieces: a few hundredths off the true arc.
  for (const Expect& e : expect) {
    const Bone& b = *s.FindBone(e.bone);
    ExpectAt(b, e.x, e.y, 0.03f, "tangent");
    EXPECT_NEAR(std::remainder(b.WorldRotationX() - e.angle, 360.0f), 0, 0.2) << e.bone;
  }
}

// The same bones as a chain: each points at the next one's place, the last at where its tip
// belongs (33 along); chainScale also stretches each to reach it (15 apart for bones 5 long: 3).
TEST(KitPath, ChainsPointAtTheNextPlace) {
  for (const char* mode : {R"(, "rotateMode": "chain")", R"(, "rotateMode": "chainScale")"}) {
    std::string json = kPathJson;
    json.replace(json.find("%s"), 2, mode);
    auto l = Load(json.c_str());
    ASSERT_TRUE(l.data) << l.error;
    YDown up(false);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    const Bone& b1 = *s.FindBone("b1");
    const Bone& b2 = *s.FindBone("b2");
    const float want = std::atan2(b2.worldY - b1.worldY, b2.worldX - b1.worldX) * 180 / 3.14159265f;
    EXPECT_NEAR(b1.WorldRotationX(), want, 1e-3) << mode;
    const bool scales = std::string(mode).find("chainScale") != std::string::npos;
    const float apart = std::hypot(b2.worldX - b1.worldX, b2.worldY - b1.worldY);
    EXPECT_NEAR(b1.WorldScaleX(), scales ? apart / 5 : 1, 1e-3) << mode;
    if (scales) {
      float tx, ty;
      Tip(b1, tx, ty);
      EXPECT_NEAR(tx, b2.worldX, 1e-3);
      EXPECT_NEAR(ty, b2.worldY, 1e-3);
    }
  }
}

// Percent position and spacing on a closed square path (four straight sides of 20, handles a
// third along each side, corners at (0,0), (20,0), (20,20), (0,20)): 80 round; 0.3 of it is 24,
// and 0.5 more is 64 - both places on the sides, by hand. And a path whose lengths come from the
// file (constantSpeed false) places by them: half of the first curve's stored length is t 0.5 of it.
TEST(KitPath, ClosedPathsWrapAndStoredLengthsPlaceByCurve) {
  auto l = Load(R"({
   "bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "root"},
             {"name": "c", "parent": "root"}],
   "slots": [{"name": "square", "bone": "root", "attachment": "square"},
             {"name": "line", "bone": "root", "attachment": "line"}],
   "path": [{"name": "round", "bones": ["a", "b"], "target": "square", "position": 1.3,
             "spacingMode": "percent", "spacing": 0.5, "rotateMix": 0},
            {"name": "stored", "bones": ["c"], "target": "line", "position": 0.5, "rotateMix": 0}],
   "skins": [{"name": "default", "attachments": {
    "square": {"square": {"type": "path", "closed": true, "vertexCount": 12, "lengths": [20, 40, 60, 80],
      "vertices": [0, 6.6666667, 0, 0, 6.6666667, 0,  13.333333, 0, 20, 0, 20, 6.6666667,
                   20, 13.333333, 20, 20, 13.333333, 20,  6.6666667, 20, 0, 20, 0, 13.333333]}},
    "line": {"line": {"type": "path", "constantSpeed": false, "vertexCount": 6, "lengths": [50, 0],
      "vertices": [0, 0, 0, 0, 0, 0, 30, 0, 30, 0, 30, 0]}}
   }}]
  })");
  ASSERT_TRUE(l.data) << l.error;
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  ExpectAt(*s.FindBone("a"), 20, 4, 1e-3f, "24 round (1.3 wraps to 0.3)");
  ExpectAt(*s.FindBone("b"), 0, 16, 1e-3f, "64 round");
  // Handles on the anchors: the curve at t 0.5 is halfway, 15 (not 25 by the stored 50).
  ExpectAt(*s.FindBone("c"), 15, 0, 1e-3f, "stored lengths");
  EXPECT_FLOAT_EQ(s.FindBone("a")->WorldRotationX(), 0);  // no rotate mix: no turn
}

// An IK constraint whose mix is keyed 0 at 0 s, 1 at 1 s and 0.25 at 2 s (linear): at 0.5 s the
// bone turns halfway to its target straight up (45 degrees), at 1.5 s by 0.625 (56.25 degrees).
// A path's deform key (all vertices 5 up) moves the bone that follows it.
TEST(KitTimelines, KeyedMixesAndPathDeforms) {
  auto l = Load(R"({
   "bones": [{"name": "root"}, {"name": "b", "parent": "root", "length": 10},
             {"name": "t", "parent": "root", "y": 10}, {"name": "rider", "parent": "root"}],
   "slots": [{"name": "line", "bone": "root", "attachment": "line"}],
   "ik": [{"name": "aim", "bones": ["b"], "target": "t"}],
   "path": [{"name": "ride", "bones": ["rider"], "target": "line", "position": 0.5, "rotateMix": 0}],
   "skins": [{"name": "default", "attachments": {"line": {"line": {"type": "path", "vertexCount": 6,
    "vertices": [0, 0, 0, 0, 10, 0, 20, 0, 30, 0, 30, 0]}}}}],
   "animations": {"fade": {
    "ik": {"aim": [{"time": 0, "mix": 0}, {"time": 1}, {"time": 2, "mix": 0.25}]},
    "deform": {"default": {"line": {"line": [{"time": 0, "vertices": [0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 0, 5]}]}}}
   }}
  })");
  ASSERT_TRUE(l.data) << l.error;
  YDown up(false);
  Skeleton s(*l.data);
  AnimationStateData mixes(*l.data);
  AnimationState state(mixes);
  state.SetAnimation(0, "fade", false);
  struct Step {
    float delta, rotation;
  } steps[] = {{0.5f, 45}, {1.0f, 56.25f}};
  for (const Step& k : steps) {
    state.Update(k.delta);
    state.Apply(s);
    s.UpdateWorldTransform();
    EXPECT_NEAR(s.FindBone("b")->arotation, k.rotation, 1e-3) << k.delta;
  }
  ExpectAt(*s.FindBone("rider"), 15, 5, 1e-3f, "deformed path");
  // The setup pose puts the setup mix back.
  s.SetToSetupPose();
  s.UpdateWorldTransform();
  EXPECT_NEAR(s.FindBone("b")->arotation, 90, 1e-3);
}

// Bone b aimed at t (straight up) by an IK constraint, and turned like r (-30 degrees) by a
// transform constraint: the later one decides. Its child c, 10 along it, lands at (0, 10) or
// (8.660254, -5) (hand-worked).
TEST(KitOrder, TheLaterConstraintDecidesThePose) {
  struct Case {
    int ikOrder, transformOrder;
    float angle, childX, childY;
  } cases[] = {{0, 1, -30, 8.660254f, -5}, {1, 0, 90, 0, 10}};
  for (const Case& k : cases) {
    char json[1024];
    snprintf(json, sizeof json,
             R"({"bones": [{"name": "root"}, {"name": "b", "parent": "root", "length": 10},
                 {"name": "c", "parent": "b", "x": 10}, {"name": "t", "parent": "root", "y": 10},
                 {"name": "r", "parent": "root", "x": 5, "rotation": -30}],
                 "ik": [{"name": "aim", "order": %d, "bones": ["b"], "target": "t"}],
                 "transform": [{"name": "copy", "order": %d, "bones": ["b"], "target": "r",
                   "translateMix": 0, "scaleMix": 0, "shearMix": 0}]})",
             k.ikOrder, k.transformOrder);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown up(false);
    Skeleton s(*l.data);
    s.UpdateWorldTransform();
    EXPECT_NEAR(s.FindBone("b")->WorldRotationX(), k.angle, 1e-3) << k.ikOrder;
    ExpectAt(*s.FindBone("c"), k.childX, k.childY, 1e-3f, k.ikOrder ? "IK last" : "transform last");
  }
}

std::vector<std::string> Order(const Skeleton& s) {
  std::vector<std::string> out;
  for (const Skeleton::UpdateStep& step : s.updateCache) {
    switch (step.kind) {
      case Skeleton::UpdateStep::BoneStep: out.push_back(static_cast<Bone*>(step.what)->data.name); break;
      case Skeleton::UpdateStep::IkStep: out.push_back("ik:" + static_cast<IkConstraint*>(step.what)->data.name); break;
      case Skeleton::UpdateStep::TransformStep:
        out.push_back("transform:" + static_cast<TransformConstraint*>(step.what)->data.name);
        break;
      case Skeleton::UpdateStep::PathStep:
        out.push_back("path:" + static_cast<PathConstraint*>(step.what)->data.name);
        break;
    }
  }
  return out;
}

// A constraint comes after the bones it reads and moves; the children of what it moves come
// again after it. Skin-required bones and constraints take part only in skins that list them.
TEST(KitOrder, UpdateOrderAndSkinRequiredParts) {
  auto l = Load(R"({
   "bones": [{"name": "root"}, {"name": "a", "parent": "root"}, {"name": "b", "parent": "a"},
             {"name": "c", "parent": "b"}, {"name": "t", "parent": "root"},
             {"name": "extra", "parent": "root", "skin": true}, {"name": "tail", "parent": "extra"}],
   "slots": [{"name": "box", "bone": "tail", "attachment": "box"}],
   "ik": [{"name": "reach", "order": 2, "bones": ["b"], "target": "t"},
          {"name": "grab", "order": 0, "skin": true, "bones": ["tail"], "target": "t"}],
   "transform": [{"name": "follow", "order": 1, "bones": ["a"], "target": "c"}],
   "skins": [{"name": "default", "attachments": {"box": {"box": {"type": "boundingbox", "vertexCount": 3,
              "vertices": [0, 0, 1, 0, 0, 1]}}}},
             {"name": "full", "bones": ["extra"], "ik": ["grab"]}]
  })");
  ASSERT_TRUE(l.data) << l.error;
  Skeleton s(*l.data);
  using V = std::vector<std::string>;
  EXPECT_EQ(Order(s), (V{"root", "a", "b", "c", "transform:follow", "t", "b", "ik:reach", "c"}));
  EXPECT_FALSE(s.FindBone("tail")->active);
  EXPECT_FALSE(s.FindIkConstraint("grab")->active);
  SkeletonBounds bounds;
  s.UpdateWorldTransform();
  bounds.Update(s, true);
  EXPECT_TRUE(bounds.polygons.empty());  // its bone is not in the skin: no hit box
  s.SetSkin(s.data.FindSkin("full"));
  EXPECT_EQ(Order(s), (V{"root", "t", "extra", "tail", "ik:grab", "a", "b", "c", "transform:follow", "b",
                         "ik:reach", "c"}));
  s.UpdateWorldTransform();
  bounds.Update(s, true);
  EXPECT_EQ(bounds.polygons.size(), 1u);
}

TEST(KitAttachments, PathsAndPointsKeepTheirVertices) {
  auto l = Load(R"({
   "bones": [{"name": "root", "x": 10}, {"name": "b", "parent": "root"}],
   "slots": [{"name": "s", "bone": "root"}],
   "skins": [{"name": "default", "attachments": {"s": {
    "p": {"type": "path", "closed": true, "constantSpeed": false, "vertexCount": 3, "lengths": [4, 2, 9],
          "vertices": [0, 0, 1, 0, 1, 1]},
    "w": {"type": "path", "vertexCount": 3, "vertices": [1, 1, 2, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1]},
    "spot": {"type": "point", "x": 3, "y": 4, "rotation": 30}
   }}}]
  })");
  ASSERT_TRUE(l.data) << l.error;
  const Skin& skin = *l.data->defaultSkin;
  const auto* p = static_cast<const PathAttachment*>(skin.GetAttachment(0, "p"));
  ASSERT_TRUE(p && p->type == AttachmentType::Path);
  EXPECT_TRUE(p->closed);
  EXPECT_FALSE(p->constantSpeed);
  EXPECT_EQ(p->vertices, (std::vector<float>{0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(p->lengths, (std::vector<float>{4}));  // one per anchor
  const auto* w = static_cast<const PathAttachment*>(skin.GetAttachment(0, "w"));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->bones, (std::vector<int32_t>{1, 1, 1, 0, 1, 1}));  // weighted: each vertex on one bone
  EXPECT_TRUE(w->constantSpeed);
  const auto* spot = static_cast<const PointAttachment*>(skin.GetAttachment(0, "spot"));
  ASSERT_TRUE(spot && spot->type == AttachmentType::Point);
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  float x, y;
  spot->ComputeWorldPosition(*s.bones[0], x, y);
  EXPECT_FLOAT_EQ(x, 13);
  EXPECT_FLOAT_EQ(y, 4);
  EXPECT_NEAR(spot->ComputeWorldRotation(*s.bones[0]), 30, 1e-4);
}

TEST(KitJson, BadConstraintsFailWithTheirReason) {
  const std::string bones = R"("bones": [{"name": "a"}, {"name": "b", "parent": "a"}, {"name": "c"}],
                               "slots": [{"name": "s", "bone": "a"}])";
  struct Case {
    std::string json;
    const char* error;
  } cases[] = {
      {R"("ik": [{"name": "k", "bones": ["a", "b", "c"], "target": "c"}])", "needs one or two bones"},
      {R"("ik": [{"name": "k", "bones": [], "target": "c"}])", "needs one or two bones"},
      {R"("ik": [{"name": "k", "bones": ["a", "c"], "target": "b"}])", "its second bone is not a child of its first"},
      {R"("ik": [{"name": "k", "bones": ["a"], "target": "x"}])", "IK constraint target bone not found: x"},
      {R"("ik": [{"bones": ["a"], "target": "c"}])", "IK constraint has no name"},
      {R"("ik": [{"name": "k", "bones": ["a"], "target": "c", "bendPositive": 1}])", "\"bendPositive\" is not true or false"},
      {R"("ik": [{"name": "k", "bones": [1], "target": "c"}])", "\"bones\" holds a value that is not a name"},
      {R"("transform": [{"name": "k", "bones": ["q"], "target": "c"}])", "transform constraint bone not found: q"},
      {R"("path": [{"name": "k", "bones": ["a"], "target": "nope"}])", "path constraint target slot not found: nope"},
      {R"("path": [{"name": "k", "bones": ["a"], "target": "s", "rotateMode": "spin"}])", "unknown rotate mode \"spin\""},
      {R"("path": [{"name": "k", "bones": ["a"], "target": "s", "spacingMode": "far"}])", "unknown spacing mode"},
      {R"("skins": [{"name": "x", "bones": ["zz"]}])", "skin bone not found: zz"},
      {R"("skins": [{"name": "x", "ik": ["zz"]}])", "skin ik constraint not found: zz"},
      {R"("animations": {"m": {"ik": {"zz": []}}})", "animation IK constraint not found: zz"},
      {R"("animations": {"m": {"transform": {"zz": []}}})", "animation transform constraint not found: zz"},
      {R"("path": [{"name": "k", "bones": ["a"], "target": "s"}], "animations": {"m": {"paths": {"k": {"wobble": []}}}})",
       "unknown path constraint timeline \"wobble\""},
  };
  for (const Case& c : cases) {
    ResetErrors();
    const std::string json = "{" + bones + "," + c.json + "}";
    auto l = Load(json.c_str());
    EXPECT_FALSE(l.data) << json;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << l.error;
  }
}

// A file cannot make the skeleton's update order grow without bound: 400 constraints on the root
// of a chain of 400 bones, each reading the chain's end, would update the whole chain again
// before each.
TEST(KitJson, AnUpdateOrderPastTheBoundFailsToRead) {
  std::string json = R"({"bones": [{"name": "b0"})";
  for (int i = 1; i < 400; ++i)
    json += R"(,{"name": "b)" + std::to_string(i) + R"(", "parent": "b)" + std::to_string(i - 1) + "\"}";
  json += R"(], "transform": [)";
  for (int i = 0; i < 400; ++i)
    json += std::string(i ? "," : "") + R"({"name": "t)" + std::to_string(i) + R"(", "bones": ["b0"], "target": "b399"})";
  json += "]}";
  auto l = Load(json.c_str());
  EXPECT_FALSE(l.data);
  EXPECT_NE(l.error.find("update order too long"), std::string::npos) << l.error;
}

}  // namespace
