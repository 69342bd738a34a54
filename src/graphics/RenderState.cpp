/*
 * Turns engine state numbers into GL calls, delaying them in a manager and completing them from a
 * shadow. Setters change only the requested copy; RenderStateManager::Flush walks the dirty bits,
 * hands each value to GR_D3D_SetRenderStateGL or GR_D3D_SetSamplerStateGL and then records it as
 * applied. The render-state sender keeps values in g_GLShadow, because some GL calls take several
 * states at once and need the ones sent earlier. Sampler states go into g_SamplerStateTable for
 * the texture binder. Popped render and sampler states become ordinary requests, so they too reach
 * GL at a flush.
 */
#include "graphics/RenderState.h"

#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderTarget.h"
#include "io/Buffer.h"

RenderStateManager g_RenderStateManager;
GLStateShadow g_GLShadow;
int32_t g_SamplerStateTable[kSamplerStatesPerStage - 1][kSamplerStages];
uint32_t g_SamplerChangeCounter = 0;

namespace {

// -1 could not be the marker, since it is the real default of states 31 and 32.
constexpr int32_t kKeepsItsValue = INT32_MIN;  // states 0, 36 and 37 are not reset

// Indexed by state number. Blend factors 5 and 6 become source alpha and one minus source alpha,
// and depth compare 4 becomes GL_LEQUAL.
const int32_t kRenderDefaults[kRenderStates] = {
    kKeepsItsValue, 0, 3, 2, 1, 0, 5, 6, 0, 4,  // 0..9
    0, 5, 1, 0, 0, 0, 1, RenderState_FromFloat(0.0f), RenderState_FromFloat(1.0f), 0,  // 10..19
    0, 0, 0, 3, 15, 0, 1, 1, 1, 8,  // 20..29
    0, -1, -1, 0, 5, 6, kKeepsItsValue, kKeepsItsValue};  // 30..37

// One row for all stages, in SamplerStateId order. Entries 5 to 7 are float bits: entry 6 holds
// the bits of 16.0, while entry 8 is the integer 16.
const int32_t kSamplerDefaults[kSamplerStatesPerStage] = {
    1, 1, 1, 1, 1, RenderState_FromFloat(0.0f), RenderState_FromFloat(16.0f), RenderState_FromFloat(0.0f), 16, 2};

template <class Fn>
void ForEachBit(uint64_t mask, int base, Fn fn) {
  // Visits set bits from the lowest up: mask 0b1010 gives 1, then 3. The loop test also keeps zero
  // away from __builtin_ctzll, whose result is undefined for it.
  while (mask) {
    const int bit = __builtin_ctzll(mask);
    fn(base + bit);
    mask &= mask - 1;
  }
}

}  // namespace

RenderStateManager::RenderStateManager() { Init(); }

int32_t RenderStateManager::GetSamplerState(int stage, int state) const {
  // The unsigned casts turn negative numbers into huge ones, so one comparison rejects both ends
  // of the range.
  if (unsigned(stage) >= kSamplerStages || unsigned(state) >= kSamplerStatesPerStage) return 0;
  // Stage-major index: stage 2, state 3 is 2 * 10 + 3 = 23.
  return m_requestedSampler[stage * kSamplerStatesPerStage + state];
}

int32_t RenderStateManager::GetAppliedSamplerState(int stage, int state) const {
  if (unsigned(stage) >= kSamplerStages || unsigned(state) >= kSamplerStatesPerStage) return 0;
  return m_appliedSampler[stage * kSamplerStatesPerStage + state];
}

// Replaces the pointer with null in the current bindings and in the saved blocks below m_depth, so
// that a matching pop does not bind it again. The loops run to the end because one texture may sit
// on several stages.
void RenderStateManager::ForgetTexture(const GPUTexture* texture) {
  if (!texture) return;
  for (GPUTexture*& t : m_boundTextures)
    if (t == texture) t = nullptr;
  for (int32_t d = 0; d < m_depth; ++d)
    for (GPUTexture*& t : m_stack[d].textures)
      if (t == texture) t = nullptr;
}

// Saves the requested values, not the applied ones, so changes still waiting for a flush are part
// of the block.
void RenderStateManager::PushStates() {
  RenderStateBlock& b = m_stack[m_depth];
  memcpy(b.render, m_requestedRender, sizeof b.render);
  memcpy(b.sampler, m_requestedSampler, sizeof b.sampler);
  memcpy(b.textures, m_boundTextures, sizeof b.textures);
  // Depth stops at 31. A push at that depth writes slot 31 without counting, so the next pop
  // restores slot 30.
  if (m_depth <= kStateStackSlots - 2) {
    ++m_depth;
  } else {
    KV_LOG("GPU state stack has run out of space\n");
  }
}

void RenderStateManager::PopStates(int restoreTextures) {
  if (m_depth < 1) {
    KV_LOG("Attempting to drop below bottom of GPU state stack\n");
  } else {
    --m_depth;
  }
  const RenderStateBlock& b = m_stack[m_depth];
  // Going through the setters marks only what differs from the applied values; a state changed and
  // restored with no flush between costs no GL call.
  for (int s = 0; s < kRenderStates; ++s) SetRenderState(s, b.render[s]);
  for (int i = 0; i < kSamplerStates; ++i) RequestSampler(i, b.sampler[i]);
  if (restoreTextures & 1) {
    // Vertices already batched belong to the old textures, so they are drawn before the bindings
    // change.
    GR_Batch_Flush();
    GPUTexture* textures[kSamplerStages];
    memcpy(textures, b.textures, sizeof textures);  // the binding may forget a texture of the block
    for (int stage = 0; stage < kSamplerStages; ++stage) Graphics::SetTexture(stage, textures[stage]);
  }
}

// Reads the value that was requested at the last counted push, without popping it. Zero is also
// the answer for an empty stack or a bad state number, so it does not prove that the state was 0.
int32_t RenderStateManager::PeekPrevState(int state) const {
  if (m_depth < 1) {
    KV_LOG("RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
    return 0;
  }
  return unsigned(state) < kRenderStates ? m_stack[m_depth - 1].render[state] : 0;
}

void RenderStateManager::Flush() {
  if (m_renderDirty) {
    // The mask is passed by value, and bits are sent in ascending state order.
    ForEachBit(m_renderDirty, 0, [this](int s) {
      GR_D3D_SetRenderStateGL(s, m_requestedRender[s]);
      m_applied[s] = m_requestedRender[s];
    });
    m_renderDirty = 0;
  }
  // The 80 sampler indices span two words: stage 6, state 4 is index 64, which is bit 0 of the
  // second word. The second mask keeps its 16 valid bits.
  if (m_samplerDirty[0] | m_samplerDirty[1]) {
    auto send = [this](int i) {
      GR_D3D_SetSamplerStateGL(i / kSamplerStatesPerStage, i % kSamplerStatesPerStage, m_requestedSampler[i]);
      m_appliedSampler[i] = m_requestedSampler[i];
    };
    ForEachBit(m_samplerDirty[0], 0, send);
    ForEachBit(m_samplerDirty[1] & ((uint64_t(1) << (kSamplerStates - 64)) - 1), 64, send);
    m_samplerDirty[0] = m_samplerDirty[1] = 0;
  }
  m_anyDirty = 0;
}

// Sets exactly the 38 render bits and 80 sampler bits that exist; a stray higher bit would make
// Flush index past its arrays. m_anyDirty only has to be non-zero.
void RenderStateManager::MarkAllDirty() {
  m_renderDirty = ~uint64_t(0) >> (64 - kRenderStates);
  m_samplerDirty[0] = ~uint64_t(0);
  m_samplerDirty[1] = (uint64_t(1) << (kSamplerStates - 64)) - 1;
  m_anyDirty = ~uint64_t(0);
}

// Sends the requested values even where they equal the applied ones, for when GL's real state may
// differ. Cull mode is still filtered by g_GLShadow, so GR_D3D_KnowCullFace must first be told
// that GL's culling is unknown.
void RenderStateManager::ReapplyAll() {
  MarkAllDirty();
  Flush();
}

void RenderStateManager::SetDefaults() {
  for (int s = 0; s < kRenderStates; ++s) {
    if (kRenderDefaults[s] == kKeepsItsValue) {
      // A kept state returns to the value last applied, which drops a request that was not flushed
      // yet.
      m_requestedRender[s] = m_applied[s];
    } else {
      m_requestedRender[s] = m_applied[s] = kRenderDefaults[s];
    }
  }
  for (int i = 0; i < kSamplerStates; ++i)
    m_requestedSampler[i] = m_appliedSampler[i] = kSamplerDefaults[i % kSamplerStatesPerStage];
  for (GPUTexture*& t : m_boundTextures) t = nullptr;
  // Requested and applied are now equal although nothing was sent, so the dirty marks, not a
  // comparison, are what cause the sending.
  MarkAllDirty();
}

void RenderStateManager::Init() {
  MarkAllDirty();
  m_depth = 0;
  SetDefaults();
  GR_D3D_ResetFrustum();
}

int32_t RenderStateManager::WriteStates(IBuffer* buffer) const {
  uint8_t bytes[(kRenderStates - 1) * 4];
  for (int s = 1; s < kRenderStates; ++s) {
    const uint32_t v = uint32_t(m_requestedRender[s]);
    // Shifting fixes the byte order whatever the host's: 0x01020304 is written as 04 03 02 01.
    for (int k = 0; k < 4; ++k) bytes[(s - 1) * 4 + k] = uint8_t(v >> (8 * k));
  }
  // Without a buffer nothing is written, but the count is returned all the same.
  if (buffer) buffer->WriteBytes(bytes, 1, sizeof bytes);
  return kRenderStates - 1;
}

// ---- Translations ----

GLenum GR_BlendFactorGL(int32_t factor) {
  static const GLenum kColour[] = {GL_ZERO,      GL_ONE,           GL_SRC_COLOR,          GL_ONE_MINUS_SRC_COLOR,
                                   GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,     GL_ONE_MINUS_DST_ALPHA,
                                   GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
  return factor >= 1 && factor <= 11 ? kColour[factor - 1] : GL_ZERO;
}

// Colour factors give way to their alpha counterparts, which mean the same in the alpha channel: 3
// becomes GL_SRC_ALPHA and 9 GL_DST_ALPHA.
GLenum GR_AlphaBlendFactorGL(int32_t factor) {
  static const GLenum kAlpha[] = {GL_ZERO,      GL_ONE,                 GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA,
                                  GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA,
                                  GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
  return factor >= 1 && factor <= 11 ? kAlpha[factor - 1] : GL_ZERO;
}

// Relies on GL's compare constants being consecutive from GL_NEVER to GL_ALWAYS: 4 gives GL_NEVER
// + 3, GL_LEQUAL. Numbers out of range let everything pass.
GLenum GR_CompareFuncGL(int32_t func) { return func >= 1 && func <= 8 ? GLenum(GL_NEVER + func - 1) : GL_ALWAYS; }

GLenum GR_StencilOpGL(int32_t op) {
  static const GLenum kOps[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR, GL_DECR};
  return op >= 1 && op <= 8 ? kOps[op - 1] : GL_KEEP;
}

GLenum GR_BlendEquationGL(int32_t equation) {
  switch (equation) {
    case 1: return GL_FUNC_REVERSE_SUBTRACT;
    case 2: return GL_FUNC_SUBTRACT;
    case 3:
    case 4:
      if (g_Caps.minMaxBlend) return equation == 3 ? GL_MIN_EXT : GL_MAX_EXT;
      KV_LOG(equation == 3 ? "Trying to set blend equation MIN but GL_EXT_blend_minmax is not supported!\n"
                           : "Trying to set blend equation MAX but GL_EXT_blend_minmax is not supported!\n");
      return GL_FUNC_ADD;
    default: return GL_FUNC_ADD;
  }
}

// ---- Requests shared by several callers ----

void GR_SetBlendFactors(int32_t src, int32_t dest) {
  RenderStateManager& m = g_RenderStateManager;
  m.SetRenderState(RS_SRCBLEND, src);
  m.SetRenderState(RS_SRCBLENDALPHA, src);
  m.SetRenderState(RS_DESTBLEND, dest);
  m.SetRenderState(RS_DESTBLENDALPHA, dest);
}

// Mode 1 adds the source scaled by its alpha. Mode 3 uses factors zero and one minus source
// colour, so a white source turns the target black and a black one leaves it alone.
void GR_SetBlendMode(int32_t mode) {
  switch (mode) {
    case 1: return GR_SetBlendFactors(5, 2);
    case 2: return GR_SetBlendFactors(5, 4);
    case 3: return GR_SetBlendFactors(1, 4);
    default: return GR_SetBlendFactors(5, 6);
  }
}

void GR_D3D_SetTexFilter(int32_t linear) {
  // Only bit 0 counts, so 2 means off. The mip filter is left alone.
  const int32_t v = linear & 1;
  for (int stage = 0; stage < kSamplerStages; ++stage) {
    g_RenderStateManager.SetSamplerState(stage, SS_MAGFILTER, v);
    g_RenderStateManager.SetSamplerState(stage, SS_MINFILTER, v);
  }
}

// Stage 0 answers for all stages; a filter set on another stage alone is not seen here.
bool GR_D3D_GetTexFilter() { return g_RenderStateManager.GetSamplerState(0, SS_MAGFILTER) == 1; }

void GR_D3D_SetLighting(bool enable) { g_RenderStateManager.SetRenderState(RS_LIGHTING, enable ? 1 : 0); }

// ---- Senders ----

namespace {

void EnableIf(GLenum cap, bool on) { on ? g_GL.Enable(cap) : g_GL.Disable(cap); }

void SendBlendFactors() {
  const GLStateShadow& s = g_GLShadow;
  if (g_GLES2) {
    g_GL.BlendFuncSeparate(s.srcColour, s.dstColour, s.srcAlpha, s.dstAlpha);
  } else {
    g_GL.BlendFunc(s.srcColour, s.dstColour);
  }
}

}  // namespace

// Sends one state. Alpha test, fog and lighting make no GL call; they only update the shadow that
// the built-in shaders read.
void GR_D3D_SetRenderStateGL(int state, int32_t value) {
  GLStateShadow& s = g_GLShadow;
  switch (state) {
    case RS_ZENABLE: return EnableIf(GL_DEPTH_TEST, value != 0);
    case RS_ZWRITEENABLE: return g_GL.DepthMask(value ? GL_TRUE : GL_FALSE);
    case RS_ALPHATESTENABLE: s.alphaTest = value != 0; return;
    case RS_SRCBLEND: s.srcColour = GR_BlendFactorGL(value); return SendBlendFactors();
    case RS_DESTBLEND: s.dstColour = GR_BlendFactorGL(value); return SendBlendFactors();
    case RS_SRCBLENDALPHA:
    case RS_DESTBLENDALPHA:
      if (!g_GLES2) return;
      (state == RS_SRCBLENDALPHA ? s.srcAlpha : s.dstAlpha) = GR_AlphaBlendFactorGL(value);
      return SendBlendFactors();
    case RS_CULLMODE:
      s.cullMode = value;
      // Sent again at every projection change; what GL already has is not sent twice.
      if (value == 1 || value == 2) {
        if (s.cullFaceSent != 1) g_GL.Enable(GL_CULL_FACE);
        // Off the screen the image is flipped vertically, which reverses winding: mode 2 takes
        // GL_CW as front on the screen and GL_CCW on a surface.
        const bool screen = GR_RenderTarget_YSign() == 1;
        const GLenum front = (value == 2) == screen ? GL_CW : GL_CCW;
        if (s.cullFaceSent != 1 || s.frontFaceSent != front) g_GL.FrontFace(front);
        s.cullFaceSent = 1;
        s.frontFaceSent = front;
      } else {
        if (s.cullFaceSent != 0) g_GL.Disable(GL_CULL_FACE);
        s.cullFaceSent = 0;
      }
      return;
    case RS_ZFUNC: return g_GL.DepthFunc(GR_CompareFuncGL(value));
    case RS_ALPHAREF: s.alphaRef = float(value) / 255.0f; return;
    case RS_ALPHABLENDENABLE: return EnableIf(GL_BLEND, value != 0);
    case RS_FOGENABLE: s.fog = value != 0; return;
    case RS_FOGCOLOR:
      // Red is in the low byte: 0xFF8000 gives red 0, green 128 / 255 and blue 1.
      s.fogColour[0] = float(value & 0xFF) / 255.0f;
      s.fogColour[1] = float((value >> 8) & 0xFF) / 255.0f;
      s.fogColour[2] = float((value >> 16) & 0xFF) / 255.0f;
      s.fogColour[3] = 1.0f;
      return;
    case RS_FOGSTART: s.fogStart = RenderState_ToFloat(value); return;
    case RS_FOGEND: s.fogEnd = RenderState_ToFloat(value); return;
    case RS_LIGHTING: s.lighting = value != 0; return;
    case RS_COLORWRITEENABLE:
      // Bits 0 to 3 are red, green, blue and alpha, so 15 writes all and 7 preserves the target's
      // alpha.
      return g_GL.ColorMask(GLboolean(value & 1), GLboolean((value >> 1) & 1), GLboolean((value >> 2) & 1),
                            GLboolean((value >> 3) & 1));
    case RS_STENCILENABLE: return EnableIf(GL_STENCIL_TEST, value != 0);
    // One GL call takes all three operations. If a flush changes all three it is made three times,
    // and the last call has the final set.
    case RS_STENCILFAIL:
    case RS_STENCILZFAIL:
    case RS_STENCILPASS:
      (state == RS_STENCILFAIL ? s.stencilFail : state == RS_STENCILZFAIL ? s.stencilDepthFail : s.stencilPass) = value;
      return g_GL.StencilOp(GR_StencilOpGL(s.stencilFail), GR_StencilOpGL(s.stencilDepthFail),
                            GR_StencilOpGL(s.stencilPass));
    case RS_STENCILFUNC:
    case RS_STENCILREF:
    case RS_STENCILMASK:
      (state == RS_STENCILFUNC ? s.stencilFunc : state == RS_STENCILREF ? s.stencilRef : s.stencilReadMask) = value;
      return g_GL.StencilFunc(GR_CompareFuncGL(s.stencilFunc), s.stencilRef, GLuint(s.stencilReadMask));
    case RS_STENCILWRITEMASK: return g_GL.StencilMask(GLuint(value));
    case RS_BLENDOP:
    case RS_BLENDOPALPHA:
      (state == RS_BLENDOP ? s.colourEquation : s.alphaEquation) = GR_BlendEquationGL(value);
      return g_GL.BlendEquationSeparate(s.colourEquation, s.alphaEquation);
    // States 11 and 33 also end here: the manager stores and saves them, but they change nothing
    // in GL.
    default: return;  // reserved states and numbers outside 1..37
  }
}

// Passing -1 makes the next cull mode send its switch again, whatever the shadow held before.
void GR_D3D_KnowCullFace(int32_t enabled, GLenum front) {
  g_GLShadow.cullFaceSent = enabled;
  g_GLShadow.frontFaceSent = front;
}

void GR_D3D_SetSamplerStateGL(int stage, int state, int32_t value) {
  if (unsigned(stage) >= kSamplerStages) return;
  // The table is indexed state first, unlike the manager's arrays, and has no row for state 9. The
  // counter still grows for that state.
  if (unsigned(state) < kSamplerStatesPerStage - 1) g_SamplerStateTable[state][stage] = value;
  ++g_SamplerChangeCounter;
  if (g_GLES2) GR_Texture_SamplerChanged(stage);
}
