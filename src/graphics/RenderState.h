// The render-state manager: for 38 render states and for 10 sampler states on each of 8
// texture stages it keeps the value the engine wants next (requested) and the value GL last
// received (applied). A request only compares and marks a bit; the batcher flushes the dirty
// states into GL right before it draws with them. A stack of saved blocks serves the
// save-and-restore pairs of scripts and engine code.
#pragma once
#include <cstdint>
#include <cstring>

#include "graphics/GLApi.h"

struct GPUTexture;
class IBuffer;

constexpr int kRenderStates = 38;
constexpr int kSamplerStatesPerStage = 10;
constexpr int kSamplerStages = 8;
constexpr int kSamplerStates = kSamplerStages * kSamplerStatesPerStage;
constexpr int kStateStackSlots = 32;  // 31 blocks and the overflow slot

// Render state numbers.
enum RenderStateId : int {
  RS_ZENABLE = 1, RS_ZWRITEENABLE = 4, RS_ALPHATESTENABLE = 5, RS_SRCBLEND = 6, RS_DESTBLEND = 7,
  RS_CULLMODE = 8, RS_ZFUNC = 9, RS_ALPHAREF = 10, RS_ALPHAFUNC = 11, RS_ALPHABLENDENABLE = 12,
  RS_FOGENABLE = 13, RS_FOGCOLOR = 15, RS_FOGSTART = 17, RS_FOGEND = 18, RS_LIGHTING = 21,
  RS_COLORWRITEENABLE = 24, RS_STENCILENABLE = 25, RS_STENCILFAIL = 26, RS_STENCILZFAIL = 27,
  RS_STENCILPASS = 28, RS_STENCILFUNC = 29, RS_STENCILREF = 30, RS_STENCILMASK = 31,
  RS_STENCILWRITEMASK = 32, RS_SEPARATEALPHABLENDENABLE = 33, RS_SRCBLENDALPHA = 34,
  RS_DESTBLENDALPHA = 35, RS_BLENDOP = 36, RS_BLENDOPALPHA = 37
};
// Sampler state numbers.
enum SamplerStateId : int {
  SS_MAGFILTER = 0, SS_MINFILTER = 1, SS_ADDRESSU = 2, SS_ADDRESSV = 3, SS_MIPFILTER = 4,
  SS_MINMIP = 5, SS_MAXMIP = 6, SS_MIPBIAS = 7, SS_MAXANISO = 8, SS_MIPENABLE = 9
};

struct RenderStateBlock {
  int32_t render[kRenderStates];
  int32_t sampler[kSamplerStates];  // stage-major
  GPUTexture* textures[kSamplerStages];
};

class RenderStateManager {
 public:
  RenderStateManager();

  void SetRenderState(int state, int32_t value) {
    if (unsigned(state) >= kRenderStates || m_requestedRender[state] == value) return;
    const uint64_t bit = uint64_t(1) << state;
    m_renderDirty = m_applied[state] == value ? m_renderDirty & ~bit : m_renderDirty | bit;
    m_requestedRender[state] = value;
    UpdateAnyDirty();
  }
  void SetSamplerState(int stage, int state, int32_t value) {
    if (unsigned(stage) >= kSamplerStages || unsigned(state) >= kSamplerStatesPerStage) return;
    RequestSampler(stage * kSamplerStatesPerStage + state, value);
  }
  int32_t GetRenderState(int state) const { return unsigned(state) < kRenderStates ? m_requestedRender[state] : 0; }
  int32_t GetSamplerState(int stage, int state) const;
  int32_t GetAppliedSamplerState(int stage, int state) const;
  int32_t GetAppliedRenderState(int state) const { return unsigned(state) < kRenderStates ? m_applied[state] : 0; }

  void SetBoundTexture(int stage, GPUTexture* texture) {
    if (unsigned(stage) < kSamplerStages) m_boundTextures[stage] = texture;
  }
  GPUTexture* GetBoundTexture(int stage) const {
    return unsigned(stage) < kSamplerStages ? m_boundTextures[stage] : nullptr;
  }
  void ForgetTexture(const GPUTexture* texture);

  void PushStates();
  void PopStates(int restoreTextures);
  int32_t PeekPrevState(int state) const;
  int32_t Depth() const { return m_depth; }
  const RenderStateBlock& Block(int slot) const { return m_stack[slot]; }

  // Non-zero while anything is requested but not applied: the batcher's cue to flush.
  uint64_t AnyDirty() const { return m_anyDirty; }
  void Flush();
  void ReapplyAll();
  void SetDefaults();
  void Init();
  // Render states 1..37 as requested, 37 little-endian words; returns 37.
  int32_t WriteStates(IBuffer* buffer) const;

 private:
  void RequestSampler(int index, int32_t value) {
    if (m_requestedSampler[index] == value) return;
    uint64_t& word = m_samplerDirty[index >> 6];
    const uint64_t bit = uint64_t(1) << (index & 63);
    word = m_appliedSampler[index] == value ? word & ~bit : word | bit;
    m_requestedSampler[index] = value;
    UpdateAnyDirty();
  }
  void UpdateAnyDirty() { m_anyDirty = m_renderDirty | uint64_t((m_samplerDirty[0] | m_samplerDirty[1]) != 0); }
  void MarkAllDirty();

  uint64_t m_renderDirty = 0;
  uint64_t m_samplerDirty[2] = {};
  int32_t m_applied[kRenderStates] = {};
  int32_t m_appliedSampler[kSamplerStates] = {};
  GPUTexture* m_boundTextures[kSamplerStages] = {};
  int32_t m_requestedRender[kRenderStates] = {};
  int32_t m_requestedSampler[kSamplerStates] = {};
  uint64_t m_anyDirty = 0;
  RenderStateBlock m_stack[kStateStackSlots] = {};
  int32_t m_depth = 0;
};

extern RenderStateManager g_RenderStateManager;

// The values GL was last given for the calls that take several states at once, and the values
// the built-in shaders read. They start as a new context's, so that the first call of a pair
// (one equation sent before the other) sends valid values.
struct GLStateShadow {
  GLenum srcColour = GL_ONE, dstColour = GL_ZERO, srcAlpha = GL_ONE, dstAlpha = GL_ZERO;
  GLenum colourEquation = GL_FUNC_ADD, alphaEquation = GL_FUNC_ADD;
  int32_t stencilFail = 1, stencilDepthFail = 1, stencilPass = 1;
  int32_t stencilFunc = 8, stencilRef = 0, stencilReadMask = -1;
  int32_t cullMode = 0;
  // What GL was last given for face culling: its switch (-1 while not known) and front face (0:
  // not known while culling is off or unknown).
  int32_t cullFaceSent = -1;
  GLenum frontFaceSent = 0;
  bool alphaTest = false;
  float alphaRef = 0.0f;  // 0..1
  bool fog = false;
  float fogColour[4] = {0, 0, 0, 1};
  float fogStart = 0.0f, fogEnd = 1.0f;
  bool lighting = false;
};
extern GLStateShadow g_GLShadow;

// Each sampler state 0..8 of each stage as GL was last told, read by the texture binder; the
// counter grows with every sampler state sent.
extern int32_t g_SamplerStateTable[kSamplerStatesPerStage - 1][kSamplerStages];
extern uint32_t g_SamplerChangeCounter;

// The float states hold the bits of a single-precision float.
inline int32_t RenderState_FromFloat(float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  return v;
}
inline float RenderState_ToFloat(int32_t v) {
  float f;
  memcpy(&f, &v, 4);
  return f;
}

// The GL translations of the state numbers.
GLenum GR_BlendFactorGL(int32_t factor);
GLenum GR_AlphaBlendFactorGL(int32_t factor);
GLenum GR_CompareFuncGL(int32_t func);
GLenum GR_StencilOpGL(int32_t op);
// The equation, ADD with a log line when min and max blending is missing.
GLenum GR_BlendEquationGL(int32_t equation);

void GR_SetBlendFactors(int32_t src, int32_t dest);
void GR_SetBlendMode(int32_t mode);
void GR_D3D_SetTexFilter(int32_t linear);
bool GR_D3D_GetTexFilter();
void GR_D3D_SetLighting(bool enable);
void GR_D3D_SetRenderStateGL(int state, int32_t value);
void GR_D3D_SetSamplerStateGL(int stage, int state, int32_t value);
// What GL now has for face culling, after a call outside the senders (-1: not known).
void GR_D3D_KnowCullFace(int32_t enabled, GLenum front);
