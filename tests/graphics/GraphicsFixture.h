// The renderer's globals put back to a known state around each test: a set-up ES 2 device of
// 100 x 100 drawing to the screen, fresh render states, an empty batch. RecordedGL tests see
// every GL call through the recorder.
#pragma once
#include <gtest/gtest.h>

#include <cstring>

#include "GLRecorder.h"
#include "foundation/memory/MemoryManager.h"
#include "graphics/Batch.h"
#include "graphics/Device.h"
#include "graphics/GPUTexture.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/RenderTarget.h"
#include "graphics/ShaderManager.h"
#include "support/LogCapture.h"

inline void ResetGraphicsGlobals() {
  g_GLES2 = 1;
  g_GraphicsReady = 1;
  g_InScene = 0;
  g_Caps = {};
  g_Caps.vbo = g_Caps.minMaxBlend = true;
  g_DisplayWidth = g_DisplayHeight = 100;
  g_RenderTarget.ySign = 1;
  g_TextureUnits = {};
  g_BaseTextureStage = 0;
  MemoryManager::Free(g_Batch.memory);
  g_Batch = VertexBatch();
  g_RenderStateManager = RenderStateManager();
  for (Matrix& m : g_Matrices) Matrix_Identity(&m);
  g_ViewChanged = false;
  g_GLShadow = {};
  GR_D3D_ForgetGLSwitches();  // nothing is known of the recorder's switches
  GR_Shader_SetFallbackProgram(nullptr);
  ShaderManager_ForgetCurrentProgram();
}

// A program whose attributes sit at locations 0 (position), 1 (colour), 2 (normal), 3 (uv).
inline ShaderProgram& RecordedProgram() {
  static ShaderProgram p;
  p.program = 7;
  p.attribByUsage[1] = 0;
  p.attribByUsage[2] = 1;
  p.attribByUsage[3] = 2;
  p.attribByUsage[4] = 3;
  return p;
}

class RecordedGL : public testing::Test {
 protected:
  void SetUp() override {
    ResetGraphicsGlobals();
    g_RenderStateManager.Flush();  // what GL holds matches the requests
    GLRecorder::Log().clear();
  }
  void TearDown() override {
    g_GraphicsReady = 0;
    GR_Shader_SetFallbackProgram(nullptr);
  }
  static const std::vector<std::string>& Log() { return GLRecorder::Log(); }
  template <class... A>
  static std::string Line(const char* name, A... args) {
    return GLRecorder::Line(name, args...);
  }

  GLRecorder gl;
  LogCapture console;
};

// One triangle over a whole target of size x size room pixels (with identity matrices), through
// the batch, drawn at once. Format 36 vertices face the viewer.
inline void DrawCoveringTriangle(int32_t format, uint32_t colour, int size) {
  const float corners[3][2] = {{-10, -10}, {3.0f * size, -10}, {-10, 3.0f * size}};
  uint8_t* v = static_cast<uint8_t*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, g_WhiteTexture, format, 3));
  for (const auto& c : corners) {
    const float position[3] = {c[0], c[1], 0.0f};
    memset(v, 0, size_t(format));
    memcpy(v, position, sizeof position);
    if (format == 36) {
      const float normal[3] = {0.0f, 0.0f, -1.0f};
      memcpy(v + 12, normal, sizeof normal);
    }
    memcpy(v + (format == 36 ? 24 : 12), &colour, 4);
    v += format;
  }
  GR_Batch_Flush();
}
