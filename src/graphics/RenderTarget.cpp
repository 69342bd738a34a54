/*
 * Keeps a stack of render targets whose entry 0 stands for the screen. A caller pushes an empty
 * entry, fills it with SetRenderTarget, draws, and pops to return to the framebuffer below.
 * Setting and popping flush the batch first, so waiting vertices land in the target they were
 * meant for. Each change of stage 0 also copies the entry into the current fields of
 * g_RenderTarget. Depth attachments are remembered on the texture, so that returning to a target
 * can skip both the attaching and the completeness check.
 */
#include "graphics/RenderTarget.h"

#include "foundation/system/DebugConsole.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"

RenderTargetState g_RenderTarget;

// An attachment point that takes depth and stencil together from one packed texture.
constexpr GLenum kDepthStencilAttachment = 0x821A;

namespace {

void ClearEntry(RenderTargetEntry& e) { e = {0, 0, {0, 0, 0}, {6, 6, 6, 6}, -1, -1, false}; }

// Must accompany each change of the active entry, or size queries such as GR_RenderTarget_Height
// would go on answering for the previous target.
void Follow(const RenderTargetEntry& e) {
  RenderTargetState& s = g_RenderTarget;
  s.currentFramebuffer = e.framebuffer;
  s.currentFormat = e.format[0];
  s.currentWidth = e.width;
  s.currentHeight = e.height;
}

// Fills entry 0 from the display size at first use, not at program start. Later calls return at
// once, so a changed display size is not picked up here.
void InitIfNeeded() {
  RenderTargetState& s = g_RenderTarget;
  if (s.initialised) return;
  s.initialised = true;
  RenderTargetEntry& base = s.entries[0];
  ClearEntry(base);
  base.width = g_DisplayWidth;
  base.height = g_DisplayHeight;
  s.depth = 0;
  s.targetCount = 1;
  s.currentWidth = g_DisplayWidth;
  s.currentHeight = g_DisplayHeight;
  s.currentFramebuffer = 0;
  s.currentFormat = 6;
}

// Detaches the colour attachments of stages 1 .. target count - 1 that the entry holds.
void DetachExtra(RenderTargetEntry& e) {
  // GL detaches from whichever framebuffer is bound, so the entry's own must still be bound here.
  // With a target count of 1 the loop does nothing.
  for (int i = 1; i < g_RenderTarget.targetCount && i < 4; ++i)
    if (e.colour[i - 1]) {
      g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, 0, 0);
      e.colour[i - 1] = 0;
    }
}

}  // namespace

void Graphics::ResetRenderTargets() {
  g_RenderTarget.sourceFile = nullptr;
  g_RenderTarget.sourceLine = 0;
  for (RenderTargetEntry& e : g_RenderTarget.entries) ClearEntry(e);
}

// Null before the first use. Otherwise it points into the live stack, so the contents change as
// targets are set.
const RenderTargetEntry* Graphics::CurrentRenderTarget() {
  return g_RenderTarget.initialised ? &g_RenderTarget.entries[g_RenderTarget.depth] : nullptr;
}

void Graphics::BindFramebuffer(GLuint framebuffer) {
  // The logged position is the one last given to SetSourcePosition, which is why callers set it
  // just before binding.
  if (framebuffer == GLuint(-1))
    KV_LOG("File: %s\n, Line: %d\n\n", g_RenderTarget.sourceFile ? g_RenderTarget.sourceFile : "",
           g_RenderTarget.sourceLine);
  g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  g_RenderTarget.boundFramebuffer = framebuffer;
}

// Only reserves a cleared entry; the old framebuffer stays bound until SetRenderTarget. After
// false nothing was pushed, so a matching pop would remove someone else's entry.
bool Graphics::PushRenderTarget() {
  InitIfNeeded();
  RenderTargetState& s = g_RenderTarget;
  if (s.depth >= kRenderTargetEntries - 1) return false;
  ++s.depth;
  ClearEntry(s.entries[s.depth]);
  return true;
}

bool Graphics::SetRenderTarget(int32_t stage, GPUTexture* texture, GPUTexture* depthSource) {
  GR_Batch_Flush();
  InitIfNeeded();
  RenderTargetState& s = g_RenderTarget;
  if (stage < 0 || stage >= s.targetCount || !texture) return false;
  if (!texture->id) {
    FlushTexture(texture);
    UploadTexture(texture, true, -1);
  }
  RenderTargetEntry& e = s.entries[s.depth];
  if (stage >= 1) {
    // Extra colour targets join the framebuffer that stage 0 bound, so stage 0 has to be set
    // first. On the base framebuffer nothing is attached.
    if (e.framebuffer && e.framebuffer != s.entries[0].framebuffer) {
      g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + stage), GL_TEXTURE_2D, texture->id, 0);
      e.colour[stage - 1] = texture->id;
    }
  } else if (texture->framebuffer) {
    // Has to run before the bind below, while the entry's previous framebuffer is still the bound
    // one.
    DetachExtra(e);
    SetSourcePosition(__FILE__, __LINE__);
    BindFramebuffer(texture->framebuffer);
    e.framebuffer = texture->framebuffer;
    e.width = texture->width;
    e.height = texture->height;
    e.format[0] = texture->format;
    e.ofTexture = true;
    Follow(e);
    s.ySign = -1;
    GPUTexture* depth = depthSource ? depthSource : texture;
    if (depth->flags & kTexDepth) {
      // The framebuffer keeps its attachments: the same depth again, with nothing deleted since,
      // needs neither the attaching nor the completeness check.
      const GLuint depthId = depth->id, depthBuffer = depth->id ? 0 : depth->depthBuffer;
      // GL may reuse a deleted object's number, so equal ids prove nothing once the deletion count
      // has moved. Storing the count plus one leaves 0 free for "not known": with no deletions
      // yet, the stored value is 1.
      const bool attached = texture->attachedEpoch == g_GLObjectDeletions + 1 && texture->attachedDepth == depthId &&
                            texture->attachedDepthBuffer == depthBuffer && texture->attachedStencil == depth->stencilBuffer;
      // Set ahead of the early return, so it is right even when the attaching is skipped.
      if (depthId) s.currentDepthTexture = depthId;
      if (attached) return true;
      if (!depthId) {
        g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->depthBuffer);
      } else {
        g_GL.FramebufferTexture2D(GL_FRAMEBUFFER, g_Caps.packedDepthStencil ? kDepthStencilAttachment : GL_DEPTH_ATTACHMENT,
                                  GL_TEXTURE_2D, depthId, 0);
      }
      if (depth->stencilBuffer)
        g_GL.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth->stencilBuffer);
      texture->attachedDepth = depthId, texture->attachedDepthBuffer = depthBuffer;
      texture->attachedStencil = depth->stencilBuffer;
      texture->attachedEpoch = g_GLObjectDeletions + 1;
    } else {
      // Nothing attached here: what an earlier depth left on the framebuffer is no longer known.
      texture->attachedEpoch = 0;
    }
  }
  const GLenum status = g_GL.CheckFramebufferStatus(GL_FRAMEBUFFER);
  // An incomplete framebuffer is only logged; the call still returns true and the entry stays set.
  if (status != GL_FRAMEBUFFER_COMPLETE) KV_LOG("Framebuffer error: 0x%x\n", unsigned(status));
  return true;
}

bool Graphics::PopRenderTarget() {
  GR_Batch_Flush();
  RenderTargetState& s = g_RenderTarget;
  if (!s.initialised) {
    InitIfNeeded();
    return false;
  }
  // The base entry cannot be popped.
  if (s.depth == 0) return false;
  // The popped target's framebuffer is still bound at this point, as DetachExtra needs.
  DetachExtra(s.entries[s.depth]);
  const RenderTargetEntry& below = s.entries[s.depth - 1];
  SetSourcePosition(__FILE__, __LINE__);
  BindFramebuffer(below.framebuffer);
  Follow(below);
  --s.depth;
  // Popping to another pushed target leaves the sign as it is; only the return to entry 0 restores
  // 1.
  if (s.depth == 0) s.ySign = 1;
  return true;
}

int32_t Graphics::GetCurrentTargetFormat() {
  InitIfNeeded();
  // The base reports 6 whatever format SetFramebuffer stored in its entry.
  return g_RenderTarget.depth == 0 ? 6 : g_RenderTarget.entries[g_RenderTarget.depth].format[0];
}

// Puts a framebuffer made elsewhere into the current entry, at whatever depth, and records it as
// the base as well.
void Graphics::SetFramebuffer(GLuint framebuffer, int32_t width, int32_t height, int32_t format) {
  InitIfNeeded();
  RenderTargetState& s = g_RenderTarget;
  RenderTargetEntry& e = s.entries[s.depth];
  if (s.targetCount > 1) DetachExtra(e);
  s.baseFramebuffer = framebuffer;
  s.baseWidth = width;
  s.baseHeight = height;
  SetSourcePosition(__FILE__, __LINE__);
  BindFramebuffer(framebuffer);
  e.framebuffer = framebuffer;
  e.width = width;
  e.height = height;
  e.format[0] = format;
  e.ofTexture = false;
  Follow(e);
}

int32_t GR_RenderTarget_Height() {
  // The screen is the display; a pushed target has its own size.
  return g_RenderTarget.initialised && g_RenderTarget.depth > 0 ? g_RenderTarget.currentHeight : g_DisplayHeight;
}

void GR_RenderTarget_Bind(GLuint framebuffer) {
  // Skips a repeated bind, which works only while every bind updates boundFramebuffer. The stack
  // entry and current size are not touched, so the caller has to bind the target again afterwards.
  if (g_RenderTarget.boundFramebuffer == framebuffer) return;
  g_GL.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  g_RenderTarget.boundFramebuffer = framebuffer;
}
