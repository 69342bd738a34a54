// The filter pass on Mesa's real context: a filter whose shader swaps red and blue, run through
// its host's layer_begin and layer_end around a "layer" drawn between them, as room drawing runs
// it. A single-layer filter changes only what its layer drew, a full-screen one everything drawn
// before it, and nothing happens on the screen's framebuffer or outside the Draw event. Also the
// pooled temporary surfaces and the uniforms the pass sends.
#include <cmath>
#include <array>
#include <cstring>

#include "SurfaceFixture.h"
#include "foundation/values/GC.h"
#include "graphics/EffectsManager.h"
#include "graphics/FXManager.h"
#include "graphics/Shader.h"
#include "graphics/ShaderManager.h"
#include "instance/Event.h"
#include "kvb/GameBuilder.h"

namespace {

constexpr SurfaceGL::Pixel kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255};

const char kVertex[] =
    "attribute vec4 in_Position;\n"
    "attribute vec4 in_Colour;\n"
    "attribute vec2 in_TextureCoord;\n"
    "uniform mat4 kv_Matrices[5];\n"
    "varying vec2 v_uv;\n"
    "void main() { gl_Position = kv_Matrices[4] * in_Position; v_uv = in_TextureCoord; }\n";
// Red and blue swapped; the uniforms are read so that they stay in the program.
const char kFragment[] =
    "precision mediump float;\n"
    "uniform sampler2D kv_BaseTexture;\n"
    "uniform float kv_pTime;\n"
    "uniform vec2 kv_pSurfaceDimensions;\n"
    "uniform float g_Wave;\n"
    "uniform int g_Count;\n"
    "uniform vec2 g_NoiseDimensions;\n"
    "uniform sampler2D g_Noise;\n"
    "varying vec2 v_uv;\n"
    "void main() {\n"
    "  float never = step(1.0e9, kv_pSurfaceDimensions.x);\n"
    "  gl_FragColor = texture2D(kv_BaseTexture, v_uv).bgra\n"
    "      + never * (kv_pTime + g_Wave + float(g_Count) + g_NoiseDimensions.x + texture2D(g_Noise, v_uv).r);\n"
    "}\n";
constexpr const char* kDescription = R"({"name":"fx_swap","type":"filter","parameters":[
    {"name":"g_Wave","type":"float","elements":1,"default":2.0,"convertValueToTimeModulated":1},
    {"name":"g_Count","type":"int","elements":1,"default":7},
    {"name":"g_Noise","type":"sampler","elements":1}]})";

class FilterPass : public SurfaceGL {
 public:
  void SetUp() override {
    SurfaceGL::SetUp();
    kvb::GameBuilder b;
    kvb::ShaderRecord r;
    r.name = "fx_swap_shader";
    r.vertex = kVertex;
    r.fragment = kFragment;
    r.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
    b.shaders = {r};
    m_file = b.Build();
    for (const kvb::ChunkPlace& c : b.LastLayout().chunks) {
      if (c.tag == "SHDR") {
        ASSERT_TRUE(Shader_LoadChunk(m_file.data() + c.payload, c.length, m_file.data(), m_file.size()));
      }
    }
    Shader* shader = Shader_Get(Shader_Find("fx_swap_shader"));
    ASSERT_TRUE(shader && !shader->error) << (shader && shader->error ? shader->error : "no shader");
    m_info = static_cast<EffectInfo*>(KV_ALLOC(sizeof(EffectInfo)));
    memset(m_info, 0, sizeof(EffectInfo));
    EffectInfo_Parse(m_info, kDescription);
    m_host = FilterHost::Create(shader, m_info);
    GC_PushRoot(m_host);
    m_savedType = g_CurrentEventType, m_savedNumber = g_CurrentEventNumber;
    g_CurrentEventType = 8, g_CurrentEventNumber = 0;  // the Draw event
  }
  void TearDown() override {
    g_CurrentEventType = m_savedType, g_CurrentEventNumber = m_savedNumber;
    GC_PopRoots(1);
    g_EffectsManager.Shutdown();
    Shader_FreeAll();
    EffectInfo_Free(m_info);
    SurfaceGL::TearDown();
  }

  void SetSingleLayer(bool on) { m_host->AddInt("kvAffectsSingleLayerOnly", on ? 1 : 0, 0); }
  // Left half red (drawn before the layer), then the layer: a red square at the right.
  void DrawBeforeLayer() {
    GR_Draw_Clear(0xFF000000u);
    GR_SetDrawColour(0x0000FF);
    GR_Draw_Rectangle(false, 0, 0, 31, 63);
  }
  void DrawLayer() {
    GR_SetDrawColour(0x0000FF);
    GR_Draw_Rectangle(false, 40, 8, 55, 23);
  }
  // The layer between the host's two calls, as the room's drawing makes them.
  void FilteredLayer() {
    RValue id = {{.val = 3}, 0, VALUE_REAL};
    ASSERT_TRUE(FilterHost_CallMethod(m_host, "layer_begin", 1, &id));
    DrawLayer();
    ASSERT_TRUE(FilterHost_CallMethod(m_host, "layer_end", 1, &id));
  }
  int32_t Surface() {
    const int32_t s = GR_Surface_Create(kScreen, kScreen, -1, 6);
    EXPECT_GE(s, 0);
    EXPECT_TRUE(GR_Surface_SetTarget(0, s, -1));
    return s;
  }
  float UniformF(const char* name) {
    const ShaderProgram* p = ShaderManager_GetProgram(Shader_Get(Shader_Find("fx_swap_shader"))->program);
    float v[4] = {-1, -1, -1, -1};
    glGetUniformfv(p->program, glGetUniformLocation(p->program, name), v);
    return v[0];
  }

  std::vector<uint8_t> m_file;
  EffectInfo* m_info = nullptr;
  FilterHost* m_host = nullptr;
  int32_t m_savedType = -1, m_savedNumber = -1;
};

TEST_F(FilterPass, ASingleLayerFilterChangesItsLayerOnly) {
  const int32_t s = Surface();
  DrawBeforeLayer();
  SetSingleLayer(true);
  FilteredLayer();
  GR_SetDrawColour(0x0000FF);
  GR_Draw_Rectangle(false, 40, 40, 55, 55);  // after the layer
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(SurfacePixel(s, 10, 10), kRed);  // drawn before
  EXPECT_EQ(SurfacePixel(s, 48, 16), kBlue);  // the layer, through the filter
  EXPECT_EQ(SurfacePixel(s, 48, 48), kRed);  // drawn after
  EXPECT_EQ(SurfacePixel(s, 36, 16), (Pixel{0, 0, 0, 255}));
  EXPECT_EQ(m_host->m_TempSurface, -1);
  EXPECT_EQ(GR_Surface_GetTarget(), -1);  // the stack is back where it was
}

TEST_F(FilterPass, AFullScreenFilterChangesEverythingDrawnUpToItsLayer) {
  const int32_t s = Surface();
  DrawBeforeLayer();
  SetSingleLayer(false);
  // What the pass changes comes back: matrices, shader, depth, states and the target stack.
  Matrix before[3];
  for (int m = 0; m < 3; ++m) before[m] = g_Matrices[m];
  const Shader* shader = Shader_Pending();
  const float depth = g_DrawDepth;
  const int32_t states = g_RenderStateManager.Depth(), blend = g_RenderStateManager.GetRenderState(12);
  FilteredLayer();
  for (int m = 0; m < 3; ++m) EXPECT_EQ(memcmp(&before[m], &g_Matrices[m], sizeof(Matrix)), 0) << m;
  EXPECT_EQ(Shader_Pending(), shader);
  EXPECT_EQ(g_DrawDepth, depth);
  EXPECT_EQ(g_RenderStateManager.Depth(), states);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(12), blend);
  EXPECT_EQ(GR_Surface_GetTarget(), s);
  GR_SetDrawColour(0x00FF00);
  GR_Draw_Rectangle(false, 40, 40, 55, 55);  // after the layer
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(SurfacePixel(s, 10, 10), kBlue);
  EXPECT_EQ(SurfacePixel(s, 48, 16), kBlue);
  EXPECT_EQ(SurfacePixel(s, 48, 48), kGreen);
}

TEST_F(FilterPass, OnTheScreensFramebufferASingleLayerFilterWorksAtTheDisplaysSize) {
  ASSERT_EQ(GR_Surface_GetTarget(), -1);
  DrawBeforeLayer();
  SetSingleLayer(true);
  FilteredLayer();
  EXPECT_EQ(ScreenPixel(10, 10), kRed);
  EXPECT_EQ(ScreenPixel(48, 16), kBlue);
  ASSERT_EQ(g_EffectsManager.TempSurfaceCount(), 1);
  EXPECT_EQ(g_EffectsManager.TempSurface(0)->width, kScreen);
  EXPECT_EQ(g_EffectsManager.TempSurface(0)->height, kScreen);
}

TEST_F(FilterPass, OnTheScreensFramebufferAFullScreenFilterLeavesThePictureAlone) {
  ASSERT_EQ(GR_Surface_GetTarget(), -1);
  DrawBeforeLayer();
  SetSingleLayer(false);
  FilteredLayer();
  EXPECT_EQ(ScreenPixel(10, 10), kRed);
  EXPECT_EQ(ScreenPixel(48, 16), kRed);
  EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 0);
}

TEST_F(FilterPass, OutsideTheDrawEventBothCallsDoNothing) {
  const int32_t s = Surface();
  DrawBeforeLayer();
  g_CurrentEventType = 8, g_CurrentEventNumber = 64;  // draw GUI
  for (bool single : {true, false}) {
    SetSingleLayer(single);
    FilteredLayer();
  }
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(SurfacePixel(s, 10, 10), kRed);
  EXPECT_EQ(SurfacePixel(s, 48, 16), kRed);
  EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 0);
}

TEST_F(FilterPass, ClearingTheSingleLayerMemberMidPassStillCompositesTheHeldSurface) {
  const int32_t s = Surface();
  DrawBeforeLayer();
  SetSingleLayer(true);
  RValue id = {{.val = 3}, 0, VALUE_REAL};
  FilterHost_CallMethod(m_host, "layer_begin", 1, &id);
  DrawLayer();
  SetSingleLayer(false);
  FilterHost_CallMethod(m_host, "layer_end", 1, &id);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_EQ(SurfacePixel(s, 10, 10), kRed);
  EXPECT_EQ(SurfacePixel(s, 48, 16), kBlue);
}

TEST_F(FilterPass, TwoSameSizeFiltersInAFrameShareOneSurfaceWhichLivesTwoTrims) {
  Surface();
  DrawBeforeLayer();
  SetSingleLayer(true);
  FilteredLayer();
  FilteredLayer();
  ASSERT_EQ(g_EffectsManager.TempSurfaceCount(), 1);
  const int32_t pooled = g_EffectsManager.TempSurface(0)->surface;
  const int32_t released = g_EffectsManager.TempSurface(0)->releasedFrame;
  EXPECT_EQ(released, g_EffectsManager.FrameCounter());
  ASSERT_TRUE(GR_Surface_ResetTarget());
  g_EffectsManager.Step(nullptr);  // trims at c
  g_EffectsManager.Step(nullptr);  // and c + 1: kept
  EXPECT_TRUE(GR_Surface_Exists(pooled));
  EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 1);
  g_EffectsManager.Step(nullptr);  // c + 2: freed
  EXPECT_FALSE(GR_Surface_Exists(pooled));
  EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 0);
}

TEST_F(FilterPass, APooledSurfaceFreedElsewhereIsSkippedAndDropped) {
  const int32_t a = g_EffectsManager.GetTempSurface(16, 16);
  g_EffectsManager.ReleaseTempSurface(a);
  GR_Surface_Free(a, false);
  const int32_t b = g_EffectsManager.GetTempSurface(16, 16);
  EXPECT_NE(b, a);
  EXPECT_TRUE(GR_Surface_Exists(b));
  g_EffectsManager.TrimTempSurfaces();
  EXPECT_EQ(g_EffectsManager.TempSurfaceCount(), 1);  // only the one in use
  // room_end frees the surface a host holds and forgets it.
  m_host->m_TempSurface = b;
  FilterHost_CallMethod(m_host, "room_end", 0, nullptr);
  EXPECT_FALSE(GR_Surface_Exists(b));
  EXPECT_EQ(m_host->m_TempSurface, -1);
}

TEST_F(FilterPass, TheUniformsCarryTimeSurfaceSizeAndParameters) {
  Surface();
  DrawBeforeLayer();
  SetSingleLayer(false);
  m_host->m_Elapsed = 1'300'000;  // 1.3 s since the first step
  const double wave = 2.0;
  FXObject* fx = new FXObject(m_host, m_info);
  GC_PushRoot(fx);
  FXObject::SetParameterValue(fx, "g_Count", FX_PARAM_INT, 1, std::array<int32_t, 1>{7}.data());
  RValue waveValue = {{.val = wave}, 0, VALUE_REAL};
  ASSERT_TRUE(FXObject::SetParameter(fx, "g_Wave", &waveValue));
  FilteredLayer();
  EXPECT_FLOAT_EQ(UniformF("kv_pTime"), 1.3f);
  EXPECT_NEAR(UniformF("g_Wave"), std::fmod(2.0 * 1.3, 1.0), 1e-5);  // frac(2t)
  GC_PopRoots(1);
  ASSERT_TRUE(GR_Surface_ResetTarget());
  EXPECT_GE(m_host->m_pDimensionSlots[2], 0);  // "g_NoiseDimensions"
  EXPECT_EQ(m_host->m_pTexelSizeSlots[2], -1);  // no "g_NoiseTexelSize" in the shader
}

TEST(FilterTimeModulation, ThePhaseOfTheTimeWithinThePeriodFactorOverValue) {
  struct Case {
    double value;
    float factor;
    double seconds, sent;
  };
  const Case cases[] = {
      {2.0, 1.0f, 1.3, std::fmod(2.6, 1.0)},   // period 0.5: frac(2t)
      {-2.0, 1.0f, 1.3, -std::fmod(2.6, 1.0)},  // negated
      {0.5, 2.0f, 3.0, 0.75},                   // period 4
      {2.0, 0.0f, 1.3, 2.0},                    // no factor: unchanged
      {0.0, 1.0f, 1.3, 0.0},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(FX_TimeModulate(c.value, c.factor, c.seconds), c.sent, 1e-9) << c.value << " " << c.factor;
  EXPECT_TRUE(std::isnan(FX_TimeModulate(NAN, 1.0f, 1.0)));
}

}  // namespace
