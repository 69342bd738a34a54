// Render states: the defaults, requests against what GL holds, every translation into GL, the
// senders' shadows, the state stack and its messages, and the state dump.
#include <cstring>

#include "GraphicsFixture.h"
#include "graphics/Device.h"
#include "io/Buffer.h"

namespace {

using RenderStates = RecordedGL;

// The flush halfway matters: the three states that survive SetDefaults keep the value last sent to
// GL, so the new values have to be applied and not merely requested.
TEST_F(RenderStates, DefaultsOfBothTablesAndTheThreeStatesThatKeepTheirValues) {
  RenderStateManager& m = g_RenderStateManager;
  // The index is the state number. States are int32_t throughout, so float states pass through
  // RenderState_FromFloat, as entries 17 (0.0) and 18 (1.0) do here.
  const int32_t render[38] = {0, 0, 3, 2, 1, 0, 5, 6, 0, 4, 0, 5, 1, 0, 0, 0, 1, RenderState_FromFloat(0), RenderState_FromFloat(1), 0,
                              0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, -1, -1, 0, 5, 6, 0, 0};
  for (int s = 0; s < 38; ++s) EXPECT_EQ(m.GetRenderState(s), render[s]) << "render state " << s;
  // One row of ten serves all eight stages, since no stage has defaults of its own.
  const int32_t sampler[10] = {1, 1, 1, 1, 1, RenderState_FromFloat(0), RenderState_FromFloat(16), RenderState_FromFloat(0), 16, 2};
  for (int stage = 0; stage < 8; ++stage)
    for (int s = 0; s < 10; ++s) EXPECT_EQ(m.GetSamplerState(stage, s), sampler[s]) << stage << "/" << s;

  // 0, 36 and 37 keep what GL last got; the rest return to the table.
  m.SetRenderState(0, 9);
  m.SetRenderState(RS_BLENDOP, 4);
  m.SetRenderState(RS_BLENDOPALPHA, 2);
  m.SetRenderState(RS_ZFUNC, 8);
  m.SetSamplerState(3, SS_MAXANISO, 4);
  m.Flush();
  m.SetDefaults();
  EXPECT_EQ(m.GetRenderState(0), 9);
  EXPECT_EQ(m.GetRenderState(RS_BLENDOP), 4);
  EXPECT_EQ(m.GetRenderState(RS_BLENDOPALPHA), 2);
  EXPECT_EQ(m.GetRenderState(RS_ZFUNC), 4);
  EXPECT_EQ(m.GetSamplerState(3, SS_MAXANISO), 16);
  EXPECT_NE(m.AnyDirty(), 0u);  // everything is sent again at the next flush
}

// Dirtiness is a comparison with the applied value, not a record of having been touched: a request
// that returns to what GL holds clears its own mark. AnyDirty covers render and sampler states
// together, so it reaches 0 only after both are back.
TEST_F(RenderStates, RequestingTheAppliedValueAgainLeavesNothingDirty) {
  RenderStateManager& m = g_RenderStateManager;
  EXPECT_EQ(m.AnyDirty(), 0u);
  m.SetRenderState(RS_ZENABLE, 1);
  m.SetSamplerState(7, SS_ADDRESSV, 0);
  EXPECT_NE(m.AnyDirty(), 0u);
  m.SetRenderState(RS_ZENABLE, 0);
  EXPECT_NE(m.AnyDirty(), 0u);  // the sampler is still dirty
  m.SetSamplerState(7, SS_ADDRESSV, 1);
  EXPECT_EQ(m.AnyDirty(), 0u);
  m.Flush();
  EXPECT_TRUE(Log().empty());
  // Out of range: ignored or read as 0.
  m.SetSamplerState(8, 0, 5);
  // Stages run 0 to 7, sampler states 0 to 9 and render states 0 to 37, so 8, 10 and 38 are the
  // first numbers past each end.
  m.SetSamplerState(0, 10, 5);
  m.SetRenderState(38, 5);
  EXPECT_EQ(m.AnyDirty(), 0u);
  EXPECT_EQ(m.GetRenderState(38), 0);
  EXPECT_EQ(m.GetSamplerState(8, 0), 0);
}

// Blending is requested before depth but arrives after it, so the state's number sets the order
// and not the time of the request. The three requests for RS_ZENABLE end at 1 and collapse into a
// single Enable.
TEST_F(RenderStates, AFlushSendsEachDirtyStateOnceInAscendingOrder) {
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(RS_ALPHABLENDENABLE, 0);
  m.SetRenderState(RS_ZENABLE, 1);
  m.SetRenderState(RS_ZENABLE, 0);
  m.SetRenderState(RS_ZENABLE, 1);
  m.Flush();
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("Enable", GL_DEPTH_TEST), Line("Disable", GL_BLEND)}));
  EXPECT_EQ(m.GetAppliedRenderState(RS_ZENABLE), 1);
  EXPECT_EQ(m.AnyDirty(), 0u);
}

// The index is the engine's factor number, and 0 and 12 lie outside the known 1 to 11 and give
// GL_ZERO. The two tables differ only at 3, 4, 9 and 10, where a colour factor becomes its alpha
// counterpart.
TEST_F(RenderStates, BlendFactorsOfColourAndAlpha) {
  const GLenum colour[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                           GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE, GL_ZERO};
  const GLenum alpha[] = {GL_ZERO, GL_ZERO, GL_ONE, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                          GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE, GL_ZERO};
  for (int f = 0; f <= 12; ++f) {
    EXPECT_EQ(GR_BlendFactorGL(f), colour[f]) << f;
    EXPECT_EQ(GR_AlphaBlendFactorGL(f), alpha[f]) << f;
  }
  // ES 2: every factor change sends all four; the alpha factors take their own mapping.
  GR_SetBlendFactors(3, 9);
  g_RenderStateManager.Flush();
  // Only the last call is compared, because the four factors are separate states and calls sent
  // earlier in the flush can still mix old and new ones. Factor 3 ends as GL_SRC_COLOR for colour
  // and GL_SRC_ALPHA for alpha, 9 likewise as the two GL_DST ones.
  EXPECT_EQ(GLRecorder::Calls("BlendFuncSeparate").back(),
            Line("BlendFuncSeparate", GL_SRC_COLOR, GL_DST_COLOR, GL_SRC_ALPHA, GL_DST_ALPHA));
}

TEST_F(RenderStates, WithoutES2TheAlphaFactorsAreIgnoredAndBlendFuncTakesTheColourPair) {
  g_GLES2 = 0;
  GR_SetBlendFactors(2, 1);
  g_RenderStateManager.Flush();
  EXPECT_EQ(GLRecorder::Count("BlendFuncSeparate"), 0u);
  // Two calls, one for each colour state. The source goes first and is paired with the destination
  // still in the shadow, the default 6 (GL_ONE_MINUS_SRC_ALPHA); the destination's own call then
  // completes the pair with factor 1, GL_ZERO.
  EXPECT_EQ(GLRecorder::Calls("BlendFunc"), (std::vector<std::string>{Line("BlendFunc", GL_ONE, GL_ONE_MINUS_SRC_ALPHA),
                                                                       Line("BlendFunc", GL_ONE, GL_ZERO)}));
}

TEST_F(RenderStates, CompareFunctionsAndStencilOperations) {
  // The eight GL compare constants are consecutive from GL_NEVER, so f maps to GL_NEVER + f - 1: 3
  // gives GL_NEVER + 2, which is GL_EQUAL. Numbers outside 1 to 8 let everything pass.
  for (int f = -1; f <= 9; ++f) EXPECT_EQ(GR_CompareFuncGL(f), f >= 1 && f <= 8 ? GLenum(GL_NEVER + f - 1) : GLenum(GL_ALWAYS)) << f;
  // Operations 7 and 8 share GL_INCR and GL_DECR with 5 and 6, so wrapping is lost on the way to
  // GL. 0 and 9 are out of range and keep the stencil value.
  const GLenum ops[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR, GL_DECR, GL_KEEP};
  for (int op = 0; op <= 9; ++op) EXPECT_EQ(GR_StencilOpGL(op), ops[op]) << op;

  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(RS_STENCILPASS, 7);  // the wrapping increment is sent as the clamped one
  m.SetRenderState(RS_STENCILREF, 3);
  m.SetRenderState(RS_STENCILFUNC, 3);
  m.Flush();
  // Function and reference are two states behind one GL call, so each sends the whole call from
  // the shadows. The function goes out first with the old reference 0, then the reference repeats
  // it with 3.
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("StencilOp", GL_KEEP, GL_KEEP, GL_INCR),
                                             Line("StencilFunc", GL_EQUAL, 0, 0xFFFFFFFFu),
                                             Line("StencilFunc", GL_EQUAL, 3, 0xFFFFFFFFu)}));
}

TEST_F(RenderStates, BlendEquationsFallBackToAddWithoutMinMax) {
  // A null message means the console must stay silent. That includes equation 9, which falls back
  // to add without complaint, unlike 3 and 4 when min and max are not supported.
  struct Case {
    int32_t equation;
    bool minMax;
    GLenum sent;
    const char* message;
  } cases[] = {
      {0, true, GL_FUNC_ADD, nullptr},
      {1, true, GL_FUNC_REVERSE_SUBTRACT, nullptr},
      {2, true, GL_FUNC_SUBTRACT, nullptr},
      {3, true, GL_MIN_EXT, nullptr},
      {4, true, GL_MAX_EXT, nullptr},
      {9, true, GL_FUNC_ADD, nullptr},
      {3, false, GL_FUNC_ADD, "Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!"},
      {4, false, GL_FUNC_ADD, "Trying to set blend equation MAX but GL_EXT_blend_minmax is not supported!"},
  };
  for (const Case& c : cases) {
    // Text left from an earlier case would satisfy the search below, so each case starts with an
    // empty console.
    LogCapture::Text().clear();
    g_Caps.minMaxBlend = c.minMax;
    EXPECT_EQ(GR_BlendEquationGL(c.equation), c.sent) << c.equation;
    EXPECT_EQ(console.Contains("blend equation"), c.message != nullptr) << c.equation;
    if (c.message) {
      EXPECT_TRUE(console.Contains(c.message)) << LogCapture::Text();
    }
  }
  // Either state sends both equations from the shadows.
  g_Caps.minMaxBlend = true;
  // Only the alpha equation is requested; the colour one comes from its shadow, still the default
  // 0, and so is sent as GL_FUNC_ADD.
  g_RenderStateManager.SetRenderState(RS_BLENDOPALPHA, 4);
  g_RenderStateManager.Flush();
  EXPECT_EQ(Log().back(), Line("BlendEquationSeparate", GL_FUNC_ADD, GL_MAX_EXT));
}

TEST_F(RenderStates, BlendModes) {
  // The factors are engine numbers, as GR_BlendFactorGL reads them: mode 1 is 5 and 2,
  // GL_SRC_ALPHA with GL_ONE. Unknown modes such as 7 and -1 take the factors of mode 0.
  struct Case {
    int32_t mode, src, dest;
  } cases[] = {{0, 5, 6}, {1, 5, 2}, {2, 5, 4}, {3, 1, 4}, {7, 5, 6}, {-1, 5, 6}};
  RenderStateManager& m = g_RenderStateManager;
  for (const Case& c : cases) {
    // The equation is given a value other than its default 0, so that a blend mode which reset it
    // would be noticed.
    m.SetRenderState(RS_BLENDOP, 2);
    GR_SetBlendMode(c.mode);
    EXPECT_EQ(m.GetRenderState(RS_SRCBLEND), c.src) << c.mode;
    EXPECT_EQ(m.GetRenderState(RS_SRCBLENDALPHA), c.src) << c.mode;
    EXPECT_EQ(m.GetRenderState(RS_DESTBLEND), c.dest) << c.mode;
    EXPECT_EQ(m.GetRenderState(RS_DESTBLENDALPHA), c.dest) << c.mode;
    EXPECT_EQ(m.GetRenderState(RS_BLENDOP), 2) << "the equation is not touched";
  }
}

TEST_F(RenderStates, CullModeFollowsTheTargetsYSign) {
  // The winding depends on mode and sign together: mode 2 is CW with a ySign of 1 and CCW with -1,
  // and mode 1 is the reverse. A null entry means that culling is switched off, as for 0 and the
  // unknown 3.
  struct Case {
    int32_t mode, ySign;
    const char* calls;
  } cases[] = {{2, 1, "CW"}, {2, -1, "CCW"}, {1, 1, "CCW"}, {1, -1, "CW"}, {0, 1, nullptr}, {3, 1, nullptr}};
  for (const Case& c : cases) {
    GR_D3D_ForgetGLSwitches();  // GL's culling not known: everything is sent
    GLRecorder::Log().clear();
    g_RenderTarget.ySign = c.ySign;
    GR_D3D_SetRenderStateGL(RS_CULLMODE, c.mode);
    if (c.calls) {
      EXPECT_EQ(Log(), (std::vector<std::string>{Line("Enable", GL_CULL_FACE),
                                                 Line("FrontFace", std::string(c.calls) == "CW" ? GL_CW : GL_CCW)}))
          << c.mode << " " << c.ySign;
    } else {
      EXPECT_EQ(Log(), std::vector<std::string>{Line("Disable", GL_CULL_FACE)}) << c.mode;
    }
    // The shadow keeps the mode that was asked for, not the winding derived from it, so the same
    // mode can be translated again when the target's sign changes.
    EXPECT_EQ(g_GLShadow.cullMode, c.mode);
    // The same again (as every projection change sends it) reaches GL no more.
    GLRecorder::Log().clear();
    GR_D3D_SetRenderStateGL(RS_CULLMODE, c.mode);
    EXPECT_TRUE(Log().empty()) << c.mode << " " << c.ySign;
  }
  // From culling on, only what changes is sent.
  g_RenderTarget.ySign = 1;
  // The last case left culling off. This call turns it on with CW, a known starting point for the
  // differences checked below.
  GR_D3D_SetRenderStateGL(RS_CULLMODE, 2);
  GLRecorder::Log().clear();
  GR_D3D_SetRenderStateGL(RS_CULLMODE, 1);
  EXPECT_EQ(Log(), std::vector<std::string>{Line("FrontFace", GL_CCW)});
  GLRecorder::Log().clear();
  g_RenderTarget.ySign = -1;
  GR_D3D_SetRenderStateGL(RS_CULLMODE, 2);
  EXPECT_TRUE(Log().empty()) << "mode 2 upside down is mode 1 the right way up";
  GR_D3D_SetRenderStateGL(RS_CULLMODE, 0);
  GR_D3D_SetRenderStateGL(RS_CULLMODE, 2);
  // Switching culling back on sends the winding again, even though mode 2 with a sign of -1 is the
  // same CCW that was sent before the Disable.
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("Disable", GL_CULL_FACE), Line("Enable", GL_CULL_FACE),
                                             Line("FrontFace", GL_CCW)}));
  // The target is a global, so the upright sign is put back before the test ends.
  g_RenderTarget.ySign = 1;
}

TEST_F(RenderStates, StatesTheShadersReadAndTheSimpleSwitches) {
  // The lowest byte is red: 0x99 lands in element 0 and 0x33 in element 2. Alpha comes out as 1
  // although the top byte is 0.
  GR_D3D_SetRenderStateGL(RS_FOGCOLOR, 0x00336699);
  EXPECT_FLOAT_EQ(g_GLShadow.fogColour[0], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(g_GLShadow.fogColour[1], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(g_GLShadow.fogColour[2], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(g_GLShadow.fogColour[3], 1.0f);
  GR_D3D_SetRenderStateGL(RS_FOGEND, RenderState_FromFloat(250.5f));
  EXPECT_FLOAT_EQ(g_GLShadow.fogEnd, 250.5f);
  // The reference is a byte scaled to 0..1: 51 / 255 = 0.2.
  GR_D3D_SetRenderStateGL(RS_ALPHAREF, 51);
  EXPECT_FLOAT_EQ(g_GLShadow.alphaRef, 0.2f);
  GR_D3D_SetLighting(true);
  g_RenderStateManager.Flush();
  EXPECT_TRUE(g_GLShadow.lighting);
  EXPECT_TRUE(Log().empty()) << "shader-only states send nothing";

  // Bit 0 is red and bit 3 alpha, so 0b1010 leaves green and alpha writable, which GL gets as 0,
  // 1, 0, 1.
  GR_D3D_SetRenderStateGL(RS_COLORWRITEENABLE, 0b1010);
  GR_D3D_SetRenderStateGL(RS_ZWRITEENABLE, 0);
  GR_D3D_SetRenderStateGL(RS_ZFUNC, 2);
  GR_D3D_SetRenderStateGL(RS_STENCILWRITEMASK, 0x0F);
  GR_D3D_SetRenderStateGL(RS_STENCILENABLE, 1);
  GR_D3D_SetRenderStateGL(2, 7);  // reserved
  // 38 is one past the last state. Like the reserved state 2 it adds no line to the log compared
  // below.
  GR_D3D_SetRenderStateGL(38, 7);
  EXPECT_EQ(Log(), (std::vector<std::string>{Line("ColorMask", 0, 1, 0, 1), Line("DepthMask", 0), Line("DepthFunc", GL_LESS),
                                             Line("StencilMask", 0xFu), Line("Enable", GL_STENCIL_TEST)}));
}

TEST_F(RenderStates, TexFilterAndSamplerSending) {
  GR_D3D_SetTexFilter(2);  // only the low bit counts
  EXPECT_FALSE(GR_D3D_GetTexFilter());
  for (int stage = 0; stage < 8; ++stage) {
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MAGFILTER), 0);
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, SS_MINFILTER), 0);
  }
  const uint32_t counter = g_SamplerChangeCounter;
  g_RenderStateManager.Flush();
  // Two filters on each of eight stages make 16 changes. The counter keeps running between tests,
  // so only the difference is checked.
  EXPECT_EQ(g_SamplerChangeCounter, counter + 16);
  // This table is indexed by state first and stage second, the opposite of the manager's getters.
  EXPECT_EQ(g_SamplerStateTable[SS_MINFILTER][5], 0);
  EXPECT_EQ(g_RenderStateManager.GetAppliedSamplerState(5, SS_MINFILTER), 0);
  // Each changed stage's unit was made active once.
  EXPECT_EQ(GLRecorder::Count("ActiveTexture"), 8u);
  GR_D3D_SetTexFilter(1);
  EXPECT_TRUE(GR_D3D_GetTexFilter());
}

// Block i is pushed with a stencil reference of i, so each value read back after a pop names the
// block it came from.
TEST_F(RenderStates, TheStackHolds31BlocksAndReportsOverflowAndUnderflow) {
  RenderStateManager& m = g_RenderStateManager;
  for (int i = 0; i < 31; ++i) {
    m.SetRenderState(RS_STENCILREF, i);
    m.PushStates();
  }
  EXPECT_EQ(m.Depth(), 31);
  EXPECT_FALSE(console.Contains("GPU state stack has run out of space"));
  m.SetRenderState(RS_STENCILREF, 31);
  m.PushStates();
  EXPECT_TRUE(console.Contains("GPU state stack has run out of space"));
  EXPECT_EQ(m.Depth(), 31);
  // The refused push saved nothing, so the first pop already returns block 30 and replaces the
  // live 31.
  for (int i = 30; i >= 0; --i) {
    m.PopStates(0);
    EXPECT_EQ(m.GetRenderState(RS_STENCILREF), i);  // the overflowing block is not restored
  }
  EXPECT_FALSE(console.Contains("Attempting to drop below bottom of GPU state stack"));
  m.SetRenderState(RS_STENCILREF, 99);
  // Popping an empty stack reports the problem but still restores block 0, whose reference was 0.
  // The 99 set just before makes that restore visible, and the depth stays at 0 instead of going
  // negative.
  m.PopStates(0);
  EXPECT_TRUE(console.Contains("Attempting to drop below bottom of GPU state stack"));
  EXPECT_EQ(m.GetRenderState(RS_STENCILREF), 0);  // block 0 again
  EXPECT_EQ(m.Depth(), 0);
}

// Nothing is flushed between push and pop, so GL still holds the old values. The pop's requests
// match them and clear the marks made in between.
TEST_F(RenderStates, PopRequestsOnlyWhatDiffers) {
  RenderStateManager& m = g_RenderStateManager;
  m.PushStates();
  m.SetRenderState(RS_ZENABLE, 1);
  m.SetSamplerState(2, SS_ADDRESSU, 0);
  m.PopStates(0);
  EXPECT_EQ(m.AnyDirty(), 0u) << "popping back to what GL holds leaves nothing to send";
}

// An empty stack gives 0 and a message, not the live value. With one block pushed, the pushed 7 is
// read and not the live 1; a state number out of range reads as 0.
TEST_F(RenderStates, PeekReadsTheBlockTheNextPopRestores) {
  RenderStateManager& m = g_RenderStateManager;
  EXPECT_EQ(m.PeekPrevState(RS_COLORWRITEENABLE), 0);
  EXPECT_TRUE(console.Contains("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read"));
  m.SetRenderState(RS_COLORWRITEENABLE, 7);
  m.PushStates();
  m.SetRenderState(RS_COLORWRITEENABLE, 1);
  EXPECT_EQ(m.PeekPrevState(RS_COLORWRITEENABLE), 7);
  EXPECT_EQ(m.PeekPrevState(40), 0);
}

// Vertices waiting in the batch belong to the texture they were queued with. If the pop bound
// texture 41 first, the order of draw and bind in the log would be reversed.
TEST_F(RenderStates, PoppingWithTexturesDrawsTheBatchBeforeRebinding) {
  GR_Shader_SetFallbackProgram(&RecordedProgram());
  GPUTexture saved{41, 1, 1, g_SamplerChangeCounter}, batched{42, 1, 1, g_SamplerChangeCounter};
  Graphics::SetTexture(0, &saved);
  g_RenderStateManager.PushStates();
  GR_Batch_AllocVerts(PR_TRIANGLELIST, &batched, 24, 3);
  GLRecorder::Log().clear();
  g_RenderStateManager.PopStates(1);
  const int draw = GLRecorder::IndexOf(Line("DrawArrays", GL_TRIANGLES, 0, 3));
  const int rebind = GLRecorder::IndexOf(Line("BindTexture", GL_TEXTURE_2D, 41u));
  // Both calls must be found before they are compared: a missing draw has a negative index and
  // would pass as coming before the bind.
  ASSERT_GE(draw, 0);
  ASSERT_GE(rebind, 0);
  EXPECT_LT(draw, rebind);
  EXPECT_EQ(g_RenderStateManager.GetBoundTexture(0), &saved);
}

// Pushed blocks hold plain texture pointers, so forgetting has to clear them as well as the live
// set; otherwise a later pop would bind the forgotten texture again.
TEST_F(RenderStates, AForgottenTextureLeavesPushedBlocksAndPopsUnbind) {
  RenderStateManager& m = g_RenderStateManager;
  GPUTexture kept{51, 1, 1, g_SamplerChangeCounter}, dropped{52, 1, 1, g_SamplerChangeCounter};
  Graphics::SetTexture(1, &dropped);
  Graphics::SetTexture(2, &kept);
  m.PushStates();
  m.PushStates();
  m.ForgetTexture(&dropped);
  EXPECT_EQ(m.GetBoundTexture(1), nullptr);
  EXPECT_EQ(m.Block(0).textures[1], nullptr);
  EXPECT_EQ(m.Block(1).textures[1], nullptr);
  EXPECT_EQ(m.Block(0).textures[2], &kept);
  Graphics::SetTexture(1, &dropped);  // bound again after the forget: only the live set holds it
  GLRecorder::Log().clear();
  // The top block's stage 1 was cleared by the forget, so this pop replaces the live texture with
  // none, which reaches GL as a bind of name 0.
  m.PopStates(1);
  EXPECT_EQ(m.GetBoundTexture(1), nullptr);
  EXPECT_GE(GLRecorder::IndexOf(Line("BindTexture", GL_TEXTURE_2D, 0u)), 0);
}

// State 0 is left out, so state s sits at byte (s - 1) * 4. The return value counts words while
// the buffer's position counts bytes: 37 against 148.
TEST_F(RenderStates, WriteStatesDumps37LittleEndianWords) {
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(1, 0x01020304);
  m.SetRenderState(37, -2);
  IBuffer buffer(256, 1, 1);
  EXPECT_EQ(m.WriteStates(&buffer), 37);
  ASSERT_EQ(buffer.m_Position, 37 * 4);
  const uint8_t* bytes = buffer.m_pData;
  EXPECT_EQ(bytes[0], 0x04);
  EXPECT_EQ(bytes[3], 0x01);
  for (int s = 2; s <= 36; ++s) {
    int32_t v;
    memcpy(&v, bytes + (s - 1) * 4, 4);
    EXPECT_EQ(v, m.GetRenderState(s)) << s;
  }
  // State 37 is the last word, at byte 144. -2 is 0xFFFFFFFE, so its low byte 0xFE comes first.
  EXPECT_EQ(bytes[36 * 4], 0xFE);
  EXPECT_EQ(bytes[36 * 4 + 3], 0xFF);
}

}  // namespace
