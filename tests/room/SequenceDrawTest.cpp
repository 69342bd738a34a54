// Sequence elements drawn through recorded GL. The evaluation nodes and the instance's records
// are filled by hand, as the playback walk would leave them, so each test shows one drawer: where
// and with which image a sprite track lands, nested sequences' local heads, the stencil passes of
// nested clip masks, and the track paths under which instance and particle tracks find what
// playback made.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LayerWorld.h"
#include "LetterFont.h"
#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/GPUTexture.h"
#include "graphics/GraphicsFixture.h"
#include "graphics/Matrices.h"
#include "instance/Instance.h"
#include "kvb/Fonts.h"
#include "kvb/Sprites.h"
#include "graphics/Text.h"
#include "assets/Font.h"
#include "particles/Particle.h"
#include "room/Room_Draw.h"
#include "room/Room_DrawElements.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceEvalNode.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"
#include "support/TextureDouble.h"

namespace {

// One GL draw as the recorder saw it.
struct DrawCall {
  GLsizei count;
  int32_t stencil, func, ref, pass, colourWrite;
  float worldX, worldY;
  float x, y;       // the first vertex
  float u;          // its texture coordinate (sprite quads)
  uint32_t colour;  // its colour
};
std::vector<DrawCall> g_Draws;

void Record(GLsizei count) {
  const RenderStateManager& s = g_RenderStateManager;
  DrawCall d{count,
             s.GetAppliedRenderState(RS_STENCILENABLE),
             s.GetAppliedRenderState(RS_STENCILFUNC),
             s.GetAppliedRenderState(RS_STENCILREF),
             s.GetAppliedRenderState(RS_STENCILPASS),
             s.GetAppliedRenderState(RS_COLORWRITEENABLE),
             g_Matrices[kMatrixWorld].m[12],
             g_Matrices[kMatrixWorld].m[13],
             0, 0, 0, 0};
  if (g_Batch.memory && g_Batch.format == int32_t(sizeof(VertexPosColourUV))) {
    const auto* v = reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory);
    d.x = v->x, d.y = v->y, d.u = v->u, d.colour = v->colour;
  }
  g_Draws.push_back(d);
}

constexpr int32_t kEqual = 3, kKeep = 1, kIncrement = 7, kDecrement = 8;

// Sprite 0 has four 16 x 16 frames side by side on a 64 x 16 page (frame f shows u = f / 4),
// 30 frames a second; object A shows its Draw event.
class SequenceDraw : public LayerWorld {
 protected:
  void SetUp() override {
    LayerWorld::SetUp();
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A");
    AddShowEvent(b, a, 8, 0, "Draw");
    b.objects = {a, Object("B")};
    for (uint16_t f = 0; f < 4; ++f) {
      kvb::TexturePage e;
      e.x = uint16_t(16 * f);
      e.width = e.height = e.cropWidth = e.cropHeight = e.fullWidth = e.fullHeight = 16;
      b.texturePages.push_back(e);
    }
    kvb::SpriteRecord sprite;
    sprite.name = "spr_frames";
    sprite.pages = {0, 1, 2, 3};
    b.sprites = {sprite};
    b.fonts = {LetterFont("fnt_track")};  // font 0
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();

    ResetGraphicsGlobals();
    g_RenderStateManager.Flush();
    GR_Shader_SetFallbackProgram(&RecordedProgram());
    g_GL.DrawArrays = [](GLenum, GLint, GLsizei count) { Record(count); };
    g_GL.DrawElements = [](GLenum, GLsizei count, GLenum, const void*) { Record(count); };
    g_Draws.clear();
    m_Page = m_Textures.Add(64, 16, std::vector<uint32_t>(64 * 16, 0xFFFFFFFFu));
    TexturePage& page = m_Textures.textures[size_t(m_Page)].page;
    page.texture = &m_Gpu;
    page.texelWidth = 1.0f / 64.0f, page.texelHeight = 1.0f / 16.0f;
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    for (int32_t f = 0; f < s->num_subimages; ++f) s->tpes[f]->texture = int16_t(m_Page);
    ASSERT_NE(Font_Get(0), nullptr);
    Font_Get(0)->tpe->texture = int16_t(m_Page);
    m_SavedWhite = g_WhiteTexture;
    g_WhiteTexture = &m_White;
    g_SpriteCullingOff = 1;

    m_CollectorWas = g_GCEnabled;
    g_GCEnabled = false;  // the sequences own their tracks, keyframes and payloads
    m_Sequence = NewSequence(60);
    m_Instance = SequenceManager::CreateSequenceInstance();
    m_Instance->sequenceIndex = m_Sequence->index;
    m_Instance->started = 1;
    m_Element.m_InstanceIndex = m_Instance->index;
    m_Element.m_SequenceIndex = m_Sequence->index;
  }
  void TearDown() override {
    GR_Batch_Reset();
    GR_Text_Reset();
    Sequence_Shutdown();
    g_GCEnabled = m_CollectorWas;
    g_WhiteTexture = m_SavedWhite;
    g_SpriteCullingOff = 0;
    g_GraphicsReady = 0;
    GR_Shader_SetFallbackProgram(nullptr);
    LayerWorld::TearDown();
  }

  static Sequence* NewSequence(float length, float speed = 30) {
    Sequence* s = SequenceManager::CreateSequence();
    s->length = length;
    s->playbackSpeed = speed;
    return s;
  }
  // A track added at the end of `parent`'s list (or the sequence's top level) with one node.
  template <class P>
  static SequenceTrack* AddTrack(P* parent, int32_t type) {
    SequenceTrack* t = SequenceTrack::Create(type);
    if constexpr (std::is_same_v<P, Sequence>) {
      std::vector<SequenceTrack*> all;
      for (SequenceTrack* x = parent->FirstTrack(); x; x = x->Next()) all.push_back(x);
      all.push_back(t);
      parent->ReplaceTracks(all);
    } else {
      std::vector<SequenceTrack*> all;
      for (SequenceTrack* x = parent->FirstSubTrack(); x; x = x->Next()) all.push_back(x);
      all.push_back(t);
      parent->ReplaceSubTracks(all);
    }
    return t;
  }
  // A keyframe holding `data` on channel 0.
  static SequenceKeyframe* AddKey(SequenceTrack* t, float frame, float length, SequenceKeyframeData* data,
                                  bool stretch = false) {
    auto* map = new SequenceChannelMap();
    data->channel = 0;
    map->Insert(0, data);
    SequenceKeyframeStore* store = t->GetKeyframeStore();
    EXPECT_TRUE(store->AddKeyframe(stretch, map, frame, length));
    return store->Get(Seq_FindKeyframe(store, frame, 1e9f));
  }
  static SequenceGraphicKeyframeData* SpriteKey(int32_t sprite = 0) {
    auto* d = new SequenceGraphicKeyframeData();
    d->spriteIndex = sprite;
    return d;
  }
  static SequenceSequenceKeyframeData* NestKey(const Sequence* nested) {
    auto* d = new SequenceSequenceKeyframeData();
    d->sequence = nested->index;
    return d;
  }
  // A node for `track` appended to a node list, translated by (x, y).
  static SequenceEvalNode* Node(SequenceEvalNode** list, SequenceTrack* track, float x = 0, float y = 0) {
    auto* n = new SequenceEvalNode();
    n->track = track;
    Matrix_Identity(&n->matrix);
    n->matrix.m[12] = x, n->matrix.m[13] = y;
    while (*list) list = &(*list)->next;
    *list = n;
    return n;
  }
  void Draw(CLayer* layer = nullptr) {
    g_Draws.clear();
    Room_DrawSequenceElement(ViewBounds{0, 0, 640, 480}, layer, &m_Element);
    GR_Batch_Flush();
  }

  TextureDouble m_Textures;
  GPUTexture m_Gpu{.id = 5, .width = 64, .height = 16, .flags = kTexResident};
  GPUTexture m_White{.id = 3, .width = 1, .height = 1, .flags = kTexResident};
  GPUTexture* m_SavedWhite = nullptr;
  int32_t m_Page = -1;
  bool m_CollectorWas = true;
  Sequence* m_Sequence = nullptr;
  SequenceInstance* m_Instance = nullptr;
  CLayerSequenceElement m_Element;
  GLRecorder m_Gl;
};

TEST_F(SequenceDraw, FindKeyframeHoldsStartToEndStretchingAndTheSequenceEnd) {
  // Keys: [0, 10), [10, 15), a stretching one at 20 that lasts until 30, and one at 30 of
  // length 10 ending at the sequence's end (40).
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(t, 0, 10, SpriteKey());
  AddKey(t, 10, 5, SpriteKey());
  AddKey(t, 20, 1, SpriteKey(), true);
  AddKey(t, 30, 10, SpriteKey());
  const SequenceKeyframeStore* store = t->GetKeyframeStore();
  const struct {
    float head, length;
    int32_t key;
  } cases[] = {{-1, 40, -1}, {0, 40, 0},  {9.99f, 40, 0}, {10, 40, 1},   {14.5f, 40, 1}, {15, 40, -1},
               {19, 40, -1}, {20, 40, 2}, {29.9f, 40, 2}, {30, 40, 3},   {39.9f, 40, 3}, {40, 40, 3},
               {40, 50, -1}, {41, 40, -1}};
  for (const auto& c : cases) EXPECT_EQ(Seq_FindKeyframe(store, c.head, c.length), c.key) << c.head << " of " << c.length;

  // A last keyframe that stretches holds every later head.
  SequenceTrack* last = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(last, 0, 5, SpriteKey());
  AddKey(last, 8, 1, SpriteKey(), true);
  for (const float head : {8.0f, 100.0f, 1e7f}) EXPECT_EQ(Seq_FindKeyframe(last->GetKeyframeStore(), head, 10), 1);
  EXPECT_EQ(Seq_FindKeyframe(last->GetKeyframeStore(), 6, 10), -1);
  EXPECT_EQ(Seq_FindKeyframe(nullptr, 0, 10), -1);
}

TEST_F(SequenceDraw, ASpriteTrackDrawsUnderItsNodeTheElementAndTheLayerOffset) {
  // A disabled track takes no node; an invisible one takes one and draws nothing.
  SequenceTrack* disabled = AddTrack(m_Sequence, eSTT_Graphic);
  disabled->SetEnabled(false);
  SequenceTrack* hidden = AddTrack(m_Sequence, eSTT_Graphic);
  hidden->SetVisible(false);
  SequenceTrack* shown = AddTrack(m_Sequence, eSTT_Graphic);
  for (SequenceTrack* t : {disabled, hidden, shown}) AddKey(t, 0, 60, SpriteKey());
  Node(&m_Instance->activeTracks, hidden, 1000, 1000);
  Node(&m_Instance->activeTracks, shown, 30, 20);
  m_Instance->headPosition = 5;
  m_Element.m_X = 100, m_Element.m_Y = 50;
  m_Sequence->xorigin = 4, m_Sequence->yorigin = 2;
  CLayer layer;
  layer.m_X = 10;
  const Matrix before = g_Matrices[kMatrixWorld];
  Draw(&layer);
  ASSERT_EQ(g_Draws.size(), 1u);
  EXPECT_FLOAT_EQ(g_Draws[0].worldX, 30 - 4 + 100 + 10);
  EXPECT_FLOAT_EQ(g_Draws[0].worldY, 20 - 2 + 50);
  EXPECT_EQ(memcmp(&before, &g_Matrices[kMatrixWorld], sizeof before), 0);
  EXPECT_EQ(g_SequencePath.count, 0);
  // A head outside every keyframe draws nothing.
  m_Instance->headPosition = 60.5f;
  Draw(&layer);
  EXPECT_TRUE(g_Draws.empty());
}

TEST_F(SequenceDraw, SpriteColourIsTheTracksSumTimesTheElements) {
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(t, 0, 60, SpriteKey());
  SequenceEvalNode* n = Node(&m_Instance->activeTracks, t);
  n->colormultiply[0] = 0.5f, n->colormultiply[1] = 2, n->colormultiply[3] = 0.5f;
  n->coloradd[2] = -0.5f, n->coloradd[3] = 0.25f;
  m_Element.m_Blend = 0xFF204080u;  // red 0x80, green 0x40, blue 0x20
  m_Element.m_Alpha = 0.8f;
  Draw();
  ASSERT_EQ(g_Draws.size(), 1u);
  const uint32_t c = g_Draws[0].colour;
  EXPECT_EQ(c & 0xFF, 0x40u);
  EXPECT_EQ((c >> 8) & 0xFF, 0x80u);
  EXPECT_EQ((c >> 16) & 0xFF, 0x10u);
  EXPECT_NEAR(double(c >> 24), 0.6 * 255, 1.0);
}

TEST_F(SequenceDraw, SpriteImageFollowsTheKeyframesTimeAndItsOverrides) {
  // Sprite speed 30 per second in a sequence of 30 per second: one image per frame of the key.
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(t, 10, 20, SpriteKey());
  SequenceEvalNode* n = Node(&m_Instance->activeTracks, t);
  const struct {
    float head;
    uint8_t drive;
    float index, speedFrames;
    int32_t frame;
  } cases[] = {
      {10, 0, 0, -1, 0},    {12.5f, 0, 0, -1, 2}, {15, 0, 0, -1, 1},  // 5 images wrap to 1
      {29.5f, 0, 0, -1, 3},                                            // 19 (the key's last frame): 3
      {12, 8, 9, -1, 3},    {12, 8, -2, -1, 0},                        // index override, clamped
      {12, 4, 0, 6, 2},     {12, 4, 0, -1, 2},                         // speed override: its frames, unless none
  };
  for (const auto& c : cases) {
    m_Instance->headPosition = m_Instance->lastHeadPosition = c.head;
    n->driveFlags = c.drive;
    n->imageindex = c.index;
    n->speedFrames = c.speedFrames;
    Draw();
    ASSERT_EQ(g_Draws.size(), 1u) << c.head;
    EXPECT_FLOAT_EQ(g_Draws[0].u * 4, float(c.frame)) << c.head << " drive " << int(c.drive);
  }
}

TEST_F(SequenceDraw, NestedSequencesRunAtTheirScaledLocalHead) {
  // The nested sequence (30 a second, 4 frames) shows image k at its frame k: its one key spans
  // it all and the sprite runs as fast as the sequence. The outer key starts at 10.
  Sequence* nested = NewSequence(4, 30);
  SequenceTrack* inner = AddTrack(nested, eSTT_Graphic);
  AddKey(inner, 0, 4, SpriteKey());
  SequenceTrack* outer = AddTrack(m_Sequence, eSTT_Sequence);
  AddKey(outer, 10, 40, NestKey(nested));
  SequenceEvalNode* n = Node(&m_Instance->activeTracks, outer, 7, 0);
  Node(&n->activeTracks, inner, 0, 3);
  const struct {
    float parentSpeed;
    int32_t parentType, loop;
    float length, head;
    int32_t image;  // -1: nothing drawn
  } cases[] = {
      {0, 0, 1, 4, 12, 2},       // a still parent: the parent's head, unscaled
      {15, 0, 1, 4, 11, 2},      // 30 / 15: twice the parent's pace
      {15, 0, 1, 4, 12.5f, 1},   // 5 wraps into the 4-frame loop
      {15, 0, 2, 4, 12.5f, 3},   // ping-pong folds 5 back to 3
      {15, 0, 0, 4, 12.5f, 3},   // play once holds at its end, 4, held by the key that ends there
      {15, 1, 1, 4, 10.1f, 3},   // a parent counting per game frame: the nested speed as it is
      {15, 0, 2, 0, 12.5f, -1},  // a nested length of 0 folds nothing (and holds no key)
      {15, 0, 1, 4, 9, -1},      // before the outer key
  };
  for (const auto& c : cases) {
    m_Sequence->playbackSpeed = c.parentSpeed;
    m_Sequence->playbackSpeedType = c.parentType;
    nested->loopmode = c.loop;
    nested->length = c.length;
    m_Instance->headPosition = m_Instance->lastHeadPosition = c.head;
    Draw();
    EXPECT_EQ(g_SequencePath.count, 0);
    if (c.image < 0) {
      EXPECT_TRUE(g_Draws.empty()) << c.head;
      continue;
    }
    ASSERT_EQ(g_Draws.size(), 1u) << c.head << " at speed " << c.parentSpeed;
    EXPECT_FLOAT_EQ(g_Draws[0].u * 4, float(c.image)) << c.head << " at speed " << c.parentSpeed << " loop " << c.loop;
    EXPECT_FLOAT_EQ(g_Draws[0].worldX, 7);
    EXPECT_FLOAT_EQ(g_Draws[0].worldY, 3);
  }
}

TEST_F(SequenceDraw, ASequenceThatReachesItselfIsDrawnOnce) {
  SequenceTrack* sprite = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(sprite, 0, 60, SpriteKey());
  SequenceTrack* self = AddTrack(m_Sequence, eSTT_Sequence);
  AddKey(self, 0, 60, NestKey(m_Sequence));
  SequenceEvalNode* n = Node(&m_Instance->activeTracks, sprite);
  n = Node(&m_Instance->activeTracks, self);
  Node(&n->activeTracks, sprite);
  Draw();
  EXPECT_EQ(g_Draws.size(), 1u);
  EXPECT_EQ(g_SequencePath.count, 0);
}

TEST_F(SequenceDraw, NestedClipMasksMarkWithReferencesOneAndTwoAndLeaveTheStencilClean) {
  // outer mask [ mask: sprite | subject: sprite, inner mask [ mask: sprite | subject: sprite ], sprite ]
  SequenceTrack* outer = AddTrack(m_Sequence, eSTT_ClipMask);
  SequenceTrack* outerMask = AddTrack(outer, eSTT_ClipMaskMask);
  SequenceTrack* outerSubject = AddTrack(outer, eSTT_ClipMaskSubject);
  SequenceTrack* s1 = AddTrack(outerMask, eSTT_Graphic);
  SequenceTrack* s2 = AddTrack(outerSubject, eSTT_Graphic);
  SequenceTrack* inner = AddTrack(outerSubject, eSTT_ClipMask);
  SequenceTrack* s5 = AddTrack(outerSubject, eSTT_Graphic);
  SequenceTrack* innerMask = AddTrack(inner, eSTT_ClipMaskMask);
  SequenceTrack* innerSubject = AddTrack(inner, eSTT_ClipMaskSubject);
  SequenceTrack* s3 = AddTrack(innerMask, eSTT_Graphic);
  SequenceTrack* s4 = AddTrack(innerSubject, eSTT_Graphic);
  // Each sprite is told by its node's x.
  SequenceEvalNode* no = Node(&m_Instance->activeTracks, outer);
  SequenceEvalNode* nom = Node(&no->activeTracks, outerMask);
  SequenceEvalNode* nos = Node(&no->activeTracks, outerSubject);
  Node(&nom->activeTracks, s1, 1);
  Node(&nos->activeTracks, s2, 2);
  SequenceEvalNode* ni = Node(&nos->activeTracks, inner);
  Node(&nos->activeTracks, s5, 5);
  SequenceEvalNode* nim = Node(&ni->activeTracks, innerMask);
  SequenceEvalNode* nis = Node(&ni->activeTracks, innerSubject);
  Node(&nim->activeTracks, s3, 3);
  Node(&nis->activeTracks, s4, 4);
  for (SequenceTrack* t : {s1, s2, s3, s4, s5}) AddKey(t, 0, 60, SpriteKey());

  const int32_t colourWrites = g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE);
  Draw();
  // One pixel inside both masks: its stencil value through the draws.
  int32_t stencil = 0;
  std::vector<std::pair<int32_t, int32_t>> shown;  // (sprite, stencil reference) of colour draws
  for (const DrawCall& d : g_Draws) {
    ASSERT_EQ(d.stencil, 1);
    ASSERT_EQ(d.func, kEqual);
    const bool passes = stencil == d.ref;
    if (passes && d.pass == kIncrement) ++stencil;
    if (passes && d.pass == kDecrement) --stencil;
    if (d.colourWrite != 0) {
      EXPECT_EQ(d.pass, kKeep);
      EXPECT_TRUE(passes) << "sprite " << d.worldX;
      shown.emplace_back(int32_t(d.worldX), d.ref);
    } else {
      EXPECT_NE(d.pass, kKeep);
    }
  }
  EXPECT_EQ(stencil, 0);
  EXPECT_EQ(shown, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {4, 2}, {5, 1}}));
  // Mask draws: outer mark (1), inner mark (3), inner undo (3), outer undo (1).
  std::vector<int32_t> masks;
  for (const DrawCall& d : g_Draws)
    if (d.colourWrite == 0) masks.push_back(int32_t(d.worldX));
  EXPECT_EQ(masks, (std::vector<int32_t>{1, 3, 3, 1}));
  EXPECT_EQ(Seq_ClipMaskDepth(), 0);
  EXPECT_EQ(g_RenderStateManager.Depth(), 0);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_STENCILENABLE), 0);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_COLORWRITEENABLE), colourWrites);
}

TEST_F(SequenceDraw, InstanceTracksFindTheirInstanceUnderKeyframeThenData) {
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Instance);
  auto* data = new SequenceInstanceKeyframeData();
  data->objectIndex = kA;
  SequenceKeyframe* key = AddKey(t, 0, 60, data);
  Node(&m_Instance->activeTracks, t, 500, 500);
  // The instance is the room's, made under the collector's setting the room is freed with.
  g_GCEnabled = m_CollectorWas;
  CInstance* i = Run_Room->CreateInstance(kA, 0, 0);
  g_GCEnabled = false;
  const uint32_t original = i->m_InstanceFlags;
  Shown().clear();
  // Instances are drawn by their sequence unless a script says otherwise (drawn_by_sequence).
  const uint32_t base = (i->m_InstanceFlags & ~uint32_t(IFLAG_VISIBLE | IFLAG_DRAWN_BY_SEQUENCE)) | IFLAG_IN_SEQUENCE;
  const struct {
    std::vector<const void*> key;
    uint32_t flags;
    bool drawn;
  } cases[] = {
      {{m_Sequence, t, key, data}, IFLAG_VISIBLE | IFLAG_DRAWN_BY_SEQUENCE, true},
      {{m_Sequence, t, data}, IFLAG_VISIBLE | IFLAG_DRAWN_BY_SEQUENCE, false},       // no keyframe
      {{m_Sequence, t, data, key}, IFLAG_VISIBLE | IFLAG_DRAWN_BY_SEQUENCE, false},  // the wrong order
      {{m_Sequence, t, key, data}, IFLAG_DRAWN_BY_SEQUENCE, false},                  // invisible
      {{m_Sequence, t, key, data}, IFLAG_VISIBLE, false},                            // not the sequence's
      {{m_Sequence, t, key, data}, IFLAG_VISIBLE | IFLAG_DRAWN_BY_SEQUENCE | IFLAG_DEACTIVATED, false},
  };
  for (const auto& c : cases) {
    m_Instance->trackInstances.Clear();
    std::vector<uint64_t> items;
    for (const void* p : c.key) items.push_back(uint64_t(uintptr_t(p)));
    SequenceInstanceRecord r;
    r.instanceId = i->m_ID;
    SequencePathMap_Set(m_Instance->trackInstances, SequencePathKey{int32_t(items.size()), items.data()}, r);
    i->m_InstanceFlags = base | c.flags;
    Draw();
    EXPECT_EQ(Take(), c.drawn ? std::vector<std::string>{"A Draw"} : std::vector<std::string>{})
        << c.key.size() << " items, flags " << std::hex << c.flags;
    EXPECT_EQ(g_SequencePath.count, 0);
  }
  i->m_InstanceFlags = original;
}

// A layer's instances of two objects, one with a Draw event and one without, in runs and alone:
// each runs its own object's Draw event or gets the default draw of its sprite.
TEST_F(SequenceDraw, InstancesOfALayerRunTheDrawEventOfTheirOwnObject) {
  g_GCEnabled = m_CollectorWas;
  for (int32_t object : {kB, kA, kB, kB, kA, kA}) At(0, object)->m_SpriteIndex = 0;
  g_GCEnabled = false;
  Shown().clear();
  g_Draws.clear();
  Room_DrawLayers(ViewBounds{0, 0, 640, 480}, DRAW_MASK_VIEWS);
  EXPECT_EQ(Take(), (std::vector<std::string>{"A Draw", "A Draw", "A Draw"}));
  GLsizei drawn = 0;
  for (const DrawCall& d : g_Draws) drawn += d.count;
  EXPECT_EQ(drawn, 3 * 6) << "the default draws of the three instances of B";
}

TEST_F(SequenceDraw, ParticleTracksFindTheirSystemUnderTheTrackPushedOnce) {
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Particle);
  auto* data = new SequenceParticleKeyframeData();
  AddKey(t, 0, 60, data);
  Node(&m_Instance->activeTracks, t, 40, 30);
  const int32_t system = ParticleSystem_Create(-1, true, -1);
  ASSERT_GE(system, 0);
  ParticleSystem_AutomaticDraw(system, false);
  const int32_t type = ParticleType_Create();
  ParticleType_Sprite(type, 0, false, false, false);
  ParticleSystem_CreateParticles(system, 0, 0, type, 1);
  ASSERT_EQ(ParticleSystem_ParticleCount(system), 1);
  const struct {
    std::vector<const void*> key;
    bool drawn;
  } cases[] = {{{m_Sequence, t}, true}, {{m_Sequence, t, t}, false}, {{m_Sequence}, false}};
  for (const auto& c : cases) {
    m_Instance->trackParticles.Clear();
    std::vector<uint64_t> items;
    for (const void* p : c.key) items.push_back(uint64_t(uintptr_t(p)));
    SequenceParticleRecord r;
    r.data = data;
    r.systemId = system;
    SequencePathMap_Set(m_Instance->trackParticles, SequencePathKey{int32_t(items.size()), items.data()}, r);
    Draw();
    EXPECT_EQ(g_Draws.size(), c.drawn ? 1u : 0u) << c.key.size();
    if (c.drawn && !g_Draws.empty()) {
      EXPECT_FLOAT_EQ(g_Draws[0].worldX, 40);
      EXPECT_FLOAT_EQ(g_Draws[0].worldY, 30);
    }
  }
  ParticleSystem_Destroy(system);
}

TEST_F(SequenceDraw, TextTracksTakeTheirFrameAndSpacingsOnlyWhenTheirParametersGaveThem) {
  // Two words that wrap into two lines of 11: in a frame 100 x 20 they are clipped only with 3
  // pixels between the lines (25 high, more than 2 over the frame).
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Text);
  auto* data = new SequenceTextKeyframeData();
  data->text = static_cast<char*>(KV_ALLOC(14));
  memcpy(data->text, "aaaaaa bbbbbb", 14);
  data->fontIndex = 0;
  data->wrap = true;
  AddKey(t, 0, 60, data);
  SequenceEvalNode* n = Node(&m_Instance->activeTracks, t, 12, 8);
  n->frameSizeX = 100, n->frameSizeY = 20, n->lineSpacing = 3;
  const struct {
    uint64_t given;
    bool clipped;
  } cases[] = {
      {(uint64_t(1) << 20) | (uint64_t(1) << 22), true},
      {uint64_t(1) << 20, false},  // the spacing not given: 0
      {uint64_t(1) << 22, false},  // no frame: nothing to clip to
  };
  for (const auto& c : cases) {
    n->evaluatedParams = c.given;
    Draw();
    ASSERT_FALSE(g_Draws.empty()) << std::hex << c.given;
    bool stencil = false;
    for (const DrawCall& d : g_Draws) stencil = stencil || d.stencil != 0;
    EXPECT_EQ(stencil, c.clipped) << std::hex << c.given;
    EXPECT_FLOAT_EQ(g_Draws.back().worldX, 12);
  }
  // Without its font the track draws nothing.
  data->fontIndex = 5;
  Draw();
  EXPECT_TRUE(g_Draws.empty());
}

TEST_F(SequenceDraw, ASpriteWithItsOwnSequenceShowsTheImageOfItsFramesTrackAtTheWrappedHead) {
  // The sprite's own sequence (30 a second, like the parent: one of its frames per parent
  // frame) shows image 3 - k from its frame k to k + 1.
  auto* own = new Sequence();
  own->playbackSpeed = 30;
  SequenceTrack* frames = SequenceTrack::Create(eSTT_SpriteFrames);
  own->AddTrack(frames);
  for (int32_t k = 0; k < 4; ++k) {
    auto* d = new SequenceSpriteFramesKeyframeData();
    d->imageIndex = 3 - k;
    AddKey(frames, float(k), 1, d);
  }
  CSprite* sprite = Sprite_Get(0);
  sprite->sequence = own;
  SequenceTrack* t = AddTrack(m_Sequence, eSTT_Graphic);
  AddKey(t, 10, 20, SpriteKey());
  Node(&m_Instance->activeTracks, t);
  const struct {
    int32_t loop;
    float length, head, last;
    int32_t image;  // -1: nothing drawn
  } cases[] = {
      {1, 4, 11, 11, 2},      // 1 frame in
      {1, 4, 15, 15, 2},      // 5 wraps to 1
      {2, 4, 15, 15, 0},      // ping-pong folds 5 back to 3
      {2, 4, 15, 16, 0},      // moving backwards folds the same way
      {0, 4, 15, 15, -1},     // play once holds at 4, where no frame key lasts
      {2, 0, 15, 15, -1},     // a length of 0 folds nothing: 5 holds no frame key
      {1, 0, 11, 11, 2},      // nor does a loop of length 0 wrap: 1 stays 1
  };
  for (const auto& c : cases) {
    own->loopmode = c.loop;
    own->length = c.length;
    m_Instance->headPosition = c.head;
    m_Instance->lastHeadPosition = c.last;
    Draw();
    if (c.image < 0) {
      EXPECT_TRUE(g_Draws.empty()) << c.head << " loop " << c.loop;
      continue;
    }
    ASSERT_EQ(g_Draws.size(), 1u) << c.head << " loop " << c.loop;
    EXPECT_FLOAT_EQ(g_Draws[0].u * 4, float(c.image)) << c.head << " loop " << c.loop << " length " << c.length;
  }
  sprite->sequence = nullptr;
  delete own;
}

}  // namespace
