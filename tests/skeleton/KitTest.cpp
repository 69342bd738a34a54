// The skeletal-animation kit on its own: atlas text, JSON skeleton, poses, animation state,
// bounds and clipping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "KitFixture.h"

using namespace skel;
using kit_fixture::Load;

namespace {

struct YDown {
  explicit YDown(bool on) : was(IsYDown()) { SetYDown(on); }
  ~YDown() { SetYDown(was); }
  bool was;
};

TEST(KitAtlas, ReadsPagesRegionsAndTextureCoordinates) {
  auto l = Load();
  ASSERT_TRUE(l.atlas);
  ASSERT_EQ(l.atlas->pages.size(), 2u);
  EXPECT_EQ(l.atlas->pages[0]->name, "body.png");
  EXPECT_EQ(l.atlas->pages[0]->width, 128);
  EXPECT_FALSE(l.atlas->pages[0]->premultiplied);
  EXPECT_TRUE(l.atlas->pages[1]->premultiplied);
  AtlasRegion* body = l.atlas->FindRegion("body");
  AtlasRegion* arm = l.atlas->FindRegion("arm");
  ASSERT_TRUE(body && arm);
  EXPECT_EQ(body->page, l.atlas->pages[0].get());
  EXPECT_FLOAT_EQ(body->u2, 0.5f);
  EXPECT_FLOAT_EQ(body->v2, 0.5f);
  // A rotated region covers height x width on its page.
  EXPECT_EQ(arm->page, l.atlas->pages[1].get());
  EXPECT_EQ(arm->rotate, 90);
  EXPECT_FLOAT_EQ(arm->u, 0.25f);
  EXPECT_FLOAT_EQ(arm->u2, 0.5f);
  EXPECT_FLOAT_EQ(arm->v2, 0.5f);
  EXPECT_EQ(arm->originalWidth, 20);
  EXPECT_FLOAT_EQ(arm->offsetX, 2);
}

std::vector<std::string> g_Created;
int g_Disposed = 0;

TEST(KitAtlas, PageCallbacksSeeTheFolderAndEveryPage) {
  const AtlasCallbacks saved = g_AtlasCallbacks;
  g_Created.clear();
  g_Disposed = 0;
  g_AtlasCallbacks.createPage = [](AtlasPage* page, const char* path) {
    g_Created.push_back(path);
    page->width = 256;  // a decoded image may change the page size
  };
  g_AtlasCallbacks.disposePage = [](AtlasPage*) { ++g_Disposed; };
  {
    std::unique_ptr<Atlas> atlas(Atlas::Create(kit_fixture::kAtlas, strlen(kit_fixture::kAtlas), "pics/", nullptr));
    ASSERT_TRUE(atlas);
    EXPECT_EQ(g_Created, (std::vector<std::string>{"pics/body.png", "pics/arm.png"}));
    EXPECT_FLOAT_EQ(atlas->FindRegion("body")->u2, 0.25f);  // coordinates follow the new size
  }
  EXPECT_EQ(g_Disposed, 2);
  g_AtlasCallbacks = saved;
}

TEST(KitAtlas, BadTextCountsAnError) {
  ResetErrors();
  const char* bad[] = {"size: 1,1\n", "p.png\nsize: x,1\n", "p.png\nsize: 4,4\nr\n  xy: 1\n",
                       "p.png\nsize: 4,4\nr\n  rotate: 45\n"};
  for (const char* text : bad) {
    std::unique_ptr<Atlas> atlas(Atlas::Create(text, strlen(text), "", nullptr));
    EXPECT_FALSE(atlas) << text;
  }
  EXPECT_EQ(ErrorCount(), 4);
  EXPECT_NE(std::string(LastError()).find("line 4"), std::string::npos) << LastError();
}

TEST(KitJson, ReadsBonesSlotsSkinsEventsAndAnimations) {
  auto l = Load();
  ASSERT_TRUE(l.data) << l.error;
  const SkeletonData& d = *l.data;
  ASSERT_EQ(d.bones.size(), 2u);
  EXPECT_EQ(d.bones[1]->parent, d.bones[0].get());
  EXPECT_FLOAT_EQ(d.bones[1]->rotation, 90);
  EXPECT_FLOAT_EQ(d.bones[1]->length, 20);
  ASSERT_EQ(d.slots.size(), 4u);
  const SlotData& arm = *d.slots[1];
  EXPECT_EQ(arm.boneData, d.bones[1].get());
  EXPECT_FLOAT_EQ(arm.color.r, 1);
  EXPECT_NEAR(arm.color.a, 128 / 255.0f, 1e-6);
  EXPECT_TRUE(arm.hasDark);
  EXPECT_NEAR(arm.darkColor.b, 0x30 / 255.0f, 1e-6);
  EXPECT_EQ(arm.blendMode, BlendMode::Additive);
  EXPECT_EQ(d.slots[3]->attachmentName, "");
  ASSERT_TRUE(d.defaultSkin);
  EXPECT_EQ(d.skins.size(), 2u);
  auto* region = static_cast<RegionAttachment*>(d.defaultSkin->GetAttachment(1, "arm"));
  ASSERT_TRUE(region);
  // Region 16 x 8 of an original 20 x 10 with offsets (2, 1), attachment 20 x 10.
  const float expected[8] = {-8, -4, -8, 4, 8, 4, 8, -4};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(region->offset[i], expected[i]) << i;
  auto* clip = static_cast<ClippingAttachment*>(d.defaultSkin->GetAttachment(3, "clip"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->type, AttachmentType::Clipping);
  EXPECT_EQ(clip->endSlot, 1);
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0]->stringValue, "thud");
  const Animation* walk = d.FindAnimation("walk");
  ASSERT_TRUE(walk);
  EXPECT_FLOAT_EQ(walk->duration, 1);
  EXPECT_FLOAT_EQ(d.FindAnimation("idle")->duration, 2);
}

TEST(KitJson, BadSkeletonsFailWithTheirReason) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {"{", "Invalid skeleton JSON"},
      {"{} x", "text after the document"},
      {"[]", "not a JSON object"},
      {R"({"bones":[{"name":"a","parent":"nope"}]})", "parent bone not found: nope"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"b"}]})", "slot bone not found: b"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"x":{}}}}]})",
       "Region not found: x"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"m":{"type":"mesh","path":"body","uvs":[0,0,1,0,1,1],
          "vertices":[0,0,1,0,1,1],"triangles":[0,1,3]}}}}]})",
       "triangle index past its vertices"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":2,
          "vertices":[1,5,0,0,1]}}}}]})",
       "bad bone index"},
      {R"({"animations":{"a":{"events":[{"time":0,"name":"none"}]}}})", "event not found: none"},
      {R"({"animations":{"a":{"bones":{"x":{}}}}})", "animation bone not found: x"},
      {R"({"bones":[{"name":"a","x":"1"}]})", "\"x\" is not a number"},
      {R"({"skins":{"name":"default"}})", "\"skins\" is not an array"},
      {R"({"animations":{"a":{"deform":{"nope":{}}}}})", "deform skin not found: nope"},
      {R"({"skins":[{"name":"default"}],"animations":{"a":{"deform":{"default":{"s":{}}}}}})",
       "deform slot not found: s"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],"skins":[{"name":"default"}],
          "animations":{"a":{"deform":{"default":{"s":{"m":[]}}}}}})",
       "deform attachment not found: m"},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"r":{"path":"body"}}}}],
          "animations":{"a":{"deform":{"default":{"s":{"r":[{"time":0}]}}}}}})",
       "deform attachment has no vertices: r"},
      // Three vertices are six floats: two values from offset 5 run one past them.
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":3,
          "vertices":[0,0,1,0,0,1]}}}}],
          "animations":{"a":{"deform":{"default":{"s":{"b":[{"time":0,"offset":5,"vertices":[1,1]}]}}}}}})",
       "deform vertices run past attachment \"b\""},
      {R"({"bones":[{"name":"a"}],"slots":[{"name":"s","bone":"a"}],
          "skins":[{"name":"default","attachments":{"s":{"b":{"type":"boundingbox","vertexCount":3,
          "vertices":[0,0,1,0,0,1]}}}}],
          "animations":{"a":{"deform":{"default":{"s":{"b":[{"time":0,"offset":-1,"vertices":[1]}]}}}}}})",
       "deform vertices run past attachment \"b\""},
  };
  for (const Case& c : cases) {
    ResetErrors();
    auto l = Load(c.json);
    EXPECT_FALSE(l.data) << c.json;
    EXPECT_NE(l.error.find(c.error), std::string::npos) << l.error;
    EXPECT_EQ(ErrorCount(), 1);
    EXPECT_EQ(l.error, LastError());
  }
}

TEST(KitSkeleton, WorldTransformsFollowTheParentAndTheYAxis) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  Skeleton s(*l.data);
  {
    YDown up(false);
    s.UpdateWorldTransform();
    Bone* arm = s.FindBone("arm");
    float wx, wy;
    arm->LocalToWorld(20, 0, wx, wy);  // the arm's tip points up the y axis
    EXPECT_NEAR(wx, 10, 1e-4);
    EXPECT_NEAR(wy, 20, 1e-4);
    EXPECT_NEAR(arm->WorldRotationX(), 90, 1e-4);
  }
  YDown down(true);
  s.x = 100, s.scaleX = 2;
  s.UpdateWorldTransform();
  Bone* arm = s.FindBone("arm");
  float wx, wy, lx, ly;
  arm->LocalToWorld(20, 0, wx, wy);
  EXPECT_NEAR(wx, 120, 1e-4);
  EXPECT_NEAR(wy, -20, 1e-4);  // up is negative y on screen
  arm->WorldToLocal(wx, wy, lx, ly);
  EXPECT_NEAR(lx, 20, 1e-4);
  EXPECT_NEAR(ly, 0, 1e-4);
}

// A parent bone p and its child c (10 along p's x axis) under each transform mode. The expected
// world matrices (a b; c d) are worked out by hand from the modes' rules.
TEST(KitSkeleton, TransformModesDropWhatTheParentsWouldGive) {
  constexpr float kCos30 = 0.8660254f;
  struct Case {
    const char* what;
    bool yDown;
    float skeletonScaleX;
    float parentRotation, parentScaleX, parentScaleY;
    const char* mode;
    float childRotation;
    float a, b, c, d;
  } cases[] = {
      // p turned 90 degrees and doubled: (0 -2; 2 0).
      {"normal inherits both", false, 1, 90, 2, 2, "normal", 0, 0, -2, 2, 0},
      {"only translation", false, 1, 90, 2, 2, "onlyTranslation", 0, 1, 0, 0, 1},
      {"the scale without the turn", false, 1, 90, 2, 2, "noRotationOrReflection", 0, 2, 0, 0, 2},
      {"the turn without the scale", false, 1, 90, 2, 2, "noScale", 0, 0, -1, 1, 0},
      {"the turn without the scale, no reflection either", false, 1, 90, 2, 2, "noScaleOrReflection", 0, 0, -1, 1,
       0},
      // p mirrored in x: (-1 0; 0 1); c turned 30 degrees.
      {"a mirrored parent mirrors the child", false, 1, 0, -1, 1, "normal", 30, -kCos30, 0.5f, 0.5f, kCos30},
      {"a mirrored parent: plain 30 degrees", false, 1, 0, -1, 1, "noRotationOrReflection", 30, kCos30, -0.5f, 0.5f,
       kCos30},
      {"noScale keeps the mirror", false, 1, 0, -1, 1, "noScale", 30, -kCos30, 0.5f, 0.5f, kCos30},
      // The x axis points where the mirrored one does (150 degrees), as a turn, not a mirror.
      {"noScaleOrReflection turns instead", false, 1, 0, -1, 1, "noScaleOrReflection", 30, -kCos30, -0.5f, 0.5f,
       -kCos30},
      // Screen space: the root turned 90 degrees is (0 -1; -1 0); a child that does not turn
      // shows the root's unturned y-down matrix.
      {"y down: no turn", true, 1, 90, 1, 1, "noRotationOrReflection", 0, 1, 0, 0, -1},
      // The skeleton's own scale (2 in x) always applies; p's scale of 3 in x does not for noScale.
      {"y down, skeleton scale: normal", true, 2, 0, 3, 1, "normal", 0, 6, 0, 0, -1},
      {"y down, skeleton scale: noScale", true, 2, 0, 3, 1, "noScale", 0, 2, 0, 0, -1},
  };
  for (const Case& k : cases) {
    char json[512];
    snprintf(json, sizeof json,
             R"({"bones":[{"name":"p","rotation":%g,"scaleX":%g,"scaleY":%g},
                 {"name":"c","parent":"p","x":10,"rotation":%g,"transform":"%s"}]})",
             k.parentRotation, k.parentScaleX, k.parentScaleY, k.childRotation, k.mode);
    auto l = Load(json);
    ASSERT_TRUE(l.data) << l.error;
    YDown axis(k.yDown);
    Skeleton s(*l.data);
    s.scaleX = k.skeletonScaleX;
    s.UpdateWorldTransform();
    const Bone& p = *s.FindBone("p");
    const Bone& c = *s.FindBone("c");
    EXPECT_NEAR(c.a, k.a, 1e-5) << k.what;
    EXPECT_NEAR(c.b, k.b, 1e-5) << k.what;
    EXPECT_NEAR(c.c, k.c, 1e-5) << k.what;
    EXPECT_NEAR(c.d, k.d, 1e-5) << k.what;
    // Every mode places the child along the parent's whole transform.
    EXPECT_NEAR(c.worldX, p.a * 10, 1e-4) << k.what;
    EXPECT_NEAR(c.worldY, p.c * 10, 1e-4) << k.what;
  }
}

// A mesh on the root bone at (100, 50) (y up): three vertices, the second keyed from its setup
// place (10, 0) to (14, 6) between 0.5 s and 1.5 s; and a weighted box whose second vertex
// follows the root (10, 0) and bone b at x 20 (-10, 0) half each, its offsets keyed over 0..2 s.
const char* kDeformJson = R"({
 "bones": [{"name": "root", "x": 100, "y": 50}, {"name": "b", "parent": "root", "x": 20}],
 "slots": [{"name": "m", "bone": "root", "attachment": "m"}, {"name": "w", "bone": "root", "attachment": "w"}],
 "skins": [{"name": "default", "attachments": {
  "m": {"m": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
              "vertices": [0, 0, 10, 0, 0, 10], "hull": 3},
        "twin": {"type": "mesh", "path": "body", "uvs": [0, 0, 1, 0, 0, 1], "triangles": [0, 1, 2],
                 "vertices": [0, 0, 10, 0, 0, 10], "hull": 3}},
  "w": {"w": {"type": "boundingbox", "vertexCount": 2,
              "vertices": [1, 0, 0, 0, 1, 2, 0, 10, 0, 0.5, 1, -10, 0, 0.5]}}
 }}],
 "animations": {"wave": {"deform": {"default": {
  "m": {"m": [{"time": 0.5}, {"time": 1.5, "offset": 2, "vertices": [4, 6]}]},
  "w": {"w": [{"time": 0}, {"time": 2, "vertices": [0, 0, 2, 4, 6, 0]}]}
 }}}}
})";

std::vector<float> World(const Slot& slot) {
  const auto* a = static_cast<const VertexAttachment*>(slot.attachment);
  std::vector<float> out(size_t(a->worldVerticesLength));
  a->ComputeWorldVertices(slot, out.data());
  return out;
}

void ExpectPoints(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << what << " at " << i;
}

TEST(KitAnimation, DeformKeysReshapeTheirAttachment) {
  auto l = Load(kDeformJson);
  ASSERT_TRUE(l.data) << l.error;
  const Animation& wave = *l.data->FindAnimation("wave");
  EXPECT_FLOAT_EQ(wave.duration, 2);
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  Slot& m = *s.FindSlot("m");
  Slot& w = *s.FindSlot("w");
  const std::vector<float> setupMesh = {100, 50, 110, 50, 100, 60};
  ExpectPoints(World(m), setupMesh, "setup mesh");
  ExpectPoints(World(w), {100, 50, 110, 50}, "setup weighted");

  // Halfway through both: the mesh's second vertex at (12, 3); the weighted one's offsets are
  // (1, 2) from the root and (3, 0) from b: 0.5 (11, 2) + 0.5 (20 - 7, 0) = (12, 1).
  wave.Apply(s, -1, 1.0f, false, nullptr, 1);
  ExpectPoints(World(m), {100, 50, 112, 53, 100, 60}, "mesh at 1.0");
  ExpectPoints(World(w), {100, 50, 112, 51}, "weighted at 1.0");
  // After the last keys: (14, 6), and 0.5 (12, 4) + 0.5 (20 - 4, 0) = (14, 2).
  wave.Apply(s, -1, 2, false, nullptr, 1);
  ExpectPoints(World(m), {100, 50, 114, 56, 100, 60}, "mesh at the end");
  ExpectPoints(World(w), {100, 50, 114, 52}, "weighted at the end");

  // Before the mesh's first key it has its setup shape again.
  wave.Apply(s, -1, 0.25f, false, nullptr, 1);
  ExpectPoints(World(m), setupMesh, "mesh before its first key");

  // Another attachment with the same vertex count does not take the mesh's deform.
  wave.Apply(s, -1, 2, false, nullptr, 1);
  m.attachment = s.GetAttachment(m.data.index, "twin");
  ExpectPoints(World(m), setupMesh, "the twin mesh");
  // and its keys do not touch it.
  wave.Apply(s, -1, 1.0f, false, nullptr, 1);
  ExpectPoints(World(m), setupMesh, "the twin mesh after an apply");

  // Blended at half over a fresh setup shape: halfway to the end keys.
  Skeleton fresh(*l.data);
  fresh.UpdateWorldTransform();
  wave.Apply(fresh, -1, 2, false, nullptr, 0.5f);
  ExpectPoints(World(*fresh.FindSlot("m")), {100, 50, 112, 53, 100, 60}, "mesh blended");
  ExpectPoints(World(*fresh.FindSlot("w")), {100, 50, 112, 51}, "weighted blended");
  // The setup pose drops every deform.
  fresh.SetSlotsToSetupPose();
  ExpectPoints(World(*fresh.FindSlot("m")), setupMesh, "mesh after the setup pose");
}

TEST(KitSkeleton, SkinsAndAttachments) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  Skeleton s(*l.data);
  Slot* body = s.FindSlot("body");
  EXPECT_EQ(body->attachment, l.data->defaultSkin->GetAttachment(0, "body"));
  EXPECT_EQ(s.FindSlot("clip")->attachment, nullptr);
  ASSERT_TRUE(s.SetSkin("red"));
  EXPECT_EQ(body->attachment, l.data->FindSkin("red")->GetAttachment(0, "body"));
  EXPECT_FLOAT_EQ(static_cast<RegionAttachment*>(body->attachment)->width, 32);
  EXPECT_FALSE(s.SetSkin("blue"));
  // The default skin answers what the current skin lacks.
  EXPECT_TRUE(s.SetAttachment("clip", "clip"));
  EXPECT_FALSE(s.SetAttachment("clip", "nothing"));
  EXPECT_TRUE(s.SetAttachment("clip", ""));
  EXPECT_EQ(s.FindSlot("clip")->attachment, nullptr);
  Skin combined("both");
  combined.AddSkin(*l.data->defaultSkin);
  combined.AddSkin(*l.data->FindSkin("red"));
  EXPECT_EQ(combined.GetAttachment(0, "body"), l.data->FindSkin("red")->GetAttachment(0, "body"));
  EXPECT_EQ(combined.GetAttachment(2, "hit"), l.data->defaultSkin->GetAttachment(2, "hit"));
}

struct Fired {
  int type;
  int track;
  std::string name, text;
  int i;
  float f;
};
std::vector<Fired> g_Fired;

TEST(KitAnimation, TimelinesEventsAndLooping) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  Skeleton s(*l.data);
  AnimationStateData mixes(*l.data);
  AnimationState state(mixes);
  g_Fired.clear();
  state.listener = [](AnimationState*, int type, TrackEntry* e, const Event* ev) {
    g_Fired.push_back({type, e->trackIndex, ev->data->name, ev->stringValue, ev->intValue, ev->floatValue});
  };
  ASSERT_TRUE(state.SetAnimation(0, "walk", true));
  state.Update(0.3f);
  state.Apply(s);
  ASSERT_EQ(g_Fired.size(), 1u);
  EXPECT_EQ(g_Fired[0].type, EVENT_EVENT);
  EXPECT_EQ(g_Fired[0].text, "thud");
  EXPECT_EQ(g_Fired[0].i, 3);
  EXPECT_FLOAT_EQ(g_Fired[0].f, 1.5f);
  EXPECT_NEAR(s.FindBone("arm")->rotation, 90 + 27, 1e-3);  // 0.3 of 90 degrees over the setup
  EXPECT_NE(s.FindSlot("arm")->attachment, nullptr);
  state.Update(0.6f);
  state.Apply(s);
  ASSERT_EQ(g_Fired.size(), 2u);
  EXPECT_EQ(g_Fired[1].i, 7);
  EXPECT_EQ(g_Fired[1].text, "own");
  EXPECT_EQ(s.FindSlot("arm")->attachment, nullptr);  // cleared by the key at 0.5
  state.Update(0.2f);  // 1.1: wraps past the end, no key passed
  state.Apply(s);
  EXPECT_EQ(g_Fired.size(), 2u);
  EXPECT_NEAR(s.FindBone("arm")->rotation, 99, 1e-3);
  state.Update(0.2f);  // 1.3: the first key of the second loop
  state.Apply(s);
  EXPECT_EQ(g_Fired.size(), 3u);
  // Nothing fires again without time passing.
  state.Apply(s);
  EXPECT_EQ(g_Fired.size(), 3u);
}

TEST(KitAnimation, MixTableEmptyAnimationAndClear) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  Skeleton s(*l.data);
  AnimationStateData mixes(*l.data);
  EXPECT_TRUE(mixes.SetMix("walk", "idle", 0.5f));
  EXPECT_FALSE(mixes.SetMix("walk", "run", 0.5f));
  AnimationState state(mixes);
  state.SetAnimation(0, "walk", true);
  TrackEntry* idle = state.SetAnimation(0, "idle", true);
  ASSERT_TRUE(idle);
  EXPECT_FLOAT_EQ(idle->mixDuration, 0.5f);
  ASSERT_TRUE(idle->mixingFrom);
  EXPECT_EQ(idle->mixingFrom->animation->name, "walk");
  state.Update(0.6f);
  EXPECT_EQ(idle->mixingFrom, nullptr);  // the mix ran out
  TrackEntry* walk = state.SetAnimation(0, "walk", false);  // no mix from idle
  EXPECT_FLOAT_EQ(walk->mixDuration, 0);
  EXPECT_EQ(walk->mixingFrom, nullptr);
  TrackEntry* empty = state.SetEmptyAnimation(0, 0.25f);
  EXPECT_EQ(empty->animation, AnimationState::EmptyAnimation());
  EXPECT_TRUE(empty->mixingFrom);
  state.SetAnimation(2, "idle", true);
  EXPECT_EQ(state.tracks.size(), 3u);
  EXPECT_EQ(state.GetCurrent(1), nullptr);
  state.ClearTrack(2);
  EXPECT_EQ(state.GetCurrent(2), nullptr);
  state.ClearTrack(7);  // out of range: nothing
  // Stepped curve: the translate holds its first key until the second.
  state.ClearTracks();
  state.SetAnimation(0, "idle", false);
  state.Update(1.9f);
  state.Apply(s);
  EXPECT_FLOAT_EQ(s.FindBone("root")->x, 0);
  state.Update(0.2f);
  state.Apply(s);
  EXPECT_FLOAT_EQ(s.FindBone("root")->x, 10);
}

TEST(KitBounds, PolygonsBoxPointsAndSegments) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  YDown down(true);
  Skeleton s(*l.data);
  s.x = 5;
  s.UpdateWorldTransform();
  SkeletonBounds b;
  b.Update(s, true);
  ASSERT_EQ(b.polygons.size(), 1u);
  EXPECT_EQ(b.boundingBoxes[0]->name, "hit");
  EXPECT_FLOAT_EQ(b.minX, -5);
  EXPECT_FLOAT_EQ(b.maxX, 15);
  EXPECT_FLOAT_EQ(b.minY, -10);
  EXPECT_TRUE(b.ContainsPoint(5, 9));
  EXPECT_FALSE(b.ContainsPoint(16, 0));
  EXPECT_TRUE(b.IntersectsSegment(-20, 0, 30, 0));
  EXPECT_FALSE(b.IntersectsSegment(0, 0, 1, 1));  // wholly inside: crosses no edge
  EXPECT_TRUE(b.BoxIntersectsSegment(0, 0, 1, 1));
  s.FindSlot("hit")->attachment = nullptr;
  b.Update(s, true);
  EXPECT_TRUE(b.polygons.empty());
}

float Area(const std::vector<float>& v, const std::vector<uint16_t>& t) {
  float area = 0;
  for (size_t i = 0; i + 2 < t.size(); i += 3) {
    const float* a = &v[t[i] * 2];
    const float* b = &v[t[i + 1] * 2];
    const float* c = &v[t[i + 2] * 2];
    area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
  }
  return area;
}

TEST(KitClipping, TrianglesKeepOnlyWhatTheClipCovers) {
  auto l = Load();
  ASSERT_TRUE(l.data);
  YDown up(false);
  Skeleton s(*l.data);
  s.UpdateWorldTransform();
  SkeletonClipping clipper;
  Slot* clipSlot = s.FindSlot("clip");
  clipper.ClipStart(*clipSlot, *static_cast<ClippingAttachment*>(l.data->defaultSkin->GetAttachment(3, "clip")));
  ASSERT_TRUE(clipper.IsClipping());
  const float quad[8] = {-100, -100, 100, -100, 100, 100, -100, 100};
  const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const uint16_t tris[6] = {0, 1, 2, 2, 3, 0};
  clipper.ClipTriangles(quad, tris, 6, uvs);
  EXPECT_NEAR(Area(clipper.clippedVertices, clipper.clippedTriangles), 50, 1e-3);
  // UVs follow the positions: (10, 0) sits at u = 0.55.
  for (size_t i = 0; i < clipper.clippedVertices.size(); i += 2)
    EXPECT_NEAR(clipper.clippedUVs[i], (clipper.clippedVertices[i] + 100) / 200, 1e-4);
  clipper.ClipEnd(*s.FindSlot("body"));  // not the end slot
  EXPECT_TRUE(clipper.IsClipping());
  clipper.ClipEnd(*s.FindSlot("arm"));
  EXPECT_FALSE(clipper.IsClipping());
}

TEST(KitClipping, ConcaveOutlineClipsByItsPieces) {
  // An L shape of area 3 over a 3 x 3 square would be wrong as its convex hull (area 3.5).
  SkeletonData data;
  data.bones.push_back(std::make_unique<BoneData>());
  data.bones[0]->name = "root";
  auto slotData = std::make_unique<SlotData>();
  slotData->name = "s";
  slotData->boneData = data.bones[0].get();
  data.slots.push_back(std::move(slotData));
  Skeleton s(data);
  YDown up(false);
  s.UpdateWorldTransform();
  ClippingAttachment clip("L");
  clip.vertices = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
  clip.worldVerticesLength = 12;
  SkeletonClipping clipper;
  clipper.ClipStart(*s.slots[0], clip);
  const float quad[8] = {-5, -5, 5, -5, 5, 5, -5, 5};
  const float uvs[8] = {};
  const uint16_t tris[6] = {0, 1, 2, 2, 3, 0};
  clipper.ClipTriangles(quad, tris, 6, uvs);
  EXPECT_NEAR(Area(clipper.clippedVertices, clipper.clippedTriangles), 3, 1e-3);
}

}  // namespace
